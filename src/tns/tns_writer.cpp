// CTnsWriter: the front over the phases of the network writer. Open maps
// the source and creates the part file, AddTile hands each taken tile to the
// collector, Finalise runs the tile processing, the reference building and
// the file writer in turn, with the progress figures, the message pump and
// the phase counter, and Close closes the file.
#include "tns/tns_writer.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <optional>
#include <utility>

#include "io/parallel.h"
#include "io/platform.h"
#include "tns/tns_background.h"
#include "tns/tns_references.h"
#include "tns/tns_tile_processor.h"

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

int32_t m_errorInfo = 0;

CTnsWriter::CTnsWriter() = default;

// The mapping and every list go with their owners; the output stream is
// closed by Close (its own destructor only releases what is left open).
CTnsWriter::~CTnsWriter() = default;

// Open is meant to be called once; called again, it starts afresh.
void CTnsWriter::ResetState() {
    m_background.reset();
    m_threads = 1;
    m_file.Reset();
    m_source.Reset();
    m_sourceFile.Close();
    m_finder.Forget();
    m_collector.Reset();
    m_model = TnsModel();
    m_sections = TnsSections();
    m_finalised = false;
}

Status CTnsWriter::Open(const wchar_t* sourcePath, const wchar_t* targetPath, CMapSource* baseSource,
                        uint16_t classBound) {
    try {
        ResetState();
        m_baseSource = baseSource;
        m_linkClassLimit = static_cast<uint16_t>(classBound - 1);

        // The target's part file is created before the source is opened,
        // so a source that cannot be mapped leaves an empty part behind.
        if (!targetPath || std::wcslen(targetPath) >= kMaxPathLength) return kTnsOpenFailed;
        if (!m_file.Create(targetPath)) return kTnsOpenFailed;

        if (!sourcePath || !m_sourceFile.OpenFile(sourcePath, true, 0, -1)) return kTnsNoSource;
        if (!m_source.Attach(m_sourceFile.Bytes())) {
            // The header does not fit the file: there is no source to read,
            // as when it cannot be mapped. kTnsOpenFailed stays for a target
            // that cannot be created and a failure raised inside (memory
            // exhausted).
            m_sourceFile.Close();
            return kTnsNoSource;
        }

        // The lists are reserved at the source's totals so that the tile
        // processing does not grow them in steps; a count the file cannot
        // hold is only reserved as far as the file could hold it.
        const size_t mapped = m_sourceFile.MappedLength();
        const size_t links = std::min<size_t>(m_source.LinkCount(), mapped / kLinkSize);
        const size_t nodes = std::min<size_t>(m_source.NodeCount(), mapped / kNodeAttributeSize);
        m_reserveNodes = nodes;
        m_reserveLinks = links;
        ReserveModelForSource(m_model, nodes, links);

        // The run's thread count. With more than one, the tile processing
        // runs beside the sweep; when its thread cannot be started, the
        // tile loop of Finalise does it.
        m_threads = ThreadCountForRun();
        m_anyAdded = false;
        if (m_threads > 1) {
            try {
                m_background = std::make_unique<CTnsBackgroundProcessing>(m_source, m_linkClassLimit,
                                                                          std::move(m_model));
                if (!m_background->Start()) AbandonBackground();
            } catch (...) {
                AbandonBackground();
            }
        }
        return kTnsOk;
    } catch (...) {
        return kTnsOpenFailed;
    }
}

// The tile processing is done by Finalise's tile loop after all, on a fresh
// model.
void CTnsWriter::AbandonBackground() {
    m_background.reset();
    m_model = TnsModel();
    try {
        ReserveModelForSource(m_model, m_reserveNodes, m_reserveLinks);
    } catch (...) {
        // The lists then grow as they go.
    }
}

Status CTnsWriter::AddTile(uint32_t tileId, bool whole, int32_t count, const int32_t* oldRefs,
                           const int32_t* newRefs, int32_t keptBytes) {
    // The thread beside the sweep relies on the tiles coming in ascending
    // order, as the sweep hands them; tiles out of order are left to the
    // tile loop.
    if (m_background && m_anyAdded && tileId <= m_lastAdded) AbandonBackground();
    m_anyAdded = true;
    m_lastAdded = tileId;
    // The base level is asked here, on the sweep's thread, while the base
    // level writer uses it too.
    const uint8_t* baseEntry = m_baseSource ? m_baseSource->FindTile(tileId) : nullptr;
    const bool inBase = baseEntry && CMapSource::EntryTileId(baseEntry) == tileId;
    const Status result =
        m_collector.AddTile(m_source, m_finder, tileId, whole, count, oldRefs, newRefs, keptBytes, inBase);
    if (m_background) {
        try {
            m_background->HandOver(m_collector.Collection(), false);
        } catch (...) {
            AbandonBackground();
        }
    }
    return result;
}

Status CTnsWriter::Finalise(ProgressCallback progress, int32_t firstFigure) {
    m_errorInfo = 1;
    // The thread beside the sweep ends with Finalise, whatever its outcome.
    struct BackgroundEnd {
        std::unique_ptr<CTnsBackgroundProcessing>& background;
        ~BackgroundEnd() { background.reset(); }
    } backgroundEnd{m_background};
    try {
        // Without a source or a target there is no file to write; after a
        // failed AddTile the file would lack a tile; and the collected tiles
        // are consumed by the first call.
        if (!m_source.IsOpen() || !m_file.IsOpen() || m_collector.Collection().failed || m_finalised)
            return kTnsFinaliseFailed;
        m_finalised = true;
        // The pure computation of the later phases runs on the run's
        // threads; everything that reaches the host or a file stays here.
        const unsigned threads = m_threads;
        m_file.SetThreads(threads);
        // Their workers are started once for all of these phases and
        // joined before Finalise returns.
        CWorkerTeamScope team(threads);

        Report(progress, firstFigure);
        if (m_background) {
            try {
                m_background->HandOver(m_collector.Collection(), true);
            } catch (...) {
                AbandonBackground();
            }
        }
        // Without the thread beside the sweep, the tile loop processes each
        // tile itself.
        std::optional<CTnsTileProcessor> processor;
        if (!m_background) {
            processor.emplace(m_source, m_collector.Collection(), m_linkClassLimit, std::move(m_model));
            processor->ReserveLists(m_finder, m_sourceFile.MappedLength());
        }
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
            const Status result =
                m_background ? m_background->WaitFor(i) : processor->ProcessCollectedTile(i, m_finder);
            if (result != kTnsOk) return result;
        }
        m_model = m_background ? m_background->TakeModel() : processor->TakeModel();
        m_background.reset();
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
        Status result =
            BuildTnsSections(m_source, m_model, std::move(m_model.referenceCounts), m_sections, threads);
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

Status CTnsWriter::Close() {
    m_background.reset();
    m_file.Close();
    return kTnsOk;
}

}  // namespace mapclip
