/*
 * Runs the checks of a whole map, or of a clip beside its source, level by level and then the
 * network, feeding one weighted progress count throughout. The base level's header settles which
 * rules apply before any level is scanned, and the base level's scan outlives the loop because the
 * network check refers to its records. Overview scans are dropped at the end of their turn. In
 * CheckMap a level that gives no scan does not stop the run: the other levels and the network are
 * still checked.
 */
#include "check/map_check.h"

#include <memory>

#include "check/descriptor_check.h"
#include "check/level_check.h"
#include "check/tns_check.h"
#include "io/bytes.h"
#include "io/file_helpers.h"
#include "io/mem_mapped_file.h"
#include "io/platform.h"
#include "source/level_format.h"
#include "source/level_validate.h"
#include "source/map_grid.h"

namespace mapclip::check {
namespace {

// The levels in the order the checker takes them, the base level first.
struct LevelFile {
    const wchar_t* suffix;
    int32_t scale;
    // CheckMap shows stage and CheckClippedMap shows clipStage; the progress object keeps only the
    // pointer, so both must outlive it, as literals do.
    const char* stage;
    const char* clipStage;
};
constexpr LevelFile Stages(const grid::LevelFile& level, const char* stage, const char* clipStage) {
    return {level.wideSuffix, level.scale, stage, clipStage};
}
constexpr LevelFile kLevels[] = {
    Stages(grid::kLevels[grid::kBaseLevel], "checking the base level",
           "comparing the base level with its source"),
    Stages(grid::kLevels[grid::kOverview2], "checking overview level 2",
           "comparing overview level 2 with its source"),
    Stages(grid::kLevels[grid::kOverview1], "checking overview level 1",
           "comparing overview level 1 with its source"),
};
constexpr const wchar_t* kBaseLevel = grid::kLevels[grid::kBaseLevel].wideSuffix;
constexpr const wchar_t* kNetwork = L".tns";

uint64_t SizeOf(const std::wstring& path) {
    const int64_t size = GetFileSizeByName(path.c_str());
    // A negative size would turn into a huge unsigned number and spoil the progress total, so it
    // counts as 0.
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// The bytes of a map's level files.
uint64_t LevelBytes(const std::wstring& map) {
    uint64_t total = 0;
    for (const LevelFile& level : kLevels) total += SizeOf(map + level.suffix);
    return total;
}

// Where a scanned level's tiles and header bounds lie, in base tiles.
LevelSpan SpanOf(const CLevelScan& level, int32_t scale) {
    // Reads the header at fixed offsets without a length check, so it is called only with a scan
    // that ScanLevel returned.
    LevelSpan span;
    for (const ScannedTile& t : level.Tiles()) AddTileToSpan(span, t.tileId, scale);
    const uint8_t* h = level.Bytes().Data();
    const int32_t bounds[4] = {LoadS32(h + level::kOffMinX), LoadS32(h + level::kOffMinY),
                               LoadS32(h + level::kOffMaxX), LoadS32(h + level::kOffMaxY)};
    SetHeaderOfSpan(span, bounds, scale);
    return span;
}

// No header may reach far beyond the tiles of all three levels: a clip's
// sweep asks the host about every grid place of the base level's.
void CheckHeaderExtents(const LevelSpan (&spans)[3], const std::wstring (&paths)[3], Report& report) {
    // The result indexes both arrays, so spans and paths must be filled in the same order; a
    // negative one means no header reaches too far.
    const int k = FarReachingHeader(spans, 3);
    if (k < 0) return;
    const LevelSpan& s = spans[k];
    const std::string name = os::Narrow(paths[k].c_str());
    report
        .Add(Say(name, ": the header's bounds (in base tiles x ", s.headerMinX, " to ", s.headerMaxX, ", y ",
                 s.headerMinY, " to ", s.headerMaxY, ") reach more than ", kHeaderExtentMargin,
                 " base tiles beyond the tiles of all three levels: a clip would ask about far more grid "
                 "places than the map holds"))
        .In(name)
        .At(level::kOffMinX);
}

}  // namespace

MapKind KindOfMap(const std::wstring& basePath) {
    CMemMappedFile file;
    if (!FileExists(basePath.c_str()) || !file.OpenFile(basePath.c_str(), true, 0, -1))
        return MapKind::Source;
    const ByteView b = file.Bytes();
    int32_t tag = 0;
    uint8_t mark = 0;
    // Either sign is enough, and each value is compared only if its read succeeded, so a file too
    // short for both comes out as a source.
    const bool cutOut = (b.ReadS32(level::kOffSupplierTag, tag) && tag == level::kCutOutSupplierTag) ||
                        (b.ReadU8(level::kOffCutOutMark, mark) && mark == level::kCutOutMark);
    return cutOut ? MapKind::CutOut : MapKind::Source;
}

void CheckMap(const std::wstring& map, Report& report, const ProgressCallback& callback) {
    const MapKind kind = KindOfMap(map + kBaseLevel);
    // Weighed like the stages below: with 700 bytes of levels and a 50-byte network the total is
    // 700 + 6 * 50 = 1000, so the levels end at 70.
    const uint64_t total = LevelBytes(map) + kNetworkByteWeight * SizeOf(map + kNetwork);
    CCheckProgress progress(total, callback);
    // The base level stays for the network's record references.
    std::unique_ptr<CLevelScan> base;
    std::string why;
    LevelSpan spans[3];
    std::wstring paths[3];
    int spanned = 0;
    for (const LevelFile& level : kLevels) {
        progress.Stage(level.stage);
        // Taken before the scan, so that AdvanceTo below lands on the end of this file even when
        // the scan stops early or fails.
        const uint64_t end = progress.Done() + SizeOf(map + level.suffix);
        // Errors from this index on belong to this level, which lets FirstError pass over earlier
        // ones.
        const size_t before = report.errors.size();
        std::unique_ptr<CLevelScan> scan =
            ScanLevel(map + level.suffix, level.scale, level.scale == 1, kind, report, &progress);
        if (scan) {
            // Must come before the base scan is moved away below. Only levels with a scan take a
            // place, so the count tells whether all three are there.
            paths[spanned] = map + level.suffix;
            spans[spanned++] = SpanOf(*scan, level.scale);
        }
        if (level.scale == 1) {
            base = std::move(scan);
            if (!base) why = FirstError(report, before);
        }
        progress.AdvanceTo(end);
    }
    // With a level absent its tiles would be too, and a sound header could seem to reach too far.
    if (spanned == 3) CheckHeaderExtents(spans, paths, report);
    progress.Stage("checking the network", kNetworkByteWeight);
    // base is null when the base level gave no scan; why then carries the reason.
    CheckTns(map + kNetwork, kind, base.get(), why, report, &progress);
    // A cut-out's descriptor is the run's; a source's is the supplier's own.
    if (kind == MapKind::CutOut) CheckDescriptor(map, report);
    progress.AdvanceTo(total);
}

void CheckClippedMap(const std::wstring& sourceMap, const std::wstring& targetMap, Report& report,
                     const ProgressCallback& callback, int32_t threshold) {
    const MapKind sourceKind = KindOfMap(sourceMap + kBaseLevel);
    const uint64_t targetNetwork = SizeOf(targetMap + kNetwork);
    // Each byte of the target's network counts 6 + 4 = 10 times, once for its check and once for
    // the comparison with the source.
    const uint64_t total = LevelBytes(sourceMap) + LevelBytes(targetMap) +
                           kNetworkByteWeight * (SizeOf(sourceMap + kNetwork) + targetNetwork) +
                           kNetworkComparisonByteWeight * targetNetwork;
    CCheckProgress progress(total, callback);
    // The base levels' scans and the records the writer kept stay for the
    // network's comparison.
    ClippedLevelScans base;
    for (const LevelFile& level : kLevels) {
        progress.Stage(level.clipStage);
        const uint64_t end =
            progress.Done() + SizeOf(sourceMap + level.suffix) + SizeOf(targetMap + level.suffix);
        if (level.scale == 1) {
            // Only the base level gets the threshold; the overview call leaves it at its default.
            CheckClippedLevel(sourceMap + level.suffix, targetMap + level.suffix, level.scale, sourceKind,
                              report, base, true, &progress, threshold);
        } else {
            ClippedLevelScans scans;
            CheckClippedLevel(sourceMap + level.suffix, targetMap + level.suffix, level.scale, sourceKind,
                              report, scans, false, &progress);
        }
        progress.AdvanceTo(end);
    }
    progress.Stage("checking the network and its source's network", kNetworkByteWeight);
    CheckClippedTns(sourceMap + kNetwork, targetMap + kNetwork, sourceKind, base, report, &progress);
    // Unconditional, unlike in CheckMap, because the target is taken to be a cut-out whatever its
    // header says.
    CheckDescriptor(targetMap, report);
    progress.AdvanceTo(total);
}

}  // namespace mapclip::check
