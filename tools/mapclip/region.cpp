#include "mapclip/region.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>

#include "mapclip/text.h"

namespace mapclip::cli {
namespace {

// The grid of the host coordinates, as the library lays it.
using grid::kColumnShift;
using grid::kHostPerUnit;
using grid::kHostTile;
using grid::kMaxTileIndex;
using grid::kRowShift;
using grid::kShiftedOriginX;
using grid::kShiftX;
using grid::kShiftY;
using grid::kTileUnits;

// Bands of the segment index: about this many over the region's height,
// each at least one tile high.
constexpr int64_t kBandCount = 4096;

// A fraction n / d with d > 0; both at most about 4e9 in magnitude, so a
// comparison by cross products stays in 64 bits.
struct Fraction {
    int64_t n;
    int64_t d;
};

// Gives the sign of a - b. Cross-multiplying keeps the order only because both denominators are
// positive.
int Compare(Fraction a, Fraction b) {
    const int64_t l = a.n * b.d, r = b.n * a.d;
    return l < r ? -1 : (l > r ? 1 : 0);
}

// True when some point of the closed segment a-b lies strictly inside the
// open rectangle l < x < r, b < y < t (Liang-Barsky on exact fractions).
bool MeetsOpenRect(HostPoint a, HostPoint b, int64_t l, int64_t r, int64_t bottom, int64_t top) {
    // The segment is a + t (b - a), with t from 0 to 1; each axis narrows that range. For x
    // running from 0 to 20 and a rectangle from 4 to 12, lo becomes 4/20 and hi 12/20. A segment
    // that ends exactly on the edge gives lo = hi and does not count.
    Fraction lo{0, 1}, hi{1, 1};
    auto raise = [&](Fraction f) {
        if (Compare(f, lo) > 0) lo = f;
    };
    auto lower = [&](Fraction f) {
        if (Compare(f, hi) < 0) hi = f;
    };
    // Returns false only for a segment parallel to the edges that lies on or beyond one of them.
    // An empty range on a slanted segment shows up in the final comparison instead.
    auto axis = [&](int64_t p0, int64_t d, int64_t min, int64_t max) {
        if (d == 0) return min < p0 && p0 < max;
        if (d > 0) {
            raise({min - p0, d});
            lower({max - p0, d});
        } else {
            // For a falling coordinate the far edge is entered first, and both parts are negated
            // so that the denominator stays positive.
            raise({p0 - max, -d});
            lower({p0 - min, -d});
        }
        return true;
    };
    if (!axis(a.x, b.x - a.x, l, r) || !axis(a.y, b.y - a.y, bottom, top)) return false;
    // The constraints are open, so the parameters between lo and hi
    // (exclusive) are the inner points; there are some exactly when lo < hi.
    return Compare(lo, hi) < 0;
}

bool OnSegment(HostPoint a, HostPoint b, int64_t x, int64_t y) {
    // A zero cross product puts the point on the segment's line; the box test then limits it to
    // the stretch between the ends.
    const int64_t cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    return cross == 0 && std::min(a.x, b.x) <= x && x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= y &&
           y <= std::max(a.y, b.y);
}

// Drops repeated points (and the closing repeat of the first).
Ring Normalised(const Ring& ring) {
    Ring out;
    for (const HostPoint& p : ring) {
        if (out.empty() || !(out.back() == p)) out.push_back(p);
    }
    while (out.size() > 1 && out.back() == out.front()) out.pop_back();
    return out;
}

// Needs the first two points to differ, since they give the direction; equal ones would make every
// product zero. Normalised ensures that.
bool AllOnOneLine(const Ring& ring) {
    for (size_t k = 2; k < ring.size(); ++k) {
        const HostPoint a = ring[0], b = ring[1], c = ring[k];
        if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) != 0) return false;
    }
    return true;
}

// Checks one ring; empty when it is usable.
std::string RingProblem(const Ring& ring) {
    // The range test comes first because parsed values can be any 64-bit number, and the line test
    // below multiplies their differences.
    for (const HostPoint& p : ring) {
        if (p.x < -kMaxHostCoordinate || p.x > kMaxHostCoordinate || p.y < -kMaxHostCoordinate ||
            p.y > kMaxHostCoordinate) {
            return "the point " + std::to_string(p.x) + "," + std::to_string(p.y) +
                   " lies outside the host coordinate range (at most " + std::to_string(kMaxHostCoordinate) +
                   " either way)";
        }
    }
    const Ring r = Normalised(ring);
    if (r.size() < 3) return "a ring needs at least three different points";
    if (AllOnOneLine(r)) return "the ring's points all lie on one line, so it encloses nothing";
    return {};
}

std::string_view Trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

bool ParseInteger(std::string_view text, int64_t& value) {
    text = Trim(text);
    // A leading '+' is taken; after it a sign is not.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return false;
    }
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    // from_chars takes a minus but no plus, hence the step above. Overflow is reported in ec, and
    // p short of the end means trailing characters, so "12x" fails.
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end;
}

// Splits "a,b,c" into exactly count whole numbers.
bool ParseNumbers(std::string_view text, size_t count, std::vector<int64_t>& values) {
    values.clear();
    size_t start = 0;
    for (;;) {
        // An empty piece is not a number, so "1,,2" and "1,2," both fail.
        const size_t comma = text.find(',', start);
        const std::string_view piece =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        int64_t v = 0;
        if (!ParseInteger(piece, v)) return false;
        values.push_back(v);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return values.size() == count;
}

}  // namespace

// Edges must be strictly ordered, so a rectangle of no width or height is refused here with a
// message naming the edge. The coordinate range is left to FromRings.
bool CRegion::FromRect(const ClipRect& rect, CRegion& region, std::string& error) {
    if (rect.right <= rect.left) {
        error = "the right edge (" + std::to_string(rect.right) + ") must lie right of the left edge (" +
                std::to_string(rect.left) + ")";
        return false;
    }
    if (rect.top <= rect.bottom) {
        error = "the top edge (" + std::to_string(rect.top) + ") must lie above the bottom edge (" +
                std::to_string(rect.bottom) + "); host y grows upwards";
        return false;
    }
    Ring ring = {
        {rect.left, rect.bottom}, {rect.right, rect.bottom}, {rect.right, rect.top}, {rect.left, rect.top}};
    return FromRings({std::move(ring)}, region, error);
}

bool CRegion::FromRings(std::vector<Ring> rings, CRegion& region, std::string& error) {
    if (rings.empty()) {
        error = "the region has no ring";
        return false;
    }
    // Built in a local and moved out at the end, so a failure leaves the caller's region as it
    // was.
    CRegion r;
    for (size_t k = 0; k < rings.size(); ++k) {
        const std::string problem = RingProblem(rings[k]);
        if (!problem.empty()) {
            error = rings.size() > 1 ? "ring " + std::to_string(k + 1) + ": " + problem : problem;
            return false;
        }
        r.m_rings.push_back(Normalised(rings[k]));
    }
    // The order matters: the bounds are read from the border, and the bands are laid out from the
    // bounds.
    r.BuildBorder();
    if (r.m_border.empty()) {
        error = "the rings enclose no area: every stretch of border is covered twice";
        return false;
    }
    // The bounds of what remains of the border.
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    for (const Segment& s : r.m_border) {
        for (const HostPoint& p : {s.a, s.b}) {
            // Border points are doubled ring points, so halving is exact. Taking the border rather
            // than the rings leaves out edges that cancelled each other.
            minX = std::min(minX, p.x / 2);
            maxX = std::max(maxX, p.x / 2);
            minY = std::min(minY, p.y / 2);
            maxY = std::max(maxY, p.y / 2);
        }
    }
    r.m_bounds = ClipRect{static_cast<int32_t>(minX), static_cast<int32_t>(maxY), static_cast<int32_t>(maxX),
                          static_cast<int32_t>(minY)};
    r.BuildBands();
    region = std::move(r);
    return true;
}

void CRegion::BuildBorder() {
    // Edges on one line are gathered under the line's reduced equation
    // a x + b y = c and placed by t = -b x + a y along it. Under the even-odd
    // rule a stretch covered by an even number of edges separates nothing,
    // so only stretches covered an odd number of times are border.
    using Key = std::tuple<int64_t, int64_t, int64_t>;
    struct End {
        int64_t t;
        HostPoint p;
    };
    std::map<Key, std::vector<End>> lines;
    for (const Ring& ring : m_rings) {
        for (size_t k = 0; k < ring.size(); ++k) {
            const HostPoint p = ring[k], q = ring[(k + 1) % ring.size()];
            int64_t a = q.y - p.y, b = p.x - q.x;
            // Not zero, because Normalised has removed equal neighbours, including last and first.
            const int64_t g = std::gcd(a < 0 ? -a : a, b < 0 ? -b : b);
            a /= g;
            b /= g;
            // One sign for both directions: the edge from (0,0) to (4,0) and its reverse both
            // reduce to a = 0, b = 1, c = 0 and land under the same key.
            if (a < 0 || (a == 0 && b < 0)) {
                a = -a;
                b = -b;
            }
            std::vector<End>& ends = lines[Key{a, b, a * p.x + b * p.y}];
            ends.push_back({-b * p.x + a * p.y, p});
            ends.push_back({-b * q.x + a * q.y, q});
        }
    }
    m_border.clear();
    for (auto& [key, ends] : lines) {
        std::sort(ends.begin(), ends.end(), [](const End& l, const End& r) { return l.t < r.t; });
        // Whether the stretch just before the current point is covered an odd number of times.
        // Edges 0 to 10 and 4 to 6 on one line give the ends 0, 4, 6, 10, and so the border
        // stretches 0 to 4 and 6 to 10.
        bool odd = false;
        bool open = false;  // the last segment ends at the previous point and may grow
        for (size_t k = 0; k < ends.size();) {
            size_t n = k;
            while (n < ends.size() && ends[n].t == ends[k].t) ++n;
            if (odd && k > 0) {
                // Doubled so that the centre of a rectangle with whole-number edges, which
                // Classify tests, is a whole number too.
                const HostPoint from{ends[k - 1].p.x * 2, ends[k - 1].p.y * 2};
                const HostPoint to{ends[k].p.x * 2, ends[k].p.y * 2};
                // Where one edge ends and another begins, the parity stays odd and the stretch
                // goes on: 0 to 5 and 5 to 9 become one segment, 0 to 9.
                if (open && m_border.back().b == from) {
                    m_border.back().b = to;
                } else {
                    m_border.push_back({from, to, 0, 0});
                }
                open = true;
            } else {
                open = false;
            }
            // Each end lying at this point starts or finishes one edge, so an even number of them
            // leaves the parity unchanged.
            if ((n - k) % 2 == 1) odd = !odd;
            k = n;
        }
    }
    for (Segment& s : m_border) {
        s.minY = std::min(s.a.y, s.b.y);
        s.maxY = std::max(s.a.y, s.b.y);
    }
}

void CRegion::BuildBands() {
    const int64_t bottom = 2 * static_cast<int64_t>(m_bounds.bottom);
    // In doubled units; the extra 1 makes the top edge itself part of the last band.
    const int64_t height = 2 * (static_cast<int64_t>(m_bounds.top) - m_bounds.bottom) + 1;
    m_bandBase = bottom;
    // A region 12500 host units high has a height of 25001 here. A 4096th of that, rounded up, is
    // 7, so the minimum of 2500 applies and there are 11 bands, the topmost edge falling into band
    // 10.
    m_bandHeight = std::max<int64_t>(2 * kHostTile, (height + kBandCount - 1) / kBandCount);
    m_bands.assign(static_cast<size_t>(height / m_bandHeight + 1), {});
    for (uint32_t k = 0; k < m_border.size(); ++k) {
        const Segment& s = m_border[k];
        const auto first = static_cast<size_t>((s.minY - m_bandBase) / m_bandHeight);
        const auto last = static_cast<size_t>((s.maxY - m_bandBase) / m_bandHeight);
        // A segment is entered in every band it passes through, so a lookup needs just the bands
        // of its own y range.
        for (size_t b = first; b <= last; ++b) m_bands[b].push_back(k);
    }
}

// Calls visit for the segments whose y range meets y0 to y1, in doubled units and both ends
// included, until visit returns true. A segment spanning several of the bands searched is visited
// once for each, so a visitor that counts must ask for a single y.
template <typename F>
void CRegion::ForSegmentsNear(int64_t y0, int64_t y1, F&& visit) const {
    const int64_t top = m_bandBase + static_cast<int64_t>(m_bands.size()) * m_bandHeight - 1;
    y0 = std::max(y0, m_bandBase);
    y1 = std::min(y1, top);
    if (y1 < y0) return;
    const auto first = static_cast<size_t>((y0 - m_bandBase) / m_bandHeight);
    const auto last = static_cast<size_t>((y1 - m_bandBase) / m_bandHeight);
    for (size_t b = first; b <= last; ++b) {
        for (uint32_t k : m_bands[b]) {
            const Segment& s = m_border[k];
            if (s.maxY < y0 || s.minY > y1) continue;
            if (visit(s)) return;
        }
    }
}

// Counts the border crossings of a ray running from the point towards larger x; an odd number
// means inside. The point is in doubled coordinates. Both y limits are equal, so one band is
// searched and no segment is counted twice. The answer is meaningful just for points off the
// border, which the callers see to.
bool CRegion::OddAt(int64_t x2, int64_t y2) const {
    bool odd = false;
    ForSegmentsNear(y2, y2, [&](const Segment& s) {
        // Half-open in y, so a vertex on the ray counts once.
        if ((s.a.y > y2) != (s.b.y > y2)) {
            const int64_t dy = s.b.y - s.a.y;
            // Compares x2 with the segment's x at height y2 without dividing; multiplying by a
            // negative dy turns the comparison round. For (10,0) to (20,20) at y2 = 10 the
            // crossing is at 15, and x2 = 12 gives 40 < 100, so it counts.
            const int64_t lhs = (x2 - s.a.x) * dy, rhs = (y2 - s.a.y) * (s.b.x - s.a.x);
            if (dy > 0 ? lhs < rhs : lhs > rhs) odd = !odd;
        }
        return false;
    });
    return odd;
}

// Points on the border are not contained. The bounds test also keeps the doubled values small,
// whatever x and y are passed.
bool CRegion::ContainsPoint(int64_t x, int64_t y) const {
    if (m_border.empty() || x <= m_bounds.left || x >= m_bounds.right || y <= m_bounds.bottom ||
        y >= m_bounds.top)
        return false;
    bool onBorder = false;
    ForSegmentsNear(2 * y, 2 * y,
                    [&](const Segment& s) { return onBorder = OnSegment(s.a, s.b, 2 * x, 2 * y); });
    return !onBorder && OddAt(2 * x, 2 * y);
}

int32_t CRegion::Classify(const ClipRect& tile) const {
    if (m_border.empty() || tile.right <= tile.left || tile.top <= tile.bottom) return kTileOutside;
    // Sharing just an edge with the bounds counts as outside, as the interiors do not meet.
    if (tile.right <= m_bounds.left || tile.left >= m_bounds.right || tile.top <= m_bounds.bottom ||
        tile.bottom >= m_bounds.top) {
        return kTileOutside;
    }
    // Cutting the rectangle down to just beyond the region's bounds changes
    // neither which border meets its interior nor what its interior holds,
    // and keeps every number small.
    const int64_t l = 2 * std::max<int64_t>(tile.left, m_bounds.left - int64_t{1});
    const int64_t r = 2 * std::min<int64_t>(tile.right, m_bounds.right + int64_t{1});
    const int64_t b = 2 * std::max<int64_t>(tile.bottom, m_bounds.bottom - int64_t{1});
    const int64_t t = 2 * std::min<int64_t>(tile.top, m_bounds.top + int64_t{1});
    bool crossing = false;
    // The assignment both stores the result and stops the search at the first segment found.
    ForSegmentsNear(b, t, [&](const Segment& s) { return crossing = MeetsOpenRect(s.a, s.b, l, r, b, t); });
    if (crossing) return kTileCrossing;
    // No border inside: the interior is all in or all out; its centre says
    // which.
    return OddAt((l + r) / 2, (b + t) / 2) ? kTileWhole : kTileOutside;
}

ClipRect TileHostRect(int32_t i, int32_t j, int32_t originX, int32_t originY) {
    const grid::HostCoordinates p = grid::HostOf(i * kTileUnits, j * kTileUnits, originX, originY);
    return ClipRect{static_cast<int32_t>(p.x), static_cast<int32_t>(p.y + kHostTile),
                    static_cast<int32_t>(p.x + kHostTile), static_cast<int32_t>(p.y)};
}

// The inverse of TileHostRect. It estimates the indices by division, then accepts them only if
// they give back the very same rectangle. A left edge of 1251 with origin 0 yields column 4381,
// whose left is 1250, so it is refused. On such a mismatch i and j have already been overwritten.
bool TileOfHostRect(const ClipRect& rect, int32_t originX, int32_t originY, int32_t& i, int32_t& j) {
    int64_t x0 = rect.left, y0 = rect.bottom;
    if (originX == kShiftedOriginX) {
        x0 -= kShiftX;
        y0 -= kShiftY;
    }
    const int64_t ux = x0 / kHostPerUnit - originX, uy = y0 / kHostPerUnit - originY;
    // The grid's tiles start at multiples of 250 units; anything else fails
    // the comparison below.
    const int64_t ti = ux / kTileUnits + kColumnShift, tj = uy / kTileUnits - kRowShift;
    if (ti < 0 || ti > kMaxTileIndex || tj < 0 || tj > kMaxTileIndex) return false;
    i = static_cast<int32_t>(ti);
    j = static_cast<int32_t>(tj);
    const ClipRect back = TileHostRect(i, j, originX, originY);
    return back.left == rect.left && back.top == rect.top && back.right == rect.right &&
           back.bottom == rect.bottom;
}

HostPoint LevelToHost(int64_t levelX, int64_t levelY, int32_t originX, int32_t originY) {
    const grid::HostCoordinates p = grid::HostOf(levelX, levelY, originX, originY);
    return HostPoint{p.x, p.y};
}

namespace {

// Four whole numbers in the host coordinate range; order names them in
// the message.
bool ParseFourHostValues(std::string_view text, const char* order, std::vector<int32_t>& values,
                         std::string& error) {
    std::vector<int64_t> v;
    if (!ParseNumbers(text, 4, v)) {
        error = "expected four whole numbers " + std::string(order) + ", got " + QuotedInput(text);
        return false;
    }
    values.clear();
    for (int64_t x : v) {
        if (x < -kMaxHostCoordinate || x > kMaxHostCoordinate) {
            error = "the value " + std::to_string(x) + " lies outside the host coordinate range (at most " +
                    std::to_string(kMaxHostCoordinate) + " either way)";
            return false;
        }
        values.push_back(static_cast<int32_t>(x));
    }
    return true;
}

}  // namespace

bool ParseRect(std::string_view text, ClipRect& rect, std::string& error) {
    std::vector<int32_t> v;
    if (!ParseFourHostValues(text, "LEFT,TOP,RIGHT,BOTTOM", v, error)) return false;
    rect = ClipRect{v[0], v[1], v[2], v[3]};
    CRegion check;
    return CRegion::FromRect(rect, check, error);
}

bool ParseBbox(std::string_view text, ClipRect& rect, std::string& error) {
    std::vector<int32_t> v;
    if (!ParseFourHostValues(text, "MINX,MINY,MAXX,MAXY", v, error)) return false;
    for (int axis = 0; axis < 2; ++axis) {
        if (v[axis + 2] <= v[axis]) {
            const std::string name = axis == 0 ? "X" : "Y";
            error = "MAX" + name + " (" + std::to_string(v[axis + 2]) + ") must be greater than MIN" + name +
                    " (" + std::to_string(v[axis]) + ")";
            return false;
        }
    }
    rect = ClipRect{v[0], v[3], v[2], v[1]};
    CRegion check;
    return CRegion::FromRect(rect, check, error);
}

bool ParseTileRange(std::string_view text, TileRange& range, std::string& error) {
    std::vector<int64_t> v;
    if (!ParseNumbers(text, 4, v)) {
        error = "expected four tile indices X0,Y0,X1,Y1, got " + QuotedInput(text);
        return false;
    }
    for (int64_t x : v) {
        if (x < 0 || x > kMaxTileIndex) {
            error =
                "the tile index " + std::to_string(x) + " lies outside 0 to " + std::to_string(kMaxTileIndex);
            return false;
        }
    }
    range = TileRange{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                      static_cast<int32_t>(v[3])};
    if (range.x1 < range.x0 || range.y1 < range.y0) {
        error = "the last tile (" + std::to_string(range.x1) + "," + std::to_string(range.y1) +
                ") must not lie left of or below the first (" + std::to_string(range.x0) + "," +
                std::to_string(range.y0) + ")";
        return false;
    }
    return true;
}

ClipRect TileRangeRect(const TileRange& range, int32_t originX, int32_t originY) {
    const ClipRect first = TileHostRect(range.x0, range.y0, originX, originY);
    const ClipRect last = TileHostRect(range.x1, range.y1, originX, originY);
    // Rows grow upwards, so the bottom comes from the first tile and the top from the last. Range
    // 4380,0 to 4381,1 with origin 0 covers x from 0 to 2500 and y from 375 000 to 377 500.
    return ClipRect{first.left, last.top, last.right, first.bottom};
}

namespace {

// A coordinate: a whole number, or a number in decimal or exponent form
// whose value is whole ("1250.0", "1.25E+03"), as poly files write them.
bool ParseCoordinate(std::string_view text, int64_t& value) {
    if (ParseInteger(text, value)) return true;
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return false;
    double d = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, d);
    if (ec != std::errc() || p != end || !(std::fabs(d) <= 1e15) || d != std::floor(d)) return false;
    value = static_cast<int64_t>(d);
    return true;
}

// A point "x,y", or "x y" with any white space between.
bool ParsePoint(std::string_view line, HostPoint& point) {
    std::vector<std::string_view> parts;
    if (line.find(',') != std::string_view::npos) {
        const size_t comma = line.find(',');
        parts = {line.substr(0, comma), line.substr(comma + 1)};
    } else {
        size_t pos = 0;
        while (pos < line.size()) {
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
            const size_t from = pos;
            while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
            if (pos > from) parts.push_back(line.substr(from, pos - from));
        }
    }
    return parts.size() == 2 && ParseCoordinate(parts[0], point.x) && ParseCoordinate(parts[1], point.y);
}

// The lines of a text, with their numbers from 1; a '\r' before a line
// end is dropped.
std::vector<std::string_view> LinesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string Shown(std::string_view line) {
    std::string shown(1, '\'');
    shown.append(Trim(line));
    shown.push_back('\'');
    return shown;
}

// The poly format: a name line, then rings, each a name line (a name
// beginning with '!' is a hole), its points, one a line, and END; a last
// END closes the file. Under the even-odd rule a hole inside its outer
// ring is outside the region, as the format means.
bool ParsePolyFormat(const std::vector<std::string_view>& lines, size_t first, const std::string& name,
                     std::vector<Ring>& rings, std::string& error) {
    const auto at = [&](size_t k) { return name + ":" + std::to_string(k + 1) + ": "; };
    size_t k = first + 1;  // past the file's name line
    bool closed = false;
    while (k < lines.size()) {
        const std::string_view line = Trim(lines[k]);
        if (line.empty()) {
            ++k;
            continue;
        }
        if (line == "END") {
            closed = true;
            ++k;
            break;
        }
        // A ring: its name line, points, END.
        const size_t ringLine = k++;
        Ring ring;
        bool ended = false;
        for (; k < lines.size(); ++k) {
            const std::string_view point = Trim(lines[k]);
            if (point.empty()) continue;
            if (point == "END") {
                ended = true;
                ++k;
                break;
            }
            HostPoint p;
            if (!ParsePoint(point, p)) {
                error = at(k) + "expected a point x y (two whole numbers) or END, found " + Shown(point);
                return false;
            }
            ring.push_back(p);
        }
        if (!ended) {
            error = at(ringLine) + "the ring " + Shown(lines[ringLine]) + " has no END";
            return false;
        }
        if (const std::string problem = RingProblem(ring); !problem.empty()) {
            error = at(ringLine) + "the ring " + Shown(lines[ringLine]) + ": " + problem;
            return false;
        }
        rings.push_back(std::move(ring));
    }
    if (!closed) {
        error = name + ": the poly file has no END after its last ring";
        return false;
    }
    for (; k < lines.size(); ++k) {
        if (!Trim(lines[k]).empty()) {
            error = at(k) + "text after the poly file's last END: " + Shown(lines[k]);
            return false;
        }
    }
    if (rings.empty()) {
        error = name + ": the poly file holds no ring";
        return false;
    }
    return true;
}

}  // namespace

bool ParsePolygonText(std::string_view text, const std::string& name, std::vector<Ring>& rings,
                      std::string& error) {
    rings.clear();
    // A byte-order mark, as editors on Windows write one, is no text.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::vector<std::string_view> lines = LinesOf(text);
    // A file whose first line that holds anything is a name (it does not
    // begin as a number does) is the poly format.
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string_view line = Trim(lines[k]);
        if (line.empty() || line.front() == '#') continue;
        const char c = line.front();
        if (!(c >= '0' && c <= '9') && c != '-' && c != '+' && c != '.')
            return ParsePolyFormat(lines, k, name, rings, error);
        break;
    }
    Ring ring;
    size_t ringLine = 0;
    auto closeRing = [&]() {
        if (ring.empty()) return true;
        const std::string problem = RingProblem(ring);
        if (!problem.empty()) {
            error = name + ":" + std::to_string(ringLine) + ": " + problem;
            return false;
        }
        rings.push_back(std::move(ring));
        ring.clear();
        return true;
    };
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string_view raw = lines[k];
        const size_t lineNumber = k + 1;
        const std::string_view line = Trim(raw.substr(0, raw.find('#')));
        if (line.empty()) {
            // A blank line ends a ring; a line with only a comment does not.
            if (Trim(raw).empty() && !closeRing()) return false;
            continue;
        }
        HostPoint p;
        if (!ParsePoint(line, p)) {
            error = name + ":" + std::to_string(lineNumber) +
                    ": expected a point x,y or x y (two whole numbers), found " + QuotedInput(line);
            return false;
        }
        if (ring.empty()) ringLine = lineNumber;
        ring.push_back(p);
    }
    if (!closeRing()) return false;
    if (rings.empty()) {
        error = name + ": holds no ring (one point x,y a line, rings separated by a blank line)";
        return false;
    }
    return true;
}

}  // namespace mapclip::cli
