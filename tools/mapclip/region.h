// The region a clip cuts out, and what it answers for each tile rectangle.
//
// A region is one or more closed rings of host coordinates; a point lies
// inside when a ray from it crosses the rings an odd number of times (the
// even-odd rule), so a ring inside another is a hole and rings apart from
// each other form a multipolygon. Where two rings run along the same line,
// the shared stretch is no border at all: the two sides are both inside or
// both outside, and the region treats them so.
//
// A tile rectangle is closed: its edges belong to it. The answer is
//   kTileWhole     the whole rectangle lies inside (its edges may lie on
//                  the region's border),
//   kTileCrossing  the region's border runs through the rectangle's
//                  interior, so one part is inside and one outside,
//   kTileOutside   no part of the interior lies inside (a rectangle that
//                  only touches the region along an edge or at a corner).
// All arithmetic is exact: coordinates are whole numbers of at most
// kMaxHostCoordinate in magnitude, and every product fits 64 bits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mapclip.h"
#include "source/map_grid.h"

namespace mapclip::cli {

// The tile callback's answers, and the one it gives for a tile to skip.
inline constexpr int32_t kTileWhole = grid::kTileWhole;
inline constexpr int32_t kTileCrossing = grid::kTileClipped;
inline constexpr int32_t kTileStop = grid::kTileStop;
inline constexpr int32_t kTileOutside = 3;

// Far beyond the host rectangles of real maps, and small enough that
// doubled coordinates and their products stay exact in 64 bits. Tile
// rectangles may lie anywhere in the 32-bit range.
inline constexpr int64_t kMaxHostCoordinate = 500000000;

struct HostPoint {
    int64_t x = 0;
    int64_t y = 0;
    friend bool operator==(const HostPoint&, const HostPoint&) = default;
};

using Ring = std::vector<HostPoint>;

class CRegion {
public:
    CRegion() = default;

    // The region of a rectangle (right above left, top above bottom).
    static bool FromRect(const ClipRect& rect, CRegion& region, std::string& error);
    // The region of closed rings; a ring's last point may repeat its first.
    // False, with the reason, when a ring has fewer than three points, lies
    // on one line or leaves the coordinate range, or the rings enclose no
    // area at all.
    static bool FromRings(std::vector<Ring> rings, CRegion& region, std::string& error);

    // kTileWhole, kTileCrossing or kTileOutside for a closed rectangle.
    int32_t Classify(const ClipRect& tile) const;

    // The smallest rectangle that holds the region.
    const ClipRect& Bounds() const { return m_bounds; }
    // The rings as given (without a repeated closing point).
    const std::vector<Ring>& Rings() const { return m_rings; }

    // True when the point lies strictly inside (not on the border).
    bool ContainsPoint(int64_t x, int64_t y) const;

private:
    // A stretch of the border, in doubled coordinates.
    struct Segment {
        HostPoint a, b;
        int64_t minY, maxY;
    };

    void BuildBorder();
    void BuildBands();
    // The segments that may meet the band of doubled y values [y0, y1].
    template <typename F>
    void ForSegmentsNear(int64_t y0, int64_t y1, F&& visit) const;
    // Parity of the crossings of a ray from (x2, y2) (doubled) towards +x.
    bool OddAt(int64_t x2, int64_t y2) const;

    std::vector<Ring> m_rings;
    ClipRect m_bounds{};
    std::vector<Segment> m_border;
    // Segments by horizontal band of m_bandHeight doubled units, from m_bandBase.
    int64_t m_bandBase = 0;
    int64_t m_bandHeight = 1;
    std::vector<std::vector<uint32_t>> m_bands;
};

// A base tile's side in host coordinates.
inline constexpr auto kHostTileSize = static_cast<int32_t>(grid::kHostTile);

// The host rectangle of base tile (i, j) for a base level with the given
// origin, as the library computes it for the tile callback.
ClipRect TileHostRect(int32_t i, int32_t j, int32_t originX, int32_t originY);
// The base tile whose host rectangle rect is; false when rect is no tile
// rectangle of that grid.
bool TileOfHostRect(const ClipRect& rect, int32_t originX, int32_t originY, int32_t& i, int32_t& j);
// Host coordinates of a point in base level units.
HostPoint LevelToHost(int64_t levelX, int64_t levelY, int32_t originX, int32_t originY);

// Region options as the user writes them. Each returns false with a
// message that names what is wrong.
//   "L,T,R,B"     four whole numbers, host coordinates
bool ParseRect(std::string_view text, ClipRect& rect, std::string& error);
//   "MINX,MINY,MAXX,MAXY" the same rectangle as map tools write a bounding box
bool ParseBbox(std::string_view text, ClipRect& rect, std::string& error);
//   "X0,Y0,X1,Y1" base tile indices, both ranges inclusive
struct TileRange {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
bool ParseTileRange(std::string_view text, TileRange& range, std::string& error);
// The host rectangle that covers the tiles of range.
ClipRect TileRangeRect(const TileRange& range, int32_t originX, int32_t originY);
// A polygon file: one "x,y" a line, rings separated by blank lines, '#'
// starts a comment. name is used in messages ("file:line: ...").
bool ParsePolygonText(std::string_view text, const std::string& name, std::vector<Ring>& rings,
                      std::string& error);

}  // namespace mapclip::cli
