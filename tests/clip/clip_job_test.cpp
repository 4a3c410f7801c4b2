/*
 * Checks the arithmetic and the argument test of a job without running one, so no map is read or
 * written. TileRect turns a tile id into the rectangle shown to the host, and GridRect turns such
 * a rectangle back into a range of grid places. Both work from the origin that SetOrigin leaves in
 * the job, so the tests set it before asking for either. ArgumentsFit is static and judges the
 * five strings of a call before a job need exist.
 */
#include "clip/clip_job.h"

#include <gtest/gtest.h>

#include <string>

#include "source/level_format.h"

namespace mapclip {
namespace {

// The constructor takes a tile callback; the tests here look at rectangles and strings only, so
// its answer plays no part.
int32_t TakeAll(int32_t, int32_t, int32_t, int32_t) {
    return 0;
}

TEST(ClipJob, TileRectOfTheGrid) {
    CClipJob job("a/", "b", "c/", "d", "e", 6, nullptr, false, 0, TakeAll, nullptr);
    job.SetOrigin(0, 0);
    // At origin (0, 0) a tile is 1250 host units on each side, with left = (x - 4380) * 1250 and
    // bottom = (y + 300) * 1250. Top is the larger of the two vertical values.
    const ClipRect a = job.TileRect(level::TileIdOf(4380, 0));
    EXPECT_EQ(a.left, 0);
    EXPECT_EQ(a.top, 376250);
    EXPECT_EQ(a.right, 1250);
    EXPECT_EQ(a.bottom, 375000);
    // The id holds x * 100000 + y, so this is tile (4381, 2): left is 1 * 1250 and bottom is 302 *
    // 1250 = 377500.
    const ClipRect b = job.TileRect(438100002);
    EXPECT_EQ(b.left, 1250);
    EXPECT_EQ(b.top, 378750);
    EXPECT_EQ(b.right, 2500);
    EXPECT_EQ(b.bottom, 377500);
}

TEST(ClipJob, GridRectOfATileRectCountsTheRightAndTopEdgesInTheNextTile) {
    CClipJob job("a/", "b", "c/", "d", "e", 6, nullptr, false, 0, TakeAll, nullptr);
    struct Origin {
        int32_t x, y;
    };
    // The way from tile to rectangle and back must hold for any of these origins, a negative one
    // included.
    for (const Origin origin :
         {Origin{0, 0}, Origin{360000, 0}, Origin{360000, 12500}, Origin{1250, -2500}}) {
        job.SetOrigin(origin.x, origin.y);
        for (uint32_t tileId :
             {level::TileIdOf(4380, 0), level::TileIdOf(4500, 600), level::TileIdOf(9000, 1234)}) {
            const ClipRect rect = job.TileRect(tileId);
            const GridRange r = job.GridRect(&rect);
            const auto i = static_cast<int32_t>(level::TileX(tileId)),
                       j = static_cast<int32_t>(level::TileY(tileId));
            // One tile's rectangle gives a range of two by two places, because its right and top
            // edges already belong to the neighbours.
            EXPECT_EQ(r.firstI, i) << origin.x << " " << tileId;
            EXPECT_EQ(r.lastJ, j + 1) << origin.x << " " << tileId;
            EXPECT_EQ(r.lastI, i + 1) << origin.x << " " << tileId;
            EXPECT_EQ(r.firstJ, j) << origin.x << " " << tileId;
        }
    }
}

TEST(ClipJob, ShiftedOriginMovesTheHostRectangle) {
    CClipJob job("a/", "b", "c/", "d", "e", 6, nullptr, false, 0, TakeAll, nullptr);
    job.SetOrigin(0, 0);
    const ClipRect plain = job.TileRect(level::TileIdOf(5000, 500));
    job.SetOrigin(360000, 0);
    const ClipRect shifted = job.TileRect(level::TileIdOf(5000, 500));
    // The origin's x alone moves both axes: left by 2475000, which is 1980 tiles, and bottom by
    // 6300 tiles downward.
    EXPECT_EQ(shifted.left - plain.left, 360000 * 5 + 675000);
    EXPECT_EQ(shifted.bottom - plain.bottom, -7875000);
}

TEST(ClipJob, ArgumentsThatDoNotFitAreRefused) {
    const std::string dir1023(1023, 'd'), name1023(1023, 'n');
    // The display name may have 63 characters at most, so these two lie on either side of the
    // limit.
    const std::string visible63(63, 'v'), visible64(64, 'v');
    struct Case {
        std::string sourceDir, sourceName, targetDir, targetName, visible;
        bool fits;
    };
    const Case cases[] = {
        {"maps/", "europe", "out/", "cut", "Cut", true},
        {"maps/", "europe", "out/", "cut", visible63, true},
        {"maps/", "europe", "out/", "cut", visible64, false},
        {dir1023, "", "out/", "cut", "v", false},               // no room for an extension
        {std::string(1018, 'd'), "e", "out/", "c", "v", true},  // 1018 + 1 + 4 = 1023
        // An empty base name would name files by their extension alone.
        {"maps/", "", "out/", "cut", "v", false},
        {"maps/", "europe", "out/", "", "v", false},
        // A control character would begin a line of its own in the
        // descriptor, which holds the display name and the source path.
        {"maps/", "europe", "out/", "cut", "Cut\n[parent]\nname=/etc/passwd", false},
        {"maps/", "europe", "out/", "cut", "Tab\there", false},
        {"maps/", "europe", "out/", "cut", "Del\x7f", false},
        {"maps\n/", "europe", "out/", "cut", "v", false},
        {"maps/", "eu\rrope", "out/", "cut", "v", false},
        {"maps/", "europe", "out/", "cut", "Z\xfcrich \xe9t\xe9", true},  // Windows-1252 letters are text
        {"maps/", name1023 + "x", "out/", "cut", "v", false},
        {"maps/", "e", "out/", std::string(1020, 't'), "v", false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(CClipJob::ArgumentsFit(k.sourceDir.c_str(), k.sourceName.c_str(), k.targetDir.c_str(),
                                         k.targetName.c_str(), k.visible.c_str()),
                  k.fits)
            << k.sourceDir.size() << " " << k.sourceName.size() << " " << k.targetName.size() << " "
            << k.visible.size();
    }
    // A null string is refused like one that does not fit.
    EXPECT_FALSE(CClipJob::ArgumentsFit(nullptr, "b", "c/", "d", "e"));
}

}  // namespace
}  // namespace mapclip
