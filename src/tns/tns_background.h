// The tile processing on a thread of its own, beside the sweep: it takes
// over the collected tiles that can no longer change and processes them in
// collection order, as the tile loop of Finalise would, while the sweep and
// the levels' finalisation go on on the caller's thread. Finalise then only
// waits for each tile's result where the tile loop would have processed it,
// with the same figures, pumps and results; a run that stops before drops
// what the thread did.
//
// A tile's processing may look at the tiles collected after it, up to the
// tile TileId + 100001 (its neighbours ahead), so a tile is processed only
// once the collection holds a tile beyond those, or is complete. The last
// tile collected may still be taken back by the next AddTile, so it is
// handed over only with the next one, or when the collection is complete.
//
// The thread reads only the mapped source and its own copy of the
// collection; it calls no host function and touches no file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "tns/tns_collector.h"
#include "tns/tns_model.h"
#include "tns/tns_results.h"
#include "tns/tns_source.h"
#include "tns/tns_tile_processor.h"

namespace mapclip {

class CTnsBackgroundProcessing {
public:
    CTnsBackgroundProcessing(const CTnsSource& source, uint16_t linkClassLimit, TnsModel model);
    // Stops the thread and waits for it.
    ~CTnsBackgroundProcessing();

    CTnsBackgroundProcessing(const CTnsBackgroundProcessing&) = delete;
    CTnsBackgroundProcessing& operator=(const CTnsBackgroundProcessing&) = delete;

    // Starts the thread; false when it cannot be started.
    bool Start();

    // Hands over the tiles of collection that can no longer change (all of
    // them when complete is set; the collection must then not change any
    // more). Called by the sweep's thread after each AddTile; it takes the
    // lock only once a few tiles have gathered.
    void HandOver(const TnsCollection& collection, bool complete);

    // Waits until tile index (in collection order) is processed; returns
    // its result, kTnsOk or the failure of its processing.
    Status WaitFor(size_t index);

    // Stops the thread (at the next tile) and waits for it; may be called
    // again.
    void Stop();

    // The model, once every tile is processed; stops the thread first.
    TnsModel TakeModel();

private:
    void Work();
    // Moves the tiles handed over into m_own; false when stopped.
    bool TakeHandedOver(bool& complete);
    void Publish(size_t processed, Status failure, bool ended);

    // Tiles handed over at once, at least.
    static constexpr size_t kHandOverBatch = 64;

    CTnsTileFinder m_finder;
    TnsCollection m_own;  // the thread's copy of the collection
    CTnsTileProcessor m_processor;

    std::mutex m_mutex;
    std::condition_variable m_toWorker;
    std::condition_variable m_toCaller;
    // Under m_mutex: what the caller's thread handed over and the thread
    // has not taken yet, and whether the collection is complete.
    TnsCollection m_pending;
    bool m_complete = false;
    bool m_stop = false;
    // Under m_mutex: the failure of the tile after the processed ones
    // (kTnsOk while none), and whether the thread has ended.
    Status m_failure;
    bool m_ended = false;
    // The tiles processed, and whether the caller's thread waits for the
    // next one; read without the lock on the way that needs no wait.
    std::atomic<size_t> m_processedFast{0};
    std::atomic<bool> m_callerWaiting{false};
    std::atomic<bool> m_stopFast{false};

    // The caller's side: how far the collection has been handed over.
    size_t m_handedTiles = 0;
    size_t m_handedPairs = 0;

    std::thread m_thread;
};

}  // namespace mapclip
