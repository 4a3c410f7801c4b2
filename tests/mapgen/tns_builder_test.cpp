// The .tns builder refuses descriptions the layout cannot hold, with the
// reason.
#include "mapgen/tns_builder.h"

#include <gtest/gtest.h>

namespace mapclip::mapgen {
namespace {

// A network that builds as it stands: two neighbouring tiles, the first with two nodes and the
// second with one. The cases below each spoil one thing in it.
TnsNetwork TwoTiles() {
    TnsNetwork net;
    net.tiles = {{4, 7, {{0, {}}, {0, TnsBytes{0x10}}}, {{1, 0, 0, 0, 1, 2, 0}}},
                 {5, 7, {{0, {}}}, {{3, 1, 1, 0, 0, 3, 0}}}};
    return net;
}

TEST(TnsBuilder, RefusesWhatTheLayoutCannotHold) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each edits the
        // network in place.
        void (*change)(TnsNetwork&);
        const char* expected;
    };
    const Case cases[] = {
        {"tiles out of order", [](TnsNetwork& n) { std::swap(n.tiles[0], n.tiles[1]); }, "not ascending"},
        {"a code reaching no tile", [](TnsNetwork& n) { n.tiles[1].links[0].codeA = 2; }, "reaches no tile"},
        {"a node past the tile's", [](TnsNetwork& n) { n.tiles[1].links[0].nodeB = 1; }, "names no node"},
        {"class 8", [](TnsNetwork& n) { n.tiles[0].links[0].linkClass = 8; }, "class above 7"},
        {"a pair past the references", [](TnsNetwork& n) { n.tiles[0].nodes[1].pairs = TnsBytes{0x20}; },
         "past the node's 2 references"},
        {"256 pairs", [](TnsNetwork& n) { n.tiles[0].nodes[1].pairs = TnsBytes(256, 0x10); },
         "more than 255"},
        {"a tile off the grid", [](TnsNetwork& n) { n.tiles[1].y = 100000; }, "outside the tile grid"},
    };
    // The unchanged network must build first, so that a refusal below is due to the case's own
    // change.
    BuiltTns built;
    std::string error;
    ASSERT_TRUE(BuildTns(TwoTiles(), built, &error)) << error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Start from a fresh network, or the damage of earlier cases would add up.
        TnsNetwork net = TwoTiles();
        c.change(net);
        EXPECT_FALSE(BuildTns(net, built, &error));
        // Matching the reason catches a case that is refused on other grounds than the one it is
        // meant to test.
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace mapclip::mapgen
