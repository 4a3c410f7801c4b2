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
#include <exception>
#include <vector>

#include "tns/tns_collector.h"
#include "tns/tns_model.h"
#include "tns/tns_results.h"
#include "tns/tns_source.h"

namespace mapclip {

// The sections of the new file that are written while the tiles are
// processed, in the file's order.
enum class TnsSection { kReferences, kReferenceStarts, kLinks, kNodeAttributes, kPairLists, kTileTable };
inline constexpr int kTnsSectionCount = 6;

// Where the processing hands the bytes of each section, in the order they
// stand in it.
class CTnsSectionSink {
public:
    virtual void Append(TnsSection section, const uint8_t* bytes, size_t length) = 0;

protected:
    ~CTnsSectionSink() = default;
};

// A run of completed tiles taken out of the window: what is needed to write
// their sections. The entries of each list are those of the batch's tiles;
// each base counts the entries before them.
struct TnsBatch {
    uint64_t tileBase = 0;
    std::vector<TnsTileRecord> tiles;  // with their steps
    uint64_t entryBase = 0;
    std::vector<int32_t> nodes;
    std::vector<uint64_t> pairSourceOf;
    uint64_t pairSourceBase = 0;
    std::vector<TnsPairSource> pairSources;
    uint64_t pairLinkBase = 0;
    std::vector<uint32_t> pairSourceLinks;
    // The kept nodes [g0, g1), their reference counts, and their
    // references, tile by tile, in the order of the links.
    uint32_t g0 = 0;
    uint32_t g1 = 0;
    std::vector<uint32_t> counts;
    std::vector<std::vector<TnsRefEntry>> references;
};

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

// Raised when a tile's references and pair lists do not agree with the
// tiles that were processed (a source that does not fit itself), or when
// memory runs out while they are built.
class CTnsBuildFault : public std::exception {
public:
    const char* what() const noexcept override { return "network references do not fit"; }
};

// Raised by a sink when a section's bytes cannot be written.
class CTnsSectionFault : public std::exception {
public:
    explicit CTnsSectionFault(TnsSection section) : m_section(section) {}
    TnsSection Section() const { return m_section; }
    const char* what() const noexcept override { return "network section not written"; }

private:
    TnsSection m_section;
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
    uint16_t RecordRef(uint32_t link, const CollectedTile& tile, size_t pairsBegin) const;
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
};

// Writes the sections of completed batches, one after the other: each
// node's reference list, ordered by the node at the other end and then by
// the source position (the order of the links among equal keys), the
// reference starts, the pair lists rebuilt with the positions the
// references now have, the node attributes and the tile records. It keeps
// the running totals the later batches and the header need.
class CTnsBatchWriter {
public:
    explicit CTnsBatchWriter(const CTnsSource& source) : m_source(source) {}

    // Raises CTnsBuildFault when the batch does not agree with itself or
    // the source (or memory runs out), and whatever the sink raises.
    void Write(const TnsBatch& batch, CTnsSectionSink& sink);

    uint64_t ReferencesWritten() const { return m_referencesWritten; }
    uint32_t PairTotal() const { return m_pairTotal; }  // pair section bytes
    uint32_t PairBytes() const { return m_pairBytes; }  // without the count bytes
    const TnsTileRecord& LastTile() const { return m_lastTile; }

private:
    void WriteBatch(const TnsBatch& batch, CTnsSectionSink& sink);
    static uint16_t SourcePosition(const TnsBatch& batch, uint64_t source, uint32_t link, int occurrence);

    const CTnsSource m_source;
    uint64_t m_referencesWritten = 0;
    uint32_t m_pairTotal = 0;
    uint32_t m_pairBytes = 0;
    TnsTileRecord m_lastTile;

    // Work lists reused from batch to batch.
    std::vector<uint8_t> m_bytes;
    std::vector<TnsRefEntry> m_lists;
    std::vector<uint32_t> m_starts;
    std::vector<uint32_t> m_fill;
    std::vector<uint64_t> m_sourceOf;
    std::vector<uint16_t> m_pairOffsets;
    std::vector<uint32_t> m_tilePairStarts;
    std::vector<int64_t> m_moved;
    // The source pair list being rebuilt, its pairs from index 1.
    uint8_t m_pairList[1 + CTnsSource::kMaxPairListLength] = {};
};

// Whether the tiles come in strictly ascending TileId order, as the sweep
// hands them.
bool TnsTilesAscending(const std::vector<CollectedTile>& tiles);

// Fills the four steps of every record of a tile table: the distance in
// records to the tiles TileId + 100000 and + 100001 (forward) and TileId
// - 100000 and - 100001 (backward), 0 where there is none.
void LinkTnsNeighbours(std::vector<TnsTileRecord>& tiles);

}  // namespace mapclip
