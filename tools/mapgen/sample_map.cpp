#include "mapgen/sample_map.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "io/bytes.h"
#include "mapgen/prng.h"
#include "mapgen/sample_names.h"
#include "mapgen/tile_split.h"
#include "source/level_format.h"

namespace mapclip::mapgen {
namespace {

using level::kTileSpan;

constexpr int64_t kSpan = kTileSpan;
constexpr int64_t kCellTiles = 2;
constexpr int64_t kCell = kCellTiles * kSpan;
constexpr size_t kMaxLinePoints = 100;

// Record kind nibbles of the sample map.
constexpr uint8_t kKindMotorway = 1, kKindFederal = 2, kKindRoad = 3, kKindStreet = 4, kKindTrack = 5;
constexpr uint8_t kKindTown = 1, kKindPlace = 2, kKindSpot = 3;
constexpr uint8_t kKindLake = 1, kKindForest = 2;
constexpr uint8_t kClassPlace = 10, kClassSpot = 11, kClassForest = 12, kClassLake = 13;

// Random streams, one per part of the map.
enum Stream : uint64_t { kSeaStream, kTownStream, kStreetStream, kPlaceStream, kRoadStream, kLandStream,
                         kFederalStream, kMotorwayStream };

enum class TownSize { City, Town, Village, Hamlet };

struct TownPlan {
    LevelPoint at;  // base level units
    TownSize size;
    uint8_t pointClass;
    uint8_t country;
    std::string name;
    int32_t radius;
};

struct Road {
    uint8_t recordClass;
    uint8_t kind;
    bool named = false;
    std::string name;
    bool negativeRef = false;
    bool hasAttached = false;
    bool negativeLength = false;
    Bytes attached;
    int32_t town = -1;  // a street of this town
    std::vector<LevelPoint> points;
};

struct Area {
    uint8_t recordClass;
    uint8_t kind;
    std::vector<LevelPoint> points;
};

struct Place {
    uint8_t recordClass;
    uint8_t kind;
    bool named;
    std::string name;
    LevelPoint at;
    int32_t town = -1;  // the town's own named point
};

// The whole map in base level units, before it is cut into levels.
struct World {
    int64_t x0 = 0, y0 = 0;  // first base tile indices
    int64_t tilesW = 0, tilesH = 0;
    int64_t minX = 0, minY = 0, maxX = 0, maxY = 0;  // extent in base units (inclusive), inside the edge
    std::vector<uint8_t> land;                        // per base tile: exists without content
    std::vector<TownPlan> towns;
    std::vector<Road> roads;
    std::vector<Area> areas;
    std::vector<Place> places;

    LevelPoint Clamp(int64_t x, int64_t y) const {
        return LevelPoint{std::clamp(x, minX, maxX), std::clamp(y, minY, maxY)};
    }
    // (x, y) moved by a random amount from lo to hi on each axis, x drawn
    // first (one draw per statement keeps the order fixed).
    LevelPoint Jitter(CSplitMix64& rng, int64_t x, int64_t y, int32_t lo, int32_t hi) const {
        const int64_t dx = rng.Range(lo, hi);
        const int64_t dy = rng.Range(lo, hi);
        return Clamp(x + dx, y + dy);
    }
};

std::string Number(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*u", digits, value);
    return text;
}

// Directions of a rough polygon, x and y times 1000.
constexpr int kOctagon[8][2] = {{1000, 0}, {707, 707}, {0, 1000}, {-707, 707},
                                {-1000, 0}, {-707, -707}, {0, -1000}, {707, -707}};

std::vector<LevelPoint> Blob(CSplitMix64& rng, int64_t cx, int64_t cy, int32_t radius) {
    std::vector<LevelPoint> points;
    const uint32_t skip = rng.Below(8);
    for (uint32_t k = 0; k < 8; ++k) {
        if (k == skip && rng.Percent(50)) continue;
        const int64_t r = radius * rng.Range(70, 130) / 100;
        points.push_back(LevelPoint{cx + r * kOctagon[k][0] / 1000, cy + r * kOctagon[k][1] / 1000});
    }
    return points;
}

void PlanTowns(const SampleMapOptions& o, World& w, const std::vector<uint32_t>& townCells, int64_t cells) {
    const auto n = static_cast<uint32_t>(townCells.size());
    for (uint32_t i = 0; i < n; ++i) {
        CSplitMix64 rng(o.seed, kTownStream, i);
        const int64_t cx = townCells[i] % cells, cy = townCells[i] / cells;
        TownPlan t;
        t.at = w.Jitter(rng, w.x0 * kSpan + cx * kCell, w.y0 * kSpan + cy * kCell, 100, 400);
        const uint32_t roll = rng.Below(1000);
        if ((n >= 5 && i == 0) || roll < 10) {
            t.size = TownSize::City;
        } else if ((n >= 5 && i == 1) || roll < 80) {
            t.size = TownSize::Town;
        } else {
            t.size = roll < 990 ? TownSize::Village : TownSize::Hamlet;
        }
        switch (t.size) {
            case TownSize::City:
                t.pointClass = static_cast<uint8_t>(i == 0 && n >= 50 ? 0 : rng.Range(1, 2));
                t.radius = rng.Range(380, 460);
                break;
            case TownSize::Town:
                t.pointClass = static_cast<uint8_t>(rng.Range(3, 5));
                t.radius = rng.Range(150, 210);
                break;
            case TownSize::Village:
                t.pointClass = static_cast<uint8_t>(rng.Range(6, 8));
                t.radius = rng.Range(60, 100);
                break;
            case TownSize::Hamlet:
                t.pointClass = 9;
                t.radius = rng.Range(30, 50);
                break;
        }
        // The south-east corner of the map lies across the border.
        const bool austria = cx * 5 >= cells * 4 && cy * 5 >= cells * 4;
        t.country = austria ? kCountryAustria : kCountryGermany;
        t.name = MakeTownName(rng);
        if (rng.Percent(3)) t.name += "/" + MakeAlternativeName(rng);
        if (!rng.Percent(2)) {
            // Postal codes follow the region: two leading digits from the
            // position, or four-digit codes across the border.
            const auto zone = static_cast<uint32_t>((cy * 10 / cells) * 10 + cx * 10 / cells);
            const std::string code =
                austria ? Number(1000 + rng.Below(9000), 4) : Number(zone * 1000 + rng.Below(1000), 5);
            t.name += " [" + code + "]";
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
            case TownSize::City: count = rng.Range(24, 40); break;
            case TownSize::Town: count = rng.Range(10, 18); break;
            case TownSize::Village: count = rng.Range(2, 7); break;
            case TownSize::Hamlet: count = rng.Range(1, 2); break;
        }
        const std::vector<StreetName>& names = StreetNames(t.country);
        // Street 0 is the main street; the others draw distinct names.
        std::vector<uint32_t> pick(names.size());
        for (uint32_t k = 0; k < pick.size(); ++k) pick[k] = k;
        for (uint32_t k = 1; k < pick.size(); ++k) std::swap(pick[k], pick[k + rng.Below(static_cast<uint32_t>(pick.size() - k))]);
        const bool twoLanguages = t.name.find('/') != std::string::npos;
        const int64_t r = t.radius;
        for (int32_t k = 0; k < count && k < static_cast<int32_t>(pick.size()); ++k) {
            Road s;
            s.kind = kKindStreet;
            s.recordClass = static_cast<uint8_t>(k == 0 || (k == 1 && t.size <= TownSize::Town) ? 4 : rng.Percent(35) ? 5 : 6);
            s.named = true;
            const StreetName& name = names[pick[static_cast<size_t>(k)]];
            s.name = twoLanguages && !name.alternative.empty() ? name.text + "/" + name.alternative : name.text;
            s.town = static_cast<int32_t>(i);
            if (k == 0) {
                s.points = {w.Clamp(t.at.x - r, t.at.y + rng.Range(-20, 20)), t.at,
                            w.Clamp(t.at.x + r, t.at.y + rng.Range(-20, 20))};
            } else {
                // Axis-parallel or diagonal, off the centre, with a little bend.
                const uint32_t shape = rng.Below(4);
                const int64_t dx = shape == 1 ? 0 : 1, dy = shape == 0 ? 0 : shape == 3 ? -1 : 1;
                const int64_t ox = shape == 1 ? 1 : -dy, oy = shape == 1 ? 0 : dx;  // across the street
                const int64_t offset = rng.Range(-static_cast<int32_t>(r), static_cast<int32_t>(r));
                const int64_t half = rng.Range(static_cast<int32_t>(r / 3) + 10, static_cast<int32_t>(r));
                const int32_t points = rng.Range(2, 4);
                for (int32_t p = 0; p < points; ++p) {
                    const int64_t along = -half + 2 * half * p / (points - 1);
                    const int64_t bend = p == 0 || p == points - 1 ? 0 : rng.Range(-static_cast<int32_t>(r / 8), static_cast<int32_t>(r / 8));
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
        w.places.push_back(Place{t.pointClass, kKindTown, true, t.name, t.at, static_cast<int32_t>(i)});
        int32_t count = 0;
        switch (t.size) {
            case TownSize::City: count = rng.Range(4, 8); break;
            case TownSize::Town: count = rng.Range(2, 4); break;
            case TownSize::Village: count = rng.Range(0, 1); break;
            case TownSize::Hamlet: break;
        }
        for (int32_t k = 0; k < count; ++k) {
            const int32_t h = t.radius / 2;
            const std::string& name = names[rng.Below(static_cast<uint32_t>(names.size()))];
            w.places.push_back(Place{kClassPlace, kKindPlace, true, name, w.Jitter(rng, t.at.x, t.at.y, -h, h), -1});
        }
    }
}

Road Link(CSplitMix64& rng, const World& w, LevelPoint a, LevelPoint b, uint8_t recordClass, uint8_t kind, int32_t bends) {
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
        return cx < cells && cy < cells ? cellTown[static_cast<size_t>(cy * cells + cx)] : -1;
    };
    // Roads between towns of neighbouring cells.
    for (int64_t cy = 0; cy < cells; ++cy) {
        for (int64_t cx = 0; cx < cells; ++cx) {
            const int32_t a = townAt(cx, cy);
            if (a < 0) continue;
            CSplitMix64 rng(o.seed, kRoadStream, static_cast<uint64_t>(cy * cells + cx));
            int32_t right = townAt(cx + 1, cy);
            if (right < 0 && rng.Percent(50)) right = townAt(cx + 2, cy);
            const int32_t targets[3] = {right, townAt(cx, cy + 1), rng.Percent(30) ? townAt(cx + 1, cy + 1) : -1};
            for (int32_t b : targets) {
                if (b < 0) continue;
                const TownPlan& ta = w.towns[static_cast<size_t>(a)];
                const TownPlan& tb = w.towns[static_cast<size_t>(b)];
                const bool major = ta.size <= TownSize::Town || tb.size <= TownSize::Town;
                Road road = Link(rng, w, ta.at, tb.at, major ? 2 : 3, kKindRoad, 1);
                if (major) {
                    road.named = true;
                    road.name = "L " + std::to_string(rng.Range(1, 999));
                } else if (rng.Percent(60)) {
                    road.named = true;
                    road.name = "K " + std::to_string(rng.Range(1000, 9999));
                }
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
    std::stable_sort(big.begin(), big.end(), [&](uint32_t a, uint32_t b) { return w.towns[a].at.x < w.towns[b].at.x; });
    CSplitMix64 federal(o.seed, kFederalStream, 0);
    for (size_t k = 1; k < big.size(); ++k) {
        const TownPlan& ta = w.towns[big[k - 1]];
        const TownPlan& tb = w.towns[big[k]];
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
        int64_t across = width * rng.Range(15, 85) / 100;
        Road road;
        road.recordClass = 0;
        road.kind = kKindMotorway;
        road.named = true;
        const int32_t number = rng.Range(1, 99);
        road.name = "A " + std::to_string(number);
        if (rng.Percent(70)) {
            road.hasAttached = true;
            const std::string e = "E" + std::to_string(rng.Range(20, 99));
            road.attached.assign(e.begin(), e.end());
            road.negativeLength = rng.Percent(20);
        }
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

// Forests, lakes, tracks and single points in the tiles of the countryside
// (and a few forests in towns).
void PlanLand(const SampleMapOptions& o, World& w, const std::vector<uint8_t>& cellKind, int64_t cells) {
    for (int64_t ty = 0; ty < w.tilesH; ++ty) {
        for (int64_t tx = 0; tx < w.tilesW; ++tx) {
            const uint8_t kind = cellKind[static_cast<size_t>((ty / kCellTiles) * cells + tx / kCellTiles)];
            if (kind == 0) continue;  // sea
            const bool town = kind == 2;
            CSplitMix64 rng(o.seed, kLandStream, static_cast<uint64_t>(ty * w.tilesW + tx));
            const int64_t ox = (w.x0 + tx) * kSpan, oy = (w.y0 + ty) * kSpan;
            // Areas stay inside their tile: centre 80 to 170, radius at most 1.3 x 55.
            if (rng.Percent(town ? 10 : 35)) {
                const LevelPoint c = w.Jitter(rng, ox, oy, 80, 170);
                const int32_t radius = rng.Range(20, 55);
                w.areas.push_back(Area{kClassForest, kKindForest, Blob(rng, c.x, c.y, radius)});
            }
            if (town) continue;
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
        }
    }
}

bool PlanWorld(const SampleMapOptions& o, World& w, std::string& error) {
    if (o.towns < 1 || o.towns > kMaxSampleTowns) {
        error = "the number of towns must lie between 1 and " + std::to_string(kMaxSampleTowns);
        return false;
    }
    if (o.dataSetName.size() > level::kPrefixNameMax) {
        error = "the data set name is longer than 32 bytes";
        return false;
    }
    // Enough cells for the towns and a quarter as much countryside, after the sea.
    const int64_t need = o.towns + (o.towns + 3) / 4;
    CSplitMix64 seaRng(o.seed, kSeaStream, 0);
    const uint32_t corner = seaRng.Below(4);
    std::vector<uint8_t> cellKind;  // 0 sea, 1 countryside, 2 town
    int64_t cells = 2;
    while (cells * cells < need) ++cells;
    for (;; ++cells) {
        cellKind.assign(static_cast<size_t>(cells * cells), 1);
        int64_t land = cells * cells;
        if (cells >= 6) {
            const int64_t radius2 = 2 * (cells / 3);  // doubled units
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
    for (uint32_t k = 0; k + 1 < landCells.size(); ++k) {
        std::swap(landCells[k], landCells[k + shuffle.Below(static_cast<uint32_t>(landCells.size() - k))]);
    }
    landCells.resize(o.towns);
    std::vector<int32_t> cellTown(static_cast<size_t>(cells * cells), -1);
    for (uint32_t i = 0; i < landCells.size(); ++i) {
        cellTown[landCells[i]] = static_cast<int32_t>(i);
        cellKind[landCells[i]] = 2;
    }
    w.land.assign(static_cast<size_t>(w.tilesW * w.tilesH), 0);
    for (int64_t t = 0; t < w.tilesW * w.tilesH; ++t) {
        const int64_t tx = t % w.tilesW, ty = t / w.tilesW;
        w.land[static_cast<size_t>(t)] = cellKind[static_cast<size_t>((ty / kCellTiles) * cells + tx / kCellTiles)] != 0;
    }

    PlanTowns(o, w, landCells, cells);
    PlanStreets(o, w);
    PlanPlaces(o, w);
    PlanRoads(o, w, cellTown, cells);
    PlanLand(o, w, cellKind, cells);
    return true;
}

// One level cut from the world.
struct LevelPlan {
    int64_t scale;
    uint8_t maxRoadClass;
    uint8_t maxTownClass;
    bool everything;  // base level: every area, place and street
};

struct Staged {
    uint8_t key;  // areas 0, then points and lines by class
    Record record;
    int32_t townPoint = -1;
    int32_t street = -1;
};

bool BuildLevel(const SampleMapOptions& o, const World& w, const LevelPlan& plan, BuiltLevel& out,
                SampleLevelStats& stats, std::string& error) {
    const int64_t s = plan.scale;
    const int64_t lx0 = w.x0 / s, ly0 = w.y0 / s;
    const int64_t width = (w.x0 + w.tilesW - 1) / s - lx0 + 1, height = (w.y0 + w.tilesH - 1) / s - ly0 + 1;
    std::vector<uint8_t> exists(static_cast<size_t>(width * height), 0);
    std::vector<std::vector<Staged>> staged(exists.size());
    for (int64_t t = 0; t < w.tilesW * w.tilesH; ++t) {
        if (!w.land[static_cast<size_t>(t)]) continue;
        const int64_t x = (w.x0 + t % w.tilesW) / s - lx0, y = (w.y0 + t / w.tilesW) / s - ly0;
        exists[static_cast<size_t>(y * width + x)] = 1;
    }
    CLevelBuilder b;
    b.SetSupplierName("NAVTEQ");
    b.SetScale(static_cast<uint32_t>(s));
    b.SetOrigin(o.originX, o.originY);
    b.SetPrefixTable(SamplePrefixTable(o.dataSetName));
    const std::string mark = "mapclip sample map";
    b.SetHeaderBytes(32, Bytes(mark.begin(), mark.end()));

    auto toLevel = [s](LevelPoint p) { return LevelPoint{p.x / s, p.y / s}; };
    // Line corners move off tile edges by one unit: a line end on an edge is
    // then always where the line goes on in the next tile.
    auto offEdge = [](int64_t v) { return v % kSpan == 0 ? v + 1 : v; };
    auto stage = [&](int64_t tileX, int64_t tileY, Staged item) {
        const size_t cell = static_cast<size_t>((tileY - ly0) * width + (tileX - lx0));
        exists[cell] = 1;
        staged[cell].push_back(std::move(item));
    };

    for (const Area& a : w.areas) {
        if (!plan.everything && !(s == 10 && a.kind == kKindLake)) continue;
        Record r;
        r.type = RecordType::Area;
        r.recordClass = a.recordClass;
        r.kind = a.kind;
        const LevelPoint first = toLevel(a.points[0]);
        const int64_t tx = first.x / kSpan, ty = first.y / kSpan;
        for (const LevelPoint& p : a.points) {
            const LevelPoint q = toLevel(p);
            const LocalPoint local{static_cast<uint8_t>(q.x - tx * kSpan), static_cast<uint8_t>(q.y - ty * kSpan)};
            if (r.points.empty() || !(r.points.back() == local)) r.points.push_back(local);
        }
        if (r.points.size() >= 3) stage(tx, ty, Staged{0, std::move(r)});
    }
    for (const Place& p : w.places) {
        if (!plan.everything && (p.town < 0 || p.recordClass > plan.maxTownClass)) continue;
        const LevelPoint q = toLevel(p.at);
        Record r;
        r.type = p.named ? RecordType::NamedPoint : RecordType::Point;
        r.recordClass = p.recordClass;
        r.kind = p.kind;
        r.points = {LocalPoint{static_cast<uint8_t>(q.x % kSpan), static_cast<uint8_t>(q.y % kSpan)}};
        if (p.named) r.text = b.Text(p.name);
        stage(q.x / kSpan, q.y / kSpan, Staged{static_cast<uint8_t>(1 + p.recordClass), std::move(r), p.town});
    }
    for (size_t i = 0; i < w.roads.size(); ++i) {
        const Road& road = w.roads[i];
        if (!plan.everything && road.recordClass > plan.maxRoadClass) continue;
        std::vector<LevelPoint> line;
        for (const LevelPoint& p : road.points) {
            const LevelPoint q = toLevel(p);
            line.push_back(LevelPoint{offEdge(q.x), offEdge(q.y)});
        }
        const int32_t text = road.named ? b.Text(road.name) : kNoText;
        bool first = true;
        for (TilePiece& piece : SplitAtTileEdges(line, kMaxLinePoints)) {
            Record r;
            r.type = road.named ? RecordType::NamedLine : RecordType::Line;
            r.recordClass = road.recordClass;
            r.kind = road.kind;
            r.points = std::move(piece.points);
            r.text = text;
            r.negativeRef = road.negativeRef;
            r.hasAttached = road.hasAttached;
            r.negativeLength = road.negativeLength;
            r.body = road.attached;
            // A town's group lists each street once, by its first piece.
            const int32_t street = road.town >= 0 && first ? static_cast<int32_t>(i) : -1;
            stage(piece.tileX, piece.tileY, Staged{static_cast<uint8_t>(1 + road.recordClass), std::move(r), -1, street});
            first = false;
        }
    }

    // Tiles in TileId order, each with its records in class order.
    std::vector<std::optional<RecordRef>> townPoints(w.towns.size());
    std::vector<std::optional<RecordRef>> streets(w.roads.size());
    for (int64_t x = 0; x < width; ++x) {
        for (int64_t y = 0; y < height; ++y) {
            const size_t cell = static_cast<size_t>(y * width + x);
            if (!exists[cell]) continue;
            const uint32_t tile = b.AddTile(static_cast<uint32_t>(lx0 + x), static_cast<uint32_t>(ly0 + y));
            std::vector<Staged>& items = staged[cell];
            std::stable_sort(items.begin(), items.end(), [](const Staged& l, const Staged& r) { return l.key < r.key; });
            ++stats.tiles;
            if (items.empty()) ++stats.emptyTiles;
            for (Staged& item : items) {
                const uint32_t index = b.AddRecord(tile, std::move(item.record));
                if (item.townPoint >= 0) townPoints[static_cast<size_t>(item.townPoint)] = RecordRef{tile, index};
                if (item.street >= 0) streets[static_cast<size_t>(item.street)] = RecordRef{tile, index};
                ++stats.records;
            }
            items = {};
        }
    }

    std::vector<Town> towns(w.towns.size());
    for (size_t i = 0; i < w.roads.size(); ++i) {
        if (streets[i]) towns[static_cast<size_t>(w.roads[i].town)].streets.push_back(streets[i]);
    }
    for (size_t i = 0; i < w.towns.size(); ++i) {
        if (!townPoints[i]) continue;
        Town& town = towns[i];
        town.point = townPoints[i];
        town.hasGroup = plan.everything;
        town.carried = w.towns[i].country;
        stats.streetRefs += static_cast<uint32_t>(town.streets.size());
        ++stats.towns;
        b.AddTown(std::move(town));
    }
    return b.Build(out, &error);
}

}  // namespace

bool BuildSampleMap(const SampleMapOptions& options, SampleMap& map, std::string* error) {
    std::string message;
    World world;
    map = SampleMap{};
    const LevelPlan plans[3] = {{1, 15, 15, true}, {10, 3, 4, false}, {100, 1, 2, false}};
    BuiltLevel* levels[3] = {&map.bin, &map.ov2, &map.ov1};
    bool ok = PlanWorld(options, world, message);
    for (int k = 0; ok && k < 3; ++k) ok = BuildLevel(options, world, plans[k], *levels[k], map.stats[k], message);
    if (!ok) {
        if (error) *error = message;
        return false;
    }
    const std::string tma = "mapclip sample map\r\ntowns=" + std::to_string(options.towns) +
                            "\r\nseed=" + std::to_string(options.seed) + "\r\n";
    map.tma.assign(tma.begin(), tma.end());
    map.tst.assign(16, 0);
    std::copy_n("MCST", 4, map.tst.begin());
    StoreU32(&map.tst[4], options.towns);
    StoreU64(&map.tst[8], options.seed);
    return true;
}

bool WriteSampleMap(const SampleMap& map, const std::wstring& folder, const std::wstring& name, bool rowIndex,
                    std::string* error) {
    std::wstring base = folder;
    if (!base.empty() && base.back() != L'/' && base.back() != L'\\') base += L'/';
    base += name;
    return WriteLevel(map.bin, base + L".bin", rowIndex, error) && WriteLevel(map.ov2, base + L".ov2", rowIndex, error) &&
           WriteLevel(map.ov1, base + L".ov1", rowIndex, error) && WriteFileBytes(base + L".tma", map.tma, error) &&
           WriteFileBytes(base + L".tst", map.tst, error);
}

bool GenerateSampleMap(const SampleMapOptions& options, const std::wstring& folder, const std::wstring& name,
                       std::string* error) {
    SampleMap map;
    return BuildSampleMap(options, map, error) && WriteSampleMap(map, folder, name, true, error);
}

}  // namespace mapclip::mapgen
