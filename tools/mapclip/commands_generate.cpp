// mapclip generate: a synthetic sample map.
#include <algorithm>
#include <filesystem>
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

int Fail(Console& c, const char* command, int code, const std::string& message) {
    c.err << "mapclip " << command << ": " << message << "\n";
    return code;
}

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

// A staging folder that an earlier run of this target left (killed, or a
// second Ctrl-C): a folder of the staging prefix beside the target that
// holds a file of the target's name. Only looked for while the target's
// lock is held, so no run that is still writing owns it.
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

}  // namespace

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

int RunGenerateCommand(const GenerateOptions& o, Console& c) {
    mapgen::SampleMapOptions options;
    if (!SampleSizeOptions(o.size, options))
        return Fail(c, "generate", kExitUsage,
                    "--size must be small, medium, large or largest, not '" + o.size + "'");
    if (o.towns) options.towns = o.towns;
    if (o.lanes) options.lanesPerTile = o.lanes;
    options.seed = o.seedValue;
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

}  // namespace mapclip::cli
