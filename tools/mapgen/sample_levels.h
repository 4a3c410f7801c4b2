// The sample map's levels as they are cut from the world: which records lie
// in which tile, before a builder or a streaming writer lays them out.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "mapgen/level_builder.h"
#include "mapgen/sample_network.h"
#include "mapgen/sample_world.h"
#include "mapgen/tile_split.h"
#include "source/level_format.h"

namespace mapclip::mapgen {

// What every level of the sample map says in its header.
inline constexpr const char* kSampleSupplier = "NAVTEQ";
inline constexpr const char* kSampleLevelMark = "mapclip sample map";
inline constexpr size_t kSampleLevelMarkAt = 32;

// One level cut from the world.
struct LevelPlan {
    int64_t scale;
    uint8_t maxRoadClass;
    uint8_t maxTownClass;
    bool lakes;       // the lakes among the areas
    bool everything;  // base level: every area, place and street (and the lanes)
};

// The base level, .ov2 and .ov1.
inline constexpr LevelPlan kSampleLevelPlans[3] = {
    {1, 15, 15, true, true}, {10, 3, 4, true, false}, {100, 1, 2, false, false}};

struct Staged {
    uint8_t key;  // areas 0, then points and lines by class
    Record record;
    int32_t townPoint = -1;
    int32_t street = -1;
    int64_t roadRecord = -1;  // base level: the entry in the road records
    int32_t road = -1;        // base level: the road of a line record and its piece there
    uint32_t piece = 0;
};

// The level's tiles (lx0, ly0 the first; width x height, row by row): which
// exist and what they hold, in staging order.
struct LevelStage {
    int64_t lx0 = 0, ly0 = 0, width = 0, height = 0;
    std::vector<uint8_t> exists;
    std::vector<std::vector<Staged>> staged;
    size_t Cell(int64_t x, int64_t y) const { return static_cast<size_t>(y * width + x); }
};

// The areas, places and roads of the world that the level holds (the lanes
// not among them), by tile. text(name) gives a name's text id; it is asked
// in the order the texts are first mentioned. For the base level,
// basePieces holds every road's pieces.
template <typename TextId>
void StageLevel(const World& w, const LevelPlan& plan, const std::vector<std::vector<TilePiece>>* basePieces,
                TextId text, LevelStage& st) {
    constexpr int64_t kSpan = level::kTileSpan;
    const int64_t s = plan.scale;
    st.lx0 = w.x0 / s, st.ly0 = w.y0 / s;
    st.width = (w.x0 + w.tilesW - 1) / s - st.lx0 + 1, st.height = (w.y0 + w.tilesH - 1) / s - st.ly0 + 1;
    st.exists.assign(static_cast<size_t>(st.width * st.height), 0);
    st.staged.assign(st.exists.size(), {});
    for (int64_t t = 0; t < w.tilesW * w.tilesH; ++t) {
        if (!w.land[static_cast<size_t>(t)]) continue;
        st.exists[st.Cell((w.x0 + t % w.tilesW) / s - st.lx0, (w.y0 + t / w.tilesW) / s - st.ly0)] = 1;
    }
    auto toLevel = [s](LevelPoint p) { return LevelPoint{p.x / s, p.y / s}; };
    auto stage = [&](int64_t tileX, int64_t tileY, Staged item) {
        const size_t cell = st.Cell(tileX - st.lx0, tileY - st.ly0);
        st.exists[cell] = 1;
        st.staged[cell].push_back(std::move(item));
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
        if (p.named) r.text = text(p.name);
        stage(q.x / kSpan, q.y / kSpan,
              Staged{static_cast<uint8_t>(1 + p.recordClass), std::move(r), p.town});
    }
    for (size_t i = 0; i < w.roads.size(); ++i) {
        const Road& road = w.roads[i];
        if (!plan.everything && road.recordClass > plan.maxRoadClass) continue;
        std::vector<TilePiece> cut;
        if (!basePieces) cut = CutRoad(road, s);
        const std::vector<TilePiece>& pieces = basePieces ? (*basePieces)[i] : cut;
        const int32_t textId = road.named ? text(road.name) : kNoText;
        bool first = true;
        for (size_t k = 0; k < pieces.size(); ++k) {
            const TilePiece& piece = pieces[k];
            Record r;
            // A town's streets are named lines, with no name (reference -1) when the
            // map has no named lines.
            r.type = road.named || road.town >= 0 ? RecordType::NamedLine : RecordType::Line;
            r.recordClass = road.recordClass;
            r.kind = road.kind;
            r.points = piece.points;
            r.text = textId;
            r.negativeRef = road.negativeRef;
            r.hasAttached = road.hasAttached;
            r.negativeLength = road.negativeLength;
            r.body = road.attached;
            // A town's group lists each street once, by its first piece.
            const int32_t street = road.town >= 0 && first ? static_cast<int32_t>(i) : -1;
            stage(piece.tileX, piece.tileY,
                  Staged{static_cast<uint8_t>(1 + road.recordClass), std::move(r), -1, street, -1,
                         basePieces ? static_cast<int32_t>(i) : -1, static_cast<uint32_t>(k)});
            first = false;
        }
    }
}

}  // namespace mapclip::mapgen
