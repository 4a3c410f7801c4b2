/*
 * Checks the cutting of a line in level units into pieces that each lie in one tile of 250 by 250
 * units. A table of small lines fixes the exact pieces at edges and corners, a zigzag inside one
 * tile isolates the limit on points per piece, and random lines check the general rules. Pieces
 * hold tile-local points, so joins across an edge are compared after Global turns them back into
 * level units.
 */
#include "mapgen/tile_split.h"

#include <gtest/gtest.h>

#include "mapgen/prng.h"

namespace mapclip::mapgen {
namespace {

// A point on a shared edge has two local forms but one global one: x 250 in tile 0 and x 0 in tile
// 1 both give 250.
LevelPoint Global(const TilePiece& piece, const LocalPoint& p) {
    return LevelPoint{piece.tileX * 250 + p.x, piece.tileY * 250 + p.y};
}

TEST(TileSplit, CutsAtEdgesSoPiecesMeet) {
    struct Case {
        const char* label;
        std::vector<LevelPoint> line;
        std::vector<TilePiece> pieces;
    };
    // An edge point closes one piece at 250 and opens the next at 0, or the other way round when
    // the line runs back. A line along x 250 belongs to the higher tile, as x 0 of tile 1, while
    // one that merely ends at x 500 stays in tile 1 at local 250.
    const Case cases[] = {
        {"inside one tile", {{260, 10}, {300, 40}, {310, 240}}, {{1, 0, {{10, 10}, {50, 40}, {60, 240}}}}},
        {"across a vertical edge",
         {{100, 100}, {400, 100}},
         {{0, 0, {{100, 100}, {250, 100}}}, {1, 0, {{0, 100}, {150, 100}}}}},
        {"back across it",
         {{400, 100}, {100, 100}},
         {{1, 0, {{150, 100}, {0, 100}}}, {0, 0, {{250, 100}, {100, 100}}}}},
        {"through a corner",
         {{200, 200}, {300, 300}},
         {{0, 0, {{200, 200}, {250, 250}}}, {1, 1, {{0, 0}, {50, 50}}}}},
        {"crossing rounded to a unit",
         {{0, 1}, {500, 2}},
         {{0, 0, {{0, 1}, {250, 2}}}, {1, 0, {{0, 2}, {250, 2}}}}},  // y 1.5 rounds up; x 500 is not crossed
        {"along an edge", {{250, 10}, {250, 100}}, {{1, 0, {{0, 10}, {0, 100}}}}},
        {"two edges in one segment",
         {{10, 10}, {10, 600}},
         {{0, 0, {{10, 10}, {10, 250}}}, {0, 1, {{10, 0}, {10, 250}}}, {0, 2, {{10, 0}, {10, 100}}}}},
        {"repeated points dropped", {{5, 5}, {5, 5}, {9, 9}, {9, 9}}, {{0, 0, {{5, 5}, {9, 9}}}}},
        {"a single distinct point", {{5, 5}, {5, 5}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A limit of 100 points is far above these lines' lengths, so only tile edges cut them.
        const std::vector<TilePiece> got = SplitAtTileEdges(c.line, 100);
        ASSERT_EQ(got.size(), c.pieces.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].tileX, c.pieces[i].tileX) << i;
            EXPECT_EQ(got[i].tileY, c.pieces[i].tileY) << i;
            EXPECT_EQ(got[i].points, c.pieces[i].points) << i;
        }
    }
}

TEST(TileSplit, LongPiecesGoOnFromTheirLastPoint) {
    std::vector<LevelPoint> zigzag;
    // With x from 10 to 190 and y at 10 or 50, the line stays in tile 0, 0, so the cuts come from
    // the limit of 4 alone.
    for (int i = 0; i < 10; ++i) zigzag.push_back(LevelPoint{10 + 20 * i, i % 2 ? 50 : 10});
    const std::vector<TilePiece> got = SplitAtTileEdges(zigzag, 4);
    ASSERT_EQ(got.size(), 3u);  // 4 + 4 + 4 points share 2 ends: 10 points
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_LE(got[i].points.size(), 4u);
        if (i > 0) {
            EXPECT_EQ(got[i].points.front(), got[i - 1].points.back());
        }
    }
    EXPECT_EQ(got.back().points.back(), (LocalPoint{190, 50}));
}

// Random lines of every direction: every piece is a valid line of its tile,
// and consecutive pieces meet at the same point.
TEST(TileSplit, RandomLinesGiveConnectedValidPieces) {
    CSplitMix64 rng(42);
    for (int trial = 0; trial < 500; ++trial) {
        std::vector<LevelPoint> line;
        const int points = rng.Range(2, 6);
        for (int k = 0; k < points; ++k) line.push_back(LevelPoint{rng.Range(0, 2000), rng.Range(0, 2000)});
        // A limit this low lets both tile edges and the point count cut the same line.
        const std::vector<TilePiece> pieces = SplitAtTileEdges(line, 5);
        // front() and back() below need a piece; a line whose points all coincide would give none.
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(Global(pieces.front(), pieces.front().points.front()), line.front());
        EXPECT_EQ(Global(pieces.back(), pieces.back().points.back()), line.back());
        for (size_t i = 0; i < pieces.size(); ++i) {
            const TilePiece& p = pieces[i];
            ASSERT_GE(p.points.size(), 2u);
            ASSERT_LE(p.points.size(), 5u);
            for (const LocalPoint& q : p.points) ASSERT_TRUE(q.x <= 250 && q.y <= 250);
            if (i == 0) continue;
            const TilePiece& prev = pieces[i - 1];
            ASSERT_EQ(Global(prev, prev.points.back()), Global(p, p.points.front())) << "trial " << trial;
        }
    }
}

}  // namespace
}  // namespace mapclip::mapgen
