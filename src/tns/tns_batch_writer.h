// The writing of the sections of completed tiles, batch by batch, on
// whichever thread the batches are handed to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "io/parallel.h"
#include "tns/tns_model.h"
#include "tns/tns_sections.h"
#include "tns/tns_source.h"

namespace mapclip {

// Writes the sections of completed batches, one after the other: each
// node's reference list, ordered by the node at the other end and then by
// the source position (the order of the links among equal keys), the
// reference starts, the pair lists rebuilt with the positions the
// references now have, the node attributes and the tile records. It keeps
// the running totals the later batches and the header need.
class CTnsBatchWriter {
public:
    explicit CTnsBatchWriter(const CTnsSource& source) : m_source(source) {}

    // A batch is shared out only when it holds this many references, in
    // up to this many parts per thread (the tiles differ in size).
    static constexpr uint64_t kMinParallelReferences = 8192;
    static constexpr size_t kPartsPerThread = 4;

    // The team that shares out the work of batches of at least
    // minReferences references from here on (none: the calling thread does
    // it all). The team is used only from the thread that calls Write.
    void SetTeam(CWorkerTeam* team, uint64_t minReferences = kMinParallelReferences) {
        m_team = team;
        m_minParallelReferences = minReferences;
    }

    // Raises CTnsBuildFault when the batch does not agree with itself or
    // the source (or memory runs out), and whatever the sink raises.
    void Write(const TnsBatch& batch, CTnsSectionSink& sink);

    uint64_t ReferencesWritten() const { return m_referencesWritten; }
    uint32_t PairTotal() const { return m_pairTotal; }  // pair section bytes
    uint32_t PairBytes() const { return m_pairBytes; }  // without the count bytes
    const TnsTileRecord& LastTile() const { return m_lastTile; }

private:
    void WriteBatch(const TnsBatch& batch, CTnsSectionSink& sink);
    size_t PartsFor(size_t count, uint64_t total) const;
    void RunParts(size_t parts, const std::function<void(size_t)>& fn);
    void PlaceAndOrder(const TnsBatch& batch, size_t r0, size_t r1, uint32_t n0, uint32_t n1);
    static uint16_t SourcePosition(const TnsBatch& batch, uint64_t source, uint32_t link, int occurrence);

    const CTnsSource m_source;
    CWorkerTeam* m_team = nullptr;
    uint64_t m_minParallelReferences = kMinParallelReferences;
    uint64_t m_referencesWritten = 0;
    uint32_t m_pairTotal = 0;
    uint32_t m_pairBytes = 0;
    TnsTileRecord m_lastTile;

    // Work lists reused from batch to batch.
    std::vector<uint8_t> m_bytes;
    std::vector<uint8_t> m_startBytes;
    std::vector<uint32_t> m_partNodes;  // the first node of each part, from g0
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

}  // namespace mapclip
