// CSplitMix64: the generator's random numbers. Its own integer arithmetic
// only, so a seed gives the same numbers on every compiler and platform
// (the standard library's distributions may differ between them).
#pragma once

#include <cstdint>

namespace mapclip::mapgen {

// One step of splitmix64 on a state: the mixed output.
inline uint64_t Mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

class CSplitMix64 {
public:
    explicit CSplitMix64(uint64_t seed) : m_state(seed) {}
    // A generator for one part of the map (a town, a road), independent of
    // how many numbers other parts have drawn.
    CSplitMix64(uint64_t seed, uint64_t stream, uint64_t index)
        : m_state(Mix64(seed ^ Mix64(stream * 0x9E3779B97F4A7C15ull + index))) {}

    uint64_t Next() {
        m_state += 0x9E3779B97F4A7C15ull;
        return Mix64(m_state);
    }
    // Uniform in [0, n), n > 0, without modulo bias.
    uint32_t Below(uint32_t n) {
        const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
        uint64_t v;
        do {
            v = Next();
        } while (v >= limit);
        return static_cast<uint32_t>(v % n);
    }
    // Uniform in [lo, hi].
    int32_t Range(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(Below(static_cast<uint32_t>(hi - lo) + 1));
    }
    // True with probability percent / 100.
    bool Percent(uint32_t percent) { return Below(100) < percent; }

private:
    uint64_t m_state;
};

}  // namespace mapclip::mapgen
