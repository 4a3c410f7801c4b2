// The sample map's world: towns, roads, areas and places in base level
// units, planned from the options before the levels are cut from it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mapgen/prng.h"
#include "mapgen/sample_map.h"
#include "mapgen/tile_split.h"

namespace mapclip::mapgen {

// Record kind nibbles of the sample map.
inline constexpr uint8_t kKindMotorway = 1, kKindFederal = 2, kKindRoad = 3, kKindStreet = 4, kKindTrack = 5;
inline constexpr uint8_t kKindTown = 1, kKindPlace = 2, kKindSpot = 3;
inline constexpr uint8_t kKindLake = 1, kKindForest = 2;
// Every town's named point, the roads and streets and the places of a town
// lie in classes 0 to 6, the classes a cut carries; only minor detail
// (tracks, field paths and single spots) lies in 7 to 9, above what any cut
// keeps. Areas are read whatever their class.
inline constexpr uint8_t kClassPlace = 6, kClassSpot = 9, kClassForest = 12, kClassLake = 13;

enum class TownSize { City, Town, Village, Hamlet };

struct TownPlan {
    LevelPoint at;  // base level units
    TownSize size;
    uint8_t pointClass;
    uint8_t country;
    std::string name;
    int32_t radius;
};

struct Road {
    uint8_t recordClass;
    uint8_t kind;
    bool named = false;
    std::string name;
    bool negativeRef = false;
    bool hasAttached = false;
    bool negativeLength = false;
    Bytes attached;
    int32_t town = -1;  // a street of this town
    std::vector<LevelPoint> points;
};

struct Area {
    uint8_t recordClass;
    uint8_t kind;
    std::vector<LevelPoint> points;
};

struct Place {
    uint8_t recordClass;
    uint8_t kind;
    bool named;
    std::string name;
    LevelPoint at;
    int32_t town = -1;  // the town's own named point
};

// The whole map in base level units, before it is cut into levels.
struct World {
    int64_t x0 = 0, y0 = 0;  // first base tile indices
    int64_t tilesW = 0, tilesH = 0;
    int64_t minX = 0, minY = 0, maxX = 0, maxY = 0;  // extent in base units (inclusive), inside the edge
    std::vector<uint8_t> land;                       // per base tile: exists without content
    int64_t cells = 0;                               // the map is cells x cells cells of 2 x 2 tiles
    std::vector<uint8_t> cellKind;                   // per cell: 0 sea, 1 countryside, 2 town
    std::vector<TownPlan> towns;
    std::vector<Road> roads;
    std::vector<Area> areas;
    std::vector<Place> places;

    LevelPoint Clamp(int64_t x, int64_t y) const {
        return LevelPoint{std::clamp(x, minX, maxX), std::clamp(y, minY, maxY)};
    }
    // (x, y) moved by a random amount from lo to hi on each axis, x drawn
    // first (one draw per statement keeps the order fixed).
    LevelPoint Jitter(CSplitMix64& rng, int64_t x, int64_t y, int32_t lo, int32_t hi) const {
        const int64_t dx = rng.Range(lo, hi);
        const int64_t dy = rng.Range(lo, hi);
        return Clamp(x + dx, y + dy);
    }
};

// Plans the whole map; false, with the reason in error, when the options
// are out of range. Without lanes, the lanes of a dense map are left out of
// roads; TileLanes then makes them tile by tile.
bool PlanWorld(const SampleMapOptions& options, World& world, std::string& error, bool lanes = true);

// The lanes of base tile (tx, ty) (indices from the map's first tile), the
// same roads in the same order as PlanWorld appends for that tile; none in
// the sea or without lanesPerTile.
void TileLanes(const SampleMapOptions& options, const World& world, int64_t tx, int64_t ty,
               std::vector<Road>& out);

}  // namespace mapclip::mapgen
