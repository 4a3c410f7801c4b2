// An SVG picture of one level of a map: the tiles as a faint grid over the
// land, areas filled, roads drawn by class, towns with their labels thinned
// by importance and space and, when a region is given, its outline and the
// base tiles it takes whole or clips. Around the map: a title, axis ticks
// in host coordinates, a scale bar and a legend. A cut-out can be drawn
// over the map it was cut from, which lies veiled beneath it.
//
// The picture is drawn in host coordinates (north up), so a region given
// for a clip lies where the clip would take it. Its groups carry ids
// (tiles, areas, roads, region, towns, labels, legend, axes, ...) and every
// tile, town and label one element of class "tile", "town" or "label", so
// scripts and tests can count them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "mapclip/map_files.h"
#include "mapclip/region.h"

namespace mapclip::cli {

struct RenderOptions {
    int level = 0;                    // index into kLevels: 0 .bin, 1 .ov2, 2 .ov1
    const CRegion* region = nullptr;  // placed with the origin of source, when given, else of the map
    // The map the drawn one was cut from: drawn beneath it, veiled, and the
    // picture's frame covers it, so that what the cut left out shows.
    const MapPath* source = nullptr;
    std::string regionText;
    bool wholeTiles = false;  // mark the tiles a --whole-tiles clip takes
    int width = 1200;         // the map panel's, in pixels
    // Only this part of the map, in host coordinates: the picture's frame,
    // and only the tiles that meet it are read.
    std::optional<ClipRect> view;
    int maxClass = 15;                // point and line records above this class are not drawn
    bool shadeRegion = true;          // shade the base tiles the region takes (else count them only)
    bool drawTileGrid = true;         // draw a rectangle for every tile
    bool drawUnlabelledTowns = true;  // a dot also for the towns whose label found no room
};

struct RenderStats {
    uint32_t tiles = 0;
    uint32_t towns = 0;
    uint32_t labels = 0;  // towns labelled; the others had no room
    uint32_t areas = 0;
    uint32_t lines = 0;
    uint32_t wholeTiles = 0;    // base tiles the region takes whole
    uint32_t clippedTiles = 0;  // ... clips (or, with wholeTiles, leaves out)
    uint32_t takenEmpty = 0;    // over a source: tiles the region took that the cut does not hold
    bool cutOut = false;        // the map drawn is a cut-out
};

inline constexpr int kMinRenderWidth = 100;
inline constexpr int kMaxRenderWidth = 20000;

// Draws the picture into svg. False with the reason (naming the file) when
// the map's levels cannot be read or there is nothing to draw.
// About how many bytes the lines of each class would take in the picture,
// without drawing it: a walk over the tiles in view, for choosing what to
// leave out of a picture that would be too large.
bool EstimateLineBytes(const MapPath& map, const RenderOptions& options, std::array<uint64_t, 16>& bytes,
                       std::string& error);

bool RenderMapSvg(const MapPath& map, const RenderOptions& options, std::string& svg, RenderStats& stats,
                  std::string& error);

}  // namespace mapclip::cli
