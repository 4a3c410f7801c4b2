// What the phases of the network writer hand on: the model of the new file
// that the tile processing makes of the collected tiles, and the sections
// that the reference building makes of the model. Both are plain lists; the
// phases after the one that fills them only read them.
//
//   collected tiles ──tile processing──▶ TnsModel ──reference building──▶ TnsSections
//                                           │                                 │
//                                           └───────────file writer◀──────────┘
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/bytes.h"
#include "tns/tns_format.h"
#include "tns/tns_source.h"

namespace mapclip {

// One record of the new tile table, with what the later phases need to find
// the tile's nodes again: its first source node, where its source nodes' new
// numbers stand in TnsModel::nodes, and the tile of the new table that each
// backward link-end code of its kept links designates.
struct TnsTileRecord {
    static constexpr int32_t kUnresolved = -2;

    uint32_t tileId = 0;
    uint32_t firstNode = 0;
    uint32_t firstLink = 0;
    uint16_t backX = 0;  // the steps, filled by LinkTnsNeighbours
    uint16_t backDiagonal = 0;
    uint16_t forwardX = 0;
    uint16_t forwardDiagonal = 0;
    uint32_t sourceFirstNode = 0;
    uint32_t nodesBegin = 0;  // entry of its first source node in nodes
    uint32_t nodeCount = 0;   // its source nodes
    // By backward link-end code 1, 2, 3 (at 0, 1, 2): the index in tiles,
    // -1 when that tile is not in the new file, kUnresolved when no link
    // asked. Code 0 is the tile itself.
    int32_t endTile[3] = {kUnresolved, kUnresolved, kUnresolved};
    bool whole = false;  // taken whole
};

// A kept node that has a pair list in the source. Its list is rebuilt (or
// copied) by the reference building, once every node's reference list of
// the new file is known: links of later tiles take part in those lists too.
struct TnsPairSource {
    uint64_t list = 0;        // file offset of the source list
    uint32_t node = 0;        // entry in nodes
    uint32_t tile = 0;        // record in tiles
    uint32_t linksBegin = 0;  // its source reference list, as links,
    uint32_t linksCount = 0;  // in pairSourceLinks
};

// A link end of a kept link, resolved to the new file.
struct TnsKeptEnd {
    uint32_t newNode = 0;    // the node's new number
    uint32_t tileFirst = 0;  // the new number of its tile's first node
    size_t tile = 0;         // the tile's index in tiles
    uint32_t local = 0;      // the node's local index in its source tile
};

// The new file as the tile processing decided it: which source nodes and
// links are kept, their new numbers, the new tile table, the nodes whose pair
// lists are carried over, and how many references each kept node gets.
struct TnsModel {
    static constexpr uint32_t kNoPairSource = 0xFFFFFFFF;

    std::vector<TnsTileRecord> tiles;
    // The new number of every source node of the tiles (-1: dropped), tile
    // after tile.
    std::vector<int32_t> nodes;
    // The pair source of each entry of nodes, kNoPairSource for none.
    std::vector<uint32_t> pairSourceOf;
    std::vector<TnsPairSource> pairSources;
    std::vector<uint32_t> pairSourceLinks;
    // Of every kept link, in the new order: its source link and its
    // translated record reference.
    std::vector<uint32_t> keptLinks;
    std::vector<uint16_t> recordRefs;
    // The number of references of each kept node (the ends of kept links
    // at it). The reference building takes this list over and turns it into
    // the reference starts in place.
    std::vector<uint32_t> referenceCounts;
    uint32_t nodeCount = 0;  // kept nodes
    uint32_t linkCount = 0;  // kept links
    // Extent of the tiles in tile indices.
    int32_t minX = 2147483647;
    int32_t maxY = -2147483647 - 1;
    int32_t maxX = -2147483647 - 1;
    int32_t minY = 2147483647;

    // The new link numbers past the kept links of a tile.
    size_t LinksEnd(size_t tile) const {
        return tile + 1 < tiles.size() ? tiles[tile + 1].firstLink : linkCount;
    }
    // A link end of a kept link of tile, by its backward code and its local
    // node in the end's source tile: the end's tile is the tile itself or
    // the earlier tile of the new table that its code designated when the
    // tile was processed, and its node was kept there. A model that does not
    // hold the end raises CTnsSourceFault.
    void ResolveEnd(size_t tile, int code, uint32_t local, TnsKeptEnd& end) const {
        const int32_t index =
            code == tns::kCodeSelf ? static_cast<int32_t>(tile) : tiles[tile].endTile[code - 1];
        if (index < 0 || static_cast<size_t>(index) > tile) throw CTnsSourceFault();
        const TnsTileRecord& t = tiles[static_cast<size_t>(index)];
        if (local >= t.nodeCount) throw CTnsSourceFault();
        const int32_t node = nodes[t.nodesBegin + local];
        if (node < 0) throw CTnsSourceFault();
        end.newNode = static_cast<uint32_t>(node);
        end.tileFirst = t.firstNode;
        end.tile = static_cast<size_t>(index);
        end.local = local;
    }
    // Both ends of the kept source link of tile, and their codes.
    void ResolveEnds(const CTnsSource& source, size_t tile, uint32_t link, TnsKeptEnd& a, TnsKeptEnd& b,
                     int& codeA, int& codeB) const {
        using namespace tns;
        const uint8_t* bytes = source.Link(link);
        const uint16_t endA = LoadU16(bytes + kLinkOffEndA);
        const uint16_t endB = LoadU16(bytes + kLinkOffEndB);
        codeA = endA & kLinkCodeMask;
        codeB = LoadU16(bytes + kLinkOffEndBTile) & kLinkCodeMask;
        ResolveEnd(tile, codeA, (endA >> kLinkEndALocalShift) & kLinkNodeLocalMask, a);
        ResolveEnd(tile, codeB, endB >> kLinkEndBLocalShift, b);
    }
};

// One entry of a node's reference list: the node at the link's other end,
// the reference itself, and the position the reference had in the source
// node's list (only known for nodes with a pair list; it orders references
// to the same other node as the source did). The node it belongs to is the
// list it stands in.
struct TnsRefSlot {
    uint32_t other;
    uint16_t reference;
    uint16_t sourcePosition;
};

// The sections of the new file that the reference building makes: the
// reference lists node after node with their starts, and the pair lists.
struct TnsSections {
    // The reference section, node after node (left uninitialised until
    // every entry is placed, once).
    std::unique_ptr<TnsRefSlot[]> references;
    size_t referenceCount = 0;
    // The 1-based start of each kept node's list and the closing entry;
    // empty when no node is kept.
    std::vector<uint32_t> referenceStarts;
    // The pair section: count byte and pair bytes of each new list.
    std::vector<uint8_t> pairCounts;
    std::vector<uint8_t> pairBytes;
    uint32_t pairTotal = 0;  // bytes of the pair section
    // The pair start of each tile of the model (kNoPairStart: none), and the
    // offset of the new list of each pair source from its tile's pair start
    // (kNoPairList: it keeps none).
    std::vector<uint32_t> tilePairStarts;
    std::vector<uint16_t> pairOffsets;
};

}  // namespace mapclip
