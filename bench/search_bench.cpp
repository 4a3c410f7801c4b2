// Times the lexicon searches the level writer asks for every named record
// it copies: SearchTowns (first match), SearchStreet and FindNearestTown, on
// a generated map; then the paths of mapclip find: the level opened with its
// index attached, towns by the beginning of their name, by postal code and
// a town's streets, in process and (given the program) as whole runs of
// mapclip find.
//
//   search_bench [towns] [folder] [mapclip] [name]
//
// Defaults: 10000 towns, a temporary folder, no whole runs, the name
// "bench". A map that already lies in the folder under that name is used
// as it is (not generated), so a large one is made once, for instance by
// bench/run: search_bench 20000 build/bench/maps/t20000-l24-s1
// build/linux/bin/mapclip big.
#include <algorithm>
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
#include "mapclip/place_search.h"
#include "mapgen/sample_map.h"
#include "source/map_source.h"

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

using namespace mapclip;
using Clock = std::chrono::steady_clock;

namespace {

double Nanoseconds(Clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

constexpr int kRepeats = 21;

struct Spread {
    double median = 0, min = 0, max = 0;
};
Spread Of(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), ms.back()};
}
void Print(const char* what, const Spread& s) {
    std::printf("%-44s median %7.2f ms  (min %.2f, max %.2f, %d runs)\n", what, s.median, s.min, s.max,
                kRepeats);
}

// One mapclip find path in process: the level opened and its index
// attached, then the search, as the command does it.
template <typename Search>
Spread TimeInProcess(const mapclip::cli::MapPath& map, Search&& search) {
    std::vector<double> ms;
    for (int k = 0; k < kRepeats; ++k) {
        const auto t0 = Clock::now();
        mapclip::cli::CPlaceSearch place;
        std::string error;
        if (!place.Open(map, 0, error)) {
            std::fprintf(stderr, "search_bench: %s\n", error.c_str());
            std::exit(1);
        }
        search(place);
        ms.push_back(Nanoseconds(Clock::now() - t0) / 1e6);
    }
    return Of(ms);
}

#ifndef _WIN32
// Whole runs of the program, standard output and error to /dev/null.
Spread TimeProcess(const std::vector<std::string>& args) {
    std::vector<double> ms;
    for (int k = 0; k < kRepeats; ++k) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        const auto t0 = Clock::now();
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "search_bench: %s find did not answer with exit code 0\n", args[0].c_str());
            std::exit(1);
        }
        ms.push_back(Nanoseconds(Clock::now() - t0) / 1e6);
        posix_spawn_file_actions_destroy(&files);
    }
    return Of(ms);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const uint32_t towns = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 10000;
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::temp_directory_path() / "mapclip-search-bench";
    std::filesystem::create_directories(folder);
    const std::string dir = folder.string() + static_cast<char>(std::filesystem::path::preferred_separator);
    const std::string name = argc > 4 ? argv[4] : "bench";

    mapgen::SampleMapOptions options;
    options.towns = towns;
    std::string error;
    const auto t0 = Clock::now();
    if (!std::filesystem::exists(folder / (name + ".bin")) &&
        !mapgen::GenerateSampleMap(options, os::Widen(dir.c_str()), os::Widen(name.c_str()), &error)) {
        std::fprintf(stderr, "search_bench: cannot generate the map: %s\n", error.c_str());
        return 1;
    }
    const auto t1 = Clock::now();

    CMapSource source(true);
    if (source.Open(os::Widen((dir + name + ".bin").c_str()).c_str(), 1, true) != 0) {
        std::fprintf(stderr, "search_bench: cannot open %s%s.bin\n", dir.c_str(), name.c_str());
        return 1;
    }
    CLexiconIndex index;
    const auto t2 = Clock::now();
    index.Attach(&source);
    const auto t3 = Clock::now();

    // Every town by its own name, as the level writer looks up named points.
    std::vector<SearchResult> results, streets;
    std::vector<SearchResult> found;
    const auto s0 = Clock::now();
    uint32_t townCalls = 0;
    for (uint32_t i = 0; i < source.TownCount(); ++i) {
        const uint8_t* town = TownRecordAt(source, static_cast<int64_t>(i) * 9);
        const char* name = town ? TownNameText(source, town) : nullptr;
        if (!name) continue;
        index.SearchTowns(name, results, false, true, 1, nullptr, true);
        if (!results.empty()) found.push_back(results[0]);
        ++townCalls;
    }
    const auto s1 = Clock::now();

    // Every street of every town found, by its own name in its town.
    struct Line {
        int64_t record;  // file offset
        int32_t x, y;
    };
    // Street groups lie in the level's index part.
    const ByteView groups = source.IndexBytes();
    auto group = [&](int32_t link) { return static_cast<size_t>(link - source.IndexOffset()); };
    std::vector<Line> lines;
    uint32_t streetCalls = 0, streetHits = 0;
    const auto s2 = Clock::now();
    for (const SearchResult& town : found) {
        uint16_t n = 0;
        if (town.link <= 0 || town.link < source.IndexOffset() || !groups.ReadU16(group(town.link), n))
            continue;
        for (uint16_t k = 0; k < n; ++k) {
            int32_t position = -1;
            if (!groups.ReadS32(group(town.link) + 2 + 4 * k, position) || position < 0) continue;
            const LineDescriptor line = source.DecodeLineHeadAt(position);
            const char* name = line.valid ? source.TextAt(line.nameOffset) : nullptr;
            if (!name) continue;
            index.SearchStreet({name, nullptr, &town, kQueryStreet}, streets, 12, nullptr);
            ++streetCalls;
            for (const SearchResult& s : streets) streetHits += s.record == position;
            const uint8_t* tile = source.TileOfOffset(position);
            const uint32_t id = CMapSource::EntryTileId(tile);
            const uint8_t* last = line.points + 2 * (line.pointCount - 1);
            lines.push_back({position, static_cast<int32_t>(id / 100000) * 250 + last[0],
                             static_cast<int32_t>(id % 100000) * 250 + last[1]});
        }
    }
    const auto s3 = Clock::now();

    // The town of each street by its position, as the level writer does
    // when its cached town has no such street.
    uint32_t nearCalls = 0, nearFound = 0;
    const auto s4 = Clock::now();
    for (size_t k = 0; k < lines.size(); k += 7) {
        const LineDescriptor d = source.DecodeLineHeadAt(lines[k].record);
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
    std::printf("SearchTowns      %8u calls  %9.0f ns/call  (%zu found)\n", townCalls,
                townCalls ? Nanoseconds(s1 - s0) / townCalls : 0.0, found.size());
    std::printf("SearchStreet     %8u calls  %9.0f ns/call  (%u found their own line)\n", streetCalls,
                streetCalls ? Nanoseconds(s3 - s2) / streetCalls : 0.0, streetHits);
    std::printf("FindNearestTown  %8u calls  %9.0f ns/call  (%u found a town)\n", nearCalls,
                nearCalls ? Nanoseconds(s5 - s4) / nearCalls : 0.0, nearFound);

    // mapclip find. The keys: the first three letters of the town in the
    // middle of the index, its whole name, one letter (a whole block of the
    // lexicon), the town's postal code and the first letter of one of its
    // streets. The index files lie beside the level by now (the attach
    // above wrote them), so every run is warm.
    if (found.empty()) return 0;
    const SearchResult& town = found[found.size() / 2];
    const std::string townName = source.ExpandNameCopy(town.text, false);
    const std::string base = townName.substr(0, townName.find(" ["));
    const std::string code =
        townName.find('[') != std::string::npos
            ? townName.substr(townName.find('[') + 1, townName.find(']') - townName.find('[') - 1)
            : std::string();
    std::string street;
    {
        uint16_t n = 0;
        int32_t first = -1;
        if (town.link >= source.IndexOffset() && groups.ReadU16(group(town.link), n) && n > 0 &&
            groups.ReadS32(group(town.link) + 2, first)) {
            const LineDescriptor d = source.DecodeLineHeadAt(first);
            const std::string name = d.valid ? source.ExpandNameCopy(source.TextAt(d.nameOffset), false) : "";
            street = name.substr(0, 1);
        }
    }
    const std::string prefix = base.substr(0, 3);
    std::printf("\nmapclip find on %s: town \"%s\" [%s], prefix \"%s\", street \"%s\"\n",
                (dir + name).c_str(), base.c_str(), code.c_str(), prefix.c_str(), street.c_str());
    source.Close();
    const mapclip::cli::MapPath map{dir, name};
    std::vector<mapclip::cli::Place> places;
    size_t count = 0;
    Print("in process: open and attach", TimeInProcess(map, [&](mapclip::cli::CPlaceSearch&) {}));
    Print(("in process: towns beginning with \"" + prefix + "\"").c_str(),
          TimeInProcess(map, [&](mapclip::cli::CPlaceSearch& p) {
              p.Towns(prefix, places, error);
              count = places.size();
          }));
    std::printf("  (%zu towns)\n", count);
    Print("in process: towns beginning with \"B\"", TimeInProcess(map, [&](mapclip::cli::CPlaceSearch& p) {
              p.Towns("B", places, error);
              count = places.size();
          }));
    std::printf("  (%zu towns)\n", count);
    Print("in process: postal code",
          TimeInProcess(map, [&](mapclip::cli::CPlaceSearch& p) { p.PostalTowns(code, places, error); }));
    const std::string chosen = base + "@" + code;
    Print("in process: streets of the town", TimeInProcess(map, [&](mapclip::cli::CPlaceSearch& p) {
              mapclip::cli::TownChoice choice;
              p.ChooseTown(chosen, choice, error);
              if (choice.pick == mapclip::cli::TownPick::One) p.Streets(choice, street, places, error);
              count = places.size();
          }));
    std::printf("  (%zu streets)\n", count);
#ifndef _WIN32
    if (argc > 3) {
        const std::string program = argv[3];
        const std::string m = dir + name;
        Print(("mapclip find MAP " + prefix).c_str(), TimeProcess({program, "find", m, prefix}));
        Print("mapclip find MAP B", TimeProcess({program, "find", m, "B"}));
        Print("mapclip find MAP --postal CODE", TimeProcess({program, "find", m, "--postal", code}));
        Print("mapclip find MAP --streets S --town NAME@CODE",
              TimeProcess({program, "find", m, "--streets", street, "--town", chosen}));
        Print("mapclip find MAP --json", TimeProcess({program, "find", m, prefix, "--json"}));
    }
#endif
    return 0;
}
