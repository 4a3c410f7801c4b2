#include "mapgen/tile_split.h"

#include <algorithm>

#include "source/level_format.h"

namespace mapclip::mapgen {
namespace {

constexpr int64_t kSpan = level::kTileSpan;

int64_t FloorDiv(int64_t n, int64_t d) {  // d > 0
    const int64_t q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

// n / d rounded to the nearest whole number (halves up), d > 0.
int64_t RoundDiv(int64_t n, int64_t d) {
    return FloorDiv(2 * n + d, 2 * d);
}

// A point where a segment meets a grid line, at parameter num / den along it.
struct Crossing {
    int64_t num;
    int64_t den;  // > 0
    LevelPoint at;
};

// The crossings of segment a-b with the grid lines strictly between its ends,
// on one axis (coordinate u, the other v).
template <typename GetU, typename Make>
void AddCrossings(LevelPoint a, LevelPoint b, GetU u, Make make, std::vector<Crossing>& out) {
    const int64_t ua = u(a), ub = u(b);
    if (ua == ub) return;
    const int64_t lo = std::min(ua, ub), hi = std::max(ua, ub);
    for (int64_t line = (FloorDiv(lo, kSpan) + 1) * kSpan; line < hi; line += kSpan) {
        int64_t num = line - ua, den = ub - ua;
        if (den < 0) num = -num, den = -den;
        out.push_back(Crossing{num, den, make(line, num, den)});
    }
}

class CPieceSink {
public:
    CPieceSink(std::vector<TilePiece>& pieces, size_t maxPoints) : m_pieces(pieces), m_max(maxPoints) {}

    // One stretch p-q that lies inside a single (closed) tile.
    void Add(LevelPoint p, LevelPoint q) {
        // The tile holding the stretch's midpoint; a stretch along an edge
        // goes to the tile on the far side, where it has local 0.
        const auto tx = static_cast<uint32_t>(FloorDiv(p.x + q.x, 2 * kSpan));
        const auto ty = static_cast<uint32_t>(FloorDiv(p.y + q.y, 2 * kSpan));
        const LocalPoint lp = Local(p, tx, ty), lq = Local(q, tx, ty);
        if (!m_pieces.empty()) {
            TilePiece& last = m_pieces.back();
            if (last.tileX == tx && last.tileY == ty && last.points.back() == lp &&
                last.points.size() < m_max) {
                last.points.push_back(lq);
                return;
            }
        }
        m_pieces.push_back(TilePiece{tx, ty, {lp, lq}});
    }

private:
    static LocalPoint Local(LevelPoint p, uint32_t tx, uint32_t ty) {
        const int64_t x = std::clamp<int64_t>(p.x - static_cast<int64_t>(tx) * kSpan, 0, kSpan);
        const int64_t y = std::clamp<int64_t>(p.y - static_cast<int64_t>(ty) * kSpan, 0, kSpan);
        return LocalPoint{static_cast<uint8_t>(x), static_cast<uint8_t>(y)};
    }

    std::vector<TilePiece>& m_pieces;
    size_t m_max;
};

}  // namespace

std::vector<TilePiece> SplitAtTileEdges(const std::vector<LevelPoint>& line, size_t maxPoints) {
    std::vector<TilePiece> pieces;
    CPieceSink sink(pieces, std::max<size_t>(maxPoints, 2));
    std::vector<Crossing> crossings;
    for (size_t i = 1; i < line.size(); ++i) {
        const LevelPoint a = line[i - 1], b = line[i];
        if (a == b) continue;
        crossings.clear();
        AddCrossings(
            a, b, [](LevelPoint p) { return p.x; },
            [&](int64_t x, int64_t num, int64_t den) {
                return LevelPoint{x, a.y + RoundDiv((b.y - a.y) * num, den)};
            },
            crossings);
        AddCrossings(
            a, b, [](LevelPoint p) { return p.y; },
            [&](int64_t y, int64_t num, int64_t den) {
                return LevelPoint{a.x + RoundDiv((b.x - a.x) * num, den), y};
            },
            crossings);
        // Along the segment; crossings at the same parameter meet at a tile
        // corner and are the same point.
        std::sort(crossings.begin(), crossings.end(), [](const Crossing& l, const Crossing& r) {
            const int64_t lhs = l.num * r.den, rhs = r.num * l.den;
            if (lhs != rhs) return lhs < rhs;
            return l.at.x != r.at.x ? l.at.x < r.at.x : l.at.y < r.at.y;
        });
        LevelPoint from = a;
        for (const Crossing& c : crossings) {
            if (c.at == from) continue;
            sink.Add(from, c.at);
            from = c.at;
        }
        if (!(from == b)) sink.Add(from, b);
    }
    return pieces;
}

}  // namespace mapclip::mapgen
