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
#include "tns/tns_tile_processor.h"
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
        CTnsTileProcessor processor(m_source, m_collector.Collection(), m_linkClassLimit, m_model);
        processor.ReserveLists(m_finder, m_sourceFile.MappedLength());
        const size_t n = m_collector.Collection().tiles.size();
        int64_t last = -1;
        // However short the tile loop, the host hears its messages once
        // before it; within it, as often as the pump's interval allows.
        os::PumpMessages(true);
        for (size_t i = 0; i < n; ++i) {
            os::PumpMessages();
            const auto f = static_cast<int64_t>(static_cast<uint64_t>(kTileLoopFigures) * i / n);
            if (f > last) {
                last = f;
                if (!Report(progress, firstFigure + static_cast<int32_t>(f))) return kTnsCancelled;
            }
            const uint16_t result = processor.ProcessCollectedTile(i, m_baseSource, m_finder);
            if (result != kTnsOk) return result;
        }
        m_collector.ReleasePairs();

        ++m_errorInfo;
        Report(progress, kFigureBuilding);
        LinkTnsNeighbours(m_model.tiles);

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

}  // namespace mapclip
