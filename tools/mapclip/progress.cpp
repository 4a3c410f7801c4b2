/*
 * Shows a run's progress either as a bar redrawn in place or, after WriteLines, as one plain line
 * per new figure. Every Show ends in Draw, which remembers what it last wrote so that it can skip
 * repeated figures or blank out leftovers.
 */
#include "mapclip/progress.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace mapclip::cli {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

const char* ProgressStage(int32_t figure) {
    if (figure < 75) return "sweeping tiles";
    if (figure < 80) return "finishing levels";
    return "writing the network";
}

CProgressBar::CProgressBar(std::ostream& out, bool enabled, std::string label)
    : m_out(out), m_enabled(enabled), m_label(std::move(label)) {}

CProgressBar::~CProgressBar() {
    Clear();
}

void CProgressBar::Show(int32_t figure) {
    m_figure = std::clamp(figure, 0, 100);
    Draw(m_figure, ProgressStage(m_figure));
}

void CProgressBar::Show(int32_t figure, const char* stage) {
    m_figure = std::clamp(figure, 0, 100);
    Draw(m_figure, stage);
}

void CProgressBar::ShowCancelling() {
    Draw(m_figure, "cancelling (Ctrl-C again to end at once)");
}

void CProgressBar::Draw(int32_t figure, const char* stage) {
    // Line mode is tested before m_enabled, so it also works with the bar disabled.
    if (m_lines) {
        if (figure == m_lineFigure) return;
        m_out << kProgressLinePrefix << figure << "\n" << std::flush;
        m_lineFigure = figure;
        if (m_pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_pauseMs));
        return;
    }
    if (!m_enabled) return;
    // Integer division rounds down: 50 fills 15 of 30 cells, 99 fills 29, and only 100 fills the
    // bar.
    const int filled = figure * kBarWidth / 100;
    std::string line = m_label.empty() ? std::string() : m_label + " ";
    line += '[';
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(kBarWidth - filled), '.');
    line += "] ";
    const std::string percent = std::to_string(figure) + "%";
    line += std::string(percent.size() < 4 ? 4 - percent.size() : 0, ' ') + percent + "  " + stage;
    const size_t length = line.size();
    // Blanks cover the tail of a longer previous line; m_drawn keeps the length without them.
    if (line.size() < m_drawn) line += std::string(m_drawn - line.size(), ' ');
    m_out << '\r' << line << std::flush;
    m_drawn = length;
}

void CProgressBar::Clear() {
    if (!m_enabled || m_drawn == 0) return;
    m_out << '\r' << std::string(m_drawn, ' ') << '\r' << std::flush;
    m_drawn = 0;
}

}  // namespace mapclip::cli
