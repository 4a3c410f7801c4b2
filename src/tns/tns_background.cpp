// CTnsBackgroundProcessing: the tile processing on a thread of its own.
#include "tns/tns_background.h"

#include <system_error>
#include <utility>

#include "tns/tns_format.h"
#include "tns/tns_results.h"

namespace mapclip {

using namespace tns;

CTnsBackgroundProcessing::CTnsBackgroundProcessing(const CTnsSource& source, uint16_t linkClassLimit,
                                                   TnsModel model)
    : m_finder(source), m_processor(source, m_own, linkClassLimit, std::move(model)) {}

CTnsBackgroundProcessing::~CTnsBackgroundProcessing() {
    Stop();
}

bool CTnsBackgroundProcessing::Start() {
    try {
        m_thread = std::thread([this] { Work(); });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void CTnsBackgroundProcessing::HandOver(const TnsCollection& collection, bool complete) {
    const size_t size = collection.tiles.size();
    size_t final = complete ? size : (size > 0 ? size - 1 : 0);
    if (final < m_handedTiles) final = m_handedTiles;
    if (!complete && final - m_handedTiles < kHandOverBatch) return;
    size_t pairs = 0;
    for (size_t i = m_handedTiles; i < final; ++i) pairs += collection.tiles[i].pairCount;
    if (m_handedPairs + pairs > collection.oldRecordRefs.size() ||
        collection.oldRecordRefs.size() != collection.newRecordRefs.size())
        throw CTnsSourceFault();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto tiles = collection.tiles.begin();
        m_pending.tiles.insert(m_pending.tiles.end(), tiles + static_cast<ptrdiff_t>(m_handedTiles),
                               tiles + static_cast<ptrdiff_t>(final));
        const auto oldRefs = collection.oldRecordRefs.begin() + static_cast<ptrdiff_t>(m_handedPairs);
        const auto newRefs = collection.newRecordRefs.begin() + static_cast<ptrdiff_t>(m_handedPairs);
        m_pending.oldRecordRefs.insert(m_pending.oldRecordRefs.end(), oldRefs,
                                       oldRefs + static_cast<ptrdiff_t>(pairs));
        m_pending.newRecordRefs.insert(m_pending.newRecordRefs.end(), newRefs,
                                       newRefs + static_cast<ptrdiff_t>(pairs));
        m_complete = complete;
    }
    m_handedTiles = final;
    m_handedPairs += pairs;
    m_toWorker.notify_one();
}

bool CTnsBackgroundProcessing::TakeHandedOver(bool& complete) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_toWorker.wait(
        lock, [this, &complete] { return m_stop || !m_pending.tiles.empty() || (m_complete && !complete); });
    if (m_stop) return false;
    m_own.tiles.insert(m_own.tiles.end(), m_pending.tiles.begin(), m_pending.tiles.end());
    m_own.oldRecordRefs.insert(m_own.oldRecordRefs.end(), m_pending.oldRecordRefs.begin(),
                               m_pending.oldRecordRefs.end());
    m_own.newRecordRefs.insert(m_own.newRecordRefs.end(), m_pending.newRecordRefs.begin(),
                               m_pending.newRecordRefs.end());
    m_pending.tiles.clear();
    m_pending.oldRecordRefs.clear();
    m_pending.newRecordRefs.clear();
    complete = m_complete;
    return true;
}

void CTnsBackgroundProcessing::Work() {
    bool complete = false;
    size_t next = 0;
    try {
        while (TakeHandedOver(complete)) {
            // A tile is processed once the tiles it may look at ahead are
            // all in: the collection is complete, or holds a tile beyond
            // its neighbours ahead (the tiles are in ascending order).
            const uint64_t last = m_own.tiles.empty() ? 0 : m_own.tiles.back().tile;
            while (next < m_own.tiles.size()) {
                if (!complete && last <= static_cast<uint64_t>(m_own.tiles[next].tile) + kTileIdDiagonal)
                    break;
                if (m_stopFast.load()) return;
                const Status result = m_processor.ProcessCollectedTile(next, m_finder);
                if (result != kTnsOk) {
                    Publish(next, result, true);
                    return;
                }
                Publish(++next, kTnsOk, false);
            }
            if (complete && next == m_own.tiles.size()) {
                Publish(next, kTnsOk, true);
                return;
            }
        }
    } catch (...) {
        // Memory exhausted while taking over tiles: the next tile fails.
        Publish(next, kTnsProcessFailed, true);
    }
}

// The thread's progress: processed tiles are done; a failure or the end
// stops the thread and is told under the lock.
void CTnsBackgroundProcessing::Publish(size_t processed, Status failure, bool ended) {
    m_processedFast.store(processed);
    if (!ended && !m_callerWaiting.load()) return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (failure != kTnsOk) m_failure = failure;
        if (ended) m_ended = true;
    }
    m_toCaller.notify_all();
}

Status CTnsBackgroundProcessing::WaitFor(size_t index) {
    if (m_processedFast.load() > index) return kTnsOk;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_callerWaiting.store(true);
    m_toCaller.wait(lock, [this, index] { return m_processedFast.load() > index || m_ended; });
    m_callerWaiting.store(false);
    if (m_processedFast.load() > index) return kTnsOk;
    // The thread ended at this tile: its failure, or (when it was stopped
    // or ran out of tiles, which a complete collection does not) a failure
    // all the same.
    return m_failure != kTnsOk ? m_failure : kTnsProcessFailed;
}

void CTnsBackgroundProcessing::Stop() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_stopFast.store(true);
    m_toWorker.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

TnsModel CTnsBackgroundProcessing::TakeModel() {
    Stop();
    return m_processor.TakeModel();
}

}  // namespace mapclip
