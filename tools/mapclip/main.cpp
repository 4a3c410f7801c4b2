// The mapclip program: the command line over the shared library.
#include <cstdio>
#include <iostream>

#include "mapclip/child_process.h"
#include "mapclip/cli.h"
#include "mapclip/clip_loader.h"
#include "mapclip/host.h"
#include "mapclip/program.h"

namespace mapclip::cli {

int RunProgram(const std::vector<std::string>& args) {
    host::InitConsole();
    Console console{std::cout, std::cerr,        host::IsTerminal(stderr), LoadClipMap,
                    false,     StartProgramCopy, CancelWhenInputEnds};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int code = RunCli(static_cast<int>(args.size()), argv.data(), console);
    std::cout.flush();
    std::cerr.flush();
    host::RestoreConsole();
    return code;
}

}  // namespace mapclip::cli
