// mapclip serve: the map in a browser, served from the loopback address.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "mapclip/commands.h"

namespace mapclip::cli {

// Declares serve and its options on app.
CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options);

// Opens url in the system's browser; false with the reason.
bool OpenInBrowser(const std::string& url, std::string& error);

// Sets a server socket before it is bound so that the address can be
// taken again at once after a server ended, yet no other socket can listen
// on the same address and port while this one does (the HTTP library's
// default lets several servers share a port, each getting some of the
// requests).
void ListenAlone(uintptr_t socket);

}  // namespace mapclip::cli
