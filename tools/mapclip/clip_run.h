// One clip through the library's ClipMap: the checks before it, the two
// callbacks, the run and what it left, told in words.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "check/report.h"
#include "mapclip.h"
#include "mapclip/cut_counts.h"
#include "mapclip/map_files.h"
#include "mapclip/progress.h"
#include "mapclip/region.h"
#include "mapclip/region_options.h"

namespace mapclip::cli {

// Record classes run from 0 to 15; in clipped tiles only point and line
// records of the threshold's class or below are kept. No cut carries a
// record above class 6 (the walk of a base tile ends there), so a higher
// threshold would cut the same bytes as 6 and is refused.
inline constexpr int32_t kDefaultThreshold = 3;
inline constexpr int32_t kMaxThreshold = kCarriedClassLimit;
// What the library's fields hold.
inline constexpr size_t kMaxVisibleName = 63;
inline constexpr size_t kMaxPath = 1023;
inline constexpr size_t kLongestSuffix = 4;

// What the host knows of the source before the run.
struct SourceFacts {
    int32_t originX = 0;
    int32_t originY = 0;
    bool cutOut = false;
    std::vector<uint32_t> tileIds;  // of the base level, ascending
    // The map's extent: the base level's tile bounds as its header gives
    // them, widened to any tile of its directory beyond them, and their
    // host rectangle. hasExtent is false when the level gives neither.
    bool hasExtent = false;
    TileRange tileRange;
    ClipRect extent{};
};

// Checks that the source map is complete and readable and reads what the
// host needs of it. False with the reason (naming the file) otherwise.
bool ReadSourceFacts(const MapPath& source, SourceFacts& facts, std::string& error);

struct ClipRequest {
    MapPath source;
    MapPath target;
    std::string visibleName;
    int32_t threshold = kDefaultThreshold;
    CRegion region;
    std::string regionText;  // how the region was given, for the summary
    bool wholeTiles = false;
    RegionInput input;  // the region as given, for a child process that cuts it
};

// Results of ClipMap.
inline constexpr int32_t kClipDone = 0;
inline constexpr int32_t kClipStopped = 1;
inline constexpr int32_t kClipNoDescriptor = 13;
inline constexpr int32_t kClipFailed = -1;

// Exit codes of the program.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// Ctrl-C, as terminal programs end on SIGINT (128 + 2).
inline constexpr int kExitInterrupted = 130;

// Checks a request before anything is written: names and paths fit the
// library, the region meets the map's extent and takes a tile, target and
// source differ, every path the cut takes in the target's folder is a
// plain file or free (no link, folder or FIFO, no name of a source file),
// and no file of the target (or a side file it would receive) is replaced
// without overwrite. Returns kExitDone, or the exit code with the reason
// in error.
int CheckClipRequest(const ClipRequest& request, const SourceFacts& facts, bool overwrite,
                     std::string& error);

// The rectangle a whole-tiles clip hands to the library: the region's
// bounds within the map's extent. The library asks about every grid place
// of the rectangle it is given, and the places beside the map hold no
// tile, so a region far larger than the map is swept only where the map is.
// Makes sure the target can be written before any run starts: creates its
// folder when missing and a staging folder in it (removed again at once).
// False with the path and the system's reason otherwise.
bool PrepareTarget(const ClipRequest& request, std::string& error);

ClipRect SweptRect(const ClipRequest& request, const SourceFacts& facts);

enum class ClipOutcome {
    Done,             // 0: everything written
    Cancelled,        // Ctrl-C: the run closed its files and stopped
    Stopped,          // 1 without a cancel: stopped during the sweep
    SourceIsCutOut,   // 1: the source is itself a cut-out map
    NoDescriptor,     // 13
    SideFilesFailed,  // -1 with the descriptor written and no error file
    Failed,           // -1 with an error file
    Refused,          // -1 without any file: the call was refused
    Unexpected,       // any other result
    NotStarted,       // the host could not lock the target or make its staging folder
    NotPlaced,        // 0, but the new files could not be moved into place
};

struct ClipResult {
    int32_t result = 0;
    ClipOutcome outcome = ClipOutcome::Done;
    bool cancelled = false;
    // Tile answers. "present" counts only tiles the source level holds;
    // the sweep also asks about empty places of the grid.
    uint32_t asked = 0;
    uint32_t whole = 0, clipped = 0, leftOut = 0;  // leftOut: crossing tiles in whole-tiles mode
    uint32_t wholePresent = 0, clippedPresent = 0;
    int32_t lastFigure = 0;
    // In whole-tiles mode, the rectangle handed to the library when it is
    // smaller than the region's bounds (the region reaches beyond the map).
    std::optional<ClipRect> narrowed;
    double seconds = 0;
    // Only after a run that was done: the files now in place, with sizes,
    // and the old cut's files that the new one does not have, removed.
    std::vector<std::pair<std::string, uint64_t>> written;
    std::vector<std::string> removed;
    std::string errorFile;    // its text, when this run wrote one
    std::string explanation;  // the result in words
    // After a run that was done: what the cut-out holds, read back from its
    // files, and what the user should hear of it (a cut without tiles).
    std::optional<MapCounts> counts;
    // The records of the tiles taken that lie past the class limit of the
    // walk, which no cut carries (null when the source cannot be read).
    std::optional<uint32_t> uncarried;
    std::vector<std::string> warnings;
    // What the run found of earlier runs in the target's folder (staging
    // folders they left) and did with it.
    std::vector<std::string> notes;
    // Only when asked for, and only after a run that was done: what the
    // check of the cut-out against its source found.
    std::optional<check::Report> check;
};

// Runs ClipMap once, into a staging folder beside the target, and moves
// the cut into place when the library finished it (PlaceCut); any other
// end leaves the target's files as they were. progress draws the bar (or
// nothing); verbose, when given, hears each step.
ClipResult RunClip(ClipMapFunction clipMap, const ClipRequest& request, const SourceFacts& facts,
                   CProgressBar& progress, std::ostream* verbose = nullptr);

// Checks the cut-out of a run that was done against its source, as
// mapclip check TARGET --source SOURCE does; the findings go to
// result.check. A run that was not done is left unchecked.
void VerifyClip(const ClipRequest& request, ClipResult& result);

// 0 for a run that was done, whose files read back and, when checked,
// have no problem; 130 for a run cancelled with Ctrl-C; else 1.
int ExitCodeOf(const ClipResult& result);

// Why the library may have refused a call, as far as the host can see it:
// a link or non-file at a path of the target, another run holding it, a
// path too long. Ends with what was not found when nothing is.
std::string RefusalReasons(const ClipRequest& request, const MapPath& written);

// What the tiles of a cut keep, in brackets after a warning: records up
// to class 6 in whole tiles, up to the threshold in clipped ones.
std::string KeptClassWords(const ClipRequest& request, const ClipResult& result);

// The error file's first value and the step it names, in words.
std::string DescribeErrorFile(const std::string& text, bool cancelled);

}  // namespace mapclip::cli
