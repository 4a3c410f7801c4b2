// ClipMap end to end on a generated map of which one file is replaced by
// the input: the first byte picks the file, the rest is its content.
//
// The map is written once per process, with the row, lexicon and postal
// indexes its levels get on a first clip. A run writes only the chosen file
// (and drops that level's indexes, which would be stale), clips, and puts
// back the pristine bytes afterwards, so the cost of a run is the clip.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "mapclip.h"

namespace fs = std::filesystem;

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

MapClipBool MAPCLIP_CDECL GoOn(int32_t) {
    return 1;
}

constexpr const char* kFiles[] = {".bin", ".ov2", ".ov1", ".tns"};
constexpr int kLevels = 3;  // the first three of kFiles
constexpr const char* kIndexSuffixes[] = {".c", ".lex", ".pc", ".pcl"};

// A file of the source map as it was before any mutation; absent when the
// pristine map has no such file.
struct Pristine {
    std::string path;
    std::optional<std::vector<uint8_t>> bytes;

    void Restore() const {
        if (bytes) {
            mapclip::fuzz::WriteInput(path, bytes->data(), bytes->size());
        } else {
            mapclip::fuzz::RemoveFile(path);
        }
    }
};

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SourceMap {
    std::string dir, out;
    // Per entry of kFiles: the file, then (levels only) its indexes.
    std::vector<Pristine> files[4];
};

const SourceMap& Source() {
    static const SourceMap map = [] {
        SourceMap m;
        const std::string& scratch = mapclip::fuzz::ScratchDir();
        m.dir = scratch + "map/";
        m.out = scratch + "out/";
        fs::create_directories(m.dir);
        fs::create_directories(m.out);
        std::string error;
        if (!mapclip::mapgen::GenerateSampleMap(mapclip::fuzz::SmallMapOptions(), mapclip::fuzz::Wide(m.dir),
                                                L"map", &error))
            std::abort();
        // A first clip leaves the levels' indexes beside them; the map is
        // whole, so it must succeed.
        g_tile = 0;
        if (ClipMap(m.dir.c_str(), "map", m.out.c_str(), "cut", "Fuzz", 3, nullptr, 0, 0, Answer, GoOn) < 0)
            std::abort();
        for (int k = 0; k < 4; ++k) {
            const std::string file = m.dir + "map" + kFiles[k];
            m.files[k].push_back({file, ReadFile(file)});
            if (k >= kLevels) continue;
            for (const char* suffix : kIndexSuffixes) {
                const std::string index = file + suffix;
                m.files[k].push_back({index, ReadFile(index)});
            }
        }
        return m;
    }();
    return map;
}

// Removes the files a run left in a folder (a run writes no folders), one
// unlink each.
void ClearFolder(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") ::unlinkat(::dirfd(d), name.c_str(), 0);
    }
    ::closedir(d);
}

}  // namespace

// The map and its first clip before the first input, so that what they
// cover is no input's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Source();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const SourceMap& map = Source();
    const int k = data[0] % 4;
    const std::vector<Pristine>& chosen = map.files[k];
    mapclip::fuzz::WriteInput(chosen[0].path, data + 1, size - 1);
    for (size_t i = 1; i < chosen.size(); ++i) mapclip::fuzz::RemoveFile(chosen[i].path);
    // Each run starts from an empty target folder, as a first cut does.
    ClearFolder(map.out);
    g_tile = 0;
    ClipMap(map.dir.c_str(), "map", map.out.c_str(), "cut", "Fuzz", 3, nullptr, 0, 0, Answer, GoOn);
    for (const Pristine& file : chosen) file.Restore();
    return 0;
}
