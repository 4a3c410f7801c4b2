#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mapclip/region.h"
#include "mapclip/svg_render.h"
#include "mapclip/text.h"
#include "mapgen/sample_map.h"
#include "source/level_format.h"
#include "support/temp_dir.h"
#include "svg_check.h"

namespace mapclip::test {
namespace {

class CliSvg : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(mapgen::BuildSampleMap(mapgen::SampleMapOptions{}, m_sample, &error)) << error;
        ASSERT_TRUE(mapgen::WriteSampleMap(m_sample, Wide(m_dir.Dir()), Wide("sample"), true, &error))
            << error;
        m_map = cli::MapPath{m_dir.Dir(), "sample"};
    }

    CTempDir m_dir;
    mapgen::SampleMap m_sample;
    cli::MapPath m_map;
};

TEST_F(CliSvg, PictureIsWellFormedWithEveryTileAndTown) {
    for (int level = 0; level < 3; ++level) {
        cli::RenderOptions options;
        options.level = level;
        std::string svg, error;
        cli::RenderStats stats;
        ASSERT_TRUE(cli::RenderMapSvg(m_map, options, svg, stats, error)) << error;
        EXPECT_EQ(XmlProblem(svg), "") << "level " << level;
        EXPECT_EQ(CountOf(svg, "class=\"tile\""), m_sample.stats[level].tiles) << "level " << level;
        EXPECT_EQ(CountOf(svg, "class=\"town\""), m_sample.stats[level].towns) << "level " << level;
        EXPECT_EQ(stats.tiles, m_sample.stats[level].tiles);
        EXPECT_EQ(stats.towns, m_sample.stats[level].towns);
        EXPECT_GT(stats.lines, 0u);
        EXPECT_EQ(CountOf(svg, "id=\"region\""), 0u);
    }
}

TEST_F(CliSvg, RegionShowsTheTilesItTakesWholeAndClips) {
    // A triangle over the map's south-west corner.
    const ClipRect a = cli::TileHostRect(2000, 5000, 0, 0), b = cli::TileHostRect(2005, 5005, 0, 0);
    cli::CRegion region;
    std::string error;
    ASSERT_TRUE(
        cli::CRegion::FromRings({{{a.left, a.bottom}, {b.right, a.bottom}, {a.left, b.top}}}, region, error));
    size_t whole = 0, clipped = 0;
    for (uint32_t id : m_sample.bin.layout.tileIds) {
        const int32_t answer = region.Classify(cli::TileHostRect(
            static_cast<int32_t>(level::TileX(id)), static_cast<int32_t>(level::TileY(id)), 0, 0));
        whole += answer == cli::kTileWhole;
        clipped += answer == cli::kTileCrossing;
    }
    ASSERT_GT(whole, 0u);
    ASSERT_GT(clipped, 0u);

    cli::RenderOptions options;
    options.region = &region;
    options.regionText = "a <triangle> & more";
    std::string svg;
    cli::RenderStats stats;
    ASSERT_TRUE(cli::RenderMapSvg(m_map, options, svg, stats, error)) << error;
    EXPECT_EQ(XmlProblem(svg), "");
    EXPECT_EQ(CountOf(svg, "class=\"whole\""), whole);
    EXPECT_EQ(CountOf(svg, "class=\"clipped\""), clipped);
    EXPECT_EQ(CountOf(svg, "class=\"outline\""), 1u);
    EXPECT_NE(svg.find("a &lt;triangle&gt; &amp; more"), std::string::npos);
    EXPECT_EQ(stats.wholeTiles, whole);
    EXPECT_EQ(stats.clippedTiles, clipped);

    options.wholeTiles = true;
    ASSERT_TRUE(cli::RenderMapSvg(m_map, options, svg, stats, error)) << error;
    EXPECT_EQ(CountOf(svg, "class=\"left-out\""), clipped);
    EXPECT_EQ(CountOf(svg, "class=\"clipped\""), 0u);
}

TEST_F(CliSvg, AMissingOrBrokenLevelIsAnErrorNamingTheFile) {
    std::string svg, error;
    cli::RenderStats stats;
    cli::RenderOptions options;
    options.level = 1;
    std::filesystem::remove(std::filesystem::path(Wide(m_dir.Path("sample.ov2"))));
    EXPECT_FALSE(cli::RenderMapSvg(m_map, options, svg, stats, error));
    EXPECT_NE(error.find("sample.ov2: no such file"), std::string::npos) << error;
    WriteText(m_dir.Path("sample.bin"), "not a level");
    options.level = 0;
    EXPECT_FALSE(cli::RenderMapSvg(m_map, options, svg, stats, error));
    EXPECT_NE(error.find("sample.bin: not a readable level file"), std::string::npos) << error;
}

TEST(CliText, MapTextsBecomeUtf8AndEscapedXml) {
    EXPECT_EQ(cli::Cp1252ToUtf8("Stra\xDF"
                                "e \x80 \x81"),
              "Stra\xC3\x9F"
              "e \xE2\x82\xAC \xEF\xBF\xBD");
    EXPECT_EQ(cli::XmlEscape("a<b & \"c\" 'd'>\x01"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;");
    EXPECT_EQ(cli::ValidUtf8("ok \xC3\xA4 \xFF \xC3"), "ok \xC3\xA4 \xEF\xBF\xBD \xEF\xBF\xBD");
}

}  // namespace
}  // namespace mapclip::test
