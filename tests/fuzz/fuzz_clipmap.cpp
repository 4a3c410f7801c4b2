// ClipMap end to end on a generated map of which one file is replaced by
// the input: the first byte picks the file, the rest is its content.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "mapclip.h"

namespace {

int32_t g_tile = 0;
// A mutated header may claim a grid of billions of tiles; like any host,
// this one stops a sweep it does not want to wait for.
constexpr int32_t kTilesAsked = 4096;

int32_t MAPCLIP_CDECL Answer(int32_t, int32_t, int32_t, int32_t) {
    if (g_tile >= kTilesAsked) return 2;
    // Whole, clipped and skipped tiles in turn.
    return (g_tile++ % 3 == 2) ? 3 : (g_tile % 2);
}

MapClipBool MAPCLIP_CDECL GoOn(int32_t) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string& sample = mapclip::fuzz::SampleMapDir();
    const std::string dir = mapclip::fuzz::ScratchDir() + "map/";
    const std::string out = mapclip::fuzz::ScratchDir() + "out/";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(out);
    static const char* const kFiles[] = {".bin", ".ov2", ".ov1", ".tns"};
    for (const char* ext : kFiles) {
        std::error_code error;
        std::filesystem::copy_file(sample + "seed" + ext, dir + "map" + ext,
                                   std::filesystem::copy_options::overwrite_existing, error);
    }
    for (const char* index : {".bin.c", ".bin.lex", ".bin.pc", ".bin.pcl", ".ov2.c", ".ov2.lex", ".ov2.pc",
                              ".ov2.pcl", ".ov1.c", ".ov1.lex", ".ov1.pc", ".ov1.pcl"}) {
        mapclip::fuzz::RemoveFile(dir + "map" + index);
    }
    const char* chosen = kFiles[data[0] % 4];
    mapclip::fuzz::WriteInput(dir + "map" + chosen, data + 1, size - 1);
    g_tile = 0;
    ClipMap(dir.c_str(), "map", out.c_str(), "cut", "Fuzz", 3, nullptr, 0, 0, Answer, GoOn);
    return 0;
}
