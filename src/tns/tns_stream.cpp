// CTnsStream: the tile processing as the sweep goes, its output written a
// fixed number of tiles behind.
#include "tns/tns_stream.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "tns/tns_format.h"

namespace mapclip {

using namespace tns;

namespace {

// The processing thread publishes its events after this many tiles, or at
// once when the caller's thread waits for them; the caller hands tiles over
// this many at a time.
constexpr size_t kPublishTiles = 256;
constexpr size_t kHandOverTiles = 64;
// Byte lists kept for reuse (a tile's link records), at most, and the
// largest kept.
constexpr size_t kSpareLists = 64;
constexpr size_t kSpareListBytes = 64 * 1024;
// A run of processed tiles ends once its link records fill this many bytes.
constexpr size_t kRunBytes = 32 * 1024;
// Written batches on their way back to the processing thread, at most, and
// the most bytes a batch kept for reuse may hold (the batches of wide
// columns are freed instead, so that what is kept stays bounded).
constexpr size_t kSpareBatches = 2;
constexpr size_t kSpareBatchBytes = 4u << 20;

template <typename T>
size_t HeldBytes(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

size_t HeldBytes(const TnsBatch& b) {
    size_t bytes = HeldBytes(b.tiles) + HeldBytes(b.nodes) + HeldBytes(b.pairSourceOf) +
                   HeldBytes(b.pairSources) + HeldBytes(b.pairSourceLinks) + HeldBytes(b.counts) +
                   HeldBytes(b.references);
    for (const std::vector<TnsRefEntry>& list : b.references) bytes += HeldBytes(list);
    return bytes;
}

}  // namespace

TnsStreamFailure TnsSectionFailure(size_t tile, TnsSection section) {
    TnsStreamFailure f;
    f.met = true;
    f.tile = tile;
    switch (section) {
        case TnsSection::kReferences:
        case TnsSection::kReferenceStarts:
            f.phase = 5;
            f.status = kTnsReferencesFailed;
            break;
        case TnsSection::kLinks:
            f.phase = 6;
            f.status = kTnsLinksFailed;
            break;
        case TnsSection::kNodeAttributes:
            f.phase = 7;
            f.status = kTnsNodeAttributesFailed;
            break;
        case TnsSection::kPairLists:
            f.phase = 8;
            f.status = kTnsPairListsFailed;
            break;
        case TnsSection::kTileTable:
            f.phase = 9;
            f.status = kTnsTileTableFailed;
            break;
    }
    return f;
}

CTnsStream::CTnsStream(const CTnsSource& source, const TnsCollection& collection, uint16_t linkClassLimit,
                       CTnsFileWriter& file, unsigned threads, bool moving)
    : m_collection(collection),
      m_file(file),
      m_threaded(threads > 1),
      m_processor(source, m_threaded ? m_own : collection, linkClassLimit,
                  m_threaded ? static_cast<CTnsProcessorOutput&>(m_queued)
                             : static_cast<CTnsProcessorOutput&>(m_direct),
                  moving),
      m_finder(m_processor.Source()),
      m_batches(source) {
    const uint64_t perTile = source.FileSize() / (uint64_t{source.TileCount()} + 1) + 1;
    m_writeLag =
        static_cast<size_t>(std::clamp<uint64_t>(kWriteLagBytes / perTile, kMinWriteLag, kMaxWriteLag));
    if (!m_threaded) return;
    m_run.kind = Event::Kind::kTileDone;
    m_spent.reserve(kSpareLists);
    m_spare.reserve(kSpareLists);
    m_ownSpare.reserve(kSpareLists);
    m_batchSpent.reserve(kSpareBatches);
    m_spareBatches.reserve(kSpareBatches);
    m_ownSpareBatches.reserve(kSpareBatches);
    // The batches' work is shared out among the threads the sweep and the
    // two stream threads leave.
    if (threads > 3) {
        m_team = std::make_unique<CWorkerTeam>(threads - 2);
        m_batches.SetTeam(m_team.get());
    }
    try {
        m_thread = std::thread([this] { Work(); });
        m_batchThread = std::thread([this] { WriteBatches(); });
    } catch (const std::system_error&) {
        // Without its thread the stream cannot go on; Finalise starts
        // afresh on one thread.
        m_broken = true;
    }
}

CTnsStream::~CTnsStream() {
    StopThreads();
}

void CTnsStream::StopThreads() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_toProcessing.notify_all();
        m_toBatches.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    if (m_batchThread.joinable()) m_batchThread.join();
}

TnsStreamFailure CTnsStream::FailureOf(size_t tile, std::exception_ptr e, bool finishing) {
    TnsStreamFailure f;
    f.met = true;
    f.tile = tile;
    try {
        std::rethrow_exception(e);
    } catch (const CTnsSectionFault& fault) {
        return TnsSectionFailure(tile, fault.Section());
    } catch (const CTnsBuildFault&) {
        f.phase = 3;
        f.status = kTnsBuildReferencesFailed;
    } catch (...) {
        // A failure raised inside the processing of a tile; once every tile
        // is processed, one inside the reference building.
        f.phase = finishing ? 3 : 1;
        f.status = finishing ? kTnsBuildReferencesFailed : kTnsProcessFailed;
    }
    return f;
}

void CTnsStream::Fail(const TnsStreamFailure& failure) {
    if (!m_failure.met) m_failure = failure;
}

void CTnsStream::Collected(uint32_t tileId) {
    if (m_broken || m_failure.met || m_complete) return;
    // With the tiles asked for in ascending order, only the last tile
    // collected can be taken back, and it is never ready.
    if (m_anyAdded && tileId <= m_lastAdded) {
        m_broken = true;
        StopThreads();
        return;
    }
    m_anyAdded = true;
    m_lastAdded = tileId;
    const std::vector<CollectedTile>& tiles = m_collection.tiles;
    if (tiles.size() >= 2) {
        const uint64_t beyond = tiles[tiles.size() - 2].tile;
        while (m_ready + 1 < tiles.size() && uint64_t{tiles[m_ready].tile} + kTileIdDiagonal < beyond)
            ++m_ready;
    }
    // The thread gets every tile that can no longer change, and finds
    // itself which of them are ready.
    if (m_threaded && tiles.size() >= m_handed + 1 + kHandOverTiles) HandOver(tiles.size() - 1, false);
    if (m_ready > m_writeLag) Advance(m_ready - m_writeLag);
}

void CTnsStream::Complete() {
    m_complete = true;
    m_ready = m_collection.tiles.size();
    if (m_threaded && !m_broken) HandOver(m_ready, true);
}

void CTnsStream::HandOver(size_t tiles, bool complete) {
    const TnsCollection& c = m_collection;
    size_t pairs = 0;
    for (size_t i = m_handed; i < tiles; ++i) pairs += c.tiles[i].pairCount;
    if (m_handedPairs + pairs > c.oldRecordRefs.size() || c.oldRecordRefs.size() != c.newRecordRefs.size()) {
        // The pairs do not match the tiles: the collection failed, and so
        // does Finalise.
        Fail(FailureOf(m_handed, std::make_exception_ptr(CTnsSourceFault()), false));
        return;
    }
    // The tiles are copied outside the lock, which the threads then hold
    // only to swap lists.
    const auto first = c.tiles.begin() + static_cast<ptrdiff_t>(m_handed);
    m_outgoing.tiles.insert(m_outgoing.tiles.end(), first, c.tiles.begin() + static_cast<ptrdiff_t>(tiles));
    const auto oldRefs = c.oldRecordRefs.begin() + static_cast<ptrdiff_t>(m_handedPairs);
    const auto newRefs = c.newRecordRefs.begin() + static_cast<ptrdiff_t>(m_handedPairs);
    m_outgoing.oldRecordRefs.insert(m_outgoing.oldRecordRefs.end(), oldRefs,
                                    oldRefs + static_cast<ptrdiff_t>(pairs));
    m_outgoing.newRecordRefs.insert(m_outgoing.newRecordRefs.end(), newRefs,
                                    newRefs + static_cast<ptrdiff_t>(pairs));
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        AppendCollection(m_pending, m_outgoing);
        m_pendingComplete = complete;
        wake = m_processingWaits;
    }
    m_handed = tiles;
    m_handedPairs += pairs;
    if (wake) m_toProcessing.notify_one();
}

// Appends what from holds to to and empties from: by swapping the lists
// when to is empty.
void CTnsStream::AppendCollection(TnsCollection& to, TnsCollection& from) {
    if (to.tiles.empty() && to.oldRecordRefs.empty() && to.newRecordRefs.empty()) {
        to.tiles.swap(from.tiles);
        to.oldRecordRefs.swap(from.oldRecordRefs);
        to.newRecordRefs.swap(from.newRecordRefs);
    } else {
        to.tiles.insert(to.tiles.end(), from.tiles.begin(), from.tiles.end());
        to.oldRecordRefs.insert(to.oldRecordRefs.end(), from.oldRecordRefs.begin(), from.oldRecordRefs.end());
        to.newRecordRefs.insert(to.newRecordRefs.end(), from.newRecordRefs.begin(), from.newRecordRefs.end());
    }
    from.tiles.clear();
    from.oldRecordRefs.clear();
    from.newRecordRefs.clear();
}

const TnsStreamFailure& CTnsStream::Advance(size_t tiles) {
    if (m_broken || m_failure.met || tiles <= m_written) return m_failure;
    if (m_threaded) {
        const size_t size = m_collection.tiles.size();
        const size_t final = m_complete ? size : (size > 0 ? size - 1 : 0);
        if (final > m_handed) HandOver(final, m_complete);
        Replay(tiles, false);
        return m_failure;
    }
    for (; m_written < tiles && !m_failure.met; ++m_written) {
        try {
            m_processor.ProcessCollectedTile(m_written, m_finder);
        } catch (...) {
            Fail(FailureOf(m_written, std::current_exception(), false));
        }
    }
    return m_failure;
}

const TnsStreamFailure& CTnsStream::Finish() {
    if (m_broken || m_failure.met) return m_failure;
    if (m_threaded) {
        Replay(m_collection.tiles.size(), true);
        return m_failure;
    }
    try {
        m_processor.Finish();
    } catch (...) {
        Fail(FailureOf(m_collection.tiles.size(), std::current_exception(), true));
    }
    return m_failure;
}

// The caller's side: writes the thread's events, in order, until the
// output of the tiles below tiles (or everything) is written.
void CTnsStream::Replay(size_t tiles, bool toEnd) {
    while (!m_ended && !m_failure.met && (toEnd || m_written < tiles)) {
        if (m_replay.empty()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_callerWaits = true;
            m_toCaller.wait(lock, [this] { return !m_events.empty(); });
            m_callerWaits = false;
            m_replay.swap(m_events);
            // The byte lists written go back to the processing thread, so
            // that the threads do not free what the others allocated; as
            // many as it keeps, the rest are freed.
            for (std::vector<uint8_t>& bytes : m_spent) {
                if (m_spare.size() >= kSpareLists) break;
                m_spare.push_back(std::move(bytes));
            }
            m_spent.clear();
        }
        Event& e = m_replay.front();
        switch (e.kind) {
            case Event::Kind::kBytes:
                try {
                    m_file.Append(e.section, e.bytes.data(), e.bytes.size());
                } catch (...) {
                    Fail(FailureOf(e.tile, std::current_exception(), false));
                }
                break;
            case Event::Kind::kBatch:  // the batch thread makes bytes of these
                break;
            case Event::Kind::kTileDone: {
                // Tile by tile, as far as asked: the rest of the run waits
                // for the next call.
                bool failed = false;
                while (e.written < e.ends.size() && (toEnd || m_written < tiles)) {
                    const size_t begin = e.written == 0 ? 0 : e.ends[e.written - 1];
                    const size_t end = e.ends[e.written];
                    const size_t tile = e.tile + e.written;
                    if (end > begin) {
                        try {
                            m_file.Append(TnsSection::kLinks, e.bytes.data() + begin, end - begin);
                        } catch (...) {
                            Fail(FailureOf(tile, std::current_exception(), false));
                            failed = true;
                            break;
                        }
                    }
                    m_written = tile + 1;
                    ++e.written;
                }
                if (failed || e.written < e.ends.size()) continue;
                // Records past the run's last tile are those a failing tile
                // handed on; they are written as the next tile's.
                if (!e.ends.empty() && e.bytes.size() > e.ends.back()) {
                    if (!toEnd && m_written >= tiles) continue;
                    try {
                        m_file.Append(TnsSection::kLinks, e.bytes.data() + e.ends.back(),
                                      e.bytes.size() - e.ends.back());
                    } catch (...) {
                        Fail(FailureOf(e.tile + e.ends.size(), std::current_exception(), false));
                        break;
                    }
                }
                break;
            }
            case Event::Kind::kFailure:
                Fail(e.failure);
                break;
            case Event::Kind::kEnd:
                m_ended = true;
                break;
        }
        if (e.bytes.capacity() != 0 && e.bytes.capacity() <= kSpareListBytes &&
            m_spent.size() < kSpareLists) {
            e.bytes.clear();
            m_spent.push_back(std::move(e.bytes));
        }
        m_replay.pop_front();
    }
}

// The processing thread: takes the tiles handed over and processes them in
// order, then, once the collection is complete, the tiles left open.
void CTnsStream::Work() {
    size_t next = 0;
    bool complete = false;
    std::vector<Event>& made = m_made;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_processingWaits = true;
            m_toProcessing.wait(lock,
                                [this] { return m_stop || !m_pending.tiles.empty() || m_pendingComplete; });
            m_processingWaits = false;
            if (m_stop) return;
            AppendCollection(m_incoming, m_pending);
            complete = m_pendingComplete;
        }
        try {
            // Memory exhausted here fails the tile as one thread fails it.
            AppendCollection(m_own, m_incoming);
            // A tile is processed once the tiles it may look at ahead are
            // all in: the collection is complete, or holds a tile beyond its
            // neighbours ahead.
            const uint64_t beyond = m_own.tiles.empty() ? 0 : m_own.tiles.back().tile;
            for (; next < m_own.tiles.size(); ++next) {
                if (!complete && beyond <= uint64_t{m_own.tiles[next].tile} + kTileIdDiagonal) break;
                m_workTile = next;
                m_processor.ProcessCollectedTile(next, m_finder);
                if (m_run.ends.empty()) m_run.tile = next;
                m_run.ends.push_back(static_cast<uint32_t>(m_run.bytes.size()));
                const bool publish = (next + 1) % kPublishTiles == 0;
                if (publish || m_run.bytes.size() >= kRunBytes) CloseRun();
                if (publish) Publish(made, false);
            }
            CloseRun();
            if (complete && next == m_own.tiles.size()) {
                m_workTile = next;
                m_processor.Finish();
                Event end;
                end.kind = Event::Kind::kEnd;
                made.push_back(std::move(end));
                Publish(made, false);
                return;
            }
        } catch (...) {
            // Link records the failing tile handed on before the failure are
            // written, as one thread writes them: after the run, or alone.
            if (m_run.ends.empty() && !m_run.bytes.empty()) {
                m_run.kind = Event::Kind::kBytes;
                m_run.tile = next;
                made.push_back(std::move(m_run));
            } else {
                CloseRun();
            }
            Event failed;
            failed.kind = Event::Kind::kFailure;
            failed.failure =
                FailureOf(next, std::current_exception(), complete && next == m_own.tiles.size());
            made.push_back(std::move(failed));
            Publish(made, false);
            return;
        }
        Publish(made, false);
    }
}

void CTnsStream::CloseRun() {
    if (m_run.ends.empty()) return;
    m_made.push_back(std::move(m_run));
    m_run = Event();
    m_run.kind = Event::Kind::kTileDone;
    if (!m_ownSpare.empty()) {
        m_run.bytes.swap(m_ownSpare.back());
        m_ownSpare.pop_back();
    }
}

// Only a thread that waits is woken; one that works finds the events when
// it next looks. The flag and the queue change under the mutex, so no
// wake-up is lost.
void CTnsStream::Publish(std::vector<Event>& events, bool toCaller) {
    if (events.empty()) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    std::deque<Event>& queue = toCaller ? m_events : m_forBatches;
    for (Event& e : events) queue.push_back(std::move(e));
    events.clear();
    if (!toCaller) {
        for (; !m_spare.empty() && m_ownSpare.size() < kSpareLists; m_spare.pop_back())
            m_ownSpare.push_back(std::move(m_spare.back()));
        for (; !m_spareBatches.empty() && m_ownSpareBatches.size() < kSpareBatches; m_spareBatches.pop_back())
            m_ownSpareBatches.push_back(std::move(m_spareBatches.back()));
    } else {
        // The batches written go back to the processing thread, which fills
        // them anew.
        for (; !m_batchSpent.empty() && m_spareBatches.size() < kSpareBatches; m_batchSpent.pop_back())
            m_spareBatches.push_back(std::move(m_batchSpent.back()));
        m_batchSpent.clear();
    }
    // The waiting thread is woken once the lock is free for it.
    const bool wakeCaller = toCaller && m_callerWaits;
    const bool wakeBatches = !toCaller && m_batchesWait;
    lock.unlock();
    if (wakeCaller) m_toCaller.notify_one();
    if (wakeBatches) m_toBatches.notify_one();
}

// The batch thread: writes the sections of each batch into events, and
// passes the others on, in order.
void CTnsStream::WriteBatches() {
    std::deque<Event> taken;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_batchesWait = true;
            m_toBatches.wait(lock, [this] { return m_stop || !m_forBatches.empty(); });
            m_batchesWait = false;
            if (m_stop) return;
            taken.swap(m_forBatches);
        }
        bool last = false;
        for (Event& e : taken) {
            if (e.kind == Event::Kind::kBatch) {
                m_batchTile = e.tile;
                try {
                    m_batches.Write(*e.batch, m_batchSink);
                } catch (...) {
                    Event failed;
                    failed.kind = Event::Kind::kFailure;
                    failed.failure = FailureOf(e.tile, std::current_exception(), false);
                    m_batchMade.push_back(std::move(failed));
                    last = true;
                    break;
                }
                // The lists have room reserved: keeping a batch allocates
                // nothing.
                if (m_batchSpent.size() < kSpareBatches && HeldBytes(*e.batch) <= kSpareBatchBytes)
                    m_batchSpent.push_back(std::move(e.batch));
                continue;
            }
            last = e.kind == Event::Kind::kFailure || e.kind == Event::Kind::kEnd;
            m_batchMade.push_back(std::move(e));
            if (last) break;
        }
        taken.clear();
        Publish(m_batchMade, true);
        if (last) return;
    }
}

TnsTotals CTnsStream::Totals() const {
    const TnsModel& m = m_processor.Model();
    TnsTotals t;
    t.nodeCount = m.nodeCount;
    t.linkCount = m.linkCount;
    t.tileCount = m.TileCount();
    t.references = m_batches.ReferencesWritten();
    t.pairTotal = m_batches.PairTotal();
    t.pairBytes = m_batches.PairBytes();
    t.lastTile = m_batches.LastTile();
    t.minX = m.minX;
    t.maxY = m.maxY;
    t.maxX = m.maxX;
    t.minY = m.minY;
    return t;
}

void CTnsStream::CDirectOutput::Links(std::vector<uint8_t>& records) {
    m_s.m_file.Append(TnsSection::kLinks, records.data(), records.size());
}

void CTnsStream::CDirectOutput::Batch(TnsBatch& batch) {
    m_s.m_batches.Write(batch, m_s.m_file);
}

// A tile's link records travel in the run of tiles it ends.
void CTnsStream::CQueuedOutput::Links(std::vector<uint8_t>& records) {
    m_s.m_run.bytes.insert(m_s.m_run.bytes.end(), records.begin(), records.end());
}

void CTnsStream::CQueuedOutput::Batch(TnsBatch& batch) {
    // The batch follows the tiles processed before it.
    m_s.CloseRun();
    Event e;
    e.kind = Event::Kind::kBatch;
    e.tile = m_s.m_workTile;
    // The batch travels on; a written one comes back in its place, for the
    // processing to fill.
    std::vector<std::unique_ptr<TnsBatch>>& spare = m_s.m_ownSpareBatches;
    if (spare.empty()) {
        e.batch = std::make_unique<TnsBatch>(std::move(batch));
        batch = TnsBatch();
    } else {
        e.batch = std::move(spare.back());
        spare.pop_back();
        std::swap(*e.batch, batch);
    }
    m_s.m_made.push_back(std::move(e));
}

void CTnsStream::CBatchSink::Append(TnsSection section, const uint8_t* bytes, size_t length) {
    Event e;
    e.kind = Event::Kind::kBytes;
    e.section = section;
    e.bytes.assign(bytes, bytes + length);
    e.tile = m_s.m_batchTile;
    m_s.m_batchMade.push_back(std::move(e));
}

}  // namespace mapclip
