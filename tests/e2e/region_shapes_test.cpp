// Clips of regions shaped as users draw them, through ClipMap, on maps whose
// grid lies across overview tile boundaries: circles, diamonds, concave
// polygons with holes, lower edges that fall to the right, rectangles and
// seeded random answer patterns. The sweep goes column by column, so most
// of these shapes offer overview tiles out of order. Every clip must pass
// the checker against its source, and each overview level must hold
// exactly the source's overview tiles that the sweep offered, once each,
// in ascending order, each whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "check/map_check.h"
#include "e2e/host.h"
#include "mapclip.h"
#include "mapclip/region.h"
#include "mapgen/prng.h"
#include "mapgen/sample_map.h"
#include "source/map_source.h"
#include "support/temp_dir.h"

namespace mapclip {
namespace {

using cli::CRegion;
using cli::HostPoint;
using cli::Ring;

// A sample map placed so that its grid starts at (firstX, firstY).
struct MapPlace {
    const char* name;
    uint32_t firstX, firstY;
    friend void PrintTo(const MapPlace& p, std::ostream* out) {
        *out << p.name << " (first tile " << p.firstX << ", " << p.firstY << ")";
    }
};

// Aligned with both overview grids; across a multiple of 100 (and so of
// 10) in both directions; across multiples of 10 only.
const MapPlace kPlaces[] = {
    {"Aligned", 2000, 5000},
    {"AcrossHundreds", 2093, 4994},
    {"AcrossTens", 2004, 5017},
};

// A shape in map-relative coordinates: (0, 0) is the lower left corner of
// the map's tiles, (1, 1) the upper right one.
using Shape = std::vector<std::vector<std::pair<double, double>>>;

Shape Circle() {
    std::vector<std::pair<double, double>> ring;
    for (int k = 0; k < 48; ++k) {
        const double a = 2 * 3.14159265358979 * k / 48;
        ring.emplace_back(0.5 + 0.45 * std::cos(a), 0.5 + 0.45 * std::sin(a));
    }
    return {ring};
}

// A C open to the right, with a square hole in its back.
Shape ConcaveWithHole() {
    return {{{0.05, 0.05},
             {0.95, 0.05},
             {0.95, 0.35},
             {0.45, 0.35},
             {0.45, 0.65},
             {0.95, 0.65},
             {0.95, 0.95},
             {0.05, 0.95}},
            {{0.12, 0.4}, {0.35, 0.4}, {0.35, 0.6}, {0.12, 0.6}}};
}

struct ShapeCase {
    const char* name;
    Shape shape;
    bool rectMode = false;
};

std::vector<ShapeCase> Shapes() {
    return {
        {"circle", Circle()},
        {"diamond", {{{0.5, 0.02}, {0.98, 0.5}, {0.5, 0.98}, {0.02, 0.5}}}},
        {"concave with a hole", ConcaveWithHole()},
        {"lower edge falling to the right", {{{0.03, 0.75}, {0.97, 0.04}, {0.97, 0.97}, {0.03, 0.97}}}},
        {"rectangle", {{{0.2, 0.3}, {0.8, 0.3}, {0.8, 0.7}, {0.2, 0.7}}}},
        {"rectangle, rectangle mode", {{{0.2, 0.3}, {0.8, 0.3}, {0.8, 0.7}, {0.2, 0.7}}}, true},
    };
}

// The class threshold of every clip here.
constexpr int32_t kThreshold = 3;

class RegionShapesTest : public ::testing::TestWithParam<MapPlace> {
protected:
    void SetUp() override {
        test::ResetHost();
        mapgen::SampleMapOptions options;
        options.towns = 40;
        options.firstTileX = GetParam().firstX;
        options.firstTileY = GetParam().firstY;
        std::string error;
        ASSERT_TRUE(mapgen::GenerateSampleMap(options, test::Wide(m_src.Dir()), L"m", &error)) << error;
        CMapSource bin;
        ASSERT_EQ(bin.Open(test::Wide(m_src.Path("m.bin")).c_str(), 1, true), kSourceOk);
        bin.Origin(m_originX, m_originY);
        const int32_t* b = bin.Extent();
        // Extent in level units: min x, max y, max x, min y.
        const ClipRect low = cli::TileHostRect(b[0] / 250, b[3] / 250, m_originX, m_originY);
        const ClipRect high = cli::TileHostRect(b[2] / 250, b[1] / 250, m_originX, m_originY);
        m_left = low.left, m_bottom = low.bottom, m_right = high.right, m_top = high.top;
    }

    HostPoint At(double u, double v) const {
        return {m_left + static_cast<int64_t>(std::llround(u * (m_right - m_left))),
                m_bottom + static_cast<int64_t>(std::llround(v * (m_top - m_bottom)))};
    }

    // Clips with answer, noting every base tile the sweep handed on.
    int32_t Clip(const std::string& target, const std::function<int32_t(const ClipRect&)>& answer,
                 const ClipRect* region, bool rectMode) {
        test::ResetHost();
        m_offered.clear();
        test::Script().answer = [&, rectMode](const ClipRect& rect) {
            const int32_t a = answer(rect);
            int32_t i = 0, j = 0;
            if ((a == 0 || (a == 1 && !rectMode)) && cli::TileOfHostRect(rect, m_originX, m_originY, i, j))
                m_offered.push_back(static_cast<uint32_t>(i) * 100000u + static_cast<uint32_t>(j));
            return a;
        };
        return ClipMap(m_src.Dir().c_str(), "m", m_out.Dir().c_str(), target.c_str(), "Cut", kThreshold,
                       region, rectMode ? 1 : 0, 0, test::HostTile, test::HostProgress);
    }

    // The cut passes the checker, and each overview level holds the
    // source's overview tiles that were offered, once each, in order.
    void ExpectSoundCut(const std::string& target) {
        check::Report report;
        check::CheckClippedMap(test::Wide(m_src.Path("m")), test::Wide(m_out.Path(target)), report, {},
                               kThreshold);
        EXPECT_TRUE(report.Ok()) << report.Text();
        for (const auto& [ext, factor] : {std::pair{".ov2", 10u}, std::pair{".ov1", 100u}}) {
            SCOPED_TRACE(ext);
            CMapSource source, cut;
            ASSERT_EQ(source.Open(test::Wide(m_src.Path(std::string("m") + ext)).c_str(), factor, true),
                      kSourceOk);
            ASSERT_EQ(cut.Open(test::Wide(m_out.Path(target + ext)).c_str(), factor, true), kSourceOk);
            std::set<uint32_t> expected;
            for (const uint32_t id : m_offered) {
                const uint32_t over = (id / 100000u / factor) * 100000u + (id % 100000u) / factor;
                const uint8_t* entry = source.FindTile(over);
                if (entry && CMapSource::EntryTileId(entry) == over) expected.insert(over);
            }
            ASSERT_EQ(cut.TileCount(), expected.size());
            uint32_t k = 0;
            for (const uint32_t over : expected) {
                const uint8_t* entry = cut.Entry(k++);
                ASSERT_EQ(CMapSource::EntryTileId(entry), over);
                // Only the name references move; the checker compares
                // the records themselves.
                const uint8_t* original = source.FindTile(over);
                EXPECT_EQ(cut.TileEndOffset(entry) - cut.TileBeginOffset(entry),
                          source.TileEndOffset(original) - source.TileBeginOffset(original))
                    << "tile " << over;
            }
        }
    }

    test::CTempDir m_src, m_out;
    int32_t m_originX = 0, m_originY = 0;
    int64_t m_left = 0, m_bottom = 0, m_right = 0, m_top = 0;
    std::vector<uint32_t> m_offered;
};

TEST_P(RegionShapesTest, PolygonsAndRectanglesCutSoundMaps) {
    int n = 0;
    for (const ShapeCase& c : Shapes()) {
        SCOPED_TRACE(c.name);
        std::vector<Ring> rings;
        for (const auto& ring : c.shape) {
            rings.emplace_back();
            for (const auto& [u, v] : ring) rings.back().push_back(At(u, v));
        }
        CRegion region;
        std::string error;
        ASSERT_TRUE(CRegion::FromRings(rings, region, error)) << error;
        const std::string target = "cut" + std::to_string(n++);
        const ClipRect& bounds = region.Bounds();
        ASSERT_EQ(
            Clip(
                target, [&](const ClipRect& rect) { return region.Classify(rect); }, &bounds, c.rectMode),
            0);
        ASSERT_FALSE(m_offered.empty());
        ExpectSoundCut(target);
    }
}

// Each column takes a random stretch of rows, so the region's lower and
// upper edges rise and fall from column to column; inside it every tile is
// answered 0, 1 or 3 at random.
TEST_P(RegionShapesTest, RandomAnswerPatternsCutSoundMaps) {
    const int32_t rows = static_cast<int32_t>((m_top - m_bottom) / 1250);
    int32_t firstI = 0, firstJ = 0;
    const ClipRect lowest{static_cast<int32_t>(m_left), static_cast<int32_t>(m_bottom) + 1250,
                          static_cast<int32_t>(m_left) + 1250, static_cast<int32_t>(m_bottom)};
    ASSERT_TRUE(cli::TileOfHostRect(lowest, m_originX, m_originY, firstI, firstJ));
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const auto draw = [seed](uint64_t a, uint64_t b) {
            return mapgen::Mix64(mapgen::Mix64(seed * 0x9E3779B97F4A7C15ull ^ a) ^ (b + 1));
        };
        const auto answer = [&](const ClipRect& rect) {
            int32_t i = 0, j = 0;
            if (!cli::TileOfHostRect(rect, m_originX, m_originY, i, j)) return 3;
            const auto column = static_cast<uint64_t>(i - firstI);
            const auto lo = static_cast<int32_t>(draw(column, 0) % static_cast<uint64_t>(rows));
            const auto hi = lo + static_cast<int32_t>(draw(column, 1) % static_cast<uint64_t>(rows - lo));
            if (j - firstJ < lo || j - firstJ > hi) return 3;
            static constexpr int32_t kAnswers[] = {0, 1, 3};
            return kAnswers[draw(column, 2 + static_cast<uint64_t>(j)) % 3];
        };
        const std::string target = "random" + std::to_string(seed);
        ASSERT_EQ(Clip(target, answer, nullptr, false), 0);
        ExpectSoundCut(target);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, RegionShapesTest, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<MapPlace>& info) { return info.param.name; });

}  // namespace
}  // namespace mapclip
