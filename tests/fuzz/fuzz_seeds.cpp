// Writes the seed corpora of the fuzz targets from the sample-map generator:
// level files, a level with towns, network files, and one input per map
// file for the end-to-end target.
//
//   fuzz_seeds FOLDER     (writes FOLDER/map_source, lexicon, tns, clipmap)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path maps = root / "maps";
    for (const char* d : {"map_source", "lexicon", "tns", "clipmap", "maps"})
        fs::create_directories(root / d);
    int made = 0;
    // The first is the map the whole-clip target cuts, so its seeds fit the
    // files they are put beside; two larger ones bring more towns and roads.
    std::vector<mapclip::mapgen::SampleMapOptions> samples(3, mapclip::fuzz::SmallMapOptions());
    samples[1].towns = 3, samples[1].seed = 22;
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
    }
    std::printf("fuzz_seeds: %d seeds in %s\n", made, root.string().c_str());
    return 0;
}
