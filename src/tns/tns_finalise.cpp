// CTnsWriter: the finalisation. Processes the collected tiles in order,
// links the new tile records to their neighbours, builds every node's
// reference list and the pair lists that name positions in it, then writes
// the file section by section (tns_sections.cpp).
#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "io/platform.h"
#include "tns/tns_references.h"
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
        uint16_t result = BuildTnsSections(m_source, m_model, std::move(m_model.referenceCounts), m_sections);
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

}  // namespace mapclip
