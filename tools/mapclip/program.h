// The mapclip program around the command line: the entry point of each
// platform (main_posix.cpp, main_win32.cpp) hands its arguments, as narrow
// text, to RunProgram.
#pragma once

#include <string>
#include <vector>

namespace mapclip::cli {

// Sets the console up, runs the command line on the real console with the
// shared library's ClipMap and puts the console back; returns the exit code.
int RunProgram(const std::vector<std::string>& args);

}  // namespace mapclip::cli
