// Regions as the page of mapclip serve sends and receives them, and what a
// region takes of the map.
//
// The page sends a region as JSON:
//   {"rings": [[[x, y], ...], ...]}     rings of whole host coordinates
//   {"circle": {"x": X, "y": Y, "r": R}} a circle, as clip --around makes it
//   {"text": "...", "name": "file"}     a polygon text or GeoJSON file's text
// Each becomes rings through the same parsers and checks as clip's
// --polygon, and the rings go back to the page with their polygon text and
// GeoJSON: a file exported there cuts, with clip --polygon, exactly what
// the page cuts.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mapclip/region.h"

namespace mapclip::cli {

// The region of a request's "region" member. False with a message.
bool RegionFromJson(const nlohmann::json& value, std::vector<Ring>& rings, CRegion& region,
                    std::string& error);

// The rings as a polygon text file (one "x,y" a line, rings apart by a
// blank line) and as a GeoJSON Polygon whose rings are the same rings.
std::string PolygonText(const std::vector<Ring>& rings);
std::string GeoJsonText(const std::vector<Ring>& rings);

// What the region takes of the base tiles: counts, and runs of x per row
// of tile y with the answer (0 whole, 1 clipped) as [y, x0, x1, answer].
struct RegionTake {
    uint32_t whole = 0, clipped = 0;
    std::vector<std::vector<int64_t>> runs;
};
RegionTake TakeOfRegion(const CRegion& region, const std::vector<uint32_t>& tileIds, int32_t originX,
                        int32_t originY);

}  // namespace mapclip::cli
