// The shapes of a tile's records as the pictures draw them (the SVG
// rendering and the web page's tiles): an area's outline and a line's
// points, in the tile's own units, and a town's label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "source/level_format.h"
#include "source/map_source.h"

namespace mapclip::cli {

// Calls point(x, y) for each pair of the outline of the area record c
// stands on, up to its end pair, and returns how many there were. A body
// whose first byte is above 250 is a single pair without an outline: none.
template <class Point>
size_t ForEachOutlinePoint(const RecordCursor& c, Point&& point) {
    const uint8_t* p = c.position;
    size_t count = 0;
    if (p < c.recordEnd && *p <= level::kAreaSinglePair) {
        while (p + 1 < c.recordEnd && !(p[0] >= level::kAreaEndByte && p[1] >= level::kAreaEndByte)) {
            point(p[0], p[1]);
            ++count;
            p += level::kPointSize;
        }
    }
    return count;
}

// The first point of the line record c stands on, with their number in
// count; null unless the record holds at least two, wholly inside it.
inline const uint8_t* LinePoints(const CMapSource& source, const RecordCursor& c, int& count) {
    const LineDescriptor line = source.DecodeLineHead(c);
    count = 0;
    if (!line.valid || !line.points || line.points < c.record || line.pointCount < 2 ||
        line.points + static_cast<size_t>(line.pointCount) * level::kPointSize > c.recordEnd)
        return nullptr;
    count = line.pointCount;
    return line.points;
}

// A record walk's handler for the records it does not look at.
inline uint16_t SkipRecord(RecordCursor* c) {
    c->position = c->recordEnd;
    return 0;
}

// A town's label: its name up to a postal code in brackets.
inline std::string TownLabel(const std::string& name) {
    const size_t bracket = name.rfind(" [");
    if (bracket != std::string::npos && bracket > 0 && name.back() == ']') return name.substr(0, bracket);
    return name;
}

}  // namespace mapclip::cli
