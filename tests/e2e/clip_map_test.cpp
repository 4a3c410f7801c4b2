// ClipMap end to end, through the exported function of the shared library,
// on generated maps.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/host.h"
#include "e2e/sample_fixture.h"
#include "io/bytes.h"
#include "mapclip.h"
#include "mapgen/sample_map.h"
#include "source/level_format.h"
#include "support/temp_dir.h"

namespace mapclip {
namespace {

using test::HostProgress;
using test::HostTile;
using test::PathExists;
using test::Record;
using test::Script;

// The fixture supplies the generated source map, the target folder and Clip(), which runs ClipMap
// with the scripted host; this class adds only the reading of the error file.
class ClipMapTest : public test::SampleClipFixture {
protected:
    ClipMapTest() : SampleClipFixture(6) {}
    std::string ErrorText() const { return Text(Target(".err")); }
};

// A stop asked for by the host is no failure: the result is 1, not -1, and no error file tells of
// it.
TEST_F(ClipMapTest, AStopOnTheFirstTileReturnsOneAndWritesNoDescriptorNorErrorFile) {
    // Answer 2 stops the sweep at once, so exactly one tile is recorded.
    Script().answer = [](const ClipRect&) { return 2; };
    EXPECT_EQ(Clip(), 1);
    EXPECT_EQ(Record().tiles.size(), 1u);
    EXPECT_FALSE(PathExists(Target(".ini")));
    EXPECT_FALSE(PathExists(Target(".err")));
    // The network's part was created by the set-up; a network of an
    // earlier cut would have stayed as it was.
    EXPECT_TRUE(PathExists(Target(".tns.part")));
    EXPECT_FALSE(PathExists(Target(".tns")));
}

TEST_F(ClipMapTest, ACutOutSourceIsNotCutAgain) {
    std::vector<uint8_t> bin = test::ReadBytes(m_source + "sample.bin");
    // One byte in the base level marks a map as a cut-out. Setting it in an otherwise good source
    // is enough to have the run end with 1 before the host is asked about a tile.
    bin[level::kOffCutOutMark] = 1;
    test::WriteBytes(m_source + "sample.bin", bin);
    EXPECT_EQ(Clip(), 1);
    EXPECT_TRUE(Record().tiles.empty());
    EXPECT_FALSE(PathExists(Target(".bin")));
    EXPECT_FALSE(PathExists(Target(".err")));
}

// Refusing to go on at one of the figures after the sweep ends the run quietly with 0, so a result
// of 0 alone does not tell the caller that the cut was completed; the descriptor does.
TEST_F(ClipMapTest, CancellingAfterTheSweepReturnsZeroWithoutDescriptorOrSideFiles) {
    // The figures go upward over the same target, so the passes for 77 and 78 cannot meet the base
    // level's part file that the pass for 79 leaves.
    for (int32_t figure : {77, 78, 79}) {
        test::ResetHost();
        // Answer 3 skips the tile, so the sweep runs to its end and the run reaches the figure in
        // question.
        Script().answer = [](const ClipRect&) { return 3; };
        Script().goOn = [figure](int32_t f) { return f != figure; };
        EXPECT_EQ(Clip(), 0) << figure;
        // The refused figure is the last one the host hears; nothing is reported after it.
        EXPECT_EQ(Record().figures.back(), figure);
        EXPECT_FALSE(PathExists(Target(".ini")));
        EXPECT_FALSE(PathExists(Target(".tma")));
        // The level of the step was finalised (78 and 79 report before it),
        // but none takes its name: the finished files stay part files.
        EXPECT_TRUE(PathExists(Target(".ov1.tl")));
        EXPECT_EQ(PathExists(Target(".bin.tl")), figure == 79);
        for (const char* level : {".ov1", ".ov2", ".bin"}) EXPECT_FALSE(PathExists(Target(level))) << level;
    }
}

// The region's right and top edges count in the next tiles, so a region of exactly one tile is
// asked about as four.
TEST_F(ClipMapTest, RectangleModeOverOneTileSweepsTwoByTwoAndReportsEachFigureOnce) {
    // The host rectangle of base tile (2001, 5001) with origin (0, 0).
    const int32_t left = ((2001 - 4380) * 250) * 5, bottom = ((5001 + 300) * 250) * 5;
    // The members are left, top, right, bottom. For this tile left is -2379 * 1250 = -2973750 and
    // bottom is 5301 * 1250 = 6626250; right and top are 1250 more.
    const ClipRect region{left, bottom + 1250, left + 1250, bottom};
    Script().answer = [](const ClipRect&) { return 3; };
    Script().goOn = [](int32_t f) { return f != 77; };
    EXPECT_EQ(Clip(&region, true), 0);
    EXPECT_EQ(Record().tiles.size(), 4u);
    // 18, 37 and 56 are one, two and three quarters of 75, rounded down. 77 is the first figure
    // after the sweep, where the script ends the run.
    EXPECT_EQ(Record().figures, (std::vector<int32_t>{18, 37, 56, 77}));
    // The sweep starts at the region's own tile, in the lower left corner.
    EXPECT_EQ(Record().tiles[0].left, left);
    EXPECT_EQ(Record().tiles[0].bottom, bottom);
}

TEST_F(ClipMapTest, AMissingSourceLevelEndsInTheErrorFile) {
    // All three levels are needed before the sweep can begin, so without the second overview the
    // run fails with no tile asked. Step 0 and the two -1 fields say the same in the error file.
    std::remove((m_source + "sample.ov2").c_str());
    EXPECT_EQ(Clip(), -1);
    EXPECT_TRUE(Record().tiles.empty());
    const std::string text = ErrorText();
    EXPECT_EQ(text.substr(0, text.find('\n')), "Fehlercode: 3,  linf: 0,  lstep: -1,   lrep: -1,   tid: 0");
    // Only the 12 characters of the label are compared; the number behind it is left open.
    EXPECT_EQ(text.substr(text.find('\n') + 1, 12), "m_errorInfo=");
}

// Each call breaks one rule: a source name of 1024 characters, a display name one past its limit
// of 63, no tile callback, no source folder. The result is -1 without an error file, so a caller
// cannot expect one for each -1.
TEST_F(ClipMapTest, CallsThatDoNotFitAreRefusedBeforeAnythingIsWritten) {
    const std::string longName(1024, 'n');
    const std::string visible64(64, 'v');
    EXPECT_EQ(ClipMap(m_source.c_str(), longName.c_str(), m_target.c_str(), "cut", "Cut", 3, nullptr, 0, 0,
                      HostTile, HostProgress),
              -1);
    EXPECT_EQ(ClipMap(m_source.c_str(), "sample", m_target.c_str(), "cut", visible64.c_str(), 3, nullptr, 0,
                      0, HostTile, HostProgress),
              -1);
    EXPECT_EQ(ClipMap(m_source.c_str(), "sample", m_target.c_str(), "cut", "Cut", 3, nullptr, 0, 0, nullptr,
                      HostProgress),
              -1);
    EXPECT_EQ(
        ClipMap(nullptr, "sample", m_target.c_str(), "cut", "Cut", 3, nullptr, 0, 0, HostTile, HostProgress),
        -1);
    EXPECT_FALSE(PathExists(Target(".tns")));
    EXPECT_FALSE(PathExists(Target(".err")));
}

// The tile callback has no parameter for the caller's own data, so the inner result is handed out
// through a global.
int32_t g_nestedResult = 0;
int32_t MAPCLIP_CDECL NestingTile(int32_t, int32_t, int32_t, int32_t) {
    g_nestedResult = ClipMap("x/", "y", "x/", "z", "n", 3, nullptr, 0, 0, HostTile, HostProgress);
    // Answer 2 ends the outer run at its first tile, which gives it the result 1.
    return 2;
}

TEST_F(ClipMapTest, ACallFromInsideACallbackIsRefused) {
    // Starting from 0 makes a callback that was not reached show as a failure, since the inner
    // call must give -1.
    g_nestedResult = 0;
    EXPECT_EQ(ClipMap(m_source.c_str(), "sample", m_target.c_str(), "cut", "Cut", 3, nullptr, 0, 0,
                      NestingTile, HostProgress),
              1);
    EXPECT_EQ(g_nestedResult, -1);
}

}  // namespace
}  // namespace mapclip

namespace mapclip {
namespace {

TEST_F(ClipMapTest, ATargetThatIsTheSourceIsRefusedBeforeAnythingIsWritten) {
    const std::vector<uint8_t> before = test::ReadBytes(m_source + "sample.bin");
    const std::vector<uint8_t> tnsBefore = test::ReadBytes(m_source + "sample.tns");
    // The last character of m_source is its separator, so this is the same folder spelled with a
    // "." step, as in maps/./ for maps/. Comparing the strings would not find the two equal.
    const std::string dotted = m_source + "." + std::string(1, m_source.back());
    // The odd spelling is tried once on the source side and once on the target side.
    for (const std::string& dir : {m_source, dotted}) {
        EXPECT_EQ(ClipMap(dir.c_str(), "sample", m_source.c_str(), "sample", "Same", 3, nullptr, 0, 0,
                          HostTile, HostProgress),
                  -1)
            << dir;
        EXPECT_EQ(ClipMap(m_source.c_str(), "sample", dir.c_str(), "sample", "Same", 3, nullptr, 0, 0,
                          HostTile, HostProgress),
                  -1)
            << dir;
    }
    // A folder reached through a link.
    std::error_code error;
    const std::string linked = m_out.Path("link");
    std::filesystem::create_directory_symlink(std::filesystem::path(m_source), std::filesystem::path(linked),
                                              error);
    // Creating a folder link can be refused by the system or for lack of rights; the error code
    // overload keeps that from throwing, and only this case is dropped.
    if (!error) {
        const std::string dir = linked + std::string(1, m_source.back());
        EXPECT_EQ(ClipMap(m_source.c_str(), "sample", dir.c_str(), "sample", "Same", 3, nullptr, 0, 0,
                          HostTile, HostProgress),
                  -1);
    } else {
        std::printf("no folder link here (%s): the case through a link is left out\n",
                    error.message().c_str());
    }
    EXPECT_TRUE(Record().tiles.empty());
    EXPECT_EQ(test::ReadBytes(m_source + "sample.bin"), before);
    EXPECT_EQ(test::ReadBytes(m_source + "sample.tns"), tnsBefore);
    // With this target the error file would lie beside the source map, so its absence belongs to
    // leaving the source folder untouched.
    EXPECT_FALSE(PathExists(m_source + "sample.err"));
}

}  // namespace
}  // namespace mapclip
