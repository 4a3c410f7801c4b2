// The tile grid of a map and its levels, as the run, the checker and the
// command-line host all see them.
//
// Host coordinates (the tile callback's rectangles) are five times finer
// than level units, and a base tile is 250 level units square, 1250 host
// units. Base tile (i, j) of a base level with origin (ox, oy) has its
// lower left corner at
//   x = ((i - 4380) * 250 + ox) * 5,   y = ((j + 300) * 250 + oy) * 5,
// and the origin x 360000 moves the whole grid by (+675000, -7875000).
// Every value here is exact in 64 bits for any 32-bit origin and index.
#pragma once

#include <cstdint>

namespace mapclip::grid {

// TileId = x index * kTileIdFactor + y index.
inline constexpr uint32_t kTileIdFactor = 100000;
// The largest x or y index.
inline constexpr int32_t kMaxTileIndex = static_cast<int32_t>(kTileIdFactor) - 1;

inline constexpr int64_t kTileUnits = 250;                             // level units a base tile
inline constexpr int64_t kHostPerUnit = 5;                             // host units a level unit
inline constexpr int64_t kHostTile = kTileUnits * kHostPerUnit;        // 1250
inline constexpr int64_t kColumnShift = 4380;                          // tiles left of the origin
inline constexpr int64_t kRowShift = 300;                              // tiles above the origin
inline constexpr int64_t kColumnShiftHost = kColumnShift * kHostTile;  // 5475000
inline constexpr int64_t kRowShiftHost = kRowShift * kHostTile;        // 375000

// The base level origin that moves the grid, and by how much.
inline constexpr int32_t kShiftedOriginX = 360000;
inline constexpr int64_t kShiftX = 675000;
inline constexpr int64_t kShiftY = -7875000;

// Host coordinates of a point given in level units of a base level with
// the origin (originX, originY). A base tile's lower left corner is the
// point (i x kTileUnits, j x kTileUnits).
struct HostCoordinates {
    int64_t x = 0;
    int64_t y = 0;
};
inline constexpr HostCoordinates HostOf(int64_t levelX, int64_t levelY, int32_t originX, int32_t originY) {
    HostCoordinates p{kHostPerUnit * (levelX + originX) - kColumnShiftHost,
                      kHostPerUnit * (levelY + originY) + kRowShiftHost};
    if (originX == kShiftedOriginX) {
        p.x += kShiftX;
        p.y += kShiftY;
    }
    return p;
}

// The tile callback's answers; any other value skips the tile.
inline constexpr int32_t kTileWhole = 0;    // take the tile whole
inline constexpr int32_t kTileClipped = 1;  // the tile is partly inside: take what lies inside
inline constexpr int32_t kTileStop = 2;     // stop the run

// The three levels of a map: the base level and two overviews, each tile
// of which covers scale x scale base tiles.
struct LevelFile {
    const char* suffix;         // ".bin"
    const wchar_t* wideSuffix;  // L".bin"
    int32_t scale;
    const char* label;  // "base level"
};
inline constexpr int kLevelCount = 3;
inline constexpr int kBaseLevel = 0;
inline constexpr int kOverview2 = 1;
inline constexpr int kOverview1 = 2;
inline constexpr LevelFile kLevels[kLevelCount] = {
    {".bin", L".bin", 1, "base level"},
    {".ov2", L".ov2", 10, "overview level 2"},
    {".ov1", L".ov1", 100, "overview level 1"},
};

}  // namespace mapclip::grid
