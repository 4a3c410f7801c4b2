// CTnsWriter: set-up, the tiles taken during the sweep (handed to the
// collector), and Close.
#include "tns/tns_writer.h"

#include <algorithm>
#include <cwchar>

#include "tns/tns_tile_processor.h"

namespace mapclip {

using namespace tns;

int32_t m_errorInfo = 0;

CTnsWriter::CTnsWriter() = default;

// The mapping and every list go with their owners; the output stream is
// closed by Close (its own destructor only releases what is left open).
CTnsWriter::~CTnsWriter() = default;

// Open is meant to be called once; called again, it starts afresh.
void CTnsWriter::ResetState() {
    m_file.Reset();
    m_source.Reset();
    m_sourceFile.Close();
    m_finder.Forget();
    m_collector.Reset();
    m_model = TnsModel();
    m_sections = TnsSections();
    m_finalised = false;
}

uint16_t CTnsWriter::Open(const wchar_t* sourcePath, const wchar_t* targetPath, CMapSource* baseSource,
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
            // The header does not fit the file: there is no source to read.
            m_sourceFile.Close();
            return kTnsOpenFailed;
        }

        // The lists are reserved at the source's totals so that the tile
        // processing does not grow them in steps; a count the file cannot
        // hold is only reserved as far as the file could hold it.
        const size_t mapped = m_sourceFile.MappedLength();
        const size_t links = std::min<size_t>(m_source.LinkCount(), mapped / kLinkSize);
        const size_t nodes = std::min<size_t>(m_source.NodeCount(), mapped / kNodeAttributeSize);
        ReserveModelForSource(m_model, nodes, links);
        return kTnsOk;
    } catch (...) {
        return kTnsOpenFailed;
    }
}

int32_t CTnsWriter::AddTile(uint32_t tileId, bool whole, int32_t count, const int32_t* oldRefs,
                            const int32_t* newRefs, int32_t keptBytes) {
    return m_collector.AddTile(m_source, m_finder, tileId, whole, count, oldRefs, newRefs, keptBytes);
}

uint16_t CTnsWriter::Close() {
    m_file.Close();
    return kTnsOk;
}

}  // namespace mapclip
