// mapclip serve on Linux: the listening socket's options, and the page
// opened with xdg-open, started with an argument vector (never a shell)
// and waited for in the background.
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "mapclip/serve_platform.h"

extern char** environ;

namespace mapclip::cli {

void ListenAlone(uintptr_t socket) {
    // SO_REUSEADDR alone: a port left in TIME_WAIT can be bound again, a
    // port another socket listens on cannot (SO_REUSEPORT would allow it).
    const int on = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

bool OpenInBrowser(const std::string& url, std::string& error) {
    std::string program = "xdg-open", argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int failed = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (failed != 0) {
        error = std::string("xdg-open: ") + std::strerror(failed);
        return false;
    }
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace mapclip::cli
