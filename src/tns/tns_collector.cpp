// The collection of taken tiles during the sweep, and the lookup of tiles
// in the source file.
#include "tns/tns_collector.h"

#include <algorithm>

#include "tns/tns_results.h"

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

uint32_t CTnsTileFinder::Find(uint32_t tileId) {
    const CTnsSource& source = *m_source;
    if (tileId < source.RecordTileId(0)) return 0;
    if (m_lastFound >= 0 && source.RecordTileId(static_cast<uint32_t>(m_lastFound)) == tileId)
        return static_cast<uint32_t>(m_lastFound);

    const int64_t count = source.TileCount();
    int64_t lo = 0;
    int64_t hi = count;
    int64_t probed = 0;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        probed = mid;
        const uint32_t id = source.RecordTileId(static_cast<uint32_t>(mid));
        if (id == tileId) {
            m_lastFound = mid;
            return static_cast<uint32_t>(mid);
        }
        if (tileId < id)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    while (probed < count && source.RecordTileId(static_cast<uint32_t>(probed)) < tileId) ++probed;
    m_lastFound = probed;
    return static_cast<uint32_t>(probed);
}

void CTnsCollector::Reset() {
    m_collection.tiles.clear();
    m_collection.oldRecordRefs.clear();
    m_collection.newRecordRefs.clear();
    m_collection.failed = false;
}

void CTnsCollector::ReleasePairs() {
    std::vector<uint16_t>().swap(m_collection.oldRecordRefs);
    std::vector<uint16_t>().swap(m_collection.newRecordRefs);
}

Status CTnsCollector::AddTile(const CTnsSource& source, CTnsTileFinder& finder, uint32_t tileId, bool whole,
                              int32_t count, const int32_t* oldRefs, const int32_t* newRefs,
                              int32_t keptBytes, bool inBase) {
    // Without a source there is nothing to record; pairs handed over for a
    // tile that is not recorded are reported.
    if (!source.IsOpen()) return count != 0 ? kTnsTileMissing : kTnsOk;
    TnsCollection& c = m_collection;
    try {
        const uint32_t record = finder.Find(tileId);
        if (source.RecordTileId(record) != tileId) return count != 0 ? kTnsTileMissing : kTnsOk;

        // A record with first node 0 that is not the first record: the tile
        // is not taken, and the tile just before it (its node range ends at
        // 0) is dropped again.
        if (record != 0 && source.RecordFirstNode(record) == 0) {
            if (!c.tiles.empty() && c.tiles.back().tile == tileId - 1) {
                const size_t pairs = c.tiles.back().pairCount;
                c.oldRecordRefs.resize(c.oldRecordRefs.size() - pairs);
                c.newRecordRefs.resize(c.newRecordRefs.size() - pairs);
                c.tiles.pop_back();
            }
            return kTnsTileMissing;
        }

        const size_t pairs = count > 0 ? static_cast<size_t>(count) : 0;
        if (pairs > 0 && (!oldRefs || !newRefs)) {
            c.failed = true;
            return kTnsTileMissing;
        }
        // Room first, so that a failure leaves the lists as they were.
        ReserveMore(c.tiles, 1);
        ReserveMore(c.oldRecordRefs, pairs);
        ReserveMore(c.newRecordRefs, pairs);
        c.tiles.push_back(CollectedTile{tileId, whole, pairs, whole ? keptBytes : -1, inBase});
        for (size_t k = 0; k < pairs; ++k) {
            c.oldRecordRefs.push_back(static_cast<uint16_t>(oldRefs[k]));
            c.newRecordRefs.push_back(static_cast<uint16_t>(newRefs[k]));
        }
        return kTnsOk;
    } catch (...) {
        c.failed = true;
        return kTnsTileMissing;
    }
}

}  // namespace mapclip
