// CTnsBatchWriter: the sections of the completed tiles, batch by batch.
#include "tns/tns_batch_writer.h"

#include <algorithm>
#include <cstring>

#include "io/bytes.h"
#include "tns/tns_format.h"

namespace mapclip {

using namespace tns;

namespace {

// A source position a reference list does not hold.
constexpr uint16_t kNoPosition = 0xFFFF;

}  // namespace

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

// How many parts a batch of count tiles and total references is split
// into: one without a team, or when the batch is too small to be worth
// waking it.
size_t CTnsBatchWriter::PartsFor(size_t count, uint64_t total) const {
    if (m_team == nullptr || m_team->Threads() <= 1 || total < m_minParallelReferences) return 1;
    return std::min<size_t>(count, size_t{m_team->Threads()} * kPartsPerThread);
}

void CTnsBatchWriter::RunParts(size_t parts, const std::function<void(size_t)>& fn) {
    if (parts == 1 || m_team == nullptr) {
        for (size_t part = 0; part < parts; ++part) fn(part);
        return;
    }
    m_team->RunParts(parts, fn);
}

// Places the references of the tiles [r0, r1), whose nodes are the batch's
// [n0, n1), each in its node's list in the order of the links, and orders
// each list by the node at the other end and then by the source position.
void CTnsBatchWriter::PlaceAndOrder(const TnsBatch& b, size_t r0, size_t r1, uint32_t n0, uint32_t n1) {
    const uint32_t g0 = b.g0;
    for (size_t r = r0; r < r1; ++r) {
        for (const TnsRefEntry& e : b.references[r]) {
            if (e.node < g0 + n0 || e.node >= g0 + n1) throw CTnsBuildFault();
            uint32_t& next = m_fill[e.node - g0];
            if (next >= m_starts[e.node - g0 + 1]) throw CTnsBuildFault();
            TnsRefEntry& placed = m_lists[next++];
            placed = e;
            placed.sourcePosition = SourcePosition(b, m_sourceOf[e.node - g0], e.link, e.sourcePosition);
        }
    }
    for (size_t g = n0; g < n1; ++g)
        if (m_fill[g] != m_starts[g + 1]) throw CTnsBuildFault();

    const auto before = [](const TnsRefEntry& x, const TnsRefEntry& y) {
        if (x.other != y.other) return x.other < y.other;
        return x.sourcePosition < y.sourcePosition;
    };
    constexpr size_t kShortList = 32;
    for (size_t g = n0; g < n1; ++g) {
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
    // The tiles are split into consecutive parts, each of which places,
    // orders and encodes the lists of its own tiles' nodes: a tile's
    // references are those of its own nodes, so no two parts touch the same
    // list, and the bytes come out as one pass over all tiles makes them.
    const size_t parts = PartsFor(count, total);
    m_partNodes.resize(parts + 1);
    for (size_t part = 0; part <= parts; ++part) {
        const size_t r = PartBegin(count, parts, part);
        const uint32_t first = r < count ? b.tiles[r].firstNode : g1;
        if (first < g0 || first > g1 || (part > 0 && first < g0 + m_partNodes[part - 1]))
            throw CTnsBuildFault();
        m_partNodes[part] = first - g0;
    }
    if (m_partNodes[0] != 0 || m_partNodes[parts] != n) throw CTnsBuildFault();
    m_bytes.resize(static_cast<size_t>(total) * kReferenceSize);
    m_startBytes.resize(n * kReferenceStartSize);
    const auto written = static_cast<uint32_t>(m_referencesWritten);
    RunParts(parts, [&](size_t part) {
        const size_t r0 = PartBegin(count, parts, part);
        const size_t r1 = PartBegin(count, parts, part + 1);
        const uint32_t n0 = m_partNodes[part];
        const uint32_t n1 = m_partNodes[part + 1];
        PlaceAndOrder(b, r0, r1, n0, n1);
        for (size_t i = m_starts[n0]; i < m_starts[n1]; ++i)
            StoreU16(m_bytes.data() + i * kReferenceSize, m_lists[i].reference);
        for (size_t g = n0; g < n1; ++g)
            StoreU32(m_startBytes.data() + g * kReferenceStartSize, written + m_starts[g] + 1);
    });
    if (!m_bytes.empty()) sink.Append(TnsSection::kReferences, m_bytes.data(), m_bytes.size());
    if (!m_startBytes.empty())
        sink.Append(TnsSection::kReferenceStarts, m_startBytes.data(), m_startBytes.size());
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
}  // namespace mapclip
