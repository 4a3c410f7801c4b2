// The checks a source level passes at set-up, before a run writes anything:
// everything a reader relies on that costs no walk over the tile records.
// The header, the counts, the directory (its entries inside the file, tile
// offsets ascending between the part table and the directory, TileIds
// ascending), the prefix table, the name texts (ending with a NUL), the town
// index and the street index (each town's named point among the tiles and
// its street group inside the file), each inside the file and in the
// format's order; and the header's scale, which must be the level's. A
// level that fails is malformed: the run refuses it as one it cannot open.
//
// Across the three levels: no header may reach far beyond the tiles of all
// of them, since the sweep asks the host about every grid place of the base
// level's header extent (a header of bounds 0,0,99999,99999 would make a
// run of hours).
#pragma once

#include <cstdint>

#include "source/checked_bytes.h"

namespace mapclip {

// Where a level's tiles and its header's bounds lie, in base-level tile
// indexes (a tile of a level of scale s covers s x s base tiles).
struct LevelSpan {
    bool hasTiles = false;
    int64_t tileMinX = 0, tileMinY = 0, tileMaxX = 0, tileMaxY = 0;
    int64_t headerMinX = 0, headerMinY = 0, headerMaxX = 0, headerMaxY = 0;
};

// How far, in base tiles, a header may reach beyond the tiles of all
// levels: one overview-1 tile on every side. A sound map's headers enclose
// their own tiles, and the overview levels' tiles cover the base level's.
inline constexpr int64_t kHeaderExtentMargin = 100;

// Checks the level in bytes against the format for a level of scale; on
// success span tells where its tiles and header bounds lie.
bool ValidateLevel(CCheckedBytes& bytes, int32_t scale, LevelSpan& span);

// The span of a level from its tile ids and its header's bounds (in the
// level's own tile indexes).
void AddTileToSpan(LevelSpan& span, uint32_t tileId, int32_t scale);
void SetHeaderOfSpan(LevelSpan& span, const int32_t bounds[4], int32_t scale);  // min x, min y, max x, max y

// The first of count levels one of whose header bounds lies more than the
// margin beyond the tiles of all of them (with no tile anywhere: whose
// bounds lie twice the margin or more apart), or -1 when none does.
int FarReachingHeader(const LevelSpan* spans, int count);

}  // namespace mapclip
