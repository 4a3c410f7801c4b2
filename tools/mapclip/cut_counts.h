// What a written map holds, read back from its files: per level the tiles,
// records, towns and street references, and the network's tiles, nodes and
// links. The clip summary tells these, not the tile callback's answers: a
// tile the region took may keep nothing (a clipped tile whose records all
// lie above the threshold, a tile without records), and then the level
// holds no tile for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mapclip/map_files.h"
#include "mapclip/region.h"

namespace mapclip::cli {

struct LevelCounts {
    bool readable = false;
    uint32_t tiles = 0;
    uint32_t records = 0;         // areas, points and lines of every tile
    uint32_t towns = 0;           // entries of the town index
    uint32_t townsWithPoint = 0;  // towns whose named point the level holds
    uint32_t streetRefs = 0;      // street references that name a line of the level
};

struct NetworkCounts {
    bool readable = false;
    uint32_t tiles = 0, nodes = 0, links = 0;
};

struct MapCounts {
    LevelCounts levels[3];  // .bin, .ov2, .ov1
    NetworkCounts network;
    // One line for each file that cannot be read back, naming it.
    std::vector<std::string> problems;
    bool Readable() const { return problems.empty(); }
};

// Reads the three levels and the network file of map. Every access is
// checked; a file that cannot be read is named in problems.
MapCounts CountMap(const MapPath& map);

// The walk of a base tile ends at its first point or line record above
// this class, in whole tiles too: records past it never reach a cut.
inline constexpr int kCarriedClassLimit = 6;

// The records of the source's base tiles that region takes (whole, and
// clipped unless wholeTiles) which lie past that end of the walk. Null
// when the base level cannot be read, or when stop is set before the walk
// has ended.
std::optional<uint32_t> CountUncarriedRecords(const MapPath& source, const CRegion& region, bool wholeTiles,
                                              const std::atomic<bool>* stop = nullptr);

}  // namespace mapclip::cli
