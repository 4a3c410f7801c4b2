// The interrupt flags of the command-line host, shared by both platforms;
// each platform file installs its own handler, which calls NoteInterrupt.
#pragma once

namespace mapclip::cli::host {

// Sets the interrupt flag; true when it was set already (a second
// interrupt). Lock-free, so a signal handler may call it.
bool NoteInterrupt();

// Installs (on) or removes the platform's handler of Ctrl-C and the like.
void SetInterruptHandlers(bool on);

}  // namespace mapclip::cli::host
