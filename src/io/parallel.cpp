// ParallelParts and ParallelFor: the standard library's threads, started per
// call and joined before it returns.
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

void ParallelParts(unsigned threads, size_t parts, const std::function<void(size_t part)>& fn) {
    if (parts == 0) return;
    if (threads <= 1 || parts == 1) {
        for (size_t part = 0; part < parts; ++part) fn(part);
        return;
    }
    std::vector<std::exception_ptr> failures(parts);
    const auto run = [&fn, &failures](size_t part) {
        try {
            fn(part);
        } catch (...) {
            failures[part] = std::current_exception();
        }
    };
    // Parts beyond the thread count wait for a thread of their own in
    // rounds; a part whose thread cannot be started runs here.
    const size_t perRound = threads;
    for (size_t first = 0; first < parts; first += perRound) {
        const size_t last = first + perRound < parts ? first + perRound : parts;
        std::vector<std::thread> workers;
        std::vector<size_t> here;  // parts whose thread could not be started
        try {
            workers.reserve(last - first - 1);
        } catch (...) {
            // The list then grows as threads start.
        }
        for (size_t part = first + 1; part < last; ++part) {
            try {
                workers.emplace_back(run, part);
            } catch (...) {
                try {
                    here.push_back(part);
                } catch (...) {
                    // Not even room to note it: the part fails as memory
                    // exhausted does.
                    failures[part] = std::make_exception_ptr(std::bad_alloc());
                }
            }
        }
        run(first);
        for (const size_t part : here) run(part);
        for (std::thread& worker : workers) worker.join();
    }
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

void ParallelFor(unsigned threads, size_t count, const std::function<void(size_t begin, size_t end)>& fn) {
    if (count == 0) return;
    const size_t parts = threads == 0 ? 1 : (count < threads ? count : threads);
    ParallelParts(threads, parts,
                  [&](size_t part) { fn(PartBegin(count, parts, part), PartBegin(count, parts, part + 1)); });
}

}  // namespace mapclip
