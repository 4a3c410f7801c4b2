// Writes a sample map for the benchmarks: any number of towns and any
// density, which the command-line host's generate does not offer.
//
//   bench_map FOLDER NAME [--towns N] [--lanes N] [--seed N] [--no-names] [--largest]
//
// Prints what the map holds and how long making it took. The map is
// written as it is made (StreamSampleMap), so its size is bounded by the
// disk, not by memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "io/platform.h"
#include "mapgen/sample_stream.h"

using namespace mapclip;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

int Usage() {
    std::fprintf(
        stderr, "usage: bench_map FOLDER NAME [--towns N] [--lanes N] [--seed N] [--no-names] [--largest]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string folder = argv[1];
    const std::string name = argv[2];
    mapgen::SampleMapOptions options;
    options.towns = 20000;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--largest") == 0) {
            // mapclip generate --size largest: a base level of about 1.85 GiB.
            options.towns = 52000;
            options.lanesPerTile = 50;
            options.attachedBytes = false;
            options.names = false;
            continue;
        }
        if (std::strcmp(argv[i], "--no-names") == 0) {
            options.attachedBytes = false;
            options.names = false;
            continue;
        }
        if (i + 1 >= argc) return Usage();
        const unsigned long long value = std::strtoull(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--towns") == 0) {
            options.towns = static_cast<uint32_t>(value);
        } else if (std::strcmp(argv[i], "--lanes") == 0) {
            options.lanesPerTile = static_cast<uint32_t>(value);
        } else if (std::strcmp(argv[i], "--seed") == 0) {
            options.seed = value;
        } else {
            return Usage();
        }
        ++i;
    }
    std::filesystem::create_directories(folder);
    std::string error;
    const auto t0 = Clock::now();
    mapgen::SampleMapStats stats;
    std::wstring base = os::Widen(folder.c_str());
    if (!base.empty() && base.back() != L'/' && base.back() != L'\\') base += L'/';
    if (!mapgen::StreamSampleMap(options, base + os::Widen(name.c_str()), stats, {}, &error)) {
        std::fprintf(stderr, "bench_map: %s\n", error.c_str());
        return 1;
    }
    const auto t1 = Clock::now();
    const mapgen::SampleLevelStats& s = stats.levels[0];
    std::printf("towns %u, lanes per tile %u, seed %llu\n", options.towns, options.lanesPerTile,
                static_cast<unsigned long long>(options.seed));
    std::printf("base level: %llu bytes, %u tiles (%u empty), %u records, %u street references\n",
                static_cast<unsigned long long>(stats.levelBytes[0]), s.tiles, s.emptyTiles, s.records,
                s.streetRefs);
    std::printf("network: %u tiles, %u nodes, %u links\n", stats.network.tiles, stats.network.nodes,
                stats.network.links);
    std::printf("built and written in %.1f s\n", Seconds(t1 - t0));
    return 0;
}
