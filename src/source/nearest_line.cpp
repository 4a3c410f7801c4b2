// CMapSource::NearestLine and NearestLineName: the line of a level nearest
// to a point, followed across tile edges.
#include <algorithm>
#include <cstring>

#include "source/map_source.h"
#include "source/records.h"

namespace mapclip {

using namespace level;

namespace {

constexpr size_t kMaxSections = 2048;

struct Point {
    int64_t x;
    int64_t y;
};

// (Px - Fx)^2 + (Py - Fy)^2 in 32-bit arithmetic, as the reader has always
// measured it; a result that comes out negative is the largest distance.
int32_t Square32(int64_t dx, int64_t dy) {
    const auto ux = static_cast<uint32_t>(dx);
    const auto uy = static_cast<uint32_t>(dy);
    const auto sum = static_cast<int32_t>(ux * ux + uy * uy);
    return sum < 0 ? 2147483647 : sum;
}

int64_t RoundUnit(double v) {
    return static_cast<int64_t>(v + 0.5);
}

// Squared distance of p to the segment ab: the foot of the perpendicular,
// moved to the nearer end point when it falls outside the segment.
int32_t SegmentDistance(Point p, Point a, Point b) {
    Point f;
    if (a.x == b.x) {
        f = {a.x, p.y};
    } else if (a.y == b.y) {
        f = {p.x, a.y};
    } else {
        const double dx = static_cast<double>(b.x - a.x);
        const double dy = static_cast<double>(b.y - a.y);
        const double t = ((static_cast<double>(p.x - a.x) * dx) + (static_cast<double>(p.y - a.y) * dy)) /
                         (dx * dx + dy * dy);
        f = {RoundUnit(static_cast<double>(a.x) + t * dx), RoundUnit(static_cast<double>(a.y) + t * dy)};
    }
    bool replaced = false;
    if (a.x != b.x) {
        const Point& lowX = a.x < b.x ? a : b;
        const Point& highX = a.x < b.x ? b : a;
        if (f.x < lowX.x)
            f = lowX, replaced = true;
        else if (f.x > highX.x)
            f = highX, replaced = true;
    }
    // A segment of one point (A = B) is clamped here too: its foot is A.
    if (!replaced) {
        const Point& lowY = a.y < b.y ? a : b;
        const Point& highY = a.y < b.y ? b : a;
        if (f.y < lowY.y)
            f = lowY;
        else if (f.y > highY.y)
            f = highY;
    }
    return Square32(p.x - f.x, p.y - f.y);
}

struct SearchContext {
    CMapSource* source;
    Point target;
    int64_t scale;
    const uint8_t* entry;
    bool found;
    int32_t best;
    int64_t bestRecord;  // file offset
    const uint8_t* bestEntry;
};

Point LevelPoint(int64_t scale, int32_t tileX, int32_t tileY, const uint8_t* point) {
    return {scale * (static_cast<int64_t>(tileX) * kTileSpan + point[0]),
            scale * (static_cast<int64_t>(tileY) * kTileSpan + point[1])};
}

uint16_t SkipRecord(RecordCursor* cursor) {
    cursor->position = cursor->recordEnd;
    return 0;
}

uint16_t MeasureLine(RecordCursor* cursor) {
    auto* ctx = static_cast<SearchContext*>(cursor->context);
    const LineDescriptor line = ctx->source->DecodeLineHead(*cursor);
    cursor->position = cursor->recordEnd;
    if (!line.valid) return 0;
    for (int i = 0; i + 1 < line.pointCount; ++i) {
        const Point a = LevelPoint(ctx->scale, cursor->tileX, cursor->tileY, line.points + 2 * i);
        const Point b = LevelPoint(ctx->scale, cursor->tileX, cursor->tileY, line.points + 2 * (i + 1));
        const int32_t d = SegmentDistance(ctx->target, a, b);
        if (!ctx->found || d < ctx->best) {
            ctx->found = true;
            ctx->best = d;
            ctx->bestRecord = line.record;
            ctx->bestEntry = ctx->entry;
        }
    }
    return 0;
}

// A line end in tile-local units of the whole grid (250 per tile), where the
// 250 of one tile and the 0 of the next are the same place.
struct GridPoint {
    int64_t x;
    int64_t y;
    bool operator==(const GridPoint&) const = default;
};

GridPoint GridOf(uint32_t tileId, const uint8_t* point) {
    return {static_cast<int64_t>(TileX(tileId)) * kTileSpan + point[0],
            static_cast<int64_t>(TileY(tileId)) * kTileSpan + point[1]};
}

struct FollowContext {
    CMapSource* source;
    GridPoint end;
    uint32_t tileId;
    const std::vector<LineDescriptor>* sections;
    LineDescriptor match;
    bool matchAtFirst;
    bool found;
};

uint16_t MatchLineEnd(RecordCursor* cursor) {
    auto* ctx = static_cast<FollowContext*>(cursor->context);
    cursor->position = cursor->recordEnd;
    if (ctx->found) return 0;
    const LineDescriptor line = ctx->source->DecodeLineHead(*cursor);
    if (!line.valid || line.pointCount < 1) return 0;
    for (const LineDescriptor& known : *ctx->sections) {
        if (known.record == line.record) return 0;  // already part of the line
    }
    const uint8_t* first = line.points;
    const uint8_t* last = line.points + 2 * (line.pointCount - 1);
    const bool atFirst = GridOf(ctx->tileId, first) == ctx->end;
    if (atFirst || GridOf(ctx->tileId, last) == ctx->end) {
        // The walk's view goes with the walk: the match holds its own.
        LineDescriptor held = ctx->source->DecodeLineHeadAt(line.record);
        if (!held.valid) return 0;
        ctx->match = std::move(held);
        ctx->matchAtFirst = atFirst;
        ctx->found = true;
    }
    return 0;
}

}  // namespace

std::vector<LineDescriptor> CMapSource::NearestLine(int32_t x, int32_t y, int32_t* sectionCount,
                                                    int32_t* distance, int32_t window) {
    std::vector<LineDescriptor> sections;
    if (sectionCount) *sectionCount = 0;
    if (!m_open || m_scale <= 0) return sections;
    if (x < m_extent[0] || x > m_extent[2] || y < m_extent[3] || y > m_extent[1]) return sections;

    // The point's tile, in this level's grid.
    const int64_t unit = static_cast<int64_t>(kTileSpan) * m_scale;
    const int64_t px = x / unit;
    const int64_t py = y / unit;
    const int64_t h = window == 0 ? 1 : (window - 1) / 2;

    SearchContext ctx{this, {x, y}, m_scale, nullptr, false, 0, -1, nullptr};
    for (int64_t ix = std::max<int64_t>(0, px - h); ix <= px + h; ++ix) {
        if (ix >= kTileIdFactor) break;
        const int64_t y0 = std::max<int64_t>(0, py - h);
        const uint8_t* entry = FindTile(TileIdOf(static_cast<uint32_t>(ix), static_cast<uint32_t>(y0)));
        for (; entry && entry < Entry(m_tileCount); entry += kDirEntrySize) {
            const uint32_t id = EntryTileId(entry);
            // Only tiles of this column, up to the window's last row.
            if (id == kClosingTileId || TileX(id) != ix || TileY(id) > py + h) break;
            if (TileY(id) < y0) continue;
            ctx.entry = entry;
            ForEachRecord(entry, kPointClassStop, &ctx, SkipRecord, SkipRecord, MeasureLine);
        }
    }
    if (!ctx.found) return sections;

    sections.reserve(kMaxSections);
    LineDescriptor nearest = DecodeLineHeadAt(ctx.bestRecord);
    if (!nearest.valid) return sections;
    nearest.tileEntry = ctx.bestEntry;
    sections.push_back(nearest);

    // Follow the line from each of its ends into the neighbouring tiles, as
    // long as a line there starts or ends at the same place.
    for (int side = 0; side < 2; ++side) {
        LineDescriptor current = nearest;
        bool fromFirst = side == 0;
        while (sections.size() < kMaxSections && current.pointCount >= 1) {
            const uint32_t tileId = EntryTileId(current.tileEntry);
            const uint8_t* end = fromFirst ? current.points : current.points + 2 * (current.pointCount - 1);
            const int dx = end[0] == 0 ? -1 : (end[0] == kTileSpan ? 1 : 0);
            const int dy = end[1] == 0 ? -1 : (end[1] == kTileSpan ? 1 : 0);
            if (dx == 0 && dy == 0) break;
            const GridPoint target = GridOf(tileId, end);
            // Across the edges first, then across the corner.
            int steps[3][2];
            int stepCount = 0;
            if (dx != 0) steps[stepCount][0] = dx, steps[stepCount++][1] = 0;
            if (dy != 0) steps[stepCount][0] = 0, steps[stepCount++][1] = dy;
            if (dx != 0 && dy != 0) steps[stepCount][0] = dx, steps[stepCount++][1] = dy;
            FollowContext follow{this, target, 0, &sections, {}, false, false};
            for (int s = 0; s < stepCount; ++s) {
                const int* step = steps[s];
                const int64_t nx = static_cast<int64_t>(TileX(tileId)) + step[0];
                const int64_t ny = static_cast<int64_t>(TileY(tileId)) + step[1];
                if (nx < 0 || ny < 0 || nx >= kTileIdFactor || ny >= kTileIdFactor) continue;
                const uint32_t neighbour = TileIdOf(static_cast<uint32_t>(nx), static_cast<uint32_t>(ny));
                const uint8_t* entry = FindTile(neighbour);
                if (!entry || EntryTileId(entry) != neighbour || entry == Entry(m_tileCount)) continue;
                follow.tileId = neighbour;
                ForEachRecord(entry, kPointClassStop, &follow, SkipRecord, SkipRecord, MatchLineEnd);
                if (follow.found) {
                    follow.match.tileEntry = entry;
                    break;
                }
            }
            if (!follow.found) break;
            sections.push_back(follow.match);
            current = follow.match;
            fromFirst = !follow.matchAtFirst;  // go on from the section's other end
        }
    }

    if (sectionCount) *sectionCount = static_cast<int32_t>(sections.size());
    if (distance) *distance = ctx.best;
    return sections;
}

int32_t CMapSource::NearestLineName(int32_t x, int32_t y, char* text) {
    if (text) text[0] = 0;
    int32_t count = 0;
    int32_t d = -1;
    const std::vector<LineDescriptor> sections = NearestLine(x, y, &count, &d, 0);
    if (sections.empty()) return -1;
    if (text && sections[0].nameOffset > 0) {
        const char* named = FirstNamedText(sections.data(), count);
        if (named) {
            const char* expanded = ExpandName(named, false, false);
            const size_t length = strnlen(expanded, kNameBufferSize - 1);
            std::memcpy(text, expanded, length);
            text[length] = 0;
        }
    }
    return d;
}

}  // namespace mapclip
