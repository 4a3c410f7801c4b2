// The map checker for level files: every property a level file, its row
// index and (for the base level) its lexicon and postal-code index must
// have, and every property a level written by the level writer must have
// towards the source level it was cut from.
//
// The checker only reads: it never builds a missing row index, lexicon or
// postal-code file, and it reads outside files only through bounds-checked
// views, so a damaged map gives findings, never a crash. Every error names
// the file and says what is wrong and where (tile, file offset).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "check/clip_check.h"
#include "check/level_scan.h"
#include "check/map_kind.h"
#include "check/progress.h"
#include "check/report.h"

namespace mapclip::check {

// The first error stored from position from on, to say why a level cannot
// be read; a general reason when none is stored.
std::string FirstError(const Report& report, size_t from);

// A level file on its own: layout, directory, records, name references,
// town and street index, header bounds, the row index file (path + ".c")
// and, for the base level, the lexicon (".lex") and the postal-code index
// (".pc" or ".pcl"). scale: 1, 10 or 100, as the level is opened. The
// level's own header tells which kind of map it belongs to.
void CheckLevel(const std::wstring& path, int32_t scale, bool baseLevel, Report& report);

// The same, held to the rules of kind (by default the level's own header
// tells), keeping the scan for the checks that read the level after it;
// null when the level cannot be read at all.
std::unique_ptr<CLevelScan> ScanLevel(const std::wstring& path, int32_t scale, bool baseLevel,
                                      std::optional<MapKind> kind, Report& report,
                                      CCheckProgress* progress = nullptr);

// The scans of a clipped level and of its source, for the network checks
// that follow. The source scan reports to sourceReport: its faults are not
// the target's.
struct ClippedLevelScans {
    ClippedLevelScans() = default;
    ClippedLevelScans(const ClippedLevelScans&) = delete;
    ClippedLevelScans& operator=(const ClippedLevelScans&) = delete;

    Report sourceReport;
    std::unique_ptr<CLevelScan> source;  // null when the source cannot be read
    std::unique_ptr<CLevelScan> target;  // null when the clipped level cannot be read
    KeptRecords kept;                    // the records the writer kept (with keepRecords)
    // Why a scan is missing: the first fault its opening found.
    std::string sourceWhy, targetWhy;
};

// A level the level writer wrote from sourcePath: everything CheckLevel
// checks on the target (the base level when scale is 1), held to the
// writer's rules, and against the source: the carried header, parts and
// towns, every kept record a copy of one of the source tile's records in
// order, the names, the town and street entries of the kept records. Kept
// named records that lost their town or street entry are counted in the
// report. threshold: the clip's class threshold, when known.
void CheckClippedLevel(const std::wstring& sourcePath, const std::wstring& targetPath, int32_t scale,
                       Report& report, int32_t threshold = kUnknownThreshold);

// The same, with the source held to the rules of sourceKind, keeping both
// scans (and, with keepRecords, the kept records) in scans.
void CheckClippedLevel(const std::wstring& sourcePath, const std::wstring& targetPath, int32_t scale,
                       MapKind sourceKind, Report& report, ClippedLevelScans& scans, bool keepRecords,
                       CCheckProgress* progress = nullptr, int32_t threshold = kUnknownThreshold);

}  // namespace mapclip::check
