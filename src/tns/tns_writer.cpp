// CTnsWriter: set-up, the collection of taken tiles during the sweep, and
// the lookup of tiles in the source file.
#include "tns/tns_writer.h"

#include <algorithm>
#include <cwchar>

namespace mapclip {

namespace {

// Room for extra more entries, growing by at least half again, so that a
// list filled one call at a time is not copied on every call.
template <typename T>
void ReserveMore(std::vector<T>& v, size_t extra) {
    const size_t needed = v.size() + extra;
    if (needed > v.capacity()) v.reserve(std::max(needed, v.capacity() + v.capacity() / 2 + 16));
}

}  // namespace

using namespace tns;

int32_t m_errorInfo = 0;

CTnsWriter::CTnsWriter() = default;

// The mapping and every list go with their owners; the output stream is
// closed by Close (its own destructor only releases what is left open).
CTnsWriter::~CTnsWriter() = default;

// Open is meant to be called once; called again, it starts afresh.
void CTnsWriter::ResetState() {
    m_out.Close();
    m_source.Reset();
    m_sourceFile.Close();
    m_targetPath.clear();
    m_partPath.clear();
    m_lastFound = -1;
    m_collected.clear();
    m_oldRecordRefs.clear();
    m_newRecordRefs.clear();
    m_collectionFailed = false;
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
        m_targetPath = targetPath;
        m_partPath = m_targetPath + kPartSuffix;
        if (!m_out.Create(m_partPath.c_str())) return kTnsOpenFailed;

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
        m_nodes.reserve(nodes);
        m_pairSourceOf.reserve(nodes);
        m_refStarts.reserve(nodes + 1);
        m_keptLinks.reserve(links);
        m_recordRefs.reserve(links);
        return kTnsOk;
    } catch (...) {
        return kTnsOpenFailed;
    }
}

int32_t CTnsWriter::AddTile(uint32_t tileId, bool whole, int32_t count, const int32_t* oldRefs,
                            const int32_t* newRefs, int32_t keptBytes) {
    // Without a source there is nothing to record; pairs handed over for a
    // tile that is not recorded are reported.
    if (!m_source.IsOpen()) return count != 0 ? kTnsTileMissing : kTnsOk;
    try {
        const uint32_t record = FindTile(tileId);
        if (m_source.RecordTileId(record) != tileId) return count != 0 ? kTnsTileMissing : kTnsOk;

        // A record with first node 0 that is not the first record: the tile
        // is not taken, and the tile just before it (its node range ends at
        // 0) is dropped again.
        if (record != 0 && m_source.RecordFirstNode(record) == 0) {
            if (!m_collected.empty() && m_collected.back().tile == tileId - 1) {
                const size_t pairs = m_collected.back().pairCount;
                m_oldRecordRefs.resize(m_oldRecordRefs.size() - pairs);
                m_newRecordRefs.resize(m_newRecordRefs.size() - pairs);
                m_collected.pop_back();
            }
            return kTnsTileMissing;
        }

        const size_t pairs = count > 0 ? static_cast<size_t>(count) : 0;
        if (pairs > 0 && (!oldRefs || !newRefs)) {
            m_collectionFailed = true;
            return kTnsTileMissing;
        }
        // Room first, so that a failure leaves the lists as they were.
        ReserveMore(m_collected, 1);
        ReserveMore(m_oldRecordRefs, pairs);
        ReserveMore(m_newRecordRefs, pairs);
        m_collected.push_back(CollectedTile{tileId, whole, pairs, whole ? keptBytes : -1});
        for (size_t k = 0; k < pairs; ++k) {
            m_oldRecordRefs.push_back(static_cast<uint16_t>(oldRefs[k]));
            m_newRecordRefs.push_back(static_cast<uint16_t>(newRefs[k]));
        }
        return kTnsOk;
    } catch (...) {
        m_collectionFailed = true;
        return kTnsTileMissing;
    }
}

uint32_t CTnsWriter::FindTile(uint32_t tileId) {
    if (tileId < m_source.RecordTileId(0)) return 0;
    if (m_lastFound >= 0 && m_source.RecordTileId(static_cast<uint32_t>(m_lastFound)) == tileId)
        return static_cast<uint32_t>(m_lastFound);

    const int64_t count = m_source.TileCount();
    int64_t lo = 0;
    int64_t hi = count;
    int64_t probed = 0;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        probed = mid;
        const uint32_t id = m_source.RecordTileId(static_cast<uint32_t>(mid));
        if (id == tileId) {
            m_lastFound = mid;
            return static_cast<uint32_t>(mid);
        }
        if (tileId < id)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    while (probed < count && m_source.RecordTileId(static_cast<uint32_t>(probed)) < tileId) ++probed;
    m_lastFound = probed;
    return static_cast<uint32_t>(probed);
}

int64_t CTnsWriter::FindTileRecord(uint32_t tileId) {
    if (!m_source.IsOpen()) return -1;
    try {
        return FindTile(tileId);
    } catch (...) {
        return -1;
    }
}

uint16_t CTnsWriter::Close() {
    m_out.Close();
    return kTnsOk;
}

}  // namespace mapclip
