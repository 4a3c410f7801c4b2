// The second phase of the network writer: the collected tiles become the
// model of the new file. For each collected tile, in collection order, it
// decides which source nodes and links go into the new file, numbers the
// kept ones, notes the nodes whose pair lists are carried over, counts each
// kept node's references, translates the links' record references and adds
// the tile's record to the new tile table.
//
// Tiles are processed in ascending TileId order and each decision may look
// at the tiles before it: a link's nodes lie in its own tile or in one of
// the three earlier neighbours its backward codes reach, and a link is kept
// only when those tiles are in the new file and kept its nodes. What a tile
// reads is the source, the collection and the model of the tiles before it;
// what it writes is appended to the model. The search for a tile's source
// record is the one step that keeps state from tile to tile (the finder's
// and the base level's memory of the last tile found).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tns/tns_collector.h"
#include "tns/tns_model.h"
#include "tns/tns_results.h"
#include "tns/tns_source.h"

namespace mapclip {

class CTnsTileProcessor {
public:
    // Links of a class above linkClassLimit are dropped from clipped tiles.
    // The model is built on from model (empty, or with lists reserved by
    // ReserveModelForSource); TakeModel hands it back.
    CTnsTileProcessor(const CTnsSource& source, const TnsCollection& collection, uint16_t linkClassLimit,
                      TnsModel model);

    // Reserves the lists the tile loop appends to, as far as the collected
    // tiles' source nodes allow (mapped: the length of the source file).
    // The finder is a copy: the one the tiles are later found with keeps
    // its memory.
    void ReserveLists(CTnsTileFinder finder, size_t mapped);

    // Processes collected tile index; tiles are processed once each, in
    // collection order. Returns kTnsOk, or kTnsProcessFailed when a failure
    // is raised inside (a source that does not fit, memory exhausted). A
    // tile the base level (by its entry's flag) or the source file lacks is
    // skipped quietly. It reads only the source, the collection and the
    // model, so it may run on a thread other than the sweep's.
    Status ProcessCollectedTile(size_t index, CTnsTileFinder& finder);

    // The model, once every tile is processed; the processor is done then.
    TnsModel TakeModel() { return std::move(m_model); }

private:
    // The tile that one backward link-end code designates from the tile
    // being processed, found once per tile.
    struct EndCache {
        int32_t tile = TnsTileRecord::kUnresolved;
        bool bounded = false;
        uint32_t bound = 0;  // local indices below this lie in the tile
    };
    // The source links of the tile that a forward reference code
    // designates from the tile being processed, found once per tile.
    struct LinksCache {
        bool known = false;
        CTnsSource::Range links;
    };

    void ProcessTile(size_t index, uint32_t record, size_t pairsBegin);
    void KeepWholeTileNodes(CTnsSource::Range nodes);
    void ChooseClippedTileNodes(size_t index, uint32_t record, CTnsSource::Range nodes);
    bool KeepsLinkEnds(uint32_t record, uint32_t link, int32_t& newA, int32_t& newB);
    void NumberNode();
    void AppendLinks(uint32_t record, CTnsSource::Range links, bool whole, bool& linksKept);
    void NotePairLists(uint32_t record, size_t nodesBegin);
    void AppendRecordRefs(size_t keptBegin, const CollectedTile& tile, size_t pairsBegin);
    int32_t EndTileOf(uint32_t record, int code);
    uint32_t ReferencedLink(uint32_t record, uint16_t reference);
    int32_t NewNodeOfEnd(uint32_t record, int code, uint32_t local);

    // The source view and the model are the processor's own while it
    // works (a view is a few pointers and counts): the tile loop reaches
    // them directly.
    const CTnsSource m_source;
    const TnsCollection& m_collection;
    const uint16_t m_linkClassLimit;
    TnsModel m_model;
    size_t m_pairCursor = 0;  // the first pair of the next tile

    // The tile being processed and the tiles its link ends designate.
    TnsTileRecord m_current;
    EndCache m_ends[4];
    LinksCache m_referenced[4];
};

// Reserves the lists that the tile processing appends one entry to per
// source node and per source link, at the source's totals.
void ReserveModelForSource(TnsModel& model, size_t nodes, size_t links);

// Fills the four steps of every record of the new tile table: the distance
// in records to the tiles TileId + 100000 and + 100001 (forward) and TileId
// - 100000 and - 100001 (backward), 0 where there is none.
void LinkTnsNeighbours(std::vector<TnsTileRecord>& tiles);

}  // namespace mapclip
