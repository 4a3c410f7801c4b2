#include "mapclip/clip_jobs.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "mapclip/clip_report.h"
#include "mapclip/host.h"

namespace mapclip::cli {
namespace {

// How often the parent looks at its children.
constexpr auto kPollInterval = std::chrono::milliseconds(1);

// What the parent learnt of one region.
struct JobEnd {
    int exitCode = kExitFailed;
    ReportJson cut;
};

// A child's standard error as this program's: Windows children end lines
// with CR LF, which the parent's own stream would widen once more.
std::string WithoutCarriageReturns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t k = 0; k < text.size(); ++k) {
        if (!(text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n')) out += text[k];
    }
    return out;
}

// The child's report, when it wrote one as it should: an object with its
// exit code, its cut and its line.
bool ReadReport(const std::string& text, int& exitCode, ReportJson& cut, std::optional<std::string>& line) {
    const ReportJson report = ReportJson::parse(text, nullptr, false);
    if (report.is_discarded() || !report.is_object()) return false;
    const auto code = report.find("exit_code");
    const auto c = report.find("cut");
    const auto l = report.find("line");
    if (code == report.end() || !code->is_number_integer() || c == report.end() || !c->is_object() ||
        l == report.end() || !(l->is_string() || l->is_null()))
        return false;
    exitCode = code->get<int>();
    cut = *c;
    if (l->is_string()) line = l->get<std::string>();
    return true;
}

// A region whose child could not be started or told nothing: failed, with
// the reason, as the JSON report and the summary tell a run that did not
// start.
JobEnd Unreported(const ClipRequest& request, const std::string& why, Console& c) {
    ClipResult result;
    result.result = kClipFailed;
    result.outcome = ClipOutcome::NotStarted;
    result.explanation = why;
    c.err << "mapclip clip: " << request.target.Display() << ": " << why << "\n";
    return {kExitFailed, ClipCutJson(request, &result)};
}

// True when a level of the source lacks a file the library writes beside
// it when missing (its row index, lexicon or postal-code index): the
// first run writes them, and runs side by side would write them at once,
// each reading what another is writing.
bool SourceLacksIndexes(const MapPath& source) {
    for (const LevelKind& level : kLevels) {
        const std::string file = source.File(level.suffix);
        if (!FileExists(file + ".c") || !FileExists(file + ".lex") ||
            (!FileExists(file + ".pc") && !FileExists(file + ".pcl")))
            return true;
    }
    return false;
}

std::string RegionCount(size_t n) {
    return std::to_string(n) + (n == 1 ? " region" : " regions");
}

}  // namespace

std::vector<std::string> JobArguments(const ClipRequest& request, const ClipOptions& o, bool verbose) {
    // Values are joined to their options with '=' and the map names follow
    // "--", so that no value is ever taken for an option.
    std::vector<std::string> args = {"mapclip", "clip", "--job-report", "--no-progress"};
    switch (request.input.kind) {
        case RegionKind::Rect:
            args.push_back("--rect=" + request.input.value);
            break;
        case RegionKind::Bbox:
            args.push_back("--bbox=" + request.input.value);
            break;
        case RegionKind::Tiles:
            args.push_back("--tiles=" + request.input.value);
            break;
        case RegionKind::Polygon:
            args.push_back("--polygon=" + request.input.value);
            break;
        case RegionKind::Around:
            // The child finds the town again, as the parent found it when it
            // read the regions file: the same name gives the same centre.
            args.push_back("--around=" + request.input.value);
            args.push_back("--radius=" + request.input.radius);
            break;
    }
    if (request.wholeTiles) args.emplace_back("--whole-tiles");
    args.push_back("--threshold=" + std::to_string(request.threshold));
    args.push_back("--name=" + request.visibleName);
    if (o.overwrite) args.emplace_back("--overwrite");
    if (o.verify) args.emplace_back("--verify");
    if (verbose) args.emplace_back("--verbose");
    args.emplace_back("--");
    args.push_back(request.source.Base());
    args.push_back(request.target.Base());
    return args;
}

int ReportJobClip(ClipMapFunction clipMap, const ClipRequest& request, const SourceFacts& facts,
                  const ClipOptions& o, Console& c) {
    if (c.watchParent) c.watchParent();
    CProgressBar bar(c.err, false, std::string());
    if (o.progressLines) bar.WriteLines(o.progressPauseMs);
    ClipResult result = RunClip(clipMap, request, facts, bar, c.verbose ? &c.err : nullptr);
    if (o.verify) VerifyClip(request, result);
    // Standard error as the regions file's clip has it for this region.
    std::ostream none(nullptr);
    if (result.outcome == ClipOutcome::Done)
        PrintClipWarnings(request, result, c.err);
    else
        PrintClipSummary(request, result, none, c.err);
    PrintCheckProblems(request, result, c.err);

    const int code = ExitCodeOf(result);
    ReportJson report;
    report["line"] =
        result.outcome == ClipOutcome::Done ? ReportJson(ClipLine(request, result)) : ReportJson();
    report["cut"] = ClipCutJson(request, &result);
    report["exit_code"] = code;
    c.out << report.dump(-1, ' ', false, ReportJson::error_handler_t::replace) << "\n" << std::flush;
    return code;
}

int RunClipJobs(const std::vector<ClipRequest>& requests, const MapPath& source, const ClipOptions& o,
                Console& c) {
    const size_t total = requests.size();
    const size_t width = std::min(static_cast<size_t>(std::max(o.jobs, 1)), total);
    struct Running {
        size_t index;
        std::unique_ptr<CChildProcess> child;
    };
    std::vector<Running> running;
    std::vector<std::optional<JobEnd>> ends(total);
    size_t next = 0, finished = 0;
    bool cancelled = false;
    // A source without its indexes gets them from the first run alone.
    const bool firstAlone = width > 1 && SourceLacksIndexes(source);
    if (firstAlone && c.verbose)
        c.err << "mapclip clip: " << source.Display()
              << " lacks indexes the first run writes beside it; the others start once it ends\n";

    // One line for all regions on a terminal; the children draw none.
    CProgressBar bar(c.err, c.progress, "regions");
    std::string drawn;  // the stage on screen; redrawn only when it changes
    auto drawBar = [&] {
        const std::string stage = std::to_string(finished) + " of " + std::to_string(total) + " done, " +
                                  std::to_string(running.size()) + " running" +
                                  (cancelled ? ", cancelling" : "");
        if (stage == drawn) return;
        drawn = stage;
        bar.Show(static_cast<int32_t>(finished * 100 / total), stage.c_str());
    };
    auto cancelAll = [&] {
        if (cancelled) return;
        cancelled = true;
        for (Running& r : running) r.child->Cancel();
    };
    // Ctrl-C reaches this process only; the children hear of it through
    // their pipes.
    host::CInterruptWatch watch;

    auto take = [&](size_t index, ChildEnd end) {
        const ClipRequest& request = requests[index];
        bar.Clear();
        drawn.clear();
        c.err << WithoutCarriageReturns(end.err) << std::flush;
        int code = kExitFailed;
        ReportJson cut;
        std::optional<std::string> line;
        if (ReadReport(end.out, code, cut, line)) {
            if (line && !o.json) c.out << *line << "\n" << std::flush;
            ends[index] = JobEnd{code, std::move(cut)};
        } else {
            ends[index] = Unreported(
                request,
                "the process that cut it ended (" + end.how + ") without a report; see its messages above",
                c);
            // A child that ended without a word after a Ctrl-C was ended by it.
            if (cancelled || host::Interrupted()) ends[index]->exitCode = kExitInterrupted;
        }
        if (ends[index]->exitCode == kExitInterrupted) cancelAll();
        ++finished;
    };

    while (true) {
        const size_t limit = firstAlone && finished == 0 ? 1 : width;
        while (running.size() < limit && next < total) {
            if (host::Interrupted()) cancelAll();
            if (cancelled) break;
            const size_t index = next++;
            std::string error;
            std::unique_ptr<CChildProcess> child =
                c.startChild(JobArguments(requests[index], o, c.verbose), error);
            if (!child) {
                bar.Clear();
                drawn.clear();
                ends[index] = Unreported(requests[index], "cannot start a process to cut it: " + error, c);
                ++finished;
                continue;
            }
            if (c.verbose) c.err << "mapclip clip: cutting " << requests[index].target.Display() << "\n";
            running.push_back({index, std::move(child)});
        }
        if (host::Interrupted()) cancelAll();
        if (running.empty()) break;
        drawBar();
        bool any = false;
        for (size_t k = 0; k < running.size();) {
            if (running[k].child->Running()) {
                ++k;
                continue;
            }
            const size_t index = running[k].index;
            ChildEnd end = running[k].child->Finish();
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
            take(index, std::move(end));
            any = true;
        }
        if (!any) std::this_thread::sleep_for(kPollInterval);
    }
    bar.Clear();

    int exitCode = kExitDone;
    std::vector<std::string> failed;
    for (size_t k = 0; k < total; ++k) {
        if (!ends[k]) {
            c.err << "mapclip clip: " << requests[k].target.Display() << ": not cut, the run was cancelled\n";
            exitCode = kExitInterrupted;
            continue;
        }
        if (ends[k]->exitCode == kExitInterrupted) {
            exitCode = kExitInterrupted;
        } else if (ends[k]->exitCode != kExitDone) {
            failed.push_back(requests[k].target.Display());
            if (exitCode != kExitInterrupted) exitCode = kExitFailed;
        }
    }
    if (!failed.empty()) {
        c.err << "mapclip clip: " << failed.size() << " of " << RegionCount(total) << " failed:";
        for (size_t k = 0; k < failed.size(); ++k) c.err << (k ? ", " : " ") << failed[k];
        c.err << "\n";
    }
    if (o.json) {
        std::vector<ReportJson> cuts;
        for (size_t k = 0; k < total; ++k)
            cuts.push_back(ends[k] ? ends[k]->cut : ClipCutJson(requests[k], nullptr));
        PrintClipJson(source, cuts, exitCode, c.out);
    }
    return exitCode;
}

}  // namespace mapclip::cli
