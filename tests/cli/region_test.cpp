/*
 * Checks how a region sorts tiles into whole, crossing and outside, and how its text forms are
 * read. Polygon text becomes a list of rings through ParsePolygonText, and CRegion::FromRings
 * turns such a list into the region that Classify and ContainsPoint answer from. The expected
 * answers go by shared area, so a tile that only touches the region along an edge or at a corner
 * is outside. The tile grid tests tie tile indexes to host rectangles in both directions. Two
 * tests feed pseudo-random input from fixed seeds, so a failure repeats on the next run.
 */
#include "mapclip/region.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mapclip/region_options.h"

namespace mapclip::cli {
namespace {

// Takes the south-west corner and then the north-east one, while ClipRect stores left, top, right,
// bottom: Rect(0, 200, 500, 800) has top 800 and bottom 200. Y grows upwards, so top is the
// greater value.
ClipRect Rect(int32_t left, int32_t bottom, int32_t right, int32_t top) {
    return ClipRect{left, top, right, bottom};
}

// A refused ring list is reported by EXPECT_TRUE, since ASSERT_TRUE cannot be used in a function
// that returns a value. The caller's checks still run after such a failure, so the first message
// is the one to read.
CRegion Make(std::vector<Ring> rings) {
    CRegion region;
    std::string error;
    EXPECT_TRUE(CRegion::FromRings(std::move(rings), region, error)) << error;
    return region;
}

// Runs counter-clockwise from the lower left corner and leaves out the closing point. Every square
// has the same direction, including the ones used as holes.
Ring Square(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

struct TileCase {
    const char* what;
    ClipRect tile;
    int32_t answer;
};

// EXPECT_EQ lets the remaining cases run after a wrong answer, and the label tells which tile of
// the list failed.
void ExpectAnswers(const CRegion& region, const std::vector<TileCase>& cases) {
    for (const TileCase& c : cases) EXPECT_EQ(region.Classify(c.tile), c.answer) << c.what;
}

TEST(CliRegion, RectangleAnswersInsideCrossingOutsideAndTouching) {
    CRegion region;
    std::string error;
    ASSERT_TRUE(CRegion::FromRect(Rect(0, 0, 1000, 1000), region, error)) << error;
    // Being whole includes the region's own edges, so a tile equal to the region is whole. A tile
    // larger than the region is crossing although no edge of the region leaves it. The tile from x
    // 1000 to 2000 shares only the line x = 1000 with the region, which is no area, so it is
    // outside.
    ExpectAnswers(region, {
                              {"inside", Rect(100, 100, 900, 900), kTileWhole},
                              {"the region itself", Rect(0, 0, 1000, 1000), kTileWhole},
                              {"inside, on the left edge", Rect(0, 200, 500, 800), kTileWhole},
                              {"over the right edge", Rect(500, 100, 1500, 900), kTileCrossing},
                              {"holding the whole region", Rect(-10, -10, 1010, 1010), kTileCrossing},
                              {"over a corner", Rect(900, 900, 1100, 1100), kTileCrossing},
                              {"outside", Rect(2000, 2000, 3000, 3000), kTileOutside},
                              {"touching the right edge", Rect(1000, 0, 2000, 1000), kTileOutside},
                              {"touching the top edge", Rect(0, 1000, 1000, 2000), kTileOutside},
                              {"touching a corner", Rect(1000, 1000, 1200, 1200), kTileOutside},
                          });
}

TEST(CliRegion, ConcavePolygonAndItsNotch) {
    // A U: two arms (0..1000 and 2000..3000) joined at the bottom (0..1000).
    const CRegion u = Make({{{0, 0},
                             {3000, 0},
                             {3000, 3000},
                             {2000, 3000},
                             {2000, 1000},
                             {1000, 1000},
                             {1000, 3000},
                             {0, 3000}}});
    // Looking at corners is not enough here: the tile from arm to arm has all four corners inside
    // the U, at x 500 and 2500, yet its middle from 1000 to 2000 lies in the notch. The tile above
    // the notch lies level with the arms' tops and meets neither arm.
    ExpectAnswers(u, {
                         {"in the left arm", Rect(100, 1500, 900, 2500), kTileWhole},
                         {"in the base", Rect(500, 100, 2500, 900), kTileWhole},
                         {"in the notch", Rect(1100, 1500, 1900, 2500), kTileOutside},
                         {"the notch exactly", Rect(1000, 1000, 2000, 3000), kTileOutside},
                         {"over the notch's floor", Rect(1200, 500, 1800, 1500), kTileCrossing},
                         {"from arm to arm over the notch", Rect(500, 2000, 2500, 2500), kTileCrossing},
                         {"above the notch, outside", Rect(1200, 3000, 1800, 3500), kTileOutside},
                     });
}

TEST(CliRegion, InnerRingIsAHole) {
    // Both rings run in the same direction, so the inner one must count as a hole because of where
    // it lies, not because of its winding.
    const CRegion holed = Make({Square(0, 0, 3000, 3000), Square(1000, 1000, 2000, 2000)});
    ExpectAnswers(holed, {
                             {"inside the hole", Rect(1200, 1200, 1800, 1800), kTileOutside},
                             {"the hole exactly", Rect(1000, 1000, 2000, 2000), kTileOutside},
                             {"beside the hole, touching it", Rect(0, 1000, 1000, 2000), kTileWhole},
                             {"over the hole's edge", Rect(500, 1200, 1500, 1800), kTileCrossing},
                             {"holding the whole hole", Rect(500, 500, 2500, 2500), kTileCrossing},
                         });
    // The single-point test has to agree with Classify about the hole; the random test below
    // relies on that agreement.
    EXPECT_FALSE(holed.ContainsPoint(1500, 1500));
    EXPECT_TRUE(holed.ContainsPoint(500, 500));
}

TEST(CliRegion, RingsApartAndRingsSharingAnEdge) {
    // Two squares side by side: the shared edge separates nothing.
    const CRegion pair = Make({Square(0, 0, 1000, 1000), Square(1000, 0, 2000, 1000)});
    // The line x = 1000 runs through the middle of the first tile, but there is region on both
    // sides of it, so the tile is whole. An edge inside a tile is therefore no proof of a
    // crossing.
    ExpectAnswers(pair, {
                            {"over the shared edge", Rect(500, 100, 1500, 900), kTileWhole},
                            {"over the outer edge", Rect(1500, 100, 2500, 900), kTileCrossing},
                        });
    // Two squares apart: the gap between them is outside.
    const CRegion apart = Make({Square(0, 0, 1000, 1000), Square(3000, 0, 4000, 1000)});
    // The last tile has its corners at x 500 and 3500, each inside one of the squares, while the
    // gap from 1000 to 3000 is left uncovered.
    ExpectAnswers(apart, {
                             {"in the first", Rect(100, 100, 900, 900), kTileWhole},
                             {"in the second", Rect(3100, 100, 3900, 900), kTileWhole},
                             {"in the gap", Rect(1500, 100, 2500, 900), kTileOutside},
                             {"over both and the gap", Rect(500, 100, 3500, 900), kTileCrossing},
                         });
    // A ring's spike that goes out and back along one line encloses nothing.
    const CRegion spiked =
        Make({{{0, 0}, {1000, 0}, {1000, 500}, {3000, 500}, {1000, 500}, {1000, 1000}, {0, 1000}}});
    // The spike runs along y = 500 from x 1000 to 3000, straight through this tile, and its way
    // back cancels its way out.
    ExpectAnswers(spiked, {{"around the spike", Rect(1500, 200, 2500, 800), kTileOutside}});
}

TEST(CliRegion, FarTilesAndTheClosingPointAreHandled) {
    // The fifth point repeats the first. FromRings drops it, so the stored ring has four points.
    const CRegion region = Make({{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}, {0, 0}}});
    EXPECT_EQ(region.Rings()[0].size(), 4u);
    // The plane from INT32_MIN to INT32_MAX is wider than an int32_t can hold, so differences of
    // tile edges need 64 bits. The last tile lies within the region but has left equal to right,
    // and a tile without area is outside.
    ExpectAnswers(
        region, {
                    {"far left", Rect(INT32_MIN, 0, INT32_MIN + 1250, 1250), kTileOutside},
                    {"the whole plane", Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), kTileCrossing},
                    {"a huge tile around nothing", Rect(2000, INT32_MIN, INT32_MAX, INT32_MAX), kTileOutside},
                    {"no area", Rect(100, 100, 100, 900), kTileOutside},
                });
    EXPECT_EQ(region.Bounds().left, 0);
    EXPECT_EQ(region.Bounds().top, 1000);
}

// Every tile a region calls whole has all its inner points inside, and
// every tile it calls outside none, checked on a grid of points.
TEST(CliRegion, AnswersAgreeWithThePointsOfEachTile) {
    // A slanted, concave outline with a triangular hole, so that few tile edges line up with the
    // region's edges.
    const CRegion region =
        Make({{{0, 0}, {9000, 1500}, {7000, 8000}, {4500, 3000}, {2500, 9000}, {500, 6000}},
              {{1500, 2000}, {3000, 2000}, {2200, 4200}}});
    uint64_t state = 12345;
    // A linear congruential generator that wraps at 64 bits. The shift by 33 keeps the high bits,
    // because the low bits of such a generator repeat after short periods. The result lies in 0 to
    // range - 1, and range must be positive.
    auto next = [&](int32_t range) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int32_t>((state >> 33) % static_cast<uint64_t>(range));
    };
    // Indexed by the answer itself, so the values of the kTile constants must stay within 0 to 3.
    int seen[4] = {};
    for (int n = 0; n < 400; ++n) {
        // The corner ranges from -500 to 9499 and the size from 40 to 1539, which puts some tiles
        // partly or wholly off the region. The declarators are evaluated from left to right, so
        // the sequence of tiles is fixed.
        const int32_t x = next(10000) - 500, y = next(10000) - 500, size = 40 + next(1500);
        const ClipRect tile = Rect(x, y, x + size, y + size);
        const int32_t answer = region.Classify(tile);
        ++seen[answer];
        int in = 0, out = 0;
        // Takes 11 by 11 points strictly inside the tile. Even at the smallest size of 40 the
        // offsets run from 40 * 1 / 12 = 3 to 40 * 11 / 12 = 36, so no point falls on the tile's
        // edge.
        for (int i = 1; i < 12; ++i) {
            for (int j = 1; j < 12; ++j) {
                const bool inside = region.ContainsPoint(x + size * i / 12, y + size * j / 12);
                (inside ? in : out)++;
            }
        }
        // A crossing answer is not checked against the points, because the part inside or outside
        // may be a sliver that lies between them.
        if (answer == kTileWhole) {
            EXPECT_EQ(out, 0) << x << "," << y << " size " << size;
        } else if (answer == kTileOutside) {
            EXPECT_EQ(in, 0) << x << "," << y << " size " << size;
        }
    }
    // Without these counts the loop could pass while never meeting one of the answers.
    EXPECT_GT(seen[kTileWhole], 0);
    EXPECT_GT(seen[kTileCrossing], 0);
    EXPECT_GT(seen[kTileOutside], 0);
}

TEST(CliRegion, RingsThatEncloseNothingAreRefused) {
    struct Case {
        const char* what;
        std::vector<Ring> rings;
    };
    // The two-point ring has three entries, but the last only closes it. Two equal squares cancel
    // each other, as a hole as large as its outer ring would. The out-of-range square is a single
    // unit beyond kMaxHostCoordinate.
    const Case cases[] = {
        {"two points", {{{0, 0}, {10, 0}, {0, 0}}}},
        {"on one line", {{{0, 0}, {10, 0}, {20, 0}}}},
        {"the same ring twice", {Square(0, 0, 10, 10), Square(0, 0, 10, 10)}},
        {"out of range", {Square(0, 0, 10, kMaxHostCoordinate + 1)}},
        {"no ring", {}},
    };
    for (const Case& c : cases) {
        CRegion region;
        std::string error;
        EXPECT_FALSE(CRegion::FromRings(c.rings, region, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(CliTileGrid, HostRectanglesOfTiles) {
    struct Case {
        int32_t i, j, originX, originY;
        ClipRect rect;
    };
    // A tile is 1250 host units wide and an origin unit is 5. Tile 4381, 2 starts at (4381 - 4380)
    // * 1250 = 1250 and at 375000 + 2 * 1250 = 377500. An origin of 100, -50 moves tile 4380, 0 by
    // 500 and -250, which gives left 500 and bottom 374750.
    const Case cases[] = {
        {4380, 0, 0, 0, ClipRect{0, 376250, 1250, 375000}},
        {4381, 2, 0, 0, ClipRect{1250, 378750, 2500, 377500}},
        // The shifted origin moves the grid by +675000 and -7875000.
        {4380, 0, 360000, 0,
         ClipRect{360000 * 5 + 675000, 376250 - 7875000, 360000 * 5 + 675000 + 1250, 375000 - 7875000}},
        {4380, 0, 100, -50, ClipRect{500, 376000, 1750, 374750}},
    };
    for (const Case& c : cases) {
        const ClipRect r = TileHostRect(c.i, c.j, c.originX, c.originY);
        EXPECT_EQ(r.left, c.rect.left);
        EXPECT_EQ(r.top, c.rect.top);
        EXPECT_EQ(r.right, c.rect.right);
        EXPECT_EQ(r.bottom, c.rect.bottom);
        // Starting at -1, which no case uses, shows whether TileOfHostRect really wrote both
        // indexes.
        int32_t i = -1, j = -1;
        EXPECT_TRUE(TileOfHostRect(r, c.originX, c.originY, i, j));
        EXPECT_EQ(i, c.i);
        EXPECT_EQ(j, c.j);
        // A level point at the tile's corner lies on the rectangle's corner.
        const HostPoint p = LevelToHost(int64_t{250} * c.i, int64_t{250} * c.j, c.originX, c.originY);
        // A tile spans 250 level units of 5 host units each, the same 1250, and its level corner
        // is the south-west one, hence left and bottom.
        EXPECT_EQ(p.x, r.left);
        EXPECT_EQ(p.y, r.bottom);
    }
    int32_t i = 0, j = 0;
    // The rectangle has a tile's size but lies one unit to the right of the grid, and it must be
    // refused, not rounded to the nearest tile.
    EXPECT_FALSE(TileOfHostRect(ClipRect{1, 376250, 1251, 375000}, 0, 0, i, j));

    // Both ends of a range belong to it: columns 4380 to 4381 are two tiles, 2500 units wide, and
    // rows 0 to 2 are three, so top is 375000 + 3 * 1250 = 378750.
    const ClipRect range = TileRangeRect(TileRange{4380, 0, 4381, 2}, 0, 0);
    EXPECT_EQ(range.left, 0);
    EXPECT_EQ(range.bottom, 375000);
    EXPECT_EQ(range.right, 2500);
    EXPECT_EQ(range.top, 378750);
}

TEST(CliRegionText, RectanglesAndTileRanges) {
    struct Case {
        const char* text;
        bool ok;
    };
    // The order is left, top, right, bottom, so "0,0,1000,1000" fails because its top is not above
    // its bottom. Spaces around a number and a single plus sign are accepted, while a second sign
    // is not.
    const Case rects[] = {{"0,1000,1000,0", true},    {" -5 , 10 ,20, -3", true},  {"0,1000,1000", false},
                          {"0,1000,1000,0,5", false}, {"a,b,c,d", false},          {"0,0,1000,1000", false},
                          {"1000,1000,0,0", false},   {"0,600000000,10,0", false}, {"+0,+1000,1000,0", true},
                          {"+-5,1000,1000,0", false}};
    for (const Case& c : rects) {
        ClipRect rect{};
        std::string error;
        EXPECT_EQ(ParseRect(c.text, rect, error), c.ok) << c.text;
        // The message must be set exactly when the text is refused; the string is new for each
        // case, so nothing is left over from the one before.
        EXPECT_EQ(error.empty(), c.ok) << c.text << ": " << error;
    }
    ClipRect rect{};
    std::string error;
    ASSERT_TRUE(ParseRect("-5,10,20,-3", rect, error));
    EXPECT_EQ(rect.left, -5);
    EXPECT_EQ(rect.top, 10);
    EXPECT_EQ(rect.right, 20);
    EXPECT_EQ(rect.bottom, -3);

    // Equal ends name a single tile and are valid, unlike a rectangle without area. Reversed ends,
    // a negative index and an index of 100000 are refused.
    const Case tiles[] = {
        {"2000,5000,2003,5004", true}, {"2000,5000,2000,5000", true}, {"2003,5000,2000,5004", false},
        {"2000,5000,2003", false},     {"-1,0,5,5", false},           {"0,0,100000,5", false}};
    for (const Case& c : tiles) {
        TileRange range;
        EXPECT_EQ(ParseTileRange(c.text, range, error), c.ok) << c.text;
    }
}

TEST(CliRegionText, PolygonFiles) {
    std::vector<Ring> rings;
    std::string error;
    // Mixes LF and CR LF line ends, a space after a comma and a comment behind a point. The two
    // blank lines and the comment line between the rings must end the first ring only once and add
    // no empty one.
    const char* text =
        "# a square with a hole\n"
        "0,0\n1000, 0\r\n1000,1000\n0,1000\n0,0   # closed\n"
        "\n\n"
        "# the hole\n"
        "200,200\n400,200\n400,400\n";
    ASSERT_TRUE(ParsePolygonText(text, "p.poly", rings, error)) << error;
    ASSERT_EQ(rings.size(), 2u);
    // The parser keeps the closing point, so the square has five; it is FromRings that removes it.
    EXPECT_EQ(rings[0].size(), 5u);
    EXPECT_EQ(rings[1].size(), 3u);

    struct Case {
        const char* text;
        const char* message;  // part of the error
    };
    const Case bad[] = {
        {"0,0\n10,0\nten,10\n", "p.poly:3:"},
        {"0,0\n10,0\n\n0,0\n10,0\n10,10\n", "p.poly:1: a ring needs at least three"},
        {"0,0\n10,0\n20,0\n", "on one line"},
        {"# nothing\n\n", "holds no ring"},
        {"0,0,5\n", "p.poly:1:"},
    };
    for (const Case& c : bad) {
        EXPECT_FALSE(ParsePolygonText(c.text, "p.poly", rings, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// The same square with a hole as editors and other map tools write it: a
// byte-order mark, points separated by white space, the poly format with
// its name lines, END and a hole marked '!', coordinates in exponent form.
TEST(CliRegionText, PolygonFilesInTheirCommonForms) {
    const std::vector<Ring> expected = {{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}},
                                        {{200, 200}, {400, 200}, {400, 400}}};
    // The byte-order mark is a literal of its own because a hex escape takes in every hex digit
    // that follows: joined to the next text, \xBF would swallow the 0 of "0,0" or the c of "city".
    const char* forms[] = {
        "\xEF\xBB\xBF"
        "0,0\n1000,0\n1000,1000\n0,1000\n\n200,200\n400,200\n400,400\n",
        "0 0\n1000\t0\n  1000   1000\r\n0 1000\n\n200 200\n400 200\n400 400\n",
        "city\nouter\n0 0\n1000 0\n1000 1000\n0 1000\nEND\n!hole\n200 200\n400 200\n400 400\nEND\nEND\n",
        "\xEF\xBB\xBF"
        "city\r\n1\r\n   0.000000E+00   0.000000E+00\r\n   1.000000E+03   0.000000E+00\r\n"
        "   1.000000E+03   1.000000E+03\r\n   0.000000E+00   1.000000E+03\r\n   0.000000E+00   "
        "0.000000E+00\r\nEND\r\n!2\r\n200.0 200.0\r\n400 200\r\n400 400\r\nEND\r\nEND\r\n",
    };
    for (const char* text : forms) {
        std::vector<Ring> rings;
        std::string error;
        ASSERT_TRUE(ParsePolygonText(text, "p.poly", rings, error)) << text << "\n" << error;
        ASSERT_EQ(rings.size(), 2u) << text;
        // The rings are compared after FromRings, since the last form repeats its first point and
        // the parsed lists would differ in length although they describe the same region.
        CRegion region, reference;
        ASSERT_TRUE(CRegion::FromRings(rings, region, error)) << error;
        ASSERT_TRUE(CRegion::FromRings(expected, reference, error)) << error;
        EXPECT_EQ(region.Rings(), reference.Rings()) << text;
    }
    struct Case {
        const char* text;
        const char* message;  // part of the error
    };
    const Case bad[] = {
        {"city\n1\n0 0\n10 0\n10 10\n", "p.poly:2: the ring '1' has no END"},
        {"city\n1\n0 0\n10 0\n10 10\nEND\n", "no END after its last ring"},
        {"city\n1\n0 0\n10 0\n10.5 10\nEND\nEND\n", "p.poly:5: expected a point x y"},
        {"city\n1\n0 0\n10 0\nEND\nEND\n", "p.poly:2: the ring '1': a ring needs at least three"},
        {"city\nEND\n", "holds no ring"},
        {"city\n1\n0 0\n10 0\n10 10\nEND\nEND\nmore\n", "p.poly:8: text after"},
        {"0 0 0\n", "p.poly:1: expected a point x,y or x y"},
    };
    for (const Case& c : bad) {
        std::vector<Ring> rings;
        std::string error;
        EXPECT_FALSE(ParsePolygonText(c.text, "p.poly", rings, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Damaged polygon and regions files, as an editor or a cut-short copy
// leaves them: every one is read or refused with a message, never read
// past its end (the sanitizer build checks).
TEST(CliRegionText, DamagedFilesAreReadOrRefused) {
    // Each form goes through both readers below, so each reader also meets text written for the
    // other.
    const std::string forms[] = {
        "city\nouter\n0 0\n1000 0\n1000 1000\n0 1000\nEND\n!hole\n200 200\n400 200\n400 400\nEND\nEND\n",
        "\xEF\xBB\xBF"
        "0,0\n1000,0\n1000,1000\n\n200 200\n400 200\n400 400\n",
        "\xEF\xBB\xBF"
        "out/a tiles 1,2,3,4 \"Z\xC3\xBC"
        "rich\"\nout/b around M\xC3\xBChl 3t\n",
    };
    uint32_t state = 12345;
    // The comma operator advances the state before the value is returned. Dropping the lowest 8
    // bits matters because the lowest bit of this generator merely alternates.
    const auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
    for (const std::string& form : forms) {
        for (int n = 0; n < 3000; ++n) {
            std::string text = form;
            // One to four edits in a row, each working on the result of the one before.
            for (int edits = 1 + static_cast<int>(next() % 4); edits > 0; --edits) {
                // The position may equal the length, so that a byte can also be added at the end.
                const size_t at = next() % (text.size() + 1);
                switch (next() % 3) {
                    case 0:
                        text.insert(at, 1, static_cast<char>(next() & 0xFF));
                        break;
                    case 1:
                        if (at < text.size()) text.erase(at, 1);
                        break;
                    default:
                        // The position never exceeds the length, so this only cuts the text short,
                        // possibly to nothing.
                        text.resize(at);
                }
            }
            std::vector<Ring> rings;
            std::string error;
            const bool read = ParsePolygonText(text, "p.poly", rings, error);
            // A refusal without a message fails here, and so does a message left behind by a
            // successful read.
            EXPECT_EQ(read, error.empty()) << text;
            std::vector<ConfigEntry> entries;
            std::vector<ConfigProblem> problems;
            if (RegionsFileToNarrow(text, "r.txt", problems))
                ParseConfigText(text, "r.txt", "", entries, problems);
            // Searching backwards from position 0 can only match at the start, so this checks that
            // each problem begins with the file's name.
            for (const ConfigProblem& p : problems) EXPECT_EQ(p.message.rfind("r.txt", 0), 0u) << p.message;
        }
    }
}

// A bounding box as map tools write it is the rectangle --rect takes with
// its values in another order, with the same checks.
TEST(CliRegionText, BoundingBoxes) {
    ClipRect rect{};
    std::string error;
    // The order is MINX, MINY, MAXX, MAXY: the second value, -3, becomes bottom and the fourth,
    // 10, becomes top.
    ASSERT_TRUE(ParseBbox("-5,-3,20,10", rect, error)) << error;
    EXPECT_EQ(rect.left, -5);
    EXPECT_EQ(rect.top, 10);
    EXPECT_EQ(rect.right, 20);
    EXPECT_EQ(rect.bottom, -3);
    // The messages have to use the bounding box's own names and quote both values, so that a user
    // of this form is not told about left and top.
    const std::pair<const char*, const char*> bad[] = {
        {"20,-3,-5,10", "MAXX (-5) must be greater than MINX (20)"},
        {"-5,10,20,-3", "MAXY (-3) must be greater than MINY (10)"},
        {"-5,-3,20", "expected four whole numbers MINX,MINY,MAXX,MAXY"},
        {"0,0,600000000,10", "outside the host coordinate range"},
    };
    for (const auto& [text, message] : bad) {
        EXPECT_FALSE(ParseBbox(text, rect, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace mapclip::cli
