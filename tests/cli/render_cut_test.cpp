// render --source: a cut-out drawn inside the frame of the map it was cut
// from, the source veiled beneath it, with the region's outline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "svg_check.h"

namespace mapclip::test {
namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using CliRenderCut = CliFixture;

TEST_F(CliRenderCut, ACutIsDrawnInsideItsSourcesFrameWithTheRegion) {
    // A concave outline whose teeth reach into the map, with a hole.
    WriteText(m_dir.Path("teeth.poly"), PolygonText(ToothedRegion(kFirstTile, kFirstRow)));
    ASSERT_EQ(Run({"clip", Source(), Target(), "--polygon", m_dir.Path("teeth.poly"), "--verify"}, false,
                  LoadLibraryClipMap),
              0)
        << Out() << Err();
    ASSERT_TRUE(Has(Out(), "  verified  no problems against ")) << Out();
    // The tiles the region took, and those the cut holds.
    unsigned whole = 0, clipped = 0, held = 0;
    ASSERT_EQ(std::sscanf(Out().c_str() + Out().find("  answers   "),
                          "  answers   %u tiles taken whole, %u clipped", &whole, &clipped),
              2)
        << Out();
    ASSERT_EQ(std::sscanf(Out().c_str() + Out().find("  holds     base level"),
                          "  holds     base level %u tiles", &held),
              1)
        << Out();
    ASSERT_GT(whole + clipped, held);

    const std::string picture = m_dir.Path("pictures/cut.svg");
    ASSERT_EQ(
        Run({"render", Target(), "-o", picture, "--source", Source(), "--polygon", m_dir.Path("teeth.poly")}),
        0)
        << Out() << Err();
    EXPECT_TRUE(Has(Out(), "inside the frame of " + Source())) << Out();
    EXPECT_TRUE(Has(Out(), "region polygon ")) << Out();
    const std::vector<uint8_t> bytes = ReadBytes(picture);
    const std::string svg(bytes.begin(), bytes.end());
    ASSERT_EQ(XmlProblem(svg), "");

    // The source's tiles all lie beneath, veiled; each of the cut's tiles
    // lies on one of them.
    const std::vector<SvgElement> sourceTiles = ElementsOf(svg, "rect", "source-tile"),
                                  cutTiles = ElementsOf(svg, "rect", "tile");
    EXPECT_EQ(sourceTiles.size(),
              static_cast<size_t>(kLastTileX - kFirstTile + 1) * (kLastRow - kFirstRow + 1));
    ASSERT_GT(cutTiles.size(), 0u);
    EXPECT_LT(cutTiles.size(), sourceTiles.size());
    for (const SvgElement& t : cutTiles) {
        bool onSource = false;
        for (const SvgElement& s : sourceTiles) {
            onSource =
                onSource || (s.Attribute("x") == t.Attribute("x") && s.Attribute("y") == t.Attribute("y") &&
                             s.Attribute("width") == t.Attribute("width"));
        }
        EXPECT_TRUE(onSource) << t.Attribute("x") << "," << t.Attribute("y");
    }
    EXPECT_EQ(ElementsOf(svg, "rect", "veil").size(), 1u);
    // The veil lies between the source and the cut.
    EXPECT_LT(svg.find("id=\"source\""), svg.find("class=\"veil\""));
    EXPECT_LT(svg.find("class=\"veil\""), svg.find("id=\"tiles\""));

    // The region: its outline, the tiles not shaded (the veil tells what
    // was kept) but those it took and kept nothing of, which are no sea,
    // and the legend says so.
    const std::string region(GroupOf(svg, "region"));
    EXPECT_EQ(ElementsOf(region, "path", "outline").size(), 1u);
    const size_t takenEmpty = whole + clipped - held;
    EXPECT_EQ(CountOf(region, "<rect"), takenEmpty);
    EXPECT_EQ(ElementsOf(region, "rect", "taken-empty").size(), takenEmpty);
    for (const SvgElement& e : ElementsOf(region, "rect", "taken-empty")) {
        bool onSource = false, onCut = false;
        for (const SvgElement& s : sourceTiles)
            onSource =
                onSource || (s.Attribute("x") == e.Attribute("x") && s.Attribute("y") == e.Attribute("y"));
        for (const SvgElement& t : cutTiles)
            onCut = onCut || (t.Attribute("x") == e.Attribute("x") && t.Attribute("y") == e.Attribute("y"));
        EXPECT_TRUE(onSource && !onCut) << e.Attribute("x") << "," << e.Attribute("y");
    }
    EXPECT_TRUE(Has(Out(), "; " + std::to_string(takenEmpty) + " tiles taken kept nothing")) << Out();
    const std::string legend(GroupOf(svg, "legend"));
    EXPECT_TRUE(Has(legend, ">taken, kept nothing (" + std::to_string(takenEmpty) + ")<")) << legend;
    EXPECT_TRUE(Has(legend, ">in the source, not in the cut<")) << legend;
    EXPECT_TRUE(Has(legend, ">the region&apos;s outline<")) << legend;
    EXPECT_TRUE(Has(std::string(GroupOf(svg, "title")), ", in the frame of " + Source()));

    // A source that is no map is told as such.
    EXPECT_EQ(Run({"render", Target(), "-o", picture, "-O", "--source", m_dir.Path("maps/nothing")}), 1);
    EXPECT_TRUE(Has(Err(), "mapclip render: --source: ")) << Err();
    EXPECT_TRUE(Has(Err(), "nothing.bin: no such file")) << Err();
}

std::string RectArg(const ClipRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

std::string Picture(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A part of the map, the level chosen by scale, the classes drawn and the
// size kept: what a user asks of a picture of a large map.
TEST_F(CliRenderCut, ViewsLevelsClassesAndSize) {
    const std::string picture = m_dir.Path("p.svg");
    // Base tiles 2001..2002 x 5001..5002: only the four tiles that meet it.
    const ClipRect a = cli::TileHostRect(2001, 5001, 0, 0), b = cli::TileHostRect(2002, 5002, 0, 0);
    const ClipRect part{a.left, b.top, b.right, a.bottom};
    for (const std::string& view : {std::string("tiles:2001,5001,2002,5002"), RectArg(part)}) {
        ASSERT_EQ(Run({"render", Source(), "-o", picture, "-O", "--view=" + view}), 0) << Err();
        EXPECT_TRUE(Has(Out(), "  view " + RectArg(part) + "\n")) << Out();
        const std::string svg = Picture(picture);
        ASSERT_EQ(XmlProblem(svg), "");
        EXPECT_EQ(ElementsOf(svg, "rect", "tile").size(), 4u) << view;
    }
    // A place with a radius, as --around takes them.
    ASSERT_EQ(Run({"render", Source(), "-o", picture, "-O", "--view=Fischrode:1t"}), 0) << Err();
    EXPECT_TRUE(Has(Out(), "  view ")) << Out();
    EXPECT_LE(ElementsOf(Picture(picture), "rect", "tile").size(), 9u);

    // A view or a region off the map is refused, as clip refuses a region.
    EXPECT_EQ(Run({"render", Source(), "-o", picture, "-O", "--view=0,1000,1000,0"}), 1);
    EXPECT_TRUE(Has(Err(), "--view 0,1000,1000,0 lies outside the map " + Source() + ", whose tiles cover"))
        << Err();
    EXPECT_EQ(Run({"render", Source(), "-o", picture, "-O", "--rect=0,1000,1000,0"}), 1);
    EXPECT_TRUE(Has(Err(), "the region (rectangle 0,1000,1000,0, bounds 0,1000,1000,0) lies outside the map"))
        << Err();
    EXPECT_EQ(Run({"render", Source(), "-o", picture, "-O", "--view=somewhere"}), 2);

    // The level by scale: a view a hundred tiles wide in 100 pixels makes
    // a base tile one pixel wide, so the overview level is drawn.
    const ClipRect far = cli::TileHostRect(1950, 4950, 0, 0), farEnd = cli::TileHostRect(2050, 5050, 0, 0);
    const std::string wide = RectArg({far.left, farEnd.top, farEnd.right, far.bottom});
    ASSERT_EQ(Run({"render", Source(), "-o", picture, "-O", "--view=" + wide, "--width", "100"}), 0) << Err();
    EXPECT_TRUE(Has(Out(), ".ov2 into ")) << Out();
    EXPECT_TRUE(Has(Out(), "(chosen by scale: a base tile would be 1.0 pixels wide")) << Out();
    ASSERT_EQ(
        Run({"render", Source(), "-o", picture, "-O", "--view=" + wide, "--width", "100", "--level", "bin"}),
        0);
    EXPECT_TRUE(Has(Out(), ".bin into ")) << Out();
    ASSERT_EQ(Run({"render", Source(), "-o", picture, "-O"}), 0);
    EXPECT_TRUE(Has(Out(), ".bin into ")) << Out();
    const std::string all = Picture(picture);

    // --max-class: no line above it.
    ASSERT_EQ(Run({"render", Source(), "-o", picture, "-O", "--max-class", "1"}), 0) << Err();
    const std::string major = Picture(picture);
    EXPECT_NE(CountOf(all, "<g class=\"c3\">"), 0u);
    EXPECT_EQ(CountOf(major, "<g class=\"c3\">"), 0u);
    EXPECT_LT(major.size(), all.size());

    // A size limit below the whole picture: simplified, and said so.
    ASSERT_EQ(Run({"render", Source(), "-o", picture, "-O", "--max-size", "0.03"}), 0) << Err();
    const std::string small = Picture(picture);
    EXPECT_TRUE(Has(Out(), "  simplified to stay below 0.03 MiB: left out lines above class ")) << Out();
    EXPECT_LT(small.size(), all.size());
    EXPECT_EQ(XmlProblem(small), "");
    EXPECT_EQ(small.size() > 31457, Has(Err(), "warning: the picture is still")) << Err();
    ASSERT_EQ(Run({"render", Source(), "-o", picture, "-O", "--max-size", "0"}), 0) << Err();
    EXPECT_EQ(Picture(picture), all);
}

}  // namespace
}  // namespace mapclip::test
