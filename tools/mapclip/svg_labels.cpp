/*
 * Chooses label places greedily: requests are taken in order of importance, and each tries up to
 * four boxes around its dot until one lies inside the picture and clear of the boxes accepted
 * before it. Accepted label boxes and their dots go into a coarse grid, so that a test looks only
 * at nearby cells. Nothing is moved once placed, so the order of processing decides who gets
 * contested space. Results are stored under the request's own index, whatever that order.
 */
#include "mapclip/svg_labels.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace mapclip::cli {
namespace {

struct Box {
    double x0, y0, x1, y1;
    // The comparisons are strict, so boxes that only touch along an edge do not overlap.
    bool Overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// The boxes placed so far, by cell of a coarse grid over the picture.
class CBoxGrid {
public:
    CBoxGrid(double width, double height) {
        // Cells of at least 64 pixels, and at most about a million of them.
        m_cell = std::max(64.0, std::sqrt(width * height / 1e6));
        m_columns = static_cast<size_t>(width / m_cell) + 1;
        m_rows = static_cast<size_t>(height / m_cell) + 1;
        m_cells.resize(m_columns * m_rows);
    }
    bool Free(const Box& b) const {
        bool free = true;
        ForCells(b, [&](size_t cell) {
            for (uint32_t k : m_cells[cell]) {
                if (m_boxes[k].Overlaps(b)) free = false;
            }
        });
        return free;
    }
    void Add(const Box& b) {
        const auto k = static_cast<uint32_t>(m_boxes.size());
        m_boxes.push_back(b);
        ForCells(b, [&](size_t cell) { m_cells[cell].push_back(k); });
    }

private:
    // Negative and NaN coordinates go to cell 0, those past the far edge to the last cell.
    // Clamping keeps the order of coordinates, so two overlapping boxes still share a cell even
    // where they reach outside the picture.
    size_t Clamp(double v, size_t count) const {
        if (!(v > 0)) return 0;
        return std::min(static_cast<size_t>(v / m_cell), count - 1);
    }
    template <typename F>
    void ForCells(const Box& b, F&& visit) const {
        const size_t c0 = Clamp(b.x0, m_columns), c1 = Clamp(b.x1, m_columns);
        const size_t r0 = Clamp(b.y0, m_rows), r1 = Clamp(b.y1, m_rows);
        for (size_t r = r0; r <= r1; ++r) {
            for (size_t c = c0; c <= c1; ++c) visit(r * m_columns + c);
        }
    }

    double m_cell = 64;
    size_t m_columns = 1, m_rows = 1;
    std::vector<Box> m_boxes;
    std::vector<std::vector<uint32_t>> m_cells;
};

}  // namespace

double LabelWidth(const std::string& text, double fontSize) {
    // Characters, not bytes: UTF-8 continuation bytes do not count.
    size_t characters = 0;
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return static_cast<double>(characters) * 0.56 * fontSize;
}

std::vector<LabelPlace> PlaceLabels(const std::vector<LabelRequest>& requests, double width, double height) {
    std::vector<LabelPlace> places(requests.size());
    std::vector<size_t> order(requests.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return requests[a].importance < requests[b].importance; });
    CBoxGrid grid(width, height);
    // The white halo around the letters needs a little room.
    constexpr double kPad = 1.5, kGap = 4;
    for (const size_t k : order) {
        const LabelRequest& r = requests[k];
        if (r.text.empty() || !(r.fontSize > 0)) continue;
        const double w = LabelWidth(r.text, r.fontSize), ascent = 0.8 * r.fontSize,
                     descent = 0.25 * r.fontSize;
        const Box dot{r.x - r.dotRadius, r.y - r.dotRadius, r.x + r.dotRadius, r.y + r.dotRadius};
        // With a dot at 100,100 of radius 2.5 and a four-letter name at size 10, side 0 has width
        // 22.4, x0 104.5 and baseline 96, so its box runs from 103 to 128.4 across and from 86.5
        // to 100 down.
        for (int side = 0; side < 4 && !places[k].placed; ++side) {
            const bool left = side >= 2, below = side % 2 == 1;
            const double baseline = below ? r.y + kGap + ascent : r.y - kGap;
            const double x0 = left ? r.x - r.dotRadius - 2 - w : r.x + r.dotRadius + 2;
            const Box box{x0 - kPad, baseline - ascent - kPad, x0 + w + kPad, baseline + descent + kPad};
            // A label keeps a little room from the others (a third of its
            // letters' height), so that neighbours read as separate names.
            const double room = r.fontSize / 3;
            const Box clear{box.x0 - room, box.y0 - room, box.x1 + room, box.y1 + room};
            if (box.x0 < 0 || box.y0 < 0 || box.x1 > width || box.y1 > height || !grid.Free(clear)) continue;
            // Stored without the extra room, which the later label adds in its own test; storing
            // it widened would count the gap twice. The dot is added only now, so the dot of a
            // town left without a label blocks nobody.
            grid.Add(box);
            grid.Add(dot);
            places[k] = LabelPlace{true, left ? x0 + w : x0, baseline, left};
        }
    }
    return places;
}

}  // namespace mapclip::cli
