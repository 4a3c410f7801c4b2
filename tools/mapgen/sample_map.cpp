/*
 * Plans a synthetic road world and turns it into three map levels, a network and two side files,
 * held in memory until they are written out. The roads are cut into tile pieces once at scale 1,
 * and the base level and the network share those pieces. The base level is built first, because it
 * notes the tile and record number each road piece ended up with, and the network needs these.
 * Each step runs only if the ones before it succeeded, and the failing step's message goes to the
 * caller. GenerateSampleMap takes another path and hands the options to the streaming generator.
 */
#include "mapgen/sample_map.h"

#include <algorithm>

#include "io/bytes.h"
#include "mapgen/sample_levels.h"
#include "mapgen/sample_names.h"
#include "mapgen/sample_network.h"
#include "mapgen/sample_stream.h"
#include "mapgen/sample_world.h"
#include "mapgen/tile_split.h"
#include "source/level_format.h"

namespace mapclip::mapgen {
namespace {

// One level cut from the world. For the base level, basePieces holds every
// road's pieces (cut once, since the network follows them too), and
// roadRecords receives where each piece's record landed.
bool BuildLevel(const SampleMapOptions& o, const World& w, const LevelPlan& plan,
                const std::vector<std::vector<TilePiece>>* basePieces, std::vector<RoadRecord>* roadRecords,
                BuiltLevel& out, SampleLevelStats& stats, std::string& error) {
    CLevelBuilder b;
    b.SetSupplierName(kSampleSupplier);
    b.SetScale(static_cast<uint32_t>(plan.scale));
    b.SetOrigin(o.originX, o.originY);
    b.SetPrefixTable(SamplePrefixTable(o.dataSetName));
    const std::string mark = kSampleLevelMark;
    b.SetHeaderBytes(kSampleLevelMarkAt, Bytes(mark.begin(), mark.end()));
    LevelStage st;
    // The names are given to the builder while the records are staged, so their text ids follow
    // staging order and not the order of the tiles added below. With basePieces null, StageLevel
    // cuts the roads itself at the plan's scale.
    StageLevel(
        w, plan, basePieces, [&b](std::string_view text) { return b.Text(text); }, st);
    if (roadRecords) {
        for (std::vector<Staged>& items : st.staged) {
            for (Staged& item : items) {
                if (item.road < 0) continue;
                // The entry's number is fixed here, before sorting, so the entries follow the
                // staged cells row by row. Tile and record stay 0 until the record is added below
                // and its final place is known.
                item.roadRecord = static_cast<int64_t>(roadRecords->size());
                roadRecords->push_back(RoadRecord{static_cast<uint32_t>(item.road), item.piece, 0, 0});
            }
        }
    }
    const int64_t lx0 = st.lx0, ly0 = st.ly0, width = st.width, height = st.height;
    std::vector<uint8_t>& exists = st.exists;
    std::vector<std::vector<Staged>>& staged = st.staged;

    // Tiles in TileId order, each with its areas first and then its points
    // and lines in ascending class order (stable: one class keeps the order
    // of staging). A clip's walk of a whole tile ends at the first point or
    // line above its class limit, so this order lets a cut keep every record
    // up to the limit.
    std::vector<std::optional<RecordRef>> townPoints(w.towns.size());
    // Indexed by road and left empty for a road that is not a town's street or has no piece on
    // this level. Collecting the places here lets the town lists be made after all tiles exist.
    std::vector<std::optional<RecordRef>> streets(w.roads.size());
    for (int64_t x = 0; x < width; ++x) {
        for (int64_t y = 0; y < height; ++y) {
            // The walk goes down the columns while the cells are stored row by row, so the index
            // must match LevelStage::Cell: with width 3, x = 1 and y = 2 give cell 7.
            const size_t cell = static_cast<size_t>(y * width + x);
            if (!exists[cell]) continue;
            const uint32_t tile = b.AddTile(static_cast<uint32_t>(lx0 + x), static_cast<uint32_t>(ly0 + y));
            std::vector<Staged>& items = staged[cell];
            std::stable_sort(items.begin(), items.end(),
                             [](const Staged& l, const Staged& r) { return l.key < r.key; });
            ++stats.tiles;
            if (items.empty()) ++stats.emptyTiles;
            for (Staged& item : items) {
                // The move takes only the record; the item's numbers stay readable for the links
                // noted below. The index is taken after sorting, so it is the record's final place
                // in the tile.
                const uint32_t index = b.AddRecord(tile, std::move(item.record));
                if (item.townPoint >= 0)
                    townPoints[static_cast<size_t>(item.townPoint)] = RecordRef{tile, index};
                if (item.street >= 0) streets[static_cast<size_t>(item.street)] = RecordRef{tile, index};
                if (item.roadRecord >= 0) {
                    RoadRecord& r = (*roadRecords)[static_cast<size_t>(item.roadRecord)];
                    r.tile = tile;
                    r.record = index;
                }
                ++stats.records;
            }
            items = {};
        }
    }

    std::vector<Town> towns(w.towns.size());
    // Walking the roads and not the tiles puts each town's streets in road order. A filled entry
    // implies town >= 0, since StageLevel marks only a town's roads as streets, so the index is
    // valid.
    for (size_t i = 0; i < w.roads.size(); ++i) {
        if (streets[i]) towns[static_cast<size_t>(w.roads[i].town)].streets.push_back(streets[i]);
    }
    for (size_t i = 0; i < w.towns.size(); ++i) {
        // A town whose point was not staged is left out of this level's town index: a town of
        // class 3 is in .ov2 (limit 4) but not in .ov1 (limit 2).
        if (!townPoints[i]) continue;
        Town& town = towns[i];
        town.point = townPoints[i];
        town.hasGroup = plan.everything;
        town.carried = w.towns[i].country;
        // Has to come before the town is moved into the builder, which may leave the street list
        // empty.
        stats.streetRefs += static_cast<uint32_t>(town.streets.size());
        ++stats.towns;
        b.AddTown(std::move(town));
    }
    return b.Build(out, &error);
}

}  // namespace

// The lanes line is written only when lanes are asked for, so a map without them keeps the same
// text. The binary file is 16 bytes: a 4-byte mark, the town count at 4 and the 64-bit seed at 8.
void SampleSideFiles(const SampleMapOptions& options, Bytes& tma, Bytes& tst) {
    const std::string text =
        "mapclip sample map\r\ntowns=" + std::to_string(options.towns) +
        "\r\nseed=" + std::to_string(options.seed) + "\r\n" +
        (options.lanesPerTile > 0 ? "lanes=" + std::to_string(options.lanesPerTile) + "\r\n" : std::string());
    tma.assign(text.begin(), text.end());
    tst.assign(16, 0);
    std::copy_n("MCST", 4, tst.begin());
    StoreU32(&tst[4], options.towns);
    StoreU64(&tst[8], options.seed);
}

// Starts by clearing the map, so results of an earlier call never mix in. On failure the map may
// still hold the levels built before the failing step and should not be used.
bool BuildSampleMap(const SampleMapOptions& options, SampleMap& map, std::string* error) {
    std::string message;
    World world;
    map = SampleMap{};
    // In the order of kSampleLevelPlans and of map.stats, since one index k selects from all
    // three.
    BuiltLevel* levels[3] = {&map.bin, &map.ov2, &map.ov1};
    bool ok = PlanWorld(options, world, message);
    std::vector<std::vector<TilePiece>> basePieces;
    std::vector<RoadRecord> roadRecords;
    if (ok) {
        basePieces.reserve(world.roads.size());
        // One entry for each road, even if it has no pieces, because StageLevel finds a road's
        // pieces by the road's index.
        for (const Road& road : world.roads) basePieces.push_back(CutRoad(road, 1));
        AddNodeTiles(world, basePieces);
    }
    for (int k = 0; ok && k < 3; ++k) {
        ok = BuildLevel(options, world, kSampleLevelPlans[k], k == 0 ? &basePieces : nullptr,
                        k == 0 ? &roadRecords : nullptr, *levels[k], map.stats[k], message);
    }
    TnsNetwork network;
    BuiltTns tns;
    // Reads map.bin.layout and the filled roadRecords, so it must follow the base level's build.
    ok = ok &&
         BuildSampleNetwork(options, world, basePieces, roadRecords, map.bin.layout, network, map.network,
                            message) &&
         BuildTns(network, tns, &message);
    if (!ok) {
        if (error) *error = message;
        return false;
    }
    map.tns = std::move(tns.bytes);
    SampleSideFiles(options, map.tma, map.tst);
    return true;
}

// Stops at the first file that fails and leaves those already written in place. Only the three
// levels take rowIndex.
bool WriteSampleMap(const SampleMap& map, const std::wstring& folder, const std::wstring& name, bool rowIndex,
                    std::string* error) {
    std::wstring base = folder;
    // An empty folder gets no separator, which would turn a relative path into one from the root.
    // "out" and "map" give "out/map.bin".
    if (!base.empty() && base.back() != L'/' && base.back() != L'\\') base += L'/';
    base += name;
    return WriteLevel(map.bin, base + L".bin", rowIndex, error) &&
           WriteLevel(map.ov2, base + L".ov2", rowIndex, error) &&
           WriteLevel(map.ov1, base + L".ov1", rowIndex, error) &&
           WriteFileBytes(base + L".tns", map.tns, error) && WriteFileBytes(base + L".tma", map.tma, error) &&
           WriteFileBytes(base + L".tst", map.tst, error);
}

// Builds the path as WriteSampleMap does, but streams the map without making a SampleMap; the
// statistics are dropped.
bool GenerateSampleMap(const SampleMapOptions& options, const std::wstring& folder, const std::wstring& name,
                       std::string* error) {
    std::wstring base = folder;
    if (!base.empty() && base.back() != L'/' && base.back() != L'\\') base += L'/';
    SampleMapStats stats;
    return StreamSampleMap(options, base + name, stats, {}, error);
}

}  // namespace mapclip::mapgen
