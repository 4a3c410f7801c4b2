/*
 * Turns a town name and a radius text into a circular region. BuildAroundRegion parses the radius
 * before it opens the map, looks the town up, and goes on only with a single match that has a
 * placed point. CircleRing then makes the vertices and CRegion::FromRings takes or refuses them. A
 * failure at any step returns at once with an exit code and a message in error.
 */
#include "mapclip/around_region.h"

#include <charconv>
#include <cmath>

#include "mapclip/clip_run.h"
#include "mapclip/host.h"
#include "mapclip/place_search.h"
#include "mapclip/text.h"

namespace mapclip::cli {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The radius as the summary shows it: in host units, and in tiles.
std::string RadiusWords(double hostUnits) {
    const double tiles = hostUnits / kHostTileSize;
    const bool wholeHost = std::trunc(hostUnits) == hostUnits;
    const bool wholeTiles = std::trunc(tiles) == tiles;
    return (wholeHost ? std::to_string(static_cast<int64_t>(hostUnits)) : Fixed(hostUnits, 1)) + " (" +
           (wholeTiles ? std::to_string(static_cast<int64_t>(tiles)) : Fixed(tiles, 2)) + " tiles)";
}

}  // namespace

bool ParseRadius(std::string_view text, double& hostUnits, std::string& error) {
    // Kept whole because text loses its t below and the messages quote the input as given.
    const std::string given(text);
    bool inTiles = false;
    if (!text.empty() && (text.back() == 't' || text.back() == 'T')) {
        inTiles = true;
        text.remove_suffix(1);
    }
    // Digits with at most one decimal point; no sign, exponent or blank.
    size_t digits = 0, points = 0;
    // A bad character leaves points at 2, which later digits cannot lower: "1e5" ends with one
    // digit counted but is still refused.
    for (char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            digits = 0, points = 2;
    }
    double value = 0;
    if (digits == 0 || points > 1 ||
        std::from_chars(text.data(), text.data() + text.size(), value).ptr != text.data() + text.size()) {
        error = "--radius: " + QuotedInput(host::DisplayPath(given)) +
                " is no radius: give host units (15000) or base tiles with a t (12t)";
        return false;
    }
    hostUnits = inTiles ? value * kHostTileSize : value;
    // Measured after the conversion, so 0.5t passes as 625 units while a plain 0.5 is refused.
    if (!(hostUnits >= 1)) {
        error = "--radius: " + QuotedInput(host::DisplayPath(given)) + " is less than one host unit";
        return false;
    }
    if (hostUnits > static_cast<double>(kMaxHostCoordinate)) {
        error = "--radius: " + QuotedInput(host::DisplayPath(given)) +
                " is larger than the host coordinate range (" + std::to_string(kMaxHostCoordinate) + ")";
        return false;
    }
    return true;
}

Ring CircleRing(HostPoint centre, double radius) {
    // A chord of angle a lies radius (1 - cos(a / 2)) inside the circle at
    // its middle.
    const double step = 2 * std::acos(std::max(-1.0, 1 - kCircleTolerance / radius));
    size_t count = step > 0 ? static_cast<size_t>(std::ceil(2 * kPi / step)) : kMaxCircleVertices;
    count = std::min(std::max(count, kMinCircleVertices), kMaxCircleVertices);
    Ring ring;
    ring.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        // Computed from k each time, so rounding errors do not add up. k stops before count, so
        // the first vertex is not repeated at the end.
        const double a = 2 * kPi * static_cast<double>(k) / static_cast<double>(count);
        ring.push_back(
            {centre.x + std::llround(radius * std::cos(a)), centre.y + std::llround(radius * std::sin(a))});
    }
    return ring;
}

int BuildAroundRegion(const MapPath& source, const std::string& name, const std::string& radius,
                      CRegion& region, std::string& text, std::string& error) {
    double hostRadius = 0;
    if (!ParseRadius(radius, hostRadius, error)) return kExitUsage;
    CPlaceSearch search;
    if (!search.Open(source, 0, error)) return kExitFailed;
    TownChoice choice;
    if (!search.ChooseTown(name, choice, error)) {
        error = "--around: " + error;
        return kExitUsage;
    }
    if (choice.pick != TownPick::One) {
        error = "--around: " + TownChoiceProblem(name, choice, search.LevelFile());
        return kExitUsage;
    }
    const Place& town = choice.towns.front();
    // A town can match by name yet have no point to centre on; that returns kExitFailed, not
    // kExitUsage.
    if (!town.placed) {
        error = "--around: " + town.fullName + " has no named point in a tile of " + search.LevelFile();
        return kExitFailed;
    }
    const HostPoint centre{town.hostX, town.hostY};
    if (!CRegion::FromRings({CircleRing(centre, hostRadius)}, region, error)) {
        error = "--around: the circle of radius " + RadiusWords(hostRadius) + " around " + town.fullName +
                ": " + error;
        return kExitFailed;
    }
    text = "circle of radius " + RadiusWords(hostRadius) + " around " + town.fullName + ", centre " +
           std::to_string(centre.x) + "," + std::to_string(centre.y) + " in tile " +
           std::to_string(town.tileX) + "," + std::to_string(town.tileY);
    return kExitDone;
}

}  // namespace mapclip::cli
