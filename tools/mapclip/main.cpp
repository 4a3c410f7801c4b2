// The mapclip program: the command line over the shared library.
#include <cstdio>
#include <iostream>

#include "mapclip/cli.h"
#include "mapclip/clip_loader.h"
#include "mapclip/host.h"

int main(int argc, char** argv) {
    using namespace mapclip::cli;
    host::InitConsole();
    Console console{std::cout, std::cerr, host::IsTerminal(stderr), LoadClipMap};
    const int code = RunCli(argc, argv, console);
    std::cout.flush();
    return code;
}
