// How far a check has come, for a progress display. The checks count the
// bytes of the map's files they have gone through; the display hears a
// figure from 0 to 100 and what is being checked, each time either changes.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace mapclip::check {

using ProgressCallback = std::function<void(int figure, const char* stage)>;

class CCheckProgress {
public:
    // totalBytes: what the whole check goes through (0: nothing to show).
    CCheckProgress(uint64_t totalBytes, ProgressCallback callback)
        : m_total(totalBytes), m_callback(std::move(callback)) {}

    CCheckProgress(const CCheckProgress&) = delete;
    CCheckProgress& operator=(const CCheckProgress&) = delete;

    void Stage(const char* stage) {
        m_stage = stage;
        Tell(true);
    }
    void Advance(uint64_t bytes) {
        m_done += bytes;
        Tell(false);
    }
    // Everything up to mark (counted from the start of the check) is done;
    // never goes back.
    void AdvanceTo(uint64_t mark) {
        if (mark > m_done) Advance(mark - m_done);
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
    int m_figure = -1;
    const char* m_stage = "";
    ProgressCallback m_callback;
};

}  // namespace mapclip::check
