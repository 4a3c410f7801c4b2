// mapclip generate: a synthetic sample map.
#include <algorithm>
#include <string>
#include <vector>

#include "io/platform.h"
#include "mapclip/clip_run.h"
#include "mapclip/commands.h"
#include "mapclip/host.h"
#include "mapclip/map_files.h"
#include "mapclip/staging.h"
#include "mapclip/text.h"
#include "mapgen/sample_map.h"

namespace mapclip::cli {
namespace {

int Fail(Console& c, const char* command, int code, const std::string& message) {
    c.err << "mapclip " << command << ": " << message << "\n";
    return code;
}

struct SampleSize {
    const char* name;
    uint32_t towns;
};
// A small map has a few dozen tiles, a large one several thousand.
constexpr SampleSize kSampleSizes[] = {{"small", 12}, {"medium", 200}, {"large", 3000}};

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

bool SampleTownCount(const std::string& size, uint32_t& towns) {
    for (const SampleSize& s : kSampleSizes) {
        if (size == s.name) {
            towns = s.towns;
            return true;
        }
    }
    return false;
}

int RunGenerateCommand(const GenerateOptions& o, Console& c) {
    mapgen::SampleMapOptions options;
    if (!SampleTownCount(o.size, options.towns))
        return Fail(c, "generate", kExitUsage, "--size must be small, medium or large, not '" + o.size + "'");
    if (o.towns) options.towns = o.towns;
    options.lanesPerTile = o.lanes;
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
    if (c.verbose) c.err << "mapclip generate: building the " << kind << "\n";
    mapgen::SampleMap sample;
    if (!mapgen::BuildSampleMap(options, sample, &error)) return Fail(c, "generate", kExitFailed, error);
    if (!RemoveFiles(files, error)) return Fail(c, "generate", kExitFailed, error);
    if (!mapgen::WriteSampleMap(sample, os::Widen(target.folder.c_str()), os::Widen(target.name.c_str()),
                                true, &error)) {
        return Fail(c, "generate", kExitFailed, target.Display() + ": " + error);
    }
    c.out << "generated " << target.Display() << ": a " << kind << ", " << options.towns << " towns, "
          << (o.lanes ? std::to_string(o.lanes) + " lanes a land tile, " : std::string()) << "seed " << o.seed
          << "\n";
    for (int k = 0; k < 3; ++k) {
        const mapgen::SampleLevelStats& s = sample.stats[k];
        c.out << "  " << kLevels[k].suffix << "      " << s.tiles << (s.tiles == 1 ? " tile (" : " tiles (")
              << s.emptyTiles << " empty), " << s.records << (s.records == 1 ? " record, " : " records, ")
              << s.towns << (s.towns == 1 ? " town, " : " towns, ") << s.streetRefs
              << (s.streetRefs == 1 ? " street reference\n" : " street references\n");
    }
    PrintFiles(ExistingFiles(files), c.out, "  written   ");
    return kExitDone;
}

}  // namespace mapclip::cli
