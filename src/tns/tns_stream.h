// The tile processing as the sweep goes: each collected tile is processed
// once the tiles it looks at ahead are collected, and the sections' bytes
// go to their part files a fixed number of tiles behind, so that what the
// writer holds stays bounded however large the cut.
//
// A tile's processing looks at the tiles collected after it up to TileId +
// 100001 (its neighbours ahead), so a tile is ready once the collection
// holds a tile beyond those (the last tile collected may still be taken back
// by the next AddTile, and does not count). The output of the tiles a write
// lag behind the last ready one is written after each AddTile, and the rest
// by Finalise's tile loop, tile by tile, so the files see the same writes at
// the same points whatever the thread count. The lag is a number of tiles
// taken from the source's bytes per tile, the same for every thread count.
//
// With one thread the caller's thread processes each tile just before its
// output is written. With more, a thread of its own processes the tiles as
// they become ready and a second one writes the completed tiles' sections
// into memory; the caller's thread only hands tiles over and writes the
// bytes they made, in the order one thread makes them. The threads read the
// mapped source and their own copy of the collection; they call no host
// function and touch no file.
//
// The stream is for tiles in strictly ascending order. When they are not
// (no sweep hands them so), it stops and Finalise processes the tiles from
// the start with the whole table kept open.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "io/parallel.h"
#include "tns/tns_batch_writer.h"
#include "tns/tns_collector.h"
#include "tns/tns_file_writer.h"
#include "tns/tns_model.h"
#include "tns/tns_results.h"
#include "tns/tns_source.h"
#include "tns/tns_tile_processor.h"

namespace mapclip {

// A failure of the stream: the tile at which one thread meets it, its code
// and the phase it belongs to (the phase counter's value for it).
struct TnsStreamFailure {
    bool met = false;
    size_t tile = 0;
    Status status;
    int32_t phase = 0;
};

// The failure of a section's part at a tile: the phase whose step writes
// the section, with its code for a failure raised inside.
TnsStreamFailure TnsSectionFailure(size_t tile, TnsSection section);

class CTnsStream {
public:
    // The output waits for the caller's thread behind the last ready tile by
    // as many tiles as hold about this many bytes of the source (so the
    // bytes on their way stay bounded), and by no fewer than kMinWriteLag
    // and no more than kMaxWriteLag tiles.
    static constexpr uint64_t kWriteLagBytes = 2u << 20;
    static constexpr size_t kMinWriteLag = 256;
    static constexpr size_t kMaxWriteLag = 4096;

    // collection is the collector's, read by the caller's thread only.
    // moving: the tiles come in ascending order (see CTnsTileProcessor).
    CTnsStream(const CTnsSource& source, const TnsCollection& collection, uint16_t linkClassLimit,
               CTnsFileWriter& file, unsigned threads, bool moving);
    // Stops the threads and waits for them.
    ~CTnsStream();
    CTnsStream(const CTnsStream&) = delete;
    CTnsStream& operator=(const CTnsStream&) = delete;

    // After each AddTile of tileId, with the collection as it stands: hands
    // over the tiles that are ready and writes the output of those the
    // write lag behind. Tiles asked for out of order stop the stream
    // (Broken).
    void Collected(uint32_t tileId);
    bool Broken() const { return m_broken; }

    // The collection is complete: every tile is ready.
    void Complete();
    // Processes (or waits for) the tiles below tiles and writes their output;
    // the failure met at a tile below tiles, if any.
    const TnsStreamFailure& Advance(size_t tiles);
    // After the last tile: completes the tiles left open and writes them.
    const TnsStreamFailure& Finish();

    // The counts, the extent and the running totals of the new file,
    // complete after Finish.
    TnsTotals Totals() const;

private:
    struct Event {
        // kTileDone: a run of tiles from tile on, ends.size() of them, with
        // their link records; tile tile + i's end at ends[i] in bytes.
        enum class Kind { kBytes, kBatch, kTileDone, kFailure, kEnd } kind = Kind::kBytes;
        TnsSection section = TnsSection::kLinks;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> ends;
        size_t written = 0;  // the caller's side: the run's tiles written
        std::unique_ptr<TnsBatch> batch;
        size_t tile = 0;
        TnsStreamFailure failure;
    };
    // The output of one thread: straight to the file.
    class CDirectOutput : public CTnsProcessorOutput {
    public:
        explicit CDirectOutput(CTnsStream& s) : m_s(s) {}
        void Links(std::vector<uint8_t>& records) override;
        void Batch(TnsBatch& batch) override;

    private:
        CTnsStream& m_s;
    };
    // The output of the processing thread: link records and batches, in
    // order, for the batch thread.
    class CQueuedOutput : public CTnsProcessorOutput {
    public:
        explicit CQueuedOutput(CTnsStream& s) : m_s(s) {}
        void Links(std::vector<uint8_t>& records) override;
        void Batch(TnsBatch& batch) override;

    private:
        CTnsStream& m_s;
    };
    // The batch thread's sections, as events for the caller's thread.
    class CBatchSink : public CTnsSectionSink {
    public:
        explicit CBatchSink(CTnsStream& s) : m_s(s) {}
        void Append(TnsSection section, const uint8_t* bytes, size_t length) override;

    private:
        CTnsStream& m_s;
    };

    static TnsStreamFailure FailureOf(size_t tile, std::exception_ptr e, bool finishing);
    void Fail(const TnsStreamFailure& failure);
    void StopThreads();
    void HandOver(size_t tiles, bool complete);
    static void AppendCollection(TnsCollection& to, TnsCollection& from);
    void Work();
    void WriteBatches();
    // Moves events into a queue shared with another thread.
    void Publish(std::vector<Event>& events, bool toCaller);
    // The processing thread: ends the run of processed tiles, if any.
    void CloseRun();
    void Replay(size_t tiles, bool toEnd);

    const TnsCollection& m_collection;
    CTnsFileWriter& m_file;
    const bool m_threaded;
    size_t m_writeLag = kMinWriteLag;
    bool m_broken = false;
    bool m_complete = false;
    bool m_ended = false;  // the thread's last event is written
    bool m_anyAdded = false;
    uint32_t m_lastAdded = 0;  // the TileId of the last AddTile
    size_t m_ready = 0;        // tiles ready
    size_t m_written = 0;      // tiles whose output is written
    TnsStreamFailure m_failure;

    // The thread's copy of the collection (the collection itself with one
    // thread), the processing and the batches' sections.
    TnsCollection m_own;
    CDirectOutput m_direct{*this};
    CQueuedOutput m_queued{*this};
    CBatchSink m_batchSink{*this};
    CTnsTileProcessor m_processor;
    // Reads the source through the processing's copy: the caller's thread
    // reads its own copy meanwhile.
    CTnsTileFinder m_finder;
    CTnsBatchWriter m_batches;
    std::unique_ptr<CWorkerTeam> m_team;  // the batch thread's helpers

    // Shared with the thread, under m_mutex: the tiles handed over and not
    // yet taken, whether the collection is complete, the stop request, and
    // the events made and not yet written, and which thread waits for which.
    std::mutex m_mutex;
    std::condition_variable m_toProcessing;
    std::condition_variable m_toBatches;
    std::condition_variable m_toCaller;
    bool m_processingWaits = false;
    bool m_batchesWait = false;
    bool m_callerWaits = false;
    TnsCollection m_pending;
    TnsCollection m_outgoing;  // the caller's tiles on their way to m_pending
    TnsCollection m_incoming;  // the processing thread's, on their way to m_own
    size_t m_handed = 0;       // the caller's side: tiles handed over
    size_t m_handedPairs = 0;
    bool m_pendingComplete = false;
    bool m_stop = false;
    std::deque<Event> m_forBatches;  // from the processing thread
    std::deque<Event> m_events;      // from the batch thread
    // The caller's side: events taken over and not yet written, and the
    // byte lists it has written, for reuse.
    std::deque<Event> m_replay;
    std::vector<std::vector<uint8_t>> m_spent;
    // Under m_mutex: byte lists on their way back; the processing thread's
    // own.
    std::vector<std::vector<uint8_t>> m_spare;
    std::vector<std::vector<uint8_t>> m_ownSpare;
    // Written batches: the batch thread's, under m_mutex on their way back,
    // and the processing thread's own.
    std::vector<std::unique_ptr<TnsBatch>> m_batchSpent;
    std::vector<std::unique_ptr<TnsBatch>> m_spareBatches;
    std::vector<std::unique_ptr<TnsBatch>> m_ownSpareBatches;
    // Each thread's events not yet published.
    std::vector<Event> m_made;
    std::vector<Event> m_batchMade;
    size_t m_workTile = 0;   // the tile the processing thread is at
    Event m_run;             // the tiles processed since its last event
    size_t m_batchTile = 0;  // the tile whose batch the batch thread writes
    std::thread m_thread;
    std::thread m_batchThread;
};

}  // namespace mapclip
