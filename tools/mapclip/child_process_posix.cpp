// Child processes on Linux: posix_spawn of /proc/self/exe with three
// pipes, each child in a process group of its own.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "mapclip/child_process.h"
#include "mapclip/host.h"

extern char** environ;

namespace mapclip::cli {
namespace {

// The program's own file. Exec'ing this link starts the very file that
// runs, also when its name has since been moved or replaced.
constexpr const char* kSelf = "/proc/self/exe";

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads fd to its end into text, then closes it.
void ReadAll(int fd, std::string* text, std::mutex* guard) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            std::lock_guard<std::mutex> lock(*guard);
            text->append(buffer, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
}

class CPosixChild final : public CChildProcess {
public:
    CPosixChild(pid_t pid, int input, int output, int errors) : m_pid(pid), m_input(input) {
        m_outReader = std::thread(ReadAll, output, &m_out, &m_outGuard);
        m_errReader = std::thread(ReadAll, errors, &m_err, &m_errGuard);
    }
    ~CPosixChild() override {
        // A child is never left behind: asked to stop and waited for.
        if (!m_finished) {
            Cancel();
            Finish();
        }
    }

    bool Running() override {
        if (m_waited) return false;
        const pid_t got = ::waitpid(m_pid, &m_status, WNOHANG);
        if (got == m_pid || (got < 0 && errno != EINTR)) m_waited = true;
        return !m_waited;
    }

    void Cancel() override { CloseFd(m_input); }

    std::string ErrorsSoFar() override {
        std::lock_guard<std::mutex> lock(m_errGuard);
        return m_err;
    }

    ChildEnd Finish() override {
        ChildEnd end;
        if (m_finished) return end;
        m_finished = true;
        while (!m_waited) {
            const pid_t got = ::waitpid(m_pid, &m_status, 0);
            if (got == m_pid || (got < 0 && errno != EINTR)) m_waited = true;
        }
        m_outReader.join();
        m_errReader.join();
        CloseFd(m_input);
        if (WIFEXITED(m_status)) {
            end.exitCode = WEXITSTATUS(m_status);
            end.how = "exit code " + std::to_string(end.exitCode);
        } else if (WIFSIGNALED(m_status)) {
            end.how = "ended by signal " + std::to_string(WTERMSIG(m_status));
        } else {
            end.how = "ended in an unknown way";
        }
        end.out = std::move(m_out);
        end.err = std::move(m_err);
        return end;
    }

private:
    pid_t m_pid;
    int m_input;
    int m_status = 0;
    bool m_waited = false, m_finished = false;
    std::string m_out, m_err;
    std::mutex m_outGuard, m_errGuard;  // the readers append while ErrorsSoFar reads
    std::thread m_outReader, m_errReader;
};

}  // namespace

std::unique_ptr<CChildProcess> StartProgramCopy(const std::vector<std::string>& args, std::string& error) {
    return StartChildProgram(kSelf, args, error);
}

std::unique_ptr<CChildProcess> StartChildProgram(const std::string& program,
                                                 const std::vector<std::string>& args, std::string& error) {
    // Every end is closed on exec; the child gets its three as 0, 1 and 2.
    int input[2] = {-1, -1}, output[2] = {-1, -1}, errors[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* pipe : {input, output, errors}) CloseFd(pipe[0]), CloseFd(pipe[1]);
    };
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
        ::pipe2(errors, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        closeAll();
        return nullptr;
    }
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: a Ctrl-C at the terminal reaches the parent only.
    // SIGINT and SIGPIPE as the system has them by default.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    CloseFd(input[0]);
    CloseFd(output[1]);
    CloseFd(errors[1]);
    if (spawned != 0) {
        error = "cannot start " + program + ": " + std::strerror(spawned);
        closeAll();
        return nullptr;
    }
    return std::make_unique<CPosixChild>(pid, input[1], output[0], errors[0]);
}

void CancelWhenInputEnds() {
    // The parent may be gone when the report is written: a write to its
    // closed pipe then fails instead of ending the run before it cleans up.
    ::signal(SIGPIPE, SIG_IGN);
    std::thread([] {
        char buffer[256];
        for (;;) {
            const ssize_t got = ::read(0, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
        }
        host::InterruptForGood();
    }).detach();
}

}  // namespace mapclip::cli
