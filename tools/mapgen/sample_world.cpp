/*
 * Draws a made-up map from a seed and fills a World with its towns, roads, areas and places.
 * PlanWorld lays out a square grid of cells, marks each as sea, countryside or town, and then runs
 * the planners in a fixed order, because the later ones read the towns and refer to them by index.
 * Random streams are keyed by the seed, a part of the map and an index, so one town or tile can be
 * drawn without drawing the others. TileLanes relies on this to make a single tile's lanes on
 * demand, the same ones PlanWorld can append for the whole map.
 */
#include "mapgen/sample_world.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "mapgen/sample_names.h"
#include "source/level_format.h"

namespace mapclip::mapgen {
namespace {

constexpr int64_t kSpan = level::kTileSpan;
// Sea and towns are dealt out by cells of 2 by 2 tiles, with at most one town in a cell.
constexpr int64_t kCellTiles = 2;
constexpr int64_t kCell = kCellTiles * kSpan;

// Random streams, one per part of the map.
enum Stream : uint64_t {
    // The values are part of the random keys. Inserting or reordering entries gives the later
    // parts other streams and so changes the map of a given seed; new ones belong at the end.
    kSeaStream,
    kTownStream,
    kStreetStream,
    kPlaceStream,
    kRoadStream,
    kLandStream,
    kFederalStream,
    kMotorwayStream,
    kLaneStream
};

// Pads with zeros and does not cut longer values: 412 with 5 digits gives 00412. digits must stay
// at 15 or below to fit the buffer with its closing zero.
std::string Number(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*u", digits, value);
    return text;
}

// Directions of a rough polygon, x and y times 1000.
constexpr int kOctagon[8][2] = {{1000, 0},  {707, 707},   {0, 1000},  {-707, 707},
                                {-1000, 0}, {-707, -707}, {0, -1000}, {707, -707}};

// Goes once round the centre and sets each corner at 70 to 130 percent of the radius, which gives
// 7 or 8 points. With a radius of 55 a corner lies at most 71 units out, as 55 * 130 / 100 is cut
// to a whole number.
std::vector<LevelPoint> Blob(CSplitMix64& rng, int64_t cx, int64_t cy, int32_t radius) {
    std::vector<LevelPoint> points;
    const uint32_t skip = rng.Below(8);
    for (uint32_t k = 0; k < 8; ++k) {
        // The percent draw happens only at the chosen corner. Swapping the two conditions would
        // draw at each corner and change the map.
        if (k == skip && rng.Percent(50)) continue;
        const int64_t r = radius * rng.Range(70, 130) / 100;
        points.push_back(LevelPoint{cx + r * kOctagon[k][0] / 1000, cy + r * kOctagon[k][1] / 1000});
    }
    return points;
}

// Town i takes the cell townCells[i] and ends up at index i of w.towns, which the cell table in
// PlanWorld counts on.
void PlanTowns(const SampleMapOptions& o, World& w, const std::vector<uint32_t>& townCells, int64_t cells) {
    const auto n = static_cast<uint32_t>(townCells.size());
    for (uint32_t i = 0; i < n; ++i) {
        CSplitMix64 rng(o.seed, kTownStream, i);
        // Cells are numbered row by row: cell 13 in a grid of 5 is column 3, row 2.
        const int64_t cx = townCells[i] % cells, cy = townCells[i] / cells;
        TownPlan t;
        t.at = w.Jitter(rng, w.x0 * kSpan + cx * kCell, w.y0 * kSpan + cy * kCell, 100, 400);
        // Drawn also for the towns whose size is forced below, so that their later draws do not
        // shift. Of 1000 values, 10 make a city, 70 a town, 910 a village and 10 a hamlet.
        const uint32_t roll = rng.Below(1000);
        // From five towns on, the first is a city and the second a town, so the map has at least
        // one of each; with fewer, the roll alone decides.
        if ((n >= 5 && i == 0) || roll < 10) {
            t.size = TownSize::City;
        } else if ((n >= 5 && i == 1) || roll < 80) {
            t.size = TownSize::Town;
        } else {
            t.size = roll < 990 ? TownSize::Village : TownSize::Hamlet;
        }
        switch (t.size) {
            case TownSize::City:
                // Class 0 goes only to the first town of a map with 50 or more, and no class is
                // drawn for it.
                t.pointClass = static_cast<uint8_t>(i == 0 && n >= 50 ? 0 : rng.Range(1, 2));
                t.radius = rng.Range(380, 460);
                break;
            case TownSize::Town:
                t.pointClass = static_cast<uint8_t>(rng.Range(3, 5));
                t.radius = rng.Range(150, 210);
                break;
            case TownSize::Village:
                t.pointClass = static_cast<uint8_t>(rng.Range(5, 6));
                t.radius = rng.Range(60, 100);
                break;
            case TownSize::Hamlet:
                t.pointClass = 6;
                t.radius = rng.Range(30, 50);
                break;
        }
        // The south-east corner of the map lies across the border.
        const bool austria = cx * 5 >= cells * 4 && cy * 5 >= cells * 4;
        // With 10 cells a side, the test holds for columns 8 and 9 in rows 8 and 9. PlanStreets
        // later picks its list of street names by this country.
        t.country = austria ? kCountryAustria : kCountryGermany;
        t.name = MakeTownName(rng);
        // PlanStreets looks for this slash to decide whether the town's streets get two names as
        // well.
        if (rng.Percent(3)) t.name.append("/").append(MakeAlternativeName(rng));
        if (!rng.Percent(2)) {
            // Postal codes follow the region: two leading digits from the
            // position, or four-digit codes across the border.
            const auto zone = static_cast<uint32_t>((cy * 10 / cells) * 10 + cx * 10 / cells);
            // In a grid of 10, column 3 of row 7 is zone 73 and gets a code from 73000 to 73999.
            // The padding keeps five digits where the zone begins with 0.
            const std::string code =
                austria ? Number(1000 + rng.Below(9000), 4) : Number(zone * 1000 + rng.Below(1000), 5);
            t.name.append(" [").append(code).append("]");
        }
        w.towns.push_back(std::move(t));
    }
}

void PlanStreets(const SampleMapOptions& o, World& w) {
    for (size_t i = 0; i < w.towns.size(); ++i) {
        const TownPlan& t = w.towns[i];
        CSplitMix64 rng(o.seed, kStreetStream, i);
        int32_t count = 0;
        switch (t.size) {
            case TownSize::City:
                count = rng.Range(24, 40);
                break;
            case TownSize::Town:
                count = rng.Range(10, 18);
                break;
            case TownSize::Village:
                count = rng.Range(2, 7);
                break;
            case TownSize::Hamlet:
                count = rng.Range(1, 2);
                break;
        }
        // Chosen by country, so a town across the border draws from another list than the rest.
        const std::vector<StreetName>& names = StreetNames(t.country);
        // Street 0 is the main street; the others draw distinct names.
        std::vector<uint32_t> pick(names.size());
        for (uint32_t k = 0; k < pick.size(); ++k) pick[k] = k;
        // Starts at 1, so entry 0 keeps its place for the main street. Each entry swaps with
        // itself or a later one: with 5 names, entry 1 draws from entries 1 to 4.
        for (uint32_t k = 1; k < pick.size(); ++k)
            std::swap(pick[k], pick[k + rng.Below(static_cast<uint32_t>(pick.size() - k))]);
        const bool twoLanguages = t.name.find('/') != std::string::npos;
        const int64_t r = t.radius;
        // Ends early when the list runs out, so that no entry is used twice in a town.
        for (int32_t k = 0; k < count && k < static_cast<int32_t>(pick.size()); ++k) {
            Road s;
            s.kind = kKindStreet;
            // The first street, and in cities and towns the second too, is class 4; only the
            // others draw. The comparison needs the larger sizes to have the smaller values in
            // TownSize.
            s.recordClass = static_cast<uint8_t>(k == 0 || (k == 1 && t.size <= TownSize::Town) ? 4
                                                 : rng.Percent(35)                              ? 5
                                                                                                : 6);
            s.named = true;
            const StreetName& name = names[pick[static_cast<size_t>(k)]];
            s.name =
                twoLanguages && !name.alternative.empty() ? name.text + "/" + name.alternative : name.text;
            s.town = static_cast<int32_t>(i);
            // The main street runs through the town's own point, which is also where the roads
            // made by Link begin and end, so they meet there.
            if (k == 0) {
                s.points = {w.Clamp(t.at.x - r, t.at.y + rng.Range(-20, 20)), t.at,
                            w.Clamp(t.at.x + r, t.at.y + rng.Range(-20, 20))};
            } else {
                // Axis-parallel or diagonal, off the centre, with a little bend.
                const uint32_t shape = rng.Below(4);
                // Shape 0 runs along x, shape 1 along y, 2 and 3 along the diagonals. (ox, oy) is
                // at right angles to the run: (1, 1) goes with (-1, 1).
                const int64_t dx = shape == 1 ? 0 : 1, dy = shape == 0 ? 0 : shape == 3 ? -1 : 1;
                const int64_t ox = shape == 1 ? 1 : -dy, oy = shape == 1 ? 0 : dx;  // across the street
                const int64_t offset = rng.Range(-static_cast<int32_t>(r), static_cast<int32_t>(r));
                // A radius of 60 gives a half length of 30 to 60. The smallest radius, 30, still
                // gives 20 to 30, so the lower bound stays below the upper one.
                const int64_t half = rng.Range(static_cast<int32_t>(r / 3) + 10, static_cast<int32_t>(r));
                const int32_t points = rng.Range(2, 4);
                for (int32_t p = 0; p < points; ++p) {
                    // Spreads the points evenly from -half to half: 4 points with a half of 30 lie
                    // at -30, -10, 10 and 30. There are at least 2 points, so the divisor is never
                    // 0.
                    const int64_t along = -half + 2 * half * p / (points - 1);
                    // Only inner points are moved sideways; both ends stay on the street's
                    // straight axis.
                    const int64_t bend = p == 0 || p == points - 1 ? 0
                                                                   : rng.Range(-static_cast<int32_t>(r / 8),
                                                                               static_cast<int32_t>(r / 8));
                    s.points.push_back(w.Clamp(t.at.x + dx * along + ox * (offset + bend),
                                               t.at.y + dy * along + oy * (offset + bend)));
                }
            }
            w.roads.push_back(std::move(s));
        }
    }
}

void PlanPlaces(const SampleMapOptions& o, World& w) {
    const std::vector<std::string>& names = PlaceNames();
    for (size_t i = 0; i < w.towns.size(); ++i) {
        const TownPlan& t = w.towns[i];
        CSplitMix64 rng(o.seed, kPlaceStream, i);
        // The town's own point is the one place that carries the town's index. The places added
        // below carry -1, so they are not taken for a town's point.
        w.places.push_back(Place{t.pointClass, kKindTown, true, t.name, t.at, static_cast<int32_t>(i)});
        int32_t count = 0;
        switch (t.size) {
            case TownSize::City:
                count = rng.Range(4, 8);
                break;
            case TownSize::Town:
                count = rng.Range(2, 4);
                break;
            case TownSize::Village:
                count = rng.Range(0, 1);
                break;
            case TownSize::Hamlet:
                break;
        }
        // These lie within half the radius of the centre, and a name may come up more than once,
        // as each is drawn from the full list.
        for (int32_t k = 0; k < count; ++k) {
            const int32_t h = t.radius / 2;
            const std::string& name = names[rng.Below(static_cast<uint32_t>(names.size()))];
            w.places.push_back(
                Place{kClassPlace, kKindPlace, true, name, w.Jitter(rng, t.at.x, t.at.y, -h, h), -1});
        }
    }
}

// Joins a and b through evenly spaced bends, each moved by up to 60 units in x and y. The ends
// stay exact, so that roads meet in a town's point. One bend between x 0 and 300 falls near 150,
// two fall near 100 and 200.
Road Link(CSplitMix64& rng, const World& w, LevelPoint a, LevelPoint b, uint8_t recordClass, uint8_t kind,
          int32_t bends) {
    Road road;
    road.recordClass = recordClass;
    road.kind = kind;
    road.points.push_back(a);
    for (int32_t k = 1; k <= bends; ++k) {
        road.points.push_back(
            w.Jitter(rng, a.x + (b.x - a.x) * k / (bends + 1), a.y + (b.y - a.y) * k / (bends + 1), -60, 60));
    }
    road.points.push_back(b);
    return road;
}

void PlanRoads(const SampleMapOptions& o, World& w, const std::vector<int32_t>& cellTown, int64_t cells) {
    auto townAt = [&](int64_t cx, int64_t cy) -> int32_t {
        // A cell past the far edge and a cell without a town both give -1, so the callers need one
        // test only. Cells before the first are not covered, as the callers only look onwards.
        return cx < cells && cy < cells ? cellTown[static_cast<size_t>(cy * cells + cx)] : -1;
    };
    // Roads between towns of neighbouring cells.
    for (int64_t cy = 0; cy < cells; ++cy) {
        for (int64_t cx = 0; cx < cells; ++cx) {
            const int32_t a = townAt(cx, cy);
            if (a < 0) continue;
            // Keyed by the cell, so a cell's draws do not depend on how many roads the cells
            // before it made.
            CSplitMix64 rng(o.seed, kRoadStream, static_cast<uint64_t>(cy * cells + cx));
            int32_t right = townAt(cx + 1, cy);
            // Half the time an empty neighbour is skipped and the cell behind it is tried. Nothing
            // is drawn if the neighbour has a town.
            if (right < 0 && rng.Percent(50)) right = townAt(cx + 2, cy);
            // Looking only at higher columns and rows links a pair from one side, so no road is
            // made twice.
            const int32_t targets[3] = {right, townAt(cx, cy + 1),
                                        rng.Percent(30) ? townAt(cx + 1, cy + 1) : -1};
            for (int32_t b : targets) {
                if (b < 0) continue;
                const TownPlan& ta = w.towns[static_cast<size_t>(a)];
                const TownPlan& tb = w.towns[static_cast<size_t>(b)];
                const bool major = ta.size <= TownSize::Town || tb.size <= TownSize::Town;
                // Class 2 if either end is a city or a town, class 3 between smaller places.
                Road road = Link(rng, w, ta.at, tb.at, major ? 2 : 3, kKindRoad, 1);
                if (major) {
                    road.named = true;
                    road.name = "L " + std::to_string(rng.Range(1, 999));
                } else if (rng.Percent(60)) {
                    road.named = true;
                    road.name = "K " + std::to_string(rng.Range(1000, 9999));
                }
                // Only a named road can have the flag; an unnamed one does not even draw for it.
                road.negativeRef = road.named && rng.Percent(25);
                w.roads.push_back(std::move(road));
            }
        }
    }
    // Federal roads from each larger town to the next one eastwards.
    std::vector<uint32_t> big;
    for (uint32_t i = 0; i < w.towns.size(); ++i) {
        if (w.towns[i].size <= TownSize::Town) big.push_back(i);
    }
    // Neighbours in this order are linked below. A stable sort leaves towns with the same x in
    // index order, so the result does not hang on the library's sort.
    std::stable_sort(big.begin(), big.end(),
                     [&](uint32_t a, uint32_t b) { return w.towns[a].at.x < w.towns[b].at.x; });
    // One stream serves all federal roads in turn, so a change to the draws of one road alters
    // those after it.
    CSplitMix64 federal(o.seed, kFederalStream, 0);
    for (size_t k = 1; k < big.size(); ++k) {
        const TownPlan& ta = w.towns[big[k - 1]];
        const TownPlan& tb = w.towns[big[k]];
        // Towns next to each other in x may lie far apart in y, so pairs more than 8 cells apart
        // are left out.
        if (std::abs(ta.at.y - tb.at.y) > 8 * kCell) continue;
        Road road = Link(federal, w, ta.at, tb.at, 1, kKindFederal, 2);
        road.named = true;
        road.name = "B " + std::to_string(federal.Range(1, 500));
        w.roads.push_back(std::move(road));
    }
    // Motorways across the whole map, alternately west-east and north-south.
    const int64_t motorways = 1 + cells / 30;
    for (int64_t m = 0; m < motorways; ++m) {
        CSplitMix64 rng(o.seed, kMotorwayStream, static_cast<uint64_t>(m));
        const bool eastwards = m % 2 == 0;
        const int64_t length = eastwards ? w.maxX - w.minX : w.maxY - w.minY;
        const int64_t width = eastwards ? w.maxY - w.minY : w.maxX - w.minX;
        // Starts 15 to 85 percent of the way across and then drifts by up to 150 units a point,
        // held within the map.
        int64_t across = width * rng.Range(15, 85) / 100;
        Road road;
        road.recordClass = 0;
        road.kind = kKindMotorway;
        road.named = true;
        const int32_t number = rng.Range(1, 99);
        road.name = "A " + std::to_string(number);
        if (rng.Percent(70)) {
            // Drawn also without attached bytes, so that the map is the same
            // but for them.
            const std::string e = "E" + std::to_string(rng.Range(20, 99));
            const bool negativeLength = rng.Percent(20);
            if (o.attachedBytes) {
                road.hasAttached = true;
                road.attached.assign(e.begin(), e.end());
                road.negativeLength = negativeLength;
            }
        }
        // The step is added after the body and the last one is pulled back to the full length, so
        // the line ends exactly at the far side. A length of 2000 with steps of 900 gives 0, 900,
        // 1800 and 2000.
        for (int64_t along = 0;; along += rng.Range(750, 1250)) {
            along = std::min(along, length);
            across = std::clamp<int64_t>(across + rng.Range(-150, 150), 0, width);
            road.points.push_back(eastwards ? w.Clamp(w.minX + along, w.minY + across)
                                            : w.Clamp(w.minX + across, w.minY + along));
            if (along == length) break;
        }
        w.roads.push_back(std::move(road));
    }
}

// Calls visit(rng, town, ox, oy) for every tile that is not sea, row by row:
// rng a random stream of the tile's own in the given stream, town whether
// the tile lies in a town's cell, (ox, oy) the tile's lower left corner.
template <typename Visit>
void ForEachLandTile(const SampleMapOptions& o, const World& w, const std::vector<uint8_t>& cellKind,
                     int64_t cells, Stream stream, Visit visit) {
    for (int64_t ty = 0; ty < w.tilesH; ++ty) {
        for (int64_t tx = 0; tx < w.tilesW; ++tx) {
            // Four tiles share a cell: tile (5, 3) lies in cell (2, 1).
            const uint8_t kind = cellKind[static_cast<size_t>((ty / kCellTiles) * cells + tx / kCellTiles)];
            if (kind == 0) continue;  // sea
            // TileLanes builds the same key on its own. The two must stay alike, or lanes made one
            // tile at a time differ from those made for the whole map.
            CSplitMix64 rng(o.seed, stream, static_cast<uint64_t>(ty * w.tilesW + tx));
            visit(rng, kind == 2, (w.x0 + tx) * kSpan, (w.y0 + ty) * kSpan);
        }
    }
}

// Forests, lakes, tracks and single points in the tiles of the countryside
// (and a few forests in towns).
void PlanLand(const SampleMapOptions& o, World& w, const std::vector<uint8_t>& cellKind, int64_t cells) {
    const auto land = [&w](CSplitMix64& rng, bool town, int64_t ox, int64_t oy) {
        // Areas stay inside their tile: centre 80 to 170, radius at most 1.3 x 55.
        if (rng.Percent(town ? 10 : 35)) {
            const LevelPoint c = w.Jitter(rng, ox, oy, 80, 170);
            const int32_t radius = rng.Range(20, 55);
            w.areas.push_back(Area{kClassForest, kKindForest, Blob(rng, c.x, c.y, radius)});
        }
        // Tiles in a town's cell stop here, with a forest at most.
        if (town) return;
        if (rng.Percent(10)) {
            const LevelPoint c = w.Jitter(rng, ox, oy, 80, 170);
            const int32_t radius = rng.Range(25, 55);
            w.areas.push_back(Area{kClassLake, kKindLake, Blob(rng, c.x, c.y, radius)});
        }
        if (rng.Percent(60)) {
            const int32_t tracks = rng.Range(1, 2);
            for (int32_t k = 0; k < tracks; ++k) {
                Road track;
                track.recordClass = static_cast<uint8_t>(rng.Range(7, 9));
                track.kind = kKindTrack;
                // Unlike the areas, a track may leave its tile: its far end lies up to 150 units
                // from a start that can be on the tile's edge.
                const LevelPoint a = w.Jitter(rng, ox, oy, 0, 250);
                const LevelPoint b = w.Jitter(rng, a.x, a.y, -150, 150);
                const LevelPoint mid = w.Jitter(rng, (a.x + b.x) / 2, (a.y + b.y) / 2, -30, 30);
                track.points = {a, mid, b};
                w.roads.push_back(std::move(track));
            }
        }
        if (rng.Percent(10)) {
            w.places.push_back(Place{kClassSpot, kKindSpot, false, {}, w.Jitter(rng, ox, oy, 5, 245), -1});
        }
    };
    ForEachLandTile(o, w, cellKind, cells, kLandStream, land);
}

// The lanes of one land tile (rng the tile's own lane stream): lanesPerTile
// named winding lines that stay inside the tile (steps of up to 12 units, at
// least 3 units from the edges).
void AddTileLanes(const SampleMapOptions& o, CSplitMix64& rng, bool town, int64_t ox, int64_t oy,
                  std::vector<Road>& out) {
    // The same list serves tiles on either side of the border.
    const std::vector<StreetName>& names = StreetNames(kCountryGermany);
    for (uint32_t k = 0; k < o.lanesPerTile; ++k) {
        Road lane;
        lane.named = true;
        if (town) {
            lane.recordClass = static_cast<uint8_t>(rng.Range(5, 6));
            lane.kind = kKindStreet;
            lane.name = names[rng.Below(static_cast<uint32_t>(names.size()))].text;
        } else {
            lane.recordClass = static_cast<uint8_t>(rng.Range(7, 9));
            lane.kind = kKindTrack;
            lane.name = "Weg " + Number(rng.Below(20000), 1);
        }
        const int32_t points = rng.Range(50, 100);
        int64_t x = rng.Range(3, kSpan - 3), y = rng.Range(3, kSpan - 3);
        lane.points.reserve(static_cast<size_t>(points));
        for (int32_t p = 0; p < points; ++p) {
            // Drawn in statements of their own, because the order in which call arguments are
            // evaluated is not fixed and the lines could then differ between compilers.
            const int64_t dx = rng.Range(-12, 12);
            const int64_t dy = rng.Range(-12, 12);
            // The point is held at the margin rather than turned back, so neighbouring points can
            // coincide there, as they do when both steps are 0. A lane may therefore have fewer
            // distinct points than were drawn.
            x = std::clamp<int64_t>(x + dx, 3, kSpan - 3);
            y = std::clamp<int64_t>(y + dy, 3, kSpan - 3);
            lane.points.push_back(LevelPoint{ox + x, oy + y});
        }
        // Set only after the name has been drawn, so that a map without names has the same lines.
        lane.named = o.names;
        out.push_back(std::move(lane));
    }
}

// Every land tile's lanes, appended after every other road.
void PlanLanes(const SampleMapOptions& o, World& w) {
    // Appends to w.roads while reading only the cell table, which PlanWorld must have stored in w
    // before.
    const auto lanes = [&o, &w](CSplitMix64& rng, bool town, int64_t ox, int64_t oy) {
        AddTileLanes(o, rng, town, ox, oy, w.roads);
    };
    ForEachLandTile(o, w, w.cellKind, w.cells, kLaneStream, lanes);
}

}  // namespace

// On false, error holds the reason and w may be partly filled. With lanes false the world keeps
// what TileLanes needs to make them later.
bool PlanWorld(const SampleMapOptions& o, World& w, std::string& error, bool lanes) {
    if (o.towns < 1 || o.towns > kMaxSampleTowns) {
        error = "the number of towns must lie between 1 and " + std::to_string(kMaxSampleTowns);
        return false;
    }
    if (o.dataSetName.size() > level::kPrefixNameMax) {
        error = "the data set name is longer than 32 bytes";
        return false;
    }
    if (o.lanesPerTile > kMaxSampleLanesPerTile) {
        error = "the lanes per tile must lie between 0 and " + std::to_string(kMaxSampleLanesPerTile);
        return false;
    }
    // Enough cells for the towns and a quarter as much countryside, after the sea.
    const int64_t need = o.towns + (o.towns + 3) / 4;
    // For 8 towns the line above gives 8 + 2 = 10 cells. Index 0 of this stream chooses the corner
    // of the sea; index 1 shuffles the towns further down.
    CSplitMix64 seaRng(o.seed, kSeaStream, 0);
    const uint32_t corner = seaRng.Below(4);
    std::vector<uint8_t> cellKind;  // 0 sea, 1 countryside, 2 town
    int64_t cells = 2;
    while (cells * cells < need) ++cells;
    // The sea takes land away, so the grid grows and the sea is laid anew until enough land is
    // left. The loop starts from the smallest square that would do without sea.
    for (;; ++cells) {
        cellKind.assign(static_cast<size_t>(cells * cells), 1);
        int64_t land = cells * cells;
        if (cells >= 6) {
            // Doubling makes the cell centres whole numbers: cell 0 has its centre at 1, cell 1 at
            // 3. With 6 cells the radius is 4, so at corner 0 cell (0, 0) is sea with 1 + 1 < 16,
            // and cell (1, 1) stays land with 9 + 9 = 18.
            const int64_t radius2 = 2 * (cells / 3);  // doubled units
            // Bit 0 picks the side in x and bit 1 the side in y, so corner 2 lies at x 0 and the
            // far end of y.
            const int64_t cornerX = corner & 1 ? 2 * cells : 0, cornerY = corner & 2 ? 2 * cells : 0;
            for (int64_t c = 0; c < cells * cells; ++c) {
                const int64_t dx = 2 * (c % cells) + 1 - cornerX, dy = 2 * (c / cells) + 1 - cornerY;
                if (dx * dx + dy * dy < radius2 * radius2) cellKind[static_cast<size_t>(c)] = 0, --land;
            }
        }
        if (land >= need) break;
    }
    w.tilesW = w.tilesH = cells * kCellTiles;
    w.x0 = o.firstTileX;
    w.y0 = o.firstTileY;
    // The sum is one past the last tile index, so it may equal the factor but not pass it.
    if (w.x0 + w.tilesW > static_cast<int64_t>(level::kTileIdFactor) ||
        w.y0 + w.tilesH > static_cast<int64_t>(level::kTileIdFactor) || (w.x0 == 0 && w.y0 == 0)) {
        error = "the map's tiles would reach past index 99999 (or start at tile (0, 0))";
        return false;
    }
    // Nothing lies on the map's outer edge, so every line end on a tile edge
    // has a continuation in the neighbouring tile.
    w.minX = w.x0 * kSpan + 1;
    w.minY = w.y0 * kSpan + 1;
    w.maxX = (w.x0 + w.tilesW) * kSpan - 1;
    w.maxY = (w.y0 + w.tilesH) * kSpan - 1;

    // The towns take a random choice of the land cells.
    std::vector<uint32_t> landCells;
    for (int64_t c = 0; c < cells * cells; ++c) {
        if (cellKind[static_cast<size_t>(c)]) landCells.push_back(static_cast<uint32_t>(c));
    }
    CSplitMix64 shuffle(o.seed, kSeaStream, 1);
    // Each place takes a random cell from those not yet placed, so the first entries are a random
    // choice without repeats.
    for (uint32_t k = 0; k + 1 < landCells.size(); ++k) {
        std::swap(landCells[k], landCells[k + shuffle.Below(static_cast<uint32_t>(landCells.size() - k))]);
    }
    // Only ever shortens the list, since the loop above left at least as many land cells as need,
    // which is no less than the towns.
    landCells.resize(o.towns);
    std::vector<int32_t> cellTown(static_cast<size_t>(cells * cells), -1);
    for (uint32_t i = 0; i < landCells.size(); ++i) {
        // Gives the town the index that PlanTowns will give it, as both follow the order of
        // landCells.
        cellTown[landCells[i]] = static_cast<int32_t>(i);
        cellKind[landCells[i]] = 2;
    }
    w.land.assign(static_cast<size_t>(w.tilesW * w.tilesH), 0);
    for (int64_t t = 0; t < w.tilesW * w.tilesH; ++t) {
        const int64_t tx = t % w.tilesW, ty = t / w.tilesW;
        w.land[static_cast<size_t>(t)] =
            cellKind[static_cast<size_t>((ty / kCellTiles) * cells + tx / kCellTiles)] != 0;
    }

    // The towns come first because the planners after them read w.towns. The order also fixes the
    // road indexes: streets, roads between towns, federal roads, motorways, tracks and then lanes.
    PlanTowns(o, w, landCells, cells);
    PlanStreets(o, w);
    PlanPlaces(o, w);
    PlanRoads(o, w, cellTown, cells);
    PlanLand(o, w, cellKind, cells);
    w.cells = cells;
    // Moved only after PlanLand has read the local table; PlanLanes and TileLanes read the one in
    // w.
    w.cellKind = std::move(cellKind);
    if (lanes && o.lanesPerTile > 0) PlanLanes(o, w);
    if (!o.names) {
        // The same roads and places, drawn alike, without names: no record
        // refers to a text, and the levels have no towns in their index.
        for (Road& road : w.roads) {
            // Cleared after all drawing is done, so leaving the names out changes no random draw
            // and no line.
            road.named = road.hasAttached = road.negativeRef = road.negativeLength = false;
            road.attached.clear();
            road.town = -1;
        }
        for (Place& place : w.places) {
            place.named = false;
            place.town = -1;
        }
    }
    return true;
}

// Needs a world filled by PlanWorld, with tx and ty counted from its first tile. out is emptied
// first, so a sea tile or a count of 0 gives no lanes. The result depends on nothing drawn
// earlier, so a second call for the same tile gives equal lanes.
void TileLanes(const SampleMapOptions& o, const World& w, int64_t tx, int64_t ty, std::vector<Road>& out) {
    out.clear();
    if (o.lanesPerTile == 0) return;
    const uint8_t kind = w.cellKind[static_cast<size_t>((ty / kCellTiles) * w.cells + tx / kCellTiles)];
    if (kind == 0) return;  // sea
    CSplitMix64 rng(o.seed, kLaneStream, static_cast<uint64_t>(ty * w.tilesW + tx));
    AddTileLanes(o, rng, kind == 2, (w.x0 + tx) * kSpan, (w.y0 + ty) * kSpan, out);
}

}  // namespace mapclip::mapgen
