/*
 * Checks how the level checker judges a postal-code index when some codes are not numbers. The
 * fixture builds a one-tile level on disk and has the lexicon code write the index files beside
 * it. The test pins the index bytes, then damages copies of them one at a time and matches the
 * checker's report against the expected message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "check/clip_fixture.h"
#include "check/level_check.h"
#include "io/bytes.h"
#include "lexicon/lexicon_index.h"
#include "mapgen/level_builder.h"
#include "source/map_source.h"
#include "support/temp_dir.h"

namespace mapclip {
namespace {

using mapgen::Bytes;
using mapgen::CLevelBuilder;
using mapgen::RecordRef;
using test::Describe;

// A level whose postal codes are not all numbers, with two towns of equal
// code, and its indexes as the lexicon builds them. Town positions: Aachen
// 0, Bonn 9, Celle 18, Dorf 27 (empty code: not listed).
class TextPostalIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        CLevelBuilder b;
        b.SetSupplierTag(2);
        const uint32_t t = b.AddTile(4, 4);
        // The text in brackets is the town's code; X1 occurs twice to give a tie, and the empty
        // brackets give a town without a code.
        for (const char* name : {"Aachen [X1]", "Bonn [53111]", "Celle [X1]", "Dorf []"})
            b.AddTown({RecordRef{t, b.AddNamedPoint(t, 1, 0, name, {1, 1})}, false, {}, 0});
        mapgen::BuiltLevel level;
        std::string error;
        ASSERT_TRUE(b.Build(level, &error)) << error;
        ASSERT_TRUE(mapgen::WriteLevel(level, m_dir.WidePath("map.bin"), true, &error)) << error;
        CMapSource source;
        ASSERT_EQ(source.Open(m_dir.WidePath("map.bin").c_str(), 1, true), 0);
        CLexiconIndex index;
        index.Attach(&source);
        index.Release();
    }

    test::CTempDir m_dir;
};

TEST_F(TextPostalIndexTest, EntriesListTheTownsInTheByteOrderOfTheirCodes) {
    const std::string pcl = m_dir.Path("map.bin.pcl");
    // Each entry is a four-byte town position, lowest byte first. 53111 sorts before X1 because
    // '5' is a smaller byte than 'X', giving 9, 0, 18. The cases below index up to byte 11, so a
    // different length must stop the test here.
    ASSERT_EQ(test::ReadBytes(pcl), (Bytes{9, 0, 0, 0, 0, 0, 0, 0, 18, 0, 0, 0}));

    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* expected;  // null: still right
    };
    // Swapping the last two entries gives 9, 18, 0, still in order as both codes are X1; swapping
    // the first two gives 0, 9, 18, which puts X1 before 53111.
    const Case cases[] = {
        {"equal codes in the other order", [](Bytes& b) { std::swap_ranges(&b[4], &b[8], &b[8]); }, nullptr},
        {"codes out of order", [](Bytes& b) { std::swap_ranges(&b[0], &b[4], &b[4]); },
         "entry 1 (code \"53111\") follows the code \"X1\""},
        {"a town missing", [](Bytes& b) { b.resize(8); }, "has 2 entries, but 3 towns"},
        {"a town listed twice", [](Bytes& b) { StoreS32(&b[8], 0); }, "position 0 is listed more than once"},
        {"a position of no town", [](Bytes& b) { StoreS32(&b[8], 27); }, "entry 2 holds 27"},
        {"a ragged file", [](Bytes& b) { b.push_back(0); }, "not a multiple of 4"},
    };
    const Bytes good = test::ReadBytes(pcl);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from the good bytes keeps one case's damage out of the next.
        Bytes damaged = good;
        c.damage(damaged);
        test::WriteBytes(pcl, damaged);
        check::Report report;
        check::CheckLevel(m_dir.WidePath("map.bin"), 1, true, report);
        if (c.expected)
            EXPECT_TRUE(report.Mentions(c.expected)) << Describe(report);
        else
            EXPECT_TRUE(report.Ok()) << Describe(report);
    }
    // With the text index intact again, the complaint expected below can only come from the
    // numeric file.
    test::WriteBytes(pcl, good);

    // A numeric index beside it would be read first.
    test::WriteBytes(m_dir.Path("map.bin.pc"), Bytes(32, 0));
    check::Report report;
    check::CheckLevel(m_dir.WidePath("map.bin"), 1, true, report);
    EXPECT_TRUE(report.Mentions("the code \"X1\" of the town at position 0 is not a number"))
        << Describe(report);
}

}  // namespace
}  // namespace mapclip
