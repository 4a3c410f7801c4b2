// The first phase of the network writer: during the tile sweep, every base
// tile taken is recorded with the record position pairs the base level
// writer reported for it; and the lookup of a tile's record in the source
// tile table, which the collection and the tile processing share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tns/tns_results.h"
#include "tns/tns_source.h"

namespace mapclip {

// Finds the record of a TileId in the source tile table: records 0 to the
// tile count, the closing record included; TileIds compare as unsigned
// numbers. It remembers the record it found last and answers a repeated
// lookup of the same tile from it. A copy searches on its own and leaves
// the memory of the one it was copied from as it was.
class CTnsTileFinder {
public:
    explicit CTnsTileFinder(const CTnsSource& source) : m_source(&source) {}

    // The record of tileId; when the table has none, the first record when
    // tileId is below the first record's, else the first record above it
    // (the closing record at the end). Callers only test whether the
    // record has the TileId asked for. A record outside the mapping raises
    // CTnsSourceFault.
    uint32_t Find(uint32_t tileId);
    void Forget() { m_lastFound = -1; }

private:
    const CTnsSource* m_source;
    int64_t m_lastFound = -1;
};

// One tile recorded by AddTile.
struct CollectedTile {
    uint32_t tile = 0;
    bool whole = false;
    size_t pairCount = 0;  // record reference pairs handed with it
    // Of a whole tile, the bytes of records the base level kept (its walk
    // may end early at a record of a higher class); -1: all of them.
    int32_t keptBytes = -1;
    // Whether the base level holds the tile, asked when the tile was
    // recorded: a tile it lacks is skipped by the tile processing.
    bool inBase = true;
};

// What the sweep collected: the tiles in call order (ascending TileIds from
// the sweep) and the record position pairs of all of them in the same
// order; entry k of the two pair lists form one pair, and a tile's pairs
// follow those of the tiles before it.
struct TnsCollection {
    std::vector<CollectedTile> tiles;
    std::vector<uint16_t> oldRecordRefs;
    std::vector<uint16_t> newRecordRefs;
    // Set when AddTile met a failure inside (a source that does not fit, or
    // memory exhausted): a tile was lost, so the network must not be
    // reported complete.
    bool failed = false;
};

class CTnsCollector {
public:
    // Records a taken tile (see CTnsWriter::AddTile). source may be closed:
    // nothing is recorded then, and pairs handed over are reported.
    Status AddTile(const CTnsSource& source, CTnsTileFinder& finder, uint32_t tileId, bool whole,
                   int32_t count, const int32_t* oldRefs, const int32_t* newRefs, int32_t keptBytes,
                   bool inBase = true);

    const TnsCollection& Collection() const { return m_collection; }
    // The pairs have served once every tile is processed.
    void ReleasePairs();
    void Reset();

private:
    TnsCollection m_collection;
};

}  // namespace mapclip
