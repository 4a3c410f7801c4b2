// The interrupt flags and the watch that brackets a run, on every platform.
#include "mapclip/host_interrupt.h"

#include <atomic>

#include "mapclip/host.h"

namespace mapclip::cli::host {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
// Set once and never cleared: see InterruptForGood.
std::atomic<bool> g_interruptedForGood{false};
// How many watches are open (RunClipCommand's around the run's own).
int g_watchDepth = 0;

}  // namespace

bool NoteInterrupt() {
    return g_interrupted.exchange(true);
}

void WatchInterrupt(bool on) {
    if (on) {
        if (g_watchDepth++ > 0) return;
        g_interrupted.store(false);
        SetInterruptHandlers(true);
    } else {
        if (g_watchDepth == 0 || --g_watchDepth > 0) return;
        SetInterruptHandlers(false);
    }
}

bool Interrupted() {
    return g_interrupted.load() || g_interruptedForGood.load();
}

void Interrupt() {
    g_interrupted.store(true);
}

void InterruptForGood() {
    g_interruptedForGood.store(true);
}

}  // namespace mapclip::cli::host
