// GeoJSON regions: a Polygon, a MultiPolygon, or a Feature or
// FeatureCollection of them, with positions in host coordinates.
//
// Every ring of every polygon becomes one ring of the region, in the
// order of the document, so the region means what the same rings mean in
// a polygon text file: a point is inside when a ray from it crosses the
// rings an odd number of times. An inner ring of a polygon is therefore a
// hole, and polygons apart from each other form one region. A ring's
// closing position (the repeat of its first) may be left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mapclip/region.h"

namespace mapclip::cli {

// True when text is to be read as GeoJSON: its first character past white
// space (and a UTF-8 byte-order mark) is '{', which no polygon text file
// can begin with.
bool LooksLikeGeoJson(std::string_view text);

// Reads the rings of a GeoJSON document. False with a message that begins
// with name and says where in the document the fault lies
// ("city.geojson: features[1].geometry.coordinates[0]: ...") or, for text
// that is no JSON, its line and column.
bool ParseGeoJsonRegion(std::string_view text, const std::string& name, std::vector<Ring>& rings,
                        std::string& error);

// Documents nested deeper than this are refused before they are built:
// a region needs at most eight levels.
inline constexpr int kMaxGeoJsonDepth = 64;

}  // namespace mapclip::cli
