// Generates the sample map and clips it (whole, clipped and skipped tiles)
// into FOLDER, through the exported ClipMap. The test script runs the
// Linux and the Windows build of this program and compares every file they
// wrote: apart from the descriptor's Creator and Version lines and its line
// ends, the two must be byte-identical.
//
//   determinism_probe FOLDER
#include <cstdio>
#include <filesystem>
#include <string>

#include "e2e/mixed_answer.h"
#include "io/platform.h"
#include "mapclip.h"
#include "mapgen/sample_map.h"

namespace {

int32_t MAPCLIP_CDECL Answer(int32_t left, int32_t, int32_t, int32_t bottom) {
    return mapclip::test::MixedAnswer(left, bottom);
}

MapClipBool MAPCLIP_CDECL GoOn(int32_t) {
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: determinism_probe FOLDER\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    std::filesystem::create_directories(root / "source");
    std::filesystem::create_directories(root / "target");
    const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
    const std::string source = (root / "source").string() + sep;
    const std::string target = (root / "target").string() + sep;
    mapclip::mapgen::SampleMapOptions options;
    options.towns = 40;
    options.seed = 7;
    std::string error;
    if (!mapclip::mapgen::GenerateSampleMap(options, mapclip::os::Widen(source.c_str()), L"sample", &error)) {
        std::fprintf(stderr, "determinism_probe: %s\n", error.c_str());
        return 1;
    }
    const int32_t result = ClipMap(source.c_str(), "sample", target.c_str(), "cut", "Determinism", 3, nullptr,
                                   0, 0, Answer, GoOn);
    std::printf("determinism_probe: ClipMap returned %d\n", result);
    return result == 0 ? 0 : 1;
}
