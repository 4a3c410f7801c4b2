// The operating-system surface of the command-line host, one
// implementation file per platform (host_posix.cpp, host_win32.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace mapclip::cli::host {

// Sets the console up for UTF-8 output where the system needs that (on
// Windows the console's output code page, which RestoreConsole puts back
// as it was, since the console outlives the program).
void InitConsole();
void RestoreConsole();

// True when stream writes to a terminal (a progress bar makes sense).
bool IsTerminal(std::FILE* stream);

// Ctrl-C, and on POSIX SIGTERM and SIGHUP alike: while watched, the first
// interrupt only sets a flag (the run then cancels itself and closes its
// files); a second one ends the program as usual. Watches nest: the
// outermost one clears the flag when it begins and gives the signals back
// to the system when it ends.
void WatchInterrupt(bool on);
bool Interrupted();
// A watch for the life of a scope.
class CInterruptWatch {
public:
    CInterruptWatch() { WatchInterrupt(true); }
    ~CInterruptWatch() { WatchInterrupt(false); }
    CInterruptWatch(const CInterruptWatch&) = delete;
    CInterruptWatch& operator=(const CInterruptWatch&) = delete;
};
// Does what the first Ctrl-C does (for tests, which cannot press it).
void Interrupt();
// An interrupt that lasts: Interrupted() stays true for the rest of the
// process, also across WatchInterrupt (a child told by its parent to stop).
void InterruptForGood();

// Narrow paths are what ClipMap takes: bytes (UTF-8) on Linux, the system
// code page on Windows. These turn them into file-system paths and back,
// and into UTF-8 for the screen.
std::filesystem::path FsPath(const std::string& narrow);
std::string NarrowPath(const std::filesystem::path& path);
std::string DisplayPath(const std::string& narrow);

// Wide text (a command-line argument) as the narrow text ClipMap takes:
// the ANSI code page on Windows, UTF-8 on Linux. A character the code page
// cannot hold is never replaced nor approximated by a similar one: the
// conversion fails and unheld receives each such character once, in the
// order of their first appearance.
bool NarrowText(std::wstring_view wide, std::string& narrow, std::u32string& unheld);
// The code page of narrow text, for messages ("code page 1252", "UTF-8").
std::string NarrowEncoding();

// Opens a file for reading its bytes, also a pipe or a FIFO: one that no
// program writes reads as empty at once instead of waiting for a writer.
// Null with the system's code in errno (POSIX) or GetLastError.
std::FILE* OpenInput(const std::string& narrow);

// True for the characters that end a folder in a path.
bool IsSeparator(char c);
// The separator to put between a folder and a name.
char PreferredSeparator();

// The host's window. On Windows a hidden message-only window of the
// calling thread: progress figures are posted to it and drawn by its
// window procedure when the library's message pump (or Drain) dispatches
// them, as in any host with a message loop. Elsewhere there is no message
// queue and a posted figure is drawn at once.
class CHostWindow {
public:
    using ProgressSink = void (*)(void* context, int32_t figure);

    CHostWindow(ProgressSink sink, void* context);
    ~CHostWindow();
    CHostWindow(const CHostWindow&) = delete;
    CHostWindow& operator=(const CHostWindow&) = delete;

    void PostProgress(int32_t figure);
    // Dispatches what is still waiting in the thread's queue.
    void Drain();

    // For the window procedure.
    void Deliver(int32_t figure);

private:
    ProgressSink m_sink;
    void* m_context;
    // The hidden window on Windows; unused elsewhere.
    [[maybe_unused]] void* m_window = nullptr;
};

}  // namespace mapclip::cli::host
