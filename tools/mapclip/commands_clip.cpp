// mapclip clip: one region, or several from a regions file, each cut with
// one ClipMap call.
#include <set>
#include <vector>

#include "mapclip/clip_run.h"
#include "mapclip/commands.h"
#include "mapclip/host.h"
#include "mapclip/region_options.h"
#include "mapclip/text.h"

namespace mapclip::cli {
namespace {

int Fail(Console& c, int code, const std::string& message) {
    c.err << "mapclip clip: " << message << "\n";
    return code;
}

// The folder part of a path, separator included.
std::string FolderOf(const std::string& path) {
    size_t cut = path.size();
    while (cut > 0 && !host::IsSeparator(path[cut - 1])) --cut;
    return path.substr(0, cut);
}

}  // namespace

int RunClipCommand(const ClipOptions& o, Console& c) {
    const bool config = !o.config.empty();
    RegionInput single;
    if (config) {
        if (!o.target.empty()) return Fail(c, kExitUsage, "give either TARGET or --config, not both");
        if (o.region.Given())
            return Fail(c, kExitUsage,
                        "--config names the region of each target; --rect, --tiles and --polygon "
                        "cannot be given with it");
        if (!o.name.empty())
            return Fail(c, kExitUsage,
                        "--config names the display name of each target; --name cannot be given with it");
    } else {
        if (o.target.empty())
            return Fail(c, kExitUsage, "TARGET is missing (or name several targets with --config)");
        if (o.region.Chosen(single) != 1)
            return Fail(c, kExitUsage,
                        "give the region with exactly one of --rect, --tiles and --polygon (or several "
                        "regions with --config)");
    }
    if (o.threshold < 0 || o.threshold > kMaxThreshold) {
        return Fail(c, kExitUsage,
                    "--threshold " + std::to_string(o.threshold) + " is no record class (0 to " +
                        std::to_string(kMaxThreshold) + ")");
    }

    std::string error;
    MapPath source;
    if (!ParseMapArgument(o.source, true, source, error)) return Fail(c, kExitFailed, error);
    SourceFacts facts;
    if (!ReadSourceFacts(source, facts, error)) return Fail(c, kExitFailed, error);

    // Every request is built and checked before the first run, so that a
    // mistake in the last region does not leave the first ones half done.
    std::vector<ClipRequest> requests;
    auto addRequest = [&](const std::string& target, const RegionInput& input, const std::string& name,
                          const std::string& where, int badTarget, int badRegion) {
        ClipRequest r;
        r.source = source;
        r.threshold = o.threshold;
        r.wholeTiles = o.region.wholeTiles;
        if (!ParseMapArgument(target, false, r.target, error)) return Fail(c, badTarget, where + error);
        if (!BuildRegion(input, facts.originX, facts.originY, r.region, r.regionText, error))
            return Fail(c, input.kind == RegionKind::Polygon ? kExitFailed : badRegion, where + error);
        r.visibleName = name.empty() ? r.target.name : name;
        requests.push_back(std::move(r));
        return kExitDone;
    };
    if (config) {
        std::string text;
        if (!ReadTextFile(o.config, kMaxRegionFileBytes, text, error)) return Fail(c, kExitFailed, error);
        std::vector<ConfigEntry> entries;
        if (!ParseConfigText(text, host::DisplayPath(o.config), FolderOf(o.config), entries, error))
            return Fail(c, kExitFailed, error);
        std::set<std::string> targets;
        for (const ConfigEntry& e : entries) {
            const std::string where = host::DisplayPath(o.config) + ":" + std::to_string(e.line) + ": ";
            const int code = addRequest(e.target, e.region, e.name, where, kExitFailed, kExitFailed);
            if (code != kExitDone) return code;
            if (!targets.insert(requests.back().target.Base()).second)
                return Fail(c, kExitFailed,
                            where + "the target " + requests.back().target.Display() + " is named twice");
        }
    } else {
        const int code = addRequest(o.target, single, o.name, "", kExitUsage, kExitUsage);
        if (code != kExitDone) return code;
    }
    for (const ClipRequest& r : requests) {
        const int code = CheckClipRequest(r, facts, o.overwrite, error);
        if (code != kExitDone)
            return Fail(c, code, (config ? r.target.Display() + ": " : std::string()) + error);
    }

    const ClipMapFunction clipMap = c.loadClipMap ? c.loadClipMap(error) : nullptr;
    if (!clipMap) return Fail(c, kExitFailed, "cannot reach the library's ClipMap: " + error);
    for (const ClipRequest& r : requests) {
        if (!MakeFolder(r.target.folder, error)) return Fail(c, kExitFailed, error);
    }

    int exitCode = kExitDone;
    for (size_t k = 0; k < requests.size(); ++k) {
        const ClipRequest& r = requests[k];
        CProgressBar bar(c.err, c.progress, config ? r.target.Display() : std::string());
        ClipResult result = RunClip(clipMap, r, facts, bar);
        if (o.verify) VerifyClip(r, result);
        if (ExitCodeOf(result) != kExitDone) exitCode = kExitFailed;
        // Several regions: one line each when done; what went wrong in full.
        if (config && result.outcome == ClipOutcome::Done)
            c.out << ClipLine(r, result) << "\n";
        else
            PrintClipSummary(r, result, c.out, c.err);
        PrintCheckProblems(r, result, c.err);
        if (result.cancelled) {
            for (size_t rest = k + 1; rest < requests.size(); ++rest)
                c.err << requests[rest].target.Display() << ": not cut, the run was cancelled\n";
            break;
        }
    }
    return exitCode;
}

}  // namespace mapclip::cli
