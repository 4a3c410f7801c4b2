// The command-line host's system calls on Windows.
#include <io.h>
#include <windows.h>

#include "io/platform.h"
#include "mapclip/host.h"
#include "mapclip/host_interrupt.h"
#include "mapclip/text.h"

namespace mapclip::cli::host {
namespace {

// The console's output code page before InitConsole; 0 when unchanged.
UINT g_previousOutputCp = 0;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // The first interrupt cancels the run; a second one ends the program.
    if (NoteInterrupt()) return FALSE;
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
    const UINT previous = ::GetConsoleOutputCP();
    if (previous != 0 && previous != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) g_previousOutputCp = previous;
}

void RestoreConsole() {
    if (g_previousOutputCp != 0) ::SetConsoleOutputCP(g_previousOutputCp);
    g_previousOutputCp = 0;
}

bool IsTerminal(std::FILE* stream) {
    if (!stream) return false;
    const intptr_t osHandle = ::_get_osfhandle(::_fileno(stream));
    if (osHandle == -1) return false;
    const auto handle = reinterpret_cast<HANDLE>(osHandle);
    DWORD mode = 0;
    return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode) != 0;
}

void SetInterruptHandlers(bool on) {
    ::SetConsoleCtrlHandler(OnConsoleEvent, on ? TRUE : FALSE);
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

bool NarrowText(std::wstring_view wide, std::string& narrow, std::u32string& unheld) {
    narrow.clear();
    unheld.clear();
    if (wide.empty()) return true;
    // WC_NO_BEST_FIT_CHARS keeps the system from writing a character the
    // code page lacks as a similar one ("L" for "Ł"): such a character
    // becomes the default character and is reported. UTF-8 as the ANSI code
    // page takes neither that flag nor the report; there only unpaired
    // surrogates fail.
    const UINT codePage = ::GetACP();
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    auto convert = [&](std::wstring_view text, std::string* out) {
        BOOL usedDefault = FALSE;
        const int length = static_cast<int>(text.size());
        const int bytes = ::WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr,
                                                utf8 ? nullptr : &usedDefault);
        if (bytes <= 0 || usedDefault) return false;
        if (out) {
            out->resize(static_cast<size_t>(bytes));
            if (::WideCharToMultiByte(codePage, flags, text.data(), length, out->data(), bytes, nullptr,
                                      nullptr) != bytes)
                return false;
        }
        return true;
    };
    if (convert(wide, &narrow)) return true;
    narrow.clear();
    // Each character alone (a surrogate pair is one), to name those that
    // have no place in the code page.
    for (size_t i = 0; i < wide.size();) {
        size_t units = 1;
        char32_t c = static_cast<char32_t>(wide[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(wide[i + 1]) - 0xDC00);
            units = 2;
        }
        if (!convert(wide.substr(i, units), nullptr) && unheld.find(c) == std::u32string::npos) unheld += c;
        i += units;
    }
    // A text that fails as a whole fails in one of its characters; should
    // the system think otherwise, the text is still refused, not changed.
    if (unheld.empty()) unheld += U'\uFFFD';
    return false;
}

std::string NarrowEncoding() {
    const UINT codePage = ::GetACP();
    return codePage == CP_UTF8 ? "UTF-8" : "code page " + std::to_string(codePage);
}

std::FILE* OpenInput(const std::string& narrow) {
    return ::_wfopen(os::Widen(narrow.c_str()).c_str(), L"rb");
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
