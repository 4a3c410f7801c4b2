// The command-line host's system calls on Windows.
#include <io.h>
#include <windows.h>

#include <atomic>

#include "io/platform.h"
#include "mapclip/host.h"
#include "mapclip/text.h"

namespace mapclip::cli::host {
namespace {

std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // The first interrupt cancels the run; a second one ends the program.
    if (g_interrupted.exchange(true)) return FALSE;
    return TRUE;
}

constexpr UINT kProgressMessage = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"mapclip.host";

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kProgressMessage) {
        auto* self = reinterpret_cast<CHostWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) self->Deliver(static_cast<int32_t>(wParam));
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterWindowClass() {
    static const bool registered = [] {
        WNDCLASSW c = {};
        c.lpfnWndProc = WindowProc;
        c.hInstance = ::GetModuleHandleW(nullptr);
        c.lpszClassName = kWindowClass;
        return ::RegisterClassW(&c) != 0;
    }();
    return registered;
}

}  // namespace

void InitConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
}

bool IsTerminal(std::FILE* stream) {
    if (!stream) return false;
    const intptr_t osHandle = ::_get_osfhandle(::_fileno(stream));
    if (osHandle == -1) return false;
    const auto handle = reinterpret_cast<HANDLE>(osHandle);
    DWORD mode = 0;
    return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode) != 0;
}

void WatchInterrupt(bool on) {
    if (on) g_interrupted.store(false);
    ::SetConsoleCtrlHandler(OnConsoleEvent, on ? TRUE : FALSE);
}

bool Interrupted() {
    return g_interrupted.load();
}

void Interrupt() {
    g_interrupted.store(true);
}

std::filesystem::path FsPath(const std::string& narrow) {
    return std::filesystem::path(os::Widen(narrow.c_str()));
}

std::string NarrowPath(const std::filesystem::path& path) {
    return os::Narrow(path.wstring().c_str());
}

std::string DisplayPath(const std::string& narrow) {
    return WideToUtf8(os::Widen(narrow.c_str()));
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\' || c == ':';
}

char PreferredSeparator() {
    return '\\';
}

CHostWindow::CHostWindow(ProgressSink sink, void* context) : m_sink(sink), m_context(context) {
    if (!RegisterWindowClass()) return;
    HWND window = ::CreateWindowExW(0, kWindowClass, L"mapclip", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (!window) return;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_window = window;
}

CHostWindow::~CHostWindow() {
    if (!m_window) return;
    Drain();
    ::DestroyWindow(static_cast<HWND>(m_window));
}

void CHostWindow::PostProgress(int32_t figure) {
    // Without a window (it could not be made) the figure is drawn at once.
    if (!m_window ||
        !::PostMessageW(static_cast<HWND>(m_window), kProgressMessage, static_cast<WPARAM>(figure), 0))
        Deliver(figure);
}

void CHostWindow::Drain() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void CHostWindow::Deliver(int32_t figure) {
    if (m_sink) m_sink(m_context, figure);
}

}  // namespace mapclip::cli::host
