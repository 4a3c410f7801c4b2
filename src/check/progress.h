// How far a check has come, for a progress display. The checks count the
// bytes of the map's files they have gone through, each stage's bytes
// weighed by what a byte costs it; the display hears a figure from 0 to
// 100 and what is being checked, each time either changes.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace mapclip::check {

using ProgressCallback = std::function<void(int figure, const char* stage)>;

// What a byte costs, in bytes of a level's scan (as measured on generated
// maps): a network byte is decoded into tile records, links, nodes and
// references, and a clipped network is compared link by link and node by
// node with its source (per byte of the clipped network).
inline constexpr uint64_t kNetworkByteWeight = 6;
inline constexpr uint64_t kNetworkComparisonByteWeight = 4;

class CCheckProgress {
public:
    // total: what the whole check goes through, its bytes weighed (0:
    // nothing to show).
    CCheckProgress(uint64_t total, ProgressCallback callback)
        : m_total(total), m_callback(std::move(callback)) {}

    CCheckProgress(const CCheckProgress&) = delete;
    CCheckProgress& operator=(const CCheckProgress&) = delete;

    // From now on each byte counts weight times.
    void Stage(const char* stage, uint64_t weight = 1) {
        m_stage = stage;
        m_weight = weight;
        Tell(true);
    }
    void Advance(uint64_t bytes) {
        m_done += bytes * m_weight;
        Tell(false);
    }
    // Everything up to mark (counted from the start of the check, weighed)
    // is done; never goes back.
    void AdvanceTo(uint64_t mark) {
        if (mark <= m_done) return;
        m_done = mark;
        Tell(false);
    }
    uint64_t Done() const { return m_done; }

private:
    void Tell(bool always) {
        if (!m_callback) return;
        const uint64_t done = m_done < m_total ? m_done : m_total;
        const int figure = m_total ? static_cast<int>(done * 100 / m_total) : 0;
        if (!always && figure == m_figure) return;
        m_figure = figure;
        m_callback(figure, m_stage);
    }

    uint64_t m_total;
    uint64_t m_done = 0;
    uint64_t m_weight = 1;
    int m_figure = -1;
    const char* m_stage = "";
    ProgressCallback m_callback;
};

}  // namespace mapclip::check
