// The mapclip command line, parsed with CLI11: the subcommands of the
// table in cli.cpp, each in a file of its own (commands_NAME.cpp).
#pragma once

#include <string>
#include <vector>

#include "mapclip/commands.h"

namespace mapclip::cli {

// Parses the arguments and runs the subcommand; returns the exit code
// (0 done, 1 the data or the run failed, 2 usage). --help and --version
// print to console.out and return 0.
int RunCli(int argc, const char* const* argv, Console& console);

// The program's arguments, as the system hands them over in wide
// characters, turned into the narrow text the commands and ClipMap take
// (host::NarrowText). The first, the program's own path, is not converted.
// False, with a message naming the argument and each character that the
// code page cannot hold, when one of them has such a character: a display
// name or path is never changed on its way to the library.
bool NarrowArguments(const std::vector<std::wstring>& wide, std::vector<std::string>& narrow,
                     std::string& error);

// One character for a message: the character itself in quotes, where it
// can be shown, and its code point ("'Ł' (U+0141)").
std::string CharacterWords(char32_t c);

}  // namespace mapclip::cli
