/*
 * Builds the sample map and its first clip once per process, and saves and restores the files that
 * runs mutate. A saved file keeps the difference between empty and absent, which decides whether
 * Restore writes or removes. Clips take their tile answers from a shared counter that ClipSample
 * sets to zero first, so each one gets the same sequence, and two must not run at once.
 */
#include "fuzz_map.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_support.h"
#include "mapclip.h"

namespace mapclip::fuzz {

namespace {

namespace fs = std::filesystem;

int32_t g_tile = 0;
constexpr int32_t kTilesAsked = 4096;

// The counter moves on before the second branch reads it, so the answers run 1, 0, 3, 0, 1, 3 and
// repeat. Once it reaches 4096 the answer stays 2 until ClipSample resets it.
int32_t MAPCLIP_CDECL Answer(int32_t, int32_t, int32_t, int32_t) {
    if (g_tile >= kTilesAsked) return 2;
    // Whole, clipped and skipped tiles in turn.
    return (g_tile++ % 3 == 2) ? 3 : (g_tile % 2);
}

MapClipBool MAPCLIP_CDECL GoOn(int32_t) {
    return 1;
}

}  // namespace

void Pristine::Restore() const {
    if (bytes) {
        WriteInput(path, bytes->data(), bytes->size());
    } else {
        RemoveFile(path);
    }
}

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
    std::error_code error;
    // An empty file passes this test and gives an empty vector, not nullopt.
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ClearFolder(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") ::unlinkat(::dirfd(d), name.c_str(), 0);
    }
    ::closedir(d);
}

int32_t ClipSample(const std::string& sourceDir, const std::string& targetDir) {
    g_tile = 0;
    return ClipMap(sourceDir.c_str(), "map", targetDir.c_str(), "cut", "Fuzz", kClipThreshold, nullptr, 0, 0,
                   Answer, GoOn);
}

const ClippedSample& SampleClip(const mapgen::SampleMapOptions& options) {
    static const ClippedSample sample = [&options] {
        ClippedSample s;
        const std::string& scratch = ScratchDir();
        s.dir = scratch + "map/";
        s.out = scratch + "out/";
        fs::create_directories(s.dir);
        fs::create_directories(s.out);
        std::string error;
        if (!mapgen::GenerateSampleMap(options, Wide(s.dir), L"map", &error)) std::abort();
        if (ClipSample(s.dir, s.out) < 0) std::abort();
        return s;
    }();
    return sample;
}

}  // namespace mapclip::fuzz
