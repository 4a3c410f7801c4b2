// What mapclip serve needs of the system, one implementation file per
// platform (serve_platform_posix.cpp, serve_platform_win32.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace mapclip::cli {

// Opens url in the system's browser; false with the reason.
bool OpenInBrowser(const std::string& url, std::string& error);

// Sets a server socket before it is bound so that the address can be
// taken again at once after a server ended, yet no other socket can listen
// on the same address and port while this one does (the HTTP library's
// default lets several servers share a port, each getting some of the
// requests).
void ListenAlone(uintptr_t socket);

}  // namespace mapclip::cli
