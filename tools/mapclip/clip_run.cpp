#include "mapclip/clip_run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "io/bytes.h"
#include "io/platform.h"
#include "mapclip/check_report.h"
#include "mapclip/host.h"
#include "mapclip/text.h"
#include "source/level_format.h"
#include "source/map_source.h"

namespace mapclip::cli {
namespace {

// What the two callbacks work on. ClipMap runs one call at a time and the
// callbacks take no context, so the run in progress is module state.
struct ActiveRun {
    const ClipRequest* request = nullptr;
    const SourceFacts* facts = nullptr;
    ClipResult* result = nullptr;
    host::CHostWindow* window = nullptr;
    CProgressBar* progress = nullptr;
};
ActiveRun* g_run = nullptr;

void NoteCancel(ActiveRun& run) {
    if (run.result->cancelled) return;
    run.result->cancelled = true;
    run.progress->ShowCancelling();
}

bool Present(const SourceFacts& facts, const ClipRect& rect) {
    int32_t i = 0, j = 0;
    if (!TileOfHostRect(rect, facts.originX, facts.originY, i, j)) return false;
    const uint32_t id = level::TileIdOf(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
    return std::binary_search(facts.tileIds.begin(), facts.tileIds.end(), id);
}

int32_t MAPCLIP_CDECL OnTile(int32_t left, int32_t top, int32_t right, int32_t bottom) noexcept {
    ActiveRun& run = *g_run;
    ClipResult& r = *run.result;
    ++r.asked;
    // Ctrl-C: the sweep ends at once; nothing is finalised.
    if (host::Interrupted()) {
        NoteCancel(run);
        return kTileStop;
    }
    const ClipRect rect{left, top, right, bottom};
    const int32_t answer = run.request->region.Classify(rect);
    if (answer == kTileWhole) {
        ++r.whole;
        if (Present(*run.facts, rect)) ++r.wholePresent;
    } else if (answer == kTileCrossing) {
        if (run.request->wholeTiles) {
            ++r.leftOut;
        } else {
            ++r.clipped;
            if (Present(*run.facts, rect)) ++r.clippedPresent;
        }
    }
    return answer;
}

MapClipBool MAPCLIP_CDECL OnProgress(int32_t figure) noexcept {
    ActiveRun& run = *g_run;
    run.result->lastFigure = figure;
    run.window->PostProgress(figure);
    if (host::Interrupted()) {
        NoteCancel(run);
        return 0;
    }
    return 1;
}

// The window procedure's end of the progress messages.
void DrawProgress(void* context, int32_t figure) {
    auto& run = *static_cast<ActiveRun*>(context);
    if (run.result->cancelled)
        run.progress->ShowCancelling();
    else
        run.progress->Show(figure);
}

bool HasControlCharacters(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; });
}

std::string PathFits(const MapPath& path, const char* what) {
    if (path.folder.size() + path.name.size() + kLongestSuffix > kMaxPath) {
        return std::string(what) + " " + path.Display() +
               ": the folder and name are too long for the library (" +
               std::to_string(kMaxPath - kLongestSuffix) + " bytes at most together)";
    }
    return {};
}

// Reads an integer after key in text; false when it is not there.
bool ValueAfter(const std::string& text, const char* key, long& value) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return false;
    const char* start = text.c_str() + at + std::char_traits<char>::length(key);
    char* end = nullptr;
    value = std::strtol(start, &end, 10);
    return end != start;
}

std::string StepName(long step) {
    if (step == 0) return "opening the source map";
    if (step == 1) return "checking whether the source is a cut-out map";
    if (step >= 2 && step <= 4) return "copying the level headers";
    if (step >= 5 && step <= 15) return "copying the name texts, prefixes and indexes";
    if (step == 16) return "the tile sweep";
    if (step >= 17 && step <= 19) return "finishing the levels";
    if (step == 20) return "writing the network file";
    if (step == 21) return "closing the files";
    if (step == 22) return "writing the descriptor";
    if (step == 23) return "copying the side files";
    return "an unknown step";
}

std::string CodeMeaning(long code, bool cancelled) {
    switch (code) {
        case 0:
            return "";
        case 1:
            return cancelled ? "cancelled while the network file was written"
                             : "the progress answer stopped the network file";
        case 6:
            return "a write fell short (is the disk full?)";
        case 11:
            return "a level's part file could not be created in the target folder";
        case 12:
            return "a tile was not found in the source level";
        default:
            break;
    }
    // The network writer's codes, printed as negative 16-bit numbers.
    const long raw = code & 0xFFFF;
    struct Known {
        long code;
        const char* what;
    };
    static const Known kNetwork[] = {
        {0xF016, "the reference start section is not where the header puts it"},
        {0xF017, "writing the references failed"},
        {0xF018, "the reference section is not where the header puts it"},
        {0xF019, "building the references failed"},
        {0xF022, "writing the tile table failed"},
        {0xF023, "the tile table is not where the header puts it"},
        {0xF02C, "writing the pair lists failed"},
        {0xF02D, "the pair section is not where the header puts it"},
        {0xF036, "writing the node attributes failed"},
        {0xF037, "the node attribute section is not where the header puts it"},
        {0xF040, "writing the links failed"},
        {0xF041, "the link section or the trailer is not where the header puts it"},
        {0xF04A, "rewriting the header failed"},
        {0xF054, "writing the network file failed"},
        {0xF055, "carrying a tile's network over failed"},
        {0xF056, "a tile's network is missing from the source network file, or taking it failed"},
    };
    for (const Known& k : kNetwork) {
        if (k.code == raw) return std::string("network file: ") + k.what;
    }
    return "";
}

std::string RectWords(const ClipRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The tile index bounds of a base level: those of its header when they
// form a range of grid indices, widened to every tile of its directory.
bool LevelTileRange(const CMapSource& reader, const std::vector<uint32_t>& tileIds, TileRange& range) {
    constexpr int64_t kLastIndex = level::kTileIdFactor - 1;
    const uint8_t* view = reader.View();
    const int64_t minX = LoadS32(view + level::kOffMinX), minY = LoadS32(view + level::kOffMinY);
    const int64_t maxX = LoadS32(view + level::kOffMaxX), maxY = LoadS32(view + level::kOffMaxY);
    bool any =
        0 <= minX && minX <= maxX && maxX <= kLastIndex && 0 <= minY && minY <= maxY && maxY <= kLastIndex;
    if (any)
        range = TileRange{static_cast<int32_t>(minX), static_cast<int32_t>(minY), static_cast<int32_t>(maxX),
                          static_cast<int32_t>(maxY)};
    for (uint32_t id : tileIds) {
        const auto x = static_cast<int32_t>(level::TileX(id)), y = static_cast<int32_t>(level::TileY(id));
        if (!any) range = TileRange{x, y, x, y};
        any = true;
        range = TileRange{std::min(range.x0, x), std::min(range.y0, y), std::max(range.x1, x),
                          std::max(range.y1, y)};
    }
    return any;
}

std::string RegionWords(const ClipRequest& request) {
    std::string words = request.regionText;
    if (words.rfind("rectangle", 0) == 0) return words;  // its bounds are the rectangle
    const ClipRect& b = request.region.Bounds();
    words += ", bounds " + RectWords(b);
    return words;
}

std::string TileWords(const ClipRequest& request, const ClipResult& r) {
    std::string words =
        std::to_string(r.wholePresent) + (r.wholePresent == 1 ? " tile" : " tiles") + " taken whole";
    if (request.wholeTiles) {
        words += ", " + std::to_string(r.leftOut) + " crossing the edge left out";
    } else {
        words += ", " + std::to_string(r.clippedPresent) + " clipped";
    }
    return words;
}

std::string ProblemWords(size_t problems) {
    return problems == 0 ? std::string("no problems")
                         : std::to_string(problems) + (problems == 1 ? " problem" : " problems");
}

uint64_t TotalSize(const ClipResult& r) {
    uint64_t total = 0;
    for (const auto& f : r.written) total += f.second;
    return total;
}

}  // namespace

bool ReadSourceFacts(const MapPath& source, SourceFacts& facts, std::string& error) {
    facts = SourceFacts{};
    for (const LevelKind& level : kLevels) {
        const std::string path = source.File(level.suffix);
        if (!FileExists(path)) {
            error = source.DisplayFile(level.suffix) + ": missing; a map needs its " + level.label;
            return false;
        }
        CMapSource reader(true);
        if (reader.Open(os::Widen(path.c_str()).c_str(), level.scale, false) != kSourceOk) {
            error = source.DisplayFile(level.suffix) +
                    ": not a readable level file (its header, tile directory or indexes do not fit the file)";
            return false;
        }
        if (level.scale == 1) {
            reader.Origin(facts.originX, facts.originY);
            facts.cutOut = reader.IsCutOut();
            for (uint32_t i = 0; i < reader.TileCount(); ++i) {
                if (const uint8_t* entry = reader.Entry(i))
                    facts.tileIds.push_back(CMapSource::EntryTileId(entry));
            }
            std::sort(facts.tileIds.begin(), facts.tileIds.end());
            facts.hasExtent = LevelTileRange(reader, facts.tileIds, facts.tileRange);
            if (facts.hasExtent) facts.extent = TileRangeRect(facts.tileRange, facts.originX, facts.originY);
        }
    }
    if (!FileExists(source.File(".tns"))) {
        error = source.DisplayFile(".tns") + ": missing; a map needs its network file";
        return false;
    }
    return true;
}

int CheckClipRequest(const ClipRequest& request, const SourceFacts& facts, bool overwrite,
                     std::string& error) {
    const MapPath& source = request.source;
    const MapPath& target = request.target;
    if (request.visibleName.empty()) {
        error = "the display name (--name) must not be empty";
        return kExitUsage;
    }
    if (request.visibleName.size() > kMaxVisibleName) {
        error = "the display name '" + ValidUtf8(host::DisplayPath(request.visibleName)) + "' is " +
                std::to_string(request.visibleName.size()) + " bytes long; the map's descriptor holds " +
                std::to_string(kMaxVisibleName) + " at most (give a shorter one with --name)";
        return kExitUsage;
    }
    if (HasControlCharacters(request.visibleName)) {
        error = "the display name must not hold line breaks or other control characters";
        return kExitUsage;
    }
    for (const std::string& problem : {PathFits(source, "source"), PathFits(target, "target")}) {
        if (!problem.empty()) {
            error = problem;
            return kExitUsage;
        }
    }
    if (facts.cutOut) {
        error = source.Display() +
                " is itself a cut-out map, and the library does not cut a cut-out map again; clip from the "
                "map it "
                "was cut from";
        return kExitFailed;
    }

    // A region beside the map names no part of it: the user must hear so
    // before anything is written (and the library is not asked to sweep
    // grid places that hold nothing).
    if (!facts.hasExtent) {
        error = source.DisplayFile(".bin") + ": the base level holds no tiles and gives no tile bounds";
        return kExitFailed;
    }
    if (request.region.Classify(facts.extent) == kTileOutside) {
        error = "the region (" + RegionWords(request) + ") lies outside the map " + source.Display() +
                ", whose tiles cover " + RectWords(facts.extent) + " in host coordinates";
        return kExitFailed;
    }

    // A region that takes nothing is a mistake in the command line, told
    // before anything is written.
    uint32_t whole = 0, crossing = 0;
    for (uint32_t id : facts.tileIds) {
        const ClipRect tile =
            TileHostRect(static_cast<int32_t>(level::TileX(id)), static_cast<int32_t>(level::TileY(id)),
                         facts.originX, facts.originY);
        const int32_t answer = request.region.Classify(tile);
        whole += answer == kTileWhole;
        crossing += answer == kTileCrossing;
    }
    if (whole == 0 && (crossing == 0 || request.wholeTiles)) {
        error = "the region (" + RegionWords(request) + ") takes no tile of " + source.Display();
        if (crossing > 0) {
            error += " whole; without --whole-tiles the " + std::to_string(crossing) +
                     " tiles crossing its edge would be clipped";
        } else {
            error += ", whose tiles cover " + RectWords(facts.extent) + " in host coordinates";
        }
        return kExitUsage;
    }

    // Writing the target must not touch the source: the library would
    // refuse the call, but the reason is better told here.
    const bool sameFolder = SameFolder(source.folder, target.folder);
    bool isSource =
        sameFolder && os::SameName(os::Widen(source.name.c_str()), os::Widen(target.name.c_str()));
    for (const char* suffix : {".bin", ".ov2", ".ov1", ".tns"}) {
        isSource = isSource || SameFile(source.File(suffix), target.File(suffix));
    }
    if (isSource) {
        error = "the target " + target.Display() + " is the source map itself; choose another name or folder";
        return kExitUsage;
    }
    if (!overwrite) {
        std::vector<std::string> paths = MapFiles(target);
        // Side files of the source's folder are copied beside the target;
        // in the source's own folder they are already in place.
        // A copy that is already there, byte for byte, loses nothing.
        if (!sameFolder) {
            for (const std::string& name : SideFileNames(source.folder)) {
                if (!SameContent(source.folder + name, target.folder + name))
                    paths.push_back(target.folder + name);
            }
        }
        const std::vector<std::string> existing = ExistingFiles(paths);
        if (!existing.empty()) {
            error = "the target exists: " + host::DisplayPath(existing.front());
            if (existing.size() > 1) error += " and " + std::to_string(existing.size() - 1) + " more file(s)";
            error += " would be replaced; give --overwrite to replace them";
            return kExitUsage;
        }
    }
    return kExitDone;
}

ClipRect SweptRect(const ClipRequest& request, const SourceFacts& facts) {
    const ClipRect& b = request.region.Bounds();
    if (!facts.hasExtent) return b;
    const ClipRect& e = facts.extent;
    const ClipRect swept{std::max(b.left, e.left), std::min(b.top, e.top), std::min(b.right, e.right),
                         std::max(b.bottom, e.bottom)};
    // Only a region that misses the map leaves nothing; that one is refused
    // before the call.
    if (swept.left >= swept.right || swept.bottom >= swept.top) return b;
    return swept;
}

ClipResult RunClip(ClipMapFunction clipMap, const ClipRequest& request, const SourceFacts& facts,
                   CProgressBar& progress) {
    ClipResult result;
    ActiveRun run{&request, &facts, &result, nullptr, &progress};
    host::CHostWindow window(DrawProgress, &run);
    run.window = &window;

    // A target that is replaced is cleared first, so that nothing of the
    // old map mixes with the new one and what is there afterwards is what
    // this run wrote. (Without --overwrite none of these files exists.)
    const std::vector<std::string> targetFiles = MapFiles(request.target);
    std::string error;
    if (!RemoveFiles(targetFiles, error)) {
        result.result = kClipFailed;
        result.outcome = ClipOutcome::Refused;
        result.explanation = error + "; nothing was cut";
        return result;
    }

    const ClipRect swept = SweptRect(request, facts);
    const ClipRect& bounds = request.region.Bounds();
    if (request.wholeTiles && (swept.left != bounds.left || swept.top != bounds.top ||
                               swept.right != bounds.right || swept.bottom != bounds.bottom))
        result.narrowed = swept;
    const auto start = std::chrono::steady_clock::now();
    g_run = &run;
    host::WatchInterrupt(true);
    result.result =
        clipMap(request.source.folder.c_str(), request.source.name.c_str(), request.target.folder.c_str(),
                request.target.name.c_str(), request.visibleName.c_str(), request.threshold,
                request.wholeTiles ? &swept : nullptr, request.wholeTiles ? 1 : 0, 0, OnTile, OnProgress);
    // Figures still waiting in the queue are drawn before the bar goes.
    window.Drain();
    host::WatchInterrupt(false);
    g_run = nullptr;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress.Clear();

    const std::string errorPath = request.target.File(".err");
    const bool errorWritten = FileExists(errorPath);
    const bool descriptorWritten = FileExists(request.target.File(".ini"));
    for (const std::string& path : ExistingFiles(targetFiles)) {
        if (path != errorPath) result.written.emplace_back(path, FileSize(path).value_or(0));
    }
    // The side files are copied last, once the descriptor is written.
    if (descriptorWritten && (result.result == kClipDone || result.result == kClipFailed) &&
        !SameFolder(request.source.folder, request.target.folder)) {
        for (const std::string& name : SideFileNames(request.source.folder)) {
            const std::string path = request.target.folder + name;
            if (FileExists(path)) result.written.emplace_back(path, FileSize(path).value_or(0));
        }
    }
    if (errorWritten && !ReadWholeFile(errorPath, result.errorFile))
        result.errorFile = "(the error file cannot be read)";

    const std::string target = request.target.Display();
    switch (result.result) {
        case kClipDone:
            if (result.cancelled) {
                result.outcome = ClipOutcome::Cancelled;
                result.explanation = "cancelled while finishing (at " + std::to_string(result.lastFigure) +
                                     "%): the descriptor and the side files were not written, so " + target +
                                     " is incomplete";
            } else {
                result.outcome = ClipOutcome::Done;
                result.explanation = "done";
            }
            break;
        case kClipStopped:
            if (result.cancelled) {
                result.outcome = ClipOutcome::Cancelled;
                result.explanation =
                    "cancelled during the tile sweep: nothing was finished, so the files of " + target +
                    " are incomplete";
            } else if (facts.cutOut) {
                result.outcome = ClipOutcome::SourceIsCutOut;
                result.explanation =
                    request.source.Display() +
                    " is itself a cut-out map, and the library does not cut a cut-out map again";
            } else {
                result.outcome = ClipOutcome::Stopped;
                result.explanation =
                    "the run stopped during the tile sweep: nothing was finished, so the files of " + target +
                    " are incomplete";
            }
            break;
        case kClipNoDescriptor:
            result.outcome = ClipOutcome::NoDescriptor;
            result.explanation =
                "the descriptor " + request.target.DisplayFile(".ini") +
                " could not be created: the levels and the network file are complete, but the "
                "side files were not copied";
            break;
        case kClipFailed:
            if (errorWritten) {
                result.outcome = result.cancelled ? ClipOutcome::Cancelled : ClipOutcome::Failed;
                result.explanation = std::string(result.cancelled ? "cancelled" : "the run failed") + "; " +
                                     request.target.DisplayFile(".err") + " says:";
            } else if (descriptorWritten) {
                result.outcome = ClipOutcome::SideFilesFailed;
                result.explanation =
                    "the map and its descriptor are complete, but at least one side file (*.tma, "
                    "*.tst) could not be copied into the target's folder";
            } else {
                result.outcome = ClipOutcome::Refused;
                result.explanation = result.written.empty()
                                         ? "the library refused the call; nothing was written"
                                         : "the run failed without writing an error file; the files of " +
                                               target + " are incomplete";
            }
            break;
        default:
            result.outcome = ClipOutcome::Unexpected;
            result.explanation =
                "the library returned " + std::to_string(result.result) + ", which is no result it defines";
    }
    return result;
}

void VerifyClip(const ClipRequest& request, ClipResult& result) {
    if (result.outcome != ClipOutcome::Done) return;
    result.check = RunMapCheck(request.target, &request.source);
}

int ExitCodeOf(const ClipResult& result) {
    const bool clean = !result.check || result.check->Ok();
    return result.outcome == ClipOutcome::Done && clean ? kExitDone : kExitFailed;
}

std::string DescribeErrorFile(const std::string& text, bool cancelled) {
    long code = 0, step = 0;
    if (!ValueAfter(text, "Fehlercode:", code)) return "";
    std::string words = "error code " + std::to_string(code);
    const std::string meaning = CodeMeaning(code, cancelled);
    if (!meaning.empty()) words += " (" + meaning + ")";
    if (ValueAfter(text, "linf:", step))
        words += ", in step " + std::to_string(step) + " (" + StepName(step) + ")";
    return words;
}

void PrintClipSummary(const ClipRequest& request, const ClipResult& r, std::ostream& out, std::ostream& err) {
    if (r.outcome != ClipOutcome::Done) {
        err << "mapclip clip: " << request.source.Display() << " -> " << request.target.Display() << ": "
            << r.explanation << "\n";
        if (!r.errorFile.empty()) {
            size_t start = 0;
            while (start < r.errorFile.size()) {
                size_t end = r.errorFile.find('\n', start);
                if (end == std::string::npos) end = r.errorFile.size();
                std::string line = r.errorFile.substr(start, end - start);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                err << "    " << ValidUtf8(line) << "\n";
                start = end + 1;
            }
            const std::string words = DescribeErrorFile(r.errorFile, r.cancelled);
            if (!words.empty()) err << "  that is: " << words << "\n";
        }
        if (!r.written.empty()) {
            err << "  files left: ";
            for (size_t i = 0; i < r.written.size(); ++i)
                err << (i ? ", " : "") << host::DisplayPath(r.written[i].first);
            err << "\n";
        }
        return;
    }
    out << "clipped " << request.source.Display() << " into " << request.target.Display() << " in "
        << HumanDuration(r.seconds) << "\n";
    // The name is narrow text, as the descriptor holds it (the ANSI code
    // page on Windows): shown as info shows the descriptor.
    out << "  name      " << ValidUtf8(host::DisplayPath(request.visibleName)) << "\n";
    out << "  region    " << RegionWords(request) << "\n";
    out << "  mode      "
        << (request.wholeTiles
                ? "whole tiles only (tiles crossing the region's edge are left out)"
                : "tiles crossing the region's edge are clipped, keeping records up to class " +
                      std::to_string(request.threshold))
        << "\n";
    if (r.narrowed)
        out << "  swept     " << RectWords(*r.narrowed)
            << ", the part of the region's bounds that the map covers\n";
    out << "  tiles     " << TileWords(request, r) << " (" << r.asked << " grid places asked)\n";
    size_t width = 0;
    for (const auto& f : r.written) width = std::max(width, host::DisplayPath(f.first).size());
    for (size_t i = 0; i < r.written.size(); ++i) {
        const std::string path = host::DisplayPath(r.written[i].first);
        out << (i == 0 ? "  written   " : "            ") << path << std::string(width - path.size() + 2, ' ')
            << HumanSize(r.written[i].second) << "\n";
    }
    out << "            " << r.written.size() << " files, " << HumanSize(TotalSize(r)) << "\n";
    if (r.check) {
        out << "  verified  " << ProblemWords(r.check->ErrorCount()) << " against "
            << request.source.Display();
        // Notes are no faults; the check command lists them.
        const size_t notes = NoteCount(*r.check);
        if (r.check->Ok() && notes > 0)
            out << " (" << notes << (notes == 1 ? " note" : " notes") << ", which mapclip check lists)";
        out << "\n";
    }
}

std::string ClipLine(const ClipRequest& request, const ClipResult& r) {
    std::string line = request.target.Display() + ": ";
    if (r.outcome != ClipOutcome::Done) {
        line += r.explanation;
        const std::string words = DescribeErrorFile(r.errorFile, r.cancelled);
        if (!words.empty()) line += " " + words;
        return line;
    }
    line += "done: " + TileWords(request, r) + ", " + std::to_string(r.written.size()) + " files (" +
            HumanSize(TotalSize(r)) + "), " + HumanDuration(r.seconds);
    if (r.check) line += "; verified: " + ProblemWords(r.check->ErrorCount());
    return line;
}

void PrintCheckProblems(const ClipRequest& request, const ClipResult& r, std::ostream& err) {
    if (!r.check || r.check->Ok()) return;
    err << "mapclip clip: " << request.target.Display() << ": the check against " << request.source.Display()
        << " found " << ProblemWords(r.check->ErrorCount()) << ":\n";
    PrintCheckReport(*r.check, err);
}

}  // namespace mapclip::cli
