/*
 * Draws generated sample maps as SVG and compares the text with figures obtained another way: tile
 * and town counts from the generator, whole and clipped tiles from the region itself, and
 * positions from the drawn tile rectangles. The CliSvg tests share a fixture that writes the map,
 * and they read the picture through the helpers of svg_check.h. Those helpers scan loosely, so a
 * picture is checked with XmlProblem before its elements are picked apart. The remaining tests
 * call the label placement and the text conversions directly, or render a larger map of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>

#include "cli_fixture.h"
#include "mapclip/region.h"
#include "mapclip/svg_labels.h"
#include "mapclip/svg_render.h"
#include "mapclip/text.h"
#include "mapgen/sample_map.h"
#include "source/level_format.h"
#include "support/temp_dir.h"
#include "svg_check.h"

namespace mapclip::test {
namespace {

// googletest builds a new fixture for each test, so a test may delete or overwrite the map's files
// without disturbing the others. If an assertion in SetUp fails, the test body does not run.
// m_sample keeps the generator's counts and layout as the expected values, while m_map names the
// files on disk by folder and base name.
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
        // The needle includes both quotes, so only an element whose whole class is "tile" counts;
        // one with a second class word, such as a legend swatch, does not.
        EXPECT_EQ(CountOf(svg, "class=\"tile\""), m_sample.stats[level].tiles) << "level " << level;
        EXPECT_EQ(CountOf(svg, "class=\"town\""), m_sample.stats[level].towns) << "level " << level;
        EXPECT_EQ(stats.tiles, m_sample.stats[level].tiles);
        EXPECT_EQ(stats.towns, m_sample.stats[level].towns);
        EXPECT_GT(stats.lines, 0u);
        // No region was set in the options, so its group must be missing altogether rather than
        // empty.
        EXPECT_EQ(CountOf(svg, "id=\"region\""), 0u);
    }
}

TEST_F(CliSvg, RegionShowsTheTilesItTakesWholeAndClips) {
    // A triangle over the map's south-west corner.
    const ClipRect a = cli::TileHostRect(2000, 5000, 0, 0), b = cli::TileHostRect(2005, 5005, 0, 0);
    // The right angle lies at the corner of tile 2000,5000 and both legs are six tiles long, up to
    // 2005 and 5005. Tile 2000,5000 is therefore inside, while the slanted side cuts tiles such as
    // 2003,5002.
    cli::CRegion region;
    std::string error;
    ASSERT_TRUE(
        cli::CRegion::FromRings({{{a.left, a.bottom}, {b.right, a.bottom}, {a.left, b.top}}}, region, error));
    size_t whole = 0, clipped = 0;
    for (uint32_t id : m_sample.bin.layout.tileIds) {
        // The expected counts come from asking the region about each tile in the level file, so
        // they follow the sample map if its layout changes. Each comparison adds 0 or 1.
        const int32_t answer = region.Classify(cli::TileHostRect(
            static_cast<int32_t>(level::TileX(id)), static_cast<int32_t>(level::TileY(id)), 0, 0));
        whole += answer == cli::kTileWhole;
        clipped += answer == cli::kTileCrossing;
    }
    // With a count of zero the comparisons below would also hold for a picture that shows no such
    // tiles.
    ASSERT_GT(whole, 0u);
    ASSERT_GT(clipped, 0u);

    cli::RenderOptions options;
    options.region = &region;
    // The text holds characters that are markup in XML; unescaped, <triangle> would open an
    // element that is never closed.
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

    // In this mode the tiles that cross the outline are left out instead of cut, so the same
    // number moves from one class to the other. The svg string is used again, and the zero count
    // below holds only if rendering replaces its old text.
    options.wholeTiles = true;
    ASSERT_TRUE(cli::RenderMapSvg(m_map, options, svg, stats, error)) << error;
    EXPECT_EQ(CountOf(svg, "class=\"left-out\""), clipped);
    EXPECT_EQ(CountOf(svg, "class=\"clipped\""), 0u);
}

TEST_F(CliSvg, AMissingOrBrokenLevelIsAnErrorNamingTheFile) {
    std::string svg, error;
    cli::RenderStats stats;
    cli::RenderOptions options;
    // Level 1 is read from sample.ov2 and level 0 from sample.bin, so each half of the test spoils
    // the file of the level it asks for.
    options.level = 1;
    std::filesystem::remove(std::filesystem::path(Wide(m_dir.Path("sample.ov2"))));
    EXPECT_FALSE(cli::RenderMapSvg(m_map, options, svg, stats, error));
    EXPECT_NE(error.find("sample.ov2: no such file"), std::string::npos) << error;
    // The file exists this time but its content is wrong, which must give a different message from
    // a missing file.
    WriteText(m_dir.Path("sample.bin"), "not a level");
    options.level = 0;
    EXPECT_FALSE(cli::RenderMapSvg(m_map, options, svg, stats, error));
    EXPECT_NE(error.find("sample.bin: not a readable level file"), std::string::npos) << error;
}

// Where the picture puts host coordinates: the sample map's tiles span
// base tiles 2000 to 2007 by 5000 to 5007, so the drawn tiles' outer edges
// give the panel's scale and corner.
struct HostToPicture {
    double left = 0, top = 0, k = 1;  // picture x, y of the map's north-west corner
    double dx = 0, dy = 0;            // where the panel's own coordinates begin
    // The same corner in host coordinates, the fixed point from which X and Y measure.
    double hostLeft = 0, hostTop = 0;
    double X(double x) const { return left + (x - hostLeft) * k; }
    // Host y grows northwards and picture y downwards, hence the swapped difference. With hostTop
    // 1000 and k 0.1, a host y of 900 lies 10 pixels below top.
    double Y(double y) const { return top + (hostTop - y) * k; }
};

// Works out the placement from the drawn rectangles of class tileClass, not from the renderer's
// own figures. west must be the south-west tile of the drawn span and east the north-east one,
// because the left edge comes from the first and the right and top edges from the second. If the
// span is 10000 host units and is drawn 500 pixels wide, k is 0.05.
HostToPicture PlacementOf(const std::string& svg, const std::string& tileClass, const ClipRect& west,
                          const ClipRect& east) {
    // The panel is drawn in a group moved by translate(X,Y).
    double dx = 0, dy = 0;
    for (const SvgElement& g : ElementsOf(svg, "g")) {
        if (g.Attribute("id") != "map") continue;
        const std::string t = g.Attribute("transform");
        // stod stops at the first character that is not part of a number, so "translate(40,30)"
        // gives 40 here and 30 on the next line.
        dx = std::stod(t.substr(t.find('(') + 1));
        dy = std::stod(t.substr(t.find(',') + 1));
    }
    // Starting values far outside any picture, so that the first rectangle replaces them.
    double minX = 1e18, maxX = -1e18, minY = 1e18;
    for (const SvgElement& r : ElementsOf(svg, "rect", tileClass)) {
        minX = std::min(minX, r.Number("x"));
        maxX = std::max(maxX, r.Number("x") + r.Number("width"));
        minY = std::min(minY, r.Number("y"));
    }
    HostToPicture p;
    p.k = (maxX - minX) / (east.right - west.left);
    // The rectangles' coordinates are relative to the moved group; adding its offset turns them
    // into picture coordinates.
    p.left = dx + minX;
    p.top = dy + minY;
    p.hostLeft = west.left;
    p.hostTop = east.top;
    p.dx = dx;
    p.dy = dy;
    return p;
}

TEST_F(CliSvg, LegendTicksAndOutlineShowTheRegionWhereItLies) {
    cli::CRegion region;
    std::string error;
    const std::vector<cli::Ring> rings = ToothedRegion(2000, 5000);
    ASSERT_TRUE(cli::CRegion::FromRings(rings, region, error)) << error;
    cli::RenderOptions options;
    options.region = &region;
    options.regionText = "polygon teeth.poly (2 rings)";
    std::string svg;
    cli::RenderStats stats;
    ASSERT_TRUE(cli::RenderMapSvg(m_map, options, svg, stats, error)) << error;
    ASSERT_EQ(XmlProblem(svg), "");
    // Both kinds must occur, since the legend is searched below for an entry with each count.
    ASSERT_GT(stats.wholeTiles, 0u);
    ASSERT_GT(stats.clippedTiles, 0u);

    // The title names the map and level, the legend every kind of thing drawn.
    const std::string title(GroupOf(svg, "title"));
    EXPECT_NE(title.find("sample: base level (.bin)"), std::string::npos) << title;
    EXPECT_NE(title.find("polygon teeth.poly (2 rings)"), std::string::npos) << title;
    const std::string legend(GroupOf(svg, "legend"));
    // Each text is searched for with a ">" in front, so it must begin an element's text and not
    // merely occur inside a longer one.
    for (const std::string& words :
         {std::string("water"), std::string("forest"), std::string("class 0 (the most important)"),
          "base tile taken whole (" + std::to_string(stats.wholeTiles) + ")",
          "base tile clipped (" + std::to_string(stats.clippedTiles) + ")",
          std::string("the region&apos;s outline"),
          "town: " + std::to_string(stats.towns) + " of " + std::to_string(stats.towns) + " labelled"})
        EXPECT_NE(legend.find(">" + words), std::string::npos) << words << "\n" << legend;
    // ElementsOf compares the whole class attribute, so these find the legend's samples and not
    // the tiles themselves.
    EXPECT_EQ(ElementsOf(legend, "rect", "whole swatch").size(), 1u);
    EXPECT_EQ(ElementsOf(legend, "rect", "clipped swatch").size(), 1u);
    EXPECT_EQ(ElementsOf(legend, "line", "outline swatch").size(), 1u);
    EXPECT_EQ(stats.labels, stats.towns);

    // Tick labels are host coordinates, placed where the tiles put them.
    const HostToPicture at =
        PlacementOf(svg, "tile", cli::TileHostRect(2000, 5000, 0, 0), cli::TileHostRect(2007, 5007, 0, 0));
    size_t xTicks = 0, yTicks = 0;
    for (const SvgElement& tick : ElementsOf(GroupOf(svg, "axes"), "text", "tick-label")) {
        const double value = std::stod(tick.text);
        // The anchor tells the axes apart: labels of the x axis are centred on their mark, and the
        // others belong to the y axis.
        if (tick.Attribute("text-anchor") == "middle") {
            EXPECT_NEAR(tick.Number("x"), at.X(value), 0.15) << tick.text;
            ++xTicks;
        } else {
            // A y label's baseline lies 3.5 pixels below its mark, so that much is taken off
            // before comparing.
            EXPECT_NEAR(tick.Number("y") - 3.5, at.Y(value), 0.15) << tick.text;
            ++yTicks;
        }
    }
    EXPECT_GE(xTicks, 4u);
    EXPECT_GE(yTicks, 4u);
    EXPECT_NE(std::string(GroupOf(svg, "scale-bar")).find("1250 host units = 1 base tile"),
              std::string::npos);

    // The outline: one path, a subpath for each ring, through the region's
    // points (the panel's group moves it by the panel's corner).
    const std::vector<SvgElement> outline = ElementsOf(GroupOf(svg, "region"), "path", "outline");
    // This stops the test before outline[0] is read from an empty list.
    ASSERT_EQ(outline.size(), 1u);
    const std::string d = outline[0].Attribute("d");
    EXPECT_EQ(CountOf(d, "M"), rings.size());
    // A ring of n points is one M and n - 1 L commands, with no L for the closing side. Rings of 8
    // and 4 points would give 2 M and 10 L.
    EXPECT_EQ(CountOf(d, "L"), rings[0].size() + rings[1].size() - 2);
    // The path begins with "M", which substr(1) skips; the number after the first comma is the y.
    // Both are relative to the panel, so its offset is added before comparing.
    const double firstX = std::stod(d.substr(1)), firstY = std::stod(d.substr(d.find(',') + 1));
    EXPECT_NEAR(firstX + at.dx, at.X(static_cast<double>(rings[0][0].x)), 0.15);
    EXPECT_NEAR(firstY + at.dy, at.Y(static_cast<double>(rings[0][0].y)), 0.15);
}

TEST_F(CliSvg, AFarRegionMakesATallPictureWithFewTicks) {
    // A strip one tile wide reaching far north of the map: the panel grows
    // very tall, and the axes still mark it at round values, not every 60
    // pixels.
    const ClipRect west = cli::TileHostRect(2000, 5000, 0, 0);
    cli::CRegion region;
    std::string error;
    ASSERT_TRUE(cli::CRegion::FromRect({west.left, 400000000, west.right, west.bottom}, region, error))
        << error;
    cli::RenderOptions options;
    options.region = &region;
    std::string svg;
    cli::RenderStats stats;
    ASSERT_TRUE(cli::RenderMapSvg(m_map, options, svg, stats, error)) << error;
    EXPECT_EQ(XmlProblem(svg), "");
    const size_t ticks = ElementsOf(GroupOf(svg, "axes"), "text", "tick-label").size();
    // The count covers both axes. At one label every 60 pixels, 420 of them would span only 25200
    // pixels.
    EXPECT_GE(ticks, 4u);
    EXPECT_LE(ticks, 420u);
}

TEST(CliSvgLabels, TheMoreImportantWinAndNoneOverlap) {
    using cli::LabelRequest;
    // Rebuilds the box a placed label fills. y is the baseline, so at size 10 and y 100 the box
    // runs from 92 to 102.5. For a label left of its dot, x is the right end of the text, so the
    // width is taken off.
    const auto boxOf = [](const LabelRequest& r, const cli::LabelPlace& p) {
        const double w = cli::LabelWidth(r.text, r.fontSize);
        const double x0 = p.leftOfDot ? p.x - w : p.x;
        return std::array<double, 4>{x0, p.y - 0.8 * r.fontSize, x0 + w, p.y + 0.25 * r.fontSize};
    };
    // Two towns 10 pixels apart leave room for one label: the more
    // important town's, in whichever order they come.
    for (const bool importantFirst : {true, false}) {
        // The third value is the town's class, where a lower number is more important: 1 must win
        // over 6.
        const LabelRequest big{100, 100, 1, 12, 2.5, "Grossstadt"}, small{110, 100, 6, 10, 1.8, "Dorf"};
        const std::vector<LabelRequest> pair =
            importantFirst ? std::vector<LabelRequest>{big, small} : std::vector<LabelRequest>{small, big};
        // The places come back in the order of the requests, so an index means the same town in
        // both lists.
        const std::vector<cli::LabelPlace> places = cli::PlaceLabels(pair, 400, 300);
        EXPECT_EQ(places[importantFirst ? 0 : 1].placed, true) << importantFirst;
        EXPECT_EQ(places[importantFirst ? 1 : 0].placed, false) << importantFirst;
    }

    // Near the right edge a label goes left of its dot; one wider than the
    // picture is left out; a name outside ASCII counts its characters.
    std::vector<cli::LabelPlace> places = cli::PlaceLabels({{395, 100, 0, 10, 2.5, "Edge"},
                                                            {50, 50, 0, 10, 2.5, std::string(100, 'W')},
                                                            {200, 200, 0, 10, 2.5, ""}},
                                                           400, 300);
    // The dot at 395 leaves 5 pixels before the edge at 400, too few for "Edge" at size 10.
    EXPECT_TRUE(places[0].placed && places[0].leftOfDot);
    EXPECT_FALSE(places[1].placed);
    EXPECT_FALSE(places[2].placed);  // no name, no label
    // The first two bytes are one UTF-8 character, so six bytes must measure like the five letters
    // of "Odsee". The literal is split because the d would otherwise be read as a further hex
    // digit of the escape.
    EXPECT_DOUBLE_EQ(cli::LabelWidth("\xC3\x96"
                                     "dsee",
                                     10),
                     cli::LabelWidth("Odsee", 10));

    // A crowd: what is placed lies inside the picture and overlaps nothing.
    std::vector<LabelRequest> crowd;
    uint32_t seed = 7;
    // A linear congruential generator with a fixed seed gives the same crowd on every run.
    // Unsigned overflow wraps by definition, and the shift drops the low bits, which repeat in
    // short cycles.
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    // Values in a braced list are evaluated from left to right, so the calls of next() keep a
    // fixed order.
    for (int n = 0; n < 600; ++n)
        crowd.push_back({static_cast<double>(next() % 400), static_cast<double>(next() % 300),
                         static_cast<int>(next() % 8), n % 3 == 0 ? 12.0 : 10.0, 2.5,
                         "Name" + std::to_string(next() % 100000)});
    places = cli::PlaceLabels(crowd, 400, 300);
    std::vector<std::array<double, 4>> boxes;
    for (size_t k = 0; k < crowd.size(); ++k) {
        if (!places[k].placed) continue;
        const auto b = boxOf(crowd[k], places[k]);
        EXPECT_TRUE(b[0] >= 0 && b[1] >= 0 && b[2] <= 400 && b[3] <= 300) << crowd[k].text;
        // Boxes overlap when each begins before the other ends, on both axes. The comparisons are
        // strict, so boxes from 0 to 50 and from 50 to 90 merely touch.
        for (const auto& o : boxes)
            EXPECT_FALSE(b[0] < o[2] && o[0] < b[2] && b[1] < o[3] && o[1] < b[3]) << crowd[k].text;
        boxes.push_back(b);
    }
    // Placing no label at all would pass the loop above, so a lower bound is needed. The upper
    // one, 300 of 600, shows that crowded labels really are dropped.
    EXPECT_GT(boxes.size(), 20u);
    EXPECT_LT(boxes.size(), crowd.size() / 2);
}

TEST(CliSvgLabels, ALargeMapKeepsItsLabelsApart) {
    CTempDir dir;
    mapgen::SampleMapOptions options;
    options.towns = 2000;
    std::string error;
    ASSERT_TRUE(mapgen::GenerateSampleMap(options, Wide(dir.Dir()), Wide("large"), &error)) << error;
    cli::RenderOptions render;
    std::string svg;
    cli::RenderStats stats;
    ASSERT_TRUE(cli::RenderMapSvg(cli::MapPath{dir.Dir(), "large"}, render, svg, stats, error)) << error;
    ASSERT_EQ(XmlProblem(svg), "");
    EXPECT_EQ(stats.towns, 2000u);
    EXPECT_EQ(CountOf(svg, "class=\"town\""), 2000u);
    const std::vector<SvgElement> labels = ElementsOf(svg, "text", "label");
    // The labels found in the picture must agree with the renderer's own count.
    EXPECT_EQ(labels.size(), stats.labels);
    EXPECT_GT(stats.labels, 200u);
    EXPECT_LT(stats.labels, 1000u);
    // No two labels' boxes (as wide as the font's estimate) meet.
    std::vector<std::array<double, 4>> boxes;
    for (const SvgElement& l : labels) {
        const double size = l.Number("font-size"), w = cli::LabelWidth(l.text, size);
        // With text-anchor "end" x is the right end of the text: x 300 and width 40 give a box
        // from 260 to 300.
        const double x0 = l.Attribute("text-anchor") == "end" ? l.Number("x") - w : l.Number("x");
        boxes.push_back({x0, l.Number("y") - 0.8 * size, x0 + w, l.Number("y") + 0.25 * size});
    }
    // b starts after a, so each pair is tested once. Counting gives one failure with the number of
    // overlaps instead of one for each pair.
    size_t overlaps = 0;
    for (size_t a = 0; a < boxes.size(); ++a)
        for (size_t b = a + 1; b < boxes.size(); ++b)
            overlaps += boxes[a][0] < boxes[b][2] && boxes[b][0] < boxes[a][2] && boxes[a][1] < boxes[b][3] &&
                        boxes[b][1] < boxes[a][3];
    EXPECT_EQ(overlaps, 0u);
}

TEST(CliText, MapTextsBecomeUtf8AndEscapedXml) {
    // In code page 1252 the byte DF is a sharp s and 80 the euro sign, while 81 is unassigned and
    // becomes the replacement character U+FFFD.
    EXPECT_EQ(cli::Cp1252ToUtf8("Stra\xDF"
                                "e \x80 \x81"),
              "Stra\xC3\x9F"
              "e \xE2\x82\xAC \xEF\xBF\xBD");
    // XML 1.0 does not allow the control character 01 even as a reference, so it is dropped and
    // not escaped.
    EXPECT_EQ(cli::XmlEscape("a<b & \"c\" 'd'>\x01"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;");
    // The valid pair C3 A4 stays. FF never occurs in UTF-8 and the last C3 lacks its second byte,
    // so each becomes one replacement character.
    EXPECT_EQ(cli::ValidUtf8("ok \xC3\xA4 \xFF \xC3"), "ok \xC3\xA4 \xEF\xBF\xBD \xEF\xBF\xBD");
}

}  // namespace
}  // namespace mapclip::test
