#include "mapclip/clip_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>

#include "clip/error_file.h"
#include "io/bytes.h"
#include "io/mem_mapped_file.h"
#include "io/platform.h"
#include "level/level_writer.h"
#include "mapclip/check_report.h"
#include "mapclip/clip_report.h"
#include "mapclip/host.h"
#include "mapclip/host_folder.h"
#include "mapclip/staging.h"
#include "mapclip/text.h"
#include "source/level_format.h"
#include "source/map_source.h"
#include "tns/tns_results.h"

namespace mapclip::cli {
namespace {

// What the two callbacks work on. ClipMap runs one call at a time and the
// callbacks take no context, so the run in progress is module state.
struct ActiveRun {
    const ClipRequest* request = nullptr;
    // Its tileIds must be sorted, because Present searches them by halving.
    const SourceFacts* facts = nullptr;
    ClipResult* result = nullptr;
    // Null until the window exists: the window is built with the address of this struct, so the
    // pointer is filled in just afterwards.
    host::CHostWindow* window = nullptr;
    CProgressBar* progress = nullptr;
};
// Set for the length of the library call and null otherwise. Both callbacks dereference it without
// a test, so it must be set before ClipMap is called.
ActiveRun* g_run = nullptr;

// Both callbacks can notice the same Ctrl-C; the early return makes the second notice do nothing.
void NoteCancel(ActiveRun& run) {
    if (run.result->cancelled) return;
    run.result->cancelled = true;
    run.progress->ShowCancelling();
}

// False for a rectangle that is no tile of the grid as well as for a grid place where the base
// level has no tile.
bool Present(const SourceFacts& facts, const ClipRect& rect) {
    int32_t i = 0, j = 0;
    if (!TileOfHostRect(rect, facts.originX, facts.originY, i, j)) return false;
    const uint32_t id = level::TileIdOf(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
    return std::binary_search(facts.tileIds.begin(), facts.tileIds.end(), id);
}

// The library asks this for a grid place and acts on the answer. It is noexcept because no C++
// exception may cross the library's C interface. A crossing tile is answered as crossing in
// whole-tiles mode too; leaving it out rests on the wholeTiles argument of the ClipMap call.
int32_t MAPCLIP_CDECL OnTile(int32_t left, int32_t top, int32_t right, int32_t bottom) noexcept {
    ActiveRun& run = *g_run;
    ClipResult& r = *run.result;
    // Counted before the interrupt test, so the place at which the run was stopped is included.
    ++r.asked;
    // Ctrl-C: the sweep ends at once; nothing is finalised.
    if (host::Interrupted()) {
        NoteCancel(run);
        return kTileStop;
    }
    const ClipRect rect{left, top, right, bottom};
    const int32_t answer = run.request->region.Classify(rect);
    if (answer == kTileWhole) {
        // Two counters: whole is for grid places the region covers, wholePresent for those where
        // the source has a tile. Reports use the second.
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

// Returning 0 asks the library to stop, 1 to go on. The figure is posted to the window instead of
// drawn here, and also kept, because the message of a late cancel names the percentage.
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
    // The context is the ActiveRun given to the window's constructor, so this does not depend on
    // g_run.
    auto& run = *static_cast<ActiveRun*>(context);
    // Figures posted before a Ctrl-C can be handled after it; without this test they would draw
    // over the cancelling notice.
    if (run.result->cancelled)
        run.progress->ShowCancelling();
    else
        run.progress->Show(figure);
}

std::string FolderDisplay(const std::string& folder) {
    return host::DisplayPath(folder.empty() ? std::string(".") : folder);
}

// The cast matters where char is signed: the byte 0xE9 would be -23 and pass for a control
// character, but as uint8_t it is 233.
bool HasControlCharacters(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; });
}

// extra: what the host adds to the folder (the target is written in a
// staging folder inside its own).
std::string PathFits(const MapPath& path, const char* what, size_t extra) {
    // Room for the longest suffix is reserved, so a path that passes fits with each of the map's
    // suffixes. A total equal to kMaxPath still fits. The limit in the message subtracts the same
    // reserve and extra, so it is what the user's folder and name may really take.
    if (path.folder.size() + extra + path.name.size() + kLongestSuffix > kMaxPath) {
        return std::string(what) + " " + path.Display() +
               ": the folder and name are too long for the library (" +
               std::to_string(kMaxPath - kLongestSuffix - extra) + " bytes at most together)";
    }
    return {};
}

// Every path a run of request takes in the target's folder: the map's
// files, its lock, and the side files it receives there.
std::vector<std::string> TargetPaths(const ClipRequest& request) {
    // In a shared folder the side files are left out: they are the source's own files, and
    // TargetPathProblem would report them as hard links to the source.
    std::vector<std::string> paths = MapFiles(request.target);
    paths.push_back(request.target.File(".lock"));
    if (!SameFolder(request.source.folder, request.target.folder)) {
        for (const std::string& name : SideFileNames(request.source.folder))
            paths.push_back(request.target.folder + name);
    }
    return paths;
}

// The files a run reads: the source map's and its folder's side files.
std::vector<std::string> SourcePaths(const MapPath& source) {
    // Folder and name are joined directly, so the folder must end with its separator.
    std::vector<std::string> paths = MapFiles(source);
    for (const std::string& name : SideFileNames(source.folder)) paths.push_back(source.folder + name);
    return paths;
}

// A path of the target that is no plain file, or that is one of the
// source's files under another name; empty when there is none.
std::string TargetPathProblem(const ClipRequest& request) {
    // A folder that exists but cannot be opened or searched hides what
    // lies in it: told as such, with the system's reason.
    const std::string& folderPath = request.target.folder;
    if (os::InspectPath(os::Widen(folderPath.empty() ? "." : folderPath.c_str())) ==
        os::PathKind::Directory) {
        host::CFolder folder;
        if (!folder.Open(folderPath) || !folder.Kind(request.target.name + ".bin"))
            return FolderDisplay(folderPath) +
                   ": the target's folder cannot be searched: " + SystemReason(folder.Error());
    }
    const std::vector<std::string> sources = ExistingFiles(SourcePaths(request.source));
    std::vector<os::FileId> ids;
    for (const std::string& s : sources) {
        os::FileId id;
        if (os::IdentifyFile(os::Widen(s.c_str()), id)) ids.push_back(id);
    }
    for (const std::string& path : TargetPaths(request)) {
        const std::string kind = NotAFileWords(path);
        if (!kind.empty())
            return host::DisplayPath(path) + " is " + kind +
                   "; the cut is written only as plain files, so remove it or choose another target";
        os::FileId id;
        if (FileExists(path) && os::IdentifyFile(os::Widen(path.c_str()), id) &&
            std::find(ids.begin(), ids.end(), id) != ids.end())
            return host::DisplayPath(path) +
                   " is a file of the source map under another name (a hard link); choose another target";
    }
    return {};
}

// An error file is a few lines; one far larger is not the library's.
constexpr size_t kMaxErrorFileBytes = 1 << 16;

// The held target folder against the source, as the checks before the run
// saw them by name: in the source's own folder the side files are in place,
// the source's name there is the source itself, and no file of the target
// may be a file of the source under another name (a hard link).
bool CheckHeldFolder(host::CFolder& folder, const ClipRequest& request, bool& sideFilesInPlace,
                     std::string& error) {
    const MapPath& source = request.source;
    const MapPath& target = request.target;
    os::FileId held, sourceFolder;
    if (!folder.Identity(held)) {
        error = FolderDisplay(target.folder) +
                ": cannot identify the target's folder: " + SystemReason(folder.Error());
        return false;
    }
    sideFilesInPlace =
        os::IdentifyFile(os::Widen(source.folder.empty() ? "." : source.folder.c_str()), sourceFolder) &&
        held == sourceFolder;
    if (sideFilesInPlace && os::SameName(os::Widen(source.name.c_str()), os::Widen(target.name.c_str()))) {
        error = "the target " + target.Display() + " is the source map itself; choose another name or folder";
        return false;
    }
    std::vector<os::FileId> ids;
    for (const std::string& s : ExistingFiles(SourcePaths(source))) {
        os::FileId id;
        if (os::IdentifyFile(os::Widen(s.c_str()), id)) ids.push_back(id);
    }
    for (const std::string& suffix : MapFileSuffixes()) {
        const std::string name = target.name + suffix;
        os::FileId id;
        if (folder.Kind(name) == os::PathKind::Regular && folder.IdentifyEntry(name, id) &&
            std::find(ids.begin(), ids.end(), id) != ids.end()) {
            error = host::DisplayPath(folder.Path() + name) +
                    " is a file of the source map under another name (a hard link); choose another target";
            return false;
        }
    }
    return true;
}

std::string CodeMeaning(int32_t code, bool cancelled) {
    switch (code) {
        case 0:
            return "";
        case kTnsCancelled.ErrorFileValue():
            return cancelled ? "cancelled while the network file was written"
                             : "the progress answer stopped the network file";
        case kWriterWriteShort.ErrorFileValue():
            return "a write fell short (is the disk full?)";
        case kWriterPartFile.ErrorFileValue():
            return "a level's part file could not be created in the target folder";
        case kWriterNoSuchTile.ErrorFileValue():
            return "a tile was not found in the source level";
        default:
            break;
    }
    // The network writer's codes, printed as negative 16-bit numbers.
    const Status printed(static_cast<uint16_t>(code), StatusPlace::kNetwork);
    struct Known {
        Status status;
        const char* what;
    };
    static const Known kNetwork[] = {
        {kTnsReferenceStartsPosition, "the reference start section is not where the header puts it"},
        {kTnsReferencesFailed, "writing the references failed"},
        {kTnsReferencesPosition, "the reference section is not where the header puts it"},
        {kTnsBuildReferencesFailed, "building the references failed"},
        {kTnsTileTableFailed, "writing the tile table failed"},
        {kTnsTileTablePosition, "the tile table is not where the header puts it"},
        {kTnsPairListsFailed, "writing the pair lists failed"},
        {kTnsPairListsPosition, "the pair section is not where the header puts it"},
        {kTnsNodeAttributesFailed, "writing the node attributes failed"},
        {kTnsNodeAttributesPosition, "the node attribute section is not where the header puts it"},
        {kTnsLinksFailed, "writing the links failed"},
        {kTnsLinksOrTrailerPosition, "the link section or the trailer is not where the header puts it"},
        {kTnsHeaderFailed, "rewriting the header failed"},
        {kTnsFinaliseFailed, "writing the network file failed"},
        {kTnsProcessFailed, "carrying a tile's network over failed"},
        {kTnsTileMissing, "a tile's network is missing from the source network file, or taking it failed"},
    };
    for (const Known& k : kNetwork) {
        if (k.status == printed) return std::string("network file: ") + k.what;
    }
    return "";
}

// A map file is read through 32-bit offsets: one larger than they reach is
// refused by name.
bool FitsOffsets(const std::string& path, std::string& error) {
    const std::optional<uint64_t> size = FileSize(path);
    if (!size || *size <= kMaxMapFileSize) return true;
    error = host::DisplayPath(path) + ": " + HumanSize(*size) +
            ", larger than the 2 GiB that a map file's 32-bit offsets reach";
    return false;
}

// The tile index bounds of a base level: those of its header when they
// form a range of grid indices, widened to every tile of its directory.
bool LevelTileRange(const CMapSource& reader, const std::vector<uint32_t>& tileIds, TileRange& range) {
    constexpr int64_t kLastIndex = level::kTileIdFactor - 1;
    const uint8_t* view = reader.Header();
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

}  // namespace

bool ReadSourceFacts(const MapPath& source, SourceFacts& facts, std::string& error) {
    facts = SourceFacts{};
    for (const LevelKind& level : kLevels) {
        const std::string path = source.File(level.suffix);
        if (!FileExists(path)) {
            error = source.DisplayFile(level.suffix) + ": missing; a map needs its " + level.label;
            return false;
        }
        if (!FitsOffsets(path, error)) return false;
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
    return FitsOffsets(source.File(".tns"), error);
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
    // The source's path is written into the descriptor, one value a line,
    // and a base name becomes file names: neither may hold a line break.
    for (const auto& [text, what] :
         {std::pair<const std::string&, const char*>{source.folder, "source folder"},
          {source.name, "source name"},
          {target.name, "target name"}}) {
        if (HasControlCharacters(text)) {
            error = std::string("the ") + what + " " + QuotedInput(host::DisplayPath(text), SIZE_MAX) +
                    " holds a line break or another control character, which a map's files cannot hold";
            return kExitUsage;
        }
    }
    for (const std::string& problem :
         {PathFits(source, "source", 0), PathFits(target, "target", kStagingPathLength)}) {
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
    const std::string pathProblem = TargetPathProblem(request);
    if (!pathProblem.empty()) {
        error = pathProblem;
        return kExitFailed;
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
            error = ReplacedFilesWords(existing);
            return kExitUsage;
        }
    }
    return kExitDone;
}

// Intersects the region's bounds with the map's extent. Top is the larger value, so the overlap
// takes the smaller top and the larger bottom: bounds 0,1000,1000,0 and extent 500,800,2000,-200
// give 500,800,1000,0.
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
                   CProgressBar& progress, std::ostream* verbose) {
    ClipResult result;
    const std::string target = request.target.Display();
    auto refuse = [&](const std::string& why) {
        result.result = kClipFailed;
        result.outcome = ClipOutcome::NotStarted;
        result.explanation = why + "; nothing was cut, and " + target + " is as it was";
        return result;
    };

    // Watched before the first file is made: an interrupt from here on
    // cancels the run, and whatever it made is removed.
    host::CInterruptWatch watch;
    // The target's folder is opened once and checked; every later step
    // works through that handle, so the folder checked is the one written
    // even when its name is made to point elsewhere meanwhile.
    std::string error;
    host::CFolder folder;
    if (!folder.Open(request.target.folder))
        return refuse(FolderDisplay(request.target.folder) +
                      ": cannot open the target's folder: " + SystemReason(folder.Error()));
    bool sideFilesInPlace = false;
    if (!CheckHeldFolder(folder, request, sideFilesInPlace, error)) return refuse(error);
    // The host holds the target's lock for the whole run and the move, and
    // the library writes into a staging folder beside the target: the files
    // in place are touched only once the new cut is complete.
    CTargetLock lock;
    if (!lock.Acquire(folder, request.target, error)) return refuse(error);
    TidyStagingFolders(folder, result.notes, request.target.name);
    if (host::Interrupted()) {
        result.cancelled = true;
        result.outcome = ClipOutcome::Cancelled;
        result.explanation =
            "cancelled before the run began: nothing was written, and " + target + " is as it was";
        return result;
    }
    CStagingFolder staging;
    if (!staging.Create(folder, error)) return refuse(error);
    const MapPath staged{staging.Path(), request.target.name};
    if (verbose)
        *verbose << "mapclip clip: writing " << target << " in " << host::DisplayPath(staging.Path()) << "\n";

    ActiveRun run{&request, &facts, &result, nullptr, &progress};
    host::CHostWindow window(DrawProgress, &run);
    run.window = &window;
    const ClipRect swept = SweptRect(request, facts);
    const ClipRect& bounds = request.region.Bounds();
    if (request.wholeTiles && (swept.left != bounds.left || swept.top != bounds.top ||
                               swept.right != bounds.right || swept.bottom != bounds.bottom))
        result.narrowed = swept;
    // What the region takes of the source that a cut does not carry is
    // counted from the source alone, on a thread of its own while the
    // library cuts; the summary waits for it. The count stops early when
    // the run ends without a cut.
    std::atomic<bool> stopCount{false};
    std::future<std::optional<uint32_t>> uncarried =
        std::async(std::launch::async | std::launch::deferred, [&request, &stopCount] {
            return CountUncarriedRecords(request.source, request.region, request.wholeTiles, &stopCount);
        });
    struct StopCountOnExit {
        std::atomic<bool>& stop;
        ~StopCountOnExit() { stop = true; }
    } stopCountOnExit{stopCount};
    const auto start = std::chrono::steady_clock::now();
    g_run = &run;
    // Watched until the cut is in place: a Ctrl-C after the library has
    // finished no longer cancels anything; a second one may end the program
    // in the middle of the move, which the journal makes good.
    result.result =
        clipMap(request.source.folder.c_str(), request.source.name.c_str(), staged.folder.c_str(),
                staged.name.c_str(), request.visibleName.c_str(), request.threshold,
                request.wholeTiles ? &swept : nullptr, request.wholeTiles ? 1 : 0, 0, OnTile, OnProgress);
    // Figures still waiting in the queue are drawn before the bar goes.
    window.Drain();
    g_run = nullptr;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress.Clear();

    // What the run left, seen through the staging folder's own handle.
    host::CFolder& stagedFiles = staging.Folder();
    const std::string errorName = request.target.name + ".err";
    const bool errorWritten = stagedFiles.Kind(errorName) == os::PathKind::Regular;
    const bool descriptorWritten = stagedFiles.Kind(request.target.name + ".ini") == os::PathKind::Regular;
    if (errorWritten && !stagedFiles.ReadFile(errorName, kMaxErrorFileBytes, result.errorFile))
        result.errorFile = "(the error file cannot be read)";
    bool anyWritten = false;
    for (const std::string& suffix : MapFileSuffixes())
        anyWritten = anyWritten || (suffix != ".err" &&
                                    stagedFiles.Kind(request.target.name + suffix) == os::PathKind::Regular);

    // Whatever the run did not finish leaves the old cut as it was; its
    // files (the part files of a stopped run among them) go with the
    // staging folder.
    const std::string kept = " " + target + " is left as it was";
    switch (result.result) {
        case kClipDone:
            if (result.cancelled) {
                result.outcome = ClipOutcome::Cancelled;
                result.explanation = "cancelled while finishing (at " + std::to_string(result.lastFigure) +
                                     "%): nothing was replaced, and" + kept;
            } else {
                result.outcome = ClipOutcome::Done;
                result.explanation = "done";
            }
            break;
        case kClipStopped:
            if (result.cancelled) {
                result.outcome = ClipOutcome::Cancelled;
                result.explanation = "cancelled during the tile sweep: nothing was replaced, and" + kept;
            } else if (facts.cutOut) {
                result.outcome = ClipOutcome::SourceIsCutOut;
                result.explanation =
                    request.source.Display() +
                    " is itself a cut-out map, and the library does not cut a cut-out map again";
            } else {
                result.outcome = ClipOutcome::Stopped;
                result.explanation =
                    "the run stopped during the tile sweep: nothing was replaced, and" + kept;
            }
            break;
        case kClipNoDescriptor:
            result.outcome = ClipOutcome::NoDescriptor;
            result.explanation = "the descriptor " + request.target.DisplayFile(".ini") +
                                 " could not be created, so the new cut is incomplete: nothing was replaced, "
                                 "and" +
                                 kept;
            break;
        case kClipFailed:
            if (errorWritten) {
                result.outcome = result.cancelled ? ClipOutcome::Cancelled : ClipOutcome::Failed;
                result.explanation = std::string(result.cancelled ? "cancelled" : "the run failed") +
                                     ", nothing was replaced, and" + kept + "; the library's error file (" +
                                     request.target.name + ".err, removed with the unfinished cut) said:";
            } else if (descriptorWritten) {
                result.outcome = ClipOutcome::SideFilesFailed;
                result.explanation =
                    "at least one side file (*.tma, *.tst) could not be copied, so the new cut is "
                    "incomplete: nothing was replaced, and" +
                    kept;
            } else if (anyWritten) {
                result.outcome = ClipOutcome::Failed;
                result.explanation =
                    "the run failed without writing an error file: nothing was replaced, and" + kept;
            } else {
                result.outcome = ClipOutcome::Refused;
                // The library finds its folder by name: a folder renamed or
                // swapped for a link meanwhile leaves the name leading elsewhere.
                os::FileId held, named;
                const bool moved =
                    stagedFiles.Identity(held) &&
                    !(os::IdentifyFile(os::Widen(staging.Path().c_str()), named) && named == held);
                result.explanation =
                    "the library refused the call (nothing was written; " + target + " is as it was): " +
                    (moved ? "the target's folder " + FolderDisplay(request.target.folder) +
                                 " was moved or replaced during the run, so its name no longer leads to the "
                                 "folder that was checked"
                           : RefusalReasons(request, staged));
            }
            break;
        default:
            result.outcome = ClipOutcome::Unexpected;
            result.explanation = "the library returned " + std::to_string(result.result) +
                                 ", which is no result it defines: nothing was replaced, and" + kept;
    }
    if (result.outcome != ClipOutcome::Done) return result;

    PlacedCut placed;
    // Side files belong to the folder: runs of other targets there (other
    // regions of --jobs) place them too, one run at a time.
    CTargetLock folderLock;
    if (!sideFilesInPlace && !AcquireSideFileLock(folder, folderLock, error)) {
        result.outcome = ClipOutcome::NotPlaced;
        result.explanation =
            "the library finished the cut, but " + error + "; nothing was replaced, and" + kept;
        return result;
    }
    // A cut the library finished has its descriptor.
    if (!descriptorWritten) {
        result.outcome = ClipOutcome::NotPlaced;
        result.explanation =
            "the library reported the cut as done, but its descriptor is not in the staging "
            "folder " +
            host::DisplayPath(staging.Path()) + "; nothing was replaced, and" + kept;
        return result;
    }
    const bool isPlaced = PlaceCut(staging, request.target, sideFilesInPlace, placed, error);
    folderLock.Release();
    if (!isPlaced) {
        // The test stop leaves the folder as a kill at that moment would.
        if (placed.stopped) staging.Abandon();
        result.outcome = ClipOutcome::NotPlaced;
        result.explanation = "the library finished the cut, but " + error;
        return result;
    }
    for (const std::string& path : placed.placed)
        result.written.emplace_back(path, FileSize(path).value_or(0));
    result.removed = placed.removed;
    if (verbose) {
        *verbose << "mapclip clip: moved " << placed.placed.size() << " files into place";
        if (!placed.removed.empty())
            *verbose << " and removed " << placed.removed.size() << " of the old cut";
        *verbose << "\n";
        for (const std::string& path : placed.removed)
            *verbose << "  removed " << host::DisplayPath(path) << "\n";
    }
    if (!staging.Remove(error)) result.warnings.push_back(error);
    lock.Release();

    // What the cut holds, from its files.
    result.counts = CountMap(request.target);
    result.uncarried = uncarried.get();
    if (result.counts->Readable() && result.counts->levels[0].tiles == 0) {
        const uint32_t taken = result.wholePresent + result.clippedPresent;
        result.warnings.push_back(
            "the cut-out " + target + " holds no tile: " +
            (taken == 1 ? std::string("the one tile the region took kept no record")
                        : "none of the " + std::to_string(taken) + " tiles the region took kept a record") +
            KeptClassWords(request, result));
    }
    return result;
}

std::string KeptClassWords(const ClipRequest& request, const ClipResult& result) {
    const std::string whole = "point and line records up to class " + std::to_string(kCarriedClassLimit);
    const std::string clipped = "up to class " + std::to_string(request.threshold);
    if (request.wholeTiles || result.clippedPresent == 0) return " (a cut keeps " + whole + ")";
    if (result.wholePresent == 0) return " (clipped tiles keep only point and line records " + clipped + ")";
    return " (whole tiles keep " + whole + ", clipped tiles " + clipped + ")";
}

void VerifyClip(const ClipRequest& request, ClipResult& result) {
    if (result.outcome != ClipOutcome::Done) return;
    result.check = RunMapCheck(request.target, &request.source, {}, request.threshold);
}

// Done alone is not enough for kExitDone: problems found by the check or a file that cannot be
// read back give kExitFailed. A check that was never made counts in the cut's favour.
int ExitCodeOf(const ClipResult& result) {
    if (result.outcome == ClipOutcome::Cancelled) return kExitInterrupted;
    const bool clean = (!result.check || result.check->Ok()) && (!result.counts || result.counts->Readable());
    return result.outcome == ClipOutcome::Done && clean ? kExitDone : kExitFailed;
}

// The folder must exist before writing in it can be tried; if making it fails, the second step is
// skipped and error keeps the first reason.
bool PrepareTarget(const ClipRequest& request, std::string& error) {
    return MakeFolder(request.target.folder, error) && CanWriteIn(request.target.folder, error);
}

std::string RefusalReasons(const ClipRequest& request, const MapPath& written) {
    std::vector<std::string> found;
    for (const MapPath* map : {&written, &request.target}) {
        for (const std::string& path : MapFiles(*map)) {
            const std::string kind = NotAFileWords(path);
            if (!kind.empty()) found.push_back(host::DisplayPath(path) + " is " + kind);
        }
        const std::string lock = map->File(".lock");
        const std::string kind = NotAFileWords(lock);
        if (!kind.empty())
            found.push_back(host::DisplayPath(lock) + " is " + kind);
        else if (map == &written && TargetLockHeld(*map))
            found.push_back("another run holds " + host::DisplayPath(lock));
    }
    for (const std::string& path : SourcePaths(request.source)) {
        if (os::InspectPath(os::Widen(path.c_str())) == os::PathKind::Link)
            found.push_back(host::DisplayPath(path) + " is a link");
    }
    for (const std::string& problem :
         {PathFits(request.source, "the source", 0), PathFits(written, "the target", 0)}) {
        if (!problem.empty()) found.push_back(problem);
    }
    if (found.empty())
        return "none of the usual reasons holds here (a link, folder or FIFO at a path of the target, "
               "another "
               "run holding the target, a target that reaches the source map, a path too long)";
    std::string words = "likely because ";
    for (size_t k = 0; k < found.size(); ++k) words += (k ? "; " : "") + found[k];
    return words;
}

std::string DescribeErrorFile(const std::string& text, bool cancelled) {
    ErrorRecord record;
    const int fields = ParseErrorFile(text, record);
    if (fields == 0) return "";
    std::string words = "error code " + std::to_string(record.code);
    const std::string meaning = CodeMeaning(record.code, cancelled);
    if (!meaning.empty()) words += " (" + meaning + ")";
    if (fields > 1)
        words += ", in step " + std::to_string(record.step) + " (" +
                 StepWords(record.step, record.InSweep()) + ")";
    return words;
}

}  // namespace mapclip::cli
