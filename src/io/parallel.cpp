// ParallelParts and ParallelFor on the standard library's threads: those of
// the run's team when one is in effect, else started per call and joined
// before it returns.
#include "io/parallel.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace mapclip {

unsigned ThreadCountForRun() {
    if (const char* setting = std::getenv("MAPCLIP_THREADS")) {
        char* end = nullptr;
        const long value = std::strtol(setting, &end, 10);
        // A value that is no positive number is no setting.
        if (end != setting && *end == '\0' && value > 0)
            return value > static_cast<long>(kMaxThreads) ? kMaxThreads : static_cast<unsigned>(value);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware == 0) return 1;
    return hardware > kDefaultMaxThreads ? kDefaultMaxThreads : hardware;
}

size_t PartBegin(size_t count, size_t parts, size_t part) {
    if (parts == 0) return 0;
    // count * part / parts without overflow for any count.
    const size_t whole = count / parts;
    const size_t rest = count % parts;
    return whole * part + rest * part / parts;
}

namespace {

// The team in effect on this thread, if any.
thread_local CWorkerTeam* t_team = nullptr;

}  // namespace

CWorkerTeam::CWorkerTeam(unsigned threads) : m_threads(threads == 0 ? 1 : threads) {}

CWorkerTeam::~CWorkerTeam() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers) worker.join();
}

// The workers are started at the first job; one that cannot be started is
// one fewer, and with none the jobs run on the caller's thread alone.
void CWorkerTeam::StartWorkers() {
    m_started = true;
    try {
        m_workers.reserve(m_threads - 1);
    } catch (...) {
        return;
    }
    for (unsigned k = 1; k < m_threads; ++k) {
        try {
            m_workers.emplace_back([this] { WorkerLoop(); });
        } catch (...) {
            break;
        }
    }
}

void CWorkerTeam::WorkerLoop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || m_job != seen; });
        if (m_stop) return;
        seen = m_job;
        lock.unlock();
        TakeParts();
        lock.lock();
        if (--m_busy == 0) m_done.notify_one();
    }
}

void CWorkerTeam::TakeParts() {
    for (;;) {
        const size_t part = m_next.fetch_add(1);
        if (part >= m_parts) return;
        try {
            (*m_fn)(part);
        } catch (...) {
            m_failures[part] = std::current_exception();
        }
    }
}

void CWorkerTeam::RunParts(size_t parts, const std::function<void(size_t part)>& fn) {
    if (parts == 0) return;
    if (m_threads > 1 && parts > 1 && !m_started) StartWorkers();
    if (m_workers.empty() || parts == 1) {
        for (size_t part = 0; part < parts; ++part) fn(part);
        return;
    }
    m_failures.assign(parts, nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fn = &fn;
        m_parts = parts;
        m_next = 0;
        m_busy = m_workers.size();
        ++m_job;
    }
    m_wake.notify_all();
    TakeParts();
    {
        // Every worker leaves the job before the next one is posted, so
        // that none still takes parts of this one.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return m_busy == 0; });
        m_fn = nullptr;
    }
    for (const std::exception_ptr& failure : m_failures)
        if (failure) std::rethrow_exception(failure);
}

CWorkerTeamScope::CWorkerTeamScope(unsigned threads) : m_team(threads), m_previous(t_team) {
    t_team = &m_team;
}

CWorkerTeamScope::~CWorkerTeamScope() {
    t_team = m_previous;
}

void ParallelParts(unsigned threads, size_t parts, const std::function<void(size_t part)>& fn) {
    if (parts == 0) return;
    if (threads <= 1 || parts == 1) {
        for (size_t part = 0; part < parts; ++part) fn(part);
        return;
    }
    if (t_team && t_team->Threads() == threads) {
        t_team->RunParts(parts, fn);
        return;
    }
    CWorkerTeam team(threads);
    team.RunParts(parts, fn);
}

void ParallelFor(unsigned threads, size_t count, const std::function<void(size_t begin, size_t end)>& fn) {
    if (count == 0) return;
    const size_t parts = threads == 0 ? 1 : (count < threads ? count : threads);
    ParallelParts(threads, parts,
                  [&](size_t part) { fn(PartBegin(count, parts, part), PartBegin(count, parts, part + 1)); });
}

}  // namespace mapclip
