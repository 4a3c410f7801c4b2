/*
 * Converts regions between the page's JSON, the clipper's CRegion and text files, and works out
 * which tiles a region takes. RegionFromJson accepts drawn rings, a circle or the text of an
 * imported file, and brings all three to one list of rings that CRegion checks. PolygonText and
 * GeoJsonText write such rings out again, the first also for the file handed to a cut's child
 * process. TakeOfRegion classifies a list of tiles against a finished region and packs the answers
 * into horizontal runs. The functions share no state.
 */
#include "mapclip/serve_region.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "mapclip/around_region.h"
#include "mapclip/geojson_region.h"
#include "mapclip/region_options.h"
#include "source/level_format.h"

namespace mapclip::cli {
namespace {

// A whole number of host coordinates inside the region's range.
bool Coordinate(const nlohmann::json& v, int64_t& out) {
    // A number written with a fraction or exponent, even 5.0, parses as floating point and is
    // refused.
    if (!v.is_number_integer()) return false;
    out = v.get<int64_t>();
    return out >= -kMaxHostCoordinate && out <= kMaxHostCoordinate;
}

}  // namespace

// When several keys are present, rings wins over circle and circle over text; the others are
// ignored. After a failure rings may hold part of the input, so it is of use only when true is
// returned.
bool RegionFromJson(const nlohmann::json& value, std::vector<Ring>& rings, CRegion& region,
                    std::string& error) {
    rings.clear();
    if (!value.is_object()) {
        error = "region: expected an object with rings, circle or text";
        return false;
    }
    if (const auto r = value.find("rings"); r != value.end()) {
        if (!r->is_array()) {
            error = "region.rings: expected an array of rings";
            return false;
        }
        for (size_t k = 0; k < r->size(); ++k) {
            const nlohmann::json& ring = (*r)[k];
            if (!ring.is_array()) {
                error = "region.rings[" + std::to_string(k) + "]: expected an array of [x, y] positions";
                return false;
            }
            Ring points;
            for (size_t n = 0; n < ring.size(); ++n) {
                const nlohmann::json& p = ring[n];
                HostPoint point;
                // The size is tested before p[0] and p[1] are read, since indexing a const JSON
                // array past its end is undefined.
                if (!p.is_array() || p.size() != 2 || !Coordinate(p[0], point.x) ||
                    !Coordinate(p[1], point.y)) {
                    error = "region.rings[" + std::to_string(k) + "][" + std::to_string(n) +
                            "]: expected [x, y], two whole numbers of host coordinates up to " +
                            std::to_string(kMaxHostCoordinate) + " in size";
                    return false;
                }
                points.push_back(point);
            }
            rings.push_back(std::move(points));
        }
    } else if (const auto c = value.find("circle"); c != value.end()) {
        HostPoint centre;
        // contains comes first because operator[] on a const JSON object needs the key to exist.
        // The centre must be whole numbers, while the radius may have a fraction.
        if (!c->is_object() || !c->contains("x") || !c->contains("y") || !c->contains("r") ||
            !Coordinate((*c)["x"], centre.x) || !Coordinate((*c)["y"], centre.y) || !(*c)["r"].is_number()) {
            error = "region.circle: expected {\"x\": X, \"y\": Y, \"r\": RADIUS} in host coordinates";
            return false;
        }
        const double radius = (*c)["r"].get<double>();
        // Written as a negated comparison so that NaN is refused as well.
        if (!(radius >= 1) || radius > static_cast<double>(kMaxHostCoordinate)) {
            error = "region.circle.r: the radius must lie between 1 and " +
                    std::to_string(kMaxHostCoordinate) + " host units";
            return false;
        }
        rings.push_back(CircleRing(centre, radius));
    } else if (const auto t = value.find("text"); t != value.end()) {
        if (!t->is_string()) {
            error = "region.text: expected the text of a polygon or GeoJSON file";
            return false;
        }
        std::string name = "the imported file";
        if (const auto n = value.find("name");
            n != value.end() && n->is_string() && !n->get<std::string>().empty())
            name = n->get<std::string>();
        const std::string text = t->get<std::string>();
        // Checked before parsing, so an oversized text costs no parse. The shift turns bytes into
        // MiB: 64 << 20 reads as 64.
        if (text.size() > kMaxRegionFileBytes) {
            error = name + ": larger than " + std::to_string(kMaxRegionFileBytes >> 20) + " MiB";
            return false;
        }
        const bool parsed = LooksLikeGeoJson(text) ? ParseGeoJsonRegion(text, name, rings, error)
                                                   : ParsePolygonText(text, name, rings, error);
        if (!parsed) return false;
    } else {
        error = "region: expected rings, circle or text";
        return false;
    }
    // The rings as the region keeps them: without a repeated closing point.
    std::vector<Ring> given = rings;
    if (!CRegion::FromRings(std::move(given), region, error)) {
        error = "region: " + error;
        return false;
    }
    // The caller gets back the rings the region really uses, whichever of the three forms they
    // came from.
    rings = region.Rings();
    return true;
}

// A triangle gives the heading and then "0,0", "10,0" and "10,10" on lines of their own. The
// closing point is not repeated, and the blank line comes only between rings.
std::string PolygonText(const std::vector<Ring>& rings) {
    std::string text =
        "# A region drawn in mapclip serve: host coordinates, one x,y a line, rings apart by a blank line\n";
    for (size_t k = 0; k < rings.size(); ++k) {
        if (k) text += "\n";
        for (const HostPoint& p : rings[k]) text += std::to_string(p.x) + "," + std::to_string(p.y) + "\n";
    }
    return text;
}

// All rings go into the coordinates of a single Polygon, in the order given. Each ring needs at
// least one point, as its size is the divisor that finds the closing position: with four points, n
// = 4 gives 4 % 4 = 0, the first again.
std::string GeoJsonText(const std::vector<Ring>& rings) {
    // One position a line, as a person would write it.
    std::string text =
        "{\n  \"type\": \"Feature\",\n  \"properties\": {\"name\": \"a region drawn in mapclip serve (host "
        "coordinates)\"},\n  \"geometry\": {\n    \"type\": \"Polygon\",\n    \"coordinates\": [\n";
    for (size_t k = 0; k < rings.size(); ++k) {
        text += "      [\n";
        const Ring& ring = rings[k];
        for (size_t n = 0; n <= ring.size(); ++n) {
            // The closing position repeats the first, as GeoJSON has it.
            const HostPoint& p = ring[n % ring.size()];
            text += "        [" + std::to_string(p.x) + ", " + std::to_string(p.y) + "]";
            text += n < ring.size() ? ",\n" : "\n";
        }
        // No comma after the last ring, since JSON does not allow a trailing one.
        text += k + 1 < rings.size() ? "      ],\n" : "      ]\n";
    }
    return text + "    ]\n  }\n}\n";
}

// tileIds may come in any order but should not repeat: a tile listed twice is counted twice and
// splits its run. Tiles that are neither whole nor crossing are left out of both the counts and
// the runs.
RegionTake TakeOfRegion(const CRegion& region, const std::vector<uint32_t>& tileIds, int32_t originX,
                        int32_t originY) {
    RegionTake take;
    std::vector<std::tuple<int64_t, int64_t, int>> cells;  // y, x, answer
    for (uint32_t id : tileIds) {
        const auto x = static_cast<int32_t>(level::TileX(id)), y = static_cast<int32_t>(level::TileY(id));
        const int32_t answer = region.Classify(TileHostRect(x, y, originX, originY));
        if (answer == kTileWhole) {
            ++take.whole;
            cells.emplace_back(y, x, 0);
        } else if (answer == kTileCrossing) {
            ++take.clipped;
            cells.emplace_back(y, x, 1);
        }
    }
    // Tuples sort by y, then x, which puts neighbours in a row next to each other for the merge
    // below.
    std::sort(cells.begin(), cells.end());
    for (size_t i = 0; i < cells.size();) {
        const auto [y, x0, answer] = cells[i];
        int64_t x1 = x0;
        ++i;
        // A run grows while row and answer stay the same and x rises by one. In row 7, whole tiles
        // at x 3, 4 and 5 and a crossing one at 6 give {7, 3, 5, 0} and {7, 6, 6, 1}; both ends
        // are inclusive.
        while (i < cells.size() && std::get<0>(cells[i]) == y && std::get<1>(cells[i]) == x1 + 1 &&
               std::get<2>(cells[i]) == answer)
            x1 = std::get<1>(cells[i++]);
        take.runs.push_back({y, x0, x1, answer});
    }
    return take;
}

}  // namespace mapclip::cli
