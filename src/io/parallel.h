// Fork-join over index ranges, for the library's pure computation: work
// that calls no host function, pumps no message and touches no file. The
// caller's thread takes the first range itself and waits for the others.
//
// The thread count is chosen once per run (ThreadCountForRun) and handed to
// the work; with one thread every range runs inline, and no thread is
// started.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mapclip {

// At most this many threads, whatever the setting asks for.
inline constexpr unsigned kMaxThreads = 64;
// Without a setting, the hardware's count, but no more than this.
inline constexpr unsigned kDefaultMaxThreads = 8;

// The thread count for this run: the value of the environment variable
// MAPCLIP_THREADS when it is a positive number (capped at kMaxThreads), else
// the hardware's count capped at kDefaultMaxThreads. Read anew at every call,
// so that each run follows the current setting.
unsigned ThreadCountForRun();

// The half-open range [begin, end) of part `part` of `count` indices split
// into `parts` nearly equal consecutive parts.
size_t PartBegin(size_t count, size_t parts, size_t part);

// Runs fn(part) for every part in [0, parts), on up to `threads` threads:
// the caller's thread and the workers each take the next part not yet
// taken, until none is left. Returns once every part has ended. When parts
// raised exceptions, the one of the lowest part is raised again on the
// caller's thread; the others are dropped. With threads 1 (or one part)
// every part runs on the caller's thread, in order. The workers are those of
// the team in effect on the caller's thread (CWorkerTeamScope) when it has
// this many threads; otherwise they are started for this call and joined
// before it returns.
void ParallelParts(unsigned threads, size_t parts, const std::function<void(size_t part)>& fn);

// Splits [0, count) into at most `threads` consecutive ranges and runs
// fn(begin, end) for each, as ParallelParts does. Nothing runs when count is
// 0.
void ParallelFor(unsigned threads, size_t count, const std::function<void(size_t begin, size_t end)>& fn);

// A run's worker threads, started when the first parallel step needs them
// and kept for every later one, then joined when the team ends. Starting a
// thread is cheap on Linux but costs about half a millisecond under wine
// (tens of microseconds on Windows), and a network file's sections are
// encoded in many batches: a team starts threads - 1 threads once per run
// instead of once per batch.
class CWorkerTeam {
public:
    explicit CWorkerTeam(unsigned threads);
    ~CWorkerTeam();
    CWorkerTeam(const CWorkerTeam&) = delete;
    CWorkerTeam& operator=(const CWorkerTeam&) = delete;

    unsigned Threads() const { return m_threads; }
    // ParallelParts on this team's threads.
    void RunParts(size_t parts, const std::function<void(size_t part)>& fn);

private:
    void StartWorkers();
    void WorkerLoop();
    void TakeParts();

    const unsigned m_threads;
    bool m_started = false;
    std::vector<std::thread> m_workers;

    std::mutex m_mutex;
    std::condition_variable m_wake;  // a new job, or the end
    std::condition_variable m_done;  // every worker has left the job
    uint64_t m_job = 0;              // the number of the job posted last
    bool m_stop = false;
    size_t m_busy = 0;  // workers that have not yet left the current job

    // The current job, set before it is posted and read by the workers after
    // they saw it posted.
    const std::function<void(size_t)>* m_fn = nullptr;
    size_t m_parts = 0;
    std::atomic<size_t> m_next{0};
    std::vector<std::exception_ptr> m_failures;
};

// Puts a team in effect on the caller's thread for as long as the scope
// lives: ParallelParts and ParallelFor called on this thread with the
// team's thread count run on its workers. A scope opened inside another
// puts its own team in effect, and the outer one is back when it ends.
class CWorkerTeamScope {
public:
    explicit CWorkerTeamScope(unsigned threads);
    ~CWorkerTeamScope();
    CWorkerTeamScope(const CWorkerTeamScope&) = delete;
    CWorkerTeamScope& operator=(const CWorkerTeamScope&) = delete;

private:
    CWorkerTeam m_team;
    CWorkerTeam* m_previous;
};

}  // namespace mapclip
