// CTnsTileProcessor's window: the tiles a later tile can still reach, their
// steps, and the batches of those that are complete.
#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "tns/tns_format.h"
#include "tns/tns_tile_processor.h"

namespace mapclip {

using namespace tns;

namespace {

// Tiles that no later tile can reach are written once their references
// make up half of the window's, or once this many have gathered.
constexpr size_t kMaxEvictable = 4096;
// Reference lists kept for reuse have room for this many entries in all,
// at most (4 MiB).
constexpr size_t kPooledEntries = size_t{1} << 18;

template <typename T>
void EraseFront(std::vector<T>& v, size_t n) {
    v.erase(v.begin(), v.begin() + static_cast<ptrdiff_t>(n));
}

}  // namespace

void CTnsTileProcessor::Finish() {
    if (m_model.tiles.empty()) return;
    if (!m_ascending) LinkTnsNeighbours(m_model.tiles);
    Complete(m_model.tiles.size());
}

// The backward steps of a tile about to join the table, from the tiles
// before it (the window holds every tile from TileId - 100001 on).
void CTnsTileProcessor::SetBackSteps(TnsTileRecord& tile) const {
    const std::vector<TnsTileRecord>& tiles = m_model.tiles;
    const uint64_t r = m_model.TileCount();
    const uint32_t behind = tile.tileId - kTileIdFactor;
    const auto p = static_cast<size_t>(
        std::upper_bound(tiles.begin(), tiles.end(), behind,
                         [](uint32_t id, const TnsTileRecord& t) { return id < t.tileId; }) -
        tiles.begin());
    if (p == 0) return;
    const size_t b = p - 1;
    const uint64_t distance = r - (m_model.tileBase + b);
    const uint32_t id = tiles[b].tileId;
    if (id == behind) {
        tile.backX = static_cast<uint16_t>(distance);
        if (b > 0 && tiles[b - 1].tileId == behind - 1)
            tile.backDiagonal = static_cast<uint16_t>(distance + 1);
    } else if (id == behind - 1) {
        tile.backDiagonal = static_cast<uint16_t>(distance);
    }
}

// The forward steps of a window tile that no later tile can reach: every
// tile up to TileId + 100001 is in.
void CTnsTileProcessor::SetForwardSteps(size_t r) {
    std::vector<TnsTileRecord>& tiles = m_model.tiles;
    TnsTileRecord& tile = tiles[r];
    const uint32_t ahead = tile.tileId + kTileIdFactor;
    const auto q = static_cast<size_t>(
        std::lower_bound(tiles.begin() + static_cast<ptrdiff_t>(r + 1), tiles.end(), ahead,
                         [](const TnsTileRecord& t, uint32_t id) { return t.tileId < id; }) -
        tiles.begin());
    if (q >= tiles.size()) return;
    const uint32_t id = tiles[q].tileId;
    if (id == ahead) {
        tile.forwardX = static_cast<uint16_t>(q - r);
        if (q + 1 < tiles.size() && tiles[q + 1].tileId == ahead + 1)
            tile.forwardDiagonal = static_cast<uint16_t>(q + 1 - r);
    } else if (id == ahead + 1) {
        tile.forwardDiagonal = static_cast<uint16_t>(q - r);
    }
}

void CTnsTileProcessor::KeepReferenceList(std::vector<TnsRefEntry>& list) {
    const size_t room = list.capacity();
    if (room == 0 || room > kPooledEntries - m_pooledEntries) return;
    try {
        m_referencePool.push_back(std::move(list));
    } catch (const std::bad_alloc&) {
        return;  // the list is freed instead
    }
    m_referencePool.back().clear();
    m_pooledEntries += room;
}

std::vector<TnsRefEntry> CTnsTileProcessor::TakeReferenceList() {
    if (m_referencePool.empty()) return std::vector<TnsRefEntry>();
    std::vector<TnsRefEntry> list = std::move(m_referencePool.back());
    m_referencePool.pop_back();
    m_pooledEntries -= list.capacity();
    return list;
}

// Before the tile nextTileId is processed: the window's tiles more than
// 100001 below it, but the last one, can be reached by no tile from here on
// (the tiles come in ascending order). They are written once there are
// enough of them to be worth a pass over the window's references.
void CTnsTileProcessor::NoteEvictable(uint32_t nextTileId) {
    const int64_t bound = static_cast<int64_t>(nextTileId) - static_cast<int64_t>(kTileIdDiagonal);
    const std::vector<TnsTileRecord>& tiles = m_model.tiles;
    while (m_evictable + 1 < tiles.size() && static_cast<int64_t>(tiles[m_evictable].tileId) < bound) {
        const uint32_t g0 = tiles[m_evictable].firstNode;
        const uint32_t g1 = tiles[m_evictable + 1].firstNode;
        for (uint32_t g = g0; g < g1; ++g)
            m_evictableReferences += m_model.referenceCounts[g - m_model.countBase];
        ++m_evictable;
    }
    if (m_evictable == 0) return;
    if (2 * m_evictableReferences >= m_windowReferences || m_evictable >= kMaxEvictable)
        Complete(m_evictable);
}

// Takes the window's first count tiles out of it, with their nodes, pair
// sources and references, and hands them on to be written.
void CTnsTileProcessor::Complete(size_t count) {
    TnsModel& m = m_model;
    TnsBatch& batch = m_batch;
    const uint32_t g0 = m.tiles.front().firstNode;
    const uint32_t g1 = count < m.tiles.size() ? m.tiles[count].firstNode : m.nodeCount;
    try {
        if (g0 != m.countBase || g1 < g0 || g1 - g0 > m.referenceCounts.size()) throw CTnsBuildFault();
        if (m_ascending)
            for (size_t r = 0; r < count; ++r) SetForwardSteps(r);
    } catch (const CTnsBuildFault&) {
        throw;
    } catch (...) {
        throw CTnsBuildFault();
    }
    const auto take = [](auto& from, auto& to, size_t n) {
        to.assign(from.begin(), from.begin() + static_cast<ptrdiff_t>(n));
        EraseFront(from, n);
    };
    batch.g0 = g0;
    batch.g1 = g1;
    batch.tileBase = m.tileBase;
    batch.entryBase = m.entryBase;
    batch.pairSourceBase = m.pairSourceBase;
    const uint64_t entriesEnd =
        count < m.tiles.size() ? m.tiles[count].nodesBegin : m.entryBase + m.nodes.size();
    take(m.nodes, batch.nodes, static_cast<size_t>(entriesEnd - m.entryBase));
    take(m.pairSourceOf, batch.pairSourceOf, static_cast<size_t>(entriesEnd - m.entryBase));
    m.entryBase = entriesEnd;
    const uint64_t tilesEnd = m.tileBase + count;
    size_t sources = 0;
    while (sources < m.pairSources.size() && m.pairSources[sources].tile < tilesEnd) ++sources;
    const uint64_t linksEnd = sources < m.pairSources.size() ? m.pairSources[sources].linksBegin
                                                             : m.pairLinkBase + m.pairSourceLinks.size();
    take(m.pairSources, batch.pairSources, sources);
    m.pairSourceBase += sources;
    batch.pairLinkBase = m.pairLinkBase;
    take(m.pairSourceLinks, batch.pairSourceLinks, static_cast<size_t>(linksEnd - m.pairLinkBase));
    m.pairLinkBase = linksEnd;
    take(m.referenceCounts, batch.counts, g1 - g0);
    m.countBase = g1;
    m_lastCompletedId = m.tiles[count - 1].tileId;
    m_anyCompleted = true;
    take(m.tiles, batch.tiles, count);
    // The lists of the batch that was written before this one come back
    // for later tiles: memory this thread has used is faster to fill than
    // memory fresh from the allocator.
    for (std::vector<TnsRefEntry>& list : batch.references) KeepReferenceList(list);
    batch.references.clear();
    batch.references.resize(count);
    for (size_t r = 0; r < count; ++r) {
        m_windowReferences -= m.references[r].size();
        batch.references[r] = std::move(m.references[r]);
    }
    EraseFront(m.references, count);
    m.tileBase = tilesEnd;
    m_evictable = count < m_evictable ? m_evictable - count : 0;
    m_evictableReferences = 0;
    for (size_t r = 0; r < m_evictable; ++r) {
        const uint32_t a = m.tiles[r].firstNode;
        const uint32_t b = m.tiles[r + 1].firstNode;
        for (uint32_t g = a; g < b; ++g) m_evictableReferences += m.referenceCounts[g - m.countBase];
    }
    m_output.Batch(batch);
}
}  // namespace mapclip
