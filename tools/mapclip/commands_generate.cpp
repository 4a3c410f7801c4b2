// mapclip generate: a synthetic sample map.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/platform.h"
#include "mapclip/clip_run.h"
#include "mapclip/commands.h"
#include "mapclip/host.h"
#include "mapclip/map_files.h"
#include "mapclip/progress.h"
#include "mapclip/staging.h"
#include "mapclip/text.h"
#include "mapgen/sample_stream.h"

namespace mapclip::cli {
namespace {

struct GenerateOptions {
    std::string target, size = "small";
    std::string seed = "1";  // as given: a whole number from 0 to 2^64 - 1
    bool overwrite = false;
    uint32_t towns = 0;  // nonzero: this many towns, in place of --size's
    uint32_t lanes = 0;  // nonzero: named lanes more in every land tile, in place of --size's
};

struct SampleSize {
    const char* name;
    uint32_t towns;
    uint32_t lanes;
    bool attachedBytes = true;
    bool names = true;
};
// A small map has a few dozen tiles, a large one several thousand; the
// largest has a base level of about 1.85 GiB and a .tns file of about
// 1.3 GiB, near what the format's signed 32-bit offsets address. It has no
// names: the name texts follow the tiles, and a name reference reaches
// texts up to 1000000000 bytes into its level only.
constexpr SampleSize kSampleSizes[] = {
    {"small", 12, 0}, {"medium", 200, 0}, {"large", 3000, 0}, {"largest", 52000, 50, false, false}};

// The files generate writes: the map's and its two side files.
std::vector<std::string> GeneratedFiles(const MapPath& target) {
    std::vector<std::string> files = MapFiles(target);
    files.push_back(target.File(".tma"));
    files.push_back(target.File(".tst"));
    return files;
}

void PrintFiles(const std::vector<std::string>& paths, std::ostream& out, const char* label) {
    size_t width = 0;
    for (const std::string& p : paths) width = std::max(width, host::DisplayPath(p).size());
    uint64_t total = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        const uint64_t size = FileSize(paths[i]).value_or(0);
        total += size;
        const std::string shown = host::DisplayPath(paths[i]);
        out << (i == 0 ? label : "            ") << shown << std::string(width - shown.size() + 2, ' ')
            << HumanSize(size) << "\n";
    }
    out << "            " << paths.size() << " files, " << HumanSize(total) << "\n";
}

// The options of each --size.
bool SampleSizeOptions(const std::string& size, mapgen::SampleMapOptions& options) {
    for (const SampleSize& s : kSampleSizes) {
        if (size == s.name) {
            options.towns = s.towns;
            options.lanesPerTile = s.lanes;
            options.attachedBytes = s.attachedBytes;
            options.names = s.names;
            return true;
        }
    }
    return false;
}

// A whole number from 0 to 2^64 - 1, digits only: no sign, no spaces.
bool ParseSeed(const std::string& text, uint64_t& seed) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        const auto digit = static_cast<uint64_t>(ch - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    seed = value;
    return true;
}

void AddGenerateOptions(CLI::App& command, GenerateOptions& generate, CommonFlags& flags) {
    command.description("Write a synthetic sample map, the same bytes for the same options everywhere.");
    command.add_option("TARGET", generate.target, "the map to write, as folder and base name")->required();
    command
        .add_option("--size", generate.size,
                    "small (12 towns), medium (200), large (3000) or largest (52000 towns, 50 lanes a land "
                    "tile, no names: a base level of about 1.85 GiB)")
        ->check(CLI::IsMember({"small", "medium", "large", "largest"}))
        ->capture_default_str();
    command
        .add_option("--seed", generate.seed,
                    "the seed of the random choices, a whole number from 0 to 2^64 - 1")
        ->type_name("N")
        ->capture_default_str();
    command
        .add_option("--towns", generate.towns,
                    "this many towns in place of --size's (1 to 100000); the map grows with them")
        ->check(CLI::Range(1u, mapgen::kMaxSampleTowns))
        ->type_name("N");
    command
        .add_option("--lanes", generate.lanes,
                    "this many named lanes more in every land tile (0 to 200), for maps of real "
                    "density. Measured: --towns 2000 --lanes 8 writes 17 MB in about 6 s with "
                    "0.5 GB of memory, --towns 6000 --lanes 16 100 MB in about 30 s with 3 GB; the "
                    "map is built in memory, about 30 times its size")
        ->check(CLI::Range(0u, mapgen::kMaxSampleLanesPerTile))
        ->type_name("N");
    command.add_flag("-O,--overwrite", generate.overwrite, "replace the files of an existing map");
    AddNoProgress(command, flags);
}

int RunGenerateCommand(const GenerateOptions& o, Console& c) {
    mapgen::SampleMapOptions options;
    if (!ParseSeed(o.seed, options.seed))
        return Fail(c, "generate", kExitUsage,
                    "--seed " + ValidUtf8(host::DisplayPath(o.seed)) +
                        " is no seed: give a whole number from 0 to 18446744073709551615");
    if (!SampleSizeOptions(o.size, options))
        return Fail(c, "generate", kExitUsage,
                    "--size must be small, medium, large or largest, not '" + o.size + "'");
    if (o.towns) options.towns = o.towns;
    if (o.lanes) options.lanesPerTile = o.lanes;
    std::string error;
    MapPath target;
    if (!ParseMapArgument(o.target, false, target, error)) return Fail(c, "generate", kExitUsage, error);
    const std::vector<std::string> files = GeneratedFiles(target);
    const std::vector<std::string> existing = ExistingFiles(files);
    if (!o.overwrite && !existing.empty()) {
        return Fail(c, "generate", kExitUsage, ReplacedFilesWords(existing));
    }
    for (const std::string& path : files) {
        if (const std::string kind = NotAFileWords(path); !kind.empty())
            return Fail(c, "generate", kExitFailed,
                        host::DisplayPath(path) + " is " + kind + "; only plain files are written");
    }
    if (!MakeFolder(target.folder, error) || !CanWriteIn(target.folder, error))
        return Fail(c, "generate", kExitFailed, error);
    // --towns and --lanes make a map of their own size, not one of --size's.
    const std::string kind = o.towns || o.lanes ? std::string("sample map") : o.size + " sample map";
    const std::string kept =
        target.Display() + (existing.empty() ? " was not written" : " is left as it was");

    // The map is written into a staging folder beside the target under the
    // target's lock, and takes the old map's place only once it is whole.
    // The folder is held from here on: the lock, the staging folder and
    // every rename go through it.
    host::CFolder folder;
    if (!folder.Open(target.folder))
        return Fail(c, "generate", kExitFailed,
                    host::DisplayPath(target.folder.empty() ? std::string(".") : target.folder) +
                        ": cannot open the folder: " + SystemReason(folder.Error()));
    CTargetLock lock;
    if (!lock.Acquire(folder, target, error)) return Fail(c, "generate", kExitFailed, error);
    // What earlier runs left in the folder: finished, rolled back or removed.
    std::vector<std::string> notes;
    TidyStagingFolders(folder, notes, target.name);
    for (const std::string& n : notes) c.err << "mapclip generate: note: " << n << "\n";
    CStagingFolder staging;
    if (!staging.Create(folder, error)) return Fail(c, "generate", kExitFailed, error);
    const MapPath staged{staging.Path(), target.name};
    if (c.verbose)
        c.err << "mapclip generate: writing the " << kind << " in " << host::DisplayPath(staging.Path())
              << "\n";

    mapgen::SampleMapStats stats;
    bool written = false;
    {
        // Watched until the map is in place: the first Ctrl-C stops the run
        // at the next column of tiles; a second one ends the program and
        // leaves the staging folder for the next run to remove.
        struct InterruptWatch {
            InterruptWatch() { host::WatchInterrupt(true); }
            ~InterruptWatch() { host::WatchInterrupt(false); }
        } watch;
        CProgressBar bar(c.err, c.progress, std::string());
        written = mapgen::StreamSampleMap(
            options, os::Widen(staged.File("").c_str()), stats,
            [&](uint64_t done, uint64_t total) {
                if (host::Interrupted()) {
                    bar.ShowCancelling();
                    return false;
                }
                bar.Show(static_cast<int32_t>(done * 100 / std::max<uint64_t>(total, 1)), "writing the map");
                return true;
            },
            &error);
        bar.Clear();
        if (!written && host::Interrupted()) {
            c.err << "mapclip generate: cancelled: nothing was replaced, and " << kept << "\n";
            return kExitInterrupted;
        }
        if (!written) return Fail(c, "generate", kExitFailed, error + "; nothing was replaced, and " + kept);

        PlacedCut placed;
        CTargetLock folderLock;
        if (!AcquireSideFileLock(folder, folderLock, error) ||
            !PlaceCut(staging, target, false, placed, error))
            return Fail(c, "generate", kExitFailed,
                        "the map was written, but " + error + "; nothing was replaced, and " + kept);
    }
    if (!staging.Remove(error)) c.err << "mapclip generate: " << error << "\n";
    lock.Release();

    c.out << "generated " << target.Display() << ": a " << kind << ", " << options.towns << " towns, "
          << (options.lanesPerTile ? std::to_string(options.lanesPerTile) + " lanes a land tile, "
                                   : std::string())
          << "seed " << o.seed << "\n";
    for (int k = 0; k < 3; ++k) {
        const mapgen::SampleLevelStats& s = stats.levels[k];
        c.out << "  " << kLevels[k].suffix << "      " << s.tiles << (s.tiles == 1 ? " tile (" : " tiles (")
              << s.emptyTiles << " empty), " << s.records << (s.records == 1 ? " record, " : " records, ")
              << s.towns << (s.towns == 1 ? " town, " : " towns, ") << s.streetRefs
              << (s.streetRefs == 1 ? " street reference\n" : " street references\n");
    }
    PrintFiles(ExistingFiles(files), c.out, "  written   ");
    return kExitDone;
}

}  // namespace

std::unique_ptr<CCommand> MakeGenerateCommand() {
    return MakeCommand<GenerateOptions>("generate", AddGenerateOptions, RunGenerateCommand);
}

}  // namespace mapclip::cli
