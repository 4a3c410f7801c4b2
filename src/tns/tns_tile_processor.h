// The tile processing of the network writer: the collected tiles become the
// sections of the new file, in a window that moves along with them.
//
// For each collected tile, in collection order, it decides which source
// nodes and links go into the new file, numbers the kept ones, writes each
// kept link's record at once, gives the link's two nodes their references,
// and adds the tile's record to the new tile table. A link's nodes lie in
// its own tile or in the earlier tiles its backward codes reach; a tile is
// complete once no later tile can reach it, and then its nodes' reference
// lists, reference starts, attributes, pair lists and its tile record are
// written, and it leaves the window.
//
// Which tiles a later tile can reach. The codes 1 and 2 of a link end
// designate the tiles TileId - 100000 and TileId - 100001 (the source's
// steps lead there), and the code 3 the record before the tile's in the
// source. In TileIds ascending, as the sweep hands them, so a tile whose
// TileId is more than 100001 below the next tile's can only be reached by
// the code 3, and only as the last tile of the new table: no tile of the
// source lies between the record before a tile and the tile itself. So the
// window holds the tiles from TileId - 100001 of the tile being processed
// on, and the last tile before them. A source whose steps lead elsewhere
// and reach a tile that has left the window does not fit its own tile
// table, and its processing fails. Tiles not in ascending order (no sweep
// hands them so) keep the whole table open to the end.
//
// What the processing reads is the source and the collection; it may run on
// a thread other than the sweep's. Its output goes to a section sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tns/tns_collector.h"
#include "tns/tns_model.h"
#include "tns/tns_results.h"
#include "tns/tns_sections.h"
#include "tns/tns_source.h"

namespace mapclip {

// Where the tile processing hands its results, in the order one thread
// gives them: each tile's kept link records, and the batches of tiles that
// are complete.
class CTnsProcessorOutput {
public:
    virtual void Links(std::vector<uint8_t>& records) = 0;
    virtual void Batch(TnsBatch& batch) = 0;

protected:
    ~CTnsProcessorOutput() = default;
};
class CTnsTileProcessor {
public:
    // Links of a class above linkClassLimit are dropped from clipped tiles.
    // moving: the tiles come in strictly ascending order, and the window
    // moves with them; otherwise the whole table stays open to the end.
    CTnsTileProcessor(const CTnsSource& source, const TnsCollection& collection, uint16_t linkClassLimit,
                      CTnsProcessorOutput& output, bool moving);

    // Processes collected tile index; tiles are processed once each, in
    // collection order. A tile the base level or the source file lacks is
    // skipped quietly. Raises CTnsSourceFault (or std::bad_alloc) when the
    // tile cannot be processed, CTnsBuildFault when completed tiles cannot
    // be written, and whatever the sink raises.
    void ProcessCollectedTile(size_t index, CTnsTileFinder& finder);

    // Once every tile is processed: completes the tiles left in the window.
    void Finish();

    // The counts and the extent of the new file, complete after Finish.
    const TnsModel& Model() const { return m_model; }
    // The processing's own copy of the source, for lookups on its thread.
    const CTnsSource& Source() const { return m_source; }

private:
    // The tile that one backward link-end code designates from the tile
    // being processed, found once per tile.
    struct EndCache {
        int32_t tile = -2;  // in the window; -1: not in the new file; -2: not looked up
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
    void NumberNode();
    void AppendLinks(uint32_t record, CTnsSource::Range links, const CollectedTile& entry, size_t pairsBegin,
                     bool& linksKept);
    void NotePairLists(uint32_t record);
    uint16_t RecordRef(uint16_t ref, const CollectedTile& tile, size_t pairsBegin) const;
    int32_t EndTileOf(uint32_t record, int code);
    uint32_t ReferencedLink(uint32_t record, uint16_t reference);
    const TnsTileRecord& EndTile(int code) const;
    std::vector<TnsRefEntry>& ReferencesOf(int code);
    int32_t NewNodeOfEnd(uint32_t record, int code, uint32_t local);
    void SetBackSteps(TnsTileRecord& tile) const;
    void SetForwardSteps(size_t tile);

    // Completing tiles: the window's first count tiles are written and
    // leave it.
    void NoteEvictable(uint32_t nextTileId);
    // Reference lists of written tiles, emptied, for the tiles to come.
    void KeepReferenceList(std::vector<TnsRefEntry>& list);
    std::vector<TnsRefEntry> TakeReferenceList();
    void Complete(size_t count);

    const CTnsSource m_source;
    const TnsCollection& m_collection;
    const uint16_t m_linkClassLimit;
    CTnsProcessorOutput& m_output;
    const bool m_ascending;
    TnsModel m_model;
    size_t m_pairCursor = 0;  // the first pair of the next tile

    // Tiles at the window's start that no later tile can reach, and the
    // references their nodes hold.
    size_t m_evictable = 0;
    uint64_t m_evictableReferences = 0;
    // Whether tiles have left the window, and the TileId of the last one.
    bool m_anyCompleted = false;
    uint32_t m_lastCompletedId = 0;

    // The tile being processed and the tiles its link ends designate.
    TnsTileRecord m_current;
    EndCache m_ends[4];
    LinksCache m_referenced[4];

    // The references the tile being processed gives its own nodes, and
    // how many the window holds.
    std::vector<TnsRefEntry> m_currentReferences;
    uint64_t m_windowReferences = 0;

    std::vector<uint8_t> m_links;
    TnsBatch m_batch;
    std::vector<std::vector<TnsRefEntry>> m_referencePool;
    size_t m_pooledEntries = 0;  // the room of the pooled lists
};

// Whether the tiles come in strictly ascending TileId order, as the sweep
// hands them.
bool TnsTilesAscending(const std::vector<CollectedTile>& tiles);

// Fills the four steps of every record of a tile table: the distance in
// records to the tiles TileId + 100000 and + 100001 (forward) and TileId
// - 100000 and - 100001 (backward), 0 where there is none.
void LinkTnsNeighbours(std::vector<TnsTileRecord>& tiles);

}  // namespace mapclip
