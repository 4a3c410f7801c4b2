/*
 * Counts what a map's level files and its .tns network hold, and how many records of the base
 * level a cut would not carry. CountMap notes a file it cannot use in the problems list and goes
 * on with the next, so one bad file does not hide the figures of the others. The record counts
 * come from tile walks whose callbacks share a counter through the cursor's context and move the
 * cursor to the record's end without decoding it.
 */
#include "mapclip/cut_counts.h"

#include "io/platform.h"
#include "mapclip/map_info.h"
#include "source/level_format.h"
#include "source/map_source.h"

namespace mapclip::cli {
namespace {

// The context must point at a uint32_t, as the cast goes unchecked.
uint16_t CountRecord(RecordCursor* cursor) {
    ++*static_cast<uint32_t*>(cursor->context);
    cursor->position = cursor->recordEnd;
    return 0;
}

// One walk of a tile with every class: a cut's walk of the tile stops at its
// first point or line record above the carried classes, so that record and
// every record after it are not carried.
struct UncarriedCount {
    // Once set it stays set, so each tile needs a fresh UncarriedCount.
    bool stopped = false;
    uint32_t uncarried = 0;
};

// Given directly for the first of the three record kinds, which can be counted but does not stop
// the walk, whatever its class.
uint16_t CountAfterStop(RecordCursor* cursor) {
    auto* count = static_cast<UncarriedCount*>(cursor->context);
    if (count->stopped) ++count->uncarried;
    cursor->position = cursor->recordEnd;
    return 0;
}

// The flag is set before counting, so the record that stops the walk counts too. Three line
// records within, above and again within the limit give 0 + 1 + 1 = 2.
uint16_t CountPointOrLine(RecordCursor* cursor) {
    auto* count = static_cast<UncarriedCount*>(cursor->context);
    if (cursor->recordClass > kCarriedClassLimit) count->stopped = true;
    return CountAfterStop(cursor);
}

void CountLevel(const MapPath& map, const LevelKind& kind, LevelCounts& counts,
                std::vector<std::string>& problems) {
    const std::string path = map.File(kind.suffix);
    if (!FileExists(path)) {
        problems.push_back(map.DisplayFile(kind.suffix) + ": missing");
        return;
    }
    CMapSource level(true);
    if (level.Open(os::Widen(path.c_str()).c_str(), kind.scale, false) != kSourceOk) {
        problems.push_back(map.DisplayFile(kind.suffix) + ": cannot be read back as a level file");
        return;
    }
    // Set only once the file has opened; after an early return above, the problems entry tells why
    // the figures are absent.
    counts.readable = true;
    counts.tiles = level.TileCount();
    counts.towns = level.TownCount();
    for (uint32_t i = 0; i < level.TileCount(); ++i)
        level.ForEachRecord(level.Entry(i), 15, &counts.records, CountRecord, CountRecord, CountRecord);

    const TownIndexCounts towns = CountTownIndex(level);
    counts.townsWithPoint = towns.townsWithPoint;
    counts.streetRefs = towns.streetRefs;
}

}  // namespace

// No value means that the base level could not be opened or that stop was set, which differs from
// a count of 0. A null stop means the count cannot be cancelled.
std::optional<uint32_t> CountUncarriedRecords(const MapPath& source, const CRegion& region, bool wholeTiles,
                                              const std::atomic<bool>* stop) {
    const std::string path = source.File(kLevels[0].suffix);
    CMapSource level(true);
    if (level.Open(os::Widen(path.c_str()).c_str(), kLevels[0].scale, false) != kSourceOk)
        return std::nullopt;
    int32_t originX = 0, originY = 0;
    level.Origin(originX, originY);
    uint32_t uncarried = 0;
    for (uint32_t i = 0; i < level.TileCount(); ++i) {
        // Looked at for tiles 0, 1024, 2048 and so on, so a flag already set ends the count before
        // the first tile. Relaxed order is enough, as no other data depends on the flag.
        if (stop && i % 1024 == 0 && stop->load(std::memory_order_relaxed)) return std::nullopt;
        const uint8_t* entry = level.Entry(i);
        if (!entry) break;
        const uint32_t id = CMapSource::EntryTileId(entry);
        const ClipRect rect = TileHostRect(static_cast<int32_t>(level::TileX(id)),
                                           static_cast<int32_t>(level::TileY(id)), originX, originY);
        const int32_t answer = region.Classify(rect);
        // Tiles wholly inside count in either mode, crossing ones only when the cut clips them;
        // with wholeTiles they are left out of the cut, so their records are not counted.
        if (answer != kTileWhole && (wholeTiles || answer != kTileCrossing)) continue;
        UncarriedCount tile;
        level.ForEachRecord(entry, 15, &tile, CountAfterStop, CountPointOrLine, CountPointOrLine);
        uncarried += tile.uncarried;
    }
    return uncarried;
}

MapCounts CountMap(const MapPath& map) {
    MapCounts counts;
    for (int k = 0; k < 3; ++k) CountLevel(map, kLevels[k], counts.levels[k], counts.problems);
    TnsInfo tns;
    ReadTnsInfo(map, tns);
    // A missing network and a faulty one are told apart; in both cases the network's figures are
    // not filled in.
    if (!tns.present) {
        counts.problems.push_back(map.DisplayFile(".tns") + ": missing");
    } else if (!tns.problem.empty()) {
        counts.problems.push_back(map.DisplayFile(".tns") + ": " + tns.problem);
    } else {
        counts.network.readable = true;
        counts.network.tiles = tns.tiles;
        counts.network.nodes = tns.nodes;
        counts.network.links = tns.links;
    }
    return counts;
}

}  // namespace mapclip::cli
