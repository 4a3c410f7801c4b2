// The region of clip --around NAME --radius R: a circle around a town's
// named point, as a polygon that the region checks take like any other.
#pragma once

#include <string>
#include <string_view>

#include "mapclip/map_files.h"
#include "mapclip/region.h"

namespace mapclip::cli {

// No chord of the circle's polygon lies farther than this inside the
// circle (a hundredth of a base tile), so the tiles it takes are those of
// the circle but where the circle only grazes a tile.
inline constexpr double kCircleTolerance = kHostTileSize / 100.0;
inline constexpr size_t kMinCircleVertices = 32;
inline constexpr size_t kMaxCircleVertices = 8192;

// "15000" (host units) or "12t" (base tiles of 1250 host units); decimals
// are taken ("2.5t"). False with a message otherwise, or when the radius
// is not above 0 or larger than the host coordinate range.
bool ParseRadius(std::string_view text, double& hostUnits, std::string& error);

// The ring of a circle of radius (at least 1) around centre, its vertices
// on the circle rounded to whole host units.
Ring CircleRing(HostPoint centre, double radius);

// Finds the town NAME (or NAME@POSTALCODE) on the base level of source and
// builds the circle around its named point. text receives how the region
// reads in the summary, the centre included. Returns kExitDone, kExitUsage
// (a radius that is no radius, a name that names no town or several, told
// with the candidates) or kExitFailed (the map cannot be read, or the
// circle leaves the coordinate range), with the reason in error.
int BuildAroundRegion(const MapPath& source, const std::string& name, const std::string& radius,
                      CRegion& region, std::string& text, std::string& error);

}  // namespace mapclip::cli
