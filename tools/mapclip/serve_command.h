// mapclip serve: the map in a browser, served from the loopback address.
#pragma once

#include <CLI/CLI.hpp>

#include "mapclip/commands.h"

namespace mapclip::cli {

// Declares serve and its options on app.
CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options);

}  // namespace mapclip::cli
