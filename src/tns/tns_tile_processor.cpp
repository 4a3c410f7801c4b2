// CTnsTileProcessor: the collected tiles become the model of the new file.
#include "tns/tns_tile_processor.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "tns/tns_format.h"
#include "tns/tns_results.h"

namespace mapclip {

using namespace tns;

CTnsTileProcessor::CTnsTileProcessor(const CTnsSource& source, const TnsCollection& collection,
                                     uint16_t linkClassLimit, TnsModel model)
    : m_source(source),
      m_collection(collection),
      m_linkClassLimit(linkClassLimit),
      m_model(std::move(model)) {}

void ReserveModelForSource(TnsModel& model, size_t nodes, size_t links) {
    model.nodes.reserve(nodes);
    model.pairSourceOf.reserve(nodes);
    model.referenceCounts.reserve(nodes + 1);
    model.keptLinks.reserve(links);
    model.recordRefs.reserve(links);
}

Status CTnsTileProcessor::ProcessCollectedTile(size_t index, CTnsTileFinder& finder) {
    const CollectedTile& entry = m_collection.tiles[index];
    const size_t pairsBegin = m_pairCursor;
    // The pair cursor moves past the tile's pairs, also for a tile skipped.
    m_pairCursor += entry.pairCount;
    try {
        // A tile the base level or the source file lacks is skipped
        // quietly; so is the source's closing record.
        const uint32_t tileId = entry.tile;
        if (!entry.inBase) return kTnsOk;
        const uint32_t record = finder.Find(tileId);
        if (m_source.RecordTileId(record) != tileId || tileId == m_source.RecordTileId(m_source.TileCount()))
            return kTnsOk;
        ProcessTile(index, record, pairsBegin);
    } catch (...) {
        return kTnsProcessFailed;
    }
    return kTnsOk;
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
    tile.nodesBegin = static_cast<uint32_t>(m_model.nodes.size());
    tile.nodeCount = nodes.count;
    tile.whole = entry.whole;
    for (EndCache& end : m_ends) end = EndCache();
    for (LinksCache& referenced : m_referenced) referenced = LinksCache();
    m_ends[kCodeSelf].tile = static_cast<int32_t>(m_model.tiles.size());
    m_ends[kCodeSelf].bounded = true;
    m_ends[kCodeSelf].bound = nodes.count;
    const size_t keptBegin = m_model.keptLinks.size();

    if (entry.whole)
        KeepWholeTileNodes(nodes);
    else
        ChooseClippedTileNodes(index, record, nodes);
    const bool nodesKept = m_model.nodeCount != tile.firstNode;
    bool linksKept = false;
    AppendLinks(record, links, entry.whole, linksKept);
    if (nodesKept) NotePairLists(record, tile.nodesBegin);

    // A tile that keeps nothing gets no record and leaves the extent alone;
    // no later link can reach its nodes.
    if (nodesKept || linksKept) {
        for (int code = kCodeX; code <= kCodeAdjacent; ++code) tile.endTile[code - 1] = m_ends[code].tile;
        m_model.tiles.push_back(tile);
        const auto x = static_cast<int32_t>(tileId / kTileIdFactor);
        const auto y = static_cast<int32_t>(tileId % kTileIdFactor);
        m_model.minX = std::min(m_model.minX, x);
        m_model.minY = std::min(m_model.minY, y);
        m_model.maxX = std::max(m_model.maxX, x + 1);
        m_model.maxY = std::max(m_model.maxY, y + 1);
    } else {
        m_model.nodes.resize(tile.nodesBegin);
        m_model.pairSourceOf.resize(tile.nodesBegin);
    }
    AppendRecordRefs(keptBegin, entry, pairsBegin);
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

// The index in the new tile table of the tile a backward link-end code
// designates from the tile being processed, -1 when the new file does not hold it. Found
// once per tile and code: the new tile table does not change while a tile
// is processed, and the tile being processed is never in it yet.
int32_t CTnsTileProcessor::EndTileOf(uint32_t record, int code) {
    EndCache& end = m_ends[code];
    if (end.tile != TnsTileRecord::kUnresolved) return end.tile;
    end.tile = -1;
    if (m_model.tiles.empty()) return end.tile;
    const uint32_t id = m_source.RecordTileId(m_source.Neighbour(record, -code));
    size_t i = m_model.tiles.size();
    while (i > 0 && m_model.tiles[i - 1].tileId > id) --i;
    if (i > 0 && m_model.tiles[i - 1].tileId == id) end.tile = static_cast<int32_t>(i - 1);
    return end.tile;
}

// The new number of a link end's node (-1: dropped), the end's tile being
// the one being processed or one EndTileOf found in the new file. A local
// index outside the source tile's nodes means the source's tiles and links
// disagree.
int32_t CTnsTileProcessor::NewNodeOfEnd(uint32_t record, int code, uint32_t local) {
    EndCache& end = m_ends[code];
    const TnsTileRecord& tile = code == kCodeSelf ? m_current : m_model.tiles[static_cast<size_t>(end.tile)];
    if (!end.bounded) {
        end.bound = std::min(m_source.Nodes(m_source.Neighbour(record, -code)).count, tile.nodeCount);
        end.bounded = true;
    }
    if (local >= end.bound) throw CTnsSourceFault();
    return m_model.nodes[tile.nodesBegin + local];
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
// was dropped would name another node of the new file.
bool CTnsTileProcessor::KeepsLinkEnds(uint32_t record, uint32_t link, int32_t& newA, int32_t& newB) {
    const uint8_t* bytes = m_source.Link(link);
    const uint16_t endA = LoadU16(bytes + kLinkOffEndA);
    const uint16_t endB = LoadU16(bytes + kLinkOffEndB);
    const int codeA = endA & kLinkCodeMask;
    const int codeB = LoadU16(bytes + kLinkOffEndBTile) & kLinkCodeMask;
    if (codeA != kCodeSelf && EndTileOf(record, codeA) < 0) return false;
    if (codeB != kCodeSelf && EndTileOf(record, codeB) < 0) return false;
    newA = NewNodeOfEnd(record, codeA, (endA >> kLinkEndALocalShift) & kLinkNodeLocalMask);
    newB = NewNodeOfEnd(record, codeB, endB >> kLinkEndBLocalShift);
    return newA >= 0 && newB >= 0;
}

void CTnsTileProcessor::AppendLinks(uint32_t record, CTnsSource::Range links, bool whole, bool& linksKept) {
    int32_t newA = -1;
    int32_t newB = -1;
    for (uint32_t m = links.first; m - links.first < links.count; ++m) {
        if ((whole || m_source.LinkClass(m) <= m_linkClassLimit) && KeepsLinkEnds(record, m, newA, newB)) {
            m_model.keptLinks.push_back(m);
            ++m_model.linkCount;
            ++m_model.referenceCounts[static_cast<size_t>(newA)];
            ++m_model.referenceCounts[static_cast<size_t>(newB)];
            linksKept = true;
        }
    }
}

// Notes every kept node of the tile that has a pair list, with the links of
// its source reference list. The lists themselves are rebuilt once the
// reference lists of the new file are known (the reference building): a
// node's references reach links of later tiles, which are not decided yet.
void CTnsTileProcessor::NotePairLists(uint32_t record, size_t nodesBegin) {
    for (size_t i = nodesBegin; i < m_model.nodes.size(); ++i) {
        if (m_model.nodes[i] < 0) continue;
        const uint32_t node = m_current.sourceFirstNode + static_cast<uint32_t>(i - nodesBegin);
        const uint16_t attribute = m_source.NodeAttribute(node);
        if ((attribute >> kPairOffsetShift) == kNoPairList) continue;
        TnsPairSource p;
        p.node = static_cast<uint32_t>(i);
        p.tile = static_cast<uint32_t>(m_model.tiles.size());  // the record this tile is about to get
        p.list = m_source.PairList(record, attribute);
        uint64_t begin = 0;
        uint64_t end = 0;
        m_source.NodeReferences(node, begin, end);
        p.linksBegin = static_cast<uint32_t>(m_model.pairSourceLinks.size());
        for (uint64_t pos = begin; pos < end; ++pos)
            m_model.pairSourceLinks.push_back(ReferencedLink(record, m_source.Reference(pos)));
        p.linksCount = static_cast<uint32_t>(m_model.pairSourceLinks.size() - p.linksBegin);
        m_model.pairSources.push_back(p);
        m_model.pairSourceOf[i] = static_cast<uint32_t>(m_model.pairSources.size() - 1);
    }
}

// Record references of the tile's kept links: unchanged in a whole tile, as
// far as the base level kept its records (a whole tile keeps them from the
// start, up to where its walk ended); in a clipped tile translated through
// the position pairs the base level writer reported. A link whose record the
// base level writer did not keep stands for no record (0).
void CTnsTileProcessor::AppendRecordRefs(size_t keptBegin, const CollectedTile& tile, size_t pairsBegin) {
    const std::vector<uint16_t>& oldRefs = m_collection.oldRecordRefs;
    const std::vector<uint16_t>& newRefs = m_collection.newRecordRefs;
    const size_t pairsEnd = std::min(pairsBegin + tile.pairCount, oldRefs.size());
    for (size_t i = keptBegin; i < m_model.keptLinks.size(); ++i) {
        const uint16_t ref = m_source.LinkWord(m_model.keptLinks[i], kLinkOffRecordRef);
        if (tile.whole || ref == 0) {
            const bool kept = tile.keptBytes < 0 || ref <= tile.keptBytes;
            m_model.recordRefs.push_back(kept ? ref : 0);
            continue;
        }
        uint16_t translated = 0;
        for (size_t k = pairsBegin; k < pairsEnd; ++k) {
            if (oldRefs[k] == ref) {
                translated = newRefs[k];
                break;
            }
        }
        m_model.recordRefs.push_back(translated);
    }
}

// The tile processing appends to its lists tile by tile; reserving them at
// once spares their growth in steps, each of which copies the whole list and
// touches new pages. The nodes with pair lists, and their references, are at
// most those of the collected tiles in the source. Only an estimate: when a
// record does not fit the source, the lists grow as they go, and the tile
// loop meets the fault itself.
void CTnsTileProcessor::ReserveLists(CTnsTileFinder finder, size_t mapped) {
    const std::vector<CollectedTile>& collected = m_collection.tiles;
    size_t lists = 0;
    uint64_t links = 0;
    try {
        for (const CollectedTile& c : collected) {
            const uint32_t record = finder.Find(c.tile);
            if (m_source.RecordTileId(record) != c.tile) continue;
            const CTnsSource::Range nodes = m_source.Nodes(record);
            for (uint32_t j = nodes.first; j - nodes.first < nodes.count; ++j) {
                if ((m_source.NodeAttribute(j) >> kPairOffsetShift) == kNoPairList) continue;
                uint64_t begin = 0;
                uint64_t end = 0;
                m_source.NodeReferences(j, begin, end);
                ++lists;
                links += end - begin;
            }
        }
    } catch (const CTnsSourceFault&) {
        lists = 0;
        links = 0;
    }
    // Overlapping reference ranges could add up to more than the source
    // holds; no list needs more than the file could hold. Memory refused
    // for the estimate is no failure: the lists then grow as they go.
    try {
        m_model.tiles.reserve(collected.size());
        m_model.pairSources.reserve(std::min(lists, mapped / kNodeAttributeSize));
        m_model.pairSourceLinks.reserve(
            static_cast<size_t>(std::min<uint64_t>(links, mapped / kReferenceSize)));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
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
