// CTnsTileProcessor: the collected tiles become the sections of the new
// file, in a window of tiles that moves along with them.
#include "tns/tns_tile_processor.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "io/bytes.h"
#include "tns/tns_format.h"

namespace mapclip {

using namespace tns;

namespace {

// A source position a reference list does not hold.
constexpr uint16_t kNoPosition = 0xFFFF;
// The self code's entry of the end caches: the tile being processed.
constexpr int32_t kCurrentTile = -3;
constexpr int32_t kNotLookedUp = -2;
// Tiles that no later tile can reach are written once their references
// make up half of the window's, or once this many have gathered.
constexpr size_t kMaxEvictable = 4096;

bool StrictlyAscending(const std::vector<CollectedTile>& tiles) {
    for (size_t i = 1; i < tiles.size(); ++i)
        if (tiles[i].tile <= tiles[i - 1].tile) return false;
    return true;
}

template <typename T>
void EraseFront(std::vector<T>& v, size_t n) {
    v.erase(v.begin(), v.begin() + static_cast<ptrdiff_t>(n));
}

}  // namespace

CTnsTileProcessor::CTnsTileProcessor(const CTnsSource& source, const TnsCollection& collection,
                                     uint16_t linkClassLimit, CTnsProcessorOutput& output, bool moving)
    : m_source(source),
      m_collection(collection),
      m_linkClassLimit(linkClassLimit),
      m_output(output),
      m_ascending(moving) {}

bool TnsTilesAscending(const std::vector<CollectedTile>& tiles) {
    return StrictlyAscending(tiles);
}

void CTnsTileProcessor::ProcessCollectedTile(size_t index, CTnsTileFinder& finder) {
    const CollectedTile& entry = m_collection.tiles[index];
    const size_t pairsBegin = m_pairCursor;
    // The pair cursor moves past the tile's pairs, also for a tile skipped.
    m_pairCursor += entry.pairCount;
    // Tiles the ones from here on cannot reach are complete.
    if (m_ascending) NoteEvictable(entry.tile);
    // A tile the base level or the source file lacks is skipped quietly;
    // so is the source's closing record.
    const uint32_t tileId = entry.tile;
    if (!entry.inBase) return;
    const uint32_t record = finder.Find(tileId);
    if (m_source.RecordTileId(record) != tileId || tileId == m_source.RecordTileId(m_source.TileCount()))
        return;
    ProcessTile(index, record, pairsBegin);
}

void CTnsTileProcessor::Finish() {
    if (m_model.tiles.empty()) return;
    if (!m_ascending) LinkTnsNeighbours(m_model.tiles);
    Complete(m_model.tiles.size());
}

// Processes the tile of collected entry index, found at record of the
// source tile table.
void CTnsTileProcessor::ProcessTile(size_t index, uint32_t record, size_t pairsBegin) {
    const CollectedTile& entry = m_collection.tiles[index];
    const uint32_t tileId = entry.tile;
    const CTnsSource::Range nodes = m_source.Nodes(record);
    const CTnsSource::Range links = m_source.Links(record);

    TnsTileRecord& tile = m_current;
    tile = TnsTileRecord();
    tile.tileId = tileId;
    tile.firstNode = m_model.nodeCount;
    tile.firstLink = m_model.linkCount;
    tile.sourceFirstNode = nodes.first;
    tile.nodesBegin = m_model.entryBase + m_model.nodes.size();
    tile.nodeCount = nodes.count;
    tile.whole = entry.whole;
    for (EndCache& end : m_ends) end = EndCache();
    for (LinksCache& referenced : m_referenced) referenced = LinksCache();
    m_currentReferences.reserve(2 * static_cast<size_t>(links.count));
    m_ends[kCodeSelf].tile = kCurrentTile;
    m_ends[kCodeSelf].bounded = true;
    m_ends[kCodeSelf].bound = nodes.count;

    if (entry.whole)
        KeepWholeTileNodes(nodes);
    else
        ChooseClippedTileNodes(index, record, nodes);
    const bool nodesKept = m_model.nodeCount != tile.firstNode;
    // The pair sources first: the references the links give the tile's own
    // nodes carry their source positions.
    if (nodesKept) NotePairLists(record);
    bool linksKept = false;
    AppendLinks(record, links, entry, pairsBegin, linksKept);

    // A tile that keeps nothing gets no record and leaves the extent alone;
    // no later link can reach its nodes.
    if (nodesKept || linksKept) {
        if (m_ascending) SetBackSteps(tile);
        m_model.tiles.push_back(tile);
        m_model.references.push_back(std::move(m_currentReferences));
        m_currentReferences = std::vector<TnsRefEntry>();
        const auto x = static_cast<int32_t>(tileId / kTileIdFactor);
        const auto y = static_cast<int32_t>(tileId % kTileIdFactor);
        m_model.minX = std::min(m_model.minX, x);
        m_model.minY = std::min(m_model.minY, y);
        m_model.maxX = std::max(m_model.maxX, x + 1);
        m_model.maxY = std::max(m_model.maxY, y + 1);
    } else {
        const auto begin = static_cast<size_t>(tile.nodesBegin - m_model.entryBase);
        m_model.nodes.resize(begin);
        m_model.pairSourceOf.resize(begin);
    }
}

// Gives a kept node the next new number, with no references counted yet.
void CTnsTileProcessor::NumberNode() {
    m_model.nodes.push_back(static_cast<int32_t>(m_model.nodeCount++));
    m_model.pairSourceOf.push_back(TnsModel::kNoPairSource);
    m_model.referenceCounts.push_back(0);
}

void CTnsTileProcessor::KeepWholeTileNodes(CTnsSource::Range nodes) {
    const size_t begin = m_model.nodes.size();
    m_model.nodes.resize(begin + nodes.count);
    for (size_t i = begin; i < m_model.nodes.size(); ++i)
        m_model.nodes[i] = static_cast<int32_t>(m_model.nodeCount++);
    m_model.pairSourceOf.resize(m_model.nodes.size(), TnsModel::kNoPairSource);
    m_model.referenceCounts.resize(m_model.referenceCounts.size() + nodes.count, 0);
}

// A node of a clipped tile is kept when one of its links is of a class that
// clipped tiles keep, or lies in a forward neighbour that was taken whole
// (that tile keeps the link and needs the node). The forward code 3 is taken
// to be the tile TileId + 1.
void CTnsTileProcessor::ChooseClippedTileNodes(size_t index, uint32_t record, CTnsSource::Range nodes) {
    const std::vector<CollectedTile>& collected = m_collection.tiles;
    const uint32_t tileId = collected[index].tile;
    bool wholeX = false;
    bool wholeDiagonal = false;
    bool wholeNext = false;
    for (size_t i = index; i < collected.size(); ++i) {
        const CollectedTile& c = collected[i];
        if (c.tile == tileId + kTileIdFactor) {
            wholeX = c.whole;
        } else if (c.tile == tileId + kTileIdDiagonal) {
            wholeDiagonal = c.whole;
            break;
        } else if (c.tile == tileId + 1) {
            wholeNext = c.whole;
        }
        if (c.tile > tileId + kTileIdFactor) break;
    }

    for (uint32_t j = nodes.first; j - nodes.first < nodes.count; ++j) {
        uint64_t begin = 0;
        uint64_t end = 0;
        m_source.NodeReferences(j, begin, end);
        bool kept = false;
        for (uint64_t pos = begin; pos < end && !kept; ++pos) {
            const uint16_t reference = m_source.Reference(pos);
            const uint32_t link = ReferencedLink(record, reference);
            const int code = reference >> kReferenceCodeShift;
            kept = m_source.LinkClass(link) <= m_linkClassLimit || (code == kCodeX && wholeX) ||
                   (code == kCodeDiagonal && wholeDiagonal) || (code == kCodeAdjacent && wholeNext);
        }
        if (kept) {
            NumberNode();
        } else {
            m_model.nodes.push_back(-1);
            m_model.pairSourceOf.push_back(TnsModel::kNoPairSource);
        }
    }
}

// The window index of the tile a backward link-end code designates from the
// tile being processed, -1 when the new file does not hold it. Found once
// per tile and code: the window does not change while a tile is processed,
// and the tile being processed is not in it yet. A tile that has left the
// window (or is about to) can only be designated by a source whose steps
// lead elsewhere than its tile table says.
int32_t CTnsTileProcessor::EndTileOf(uint32_t record, int code) {
    EndCache& end = m_ends[code];
    if (end.tile != kNotLookedUp) return end.tile;
    end.tile = -1;
    const uint32_t id = m_source.RecordTileId(m_source.Neighbour(record, -code));
    const std::vector<TnsTileRecord>& tiles = m_model.tiles;
    size_t i = tiles.size();
    while (i > m_evictable && tiles[i - 1].tileId > id) --i;
    if (i > m_evictable) {
        if (tiles[i - 1].tileId == id) end.tile = static_cast<int32_t>(i - 1);
        return end.tile;
    }
    const bool closed = m_evictable > 0 || m_anyCompleted;
    const uint32_t lastClosed = m_evictable > 0 ? tiles[m_evictable - 1].tileId : m_lastCompletedId;
    if (closed && id <= lastClosed) throw CTnsSourceFault();
    return end.tile;
}

std::vector<TnsRefEntry>& CTnsTileProcessor::ReferencesOf(int code) {
    return code == kCodeSelf ? m_currentReferences
                             : m_model.references[static_cast<size_t>(m_ends[code].tile)];
}

const TnsTileRecord& CTnsTileProcessor::EndTile(int code) const {
    return code == kCodeSelf ? m_current : m_model.tiles[static_cast<size_t>(m_ends[code].tile)];
}

// The new number of a link end's node (-1: dropped), the end's tile being
// the one being processed or one EndTileOf found in the new file. A local
// index outside the source tile's nodes means the source's tiles and links
// disagree.
int32_t CTnsTileProcessor::NewNodeOfEnd(uint32_t record, int code, uint32_t local) {
    EndCache& end = m_ends[code];
    const TnsTileRecord& tile = EndTile(code);
    if (!end.bounded) {
        end.bound = std::min(m_source.Nodes(m_source.Neighbour(record, -code)).count, tile.nodeCount);
        end.bounded = true;
    }
    if (local >= end.bound) throw CTnsSourceFault();
    return m_model.nodes[static_cast<size_t>(tile.nodesBegin - m_model.entryBase) + local];
}

// The source link a reference held by a node of the tile being processed
// names: the local link of the tile its forward code designates, whose
// links are looked up once per tile.
uint32_t CTnsTileProcessor::ReferencedLink(uint32_t record, uint16_t reference) {
    const int code = reference >> kReferenceCodeShift;
    LinksCache& cache = m_referenced[code];
    if (!cache.known) {
        cache.links = m_source.Links(code == kCodeSelf ? record : m_source.Neighbour(record, code));
        cache.known = true;
    }
    const uint32_t local = reference & kReferenceLocalMask;
    if (local >= cache.links.count) throw CTnsSourceFault();
    return cache.links.first + local;
}

// A link is kept when each of its nodes lies in this tile or in a tile the
// new file already holds, and that node itself was kept: a link whose node
// was dropped would name another node of the new file. A kept link's record
// is written at once, with its nodes' local indices in the new file and its
// record reference translated, and it gives each of its nodes a reference.
void CTnsTileProcessor::AppendLinks(uint32_t record, CTnsSource::Range links, const CollectedTile& entry,
                                    size_t pairsBegin, bool& linksKept) {
    m_links.clear();
    for (uint32_t m = links.first; m - links.first < links.count; ++m) {
        if (!entry.whole && m_source.LinkClass(m) > m_linkClassLimit) continue;
        const CTnsSource::LinkRecord source = m_source.Link(m);
        const uint16_t endA = LoadU16(source.bytes + kLinkOffEndA);
        const uint16_t endB = LoadU16(source.bytes + kLinkOffEndB);
        const uint16_t endBTile = LoadU16(source.bytes + kLinkOffEndBTile);
        const int codeA = endA & kLinkCodeMask;
        const int codeB = endBTile & kLinkCodeMask;
        if (codeA != kCodeSelf && EndTileOf(record, codeA) < 0) continue;
        if (codeB != kCodeSelf && EndTileOf(record, codeB) < 0) continue;
        const uint32_t localA = (endA >> kLinkEndALocalShift) & kLinkNodeLocalMask;
        const uint32_t localB = endB >> kLinkEndBLocalShift;
        const int32_t newA = NewNodeOfEnd(record, codeA, localA);
        const int32_t newB = NewNodeOfEnd(record, codeB, localB);
        if (newA < 0 || newB < 0) continue;

        const uint32_t firstA = EndTile(codeA).firstNode;
        const uint32_t firstB = EndTile(codeB).firstNode;
        const uint32_t k = m_model.linkCount++;
        const auto local = static_cast<uint16_t>(k - m_current.firstLink);
        linksKept = true;

        const size_t at = m_links.size();
        m_links.resize(at + kLinkSize);
        uint8_t* out = m_links.data() + at;
        std::memcpy(out, source.bytes, kLinkSize);
        const uint32_t newLocalA = static_cast<uint32_t>(newA) - firstA;
        const auto keepA = static_cast<uint16_t>(~(kLinkNodeLocalMask << kLinkEndALocalShift));
        StoreU16(out + kLinkOffEndA, static_cast<uint16_t>((endA & keepA) | ((newLocalA & kLinkNodeLocalMask)
                                                                             << kLinkEndALocalShift)));
        const uint32_t newLocalB = static_cast<uint32_t>(newB) - firstB;
        StoreU16(out + kLinkOffEndB,
                 static_cast<uint16_t>((newLocalB << kLinkEndBLocalShift) | (endB & kLinkEndBCarriedMask)));
        StoreU16(out + kLinkOffRecordRef, RecordRef(m, entry, pairsBegin));

        const auto a = static_cast<uint32_t>(newA);
        const auto b = static_cast<uint32_t>(newB);
        ReferencesOf(codeA).push_back(
            TnsRefEntry{a, b, m, static_cast<uint16_t>((codeA << kReferenceCodeShift) + local), 0});
        ReferencesOf(codeB).push_back(
            TnsRefEntry{b, a, m, static_cast<uint16_t>((codeB << kReferenceCodeShift) + local),
                        static_cast<uint16_t>(a == b ? 1 : 0)});
        m_windowReferences += 2;
        ++m_model.referenceCounts[a - m_model.countBase];
        ++m_model.referenceCounts[b - m_model.countBase];
    }
    if (!m_links.empty()) m_output.Links(m_links);
}

// Notes every kept node of the tile being processed that has a pair list,
// with the links of its source reference list. The lists themselves are
// rebuilt once the node's reference list is complete: a node's references
// reach links of later tiles, which are not decided yet.
void CTnsTileProcessor::NotePairLists(uint32_t record) {
    const auto begin = static_cast<size_t>(m_current.nodesBegin - m_model.entryBase);
    for (size_t i = begin; i < m_model.nodes.size(); ++i) {
        if (m_model.nodes[i] < 0) continue;
        const uint32_t node = m_current.sourceFirstNode + static_cast<uint32_t>(i - begin);
        const uint16_t attribute = m_source.NodeAttribute(node);
        if ((attribute >> kPairOffsetShift) == kNoPairList) continue;
        TnsPairSource p;
        p.node = m_model.entryBase + i;
        p.tile = m_model.TileCount();  // the record this tile is about to get
        p.list = m_source.PairList(record, attribute);
        uint64_t from = 0;
        uint64_t to = 0;
        m_source.NodeReferences(node, from, to);
        p.linksBegin = m_model.pairLinkBase + m_model.pairSourceLinks.size();
        for (uint64_t pos = from; pos < to; ++pos)
            m_model.pairSourceLinks.push_back(ReferencedLink(record, m_source.Reference(pos)));
        p.linksCount =
            static_cast<uint32_t>(m_model.pairLinkBase + m_model.pairSourceLinks.size() - p.linksBegin);
        m_model.pairSources.push_back(p);
        m_model.pairSourceOf[i] = m_model.pairSourceBase + m_model.pairSources.size() - 1;
    }
}

// A kept link's record reference: unchanged in a whole tile, as far as the
// base level kept its records (a whole tile keeps them from the start, up to
// where its walk ended); in a clipped tile translated through the position
// pairs the base level writer reported. A link whose record the base level
// writer did not keep stands for no record (0).
uint16_t CTnsTileProcessor::RecordRef(uint32_t link, const CollectedTile& tile, size_t pairsBegin) const {
    const uint16_t ref = m_source.LinkWord(link, kLinkOffRecordRef);
    if (tile.whole || ref == 0) {
        const bool kept = tile.keptBytes < 0 || ref <= tile.keptBytes;
        return kept ? ref : 0;
    }
    const std::vector<uint16_t>& oldRefs = m_collection.oldRecordRefs;
    const size_t pairsEnd = std::min(pairsBegin + tile.pairCount, oldRefs.size());
    for (size_t k = pairsBegin; k < pairsEnd; ++k)
        if (oldRefs[k] == ref) return m_collection.newRecordRefs[k];
    return 0;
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

// Where link stood in the source reference list of a kept node with a pair
// list (the occurrence-th time it stands there: a link from the node back to
// itself stands twice); 0 for other nodes, whose order among equal keys
// nothing depends on. Positions from kNoPosition on all read as kNoPosition;
// a pair list names none of them.
uint16_t CTnsBatchWriter::SourcePosition(const TnsBatch& b, uint64_t source, uint32_t link, int occurrence) {
    if (source == TnsModel::kNoPairSource || source < b.pairSourceBase ||
        source - b.pairSourceBase >= b.pairSources.size())
        return 0;
    const TnsPairSource& p = b.pairSources[static_cast<size_t>(source - b.pairSourceBase)];
    if (p.linksBegin < b.pairLinkBase ||
        p.linksBegin - b.pairLinkBase + p.linksCount > b.pairSourceLinks.size())
        throw CTnsBuildFault();
    const uint32_t* links = b.pairSourceLinks.data() + (p.linksBegin - b.pairLinkBase);
    int seen = 0;
    for (size_t i = 0; i < p.linksCount && i < kNoPosition; ++i) {
        if (links[i] != link) continue;
        if (seen++ == occurrence) return static_cast<uint16_t>(i);
    }
    return kNoPosition;
}

void CTnsBatchWriter::Write(const TnsBatch& batch, CTnsSectionSink& sink) {
    try {
        WriteBatch(batch, sink);
    } catch (const CTnsSectionFault&) {
        throw;
    } catch (const CTnsBuildFault&) {
        throw;
    } catch (...) {
        throw CTnsBuildFault();
    }
}

// The sections of the nodes [g0, g1) of the window's first count tiles:
// each node's reference list, ordered by the node at the other end and then
// by the source position (the order of the links among equal keys), the
// reference starts, the pair lists rebuilt from the source lists with the
// positions the references now have, the node attributes and the tile
// records.
void CTnsBatchWriter::WriteBatch(const TnsBatch& b, CTnsSectionSink& sink) {
    const uint32_t g0 = b.g0;
    const uint32_t g1 = b.g1;
    const size_t n = g1 - g0;
    const size_t count = b.tiles.size();
    if (b.counts.size() != n || count == 0) throw CTnsBuildFault();

    // Each node's list, placed in the order of the links.
    m_starts.resize(n + 1);
    uint32_t total = 0;
    for (size_t g = 0; g < n; ++g) {
        m_starts[g] = total;
        total += b.counts[g];
    }
    m_starts[n] = total;
    m_lists.resize(total);
    m_fill.assign(m_starts.begin(), m_starts.end() - 1);
    // The pair source of each node, if it has one.
    m_sourceOf.assign(n, TnsModel::kNoPairSource);
    for (size_t i = 0; i < b.nodes.size(); ++i) {
        const int32_t g = b.nodes[i];
        if (g < 0) continue;
        if (static_cast<uint32_t>(g) < g0 || static_cast<uint32_t>(g) >= g1) throw CTnsBuildFault();
        m_sourceOf[static_cast<uint32_t>(g) - g0] = b.pairSourceOf[i];
    }
    for (const std::vector<TnsRefEntry>& tile : b.references) {
        for (const TnsRefEntry& e : tile) {
            if (e.node < g0 || e.node >= g1) throw CTnsBuildFault();
            uint32_t& next = m_fill[e.node - g0];
            if (next >= m_starts[e.node - g0 + 1]) throw CTnsBuildFault();
            TnsRefEntry& placed = m_lists[next++];
            placed = e;
            placed.sourcePosition = SourcePosition(b, m_sourceOf[e.node - g0], e.link, e.sourcePosition);
        }
    }
    for (size_t g = 0; g < n; ++g)
        if (m_fill[g] != m_starts[g + 1]) throw CTnsBuildFault();

    const auto before = [](const TnsRefEntry& x, const TnsRefEntry& y) {
        if (x.other != y.other) return x.other < y.other;
        return x.sourcePosition < y.sourcePosition;
    };
    constexpr size_t kShortList = 32;
    for (size_t g = 0; g < n; ++g) {
        TnsRefEntry* begin = m_lists.data() + m_starts[g];
        TnsRefEntry* end = m_lists.data() + m_starts[g + 1];
        if (end - begin > static_cast<ptrdiff_t>(kShortList)) {
            std::stable_sort(begin, end, before);
            continue;
        }
        for (TnsRefEntry* i = begin + (begin != end); i < end; ++i) {
            const TnsRefEntry x = *i;
            TnsRefEntry* j = i;
            for (; j > begin && before(x, *(j - 1)); --j) *j = *(j - 1);
            *j = x;
        }
    }

    m_bytes.resize(static_cast<size_t>(total) * kReferenceSize);
    for (size_t i = 0; i < total; ++i) StoreU16(m_bytes.data() + i * kReferenceSize, m_lists[i].reference);
    if (!m_bytes.empty()) sink.Append(TnsSection::kReferences, m_bytes.data(), m_bytes.size());
    m_bytes.resize(n * kReferenceStartSize);
    const auto written = static_cast<uint32_t>(m_referencesWritten);
    for (size_t g = 0; g < n; ++g)
        StoreU32(m_bytes.data() + g * kReferenceStartSize, written + m_starts[g] + 1);
    if (!m_bytes.empty()) sink.Append(TnsSection::kReferenceStarts, m_bytes.data(), m_bytes.size());
    m_referencesWritten += total;

    // The pair lists of the tiles' pair sources, tile by tile. A pair byte
    // names two positions in its node's reference list, and that list is
    // the new file's: each source position is moved to where its reference
    // now stands, and a pair whose references are not both kept falls away.
    // A node of a whole tile whose references all stand where they stood
    // keeps its list unchanged; a rebuilt list that keeps no pair is no
    // list.
    const size_t sources = b.pairSources.size();
    m_pairOffsets.assign(sources, kNoPairList);
    m_tilePairStarts.assign(count, kNoPairStart);
    m_bytes.clear();
    uint64_t tile = ~uint64_t{0};
    uint32_t tileStart = 0;
    bool tileStarted = false;
    for (size_t s = 0; s < sources; ++s) {
        const TnsPairSource& p = b.pairSources[s];
        if (p.tile != tile) {
            tile = p.tile;
            tileStart = m_pairTotal + static_cast<uint32_t>(m_bytes.size());
            tileStarted = false;
        }
        if (p.tile < b.tileBase || p.tile - b.tileBase >= count || p.node < b.entryBase ||
            p.node - b.entryBase >= b.nodes.size())
            throw CTnsBuildFault();
        const int32_t node = b.nodes[static_cast<size_t>(p.node - b.entryBase)];
        if (node < 0 || static_cast<uint32_t>(node) < g0 || static_cast<uint32_t>(node) >= g1)
            throw CTnsBuildFault();
        const size_t begin = m_starts[static_cast<uint32_t>(node) - g0];
        const size_t end = m_starts[static_cast<uint32_t>(node) - g0 + 1];

        const size_t positions = p.linksCount;
        m_moved.assign(positions, -1);
        for (size_t q = begin; q < end; ++q) {
            const TnsRefEntry& e = m_lists[q];
            if (e.sourcePosition < positions) m_moved[e.sourcePosition] = static_cast<int64_t>(q - begin);
        }
        bool unchanged = end - begin == positions;
        for (size_t i = 0; i < positions && unchanged; ++i) unchanged = m_moved[i] == static_cast<int64_t>(i);

        const uint8_t listCount = m_source.PairListAt(p.list, m_pairList + 1);
        const uint8_t* list = m_pairList;
        const size_t mark = m_bytes.size();
        m_bytes.push_back(0);
        size_t pairs = 0;
        if (b.tiles[static_cast<size_t>(p.tile - b.tileBase)].whole && unchanged) {
            m_bytes.insert(m_bytes.end(), list + 1, list + 1 + listCount);
            pairs = listCount;
        } else {
            for (size_t i = 1; i <= listCount; ++i) {
                const unsigned a0 = list[i] & kPairPositionMask;
                const unsigned b0 = list[i] >> kPairSecondShift;
                // A pair must name references of its node.
                if (a0 >= positions || b0 >= positions) throw CTnsBuildFault();
                const int64_t a = m_moved[a0];
                const int64_t b = m_moved[b0];
                if (a < 0 || b < 0 || a > kMaxPairPosition || b > kMaxPairPosition) continue;
                m_bytes.push_back(static_cast<uint8_t>(a | (b << kPairSecondShift)));
                ++pairs;
            }
            if (pairs == 0) {
                m_bytes.resize(mark);
                continue;
            }
        }
        m_bytes[mark] = static_cast<uint8_t>(pairs);
        if (!tileStarted) {
            m_tilePairStarts[static_cast<size_t>(p.tile - b.tileBase)] = tileStart;
            tileStarted = true;
        }
        m_pairOffsets[s] = static_cast<uint16_t>(m_pairTotal + mark - tileStart);
        m_pairBytes += static_cast<uint32_t>(pairs);
    }
    if (!m_bytes.empty()) sink.Append(TnsSection::kPairLists, m_bytes.data(), m_bytes.size());
    m_pairTotal += static_cast<uint32_t>(m_bytes.size());

    // Each kept node's source attribute with the offset of its new pair
    // list.
    m_bytes.resize(n * kNodeAttributeSize);
    size_t g = 0;
    for (size_t r = 0; r < count; ++r) {
        const TnsTileRecord& t = b.tiles[r];
        if (t.nodesBegin < b.entryBase || t.nodesBegin - b.entryBase + t.nodeCount > b.nodes.size())
            throw CTnsBuildFault();
        const auto first = static_cast<size_t>(t.nodesBegin - b.entryBase);
        for (uint32_t local = 0; local < t.nodeCount; ++local) {
            if (b.nodes[first + local] < 0) continue;
            if (g >= n) throw CTnsBuildFault();
            const uint64_t source = b.pairSourceOf[first + local];
            const uint16_t pairOffset = source != TnsModel::kNoPairSource && source >= b.pairSourceBase &&
                                                source - b.pairSourceBase < sources
                                            ? m_pairOffsets[static_cast<size_t>(source - b.pairSourceBase)]
                                            : kNoPairList;
            StoreU16(
                m_bytes.data() + g * kNodeAttributeSize,
                static_cast<uint16_t>((pairOffset << kPairOffsetShift) |
                                      (m_source.NodeAttribute(t.sourceFirstNode + local) & kNodeValueMask)));
            ++g;
        }
    }
    if (g != n) throw CTnsBuildFault();
    if (!m_bytes.empty()) sink.Append(TnsSection::kNodeAttributes, m_bytes.data(), m_bytes.size());

    // The tile records.
    m_bytes.resize(count * kTileRecordSize);
    for (size_t r = 0; r < count; ++r) {
        const TnsTileRecord& t = b.tiles[r];
        uint8_t* bytes = m_bytes.data() + r * kTileRecordSize;
        StoreU32(bytes + kRecOffTileId, t.tileId);
        StoreU32(bytes + kRecOffFirstNode, t.firstNode);
        StoreU32(bytes + kRecOffFirstLink, t.firstLink);
        StoreU32(bytes + kRecOffPairStart, m_tilePairStarts[r]);
        StoreU16(bytes + kRecOffBackX, t.backX);
        StoreU16(bytes + kRecOffBackDiagonal, t.backDiagonal);
        StoreU16(bytes + kRecOffForwardX, t.forwardX);
        StoreU16(bytes + kRecOffForwardDiagonal, t.forwardDiagonal);
    }
    sink.Append(TnsSection::kTileTable, m_bytes.data(), m_bytes.size());
    m_lastTile = b.tiles.back();
}

// The tiles come in ascending order from the sweep, so each neighbour is
// found by halving; a table out of order is walked record by record with
// the same result.
void LinkTnsNeighbours(std::vector<TnsTileRecord>& tiles) {
    const size_t n = tiles.size();
    const auto idBelow = [](const TnsTileRecord& t, uint32_t id) { return t.tileId < id; };
    const auto idAbove = [](uint32_t id, const TnsTileRecord& t) { return id < t.tileId; };
    const bool ascending =
        std::is_sorted(tiles.begin(), tiles.end(),
                       [](const TnsTileRecord& a, const TnsTileRecord& b) { return a.tileId < b.tileId; });
    for (size_t r = 0; r < n; ++r) {
        TnsTileRecord& tile = tiles[r];

        // The first record after r not below the tile ahead.
        tile.forwardX = 0;
        tile.forwardDiagonal = 0;
        const uint32_t ahead = tile.tileId + kTileIdFactor;
        size_t q = r + 1;
        if (ascending) {
            q = static_cast<size_t>(
                std::lower_bound(tiles.begin() + static_cast<ptrdiff_t>(r + 1), tiles.end(), ahead, idBelow) -
                tiles.begin());
        } else {
            while (q < n && tiles[q].tileId < ahead) ++q;
        }
        if (q < n) {
            const uint32_t id = tiles[q].tileId;
            if (id == ahead) {
                tile.forwardX = static_cast<uint16_t>(q - r);
                if (q + 1 < n && tiles[q + 1].tileId == ahead + 1)
                    tile.forwardDiagonal = static_cast<uint16_t>(q + 1 - r);
            } else if (id == ahead + 1) {
                tile.forwardDiagonal = static_cast<uint16_t>(q - r);
            }
        }

        // The last record before r not above the tile behind (p - 1).
        tile.backX = 0;
        tile.backDiagonal = 0;
        const uint32_t behind = tile.tileId - kTileIdFactor;
        size_t p = r;
        if (ascending) {
            p = static_cast<size_t>(
                std::upper_bound(tiles.begin(), tiles.begin() + static_cast<ptrdiff_t>(r), behind, idAbove) -
                tiles.begin());
        } else {
            while (p > 0 && tiles[p - 1].tileId > behind) --p;
        }
        if (p > 0) {
            const size_t b = p - 1;
            const uint32_t id = tiles[b].tileId;
            if (id == behind) {
                tile.backX = static_cast<uint16_t>(r - b);
                if (b > 0 && tiles[b - 1].tileId == behind - 1)
                    tile.backDiagonal = static_cast<uint16_t>(r - b + 1);
            } else if (id == behind - 1) {
                tile.backDiagonal = static_cast<uint16_t>(r - b);
            }
        }
    }
}

}  // namespace mapclip
