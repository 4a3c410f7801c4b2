// The mapclip program: the command line over the shared library.
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#include "mapclip/child_process.h"
#include "mapclip/cli.h"
#include "mapclip/clip_loader.h"
#include "mapclip/host.h"
#include "mapclip/program.h"

namespace mapclip::cli {
namespace {

// Throwing std::bad_alloc when memory has run out needs a little memory
// itself: the C++ runtime then takes its emergency pool, whose lock the
// Windows threads library creates with malloc the first time it is taken.
// With nothing left that fails, the runtime throws the lock's error, which
// needs the pool again, and so on until the stack overflows. These blocks
// are set aside at start and given back the first time memory runs out, so
// that the bad_alloc is thrown and the command ends with its message.
constexpr size_t kReserveBlocks = 16;
constexpr size_t kReserveBlockBytes = 4096;
std::vector<std::unique_ptr<char[]>> g_reserve;

void GiveBackReserve() {
    g_reserve.clear();
    std::set_new_handler(nullptr);
}

}  // namespace

int RunProgram(const std::vector<std::string>& args) {
    g_reserve.reserve(kReserveBlocks);
    for (size_t k = 0; k < kReserveBlocks; ++k)
        g_reserve.push_back(std::make_unique<char[]>(kReserveBlockBytes));
    std::set_new_handler(GiveBackReserve);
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
