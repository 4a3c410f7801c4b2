// Times the lexicon searches the level writer asks for every named record
// it copies: SearchTowns (first match), SearchStreet and FindNearestTown, on
// a generated map.
//
//   search_bench [towns] [folder]     (default 10000 towns, a temporary folder)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "io/platform.h"
#include "lexicon/lexicon_index.h"
#include "lexicon/town_index.h"
#include "mapgen/sample_map.h"
#include "source/map_source.h"

using namespace mapclip;
using Clock = std::chrono::steady_clock;

namespace {

// Goes through whole nanoseconds to a double, so that the callers can divide by a call count
// without losing the fraction.
double Nanoseconds(Clock::duration d) { return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); }

}  // namespace

int main(int argc, char** argv) {
    const uint32_t towns = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 10000;
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() / "mapclip-search-bench";
    std::filesystem::create_directories(folder);
    // The separator is added here because the paths below are formed by plain concatenation, dir +
    // "bench.bin".
    const std::string dir = folder.string() + static_cast<char>(std::filesystem::path::preferred_separator);

    mapgen::SampleMapOptions options;
    options.towns = towns;
    std::string error;
    const auto t0 = Clock::now();
    if (!mapgen::GenerateSampleMap(options, os::Widen(dir.c_str()), L"bench", &error)) {
        std::fprintf(stderr, "search_bench: cannot generate the map: %s\n", error.c_str());
        return 1;
    }
    const auto t1 = Clock::now();

    CMapSource source(true);
    // Open answers 0 on success; any other result ends the run before an index is attached.
    if (source.Open(os::Widen((dir + "bench.bin").c_str()).c_str(), 1, true) != 0) {
        std::fprintf(stderr, "search_bench: cannot open %sbench.bin\n", dir.c_str());
        return 1;
    }
    CLexiconIndex index;
    const auto t2 = Clock::now();
    // Timed on its own between t2 and t3, so the cost of preparing the indexes stays out of the
    // per-call figures.
    index.Attach(&source);
    const auto t3 = Clock::now();

    // Every town by its own name, as the level writer looks up named points.
    std::vector<SearchResult> results, streets;
    std::vector<SearchResult> found;
    const auto s0 = Clock::now();
    uint32_t townCalls = 0;
    for (uint32_t i = 0; i < source.TownCount(); ++i) {
        // Town records are 9 bytes long, so town i starts at 9 * i within the town index: town 3
        // is at 27.
        const uint8_t* town = TownRecordAt(source, static_cast<int64_t>(i) * 9);
        const char* name = town ? TownNameText(source, town) : nullptr;
        // A town without a readable name makes no search and is not counted in townCalls, which is
        // the divisor of the average.
        if (!name) continue;
        index.SearchTowns(name, results, false, true, 1, nullptr, true);
        // Only the first match is kept. These results are the towns whose streets the next loop
        // searches, so a town that was not found adds no street calls.
        if (!results.empty()) found.push_back(results[0]);
        ++townCalls;
    }
    const auto s1 = Clock::now();

    // Every street of every town found, by its own name in its town.
    struct Line {
        const uint8_t* record;
        int32_t x, y;
    };
    std::vector<Line> lines;
    uint32_t streetCalls = 0, streetHits = 0;
    const auto s2 = Clock::now();
    for (const SearchResult& town : found) {
        uint16_t n = 0;
        // The link is the file offset of the town's street group: a 16-bit count, then that many
        // 4-byte slots. Slot 3 therefore lies at link + 2 + 12. A link of zero or less means there
        // is no group to read.
        if (town.link <= 0 || !source.Bytes().ReadU16(static_cast<size_t>(town.link), n)) continue;
        for (uint16_t k = 0; k < n; ++k) {
            const int32_t position = LoadS32(source.View() + town.link + 2 + 4 * k);
            // A negative slot designates no line.
            if (position < 0) continue;
            const LineDescriptor line = source.DecodeLineHead(source.View() + position);
            const char* name = line.valid ? source.TextAt(line.nameOffset) : nullptr;
            if (!name) continue;
            index.SearchStreet({name, nullptr, &town, kQueryStreet}, streets, 12, nullptr);
            ++streetCalls;
            // Compares addresses, not names: a hit is counted only when the results include the
            // very line the name was taken from, so another line of the same name does not count.
            for (const SearchResult& s : streets) streetHits += s.record == source.View() + position;
            const uint8_t* tile = source.TileOfOffset(position);
            const uint32_t id = CMapSource::EntryTileId(tile);
            // Points are byte pairs, so the last of 5 points starts at points + 8.
            const uint8_t* last = line.points + 2 * (line.pointCount - 1);
            // The tile id is column * 100000 + row, and a tile spans 250 units each way. For id
            // 1200034 and a last point of (10, 20), x is 12 * 250 + 10 = 3010 and y is 34 * 250 +
            // 20 = 8520.
            lines.push_back({source.View() + position, static_cast<int32_t>(id / 100000) * 250 + last[0],
                             static_cast<int32_t>(id % 100000) * 250 + last[1]});
        }
    }
    const auto s3 = Clock::now();

    // The town of each street by its position, as the level writer does
    // when its cached town has no such street.
    uint32_t nearCalls = 0, nearFound = 0;
    const auto s4 = Clock::now();
    // One line in seven is enough for an average: 15 lines give the calls for k = 0, 7 and 14.
    for (size_t k = 0; k < lines.size(); k += 7) {
        // Decoded again because Line holds just the record's address and its end position. This
        // decoding falls inside the timed span.
        const LineDescriptor d = source.DecodeLineHead(lines[k].record);
        const int32_t position[2] = {lines[k].x, lines[k].y};
        int32_t hit = 0;
        SearchResult town;
        index.FindNearestTown({nullptr, position, nullptr, kQueryPosition}, hit, &town, &d, 1, true, nullptr);
        ++nearCalls;
        nearFound += hit;
    }
    const auto s5 = Clock::now();

    std::printf("map: %u towns, %u tiles, %d bytes of base level; generated in %.0f ms, indexes in %.0f ms\n",
                source.TownCount(), source.TileCount(), source.FileSize(), Nanoseconds(t1 - t0) / 1e6,
                Nanoseconds(t3 - t2) / 1e6);
    // The averages divide the time of the whole loop, decoding included, by the calls made. With
    // no calls 0 is printed, which avoids a division by zero.
    std::printf("SearchTowns      %8u calls  %9.0f ns/call  (%zu found)\n", townCalls,
                townCalls ? Nanoseconds(s1 - s0) / townCalls : 0.0, found.size());
    std::printf("SearchStreet     %8u calls  %9.0f ns/call  (%u found their own line)\n", streetCalls,
                streetCalls ? Nanoseconds(s3 - s2) / streetCalls : 0.0, streetHits);
    std::printf("FindNearestTown  %8u calls  %9.0f ns/call  (%u found a town)\n", nearCalls,
                nearCalls ? Nanoseconds(s5 - s4) / nearCalls : 0.0, nearFound);
    return 0;
}
