// The progress bar of a clip run: one line on the standard error stream,
// redrawn in place, with the stage the figure belongs to. Nothing is drawn
// when the stream is not a terminal.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace mapclip::cli {

// The stage of a progress figure: 1 to 74 the tile sweep, 77 to 79 the
// levels' finalisation, 80 to 99 the network file.
const char* ProgressStage(int32_t figure);

// How a progress line begins ("mapclip-progress 42").
inline constexpr const char* kProgressLinePrefix = "mapclip-progress ";

class CProgressBar {
public:
    CProgressBar(std::ostream& out, bool enabled, std::string label);
    ~CProgressBar();
    CProgressBar(const CProgressBar&) = delete;
    CProgressBar& operator=(const CProgressBar&) = delete;

    void Show(int32_t figure);
    // A figure of 0 to 100 with a stage of the caller's (a check's).
    void Show(int32_t figure, const char* stage);
    // Says that the run is being cancelled.
    void ShowCancelling();
    // Removes the line, so that the next output starts on a clean line.
    void Clear();
    // From now on each new figure is written as a line of its own,
    // kProgressLinePrefix and the figure, whether the bar is enabled or
    // not: for a parent process that follows the run (mapclip serve).
    // With a pause, each new figure then waits that many milliseconds, so
    // that a small map's cut lasts long enough to watch and cancel (for
    // tests and demonstrations of serve's progress bar).
    void WriteLines(int pauseMs = 0) {
        m_lines = true;
        m_pauseMs = pauseMs;
    }

private:
    void Draw(int32_t figure, const char* stage);

    std::ostream& m_out;
    bool m_enabled;
    std::string m_label;
    int32_t m_figure = 0;
    size_t m_drawn = 0;  // length of the line on screen
    bool m_lines = false;
    int32_t m_lineFigure = -1;  // the last figure written as a line
    int m_pauseMs = 0;
};

}  // namespace mapclip::cli
