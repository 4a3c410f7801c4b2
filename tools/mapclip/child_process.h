// Copies of this program started as child processes, one implementation
// file per platform (child_process_posix.cpp, child_process_win32.cpp).
//
// A child is started with an argument vector (never through a shell or a
// command string that a path could change). Its standard input is a pipe
// whose other end only the parent holds: the child takes that pipe's end
// (the parent closing it, or the parent ending in any way) as its Ctrl-C.
// Its standard output and error are collected whole. Children run in a
// process group of their own (on Windows without a console), so a Ctrl-C
// at the terminal reaches the parent alone, which passes it on through the
// pipes; each child then cancels its run and removes what it left.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mapclip::cli {

// How a child ended and what it wrote.
struct ChildEnd {
    int exitCode = -1;  // -1 when it ended without one (a signal ended it)
    std::string how;    // "exit code 1", "ended by signal 9"
    std::string out, err;
};

class CChildProcess {
public:
    virtual ~CChildProcess() = default;
    // True while the process runs; does not wait.
    virtual bool Running() = 0;
    // Asks the child to cancel: closes its standard input. Idempotent.
    virtual void Cancel() = 0;
    // Waits for the end and hands over what the child wrote. Once only.
    virtual ChildEnd Finish() = 0;
    // What the child has written to its standard error so far (Finish
    // still hands over all of it), for a parent that follows its progress.
    // Called from the thread that calls Running and Finish. A child that
    // tells nothing before its end (a test's stand-in) has nothing to say.
    virtual std::string ErrorsSoFar() { return {}; }
};

// Starts a child with these arguments (the first is the program's name as
// it sees it); null with the reason in error.
using ChildStarter = std::unique_ptr<CChildProcess> (*)(const std::vector<std::string>& args,
                                                        std::string& error);

// This very program (its file, found through the system: /proc/self/exe,
// GetModuleFileNameW) as a child. Narrow arguments become the child's
// command line as they are (bytes on Linux; on Windows widened from the
// ANSI code page and quoted by the rules of CommandLineToArgvW).
std::unique_ptr<CChildProcess> StartProgramCopy(const std::vector<std::string>& args, std::string& error);
// Another program as such a child (program: its path, narrow text).
std::unique_ptr<CChildProcess> StartChildProgram(const std::string& program,
                                                 const std::vector<std::string>& args, std::string& error);

// In a child: from now on, the end of standard input cancels whatever
// runs, as a Ctrl-C does (for the rest of the process). A child whose
// parent has gone thus stops and cleans up rather than running on.
void CancelWhenInputEnds();

}  // namespace mapclip::cli
