// Building the reference lists and the pair lists of the new file.
#include "tns/tns_references.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>

#include "io/parallel.h"
#include "io/platform.h"
#include "tns/tns_format.h"
#include "tns/tns_results.h"

namespace mapclip {

using namespace tns;

namespace {

// A source position a reference list does not hold.
constexpr uint16_t kNoPosition = 0xFFFF;

class CReferenceBuilder {
public:
    CReferenceBuilder(const CTnsSource& source, const TnsModel& model, TnsSections& out, unsigned threads)
        : m_source(source), m_model(model), m_out(out), m_threads(threads) {}

    // The reference lists, node after node, each ordered, and their
    // starts.
    void PlaceReferences(std::vector<uint32_t>& counts);
    void BuildPairLists();

private:
    uint16_t SourcePosition(const TnsKeptEnd& end, uint32_t link, int occurrence) const;
    // Orders the lists of the kept nodes [nodesBegin, nodesEnd).
    void SortReferenceLists(size_t nodesBegin, size_t nodesEnd);
    // The pair lists of a range of the pair sources, apart from the others.
    struct PairPart {
        std::vector<uint8_t> counts;
        std::vector<uint8_t> bytes;
        uint32_t total = 0;  // bytes of the part's lists
        // Each tile's start, counted from the part's start.
        std::vector<std::pair<size_t, uint32_t>> tileStarts;
    };
    void BuildPairListRange(size_t first, size_t last, PairPart& out) const;

    const CTnsSource& m_source;
    const TnsModel& m_model;
    TnsSections& m_out;
    const unsigned m_threads;
};

// Where link stood in the source reference list of a kept node with a pair
// list (the occurrence-th time it stands there: a link from the node back to
// itself stands twice); 0 for other nodes, whose order among equal keys
// nothing depends on. Positions from kNoPosition on all read as kNoPosition;
// a pair list names none of them.
uint16_t CReferenceBuilder::SourcePosition(const TnsKeptEnd& end, uint32_t link, int occurrence) const {
    const TnsTileRecord& t = m_model.tiles[end.tile];
    const uint32_t index = m_model.pairSourceOf[t.nodesBegin + end.local];
    if (index == TnsModel::kNoPairSource || index >= m_model.pairSources.size()) return 0;
    const TnsPairSource& p = m_model.pairSources[index];
    int seen = 0;
    for (size_t i = 0; i < p.linksCount && i < kNoPosition; ++i) {
        if (m_model.pairSourceLinks[p.linksBegin + i] != link) continue;
        if (seen++ == occurrence) return static_cast<uint16_t>(i);
    }
    return kNoPosition;
}

// Two entries per kept link, one in the list of each of its nodes. Each
// entry was counted to its node by the tile processing; it is placed in its
// node's list in the order of the links, with the position it had in the
// source node's list.
//
// The nodes are split into consecutive ranges, one per thread, and each
// thread fills the lists of its own nodes only, so every list is filled by
// one thread in link order and comes out as one thread would fill it. A
// link's ends lie in its own tile or in earlier tiles of the new table, so
// the links that reach a range of nodes are those of the tiles from the one
// that holds its first node up to the last one with an end below its last
// node; the tiles near a range's edges are gone through by both threads,
// each taking the ends in its own range. The ranges of tiles gone through
// leave no tile out, so a model that does not hold a link's end fails the
// same way with any number of threads.
void CReferenceBuilder::PlaceReferences(std::vector<uint32_t>& counts) {
    m_out.referenceStarts = std::move(counts);
    if (m_model.keptLinks.size() != m_model.linkCount || m_model.recordRefs.size() != m_model.linkCount)
        throw CTnsSourceFault();
    if (m_model.linkCount != 0 && m_model.nodeCount == 0) throw CTnsSourceFault();
    if (m_out.referenceStarts.size() != m_model.nodeCount) throw CTnsSourceFault();
    // From the counts of the tile processing to 0-based starts, with the
    // closing entry.
    uint32_t total = 0;
    for (size_t g = 0; g < m_model.nodeCount; ++g) {
        const uint32_t count = m_out.referenceStarts[g];
        m_out.referenceStarts[g] = total;
        total += count;
    }
    if (total != 2 * static_cast<uint64_t>(m_model.linkCount)) throw CTnsSourceFault();
    if (m_model.nodeCount != 0) m_out.referenceStarts.push_back(total);
    m_out.references.reset(new TnsRefSlot[total]);
    m_out.referenceCount = total;
    if (m_model.nodeCount == 0) return;

    // Each node's next free entry; a node's list ends where the next one's
    // begins. Each range sets its own nodes' entries.
    const std::unique_ptr<uint32_t[]> fill(new uint32_t[m_model.nodeCount]);
    const std::vector<TnsTileRecord>& tiles = m_model.tiles;
    const size_t n = tiles.size();
    // reach[w]: the lowest first node of a tile that the links of tile w or
    // of any later tile have their ends in (an end tile outside the table
    // fails when the link is resolved, and counts for nothing here).
    std::vector<uint32_t> reach(n + 1, m_model.nodeCount);
    for (size_t w = n; w-- > 0;) {
        size_t lowest = w;
        for (const int32_t e : tiles[w].endTile)
            if (e >= 0 && static_cast<size_t>(e) < lowest) lowest = static_cast<size_t>(e);
        reach[w] = std::min(reach[w + 1], tiles[lowest].firstNode);
    }

    const size_t parts = std::min<size_t>(std::max(1u, m_threads), m_model.nodeCount);
    std::vector<size_t> tilesBegin(parts);
    std::vector<size_t> tilesEnd(parts);
    for (size_t part = 0; part < parts; ++part) {
        const auto g0 = static_cast<uint32_t>(PartBegin(m_model.nodeCount, parts, part));
        const auto g1 = static_cast<uint32_t>(PartBegin(m_model.nodeCount, parts, part + 1));
        // The first tile whose nodes end above g0, and the first tile from
        // which on no link reaches below g1.
        const auto above =
            std::upper_bound(tiles.begin(), tiles.end(), g0,
                             [](uint32_t g, const TnsTileRecord& t) { return g < t.firstNode; });
        tilesBegin[part] =
            part == 0 || above == tiles.begin() ? 0 : static_cast<size_t>(above - tiles.begin()) - 1;
        tilesEnd[part] =
            part + 1 == parts
                ? n
                : static_cast<size_t>(std::lower_bound(reach.begin(), reach.end() - 1, g1) - reach.begin());
    }
    for (size_t part = 1; part < parts; ++part)
        tilesBegin[part] = std::min(tilesBegin[part], tilesEnd[part - 1]);

    TnsRefSlot* const references = m_out.references.get();
    const std::vector<uint32_t>& starts = m_out.referenceStarts;
    ParallelParts(m_threads, parts, [&](size_t part) {
        const auto g0 = static_cast<uint32_t>(PartBegin(m_model.nodeCount, parts, part));
        const auto g1 = static_cast<uint32_t>(PartBegin(m_model.nodeCount, parts, part + 1));
        os::PrefaultForWriting(references + starts[g0], sizeof(TnsRefSlot) * (starts[g1] - starts[g0]));
        std::copy(starts.begin() + g0, starts.begin() + g1, fill.get() + g0);
        TnsKeptEnd a;
        TnsKeptEnd b;
        int codeA = 0;
        int codeB = 0;
        const auto place = [&](const TnsKeptEnd& at, uint32_t other, int code, uint16_t local, uint32_t link,
                               int occurrence) {
            uint32_t& next = fill[at.newNode];
            if (next >= starts[at.newNode + 1]) throw CTnsSourceFault();
            references[next++] =
                TnsRefSlot{other, static_cast<uint16_t>((code << kReferenceCodeShift) + local),
                           SourcePosition(at, link, occurrence)};
        };
        for (size_t w = tilesBegin[part]; w < tilesEnd[part]; ++w) {
            const uint32_t first = tiles[w].firstLink;
            const size_t end = m_model.LinksEnd(w);
            for (size_t k = first; k < end; ++k) {
                const uint32_t m = m_model.keptLinks[k];
                m_model.ResolveEnds(m_source, w, m, a, b, codeA, codeB);
                const auto local = static_cast<uint16_t>(k - first);
                if (a.newNode >= g0 && a.newNode < g1) place(a, b.newNode, codeA, local, m, 0);
                if (b.newNode >= g0 && b.newNode < g1)
                    place(b, a.newNode, codeB, local, m, a.newNode == b.newNode ? 1 : 0);
            }
        }
        // Every list is full (the counts and the placing took the same
        // ends of the same links); then it is ordered.
        for (uint32_t g = g0; g < g1; ++g)
            if (fill[g] != starts[g + 1]) throw CTnsSourceFault();
        SortReferenceLists(g0, g1);
    });
    // The starts are 1-based.
    for (uint32_t& start : m_out.referenceStarts) ++start;
}

// Orders each node's list by the node at the other end and then by the
// source position, keeping the order of the links among equal keys. Lists
// are short; a long one is sorted by merging. The starts are still 0-based
// here.
void CReferenceBuilder::SortReferenceLists(size_t nodesBegin, size_t nodesEnd) {
    const auto before = [](const TnsRefSlot& x, const TnsRefSlot& y) {
        if (x.other != y.other) return x.other < y.other;
        return x.sourcePosition < y.sourcePosition;
    };
    constexpr size_t kShortList = 32;
    for (size_t g = nodesBegin; g < nodesEnd; ++g) {
        TnsRefSlot* begin = m_out.references.get() + m_out.referenceStarts[g];
        TnsRefSlot* end = m_out.references.get() + m_out.referenceStarts[g + 1];
        if (end - begin > static_cast<ptrdiff_t>(kShortList)) {
            std::stable_sort(begin, end, before);
            continue;
        }
        for (TnsRefSlot* i = begin + (begin != end); i < end; ++i) {
            const TnsRefSlot x = *i;
            TnsRefSlot* j = i;
            for (; j > begin && before(x, *(j - 1)); --j) *j = *(j - 1);
            *j = x;
        }
    }
}

// The pair lists of the new file, tile by tile. A pair byte names two
// positions in its node's reference list, and that list is the new file's:
// each source position is moved to where its reference now stands, and a
// pair whose references are not both kept falls away. A node of a whole tile
// whose references all stand where they stood keeps its list unchanged; a
// rebuilt list that keeps no pair is no list.
void CReferenceBuilder::BuildPairLists() {
    m_out.pairCounts.clear();
    m_out.pairBytes.clear();
    m_out.pairTotal = 0;
    m_out.tilePairStarts.assign(m_model.tiles.size(), kNoPairStart);
    m_out.pairOffsets.assign(m_model.pairSources.size(), kNoPairList);

    // Consecutive ranges of the nodes with pair lists, one per thread, each
    // ending with a tile; each builds its lists apart, and they are joined
    // in order.
    const std::vector<TnsPairSource>& sources = m_model.pairSources;
    const size_t n = sources.size();
    const size_t parts = std::max<size_t>(1, std::min<size_t>(std::max(1u, m_threads), n));
    std::vector<size_t> bounds(parts + 1, n);
    for (size_t part = 0; part < parts; ++part) {
        size_t b = PartBegin(n, parts, part);
        while (b > 0 && b < n && sources[b].tile == sources[b - 1].tile) ++b;
        bounds[part] = std::max(b, part > 0 ? bounds[part - 1] : 0);
    }
    std::vector<PairPart> built(parts);
    ParallelParts(m_threads, parts,
                  [&](size_t part) { BuildPairListRange(bounds[part], bounds[part + 1], built[part]); });
    uint32_t offset = 0;
    for (const PairPart& part : built) {
        m_out.pairCounts.insert(m_out.pairCounts.end(), part.counts.begin(), part.counts.end());
        m_out.pairBytes.insert(m_out.pairBytes.end(), part.bytes.begin(), part.bytes.end());
        for (const auto& [tile, start] : part.tileStarts) m_out.tilePairStarts[tile] = offset + start;
        offset += part.total;
    }
    m_out.pairTotal = offset;
}

// The lists of the nodes [first, last) of the pair sources, counted from the
// part's own start; each node's offset from its tile's start is final.
void CReferenceBuilder::BuildPairListRange(size_t first, size_t last, PairPart& out) const {
    size_t tile = std::numeric_limits<size_t>::max();
    uint32_t tileStart = 0;
    bool tileStarted = false;
    std::vector<int64_t> moved;
    for (size_t source = first; source < last; ++source) {
        const TnsPairSource& p = m_model.pairSources[source];
        if (p.tile != tile) {
            tile = p.tile;
            tileStart = out.total;
            tileStarted = false;
        }
        if (tile >= m_model.tiles.size() || p.node >= m_model.nodes.size() || m_model.nodes[p.node] < 0)
            throw CTnsSourceFault();
        const auto g = static_cast<size_t>(m_model.nodes[p.node]);
        if (g + 1 >= m_out.referenceStarts.size()) throw CTnsSourceFault();
        const size_t begin = m_out.referenceStarts[g] - 1;
        const size_t end = m_out.referenceStarts[g + 1] - 1;
        if (begin > end || end > m_out.referenceCount) throw CTnsSourceFault();

        const size_t count = p.linksCount;
        moved.assign(count, -1);
        for (size_t q = begin; q < end; ++q) {
            const TnsRefSlot& e = m_out.references[q];
            if (e.sourcePosition < count) moved[e.sourcePosition] = static_cast<int64_t>(q - begin);
        }
        bool unchanged = end - begin == count;
        for (size_t i = 0; i < count && unchanged; ++i) unchanged = moved[i] == static_cast<int64_t>(i);

        uint8_t listCount = 0;
        const uint8_t* list = m_source.PairListAt(p.list, listCount);
        size_t kept = 0;
        if (m_model.tiles[tile].whole && unchanged) {
            out.counts.push_back(listCount);
            out.bytes.insert(out.bytes.end(), list + 1, list + 1 + listCount);
            kept = listCount;
        } else {
            for (size_t i = 1; i <= listCount; ++i) {
                const unsigned a0 = list[i] & kPairPositionMask;
                const unsigned b0 = list[i] >> kPairSecondShift;
                // A pair must name references of its node.
                if (a0 >= count || b0 >= count) throw CTnsSourceFault();
                const int64_t a = moved[a0];
                const int64_t b = moved[b0];
                if (a < 0 || b < 0 || a > kMaxPairPosition || b > kMaxPairPosition) continue;
                out.bytes.push_back(static_cast<uint8_t>(a | (b << kPairSecondShift)));
                ++kept;
            }
            if (kept == 0) continue;
            out.counts.push_back(static_cast<uint8_t>(kept));
        }
        if (!tileStarted) {
            out.tileStarts.emplace_back(tile, tileStart);
            tileStarted = true;
        }
        m_out.pairOffsets[source] = static_cast<uint16_t>(out.total - tileStart);
        out.total += static_cast<uint32_t>(kept + 1);
    }
}

}  // namespace

Status BuildTnsSections(const CTnsSource& source, const TnsModel& model, std::vector<uint32_t> counts,
                        TnsSections& sections, unsigned threads) {
    try {
        CReferenceBuilder builder(source, model, sections, threads);
        builder.PlaceReferences(counts);
        builder.BuildPairLists();
        return kTnsOk;
    } catch (...) {
        return kTnsBuildReferencesFailed;
    }
}

}  // namespace mapclip
