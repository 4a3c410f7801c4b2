// The map as the page of mapclip serve draws it: one tile of one level at a
// time, read with the library's level reader as the renderer reads it
// (areas, point and line records by class, the towns whose named point the
// tile holds), written as a small JSON document in the tile's own local
// positions, so that a tile costs what its records cost and the map's size
// does not matter.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapclip/map_files.h"

namespace mapclip {
class CMapSource;
}

namespace mapclip::cli {

class CTileSource {
public:
    CTileSource();
    ~CTileSource();
    CTileSource(const CTileSource&) = delete;
    CTileSource& operator=(const CTileSource&) = delete;

    // Opens the three levels of map (their row indexes built in memory,
    // and written beside them when missing, as a clip does). False with the
    // reason, naming the file, when one cannot be read.
    bool Open(const MapPath& map, std::string& error);

    // What the page needs to place tiles: per level its scale, tile count
    // and tile bounds, and the affine map from level units to host
    // coordinates (host = 5 * level + offset).
    std::string InfoJson() const;

    // The tile (x, y) of level (0 .bin, 1 .ov2, 2 .ov1):
    //   {"level":L,"x":X,"y":Y,"present":true,
    //    "areas":[[kind,lx,ly,lx,ly,...],...],
    //    "lines":[[class,lx,ly,...],...],
    //    "towns":[[class,lx,ly,"name"],...]}
    // with local positions 0 to 250; "present":false for a place of the
    // grid that holds no tile. False only for a level that does not exist.
    bool TileJson(int level, int32_t x, int32_t y, std::string& json);

    // Every tile of a level, as runs of x per row: {"rows":[[y,x0,x1,...]]}
    // (x0 to x1 inclusive), for the grid drawn where tiles lie.
    bool TileRowsJson(int level, std::string& json);

    size_t TileCount(int level) const { return m_levels[level].tileIds.size(); }
    // The base level's tiles: their TileIds, ascending.
    const std::vector<uint32_t>& BaseTileIds() const { return m_levels[0].tileIds; }
    int32_t OriginX() const { return m_originX; }
    int32_t OriginY() const { return m_originY; }

private:
    struct Level {
        std::unique_ptr<CMapSource> source;
        std::vector<uint32_t> tileIds;  // ascending
        // Towns whose named point lies in a tile: per tile (its position in
        // tileIds) the point record offsets, in the town index's order.
        std::vector<std::vector<int32_t>> towns;
        std::string file;
    };
    Level m_levels[3];
    int32_t m_originX = 0, m_originY = 0;
    // The reader keeps buffers of its own (expanded names); one request at
    // a time reads through it.
    std::mutex m_mutex;
};

}  // namespace mapclip::cli
