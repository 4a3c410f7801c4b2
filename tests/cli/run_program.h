// Runs the built mapclip program, which lies next to the test program, and
// collects what it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mapclip::test {

struct ProgramRun {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// The mapclip program beside the running test program.
std::string MapclipProgram();

// Runs program with args (no shell: each argument is passed as it is),
// with standard output and error going to outputFile, and waits for it.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& outputFile);
// The same with wide arguments, as a user types them: on Windows the
// program gets them as they are, on Linux as UTF-8 bytes.
ProgramRun RunProgram(const std::string& program, const std::vector<std::wstring>& args,
                      const std::string& outputFile);

// A program started and not yet waited for.
struct StartedProgram {
    intptr_t process = -1;  // the process id on POSIX, its handle on Windows
    std::string outputFile;
};

// Starts program as RunProgram does, without waiting; false when it cannot
// be started. On Windows it gets a process group of its own, so that a
// console control event can reach it alone.
bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::string& outputFile, StartedProgram& started);
// True while it runs.
bool ProgramRunning(const StartedProgram& started);
// Does to it what Ctrl-C at a terminal does: SIGINT on POSIX, a Ctrl-Break
// event to its process group on Windows. False, with the reason, when the
// system cannot deliver it.
bool InterruptProgram(const StartedProgram& started, std::string& why);
// Waits for it to end.
ProgramRun WaitProgram(StartedProgram& started);

// The code page of narrow text: the ANSI code page on Windows, 65001
// (UTF-8) on Linux.
inline constexpr unsigned kUtf8CodePage = 65001;
unsigned NarrowCodePage();

// path (absolute, narrow) as a Unix-style absolute path ("/tmp/..."), the
// form a shell under wine hands a Windows program: on Linux the path
// itself; under wine its Unix name, which the system resolves on the
// current drive when that drive is the Unix root. Empty, with the reason
// in why, where there is no such form (Windows without wine, another drive).
std::string UnixStylePath(const std::string& path, std::string& why);

}  // namespace mapclip::test
