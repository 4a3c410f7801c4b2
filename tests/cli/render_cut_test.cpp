// render --source: a cut-out drawn inside the frame of the map it was cut
// from, the source veiled beneath it, with the region's outline.
#include <gtest/gtest.h>

#include <cmath>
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
    // was kept), and the legend says so.
    const std::string region(GroupOf(svg, "region"));
    EXPECT_EQ(ElementsOf(region, "path", "outline").size(), 1u);
    EXPECT_EQ(CountOf(region, "<rect"), 0u);
    const std::string legend(GroupOf(svg, "legend"));
    EXPECT_TRUE(Has(legend, ">in the source, not in the cut<")) << legend;
    EXPECT_TRUE(Has(legend, ">the region&apos;s outline<")) << legend;
    EXPECT_TRUE(Has(std::string(GroupOf(svg, "title")), ", in the frame of " + Source()));

    // A source that is no map is told as such.
    EXPECT_EQ(Run({"render", Target(), "-o", picture, "-O", "--source", m_dir.Path("maps/nothing")}), 1);
    EXPECT_TRUE(Has(Err(), "mapclip render: --source: ")) << Err();
    EXPECT_TRUE(Has(Err(), "nothing.bin: no such file")) << Err();
}

}  // namespace
}  // namespace mapclip::test
