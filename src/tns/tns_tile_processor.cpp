// CTnsTileProcessor: which nodes and links of each collected tile go into
// the new file, their new numbers, the kept link records and the
// references they give their nodes.
#include "tns/tns_tile_processor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "io/bytes.h"
#include "tns/tns_format.h"

namespace mapclip {

using namespace tns;

namespace {

// The self code's entry of the end caches: the tile being processed.
constexpr int32_t kCurrentTile = -3;
constexpr int32_t kNotLookedUp = -2;

}  // namespace

CTnsTileProcessor::CTnsTileProcessor(const CTnsSource& source, const TnsCollection& collection,
                                     uint16_t linkClassLimit, CTnsProcessorOutput& output, bool moving)
    : m_source(source),
      m_collection(collection),
      m_linkClassLimit(linkClassLimit),
      m_output(output),
      m_ascending(moving) {}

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
        m_currentReferences = TakeReferenceList();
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
        // One read of the link's record serves its class, its ends and its
        // record reference.
        const CTnsSource::LinkRecord source = m_source.Link(m);
        const uint16_t endBTile = LoadU16(source.bytes + kLinkOffEndBTile);
        if (!entry.whole && ((endBTile >> kLinkClassShift) & kLinkClassMask) > m_linkClassLimit) continue;
        const uint16_t endA = LoadU16(source.bytes + kLinkOffEndA);
        const uint16_t endB = LoadU16(source.bytes + kLinkOffEndB);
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
        StoreU16(out + kLinkOffRecordRef,
                 RecordRef(LoadU16(source.bytes + kLinkOffRecordRef), entry, pairsBegin));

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

// A kept link's record reference, from the source's ref: unchanged in a
// whole tile, as far as the base level kept its records (a whole tile keeps
// them from the start, up to where its walk ended); in a clipped tile
// translated through the position pairs the base level writer reported. A
// link whose record the base level writer did not keep stands for no record
// (0).
uint16_t CTnsTileProcessor::RecordRef(uint16_t ref, const CollectedTile& tile, size_t pairsBegin) const {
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

}  // namespace mapclip
