// CTnsWriter: the front over the phases of the network writer. Open maps
// the source and creates the part file, AddTile hands each taken tile to the
// collector, Finalise runs the tile processing, which writes the sections'
// part files as it goes, and then joins them into the file, with the
// progress figures, the message pump and the phase counter; Close closes
// the files.
#include "tns/tns_writer.h"

#include <cwchar>

#include "io/platform.h"
#include "tns/tns_tile_processor.h"

namespace mapclip {

using namespace tns;

namespace {

// The tile loop reports at most this many figures after the first.
constexpr int64_t kTileLoopFigures = 17;
constexpr int32_t kFigureBuilding = 98;
constexpr int32_t kFigureWriting = 99;

// The phases, as the phase counter shows them.
constexpr int32_t kPhaseTiles = 1;
constexpr int32_t kPhaseReferences = 3;

// A missing progress callback means "go on".
bool Report(TnsProgress progress, int32_t figure) {
    return !progress || progress(figure) != 0;
}

// The phase a section's part belongs to, and its failure code: the phase
// whose step writes the section.
struct SectionPhase {
    int32_t phase;
    Status failure;
};
SectionPhase PhaseOf(TnsSection section) {
    switch (section) {
        case TnsSection::kReferences:
        case TnsSection::kReferenceStarts:
            return {5, kTnsReferencesFailed};
        case TnsSection::kLinks:
            return {6, kTnsLinksFailed};
        case TnsSection::kNodeAttributes:
            return {7, kTnsNodeAttributesFailed};
        case TnsSection::kPairLists:
            return {8, kTnsPairListsFailed};
        case TnsSection::kTileTable:
            break;
    }
    return {9, kTnsTileTableFailed};
}

Status SectionFailure(const CTnsSectionFault& fault) {
    const SectionPhase p = PhaseOf(fault.Section());
    m_errorInfo = p.phase;
    return p.failure;
}

}  // namespace

int32_t m_errorInfo = 0;

CTnsWriter::CTnsWriter() = default;

// The mapping and every list go with their owners; the output files are
// closed by Close (their own destructors only release what is left open).
CTnsWriter::~CTnsWriter() = default;

// Open is meant to be called once; called again, it starts afresh.
void CTnsWriter::ResetState() {
    m_file.Reset();
    m_source.Reset();
    m_sourceFile.Close();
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

        if (!sourcePath || !m_sourceFile.OpenFile(sourcePath, true, 0, -1)) return kTnsNoSource;
        if (!m_source.Attach(m_sourceFile.Bytes())) {
            // The header does not fit the file: there is no source to read,
            // as when it cannot be mapped. kTnsOpenFailed stays for a target
            // that cannot be created and a failure raised inside (memory
            // exhausted).
            m_sourceFile.Close();
            return kTnsNoSource;
        }
        return kTnsOk;
    } catch (...) {
        return kTnsOpenFailed;
    }
}

Status CTnsWriter::AddTile(uint32_t tileId, bool whole, int32_t count, const int32_t* oldRefs,
                           const int32_t* newRefs, int32_t keptBytes) {
    // The base level is asked here, on the sweep's thread, while the base
    // level writer uses it too.
    const uint8_t* baseEntry = m_baseSource ? m_baseSource->FindTile(tileId) : nullptr;
    const bool inBase = baseEntry && CMapSource::EntryTileId(baseEntry) == tileId;
    return m_collector.AddTile(m_source, m_finder, tileId, whole, count, oldRefs, newRefs, keptBytes, inBase);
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
        const TnsCollection& collection = m_collector.Collection();
        CTnsTileProcessor processor(m_source, collection, m_linkClassLimit, m_file);

        try {
            m_file.Begin(m_source.FullLayout());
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
                processor.ProcessCollectedTile(i, m_finder);
            }
        } catch (const CTnsSectionFault& fault) {
            return SectionFailure(fault);
        } catch (const CTnsBuildFault&) {
            m_errorInfo = kPhaseReferences;
            return kTnsBuildReferencesFailed;
        } catch (...) {
            return kTnsProcessFailed;
        }
        m_collector.ReleasePairs();

        // Each later phase raises the phase counter and reports its figure
        // first; a phase that fails ends the finalisation with its code.
        // The steps of the tile table are filled as the tiles go.
        const auto phase = [progress](int32_t figure) {
            ++m_errorInfo;
            Report(progress, figure);
        };
        phase(kFigureBuilding);
        phase(kFigureBuilding);
        try {
            processor.Finish();
        } catch (const CTnsSectionFault& fault) {
            return SectionFailure(fault);
        } catch (...) {
            return kTnsBuildReferencesFailed;
        }
        const TnsModel& model = processor.Model();

        phase(kFigureBuilding);
        Status result = kTnsOk;
        try {
            result = m_file.WriteHeader(m_source, model);
        } catch (const CTnsSectionFault& fault) {
            return SectionFailure(fault);
        }
        if (result != kTnsOk) return result;
        phase(kFigureBuilding);
        if ((result = m_file.WriteReferences(model)) != kTnsOk) return result;
        phase(kFigureWriting);
        if ((result = m_file.WriteLinks()) != kTnsOk) return result;
        phase(kFigureWriting);
        if ((result = m_file.WriteNodeAttributes(model)) != kTnsOk) return result;
        phase(kFigureWriting);
        if ((result = m_file.WritePairLists(model)) != kTnsOk) return result;
        phase(kFigureWriting);
        if ((result = m_file.WriteTileTable(model)) != kTnsOk) return result;
        phase(kFigureWriting);
        return m_file.WriteTrailer(m_source);
    } catch (...) {
        return kTnsFinaliseFailed;
    }
}

Status CTnsWriter::Close() {
    m_file.Close();
    return kTnsOk;
}

}  // namespace mapclip
