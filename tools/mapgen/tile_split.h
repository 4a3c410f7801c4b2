// Cutting a line given in level units into the pieces that lie in single
// tiles, so that every piece can be a record of its tile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mapgen/level_builder.h"

namespace mapclip::mapgen {

// A position in level units of one level (tile index x 250 + local).
struct LevelPoint {
    int64_t x = 0;
    int64_t y = 0;
    friend bool operator==(const LevelPoint&, const LevelPoint&) = default;
};

struct TilePiece {
    uint32_t tileX = 0;
    uint32_t tileY = 0;
    std::vector<LocalPoint> points;  // at least 2, at most the limit given
};

// Splits a line (coordinates 0 or more) where it crosses tile edges: each
// piece lies in one tile, and consecutive pieces meet at the same point,
// which has local 250 in one tile and 0 in the next. Where a segment
// crosses an edge between whole units, the crossing is rounded to the
// nearest unit along the edge. A piece that would exceed maxPoints (2 or
// more) goes on in a new piece from its last point. Repeated points are
// dropped; a line without two distinct points gives no piece.
std::vector<TilePiece> SplitAtTileEdges(const std::vector<LevelPoint>& line, size_t maxPoints);

}  // namespace mapclip::mapgen
