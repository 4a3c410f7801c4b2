// On Windows the program loads mapclip.dll at run time, as the navigation
// hosts do. The library is taken from the program's own folder only, never
// from the search path, so no other mapclip.dll can stand in for it.
#include <windows.h>

#include <cstring>
#include <string>

#include "mapclip/clip_loader.h"
#include "mapclip/text.h"

namespace mapclip::cli {
namespace {

std::wstring ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length && text ? std::wstring(text, length) : std::wstring();
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L'.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : WideToUtf8(message);
}

}  // namespace

ClipMapFunction LoadClipMap(std::string& error) {
    // Loaded once and kept for the life of the process.
    static HMODULE library = nullptr;
    const std::wstring path = ProgramFolder() + L"mapclip.dll";
    if (!library) {
        library = ::LoadLibraryW(path.c_str());
        if (!library) {
            error = "cannot load " + WideToUtf8(path) + ": " + SystemMessage(::GetLastError());
            return nullptr;
        }
    }
    const FARPROC entry = ::GetProcAddress(library, "ClipMap");
    if (!entry) {
        error = WideToUtf8(path) + " has no exported function ClipMap";
        return nullptr;
    }
    // The address is ClipMap's own; copying it keeps the compiler from
    // comparing it with GetProcAddress's placeholder type.
    ClipMapFunction clipMap = nullptr;
    static_assert(sizeof clipMap == sizeof entry);
    std::memcpy(&clipMap, &entry, sizeof clipMap);
    return clipMap;
}

}  // namespace mapclip::cli
