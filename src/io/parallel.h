// Fork-join over index ranges, for the library's pure computation: work
// that calls no host function, pumps no message and touches no file. The
// caller's thread takes the first range itself and waits for the others.
//
// The thread count is chosen once per run (ThreadCountForRun) and handed to
// the work; with one thread every range runs inline, and no thread is
// started.
#pragma once

#include <cstddef>
#include <functional>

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
// the caller's thread runs part 0 (and any part whose thread could not be
// started), each other part runs on a thread of its own. Returns once every
// part has ended. When parts raised exceptions, the one of the lowest part is
// raised again on the caller's thread; the others are dropped. With threads
// 1 (or one part) every part runs on the caller's thread, in order.
void ParallelParts(unsigned threads, size_t parts, const std::function<void(size_t part)>& fn);

// Splits [0, count) into at most `threads` consecutive ranges and runs
// fn(begin, end) for each, as ParallelParts does. Nothing runs when count is
// 0.
void ParallelFor(unsigned threads, size_t count, const std::function<void(size_t begin, size_t end)>& fn);

}  // namespace mapclip
