// The program's entry on Windows: the command line in wide characters
// (linked with -municode), so that no character of a display name or path
// is lost before it is looked at. The narrow arguments the C runtime would
// build for main have every character the ANSI code page lacks already
// replaced by a similar one or a '?', silently.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "mapclip/cli.h"
#include "mapclip/clip_run.h"
#include "mapclip/host.h"
#include "mapclip/program.h"

extern "C" int wmain(int argc, wchar_t** argv) {
    using namespace mapclip::cli;
    const std::vector<std::wstring> wide(argv, argv + argc);
    std::vector<std::string> narrow;
    std::string error;
    if (!NarrowArguments(wide, narrow, error)) {
        host::InitConsole();
        std::cerr << "mapclip: " << error << "\n";
        std::cerr.flush();
        host::RestoreConsole();
        return kExitUsage;
    }
    return RunProgram(narrow);
}
