/*
 * Turns one level of a map into a complete SVG document held in a string. RenderMapSvg opens the
 * map and any source map, chooses a box in host coordinates, derives one Transform from it and
 * builds the picture from the bottom layer up before adding title, axes, scale bar and legend. The
 * record handlers get their state through the cursor's context pointer and gather elements in
 * strings, which are written out once the walk over the tiles has ended. Counts collect in
 * RenderStats and LegendFacts during drawing, so the legend has to be made after the content.
 * EstimateLineBytes walks the same tiles but only adds up sizes.
 */
#include "mapclip/svg_render.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include "io/bytes.h"
#include "io/platform.h"
#include "mapclip/host.h"
#include "mapclip/record_shapes.h"
#include "mapclip/svg_labels.h"
#include "mapclip/svg_legend.h"
#include "mapclip/text.h"
#include "source/level_format.h"
#include "source/map_source.h"

namespace mapclip::cli {
namespace {

// Kinds 1 and 2 of areas are water and forest, as the sample maps use
// them; other kinds are drawn plain.
constexpr const char* kStyle =
    ".water{fill:#dbe9f5}\n"
    ".tile,.source-tile{fill:#f6f3ea;stroke:#8a8a8a;stroke-opacity:.35;stroke-width:.5}\n"
    ".area{stroke:none;fill:#d9d6cc}.area.k1{fill:#a9cfee}.area.k2{fill:#bcdba6}\n"
    ".road{fill:none;stroke-linecap:round;stroke-linejoin:round}\n"
    ".c0{stroke:#d9482b;stroke-width:3}.c1{stroke:#e8912e;stroke-width:2.5}.c2{stroke:#e8c23a;stroke-width:2}"
    "\n"
    ".c3{stroke:#9a9a9a;stroke-width:1.5}.c4,.c5,.c6{stroke:#b5b5b5;stroke-width:.8}\n"
    ".c7,.c8,.c9{stroke:#a0825a;stroke-width:.5;stroke-dasharray:2 2}.cx{stroke:#c8c8c8;stroke-width:.4}\n"
    ".whole{fill:#2e9e3a;fill-opacity:.2;stroke:none}.clipped{fill:#f08a12;fill-opacity:.2;stroke:none}\n"
    ".left-out{fill:#777;fill-opacity:.18;stroke:none}\n"
    ".taken-empty{fill:#c0392b;fill-opacity:.28;stroke:#c0392b;stroke-opacity:.5;stroke-width:.5}\n"
    ".outline{fill:none;stroke:#b0239a;stroke-width:2;stroke-dasharray:8 4}\n"
    ".town circle,.dot{fill:#333}.label{font-family:sans-serif;fill:#1f1f1f;stroke:#fff;stroke-width:2.5px;"
    "paint-order:stroke}\n"
    ".kept "
    ".tile{fill:#f2e6c4}.veil{fill:#fff;fill-opacity:.6;stroke:none}.frame{fill:none;stroke:#555;stroke-"
    "width:1}\n"
    ".tick{stroke:#555;stroke-width:1}.scale{fill:none;stroke:#333;stroke-width:2}\n"
    "text.tick-label,text.legend-text,text.legend-note,text.facts,text.axis-name,text.title,"
    "text.legend-heading{font-family:sans-serif;fill:#333;stroke:none}\n"
    ".tick-label{font-size:10px}.axis-name{font-size:11px;font-style:italic}.title{font-size:17px;"
    "font-weight:bold}\n"
    ".facts{font-size:11px;fill:#555}.legend-heading{font-size:12px;font-weight:bold}"
    ".legend-text{font-size:11px}.legend-note{font-size:9.5px;fill:#666}\n"
    ".legend-box{fill:#fff;stroke:#aaa;stroke-width:1}.swatch.water{stroke:#aaa;stroke-width:.5}\n";

// Host coordinates to picture coordinates (y turned to point down).
struct Transform {
    // minX and maxY are the host coordinates of the panel's top left corner, and k is pixels per
    // host unit. With minX = -20 and k = 0.5, host x 100 lands at (100 + 20) * 0.5 = 60 pixels.
    double minX = 0, maxY = 0, k = 1;
    double X(int64_t x) const { return (static_cast<double>(x) - minX) * k; }
    double Y(int64_t y) const { return (maxY - static_cast<double>(y)) * k; }
};

// The state of one walk over a map's records, handed to DrawArea and DrawLine as the cursor's
// context. It owns neither source nor stats. DrawTowns fills in just the scale and the origin, so
// only Host may be used on its instance.
struct Drawing {
    CMapSource* source = nullptr;
    int32_t scale = 1;
    int32_t originX = 0, originY = 0;
    Transform t;
    // Areas and roads are kept apart because a tile can hold both, while the picture needs the
    // areas of all tiles beneath the roads of all tiles.
    std::string areas;
    std::string roads[11];   // classes 0 to 9, then the rest
    bool areaKinds[3] = {};  // drawn: [1] water, [2] forest, [0] the rest
    int maxClass = 15;       // lines above it are not drawn
    RenderStats* stats = nullptr;

    // A local coordinate counts from its tile's corner, so the tile's own offset is added before
    // the level's scale is applied. The operands are widened to 64 bits first, since the products
    // could leave the 32-bit range.
    HostPoint Host(int32_t tileX, int32_t tileY, uint8_t localX, uint8_t localY) const {
        const int64_t lx =
            static_cast<int64_t>(scale) * (static_cast<int64_t>(tileX) * level::kTileSpan + localX);
        const int64_t ly =
            static_cast<int64_t>(scale) * (static_cast<int64_t>(tileY) * level::kTileSpan + localY);
        return LevelToHost(lx, ly, originX, originY);
    }
    // Each point ends with a space, so a caller has to drop the last one before it closes the
    // attribute.
    void AppendPoint(std::string& out, const HostPoint& p) const {
        out += Fixed(t.X(p.x), 1);
        out += ',';
        out += Fixed(t.Y(p.y), 1);
        out += ' ';
    }
};

// Handler for area records. An outline of fewer than three points encloses nothing, so it is
// neither written nor counted; the same test guarantees that there is a trailing space for
// pop_back to remove.
uint16_t DrawArea(RecordCursor* c) {
    auto& d = *static_cast<Drawing*>(c->context);
    std::string points;
    const size_t count = ForEachOutlinePoint(
        *c, [&](uint8_t x, uint8_t y) { d.AppendPoint(points, d.Host(c->tileX, c->tileY, x, y)); });
    if (count >= 3) {
        points.pop_back();
        d.areas += "<polygon class=\"area k" + std::to_string(c->kind) + "\" points=\"" + points + "\"/>\n";
        // Kinds 1 and 2 have a slot of their own and the rest share slot 0. Kind 7 is thus written
        // with class k7, which has no style rule of its own, and the legend learns of it as an
        // other area.
        d.areaKinds[c->kind == 1 || c->kind == 2 ? c->kind : 0] = true;
        ++d.stats->areas;
    }
    // The cursor is put at the record's end whatever was read or rejected above, so the walk's
    // position does not depend on how far the points were followed.
    c->position = c->recordEnd;
    return 0;
}

// Handler for line records. The class is tested before LinePoints is called, so a line that is
// left out costs no decoding; it then takes the same path as a line without usable points and is
// not counted.
uint16_t DrawLine(RecordCursor* c) {
    auto& d = *static_cast<Drawing*>(c->context);
    int count = 0;
    const uint8_t* linePoints = c->recordClass <= d.maxClass ? LinePoints(*d.source, *c, count) : nullptr;
    if (linePoints) {
        std::string points;
        for (int k = 0; k < count; ++k) {
            const uint8_t* q = linePoints + static_cast<size_t>(k) * level::kPointSize;
            d.AppendPoint(points, d.Host(c->tileX, c->tileY, q[0], q[1]));
        }
        points.pop_back();
        // Classes above 9 share the last slot: a line of class 12 goes to slot 10, which
        // DrawContent writes as group class cx.
        const size_t slot = std::min<size_t>(c->recordClass, 10);
        d.roads[slot] += "<polyline points=\"" + points + "\"/>\n";
        ++d.stats->lines;
    }
    c->position = c->recordEnd;
    return 0;
}

// A bounding box that starts inside out, so that the first Add sets all four sides and Empty needs
// no flag of its own. A single point gives equal sides and is not empty. The 64-bit sides let
// spans between 32-bit coordinates be subtracted without overflow.
struct Box {
    int64_t minX = std::numeric_limits<int64_t>::max(), minY = std::numeric_limits<int64_t>::max();
    int64_t maxX = std::numeric_limits<int64_t>::min(), maxY = std::numeric_limits<int64_t>::min();
    void Add(int64_t x, int64_t y) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    bool Empty() const { return minX > maxX; }
};

// Host y grows northward, so the rectangle's top is the larger value and becomes the SVG y, and
// the height is top minus bottom. With minX = 0, maxY = 100 and k = 2, a rectangle from left 0,
// bottom 0 to right 40, top 100 gives x 0, y 0, width 80 and height 200.
std::string RectElement(const char* cls, const Transform& t, const ClipRect& r) {
    return std::string("<rect class=\"") + cls + "\" x=\"" + Fixed(t.X(r.left), 1) + "\" y=\"" +
           Fixed(t.Y(r.top), 1) + "\" width=\"" + Fixed((r.right - r.left) * t.k, 2) + "\" height=\"" +
           Fixed((r.top - r.bottom) * t.k, 2) + "\"/>\n";
}

// A map's base level (for its origin and base tiles) and the level drawn.
struct OpenedMap {
    // Both readers are opened even when the level drawn is the base level itself, since the origin
    // and the region's tiles are taken from base whatever level is shown.
    CMapSource base{true}, drawn{true};
    int32_t originX = 0, originY = 0;
    // The two lists grow together: tiles[k] is the rectangle of the directory entry entries[k].
    std::vector<ClipRect> tiles;    // the drawn level's tiles that meet the view, in host coordinates
    std::vector<uint32_t> entries;  // and their places in its directory
    std::string drawnPath;
};

// The comparisons are strict, so rectangles that merely share an edge do not meet: a tile ending
// at x = 100 is left out of a view that begins at 100.
bool Meets(const ClipRect& a, const ClipRect& b) {
    return a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
}

// Opens both levels of a map and lists the drawn tiles that meet the view, or all of them without
// a view. On failure it returns false with an error naming the file; m may then be half filled,
// and the callers here drop it.
bool OpenMap(const MapPath& map, const LevelKind& kind, const std::optional<ClipRect>& view, OpenedMap& m,
             std::string& error) {
    const std::string basePath = map.File(".bin");
    m.drawnPath = map.File(kind.suffix);
    for (const auto& [reader, path, scale] :
         {std::tuple{&m.base, basePath, 1}, std::tuple{&m.drawn, m.drawnPath, kind.scale}}) {
        // Existence is tested first so that a wrong path and a damaged file give different
        // messages.
        if (!FileExists(path)) {
            error = host::DisplayPath(path) + ": no such file";
            return false;
        }
        if (reader->Open(os::Widen(path.c_str()).c_str(), scale, false) != kSourceOk) {
            error = host::DisplayPath(path) + ": not a readable level file (run mapclip check)";
            return false;
        }
    }
    // The origin comes from the base level even when another level is drawn. The drawn level's
    // coordinates are multiplied by kind.scale, which brings them to the units this origin is used
    // with.
    m.base.Origin(m.originX, m.originY);
    const int64_t span = static_cast<int64_t>(kind.scale) * level::kTileSpan;
    for (uint32_t i = 0; i < m.drawn.TileCount(); ++i) {
        const uint32_t id = CMapSource::EntryTileId(m.drawn.Entry(i));
        // The rectangle is built from two opposite corners, the second being the corner of the
        // tile one step on in both x and y. Neighbouring tiles therefore share an edge exactly,
        // with no gap or overlap.
        const HostPoint lo =
            LevelToHost(level::TileX(id) * span, level::TileY(id) * span, m.originX, m.originY);
        const HostPoint hi =
            LevelToHost((level::TileX(id) + 1) * span, (level::TileY(id) + 1) * span, m.originX, m.originY);
        const ClipRect r{static_cast<int32_t>(lo.x), static_cast<int32_t>(hi.y), static_cast<int32_t>(hi.x),
                         static_cast<int32_t>(lo.y)};
        if (view && !Meets(r, *view)) continue;
        m.tiles.push_back(r);
        m.entries.push_back(i);
    }
    return true;
}

// The tiles, areas and roads of one map, as groups whose ids begin with
// prefix; tileClass is the class of its tiles.
std::string DrawContent(OpenedMap& m, const LevelKind& kind, const RenderOptions& options, const Transform& t,
                        const std::string& prefix, const char* tileClass, bool kept, RenderStats& stats,
                        LegendFacts* facts) {
    // A cut's tiles over its source are drawn a shade warmer than the tiles
    // the cut left out, so that what it kept stands out.
    std::string svg = "<g id=\"" + prefix + "tiles\"" + (kept ? " class=\"kept\"" : "") + ">\n";
    // Tiles are counted even when the grid is switched off, so the caption and the legend give the
    // same number either way.
    for (const ClipRect& r : m.tiles) {
        if (options.drawTileGrid) svg += RectElement(tileClass, t, r);
        ++stats.tiles;
    }
    svg += "</g>\n";
    // One Drawing serves all tiles of the map, so its strings hold the whole level before any of
    // them is written.
    Drawing d;
    d.source = &m.drawn;
    d.scale = kind.scale;
    d.originX = m.originX;
    d.originY = m.originY;
    d.t = t;
    d.stats = &stats;
    d.maxClass = options.maxClass;
    for (const uint32_t i : m.entries)
        m.drawn.ForEachRecord(m.drawn.Entry(i), 15, &d, DrawArea, SkipRecord, DrawLine);
    svg += "<g id=\"" + prefix + "areas\">\n" + d.areas + "</g>\n";
    svg += "<g id=\"" + prefix + "roads\" class=\"road\">\n";
    // The small roads first, so the large ones lie on top.
    for (int c = 10; c >= 0; --c) {
        // A class without lines gets no group, so the document holds no empty road groups.
        if (d.roads[c].empty()) continue;
        svg += "<g class=\"c";
        svg += c < 10 ? std::to_string(c) : std::string("x");
        svg += "\">\n" + d.roads[c] + "</g>\n";
    }
    svg += "</g>\n";
    // The facts are merged, not assigned, because with a source this function runs twice on the
    // same object. If the source has road classes 0 and 3 and the cut 3 and 10, the list ends as
    // 0, 3, 10.
    if (facts) {
        facts->water = facts->water || d.areaKinds[1];
        facts->forest = facts->forest || d.areaKinds[2];
        facts->otherAreas = facts->otherAreas || d.areaKinds[0];
        for (int c = 0; c <= 10; ++c) {
            if (!d.roads[c].empty() && std::find(facts->roadClasses.begin(), facts->roadClasses.end(), c) ==
                                           facts->roadClasses.end())
                facts->roadClasses.push_back(c);
        }
        std::sort(facts->roadClasses.begin(), facts->roadClasses.end());
    }
    return svg;
}

// The base tiles the region takes whole or clips, and its outline. grid
// is the map the region is placed on (the source, beneath a cut); cut,
// when given, the cut drawn over it, whose missing tiles the region took
// but kept nothing of.
std::string DrawRegion(OpenedMap& grid, OpenedMap* cut, const RenderOptions& options, const Transform& t,
                       RenderStats& stats) {
    // The walk covers the base tiles whatever level is drawn, as it is these that the region takes
    // or clips. The caller makes sure that options.region is set.
    std::string svg = "<g id=\"region\">\n";
    for (uint32_t i = 0; i < grid.base.TileCount(); ++i) {
        const uint32_t id = CMapSource::EntryTileId(grid.base.Entry(i));
        const ClipRect r = TileHostRect(static_cast<int32_t>(level::TileX(id)),
                                        static_cast<int32_t>(level::TileY(id)), grid.originX, grid.originY);
        // Any other answer means that the region does not take part in this tile, which is then
        // neither counted nor drawn.
        const int32_t answer = options.region->Classify(r);
        if (answer != kTileWhole && answer != kTileCrossing) continue;
        if (answer == kTileWhole)
            ++stats.wholeTiles;
        else
            ++stats.clippedTiles;
        // The view is tested after the counting above, so the whole and clipped counts cover the
        // entire region, including tiles outside the picture.
        if (options.view && !Meets(r, *options.view)) continue;
        // A whole tile is taken in either mode, a crossing one only when tiles may be clipped.
        // With wholeTiles set, a crossing tile is not taken, so its absence from the cut is no
        // sign of an empty result.
        const bool taken = answer == kTileWhole || !options.wholeTiles;
        if (cut) {
            // An entry counts as a hit only if it carries the id asked for; a null result or an
            // entry of another tile both mean that the cut does not hold this one.
            const uint8_t* entry = taken ? cut->base.FindTile(id) : nullptr;
            if (taken && !(entry && CMapSource::EntryTileId(entry) == id)) {
                svg += RectElement("taken-empty", t, r);
                ++stats.takenEmpty;
            }
        } else if (options.shadeRegion) {
            svg += RectElement(answer == kTileWhole ? "whole"
                               : options.wholeTiles ? "left-out"
                                                    : "clipped",
                               t, r);
        }
    }
    // All rings go into one path. Each starts a subpath with M, goes on with L, and Z draws the
    // edge from its last point back to its first.
    std::string path;
    for (const Ring& ring : options.region->Rings()) {
        for (size_t k = 0; k < ring.size(); ++k) {
            path += k == 0 ? 'M' : 'L';
            path += Fixed(t.X(ring[k].x), 1) + "," + Fixed(t.Y(ring[k].y), 1) + " ";
        }
        path += "Z ";
    }
    path.pop_back();
    svg += "<path class=\"outline\" fill-rule=\"evenodd\" d=\"" + path + "\">";
    // The region text comes from the caller, so broken UTF-8 is replaced before the markup
    // characters are escaped; either would make the document malformed.
    if (!options.regionText.empty()) svg += "<title>" + XmlEscape(ValidUtf8(options.regionText)) + "</title>";
    return svg + "</path>\n</g>\n";
}

// Towns: the named point each town record points at, a dot each, and the
// labels that find room, the more important towns (lower class) first.
std::string DrawTowns(OpenedMap& m, const LevelKind& kind, const RenderOptions& options, const Transform& t,
                      double width, double height, RenderStats& stats) {
    // Each town index record gives the offset of a named point record. That record holds the
    // class, the position within its tile and the name's reference, while the tile itself is found
    // from the offset. Dots are written before labels, so no dot covers a text.
    std::string dots = "<g id=\"towns\">\n";
    std::vector<std::string> dot;  // each town's, drawn once the labels are placed
    std::vector<LabelRequest> labels;
    const ByteView bytes = m.drawn.IndexBytes();
    const size_t townIndex = bytes.OffsetOf(m.drawn.TownIndex());
    Drawing d;
    d.scale = kind.scale;
    d.originX = m.originX;
    d.originY = m.originY;
    for (uint32_t n = 0; n < m.drawn.TownCount(); ++n) {
        // The read is checked against the index bytes. When one fails, the loop ends, and the
        // towns found so far are still drawn.
        int32_t point = -1;
        if (!bytes.ReadS32(townIndex + static_cast<size_t>(n) * level::kTownRecordSize + level::kTownOffPoint,
                           point))
            break;
        // A negative offset is never passed to BytesAt; an empty view stands in for it.
        const CFileView held =
            point >= 0 ? m.drawn.BytesAt(point, level::kNamedPointRecordSize) : CFileView();
        const uint8_t* record = held.Data();
        // A record is used only if its second byte, read as signed, is -1 (0xFF). Other records
        // are passed over without being counted.
        if (!record || static_cast<int8_t>(record[1]) != -1) continue;
        const uint8_t* entry = m.drawn.TileOfOffset(point);
        if (!entry) continue;
        const uint32_t id = CMapSource::EntryTileId(entry);
        // A name that cannot be found leaves an empty string instead of dropping the town, which
        // is still placed and counted.
        const char* text = m.drawn.TextAt(LoadS32(record + level::kRecordHeadSize));
        const std::string name = text ? Cp1252ToUtf8(m.drawn.ExpandNameCopy(text, true)) : std::string();
        const HostPoint at = d.Host(static_cast<int32_t>(level::TileX(id)),
                                    static_cast<int32_t>(level::TileY(id)), record[6], record[7]);
        // Here the borders are inclusive, unlike in Meets: a town exactly on the view's edge is
        // kept.
        if (options.view && (at.x < options.view->left || at.x > options.view->right ||
                             at.y < options.view->bottom || at.y > options.view->top))
            continue;
        // The class is the upper half of the first byte: 0x25 gives class 2, hence font size 15
        // and a dot radius of 3.5. Classes 3 to 5 get the middle size, higher ones the smallest.
        const int recordClass = record[0] >> 4;
        LabelRequest label;
        label.x = t.X(at.x);
        label.y = t.Y(at.y);
        label.importance = recordClass;
        label.fontSize = recordClass <= 2 ? 15 : (recordClass <= 5 ? 12 : 10);
        label.dotRadius = recordClass <= 2 ? 3.5 : (recordClass <= 5 ? 2.5 : 1.8);
        label.text = TownLabel(name);
        // dot, labels and later places are matched by index, so each town that gets this far must
        // add exactly one entry to both lists. The hover title holds the converted name, the label
        // what TownLabel makes of it.
        dot.push_back("<g class=\"town\"><title>" + XmlEscape(name) + "</title><circle cx=\"" +
                      Fixed(label.x, 1) + "\" cy=\"" + Fixed(label.y, 1) + "\" r=\"" +
                      Fixed(label.dotRadius, 1) + "\"/></g>\n");
        labels.push_back(std::move(label));
        ++stats.towns;
    }
    // Labels compete for room, so none can be placed until all are known. That is why the dots
    // were held back: whether one is drawn may depend on its label.
    const std::vector<LabelPlace> places = PlaceLabels(labels, width, height);
    // Dots dropped here stay in stats.towns, which counts the towns found rather than the dots
    // drawn.
    for (size_t k = 0; k < dot.size(); ++k)
        if (options.drawUnlabelledTowns || places[k].placed) dots += dot[k];
    dots += "</g>\n";
    std::string texts = "<g id=\"labels\">\n";
    for (size_t k = 0; k < labels.size(); ++k) {
        if (!places[k].placed) continue;
        // For a label left of its dot, x is where the text ends, so it is anchored at its end; the
        // text's width need not be known here.
        texts += "<text class=\"label\" x=\"" + Fixed(places[k].x, 1) + "\" y=\"" + Fixed(places[k].y, 1) +
                 "\" font-size=\"" + Fixed(labels[k].fontSize, 0) + "\"" +
                 (places[k].leftOfDot ? " text-anchor=\"end\"" : "") + ">" + XmlEscape(labels[k].text) +
                 "</text>\n";
        ++stats.labels;
    }
    return dots + texts + "</g>\n";
}

// Only 1 takes the singular form, so zero reads as "0 tiles".
std::string Count(uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// About as many bytes as DrawLine writes for a line, by its class.
struct LineSizes {
    CMapSource* source = nullptr;
    std::array<uint64_t, 16>* bytes = nullptr;
};

// The estimate needs just the point count from the line's head. It allows 24 bytes for the element
// and 14 for each point, the length of "1234.5,1234.5 ", so a line of 10 points counts as 24 + 140
// = 164. The mask keeps the class within the 16 slots.
uint16_t SizeLine(RecordCursor* c) {
    auto& s = *static_cast<LineSizes*>(c->context);
    const LineDescriptor line = s.source->DecodeLineHead(*c);
    if (line.valid && line.pointCount >= 2)
        (*s.bytes)[c->recordClass & 15] += 24 + 14 * static_cast<uint64_t>(line.pointCount);
    c->position = c->recordEnd;
    return 0;
}

}  // namespace

// The source's lines are added to the map's, since both are drawn when a source is given. Lines of
// all classes are counted without regard to options.maxClass, so a caller can use the sums to
// choose it. A level outside 0 to 2 is clamped. If the second map fails to open, bytes keeps the
// sums of the first.
bool EstimateLineBytes(const MapPath& map, const RenderOptions& options, std::array<uint64_t, 16>& bytes,
                       std::string& error) {
    bytes.fill(0);
    const LevelKind& kind = kLevels[std::clamp(options.level, 0, 2)];
    for (const MapPath* m : {&map, options.source}) {
        if (!m) continue;
        OpenedMap opened;
        if (!OpenMap(*m, kind, options.view, opened, error)) return false;
        LineSizes sizes{&opened.drawn, &bytes};
        for (const uint32_t i : opened.entries)
            opened.drawn.ForEachRecord(opened.drawn.Entry(i), 15, &sizes, SkipRecord, SkipRecord, SizeLine);
    }
    return true;
}

// Runs in a fixed order: open the maps, settle the box and the transform, draw the panel, make the
// legend, and only then put the document together. The stats are reset at once, while svg is not
// touched until nothing can fail any more.
bool RenderMapSvg(const MapPath& map, const RenderOptions& options, std::string& svg, RenderStats& stats,
                  std::string& error) {
    stats = RenderStats{};
    const LevelKind& kind = kLevels[std::clamp(options.level, 0, 2)];
    OpenedMap drawn;
    if (!OpenMap(map, kind, options.view, drawn, error)) return false;
    stats.cutOut = drawn.base.IsCutOut();
    // A null pointer here means that there is no source; the later steps test this pointer, not
    // the option.
    std::unique_ptr<OpenedMap> source;
    if (options.source) {
        source = std::make_unique<OpenedMap>();
        if (!OpenMap(*options.source, kind, options.view, *source, error)) return false;
    }

    // The picture covers the view, or else the drawn level's tiles, the
    // source's and the region.
    Box box;
    if (options.view) {
        box.Add(options.view->left, options.view->bottom);
        box.Add(options.view->right, options.view->top);
    }
    for (const OpenedMap* m : {&drawn, source.get()}) {
        // A view alone decides the frame, so tiles that reach over its border do not widen the
        // picture.
        if (options.view) break;
        if (!m) continue;
        for (const ClipRect& r : m->tiles) {
            box.Add(r.left, r.bottom);
            box.Add(r.right, r.top);
        }
    }
    // The region may reach beyond the tiles, and its outline would be cut off at the frame if its
    // bounds were not added.
    if (options.region && !options.view) {
        const ClipRect& r = options.region->Bounds();
        box.Add(r.left, r.bottom);
        box.Add(r.right, r.top);
    }
    if (box.Empty()) {
        error =
            host::DisplayPath(drawn.drawnPath) + ": the level holds no tiles, so there is nothing to draw";
        return false;
    }
    const int width = std::clamp(options.width, kMinRenderWidth, kMaxRenderWidth);
    // A span of at least 1 keeps the scale finite when the view is a single point or a line.
    const int64_t spanX = std::max<int64_t>(1, box.maxX - box.minX),
                  spanY = std::max<int64_t>(1, box.maxY - box.minY);
    // A margin of 2 % around everything.
    const double margin = static_cast<double>(std::max(spanX, spanY)) * 0.02;
    // One scale serves both axes, and the height follows from it. For a box of 1000 by 500 and a
    // width of 1200, the margin is 20, k is 1200 / 1040 = 1.154 and the panel is 540 * k = 623
    // pixels high.
    Transform t;
    t.k = width / (static_cast<double>(spanX) + 2 * margin);
    t.minX = static_cast<double>(box.minX) - margin;
    t.maxY = static_cast<double>(box.maxY) + margin;
    // The axes and the scale bar get the same corner and scale as the transform, so their ticks
    // agree with the drawing. left and top shift the panel within the picture, which leaves room
    // for the title and axes.
    PanelView view;
    view.left = 84;
    view.top = 62;
    view.width = width;
    view.height = (static_cast<double>(spanY) + 2 * margin) * t.k;
    view.minX = t.minX;
    view.maxY = t.maxY;
    view.k = t.k;

    // The map's panel, in its own coordinates and clipped to its frame.
    LegendFacts facts;
    std::string panel;
    // Where the map has no tile there is water (or nothing at all).
    panel += "<rect class=\"water\" width=\"" + Fixed(view.width, 1) + "\" height=\"" +
             Fixed(view.height, 1) + "\"/>\n";
    if (source) {
        // The source beneath, veiled: what the cut did not keep.
        RenderStats sourceStats;
        panel +=
            "<g id=\"source\">\n" +
            DrawContent(*source, kind, options, t, "source-", "source-tile", false, sourceStats, &facts) +
            "</g>\n";
        // The veil has to come after the source and before the drawn map, as it pales whatever was
        // written earlier.
        panel += "<rect class=\"veil\" width=\"" + Fixed(view.width, 1) + "\" height=\"" +
                 Fixed(view.height, 1) + "\"/>\n";
    }
    panel += DrawContent(drawn, kind, options, t, "", "tile", source != nullptr, stats, &facts);
    // Over a source, the veil tells what the cut kept; the tiles are not
    // shaded there, only counted.
    if (options.region)
        panel += DrawRegion(source ? *source : drawn, source ? &drawn : nullptr, options, t, stats);
    // Towns come last, so that their labels lie above roads and region. They are taken from the
    // drawn map only; a source shows none.
    panel += DrawTowns(drawn, kind, options, t, view.width, view.height, stats);

    // The counts are final only now, after all parts of the panel have been drawn.
    facts.tiles = stats.tiles;
    facts.region = options.region != nullptr;
    facts.wholeTiles = options.wholeTiles;
    facts.whole = stats.wholeTiles;
    facts.clipped = stats.clippedTiles;
    facts.source = source != nullptr;
    facts.cutOut = stats.cutOut;
    facts.takenEmpty = stats.takenEmpty;
    facts.shaded = options.shadeRegion;
    facts.towns = stats.towns;
    facts.labels = stats.labels;
    const double legendX = view.left + view.width + 24;
    double legendHeight = 0;
    // LegendSvg also reports the legend's height, so it runs before the picture's size is fixed
    // although its text is appended much later.
    const std::string legend = LegendSvg(facts, legendX, view.top, legendHeight);
    const double pictureWidth = legendX + kLegendWidth + 12;
    // The taller column decides. With a panel 623 high and a legend of 300, it is 62 + 623 + 66 =
    // 751 against 62 + 300 + 12 = 374.
    const double pictureHeight = std::max(view.top + view.height + 66, view.top + legendHeight + 12);

    std::string title = map.Display() + ": " + kind.label + " (" + kind.suffix + ")";
    if (source) title += ", in the frame of " + options.source->Display();
    std::string line = Count(stats.tiles, "tile", "tiles") + ", " + Count(stats.towns, "town", "towns") +
                       ", " + Count(stats.areas, "area", "areas") + ", " +
                       Count(stats.lines, "line", "lines");
    if (options.region && !options.regionText.empty()) line += "; region " + options.regionText;

    const std::string w = Fixed(pictureWidth, 0), h = Fixed(pictureHeight, 0);
    svg.clear();
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
           "\" viewBox=\"0 0 " + w + " " + h + "\">\n";
    svg += "<title>" + XmlEscape(ValidUtf8(host::DisplayPath(drawn.drawnPath))) + "</title>\n";
    svg += std::string("<style>\n") + kStyle + "</style>\n";
    svg += "<rect class=\"paper\" width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    // The clip rectangle starts at 0,0 because clip-path is resolved in the coordinates of the map
    // group, after its translation.
    svg += "<clipPath id=\"panel\"><rect width=\"" + Fixed(view.width, 1) + "\" height=\"" +
           Fixed(view.height, 1) + "\"/></clipPath>\n";
    svg += "<g id=\"map\" transform=\"translate(" + Fixed(view.left, 0) + "," + Fixed(view.top, 0) +
           ")\" clip-path=\"url(#panel)\">\n" + panel + "</g>\n";
    // These parts are placed in the coordinates of the whole picture, outside the clipped group,
    // so they may lie beyond the panel's frame.
    svg += TitleSvg(title, line, view.left, 26);
    svg += AxesSvg(view);
    svg += ScaleBarSvg(view, view.left, view.top + view.height + 54);
    svg += legend;
    svg += "</svg>\n";
    return true;
}

}  // namespace mapclip::cli
