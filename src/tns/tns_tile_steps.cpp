// The steps of a network tile table: where each tile's neighbours stand.
#include <algorithm>
#include <iterator>

#include "tns/tns_format.h"
#include "tns/tns_tile_processor.h"

namespace mapclip {

using namespace tns;

bool TnsTilesAscending(const std::vector<CollectedTile>& tiles) {
    for (size_t i = 1; i < tiles.size(); ++i)
        if (tiles[i].tile <= tiles[i - 1].tile) return false;
    return true;
}

// The tiles come in ascending order from the sweep, so each neighbour is
// found by halving; a table out of order is walked record by record with
// the same result.
void LinkTnsNeighbours(std::vector<TnsTileRecord>& tiles) {
    const size_t n = tiles.size();
    const auto idBelow = [](const TnsTileRecord& t, uint32_t id) { return t.tileId < id; };
    const auto idAbove = [](uint32_t id, const TnsTileRecord& t) { return id < t.tileId; };
    const bool ascending =
        std::is_sorted(tiles.begin(), tiles.end(),
                       [](const TnsTileRecord& a, const TnsTileRecord& b) { return a.tileId < b.tileId; });
    for (size_t r = 0; r < n; ++r) {
        TnsTileRecord& tile = tiles[r];

        // The first record after r not below the tile ahead.
        tile.forwardX = 0;
        tile.forwardDiagonal = 0;
        const uint32_t ahead = tile.tileId + kTileIdFactor;
        size_t q = r + 1;
        if (ascending) {
            q = static_cast<size_t>(
                std::lower_bound(tiles.begin() + static_cast<ptrdiff_t>(r + 1), tiles.end(), ahead, idBelow) -
                tiles.begin());
        } else {
            while (q < n && tiles[q].tileId < ahead) ++q;
        }
        if (q < n) {
            const uint32_t id = tiles[q].tileId;
            if (id == ahead) {
                tile.forwardX = static_cast<uint16_t>(q - r);
                if (q + 1 < n && tiles[q + 1].tileId == ahead + 1)
                    tile.forwardDiagonal = static_cast<uint16_t>(q + 1 - r);
            } else if (id == ahead + 1) {
                tile.forwardDiagonal = static_cast<uint16_t>(q - r);
            }
        }

        // The last record before r not above the tile behind (p - 1).
        tile.backX = 0;
        tile.backDiagonal = 0;
        const uint32_t behind = tile.tileId - kTileIdFactor;
        size_t p = r;
        if (ascending) {
            p = static_cast<size_t>(
                std::upper_bound(tiles.begin(), tiles.begin() + static_cast<ptrdiff_t>(r), behind, idAbove) -
                tiles.begin());
        } else {
            while (p > 0 && tiles[p - 1].tileId > behind) --p;
        }
        if (p > 0) {
            const size_t b = p - 1;
            const uint32_t id = tiles[b].tileId;
            if (id == behind) {
                tile.backX = static_cast<uint16_t>(r - b);
                if (b > 0 && tiles[b - 1].tileId == behind - 1)
                    tile.backDiagonal = static_cast<uint16_t>(r - b + 1);
            } else if (id == behind - 1) {
                tile.backDiagonal = static_cast<uint16_t>(r - b);
            }
        }
    }
}

}  // namespace mapclip
