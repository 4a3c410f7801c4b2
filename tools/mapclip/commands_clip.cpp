// mapclip clip: one region, or several from a regions file, each cut with
// one ClipMap call.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <vector>

#include "mapclip/around_region.h"
#include "mapclip/clip_jobs.h"
#include "mapclip/clip_report.h"
#include "mapclip/clip_run.h"
#include "mapclip/commands.h"
#include "mapclip/host.h"
#include "mapclip/region_options.h"
#include "mapclip/text.h"

namespace mapclip::cli {
namespace {

// A mistake found before the first run: its line in a regions file (0
// otherwise), the exit code it asks for, the message.
struct Mistake {
    size_t line = 0;
    int code = kExitFailed;
    std::string message;
};

// Every mistake a line, in the order of the lines; the exit code of the
// first.
int FailAll(Console& c, std::vector<Mistake>& mistakes) {
    std::stable_sort(mistakes.begin(), mistakes.end(),
                     [](const Mistake& a, const Mistake& b) { return a.line < b.line; });
    for (const Mistake& m : mistakes) c.err << "mapclip clip: " << m.message << "\n";
    return mistakes.front().code;
}

void AddClipOptions(CLI::App& command, ClipOptions& clip, CommonFlags& flags) {
    command.description(
        "Cut a region out of SOURCE into TARGET through the library's ClipMap; with --config, several "
        "regions, each in a process of its own (--jobs at a time).");
    command.add_option("SOURCE", clip.source, "the map to cut from, as folder and base name (maps/europe)")
        ->required();
    command.add_option("TARGET", clip.target,
                       "the cut-out map to write, as folder and base name (out/north)");
    AddRegionOptions(command, clip.region);
    command
        .add_option("--around", clip.around,
                    "the region as a circle around a town's named point (see mapclip find): its name, or "
                    "NAME@POSTALCODE when several towns have it; with --radius")
        ->type_name("NAME");
    command
        .add_option(
            "--radius", clip.radius,
            "the radius of --around: host units (15000), or base tiles of 1250 host units with a t (12t)")
        ->type_name("R");
    command
        .add_option(
            "--config", clip.config,
            "cut several regions: a text file with one line per region, TARGET rect|tiles|polygon VALUE "
            "[DISPLAY NAME] or TARGET around NAME RADIUS [DISPLAY NAME]; polygon files are found beside it, "
            "targets from the current folder")
        ->type_name("FILE");
    command
        .add_option(
            "--threshold", clip.threshold,
            "in clipped tiles keep the point and line records of this class and below (0 to 6). Whole "
            "tiles keep records up to class 6: the walk of a base tile ends at its first point or "
            "line record above class 6, so records of class 7 and above are carried by no cut")
        ->type_name("N")
        ->capture_default_str();
    command
        .add_option("--name", clip.name,
                    "the cut-out map's display name (default: TARGET's base name; at most 63 bytes)")
        ->type_name("TEXT");
    command.add_flag("-O,--overwrite", clip.overwrite,
                     "replace the files of an existing target; the old cut stays until the new one is "
                     "complete, and stays as it was when the run fails or is cancelled");
    command.add_flag(
        "--verify", clip.verify,
        "after each clip the library finished, check the cut-out against SOURCE as 'mapclip check TARGET "
        "--source SOURCE' does, print its problems and say the verdict in the summary; exit code 1 when "
        "it finds one");
    command.add_flag("--json", clip.json,
                     "report as JSON on standard output: per cut the outcome, what each level and the "
                     "network file hold, the files written");
    AddNoProgress(command, flags);
    CLI::Option* jobs =
        command
            .add_option("--jobs", clip.jobs,
                        "with --config: cut up to N regions at the same time, each in a process of its own; "
                        "each region's line is printed as it ends (one progress line for all on a terminal)")
            ->type_name("N")
            ->capture_default_str();
    // How the program runs one region of --jobs in a child process: the
    // end of standard input cancels, the report is one JSON object.
    command.add_flag("--job-report", clip.jobReport)->group("");
    command.add_flag("--progress-lines", clip.progressLines)->group("");
    command.add_option("--progress-pause", clip.progressPauseMs)->group("");
    command.callback([&clip, jobs] { clip.jobsGiven = jobs->count() > 0; });
}

int RunClipCommand(const ClipOptions& o, Console& c) {
    const bool config = !o.config.empty();
    const bool around = !o.around.empty() || !o.radius.empty();
    RegionInput single;
    if (config) {
        if (!o.target.empty()) return Fail(c, "clip", kExitUsage, "give either TARGET or --config, not both");
        if (o.region.Given() || around)
            return Fail(c, "clip", kExitUsage,
                        "--config names the region of each target; --rect, --tiles, --polygon and --around "
                        "cannot be given with it");
        if (!o.name.empty())
            return Fail(c, "clip", kExitUsage,
                        "--config names the display name of each target; --name cannot be given with it");
    } else {
        if (o.target.empty())
            return Fail(c, "clip", kExitUsage, "TARGET is missing (or name several targets with --config)");
        int chosen = o.region.Chosen(single);
        if (around) single = {RegionKind::Around, o.around, o.radius}, ++chosen;
        if (chosen != 1)
            return Fail(
                c, "clip", kExitUsage,
                "give the region with exactly one of --rect, --bbox, --tiles, --polygon and --around (or "
                "several regions with --config)");
        if (around && (o.around.empty() || o.radius.empty()))
            return Fail(c, "clip", kExitUsage, "--around NAME and --radius R go together");
    }
    if (o.jobsGiven && !config && !o.jobReport)
        return Fail(c, "clip", kExitUsage,
                    "--jobs cuts the regions of --config side by side; one region is cut by one run");
    if (o.jobs < 1)
        return Fail(c, "clip", kExitUsage,
                    "--jobs " + std::to_string(o.jobs) + " is no number of processes (1 or more)");
    if (o.jobReport && config)
        return Fail(c, "clip", kExitUsage, "--job-report cuts one region, not a regions file");
    if (o.threshold < 0 || o.threshold > 15)
        return Fail(c, "clip", kExitUsage,
                    "--threshold " + std::to_string(o.threshold) + " is no record class (0 to 15)");
    if (o.threshold > kMaxThreshold) {
        return Fail(
            c, "clip", kExitUsage,
            "--threshold " + std::to_string(o.threshold) + " is above " + std::to_string(kMaxThreshold) +
                ": the walk of a base tile ends at its first point or line record above class " +
                std::to_string(kCarriedClassLimit) +
                ", in whole tiles too, so no cut carries such a record and a higher threshold cuts the "
                "same bytes as " +
                std::to_string(kMaxThreshold) + " (give 0 to " + std::to_string(kMaxThreshold) + ")");
    }

    std::string error;
    MapPath source;
    if (!ParseMapArgument(o.source, true, source, error)) return Fail(c, "clip", kExitFailed, error);
    SourceFacts facts;
    if (!ReadSourceFacts(source, facts, error)) return Fail(c, "clip", kExitFailed, error);

    // Every request is built and checked before the first run, so that a
    // mistake in the last region does not leave the first ones half done;
    // a regions file has every mistake told at once, each with its line.
    std::vector<ClipRequest> requests;
    std::vector<std::string> places;  // "regions.txt:3: " for each request of a regions file
    std::vector<size_t> lines;        // and its line
    std::vector<Mistake> errors;
    auto addRequest = [&](const std::string& target, const RegionInput& input, const std::string& name,
                          size_t line, const std::string& where, int badTarget, int badRegion) {
        ClipRequest r;
        r.source = source;
        r.threshold = o.threshold;
        r.wholeTiles = o.region.wholeTiles;
        if (!ParseMapArgument(target, false, r.target, error)) {
            errors.push_back({line, badTarget, where + error});
            return false;
        }
        if (input.kind == RegionKind::Around) {
            // A name that picks no town or several is a usage mistake on
            // the command line; in a regions file, as any of its mistakes,
            // a failure of the data.
            const int code =
                BuildAroundRegion(source, input.value, input.radius, r.region, r.regionText, error);
            if (code != kExitDone) {
                errors.push_back({line, badRegion == kExitUsage ? code : badRegion, where + error});
                return false;
            }
        } else if (!BuildRegion(input, facts.originX, facts.originY, r.region, r.regionText, error)) {
            errors.push_back(
                {line, input.kind == RegionKind::Polygon ? kExitFailed : badRegion, where + error});
            return false;
        }
        r.visibleName = name.empty() ? r.target.name : name;
        r.input = input;
        requests.push_back(std::move(r));
        places.push_back(where);
        lines.push_back(line);
        return true;
    };
    if (config) {
        std::string text;
        if (!ReadTextFile(o.config, kMaxRegionFileBytes, text, error))
            return Fail(c, "clip", kExitFailed, error);
        std::vector<ConfigEntry> entries;
        std::vector<ConfigProblem> lineErrors;
        if (RegionsFileToNarrow(text, host::DisplayPath(o.config), lineErrors))
            ParseConfigText(text, host::DisplayPath(o.config), FolderOf(o.config), entries, lineErrors);
        for (ConfigProblem& e : lineErrors) errors.push_back({e.line, kExitFailed, std::move(e.message)});
        // One target spelled two ways ("out/e", "out//e", "out/./e", a link
        // to the folder) is still one target.
        std::vector<TargetKey> targets;
        for (const ConfigEntry& e : entries) {
            const std::string where = host::DisplayPath(o.config) + ":" + std::to_string(e.line) + ": ";
            if (!addRequest(e.target, e.region, e.name, e.line, where, kExitFailed, kExitFailed)) continue;
            const TargetKey key = TargetKeyOf(requests.back().target);
            const bool twice = std::any_of(targets.begin(), targets.end(),
                                           [&](const TargetKey& k) { return SameTargetKey(k, key); });
            targets.push_back(key);
            if (twice) {
                errors.push_back(
                    {e.line, kExitFailed,
                     where + "the target " + requests.back().target.Display() + " is named twice"});
                requests.pop_back();
                places.pop_back();
                lines.pop_back();
            }
        }
    } else {
        addRequest(o.target, single, o.name, 0, "", kExitUsage, kExitUsage);
    }
    for (size_t k = 0; k < requests.size(); ++k) {
        const ClipRequest& r = requests[k];
        // One region of a --jobs run: its parent refused what it would
        // replace without --overwrite, and the other regions' processes
        // meanwhile bring the same side files into the folder.
        const int code = CheckClipRequest(r, facts, o.overwrite || o.jobReport, error);
        if (code != kExitDone)
            errors.push_back(
                {lines[k], code, places[k] + (config ? r.target.Display() + ": " : std::string()) + error});
    }
    if (!errors.empty()) return FailAll(c, errors);

    const ClipMapFunction clipMap = c.loadClipMap ? c.loadClipMap(error) : nullptr;
    if (!clipMap) return Fail(c, "clip", kExitFailed, "cannot reach the library's ClipMap: " + error);
    // From the first folder made on: an interrupt cancels, and nothing made
    // is left behind.
    host::CInterruptWatch watch;
    // A target that cannot be written is found before the first run.
    for (size_t k = 0; k < requests.size(); ++k) {
        if (!PrepareTarget(requests[k], error))
            errors.push_back({lines[k], kExitFailed, places[k] + error});
        else if (c.verbose)
            c.err << "mapclip clip: " << requests[k].target.Display() << ": the folder can be written\n";
    }
    if (!errors.empty()) return FailAll(c, errors);
    // A regions file's regions each in a process of its own; one of those
    // processes cuts its one region and reports it to its parent.
    if (config && c.startChild) return RunClipJobs(requests, source, o, c);
    if (o.jobReport) return ReportJobClip(clipMap, requests.front(), facts, o, c);

    int exitCode = kExitDone;
    std::vector<ClipResult> results;
    results.reserve(requests.size());
    for (size_t k = 0; k < requests.size(); ++k) {
        const ClipRequest& r = requests[k];
        CProgressBar bar(c.err, c.progress, config ? r.target.Display() : std::string());
        results.push_back(RunClip(clipMap, r, facts, bar, c.verbose ? &c.err : nullptr));
        ClipResult& result = results.back();
        if (o.verify) VerifyClip(r, result);
        const int code = ExitCodeOf(result);
        if (code != kExitDone && exitCode != kExitInterrupted) exitCode = code;
        // Several regions: one line each when done; what went wrong in full.
        // With --json the report on standard output is the JSON alone.
        if (o.json) {
            if (result.outcome != ClipOutcome::Done) PrintClipSummary(r, result, c.out, c.err);
            PrintClipWarnings(r, result, c.err);
        } else if (config && result.outcome == ClipOutcome::Done) {
            c.out << ClipLine(r, result) << "\n";
            PrintClipWarnings(r, result, c.err);
        } else {
            PrintClipSummary(r, result, c.out, c.err);
        }
        PrintCheckProblems(r, result, c.err);
        if (result.cancelled) {
            for (size_t rest = k + 1; rest < requests.size(); ++rest)
                c.err << "mapclip clip: " << requests[rest].target.Display()
                      << ": not cut, the run was cancelled\n";
            break;
        }
    }
    if (o.json) {
        std::vector<ClipReportEntry> entries;
        for (size_t k = 0; k < requests.size(); ++k)
            entries.push_back({&requests[k], k < results.size() ? &results[k] : nullptr});
        PrintClipJson(source, entries, exitCode, c.out);
    }
    return exitCode;
}

}  // namespace

std::unique_ptr<CCommand> MakeClipCommand() {
    return MakeCommand<ClipOptions>("clip", AddClipOptions, RunClipCommand);
}

}  // namespace mapclip::cli
