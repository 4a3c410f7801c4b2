/*
 * Builds the SVG text of what surrounds the map: axes, scale bar, title and legend, each returned
 * as one closed group for the caller to put into its picture. The axes and the scale bar turn host
 * units into pixels through the panel's scale k and take round numbers from NiceStep and
 * NiceFloor. The legend walks down the page with a running baseline, adding a row for each thing
 * the facts say was drawn, and reports its height at the end. No state is kept between calls.
 */
#include "mapclip/svg_legend.h"

#include <algorithm>
#include <cmath>

#include "mapclip/region.h"
#include "mapclip/text.h"

namespace mapclip::cli {
namespace {

constexpr double kMaxTicks = 200;

std::string Num(double v) {
    return Fixed(v, 1);
}

// The largest of 1, 2 and 5 times a power of ten that is at most raw (and
// at least 1).
double NiceFloor(double raw) {
    // Written as a negation so that NaN also gives 1. For 3700 the power is 1000; 5000 is too
    // large, so the result is 2000.
    if (!(raw > 1)) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double f : {5.0, 2.0, 1.0}) {
        if (f * power <= raw) return f * power;
    }
    // Reached only when rounding in the logarithm makes the power itself come out above raw.
    return power;
}

std::string Whole(double v) {
    return std::to_string(std::llround(v));
}

// The text is made valid UTF-8 and escaped here, so callers pass it raw. The class and the anchor
// go in as they are and must be plain attribute values.
std::string Text(double x, double y, const std::string& text, const char* cls, const char* anchor = nullptr) {
    std::string s = "<text class=\"" + std::string(cls) + "\" x=\"" + Num(x) + "\" y=\"" + Num(y) + "\"";
    if (anchor) s += std::string(" text-anchor=\"") + anchor + "\"";
    return s + ">" + XmlEscape(ValidUtf8(text)) + "</text>\n";
}

}  // namespace

double NiceStep(double raw) {
    if (!(raw > 1)) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // The factor 10 covers values above five times the power: 700 gives 1000, while 370 stops at
    // 500.
    for (const double f : {1.0, 2.0, 5.0, 10.0}) {
        if (f * power >= raw) return f * power;
    }
    return 10 * power;
}

std::string AxesSvg(const PanelView& v) {
    std::string s = "<g id=\"axes\">\n";
    s += "<rect class=\"frame\" x=\"" + Num(v.left) + "\" y=\"" + Num(v.top) + "\" width=\"" + Num(v.width) +
         "\" height=\"" + Num(v.height) + "\"/>\n";
    const double bottom = v.top + v.height;
    // Host x along the bottom edge.
    // About one tick every 110 pixels, and never more than kMaxTicks however
    // tall or wide the panel is.
    const double spanX = v.width / v.k;
    // A panel 1100 pixels wide at k 0.01 spans 110000 units; ten ticks would be 11000 apart, which
    // rounds up to 20000. The second term takes over only above 22000 pixels of width (200 times
    // 110). A panel narrower than 110 pixels counts as one interval, so the step does not grow
    // past what its span asks for.
    const double stepX = NiceStep(std::max(spanX / std::max(1.0, v.width / 110), spanX / kMaxTicks));
    // Starts at the first multiple of the step at or right of the left edge: with minX 5000 and
    // step 20000 that is 20000. The end is tested in pixels, so a tick exactly on the right edge
    // is still drawn.
    for (double x = std::ceil(v.minX / stepX) * stepX; (x - v.minX) * v.k <= v.width; x += stepX) {
        const double px = v.left + (x - v.minX) * v.k;
        s += "<line class=\"tick\" x1=\"" + Num(px) + "\" y1=\"" + Num(bottom) + "\" x2=\"" + Num(px) +
             "\" y2=\"" + Num(bottom + 5) + "\"/>\n";
        s += Text(px, bottom + 17, Whole(x), "tick-label", "middle");
    }
    // Host y along the left edge, north up.
    const double minY = v.maxY - v.height / v.k;
    const double spanY = v.height / v.k;
    const double stepY = NiceStep(std::max(spanY / std::max(1.0, v.height / 60), spanY / kMaxTicks));
    // Runs from south to north, so py shrinks from the bottom edge towards the top, and the loop
    // ends once y passes maxY.
    for (double y = std::ceil(minY / stepY) * stepY; (v.maxY - y) * v.k >= 0; y += stepY) {
        const double py = v.top + (v.maxY - y) * v.k;
        s += "<line class=\"tick\" x1=\"" + Num(v.left - 5) + "\" y1=\"" + Num(py) + "\" x2=\"" +
             Num(v.left) + "\" y2=\"" + Num(py) + "\"/>\n";
        s += Text(v.left - 7, py + 3.5, Whole(y), "tick-label", "end");
    }
    s += Text(v.left + v.width / 2, bottom + 32, "host x", "axis-name", "middle");
    // The translation comes first, so the text turns about its own middle and reads upwards, to
    // the left of the tick labels.
    s += "<text class=\"axis-name\" text-anchor=\"middle\" transform=\"translate(" + Num(v.left - 66) + "," +
         Num(v.top + v.height / 2) + ") rotate(-90)\">host y</text>\n";
    return s + "</g>\n";
}

std::string ScaleBarSvg(const PanelView& v, double x, double y) {
    // A fifth of the panel's width, in host units; k must not be 0.
    const double target = v.width / 5 / v.k;
    double units = NiceFloor(target);
    std::string label;
    // From one base tile upwards the rounding is done in tiles, not units, so that the bar is a
    // whole number of them: room for 3.7 tiles gives a bar of 2. NiceFloor never returns less than
    // 1, so below one unit the bar is longer than a fifth of the panel.
    if (target >= kHostTileSize) {
        const double tiles = NiceFloor(target / kHostTileSize);
        units = tiles * kHostTileSize;
        label = Whole(units) + " host units = " + Whole(tiles) + (tiles == 1 ? " base tile" : " base tiles");
    } else {
        label = Whole(units) + (units == 1 ? " host unit" : " host units");
    }
    const double length = units * v.k;
    std::string s = "<g id=\"scale-bar\">\n";
    s += "<path class=\"scale\" d=\"M" + Num(x) + "," + Num(y - 5) + " V" + Num(y) + " H" + Num(x + length) +
         " V" + Num(y - 5) + "\"/>\n";
    s += Text(x + length + 8, y + 1, label, "tick-label");
    return s + "</g>\n";
}

std::string TitleSvg(const std::string& title, const std::string& facts, double x, double y) {
    return "<g id=\"title\">\n" + Text(x, y, title, "title") + Text(x, y + 17, facts, "facts") + "</g>\n";
}

std::string LegendSvg(const LegendFacts& f, double x, double y, double& height) {
    std::string rows;
    // The baseline of the last line written. Every helper below moves it or reads it, so the order
    // of the calls is the order on the page.
    double at = y + 8;
    const double swatchX = x + 10, textX = x + 42;
    const auto heading = [&](const std::string& text) {
        at += 18;
        rows += Text(x + 10, at, text, "legend-heading");
        at += 4;
    };
    // One row: a swatch drawn by make(top) and its words.
    const auto row = [&](const std::string& swatch, const std::string& text) {
        at += 17;
        rows += swatch;
        rows += Text(textX, at, text, "legend-text");
    };
    // box and line are evaluated as arguments, before row moves the baseline, so they add row's 17
    // themselves; the town dot below does the same. All of these must change together. A box then
    // reaches from 10 pixels above its row's baseline to 1 below it.
    const auto box = [&](const std::string& cls) {
        return "<rect class=\"" + cls + " swatch\" x=\"" + Num(swatchX) + "\" y=\"" + Num(at + 17 - 10) +
               "\" width=\"24\" height=\"11\"/>\n";
    };
    const auto line = [&](const std::string& cls) {
        return "<line class=\"" + cls + " swatch\" x1=\"" + Num(swatchX) + "\" y1=\"" + Num(at + 17 - 4) +
               "\" x2=\"" + Num(swatchX + 24) + "\" y2=\"" + Num(at + 17 - 4) + "\"/>\n";
    };

    heading("Map");
    if (f.source) {
        row("<g class=\"kept\">" + box("tile") + "</g>", "tile of the cut (" + std::to_string(f.tiles) + ")");
        // Both swatches lie at the same place, and SVG paints in order, so the veil covers the
        // tile as it does on the map.
        row(box("tile") + box("veil"), "in the source, not in the cut");
    } else {
        row(box("tile"), "tile of the level drawn (" + std::to_string(f.tiles) + ")");
    }
    // Over a source, tiles taken but empty have their own row below, so this one names them only
    // when a cut-out is drawn alone.
    row(box("water"),
        f.cutOut && !f.source ? "no tile: sea, off the map, or kept nothing" : "no tile: sea or off the map");
    if (f.takenEmpty) row(box("taken-empty"), "taken, kept nothing (" + std::to_string(f.takenEmpty) + ")");
    if (f.water || f.forest || f.otherAreas) {
        heading("Areas");
        if (f.water) row(box("area k1"), "water");
        if (f.forest) row(box("area k2"), "forest");
        if (f.otherAreas) row(box("area"), "other area");
    }
    if (!f.roadClasses.empty()) {
        heading("Roads and lines by class");
        for (const int c : f.roadClasses) {
            static const char* const kClasses[] = {"c0", "c1", "c2", "c3", "c4", "c5",
                                                   "c6", "c7", "c8", "c9", "cx"};
            static const char* const kWords[] = {"class 0 (the most important)",
                                                 "class 1",
                                                 "class 2",
                                                 "class 3",
                                                 "class 4",
                                                 "class 5",
                                                 "class 6",
                                                 "class 7",
                                                 "class 8",
                                                 "class 9",
                                                 "class 10 and above"};
            // Keeps the index inside both tables, which must stay in step: class 13 lands on slot
            // 10, a negative one on 0.
            const size_t slot = static_cast<size_t>(std::clamp(c, 0, 10));
            row("<g class=\"road\">" + line(kClasses[slot]) + "</g>", kWords[slot]);
        }
    }
    if (f.region) {
        heading("Region");
        const std::string whole = "base tile taken whole (" + std::to_string(f.whole) + ")";
        const std::string crossing =
            (f.wholeTiles ? "crossing its edge, left out (" : "base tile clipped (") +
            std::to_string(f.clipped) + ")";
        // Without shading there is no colour to explain, so the two counts become notes under the
        // outline's row, without swatches.
        if (f.source || !f.shaded) {
            // Over a source the tiles are not shaded: the veil shows what was kept.
            row(line("outline"), "the region's outline");
            at += 14;
            rows += Text(textX, at, whole, "legend-note");
            at += 13;
            rows += Text(textX, at, crossing, "legend-note");
        } else {
            row(box("whole"), whole);
            row(box(f.wholeTiles ? "left-out" : "clipped"), crossing);
            row(line("outline"), "the region's outline");
        }
    }
    if (f.towns) {
        heading("Towns");
        row("<circle class=\"dot\" cx=\"" + Num(swatchX + 12) + "\" cy=\"" + Num(at + 17 - 4) +
                "\" r=\"3\"/>\n",
            "town: " + std::to_string(f.labels) + " of " + std::to_string(f.towns) + " labelled");
        at += 14;
        rows += Text(textX, at, "most important first, as room allows", "legend-note");
    }
    // Known only after the last row, which is why the rows are collected apart: the background box
    // needs the height and must be written before them to lie behind. The shortest legend, one
    // heading and two rows, is 76 high.
    height = at - y + 12;
    return "<g id=\"legend\">\n<rect class=\"legend-box\" x=\"" + Num(x) + "\" y=\"" + Num(y) +
           "\" width=\"" + Num(kLegendWidth) + "\" height=\"" + Num(height) + "\"/>\n" + rows + "</g>\n";
}

}  // namespace mapclip::cli
