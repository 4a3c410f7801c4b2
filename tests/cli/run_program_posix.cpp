/*
 * Runs a child program with posix_spawn and gathers its output through a file, so a child that
 * writes a lot can't stall on a full pipe. StartProgram records the process id, which
 * ProgramRunning and InterruptProgram use until WaitProgram reaps the child and reads the file.
 * Those two calls belong before WaitProgram, which sets the id to -1, a value kill takes as every
 * process it may signal.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>

#include "io/platform.h"
#include "run_program.h"

extern char** environ;

namespace mapclip::test {

std::string MapclipProgram() {
    char path[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length.
    // "/build/tests/run" then becomes "/build/tests/mapclip".
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "mapclip";
    std::string self(path, static_cast<size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + "mapclip";
}

bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::string& outputFile, StartedProgram& started) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings of all, so all mustn't change until the spawn is done.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order: descriptor 2 copies 1 once that is the file, and both share
    // one write position, so neither stream overwrites the other. Input from /dev/null ends at
    // once, so a prompt can't hang the test.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    started.process = pid;
    started.outputFile = outputFile;
    return true;
}

bool ProgramRunning(const StartedProgram& started) {
    // A child that has ended but was not waited for is a zombie; kill with
    // signal 0 still finds it, waitid without reaping does not.
    siginfo_t info{};
    // WNOWAIT leaves an ended child for WaitProgram to collect.
    if (::waitid(P_PID, static_cast<id_t>(started.process), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    // With WNOHANG and no ended child, si_pid stays zero.
    return info.si_pid == 0;
}

bool InterruptProgram(const StartedProgram& started, std::string& why) {
    // Also succeeds for a child that has ended but hasn't been waited for.
    if (::kill(static_cast<pid_t>(started.process), SIGINT) == 0) return true;
    why = "kill(SIGINT) failed";
    return false;
}

ProgramRun WaitProgram(StartedProgram& started) {
    ProgramRun run;
    int status = 0;
    const auto pid = static_cast<pid_t>(started.process);
    // A child killed by a signal has no exit code, so exitCode keeps its -1.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    started.process = -1;
    // Read only after the wait, when the child has written all its output.
    std::ifstream in(started.outputFile, std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& outputFile) {
    StartedProgram started;
    if (!StartProgram(program, args, outputFile, started)) {
        // exitCode stays -1, and the reason takes the place of the output that tests print.
        ProgramRun run;
        run.output = "cannot start " + program;
        return run;
    }
    return WaitProgram(started);
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::wstring>& args,
                      const std::string& outputFile) {
    std::vector<std::string> bytes;
    for (const std::wstring& a : args) bytes.push_back(os::Narrow(a.c_str()));
    return RunProgram(program, bytes, outputFile);
}

unsigned NarrowCodePage() {
    return kUtf8CodePage;
}

std::string UnixStylePath(const std::string& path, std::string& /*why*/) {
    return path;
}

}  // namespace mapclip::test
