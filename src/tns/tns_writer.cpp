// CTnsWriter: the front over the phases of the network writer. Open opens
// the source and creates the part file, AddTile hands each taken tile to the
// collector, Finalise runs the tile processing, which writes the sections'
// part files as it goes, and then joins them into the file, with the
// progress figures, the message pump and the phase counter; Close closes
// the files.
#include "tns/tns_writer.h"

#include <cwchar>

#include "io/parallel.h"
#include "io/platform.h"
#include "tns/tns_tile_processor.h"

namespace mapclip {

using namespace tns;

namespace {

// The tile loop reports at most this many figures after the first.
constexpr int64_t kTileLoopFigures = 17;
constexpr int32_t kFigureBuilding = 98;
constexpr int32_t kFigureWriting = 99;

constexpr int32_t kPhaseTiles = 1;

// A missing progress callback means "go on".
bool Report(TnsProgress progress, int32_t figure) {
    return !progress || progress(figure) != 0;
}

Status Failed(const TnsStreamFailure& failure) {
    m_errorInfo = failure.phase;
    return failure.status;
}

}  // namespace

int32_t m_errorInfo = 0;

CTnsWriter::CTnsWriter() = default;

// The mapping and every list go with their owners; the output files are
// closed by Close (their own destructors only release what is left open).
CTnsWriter::~CTnsWriter() = default;

// Open is meant to be called once; called again, it starts afresh.
void CTnsWriter::ResetState() {
    m_stream.reset();
    m_openFailure = TnsStreamFailure();
    m_file.Reset();
    m_source.Reset();
    m_finder.Forget();
    m_collector.Reset();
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

        // The source is read through views of bounded size. A file that
        // cannot be opened or mapped, or whose header does not fit it, is
        // no source to read. kTnsOpenFailed stays for a target that cannot
        // be created and a failure raised inside (memory exhausted).
        if (!sourcePath || !m_source.Open(sourcePath, TnsSourceViewLimits(ViewLimitsForRun())))
            return kTnsNoSource;
        // The sections' part files, and the tile processing as the sweep
        // goes.
        StartStream(ThreadCountForRun(), true);
        return kTnsOk;
    } catch (...) {
        return kTnsOpenFailed;
    }
}

// Creates the sections' part files (a part that cannot be created fails
// Finalise with its section's code) and the stream over the collection.
bool CTnsWriter::StartStream(unsigned threads, bool moving) {
    m_stream.reset();
    try {
        m_file.Begin(m_source.FullLayout());
    } catch (const CTnsSectionFault& fault) {
        m_openFailure = TnsSectionFailure(0, fault.Section());
        return false;
    }
    m_stream = std::make_unique<CTnsStream>(m_source, m_collector.Collection(), m_linkClassLimit, m_file,
                                            threads, moving);
    return true;
}

Status CTnsWriter::AddTile(uint32_t tileId, bool whole, int32_t count, const int32_t* oldRefs,
                           const int32_t* newRefs, int32_t keptBytes) {
    // The base level is asked here, on the sweep's thread, while the base
    // level writer uses it too.
    const uint8_t* baseEntry = m_baseSource ? m_baseSource->FindTile(tileId) : nullptr;
    const bool inBase = baseEntry && CMapSource::EntryTileId(baseEntry) == tileId;
    const Status result =
        m_collector.AddTile(m_source, m_finder, tileId, whole, count, oldRefs, newRefs, keptBytes, inBase);
    if (m_stream && !m_collector.Collection().failed) {
        try {
            m_stream->Collected(tileId);
        } catch (...) {
            // Memory exhausted while handing tiles over: Finalise starts
            // afresh.
            m_stream.reset();
        }
    }
    return result;
}

Status CTnsWriter::Finalise(TnsProgress progress, int32_t firstFigure) {
    m_errorInfo = kPhaseTiles;
    try {
        // Without a source or a target there is no file to write; after a
        // failed AddTile the file would lack a tile; and the collected tiles
        // are consumed by the first call.
        if (!m_source.IsOpen() || !m_file.IsOpen() || m_collector.Collection().failed || m_finalised)
            return kTnsFinaliseFailed;
        m_finalised = true;
        if (m_openFailure.met) return Failed(m_openFailure);
        const TnsCollection& collection = m_collector.Collection();
        // Tiles that did not come in ascending order (or a stream that
        // could not go on) are processed from the start, on this thread,
        // with the whole table kept open.
        if (!m_stream || m_stream->Broken()) {
            m_stream.reset();
            if (!m_file.Create(m_file.TargetPath())) return kTnsFinaliseFailed;
            if (!StartStream(1, TnsTilesAscending(collection.tiles))) return Failed(m_openFailure);
        }
        CTnsStream& stream = *m_stream;
        stream.Complete();

        Report(progress, firstFigure);
        const size_t n = collection.tiles.size();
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
            const TnsStreamFailure& failure = stream.Advance(i + 1);
            if (failure.met && failure.tile <= i) return Failed(failure);
        }
        m_collector.ReleasePairs();

        // Each later phase raises the phase counter and reports its figure
        // first; a phase that fails ends the finalisation with its code.
        // The steps of the tile table are filled as the tiles go, and the
        // references of the tiles left open are built here.
        const auto phase = [progress](int32_t figure) {
            ++m_errorInfo;
            Report(progress, figure);
        };
        phase(kFigureBuilding);
        phase(kFigureBuilding);
        const TnsStreamFailure& failure = stream.Finish();
        if (failure.met) return Failed(failure);
        const TnsTotals totals = stream.Totals();
        m_stream.reset();

        phase(kFigureBuilding);
        Status result = kTnsOk;
        try {
            result = m_file.WriteHeader(m_source, totals);
        } catch (const CTnsSectionFault& fault) {
            return Failed(TnsSectionFailure(n, fault.Section()));
        }
        if (result != kTnsOk) return result;
        phase(kFigureBuilding);
        if ((result = m_file.WriteReferences(totals)) != kTnsOk) return result;
        phase(kFigureWriting);
        if ((result = m_file.WriteLinks()) != kTnsOk) return result;
        phase(kFigureWriting);
        if ((result = m_file.WriteNodeAttributes(totals)) != kTnsOk) return result;
        phase(kFigureWriting);
        if ((result = m_file.WritePairLists(totals)) != kTnsOk) return result;
        phase(kFigureWriting);
        if ((result = m_file.WriteTileTable(totals)) != kTnsOk) return result;
        phase(kFigureWriting);
        return m_file.WriteTrailer(m_source);
    } catch (...) {
        return kTnsFinaliseFailed;
    }
}

Status CTnsWriter::Close() {
    m_stream.reset();
    m_file.Close();
    return kTnsOk;
}

}  // namespace mapclip
