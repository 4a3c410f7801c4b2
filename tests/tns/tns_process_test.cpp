// Tile processing: which nodes and links a whole or a clipped tile keeps,
// the pair lists of the kept nodes (positions in the node's reference list
// as the new file holds it), the record references, and the steps of the
// new tile table. Each expected file is described as a network and built
// by the test builder.
#include <gtest/gtest.h>

#include "tns/tns_fixture.h"

namespace mapclip {
namespace {

using namespace test;
using namespace tns;

using TnsProcessTest = TnsFixture;

TnsBytes Pairs(std::initializer_list<uint8_t> bytes) {
    return TnsBytes(bytes);
}

// The left neighbour is not in the new file: every link with an end code 1
// goes, all nodes stay. A node that keeps all its references keeps its pair
// list unchanged; a node that lost some gets its list renumbered, and one
// whose pairs all named lost links gets none.
TEST_F(TnsProcessTest, WholeTileWithoutLeftNeighbour) {
    TnsNetwork source;
    source.trailer = {7};
    source.tiles = {{4, 7, {{0, {}}, {0, {}}}, {}},
                    {5,
                     7,
                     {{1, Pairs({0x10, 0x01, 0x11})}, {2, Pairs({0x10, 0x01})}, {3, Pairs({0x10})}},
                     {{11, 1, 0, 0, 0, 1, 0},     // l0-t0
                      {12, 0, 0, 0, 1, 1, 0},     // t0-t1
                      {13, 0, 1, 0, 2, 2, 0},     // t1-t2
                      {14, 0, 2, 1, 1, 3, 0}}}};  // t2-l1 (end B code 1)
    MakeSource(source);
    ASSERT_EQ(Clip({{TnsTileId(5, 7), true, {}, {}}}), 0);

    TnsNetwork expected;
    expected.trailer = {7};
    expected.tiles = {{5,
                       7,
                       {{1, Pairs({0x00})}, {2, Pairs({0x10, 0x01})}, {3, {}}},
                       {{12, 0, 0, 0, 1, 1, 0}, {13, 0, 1, 0, 2, 2, 0}}}};
    ExpectOutput(expected);
}

// A clipped tile with class limit 2: a class-2 link stays, class-3 links
// go, and a node whose links are all of class 3 goes. Pair bytes that name
// a lost link fall away; a node left without pairs gets no list. Record
// references go through the pairs: 0 stays 0, and a record the base level
// writer did not report stands for no record.
TEST_F(TnsProcessTest, ClippedTileClassLimit) {
    TnsNetwork source;
    source.trailer = {};
    source.tiles = {{5,
                     7,
                     {{1, Pairs({0x10})},
                      {2, Pairs({0x20, 0x31, 0x10})},
                      {3, Pairs({0x00})},
                      {4, Pairs({0x00})},
                      {5, Pairs({0x10, 0x11})}},
                     {{10, 0, 0, 0, 1, 2, 0},       // K0 n0-n1 class 2
                      {20, 0, 1, 0, 2, 3, 0},       // K1 n1-n2 class 3
                      {0, 0, 0, 0, 1, 0, 0},        // K2 n0-n1 class 0, no record
                      {30, 0, 1, 0, 3, 1, 0},       // K3 n1-n3, record not reported
                      {50, 0, 4, 0, 2, 3, 0},       // K4 n4-n2 class 3
                      {40, 0, 4, 0, 0, 1, 0x5}}}};  // K5 n4-n0
    MakeSource(source);
    ASSERT_EQ(Clip({{TnsTileId(5, 7), false, {10, 20, 40}, {100, 200, 400}}}), 0);

    TnsNetwork expected;
    expected.trailer = {};
    expected.tiles = {
        {5,
         7,
         {{1, Pairs({0x10})}, {2, Pairs({0x21, 0x10})}, {4, Pairs({0x00})}, {5, {}}},
         {{100, 0, 0, 0, 1, 2, 0}, {0, 0, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 2, 1, 0}, {400, 0, 3, 0, 0, 1, 0x5}}}};
    ExpectOutput(expected);
}

// A clipped tile's node whose only link is of class 3 stays when that link
// lies in the forward neighbour across x (code 1), the diagonal (code 2) or
// the next tile (code 3) and that neighbour was taken whole.
TEST_F(TnsProcessTest, WholeNeighbourKeepsNode) {
    struct Case {
        int code;
        uint32_t x, y;
    };
    for (const Case c : {Case{1, 6, 7}, Case{2, 6, 8}, Case{3, 5, 8}}) {
        for (const bool neighbourWhole : {true, false}) {
            SCOPED_TRACE(std::to_string(c.code) + (neighbourWhole ? " whole" : " clipped"));
            TnsNetwork source;
            source.tiles = {{5, 7, {{1, {}}, {2, {}}, {3, {}}}, {{0, 0, 1, 0, 2, 1, 0}}},
                            {c.x, c.y, {{4, {}}}, {{0, c.code, 0, 0, 0, 3, 0}}}};
            MakeSource(source);
            ASSERT_EQ(Clip({{TnsTileId(5, 7), false, {}, {}}, {TnsTileId(c.x, c.y), neighbourWhole, {}, {}}}),
                      0);
            TnsNetwork expected = source;
            if (!neighbourWhole) {
                expected.tiles = {{5, 7, {{2, {}}, {3, {}}}, {{0, 0, 0, 0, 1, 1, 0}}}};
            }
            ExpectOutput(expected);
        }
    }
}

// A clipped tile's node whose references lead to links of a later tile:
// those links take part in its pair list, which names positions in the
// list the new file holds. Here the first reference goes to a class-3 link
// of a later whole tile, which is kept, and a class-3 link of the tile
// itself is dropped.
TEST_F(TnsProcessTest, ClippedNodeWithLinksOfLaterTiles) {
    TnsNetwork source;
    source.tiles = {{5, 4, {{1, {}}}, {}},
                    {5,
                     5,
                     {{2, Pairs({0x20, 0x21, 0x02})}, {3, {}}},
                     {{0, 0, 0, 0, 1, 3, 0},               // X n-n2 class 3
                      {0, 0, 0, 0, 1, 1, 0}}},             // T n-n2 class 1
                    {6, 5, {}, {{8, 1, 0, 2, 0, 3, 0}}}};  // U n-p class 3
    MakeSource(source);
    ASSERT_EQ(Clip({{TnsTileId(5, 4), true, {}, {}},
                    {TnsTileId(5, 5), false, {}, {}},
                    {TnsTileId(6, 5), true, {}, {}}}),
              0);

    TnsNetwork expected;
    expected.tiles = {{5, 4, {{1, {}}}, {}},
                      {5, 5, {{2, Pairs({0x10, 0x01})}, {3, {}}}, {{0, 0, 0, 0, 1, 1, 0}}},
                      {6, 5, {}, {{8, 1, 0, 2, 0, 3, 0}}}};
    ExpectOutput(expected);
}

// A whole tile's link whose node in the clipped tile before it was dropped
// (the link reaches it with the backward code 3 across a gap in the table,
// so the node's forward neighbour is not TileId + 1) is dropped too, rather
// than pointing at another node.
TEST_F(TnsProcessTest, LinkWhoseNodeWasDroppedIsDropped) {
    TnsNetwork source;
    source.tiles = {{5, 5, {{1, {}}, {2, {}}, {3, {}}}, {{0, 0, 1, 0, 2, 1, 0}}},
                    {5, 8, {{4, {}}}, {{0, 3, 0, 0, 0, 3, 0}}}};
    MakeSource(source);
    ASSERT_EQ(Clip({{TnsTileId(5, 5), false, {}, {}}, {TnsTileId(5, 8), true, {}, {}}}), 0);
    TnsNetwork expected;
    expected.tiles = {{5, 5, {{2, {}}, {3, {}}}, {{0, 0, 0, 0, 1, 1, 0}}}, {5, 8, {{4, {}}}, {}}};
    ExpectOutput(expected);
}

// References to the same other node keep the order they had in the source
// list, so a pair list copied unchanged still names the right links.
TEST_F(TnsProcessTest, ParallelLinksKeepTheirSourceOrder) {
    const TnsNetwork net = SampleNetwork();
    MakeSource(net);
    TnsBytes bytes = m_built.bytes;
    const size_t c1 = m_built.references + 2 * m_built.referenceBegin[4];
    std::swap(bytes[c1], bytes[c1 + 2]);
    std::swap(bytes[c1 + 1], bytes[c1 + 3]);
    WriteBytes(SourcePath(), bytes);
    ASSERT_EQ(Clip(AllWhole(net)), 0);
    EXPECT_EQ(m_output, bytes);
}

// The steps of the new tile table after a cut that leaves out tile C.
TEST_F(TnsProcessTest, NeighbourSteps) {
    const TnsNetwork net = SampleNetwork();
    MakeSource(net);
    ASSERT_EQ(Clip({{TnsTileId(10, 20), true, {}, {}},
                    {TnsTileId(10, 21), true, {}, {}},
                    {TnsTileId(11, 21), true, {}, {}}}),
              0);
    TnsNetwork expected = net;
    expected.tiles.erase(expected.tiles.begin() + 2);
    ExpectOutput(expected);

    struct Steps {
        uint16_t backX, backDiagonal, forwardX, forwardDiagonal;
    };
    const Steps table[] = {{0, 0, 0, 2}, {0, 0, 1, 0}, {1, 2, 0, 0}, {1, 2, 0, 0}};  // A, B, D, closing
    const uint32_t tiles = OutU32(kOffTileTable);
    for (size_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const size_t at = tiles + 24 * r;
        EXPECT_EQ(OutU16(at + kRecOffBackX), table[r].backX);
        EXPECT_EQ(OutU16(at + kRecOffBackDiagonal), table[r].backDiagonal);
        EXPECT_EQ(OutU16(at + kRecOffForwardX), table[r].forwardX);
        EXPECT_EQ(OutU16(at + kRecOffForwardDiagonal), table[r].forwardDiagonal);
    }
}

}  // namespace
}  // namespace mapclip

namespace mapclip {
namespace {

// A grid of 12 x 12 tiles, each with two nodes, a link between them and
// links to its left and lower neighbours: enough tiles that the processing
// beside the sweep takes them over in several batches.
TnsNetwork GridNetwork() {
    return test::Columns(12);
}

// However the tiles come (the sweep's ascending order, clipped ones among
// them, out of order, or a tile twice), eight threads write what one does;
// the fixture compares the two.
TEST_F(TnsProcessTest, AnyOrderOfTilesGivesTheSameFileOnAnyThreadCount) {
    const TnsNetwork net = GridNetwork();
    MakeSource(net);
    const std::vector<Take> ascending = AllWhole(net);
    ASSERT_EQ(Clip(ascending), 0);
    EXPECT_EQ(m_output, m_built.bytes);

    std::vector<Take> clipped = ascending;
    for (size_t i = 0; i < clipped.size(); i += 5) clipped[i].whole = false;
    EXPECT_EQ(Clip(clipped), 0);

    std::vector<Take> late = ascending;  // the order breaks after 100 tiles
    std::swap(late[100], late[120]);
    EXPECT_EQ(Clip(late), 0);
    const std::vector<Take> descending(ascending.rbegin(), ascending.rend());
    EXPECT_EQ(Clip(descending), 0);
    std::vector<Take> twice = ascending;
    twice.insert(twice.begin() + 90, ascending[89]);
    EXPECT_EQ(Clip(twice), 0);

    // Records with first node 0 take back the tile recorded just before
    // theirs. Tile 63 is handed over with the tiles before it once tile 66
    // comes; 67 takes 66 back, and 64, out of order, takes 63 back.
    TnsBytes bytes = m_built.bytes;
    for (const size_t r : {64, 67}) StoreU32(&bytes[m_built.Record(r) + kRecOffFirstNode], 0);
    WriteBytes(SourcePath(), bytes);
    std::vector<Take> takenBack(ascending.begin(), ascending.begin() + 64);
    for (const size_t i : {66, 67, 64}) takenBack.push_back(ascending[i]);
    takenBack.insert(takenBack.end(), ascending.begin() + 68, ascending.end());
    EXPECT_EQ(Clip(takenBack), 0);
    EXPECT_EQ(m_addResults[65], kTnsTileMissing);
    EXPECT_EQ(m_addResults[66], kTnsTileMissing);
}

}  // namespace
}  // namespace mapclip
