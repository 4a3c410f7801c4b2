// The mapclip command line: subcommands clip, info, check, render,
// generate and demo, parsed with CLI11.
#pragma once

#include "mapclip/commands.h"

namespace mapclip::cli {

// Parses the arguments and runs the subcommand; returns the exit code
// (0 done, 1 the data or the run failed, 2 usage). --help and --version
// print to console.out and return 0.
int RunCli(int argc, const char* const* argv, Console& console);

}  // namespace mapclip::cli
