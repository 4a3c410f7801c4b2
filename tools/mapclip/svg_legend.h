// What a picture shows around its map: the title, the axis ticks in host
// coordinates, a scale bar and the legend. Each is one SVG group with an
// id (title, axes, scale-bar, legend), drawn with the classes of the map's
// own style sheet, so that a swatch looks as the map draws the thing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mapclip::cli {

// The map's panel: where it lies in the picture and which host
// coordinates it shows (north up: picture y grows as host y falls).
struct PanelView {
    double left = 0, top = 0;      // the panel's corner in the picture
    double width = 0, height = 0;  // pixels
    double minX = 0, maxY = 0;     // host coordinates of the panel's top-left corner
    double k = 1;                  // pixels per host unit
};

// The smallest of 1, 2 and 5 times a power of ten that is at least raw
// (and at least 1).
double NiceStep(double raw);

// Ticks and labels along the panel's bottom (host x) and left (host y)
// edges, about every 110 and 60 pixels, and the frame around the panel.
std::string AxesSvg(const PanelView& view);

// A bar of a round length in host units (a whole number of base tiles when
// the panel shows several), about a fifth of the panel's width, with its
// left end at x, y.
std::string ScaleBarSvg(const PanelView& view, double x, double y);

// The title and, in smaller letters beneath it, a line of facts.
std::string TitleSvg(const std::string& title, const std::string& facts, double x, double y);

struct LegendFacts {
    bool water = false, forest = false, otherAreas = false;  // area kinds drawn
    std::vector<int> roadClasses;                            // classes drawn, 10 for the classes above 9
    uint32_t tiles = 0;
    bool region = false;
    bool wholeTiles = false;  // the tiles crossing the edge are left out, not clipped
    uint32_t whole = 0, clipped = 0;
    bool source = false;  // the picture draws a cut over its (veiled) source
    bool cutOut =
        false;  // the map drawn is a cut-out: a place without tile may be one it took and kept empty
    uint32_t takenEmpty = 0;  // over a source: tiles the region took that the cut holds not
    bool shaded = true;       // the region's tiles are shaded (not only counted)
    uint32_t towns = 0, labels = 0;
};

// The legend, its top-left corner at x, y; height receives how tall it is.
std::string LegendSvg(const LegendFacts& facts, double x, double y, double& height);

// The legend's width in pixels.
inline constexpr double kLegendWidth = 230;

}  // namespace mapclip::cli
