// CTnsWriter: the finalisation. Processes the collected tiles in order,
// links the new tile records to their neighbours, builds every node's
// reference list and the pair lists that name positions in it, then writes
// the file section by section (tns_sections.cpp).
#include <algorithm>
#include <limits>

#include "io/platform.h"
#include "tns/tns_writer.h"

namespace mapclip {

using namespace tns;

namespace {

// The tile loop reports at most this many figures after the first.
constexpr int64_t kTileLoopFigures = 17;
constexpr int32_t kFigureBuilding = 98;
constexpr int32_t kFigureWriting = 99;

// A missing progress callback means "go on".
bool Report(ProgressCallback progress, int32_t figure) {
    return !progress || progress(figure) != 0;
}

}  // namespace

int32_t CTnsWriter::Finalise(ProgressCallback progress, int32_t firstFigure) {
    m_errorInfo = 1;
    try {
        // Without a source or a target there is no file to write; after a
        // failed AddTile the file would lack a tile; and the collected tiles
        // are consumed by the first call.
        if (!m_source.IsOpen() || !m_out.IsOpen() || m_collectionFailed || m_finalised)
            return kTnsFinaliseFailed;
        m_finalised = true;

        Report(progress, firstFigure);
        const size_t n = m_collected.size();
        m_cursor = 0;
        m_pairCursor = 0;
        int64_t last = -1;
        for (size_t i = 0; m_cursor < n; ++i) {
            os::PumpMessages();
            const auto f = static_cast<int64_t>(static_cast<uint64_t>(kTileLoopFigures) * i / n);
            if (f > last) {
                last = f;
                if (!Report(progress, firstFigure + static_cast<int32_t>(f))) return kTnsCancelled;
            }
            const uint16_t result = ProcessCollectedTile();
            if (result != kTnsOk) return result;
            ++m_cursor;
        }
        std::vector<uint16_t>().swap(m_oldRecordRefs);
        std::vector<uint16_t>().swap(m_newRecordRefs);

        ++m_errorInfo;
        Report(progress, kFigureBuilding);
        LinkNeighbours();

        struct Phase {
            int32_t figure;
            uint16_t (CTnsWriter::*step)();
        };
        static constexpr Phase kPhases[] = {
            {kFigureBuilding, &CTnsWriter::BuildReferences},    {kFigureBuilding, &CTnsWriter::WriteHeader},
            {kFigureBuilding, &CTnsWriter::WriteReferences},    {kFigureWriting, &CTnsWriter::WriteLinks},
            {kFigureWriting, &CTnsWriter::WriteNodeAttributes}, {kFigureWriting, &CTnsWriter::WritePairLists},
            {kFigureWriting, &CTnsWriter::WriteTileTable},      {kFigureWriting, &CTnsWriter::WriteTrailer},
        };
        uint16_t result = kTnsOk;
        for (const Phase& phase : kPhases) {
            ++m_errorInfo;
            Report(progress, phase.figure);
            result = (this->*phase.step)();
            if (result != kTnsOk) break;
        }
        return result;
    } catch (...) {
        return kTnsFinaliseFailed;
    }
}

// Fills the four steps of every new tile record: the distance in records to
// the tiles TileId + 100000 and + 100001 (forward) and TileId - 100000 and
// - 100001 (backward), 0 where there is none.
void CTnsWriter::LinkNeighbours() {
    const size_t n = m_tiles.size();
    for (size_t r = 0; r < n; ++r) {
        TileRecord& tile = m_tiles[r];

        tile.forwardX = 0;
        tile.forwardDiagonal = 0;
        const uint32_t ahead = tile.tileId + kTileIdFactor;
        for (size_t q = r + 1; q < n; ++q) {
            const uint32_t id = m_tiles[q].tileId;
            if (id == ahead) {
                tile.forwardX = static_cast<uint16_t>(q - r);
                if (q + 1 < n && m_tiles[q + 1].tileId == ahead + 1)
                    tile.forwardDiagonal = static_cast<uint16_t>(q + 1 - r);
                break;
            }
            if (id > ahead) {
                if (id == ahead + 1) tile.forwardDiagonal = static_cast<uint16_t>(q - r);
                break;
            }
        }

        tile.backX = 0;
        tile.backDiagonal = 0;
        const uint32_t behind = tile.tileId - kTileIdFactor;
        for (size_t q = r; q-- > 0;) {
            const uint32_t id = m_tiles[q].tileId;
            if (id == behind) {
                tile.backX = static_cast<uint16_t>(r - q);
                if (q > 0 && m_tiles[q - 1].tileId == behind - 1)
                    tile.backDiagonal = static_cast<uint16_t>(r - q + 1);
                break;
            }
            if (id < behind) {
                if (id == behind - 1) tile.backDiagonal = static_cast<uint16_t>(r - q);
                break;
            }
        }
    }
}

// The source record, from record on, whose links hold link. The walk only
// moves forward, since the kept links are ascending.
uint32_t CTnsWriter::LinkRecord(uint32_t record, uint32_t link) const {
    for (;; ++record) {
        if (record >= m_source.TileCount()) throw CTnsSourceFault();
        if (m_source.RecordFirstLink(record) <= link && link < m_source.RecordFirstLink(record + 1))
            return record;
    }
}

// Where link stood in the source reference list of a kept node with a pair
// list (the occurrence-th time it stands there: a link from the node back to
// itself stands twice); 0 for other nodes, whose order among equal keys
// nothing depends on.
uint32_t CTnsWriter::SourcePosition(int32_t newNode, uint32_t link, int occurrence) const {
    size_t lo = 0;
    size_t hi = m_pairSources.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (m_nodes[m_pairSources[mid].node].newNode < newNode)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == m_pairSources.size() || m_nodes[m_pairSources[lo].node].newNode != newNode) return 0;
    const PairSource& p = m_pairSources[lo];
    int seen = 0;
    for (size_t i = 0; i < p.linksCount; ++i) {
        if (m_pairSourceLinks[p.linksBegin + i] != link) continue;
        if (seen++ == occurrence) return static_cast<uint32_t>(i);
    }
    return kNoPosition;
}

// Two entries per kept link, one in the list of each of its nodes; sorted by
// node and then by the node at the other end, they are the reference
// section. References to the same other node keep the order they had in
// the source node's list, so a node that keeps all its references keeps
// them at the positions its pair list names.
uint16_t CTnsWriter::BuildReferences() {
    try {
        m_refs.clear();
        m_refs.reserve(2 * static_cast<size_t>(m_linkCount));
        uint32_t record = 0;
        size_t k = 0;
        for (const LinkEntry& entry : m_links) {
            if (entry.newLink < 0) continue;
            const uint32_t m = entry.source;
            record = LinkRecord(record, m);
            const uint16_t endA = m_source.LinkWord(m, kLinkOffEndA);
            const uint16_t endB = m_source.LinkWord(m, kLinkOffEndB);
            const int codeA = endA & kLinkCodeMask;
            const int codeB = m_source.LinkWord(m, kLinkOffEndBTile) & kLinkCodeMask;
            const uint32_t nodeA =
                m_source.EndNode(record, codeA, (endA >> kLinkEndALocalShift) & kLinkNodeLocalMask);
            const uint32_t nodeB = m_source.EndNode(record, codeB, endB >> kLinkEndBLocalShift);
            const int32_t newA = NewNodeOf(nodeA);
            const int32_t newB = NewNodeOf(nodeB);
            // The tile processing keeps no link whose node it dropped.
            if (newA < 0 || newB < 0 || k >= m_linkLocal.size()) throw CTnsSourceFault();
            const uint16_t local = m_linkLocal[k++];
            m_refs.push_back(RefEntry{static_cast<uint32_t>(newA), static_cast<uint32_t>(newB),
                                      SourcePosition(newA, m, 0), static_cast<uint32_t>(m_refs.size()),
                                      static_cast<uint16_t>((codeA << kReferenceCodeShift) + local)});
            m_refs.push_back(RefEntry{static_cast<uint32_t>(newB), static_cast<uint32_t>(newA),
                                      SourcePosition(newB, m, nodeA == nodeB ? 1 : 0),
                                      static_cast<uint32_t>(m_refs.size()),
                                      static_cast<uint16_t>((codeB << kReferenceCodeShift) + local)});
        }
        // A total order (the making order settles equal keys), so an
        // in-place sort gives the one result a stable sort would, without a
        // second list of the same size.
        std::sort(m_refs.begin(), m_refs.end(), [](const RefEntry& a, const RefEntry& b) {
            if (a.node != b.node) return a.node < b.node;
            if (a.other != b.other) return a.other < b.other;
            if (a.sourcePosition != b.sourcePosition) return a.sourcePosition < b.sourcePosition;
            return a.sequence < b.sequence;
        });
        BuildReferenceStarts();
        BuildPairLists();
        return kTnsOk;
    } catch (...) {
        return kTnsBuildReferencesFailed;
    }
}

// Entry g is the 1-based position of node g's first reference; a node
// without references has the value of the entry after it; the closing
// entry is the number of references + 1. None when no node is kept.
void CTnsWriter::BuildReferenceStarts() {
    m_refStarts.clear();
    if (m_nodeCount == 0) return;
    m_refStarts.reserve(static_cast<size_t>(m_nodeCount) + 1);
    m_refStarts.push_back(1);
    uint32_t pos = 1;
    uint32_t current = 0;
    for (const RefEntry& x : m_refs) {
        if (x.node != current) {
            for (uint32_t g = current + 1; g < x.node; ++g) m_refStarts.push_back(pos);
            current = x.node;
            m_refStarts.push_back(pos);
        }
        ++pos;
    }
    for (uint32_t g = current + 1; g < m_nodeCount; ++g) m_refStarts.push_back(pos);
    m_refStarts.push_back(pos);
}

// The pair lists of the new file, tile by tile. A pair byte names two
// positions in its node's reference list, and that list is the new file's:
// each source position is moved to where its reference now stands, and a
// pair whose references are not both kept falls away. A node of a whole tile
// whose references all stand where they stood keeps its list unchanged; a
// rebuilt list that keeps no pair is no list.
void CTnsWriter::BuildPairLists() {
    m_pairCounts.clear();
    m_pairBytes.clear();
    m_pairTotal = 0;
    size_t tile = std::numeric_limits<size_t>::max();
    uint32_t tileStart = 0;
    std::vector<int64_t> moved;
    for (const PairSource& p : m_pairSources) {
        if (p.tile != tile) {
            tile = p.tile;
            tileStart = m_pairTotal;
        }
        if (tile >= m_tiles.size()) throw CTnsSourceFault();
        NodeEntry& node = m_nodes[p.node];
        const auto g = static_cast<size_t>(node.newNode);
        if (g + 1 >= m_refStarts.size()) throw CTnsSourceFault();
        const size_t begin = m_refStarts[g] - 1;
        const size_t end = m_refStarts[g + 1] - 1;
        if (begin > end || end > m_refs.size()) throw CTnsSourceFault();

        const size_t count = p.linksCount;
        moved.assign(count, -1);
        for (size_t q = begin; q < end; ++q) {
            const RefEntry& e = m_refs[q];
            if (e.node == g && e.sourcePosition < count)
                moved[e.sourcePosition] = static_cast<int64_t>(q - begin);
        }
        bool unchanged = end - begin == count;
        for (size_t i = 0; i < count && unchanged; ++i) unchanged = moved[i] == static_cast<int64_t>(i);

        uint8_t n = 0;
        const uint8_t* list = m_source.PairListAt(p.list, n);
        size_t kept = 0;
        if (p.whole && unchanged) {
            m_pairCounts.push_back(n);
            m_pairBytes.insert(m_pairBytes.end(), list + 1, list + 1 + n);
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
                m_pairBytes.push_back(static_cast<uint8_t>(a | (b << kPairSecondShift)));
                ++kept;
            }
            if (kept == 0) continue;
            m_pairCounts.push_back(static_cast<uint8_t>(kept));
        }
        if (m_tiles[tile].pairStart == kNoPairStart) m_tiles[tile].pairStart = tileStart;
        node.pairOffset = static_cast<uint16_t>(m_pairTotal - tileStart);
        m_pairTotal += static_cast<uint32_t>(kept + 1);
    }
}

}  // namespace mapclip
