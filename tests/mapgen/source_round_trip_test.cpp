// The builder's and the generator's levels as the level reader sees them.
#include <gtest/gtest.h>

#include "mapgen/level_builder.h"
#include "mapgen/sample_map.h"
#include "source/map_source.h"
#include "support/temp_dir.h"

namespace mapclip::mapgen {
namespace {

// Opens path (written without a row index file) and compares the row index
// the reader builds with the builder's.
void ExpectReaderAgrees(const BuiltLevel& level, const std::string& path, int32_t scale) {
    std::string error;
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(WriteLevel(level, test::Wide(path), false, &error)) << error;
    CMapSource source;
    ASSERT_EQ(source.Open(test::Wide(path).c_str(), scale, true), kSourceOk);
    // WriteLevel was given false and wrote no row index, so the file read here was made by Open
    // above.
    EXPECT_EQ(test::ReadBytes(path + ".c"), level.rowIndex);
    EXPECT_EQ(source.TileCount(), level.layout.tileIds.size());
    EXPECT_EQ(source.TownCount(), level.layout.townPositions.size());
    EXPECT_EQ(source.Scale(), scale);
    for (uint32_t id : level.layout.tileIds) {
        const uint8_t* entry = source.FindTile(id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(CMapSource::EntryTileId(entry), id);
    }
}

TEST(SourceRoundTrip, ReaderReadsTheBuildersLevel) {
    CLevelBuilder b;
    b.SetSupplierName("NAVTEQ");
    b.SetPrefixTable(PrefixTable{"Testdaten", {{"Am ", 49, 0}, {"Zur ", 49, 0}}});
    const uint32_t t = b.AddTile(12, 7);
    // Records are numbered from 0 in the order they are added, so the town below refers to the
    // point as 0 and to the line as 1 of this tile.
    b.AddNamedPoint(t, 5, 1, "Musterstadt [12345]", {10, 10});
    b.AddNamedLine(t, 6, 4, PrefixedText("Bahnhof", 1), {{1, 1}, {2, 2}});
    b.AddTown({RecordRef{t, 0}, true, {RecordRef{t, 1}}, 49});
    b.AddTile(3, 40);
    BuiltLevel level;
    ASSERT_TRUE(b.Build(level));
    test::CTempDir dir;
    ExpectReaderAgrees(level, dir.Path("hand.bin"), 1);

    // Opened a second time, the level now has beside it the row index file that the first reading
    // left.
    CMapSource source;
    ASSERT_EQ(source.Open(dir.WidePath("hand.bin").c_str(), 1, true), kSourceOk);
    EXPECT_EQ(source.SupplierCode(), 3);
    ASSERT_TRUE(source.HasPrefixTable());
    EXPECT_EQ(source.Prefixes().size(), 2u);
    const char* text = source.TextAt(level.layout.textOffsets[1]);
    ASSERT_NE(text, nullptr);
    // Prefix numbers start at 1: the text carries number 1, the table's first entry "Am ", and so
    // expands to "Am Bahnhof".
    EXPECT_EQ(source.ExpandNameCopy(text, false), "Am Bahnhof");
}

TEST(SourceRoundTrip, ReaderReadsEveryLevelOfASampleMap) {
    SampleMapOptions options;
    options.towns = 300;
    SampleMap map;
    ASSERT_TRUE(BuildSampleMap(options, map));
    test::CTempDir dir;
    // Each level goes to a file of its own with its scale, so each gets its own row index to
    // compare.
    ExpectReaderAgrees(map.bin, dir.Path("s.bin"), 1);
    ExpectReaderAgrees(map.ov2, dir.Path("s.ov2"), 10);
    ExpectReaderAgrees(map.ov1, dir.Path("s.ov1"), 100);
}

}  // namespace
}  // namespace mapclip::mapgen
