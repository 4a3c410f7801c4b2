// Writes the seed corpora of the fuzz targets from the sample-map generator:
// level files, a level with towns, network files, one input per map file
// for the end-to-end target, and for the checker one input per file of a
// map and of its clip, and one per file that leaves it missing.
//
//   fuzz_seeds FOLDER     (writes FOLDER/map_source, lexicon, tns, clipmap, check)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_map.h"
#include "fuzz_support.h"
#include "io/platform.h"

namespace fs = std::filesystem;

namespace {

std::vector<char> Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& p, const std::vector<char>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The checker target's seeds of one map: each file of the map and of its
// clip that there is, behind the byte that picks its place (as the target
// numbers them: per map each level and its four indexes, then the
// network), half of them with the clip's threshold known.
int WriteCheckSeeds(const fs::path& mapDir, const fs::path& cutDir, const std::string& name,
                    const fs::path& folder) {
    int made = 0;
    int place = 0;
    for (const fs::path& base : {mapDir / "map", cutDir / "cut"}) {
        std::vector<std::string> files;
        for (const char* level : mapclip::fuzz::kLevelFiles) {
            files.push_back(base.string() + level);
            for (const char* suffix : mapclip::fuzz::kIndexSuffixes)
                files.push_back(base.string() + level + suffix);
        }
        files.push_back(base.string() + mapclip::fuzz::kNetworkFile);
        for (const std::string& file : files) {
            const int slot = place++;
            if (!fs::exists(file)) continue;
            const std::vector<char> bytes = Read(file);
            std::vector<char> input(1, static_cast<char>(slot | (slot % 2 ? 32 : 0)));
            input.insert(input.end(), bytes.begin(), bytes.end());
            Write(folder / (name + "-" + std::to_string(slot) + fs::path(file).filename().string()), input);
            ++made;
        }
    }
    return made;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path maps = root / "maps";
    for (const char* d : {"map_source", "lexicon", "tns", "clipmap", "check", "maps"})
        fs::create_directories(root / d);
    int made = 0;
    // The first is the map the whole-clip target cuts and the second the one
    // the checker target checks, so their seeds fit the files they are put
    // beside; the third brings more towns and roads.
    std::vector<mapclip::mapgen::SampleMapOptions> samples(3, mapclip::fuzz::SmallMapOptions());
    samples[1] = mapclip::fuzz::CheckMapOptions();
    samples[2].towns = 8, samples[2].seed = 57;
    for (const mapclip::mapgen::SampleMapOptions& options : samples) {
        const std::string name = "m" + std::to_string(options.towns);
        std::string error;
        const std::string folder = maps.string() + "/";
        if (!mapclip::mapgen::GenerateSampleMap(options, mapclip::os::Widen(folder.c_str()),
                                                mapclip::os::Widen(name.c_str()), &error)) {
            std::fprintf(stderr, "fuzz_seeds: %s\n", error.c_str());
            return 1;
        }
        const char* exts[] = {".bin", ".ov2", ".ov1", ".tns"};
        for (int k = 0; k < 4; ++k) {
            const fs::path file = maps / (name + exts[k]);
            if (!fs::exists(file)) continue;
            const std::vector<char> bytes = Read(file);
            if (k < 3) Write(root / "map_source" / (name + exts[k]), bytes);
            if (k == 0) Write(root / "lexicon" / (name + exts[k]), bytes);
            if (k == 3) Write(root / "tns" / (name + exts[k]), bytes);
            std::vector<char> input(1, static_cast<char>(k));
            input.insert(input.end(), bytes.begin(), bytes.end());
            Write(root / "clipmap" / (name + exts[k]), input);
            ++made;
        }
        // The checker's: the map once more under the name the target uses,
        // and its clip as the target makes it.
        const fs::path mapDir = maps / name;
        const fs::path cutDir = mapDir / "cut";
        fs::create_directories(cutDir);
        if (!mapclip::mapgen::GenerateSampleMap(options, mapclip::os::Widen((mapDir.string() + "/").c_str()),
                                                L"map", &error) ||
            mapclip::fuzz::ClipSample(mapDir.string() + "/", cutDir.string() + "/") < 0) {
            std::fprintf(stderr, "fuzz_seeds: %s: the map or its clip could not be written %s\n",
                         name.c_str(), error.c_str());
            return 1;
        }
        made += WriteCheckSeeds(mapDir, cutDir, name, root / "check");
    }
    // And each of the checker's files missing: the selector alone, with the
    // bit that removes the file.
    for (int slot = 0; slot < 32; ++slot) {
        Write(root / "check" / ("missing-" + std::to_string(slot)),
              std::vector<char>(1, static_cast<char>(slot | 64)));
        ++made;
    }
    std::printf("fuzz_seeds: %d seeds in %s\n", made, root.string().c_str());
    return 0;
}
