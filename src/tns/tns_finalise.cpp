// CTnsWriter: the finalisation. Processes the collected tiles in order,
// links the new tile records to their neighbours, builds every node's
// reference list and the pair lists that name positions in it, then writes
// the file section by section (tns_sections.cpp).
#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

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
        if (!m_source.IsOpen() || !m_file.IsOpen() || m_collector.Collection().failed || m_finalised)
            return kTnsFinaliseFailed;
        m_finalised = true;

        Report(progress, firstFigure);
        ReserveTileLists();
        const size_t n = m_collector.Collection().tiles.size();
        m_cursor = 0;
        m_pairCursor = 0;
        int64_t last = -1;
        // However short the tile loop, the host hears its messages once
        // before it; within it, as often as the pump's interval allows.
        os::PumpMessages(true);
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
        m_collector.ReleasePairs();

        ++m_errorInfo;
        Report(progress, kFigureBuilding);
        LinkNeighbours();

        // Each later phase raises the phase counter and reports its figure
        // first; a phase that fails ends the finalisation with its code.
        const auto phase = [progress](int32_t figure) {
            ++m_errorInfo;
            Report(progress, figure);
        };
        phase(kFigureBuilding);
        uint16_t result = BuildReferences();
        if (result != kTnsOk) return result;

        const TnsFileInput in{m_source, m_model, m_sections};
        phase(kFigureBuilding);
        if ((result = m_file.WriteHeader(in)) != kTnsOk) return result;
        phase(kFigureBuilding);
        result = m_file.WriteReferences(in);
        // The reference lists have served: the pair lists are built.
        m_sections.references.reset();
        m_sections.referenceCount = 0;
        std::vector<uint32_t>().swap(m_sections.referenceStarts);
        if (result != kTnsOk) return result;
        phase(kFigureWriting);
        if ((result = m_file.WriteLinks(in)) != kTnsOk) return result;
        phase(kFigureWriting);
        if ((result = m_file.WriteNodeAttributes(in)) != kTnsOk) return result;
        phase(kFigureWriting);
        if ((result = m_file.WritePairLists(in)) != kTnsOk) return result;
        phase(kFigureWriting);
        if ((result = m_file.WriteTileTable(in)) != kTnsOk) return result;
        phase(kFigureWriting);
        return m_file.WriteTrailer(in);
    } catch (...) {
        return kTnsFinaliseFailed;
    }
}

// The tile processing appends to its lists tile by tile; reserving them at
// once spares their growth in steps, each of which copies the whole list and
// touches new pages. The nodes with pair lists, and their references, are at
// most those of the collected tiles in the source. Only an estimate: when a
// record does not fit the source, the lists grow as they go, and the tile
// loop meets the fault itself. The lookups go through a copy of the finder,
// so its memory of the last tile found is left as it was.
void CTnsWriter::ReserveTileLists() {
    const std::vector<CollectedTile>& collected = m_collector.Collection().tiles;
    CTnsTileFinder finder = m_finder;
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
    const size_t mapped = m_sourceFile.MappedLength();
    try {
        m_model.tiles.reserve(collected.size());
        m_model.pairSources.reserve(std::min(lists, mapped / kNodeAttributeSize));
        m_model.pairSourceLinks.reserve(
            static_cast<size_t>(std::min<uint64_t>(links, mapped / kReferenceSize)));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
}

// Fills the four steps of every new tile record: the distance in records to
// the tiles TileId + 100000 and + 100001 (forward) and TileId - 100000 and
// - 100001 (backward), 0 where there is none. The tiles come in ascending
// order from the sweep, so each neighbour is found by halving; a table out
// of order is walked record by record with the same result.
void CTnsWriter::LinkNeighbours() {
    const size_t n = m_model.tiles.size();
    const auto idBelow = [](const TnsTile& t, uint32_t id) { return t.tileId < id; };
    const auto idAbove = [](uint32_t id, const TnsTile& t) { return id < t.tileId; };
    const bool ascending =
        std::is_sorted(m_model.tiles.begin(), m_model.tiles.end(),
                       [](const TnsTile& a, const TnsTile& b) { return a.tileId < b.tileId; });
    for (size_t r = 0; r < n; ++r) {
        TnsTile& tile = m_model.tiles[r];

        // The first record after r not below the tile ahead.
        tile.forwardX = 0;
        tile.forwardDiagonal = 0;
        const uint32_t ahead = tile.tileId + kTileIdFactor;
        size_t q = r + 1;
        if (ascending) {
            q = static_cast<size_t>(std::lower_bound(m_model.tiles.begin() + static_cast<ptrdiff_t>(r + 1),
                                                     m_model.tiles.end(), ahead, idBelow) -
                                    m_model.tiles.begin());
        } else {
            while (q < n && m_model.tiles[q].tileId < ahead) ++q;
        }
        if (q < n) {
            const uint32_t id = m_model.tiles[q].tileId;
            if (id == ahead) {
                tile.forwardX = static_cast<uint16_t>(q - r);
                if (q + 1 < n && m_model.tiles[q + 1].tileId == ahead + 1)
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
            p = static_cast<size_t>(std::upper_bound(m_model.tiles.begin(),
                                                     m_model.tiles.begin() + static_cast<ptrdiff_t>(r),
                                                     behind, idAbove) -
                                    m_model.tiles.begin());
        } else {
            while (p > 0 && m_model.tiles[p - 1].tileId > behind) --p;
        }
        if (p > 0) {
            const size_t b = p - 1;
            const uint32_t id = m_model.tiles[b].tileId;
            if (id == behind) {
                tile.backX = static_cast<uint16_t>(r - b);
                if (b > 0 && m_model.tiles[b - 1].tileId == behind - 1)
                    tile.backDiagonal = static_cast<uint16_t>(r - b + 1);
            } else if (id == behind - 1) {
                tile.backDiagonal = static_cast<uint16_t>(r - b);
            }
        }
    }
}

// Where link stood in the source reference list of a kept node with a pair
// list (the occurrence-th time it stands there: a link from the node back to
// itself stands twice); 0 for other nodes, whose order among equal keys
// nothing depends on. Positions from kNoPosition on all read as kNoPosition;
// a pair list names none of them.
uint16_t CTnsWriter::SourcePosition(const TnsKeptEnd& end, uint32_t link, int occurrence) const {
    const TnsTile& t = m_model.tiles[end.tile];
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

// Two entries per kept link, one in the list of each of its nodes: the
// lists, node after node, are the reference section. Each entry is counted
// to its node first, then placed in its node's list in the order of the
// links; within a list the entries are ordered by the node at the other
// end, and references to the same other node keep the order they had in
// the source node's list (then the order of the links), so a node that
// keeps all its references keeps them at the positions its pair list names.
uint16_t CTnsWriter::BuildReferences() {
    try {
        m_sections.referenceStarts = std::move(m_model.referenceCounts);
        if (m_model.keptLinks.size() != m_model.linkCount || m_model.recordRefs.size() != m_model.linkCount)
            throw CTnsSourceFault();
        if (m_model.linkCount != 0 && m_model.nodeCount == 0) throw CTnsSourceFault();
        if (m_sections.referenceStarts.size() != m_model.nodeCount) throw CTnsSourceFault();
        TnsKeptEnd a;
        TnsKeptEnd b;
        int codeA = 0;
        int codeB = 0;
        // From the counts of the tile processing to 0-based starts; each
        // start then serves as its node's fill position and ends up at the
        // node's end.
        uint32_t total = 0;
        for (size_t g = 0; g < m_model.nodeCount; ++g) {
            const uint32_t count = m_sections.referenceStarts[g];
            m_sections.referenceStarts[g] = total;
            total += count;
        }
        if (total != 2 * static_cast<uint64_t>(m_model.linkCount)) throw CTnsSourceFault();
        if (m_model.nodeCount != 0) m_sections.referenceStarts.push_back(total);
        m_sections.references.reset(new TnsRefSlot[total]);
        os::PrefaultForWriting(m_sections.references.get(), sizeof(TnsRefSlot) * static_cast<size_t>(total));
        m_sections.referenceCount = total;
        for (size_t w = 0; w < m_model.tiles.size(); ++w) {
            const uint32_t first = m_model.tiles[w].firstLink;
            for (size_t k = first; k < m_model.LinksEnd(w); ++k) {
                const uint32_t m = m_model.keptLinks[k];
                m_model.ResolveEnds(m_source, w, m, a, b, codeA, codeB);
                const auto local = static_cast<uint16_t>(k - first);
                uint32_t& atA = m_sections.referenceStarts[a.newNode];
                if (atA >= total) throw CTnsSourceFault();
                m_sections.references[atA++] =
                    TnsRefSlot{b.newNode, static_cast<uint16_t>((codeA << kReferenceCodeShift) + local),
                               SourcePosition(a, m, 0)};
                uint32_t& atB = m_sections.referenceStarts[b.newNode];
                if (atB >= total) throw CTnsSourceFault();
                m_sections.references[atB++] =
                    TnsRefSlot{a.newNode, static_cast<uint16_t>((codeB << kReferenceCodeShift) + local),
                               SourcePosition(b, m, a.newNode == b.newNode ? 1 : 0)};
            }
        }
        // Every start now holds its node's end, the next node's start (the
        // counts and the placing took the same ends of the same links); the
        // entries are 1-based.
        if (m_model.nodeCount != 0 && m_sections.referenceStarts[m_model.nodeCount - 1] != total)
            throw CTnsSourceFault();
        for (size_t g = m_model.nodeCount; g-- > 1;)
            m_sections.referenceStarts[g] = m_sections.referenceStarts[g - 1] + 1;
        if (!m_sections.referenceStarts.empty()) {
            m_sections.referenceStarts[0] = 1;
            m_sections.referenceStarts[m_model.nodeCount] = total + 1;
        }
        SortReferenceLists();
        BuildPairLists();
        return kTnsOk;
    } catch (...) {
        return kTnsBuildReferencesFailed;
    }
}

// Orders each node's list by the node at the other end and then by the
// source position, keeping the order of the links among equal keys. Lists
// are short; a long one is sorted by merging.
void CTnsWriter::SortReferenceLists() {
    const auto before = [](const TnsRefSlot& x, const TnsRefSlot& y) {
        if (x.other != y.other) return x.other < y.other;
        return x.sourcePosition < y.sourcePosition;
    };
    constexpr size_t kShortList = 32;
    for (size_t g = 0; g < m_model.nodeCount; ++g) {
        TnsRefSlot* begin = m_sections.references.get() + (m_sections.referenceStarts[g] - 1);
        TnsRefSlot* end = m_sections.references.get() + (m_sections.referenceStarts[g + 1] - 1);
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
void CTnsWriter::BuildPairLists() {
    m_sections.pairCounts.clear();
    m_sections.pairBytes.clear();
    m_sections.pairTotal = 0;
    m_sections.tilePairStarts.assign(m_model.tiles.size(), kNoPairStart);
    m_sections.pairOffsets.assign(m_model.pairSources.size(), kNoPairList);
    size_t tile = std::numeric_limits<size_t>::max();
    uint32_t tileStart = 0;
    std::vector<int64_t> moved;
    for (size_t source = 0; source < m_model.pairSources.size(); ++source) {
        const TnsPairSource& p = m_model.pairSources[source];
        if (p.tile != tile) {
            tile = p.tile;
            tileStart = m_sections.pairTotal;
        }
        if (tile >= m_model.tiles.size() || p.node >= m_model.nodes.size() || m_model.nodes[p.node] < 0)
            throw CTnsSourceFault();
        const auto g = static_cast<size_t>(m_model.nodes[p.node]);
        if (g + 1 >= m_sections.referenceStarts.size()) throw CTnsSourceFault();
        const size_t begin = m_sections.referenceStarts[g] - 1;
        const size_t end = m_sections.referenceStarts[g + 1] - 1;
        if (begin > end || end > m_sections.referenceCount) throw CTnsSourceFault();

        const size_t count = p.linksCount;
        moved.assign(count, -1);
        for (size_t q = begin; q < end; ++q) {
            const TnsRefSlot& e = m_sections.references[q];
            if (e.sourcePosition < count) moved[e.sourcePosition] = static_cast<int64_t>(q - begin);
        }
        bool unchanged = end - begin == count;
        for (size_t i = 0; i < count && unchanged; ++i) unchanged = moved[i] == static_cast<int64_t>(i);

        uint8_t n = 0;
        const uint8_t* list = m_source.PairListAt(p.list, n);
        size_t kept = 0;
        if (m_model.tiles[tile].whole && unchanged) {
            m_sections.pairCounts.push_back(n);
            m_sections.pairBytes.insert(m_sections.pairBytes.end(), list + 1, list + 1 + n);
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
                m_sections.pairBytes.push_back(static_cast<uint8_t>(a | (b << kPairSecondShift)));
                ++kept;
            }
            if (kept == 0) continue;
            m_sections.pairCounts.push_back(static_cast<uint8_t>(kept));
        }
        if (m_sections.tilePairStarts[tile] == kNoPairStart) m_sections.tilePairStarts[tile] = tileStart;
        m_sections.pairOffsets[source] = static_cast<uint16_t>(m_sections.pairTotal - tileStart);
        m_sections.pairTotal += static_cast<uint32_t>(kept + 1);
    }
}

}  // namespace mapclip
