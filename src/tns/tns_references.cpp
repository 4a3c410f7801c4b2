// Building the reference lists and the pair lists of the new file.
#include "tns/tns_references.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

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
    CReferenceBuilder(const CTnsSource& source, const TnsModel& model, TnsSections& out)
        : m_source(source), m_model(model), m_out(out) {}

    // The reference lists, node after node, and their starts; the entries
    // of each list in the order of the links.
    void PlaceReferences(std::vector<uint32_t>& counts);
    // Orders the lists of the kept nodes [nodesBegin, nodesEnd).
    void SortReferenceLists(size_t nodesBegin, size_t nodesEnd);
    void BuildPairLists();

private:
    uint16_t SourcePosition(const TnsKeptEnd& end, uint32_t link, int occurrence) const;

    const CTnsSource& m_source;
    const TnsModel& m_model;
    TnsSections& m_out;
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
void CReferenceBuilder::PlaceReferences(std::vector<uint32_t>& counts) {
    m_out.referenceStarts = std::move(counts);
    if (m_model.keptLinks.size() != m_model.linkCount || m_model.recordRefs.size() != m_model.linkCount)
        throw CTnsSourceFault();
    if (m_model.linkCount != 0 && m_model.nodeCount == 0) throw CTnsSourceFault();
    if (m_out.referenceStarts.size() != m_model.nodeCount) throw CTnsSourceFault();
    TnsKeptEnd a;
    TnsKeptEnd b;
    int codeA = 0;
    int codeB = 0;
    // From the counts of the tile processing to 0-based starts; each
    // start then serves as its node's fill position and ends up at the
    // node's end.
    uint32_t total = 0;
    for (size_t g = 0; g < m_model.nodeCount; ++g) {
        const uint32_t count = m_out.referenceStarts[g];
        m_out.referenceStarts[g] = total;
        total += count;
    }
    if (total != 2 * static_cast<uint64_t>(m_model.linkCount)) throw CTnsSourceFault();
    if (m_model.nodeCount != 0) m_out.referenceStarts.push_back(total);
    m_out.references.reset(new TnsRefSlot[total]);
    os::PrefaultForWriting(m_out.references.get(), sizeof(TnsRefSlot) * static_cast<size_t>(total));
    m_out.referenceCount = total;
    uint32_t* const fill = m_out.referenceStarts.data();
    TnsRefSlot* const references = m_out.references.get();
    for (size_t w = 0; w < m_model.tiles.size(); ++w) {
        const uint32_t first = m_model.tiles[w].firstLink;
        const size_t end = m_model.LinksEnd(w);
        for (size_t k = first; k < end; ++k) {
            const uint32_t m = m_model.keptLinks[k];
            m_model.ResolveEnds(m_source, w, m, a, b, codeA, codeB);
            const auto local = static_cast<uint16_t>(k - first);
            uint32_t& atA = fill[a.newNode];
            if (atA >= total) throw CTnsSourceFault();
            references[atA++] =
                TnsRefSlot{b.newNode, static_cast<uint16_t>((codeA << kReferenceCodeShift) + local),
                           SourcePosition(a, m, 0)};
            uint32_t& atB = fill[b.newNode];
            if (atB >= total) throw CTnsSourceFault();
            references[atB++] =
                TnsRefSlot{a.newNode, static_cast<uint16_t>((codeB << kReferenceCodeShift) + local),
                           SourcePosition(b, m, a.newNode == b.newNode ? 1 : 0)};
        }
    }
    // Every start now holds its node's end, the next node's start (the
    // counts and the placing took the same ends of the same links); the
    // entries are 1-based.
    if (m_model.nodeCount != 0 && m_out.referenceStarts[m_model.nodeCount - 1] != total)
        throw CTnsSourceFault();
    for (size_t g = m_model.nodeCount; g-- > 1;) m_out.referenceStarts[g] = m_out.referenceStarts[g - 1] + 1;
    if (!m_out.referenceStarts.empty()) {
        m_out.referenceStarts[0] = 1;
        m_out.referenceStarts[m_model.nodeCount] = total + 1;
    }
}

// Orders each node's list by the node at the other end and then by the
// source position, keeping the order of the links among equal keys. Lists
// are short; a long one is sorted by merging.
void CReferenceBuilder::SortReferenceLists(size_t nodesBegin, size_t nodesEnd) {
    const auto before = [](const TnsRefSlot& x, const TnsRefSlot& y) {
        if (x.other != y.other) return x.other < y.other;
        return x.sourcePosition < y.sourcePosition;
    };
    constexpr size_t kShortList = 32;
    for (size_t g = nodesBegin; g < nodesEnd; ++g) {
        TnsRefSlot* begin = m_out.references.get() + (m_out.referenceStarts[g] - 1);
        TnsRefSlot* end = m_out.references.get() + (m_out.referenceStarts[g + 1] - 1);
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
    size_t tile = std::numeric_limits<size_t>::max();
    uint32_t tileStart = 0;
    std::vector<int64_t> moved;
    for (size_t source = 0; source < m_model.pairSources.size(); ++source) {
        const TnsPairSource& p = m_model.pairSources[source];
        if (p.tile != tile) {
            tile = p.tile;
            tileStart = m_out.pairTotal;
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

        uint8_t n = 0;
        const uint8_t* list = m_source.PairListAt(p.list, n);
        size_t kept = 0;
        if (m_model.tiles[tile].whole && unchanged) {
            m_out.pairCounts.push_back(n);
            m_out.pairBytes.insert(m_out.pairBytes.end(), list + 1, list + 1 + n);
            kept = n;
        } else {
            for (size_t i = 1; i <= n; ++i) {
                const unsigned first = list[i] & kPairPositionMask;
                const unsigned second = list[i] >> kPairSecondShift;
                // A pair must name references of its node.
                if (first >= count || second >= count) throw CTnsSourceFault();
                const int64_t a = moved[first];
                const int64_t b = moved[second];
                if (a < 0 || b < 0 || a > kMaxPairPosition || b > kMaxPairPosition) continue;
                m_out.pairBytes.push_back(static_cast<uint8_t>(a | (b << kPairSecondShift)));
                ++kept;
            }
            if (kept == 0) continue;
            m_out.pairCounts.push_back(static_cast<uint8_t>(kept));
        }
        if (m_out.tilePairStarts[tile] == kNoPairStart) m_out.tilePairStarts[tile] = tileStart;
        m_out.pairOffsets[source] = static_cast<uint16_t>(m_out.pairTotal - tileStart);
        m_out.pairTotal += static_cast<uint32_t>(kept + 1);
    }
}

}  // namespace

uint16_t BuildTnsSections(const CTnsSource& source, const TnsModel& model, std::vector<uint32_t> counts,
                          TnsSections& sections) {
    try {
        CReferenceBuilder builder(source, model, sections);
        builder.PlaceReferences(counts);
        builder.SortReferenceLists(0, model.nodeCount);
        builder.BuildPairLists();
        return kTnsOk;
    } catch (...) {
        return kTnsBuildReferencesFailed;
    }
}

}  // namespace mapclip
