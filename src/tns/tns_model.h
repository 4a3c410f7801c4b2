// What the tile processing keeps of the new file while it goes: the window
// of tiles whose nodes later tiles may still reach, with their nodes' new
// numbers, the nodes whose pair lists are carried over, and the references
// that the kept links have given those nodes so far. Everything before the
// window is written and gone; the window moves on as the tiles do.
//
//   collected tiles ──tile processing──▶ window ──completed tiles──▶ sections
//                      (links written                (references, starts,
//                       as they are kept)             attributes, pairs, tiles)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tns/tns_format.h"

namespace mapclip {

// One record of the new tile table, with what the later steps need to find
// the tile's nodes again: its first source node and where its source nodes'
// new numbers stand among the window's entries.
struct TnsTileRecord {
    uint32_t tileId = 0;
    uint32_t firstNode = 0;
    uint32_t firstLink = 0;
    uint16_t backX = 0;
    uint16_t backDiagonal = 0;
    uint16_t forwardX = 0;
    uint16_t forwardDiagonal = 0;
    uint32_t sourceFirstNode = 0;
    uint64_t nodesBegin = 0;  // entry of its first source node, counted over all tiles
    uint32_t nodeCount = 0;   // its source nodes
    bool whole = false;       // taken whole
};

// A kept node that has a pair list in the source. Its list is rebuilt (or
// copied) once the node's reference list in the new file is complete: links
// of later tiles take part in it too.
struct TnsPairSource {
    uint64_t list = 0;        // file offset of the source list
    uint64_t node = 0;        // its entry, counted over all tiles
    uint64_t tile = 0;        // its tile's record, counted over the whole table
    uint64_t linksBegin = 0;  // its source reference list, as links, counted
    uint32_t linksCount = 0;  // over all pair sources
};

// One reference a kept link gives one of its nodes: the node, the node at
// the link's other end, the source link, the reference itself, and the
// position the reference had in the source node's list (only known for
// nodes with a pair list; it orders references to the same other node as
// the source did). Until the list is built, sourcePosition holds which
// occurrence of the link in the node's source list this is (a link from a
// node back to itself stands there twice).
struct TnsRefEntry {
    uint32_t node;
    uint32_t other;
    uint32_t link;
    uint16_t reference;
    uint16_t sourcePosition;
};

// The open part of the new file. Each list holds the entries of the open
// tiles only; its base counts the entries before it that are written.
struct TnsModel {
    static constexpr uint64_t kNoPairSource = ~uint64_t{0};

    std::vector<TnsTileRecord> tiles;
    uint64_t tileBase = 0;
    // The new number of every source node of the open tiles (-1: dropped),
    // tile after tile, and the pair source of each (kNoPairSource: none).
    std::vector<int32_t> nodes;
    std::vector<uint64_t> pairSourceOf;
    uint64_t entryBase = 0;
    std::vector<TnsPairSource> pairSources;
    uint64_t pairSourceBase = 0;
    std::vector<uint32_t> pairSourceLinks;
    uint64_t pairLinkBase = 0;
    // The references of each kept node of the open tiles so far; the first
    // is node countBase's.
    std::vector<uint32_t> referenceCounts;
    uint32_t countBase = 0;
    // The references of each open tile's nodes, in the order of their
    // links.
    std::vector<std::vector<TnsRefEntry>> references;

    uint32_t nodeCount = 0;  // kept nodes
    uint32_t linkCount = 0;  // kept links
    // Extent of the tiles in tile indices.
    int32_t minX = 2147483647;
    int32_t maxY = -2147483647 - 1;
    int32_t maxX = -2147483647 - 1;
    int32_t minY = 2147483647;

    uint64_t TileCount() const { return tileBase + tiles.size(); }
};

// What the header and the closing records need once every tile is written.
struct TnsTotals {
    uint32_t nodeCount = 0;
    uint32_t linkCount = 0;
    uint64_t tileCount = 0;
    uint64_t references = 0;
    uint32_t pairTotal = 0;  // pair section bytes
    uint32_t pairBytes = 0;  // without the count bytes
    TnsTileRecord lastTile;  // the closing record carries its steps
    int32_t minX = 2147483647;
    int32_t maxY = -2147483647 - 1;
    int32_t maxX = -2147483647 - 1;
    int32_t minY = 2147483647;
};

}  // namespace mapclip
