// mapclip serve on Windows: the listening socket's options, and the page
// opened with the shell's handler of http addresses.
// winsock2.h before windows.h, and shellapi.h after it.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "mapclip/serve_platform.h"

namespace mapclip::cli {

void ListenAlone(uintptr_t socket) {
    // Exclusive use: on Windows SO_REUSEADDR would let another socket take
    // over the port.
    const BOOL on = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on);
}

bool OpenInBrowser(const std::string& url, std::string& error) {
    // The address is ASCII: the loopback address, a port and a hex token.
    const std::wstring wide(url.begin(), url.end());
    const auto result = reinterpret_cast<intptr_t>(
        ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        error = "the shell answered " + std::to_string(result);
        return false;
    }
    return true;
}

}  // namespace mapclip::cli
