// The command-line host's system calls on Linux and other POSIX systems.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "io/platform.h"
#include "mapclip/host.h"

namespace mapclip::cli::host {
namespace {

std::atomic<bool> g_interrupted{false};
// Set once and never cleared: see InterruptForGood.
std::atomic<bool> g_interruptedForGood{false};

extern "C" void OnInterrupt(int) {
    g_interrupted.store(true);
}

}  // namespace

void InitConsole() {}

void RestoreConsole() {}

bool IsTerminal(std::FILE* stream) {
    return stream && ::isatty(::fileno(stream)) == 1;
}

void WatchInterrupt(bool on) {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    if (on) {
        g_interrupted.store(false);
        action.sa_handler = OnInterrupt;
        // The handler runs once; a second Ctrl-C ends the program.
        action.sa_flags = SA_RESETHAND;
    } else {
        action.sa_handler = SIG_DFL;
    }
    ::sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() {
    return g_interrupted.load() || g_interruptedForGood.load();
}

void Interrupt() {
    g_interrupted.store(true);
}

void InterruptForGood() {
    g_interruptedForGood.store(true);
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
