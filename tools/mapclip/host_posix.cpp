// The command-line host's system calls on Linux and other POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "io/platform.h"
#include "mapclip/host.h"
#include "mapclip/host_interrupt.h"

namespace mapclip::cli::host {
namespace {

// The signals that ask a program to stop: Ctrl-C, kill's and timeout's
// default, and a closed terminal.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnInterrupt(int signal) {
    // The first one cancels the run; a second one ends the program by the
    // signal, as usual.
    if (!NoteInterrupt()) return;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void SetInterruptHandlers(bool on) {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on ? OnInterrupt : SIG_DFL;
    for (int s : kStopSignals) ::sigaction(s, &action, nullptr);
}

void InitConsole() {}

void RestoreConsole() {}

bool IsTerminal(std::FILE* stream) {
    return stream && ::isatty(::fileno(stream)) == 1;
}

std::filesystem::path FsPath(const std::string& narrow) {
    return std::filesystem::path(narrow);
}

std::string NarrowPath(const std::filesystem::path& path) {
    return path.string();
}

std::string DisplayPath(const std::string& narrow) {
    return narrow;
}

// Every character has its UTF-8 form; the program itself takes its
// arguments as the bytes it is given.
bool NarrowText(std::wstring_view wide, std::string& narrow, std::u32string& unheld) {
    unheld.clear();
    narrow = os::Narrow(std::wstring(wide).c_str());
    return true;
}

std::string NarrowEncoding() {
    return "UTF-8";
}

std::FILE* OpenInput(const std::string& narrow) {
    // Opened without waiting: a FIFO without a writer would block the open
    // until one comes. Reads then wait as usual, for a pipe whose writer is
    // still at work (<(cat file)); a FIFO that nobody writes ends at once.
    const int fd = ::open(narrow.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) ::close(fd);
    return file;
}

bool IsSeparator(char c) {
    return c == '/';
}

char PreferredSeparator() {
    return '/';
}

CHostWindow::CHostWindow(ProgressSink sink, void* context) : m_sink(sink), m_context(context) {}

CHostWindow::~CHostWindow() = default;

void CHostWindow::PostProgress(int32_t figure) {
    Deliver(figure);
}

void CHostWindow::Drain() {}

void CHostWindow::Deliver(int32_t figure) {
    if (m_sink) m_sink(m_context, figure);
}

}  // namespace mapclip::cli::host
