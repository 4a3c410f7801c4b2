#include "mapgen/sample_map.h"

#include <algorithm>

#include "io/bytes.h"
#include "mapgen/sample_names.h"
#include "mapgen/sample_network.h"
#include "mapgen/sample_world.h"
#include "mapgen/tile_split.h"
#include "source/level_format.h"

namespace mapclip::mapgen {
namespace {

constexpr int64_t kSpan = level::kTileSpan;

// One level cut from the world.
struct LevelPlan {
    int64_t scale;
    uint8_t maxRoadClass;
    uint8_t maxTownClass;
    bool lakes;       // the lakes among the areas
    bool everything;  // base level: every area, place and street
};

struct Staged {
    uint8_t key;  // areas 0, then points and lines by class
    Record record;
    int32_t townPoint = -1;
    int32_t street = -1;
    int64_t roadRecord = -1;  // base level: the entry in the road records
};

// One level cut from the world. For the base level, basePieces holds every
// road's pieces (cut once, since the network follows them too), and
// roadRecords receives where each piece's record landed.
bool BuildLevel(const SampleMapOptions& o, const World& w, const LevelPlan& plan,
                const std::vector<std::vector<TilePiece>>* basePieces, std::vector<RoadRecord>* roadRecords,
                BuiltLevel& out, SampleLevelStats& stats, std::string& error) {
    const int64_t s = plan.scale;
    const int64_t lx0 = w.x0 / s, ly0 = w.y0 / s;
    const int64_t width = (w.x0 + w.tilesW - 1) / s - lx0 + 1, height = (w.y0 + w.tilesH - 1) / s - ly0 + 1;
    std::vector<uint8_t> exists(static_cast<size_t>(width * height), 0);
    std::vector<std::vector<Staged>> staged(exists.size());
    for (int64_t t = 0; t < w.tilesW * w.tilesH; ++t) {
        if (!w.land[static_cast<size_t>(t)]) continue;
        const int64_t x = (w.x0 + t % w.tilesW) / s - lx0, y = (w.y0 + t / w.tilesW) / s - ly0;
        exists[static_cast<size_t>(y * width + x)] = 1;
    }
    CLevelBuilder b;
    b.SetSupplierName("NAVTEQ");
    b.SetScale(static_cast<uint32_t>(s));
    b.SetOrigin(o.originX, o.originY);
    b.SetPrefixTable(SamplePrefixTable(o.dataSetName));
    const std::string mark = "mapclip sample map";
    b.SetHeaderBytes(32, Bytes(mark.begin(), mark.end()));

    auto toLevel = [s](LevelPoint p) { return LevelPoint{p.x / s, p.y / s}; };
    auto stage = [&](int64_t tileX, int64_t tileY, Staged item) {
        const size_t cell = static_cast<size_t>((tileY - ly0) * width + (tileX - lx0));
        exists[cell] = 1;
        staged[cell].push_back(std::move(item));
    };

    for (const Area& a : w.areas) {
        if (!plan.everything && !(plan.lakes && a.kind == kKindLake)) continue;
        Record r;
        r.type = RecordType::Area;
        r.recordClass = a.recordClass;
        r.kind = a.kind;
        const LevelPoint first = toLevel(a.points[0]);
        const int64_t tx = first.x / kSpan, ty = first.y / kSpan;
        for (const LevelPoint& p : a.points) {
            const LevelPoint q = toLevel(p);
            const LocalPoint local{static_cast<uint8_t>(q.x - tx * kSpan),
                                   static_cast<uint8_t>(q.y - ty * kSpan)};
            if (r.points.empty() || !(r.points.back() == local)) r.points.push_back(local);
        }
        if (r.points.size() >= 3) stage(tx, ty, Staged{0, std::move(r)});
    }
    for (const Place& p : w.places) {
        if (!plan.everything && (p.town < 0 || p.recordClass > plan.maxTownClass)) continue;
        const LevelPoint q = toLevel(p.at);
        Record r;
        r.type = p.named ? RecordType::NamedPoint : RecordType::Point;
        r.recordClass = p.recordClass;
        r.kind = p.kind;
        r.points = {LocalPoint{static_cast<uint8_t>(q.x % kSpan), static_cast<uint8_t>(q.y % kSpan)}};
        if (p.named) r.text = b.Text(p.name);
        stage(q.x / kSpan, q.y / kSpan,
              Staged{static_cast<uint8_t>(1 + p.recordClass), std::move(r), p.town});
    }
    for (size_t i = 0; i < w.roads.size(); ++i) {
        const Road& road = w.roads[i];
        if (!plan.everything && road.recordClass > plan.maxRoadClass) continue;
        std::vector<TilePiece> cut;
        if (!basePieces) cut = CutRoad(road, s);
        const std::vector<TilePiece>& pieces = basePieces ? (*basePieces)[i] : cut;
        const int32_t text = road.named ? b.Text(road.name) : kNoText;
        bool first = true;
        for (size_t k = 0; k < pieces.size(); ++k) {
            const TilePiece& piece = pieces[k];
            Record r;
            r.type = road.named ? RecordType::NamedLine : RecordType::Line;
            r.recordClass = road.recordClass;
            r.kind = road.kind;
            r.points = piece.points;
            r.text = text;
            r.negativeRef = road.negativeRef;
            r.hasAttached = road.hasAttached;
            r.negativeLength = road.negativeLength;
            r.body = road.attached;
            // A town's group lists each street once, by its first piece.
            const int32_t street = road.town >= 0 && first ? static_cast<int32_t>(i) : -1;
            int64_t roadRecord = -1;
            if (roadRecords) {
                roadRecord = static_cast<int64_t>(roadRecords->size());
                roadRecords->push_back(RoadRecord{static_cast<uint32_t>(i), static_cast<uint32_t>(k), 0, 0});
            }
            stage(piece.tileX, piece.tileY,
                  Staged{static_cast<uint8_t>(1 + road.recordClass), std::move(r), -1, street, roadRecord});
            first = false;
        }
    }

    // Tiles in TileId order, each with its areas first and then its points
    // and lines in ascending class order (stable: one class keeps the order
    // of staging). A clip's walk of a whole tile ends at the first point or
    // line above its class limit, so this order lets a cut keep every record
    // up to the limit.
    std::vector<std::optional<RecordRef>> townPoints(w.towns.size());
    std::vector<std::optional<RecordRef>> streets(w.roads.size());
    for (int64_t x = 0; x < width; ++x) {
        for (int64_t y = 0; y < height; ++y) {
            const size_t cell = static_cast<size_t>(y * width + x);
            if (!exists[cell]) continue;
            const uint32_t tile = b.AddTile(static_cast<uint32_t>(lx0 + x), static_cast<uint32_t>(ly0 + y));
            std::vector<Staged>& items = staged[cell];
            std::stable_sort(items.begin(), items.end(),
                             [](const Staged& l, const Staged& r) { return l.key < r.key; });
            ++stats.tiles;
            if (items.empty()) ++stats.emptyTiles;
            for (Staged& item : items) {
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
    for (size_t i = 0; i < w.roads.size(); ++i) {
        if (streets[i]) towns[static_cast<size_t>(w.roads[i].town)].streets.push_back(streets[i]);
    }
    for (size_t i = 0; i < w.towns.size(); ++i) {
        if (!townPoints[i]) continue;
        Town& town = towns[i];
        town.point = townPoints[i];
        town.hasGroup = plan.everything;
        town.carried = w.towns[i].country;
        stats.streetRefs += static_cast<uint32_t>(town.streets.size());
        ++stats.towns;
        b.AddTown(std::move(town));
    }
    return b.Build(out, &error);
}

}  // namespace

bool BuildSampleMap(const SampleMapOptions& options, SampleMap& map, std::string* error) {
    std::string message;
    World world;
    map = SampleMap{};
    const LevelPlan plans[3] = {{1, 15, 15, true, true}, {10, 3, 4, true, false}, {100, 1, 2, false, false}};
    BuiltLevel* levels[3] = {&map.bin, &map.ov2, &map.ov1};
    bool ok = PlanWorld(options, world, message);
    std::vector<std::vector<TilePiece>> basePieces;
    std::vector<RoadRecord> roadRecords;
    if (ok) {
        basePieces.reserve(world.roads.size());
        for (const Road& road : world.roads) basePieces.push_back(CutRoad(road, 1));
        AddNodeTiles(world, basePieces);
    }
    for (int k = 0; ok && k < 3; ++k) {
        ok = BuildLevel(options, world, plans[k], k == 0 ? &basePieces : nullptr,
                        k == 0 ? &roadRecords : nullptr, *levels[k], map.stats[k], message);
    }
    TnsNetwork network;
    BuiltTns tns;
    ok = ok &&
         BuildSampleNetwork(options, world, basePieces, roadRecords, map.bin.layout, network, map.network,
                            message) &&
         BuildTns(network, tns, &message);
    if (!ok) {
        if (error) *error = message;
        return false;
    }
    map.tns = std::move(tns.bytes);
    const std::string tma =
        "mapclip sample map\r\ntowns=" + std::to_string(options.towns) +
        "\r\nseed=" + std::to_string(options.seed) + "\r\n" +
        (options.lanesPerTile > 0 ? "lanes=" + std::to_string(options.lanesPerTile) + "\r\n" : std::string());
    map.tma.assign(tma.begin(), tma.end());
    map.tst.assign(16, 0);
    std::copy_n("MCST", 4, map.tst.begin());
    StoreU32(&map.tst[4], options.towns);
    StoreU64(&map.tst[8], options.seed);
    return true;
}

bool WriteSampleMap(const SampleMap& map, const std::wstring& folder, const std::wstring& name, bool rowIndex,
                    std::string* error) {
    std::wstring base = folder;
    if (!base.empty() && base.back() != L'/' && base.back() != L'\\') base += L'/';
    base += name;
    return WriteLevel(map.bin, base + L".bin", rowIndex, error) &&
           WriteLevel(map.ov2, base + L".ov2", rowIndex, error) &&
           WriteLevel(map.ov1, base + L".ov1", rowIndex, error) &&
           WriteFileBytes(base + L".tns", map.tns, error) && WriteFileBytes(base + L".tma", map.tma, error) &&
           WriteFileBytes(base + L".tst", map.tst, error);
}

bool GenerateSampleMap(const SampleMapOptions& options, const std::wstring& folder, const std::wstring& name,
                       std::string* error) {
    SampleMap map;
    return BuildSampleMap(options, map, error) && WriteSampleMap(map, folder, name, true, error);
}

}  // namespace mapclip::mapgen
