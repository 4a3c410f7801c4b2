/*
 * Tests the level builder from description to file bytes. The fixture builds one hand-made level
 * before each of its tests, which compare bytes, offsets and sort orders with fixed numbers;
 * changing a text, record or tile in HandLevel therefore shifts those numbers. The plain tests
 * build levels of their own for the row index, the place of the counts, the supplier tag, refused
 * descriptions and file writing. Several tests also hand the result to CCheckedLevel, which sets a
 * second reading against the builder's layout.
 */
#include "mapgen/level_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "checked_level.h"
#include "io/bytes.h"
#include "io/file_seam.h"
#include "source/level_format.h"
#include "source/records.h"
#include "support/temp_dir.h"

namespace mapclip::mapgen {
namespace {

using namespace level;

// One to three bytes left over at the end are dropped, so a comparison of the values does not
// notice them.
std::vector<uint32_t> U32s(const Bytes& b) {
    std::vector<uint32_t> values;
    for (size_t i = 0; i + 4 <= b.size(); i += 4) values.push_back(LoadU32(&b[i]));
    return values;
}

// The search resumes one byte past the start of each hit, so overlapping hits count too: "aa"
// occurs twice in "aaa".
size_t Occurrences(const Bytes& hay, const std::string& text) {
    const Bytes needle(text.begin(), text.end());
    size_t count = 0;
    for (auto it = hay.begin(); (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end();
         ++it)
        ++count;
    return count;
}

// The literal is split because a hex escape takes in every hex digit that follows: in one piece,
// the e would become part of the escape instead of a letter.
const std::string kHaupt =
    "Hauptstra\xDF"
    "e";

// For a line whose name reference is stored as minus the text's offset.
NamedLineOptions Negative() {
    NamedLineOptions o;
    o.negativeRef = true;
    return o;
}
// For a line with bytes between its name reference and its points. The builder puts their length
// in front, so E45 takes four bytes.
NamedLineOptions Attached(Bytes bytes) {
    NamedLineOptions o;
    o.attached = std::move(bytes);
    return o;
}

// Four tiles given out of TileId order (one empty), records of every kind,
// four towns: two with streets, one without a group, one without a point.
struct HandLevel {
    CLevelBuilder b;
    uint32_t tileA = 0, tileB = 0, tileC = 0, tileEmpty = 0;
    uint32_t muster = 0, altdorf = 0, birkenau = 0, nowhere = 0;

    HandLevel() {
        b.SetSupplierName("NAVTEQ");
        b.SetPrefixTable(PrefixTable{"Testdaten", {{"Am ", 49, 0}, {"Zur ", 49, 7}}});
        // Both numbers are exact in binary, so the header test can compare them with EXPECT_EQ.
        b.SetOrigin(1234.75, -99.5);
        b.SetByte202(-3);
        b.SetHeaderBytes(100, {0xAA, 0xBB});
        b.SetHeaderBytes(292, {0x12, 0x34});
        b.SetHeaderBytes(310, {1, 2, 3, 4});

        // Records are numbered from 0 in the order added, which the towns below and Rec rely on:
        // the named point is record 3, the named lines are 5 and 6. Their sizes of 10, 4, 4, 8, 6,
        // 12, 14 and 4 make a tile of 62 bytes.
        tileA = b.AddTile(12, 7);
        b.AddArea(tileA, 3, 1, {{10, 10}, {20, 10}, {15, 30}});
        b.AddAreaBody(tileA, 3, 2, {0xFB, 0x10});
        b.AddPoint(tileA, 4, 2, {100, 100});
        b.AddNamedPoint(tileA, 5, 1, "Musterstadt [12345]", {120, 130});
        b.AddLine(tileA, 6, 0, {{0, 0}, {250, 250}});
        b.AddNamedLine(tileA, 6, 4, kHaupt, {{1, 2}, {3, 4}, {5, 6}}, Negative());
        b.AddNamedLine(tileA, 7, 4, PrefixedText("Bahnhof", 1), {{7, 8}, {9, 10}}, Attached({'E', '4', '5'}));
        // Raw bytes have to form a whole record, since the size test walks over them with
        // RecordSize: here a head with count 1 and one point of two bytes.
        b.AddRawRecord(tileA, {0x90, 0x01, 0x11, 0x22});

        // One named point of 8 bytes and three named lines of 10 make 38 bytes. The lines are out
        // of collation order, so the town index test can tell a sorted group from a copied one.
        tileB = b.AddTile(3, 40);
        b.AddNamedPoint(tileB, 6, 1, "Altdorf [54321]", {5, 5});
        b.AddNamedLine(tileB, 6, 4, "Zeppelinweg", {{1, 1}, {2, 2}});
        b.AddNamedLine(tileB, 6, 4, "Ahornweg", {{1, 1}, {2, 2}});
        b.AddNamedLine(tileB, 6, 4, kHaupt, {{1, 1}, {2, 2}});

        tileC = b.AddTile(12, 5);
        b.AddNamedPoint(tileC, 3, 1, "Birkenau [11111]", {9, 9});
        b.AddLine(tileC, 2, 3, {{0, 100}, {250, 100}});

        tileEmpty = b.AddTile(5, 5);

        // Towns are added out of name order too, and the two with streets list them unsorted.
        // std::nullopt is an empty slot, written as -1 behind the streets. The last number goes
        // unchanged into the town record's carried byte.
        muster = b.AddTown(
            {RecordRef{tileA, 3}, true, {RecordRef{tileA, 5}, std::nullopt, RecordRef{tileA, 6}}, 49});
        altdorf = b.AddTown(
            {RecordRef{tileB, 0}, true, {RecordRef{tileB, 1}, RecordRef{tileB, 2}, RecordRef{tileB, 3}}, 43});
        // This town has a group without streets, which is still written as a count of 0 and takes
        // two bytes. The next town has no group at all and gets -1 in its record.
        nowhere = b.AddTown({std::nullopt, true, {}, 7});
        birkenau = b.AddTown({RecordRef{tileC, 0}, false, {}, 49});
    }
};

class LevelBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A failure here is fatal, and gtest then skips the test body, so the tests can use
        // m_level without asking whether it was built.
        ASSERT_TRUE(m_hand.b.Build(m_level, &error)) << error;
    }
    const Bytes& Bin() const { return m_level.bytes; }
    uint32_t Rec(uint32_t tile, uint32_t record) const { return m_level.layout.RecordOffset({tile, record}); }
    uint32_t Text(const std::string& text) {
        // Only texts that HandLevel uses may be asked for: textOffsets was filled by the build in
        // SetUp and has no entry for a text added later.
        return m_level.layout.textOffsets[static_cast<size_t>(m_hand.b.Text(text))];
    }

    HandLevel m_hand;
    BuiltLevel m_level;
};

TEST_F(LevelBuilderTest, HeaderAndPartTableFields) {
    const Bytes& f = Bin();
    EXPECT_EQ(LoadU32(&f[kOffHeaderSize]), 288u);
    // Seven characters are compared, so the NUL behind the name is covered as well.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[kOffSupplierTag]), 7), std::string("NAVTEQ\0", 7));
    EXPECT_EQ(m_level.layout.supplierCode, kNamedSupplierCode);
    EXPECT_EQ(f[kOffCutOutMark], 0);
    EXPECT_EQ(LoadS8(&f[kOffCarried202]), -3);
    EXPECT_EQ(LoadF64(&f[kOffOriginX]), 1234.75);
    EXPECT_EQ(LoadF64(&f[kOffOriginY]), -99.5);
    EXPECT_EQ(LoadU32(&f[kOffScale]), 1u);
    EXPECT_EQ(LoadS32(&f[kOffMinX]), 3);
    EXPECT_EQ(LoadS32(&f[kOffMinY]), 5);
    EXPECT_EQ(LoadS32(&f[kOffMaxX]), 12);
    EXPECT_EQ(LoadS32(&f[kOffMaxY]), 40);
    EXPECT_EQ(f[100], 0xAA);
    EXPECT_EQ(f[101], 0xBB);

    EXPECT_EQ(LoadU32(&f[kOffCountsOffset]), 294u);
    // Values are little-endian, so 0x12, 0x34 reads back as 0x3412. The two bytes lie in the gap
    // between the counts' offset, at 288 to 291, and the counts at 294.
    EXPECT_EQ(LoadU16(&f[292]), 0x3412);
    EXPECT_EQ(LoadU32(&f[kOffCountsDefault + kCountTileCount]), 4u);
    // The tiles start at 314 and take 38 + 0 + 14 + 62 bytes.
    EXPECT_EQ(LoadU32(&f[kOffCountsDefault + kCountDirectoryOffset]), 428u);
    EXPECT_EQ(LoadU32(&f[kOffCountsDefault + kCountTownCount]), 4u);
    // 428 plus 40 bytes of directory, 25 of prefix table and 96 of name texts. After it come 36
    // bytes of town records and groups of 14, 14 and 2 bytes, which end the file at 655.
    EXPECT_EQ(LoadU32(&f[kOffCountsDefault + kCountTownIndexOffset]), 589u);
    EXPECT_EQ(LoadU32(&f[310]), 0x04030201u);
    EXPECT_EQ(f.size(), 655u);
    EXPECT_EQ(m_level.layout.fileSize, 655u);
}

TEST_F(LevelBuilderTest, DirectorySortedWithClosingEntry) {
    const Bytes& f = Bin();
    const LevelLayout& l = m_level.layout;
    // A TileId is x * 100000 + y, so (3, 40) gives 300040 and the tiles sort by x, then by y. The
    // empty tile takes no bytes and so shares offset 352 with the tile after it.
    const uint32_t ids[] = {300040, 500005, 1200005, 1200007};
    const uint32_t handles[] = {m_hand.tileB, m_hand.tileEmpty, m_hand.tileC, m_hand.tileA};
    const uint32_t offsets[] = {314, 352, 352, 366};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* e = &f[l.directoryOffset + kDirEntrySize * i];
        EXPECT_EQ(LoadU32(e + kDirOffTileId), ids[i]);
        EXPECT_EQ(LoadU32(e + kDirOffOffset), offsets[i]);
        // The layout's arrays are indexed by the handle from AddTile, the directory in the file by
        // sorted position.
        EXPECT_EQ(l.tileOffsets[handles[i]], offsets[i]);
        EXPECT_EQ(l.directoryPos[handles[i]], i);
    }
    const uint8_t* closing = &f[l.directoryOffset + kDirEntrySize * 4];
    EXPECT_EQ(LoadU32(closing + kDirOffTileId), 0u);
    // With the directory's start as its offset, the closing entry gives the last tile an end that
    // is found like the others, in the next entry.
    EXPECT_EQ(LoadU32(closing + kDirOffOffset), l.directoryOffset);
    EXPECT_EQ(l.tileEnds[m_hand.tileEmpty], l.tileOffsets[m_hand.tileEmpty]);
}

TEST_F(LevelBuilderTest, RecordBytesAndSizes) {
    const Bytes& f = Bin();
    const LevelLayout& l = m_level.layout;
    // Every record's size, as RecordSize reads it, reaches the next record.
    for (uint32_t t = 0; t < m_hand.b.TileCount(); ++t) {
        const std::vector<uint32_t>& offsets = l.recordOffsets[t];
        for (size_t r = 0; r < offsets.size(); ++r) {
            // The last record has no successor, so the tile's end bounds it.
            const uint32_t next = r + 1 < offsets.size() ? offsets[r + 1] : l.tileEnds[t];
            EXPECT_EQ(RecordSize(&f[offsets[r]], f.data() + l.tileEnds[t]), next - offsets[r])
                << t << "/" << r;
        }
    }
    const uint32_t a = m_hand.tileA;
    // The head byte holds the first number in its high half and the second in its low half: 3 and
    // 1 give 0x31. The pair 0xFE, 0xFE closes the points and cannot be one itself, as coordinates
    // stop at 250.
    EXPECT_EQ(Bytes(f.begin() + Rec(a, 0), f.begin() + Rec(a, 1)),
              (Bytes{0x31, 0x00, 10, 10, 20, 10, 15, 30, 0xFE, 0xFE}));
    EXPECT_EQ(Bytes(f.begin() + Rec(a, 1), f.begin() + Rec(a, 2)), (Bytes{0x32, 0x00, 0xFB, 0x10}));
    EXPECT_EQ(Bytes(f.begin() + Rec(a, 2), f.begin() + Rec(a, 3)), (Bytes{0x42, 0x01, 100, 100}));
    // Named records store their point count negated: one point gives 0xFF, the three points of
    // record 5 give -3. The sign of the reference is independent of this and follows negativeRef.
    EXPECT_EQ(f[Rec(a, 3) + 1], 0xFF);
    EXPECT_EQ(LoadS32(&f[Rec(a, 3) + 2]), static_cast<int32_t>(Text("Musterstadt [12345]")));
    EXPECT_EQ(LoadS8(&f[Rec(a, 5) + 1]), -3);
    EXPECT_EQ(LoadS32(&f[Rec(a, 5) + 2]), -static_cast<int32_t>(Text(kHaupt)));
    const uint32_t attached = Rec(a, 6);
    // kAttachedMark added to the text's offset announces attached bytes. Their length byte, 3,
    // then stands at +6 and the first point at +10.
    EXPECT_EQ(LoadS32(&f[attached + 2]),
              static_cast<int32_t>(kAttachedMark + Text(PrefixedText("Bahnhof", 1))));
    EXPECT_EQ(Bytes(f.begin() + attached + 6, f.begin() + attached + 14),
              (Bytes{3, 'E', '4', '5', 7, 8, 9, 10}));
    EXPECT_EQ(Bytes(f.begin() + Rec(a, 7), f.begin() + l.tileEnds[a]), (Bytes{0x90, 0x01, 0x11, 0x22}));
}

TEST_F(LevelBuilderTest, PrefixTableAndNameTextsStoredOnce) {
    const Bytes& f = Bin();
    const LevelLayout& l = m_level.layout;
    EXPECT_EQ(l.prefixTableOffset, l.directoryOffset + 5 * kDirEntrySize);
    // The table is a length byte with the name, a 16-bit count and the entries: 10 + 2 + 6 + 7 =
    // 25 bytes.
    const Bytes table(f.begin() + l.prefixTableOffset, f.begin() + l.nameTextsOffset);
    EXPECT_EQ(table, (Bytes{9,   'T', 'e', 's', 't', 'd', 'a', 't', 'e', 'n', 2,  0, 'A',
                            'm', ' ', 1,   49,  0,   'Z', 'u', 'r', ' ', 1,   49, 7}));
    EXPECT_EQ(l.nameTextsOffset, 493u);
    EXPECT_EQ(Text("Musterstadt [12345]"), 493u);
    // Lines in two tiles use this text, one through a negative and one through a positive
    // reference, and still share one copy.
    EXPECT_EQ(Occurrences(f, kHaupt + '\0'), 1u);
    EXPECT_EQ(LoadS32(&f[Rec(m_hand.tileB, 3) + 2]), static_cast<int32_t>(Text(kHaupt)));
    const test::CCheckedLevel scan(f);
    const char* bahnhof = scan.Scan().NameText(Text(PrefixedText("Bahnhof", 1)));
    ASSERT_NE(bahnhof, nullptr);
    EXPECT_EQ(std::string(bahnhof), std::string("Bahnhof\x02\x01"));
    EXPECT_EQ(f[Text(PrefixedText("Bahnhof", 1)) + 9], 0);  // the NUL is the number's high byte
    EXPECT_EQ(l.townIndexOffset, 589u);
}

TEST_F(LevelBuilderTest, TownIndexInCollationOrderWithStreetGroups) {
    const Bytes& f = Bin();
    const LevelLayout& l = m_level.layout;
    struct Expected {
        uint32_t town;
        int32_t point;
        int32_t group;
        uint8_t carried;
        std::vector<int32_t> streets;
    };
    const uint32_t a = m_hand.tileA, b = m_hand.tileB;
    // The index stores references as signed numbers with -1 for none, hence the cast.
    const auto at = [&](uint32_t tile, uint32_t record) { return static_cast<int32_t>(Rec(tile, record)); };
    // Rows follow the town names, with the town that has no point, and so no name, last. The
    // groups begin after four town records of 9 bytes, 589 + 36 = 625, and lie end to end: 625 + 2
    // + 3 * 4 = 639, then 639 + 14 = 653.
    const Expected expected[] = {
        {m_hand.altdorf,
         at(b, 0),
         625,
         43,
         {at(b, 2), at(b, 3), at(b, 1)}},  // Ahornweg, Hauptstraße, Zeppelinweg
        {m_hand.birkenau, at(m_hand.tileC, 0), -1, 49, {}},
        {m_hand.muster, at(a, 3), 639, 49, {at(a, 6), at(a, 5), -1}},  // Bahnhof, Hauptstraße, the empty slot
        {m_hand.nowhere, -1, 653, 7, {}},
    };
    EXPECT_EQ(l.streetIndexOffset, l.townIndexOffset + 4 * kTownRecordSize);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Expected& e = expected[i];
        const uint8_t* rec = &f[l.townIndexOffset + kTownRecordSize * i];
        // Positions count bytes from the start of the town index, not records: 0, 9, 18, 27.
        EXPECT_EQ(l.townPositions[e.town], kTownRecordSize * i);
        EXPECT_EQ(LoadS32(rec + kTownOffPoint), e.point);
        EXPECT_EQ(LoadS32(rec + kTownOffGroup), e.group);
        EXPECT_EQ(l.groupOffsets[e.town], e.group);
        EXPECT_EQ(rec[kTownOffCarried], e.carried);
        // Only a town without a group stops here; one with an empty group goes on and must show a
        // count of 0.
        if (e.group < 0) continue;
        const uint8_t* g = &f[static_cast<size_t>(e.group)];
        // Fatal, because the loop below would otherwise compare references the group does not
        // hold.
        ASSERT_EQ(LoadU16(g), e.streets.size());
        for (size_t k = 0; k < e.streets.size(); ++k) EXPECT_EQ(LoadS32(g + 2 + 4 * k), e.streets[k]);
    }
    // The checker's reading agrees with all of it.
    const test::CCheckedLevel scan(f);
    EXPECT_EQ(scan.Errors(), "");
    // The empty group counts as well, so only the town without a group is left out.
    EXPECT_EQ(scan.Groups().size(), 3u);
}

TEST(LevelBuilder, RowIndexFromTheHeaderBounds) {
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> tiles;
        std::vector<uint32_t> values;
    };
    // Value k is the number of tiles whose x is below min x + k, and R columns give R + 1 values.
    // In the first case min x is 5 and R is 3: no tile lies below 5, two below 6 and below 7,
    // three below 8.
    const Case cases[] = {
        {{{5, 1}, {5, 2}, {7, 1}}, {0, 2, 2, 3}},  // x 6 has no tile: same value again
        {{}, {0, 0}},                              // no tiles: bounds 0, R = 1
        {{{9, 9}}, {0, 1}},
        {{{3, 40}, {5, 5}, {12, 5}, {12, 7}}, {0, 1, 1, 2, 2, 2, 2, 2, 2, 2, 4}},
    };
    for (const Case& c : cases) {
        CLevelBuilder b;
        for (auto [x, y] : c.tiles) b.AddTile(x, y);
        BuiltLevel level;
        ASSERT_TRUE(b.Build(level));
        EXPECT_EQ(U32s(level.rowIndex), c.values) << c.tiles.size() << " tiles";
    }
}

TEST(LevelBuilder, LevelWithoutTiles) {
    CLevelBuilder b;
    BuiltLevel level;
    ASSERT_TRUE(b.Build(level));
    const Bytes& f = level.bytes;
    // Only the fixed part and the closing entry remain, 314 + 8 = 322 bytes. The directory starts
    // where the tiles would, so the closing entry points at itself, and the town index offset is
    // the end of the file.
    ASSERT_EQ(f.size(), kTileDataStart + kDirEntrySize);
    for (size_t off : {kOffMinX, kOffMinY, kOffMaxX, kOffMaxY}) EXPECT_EQ(LoadS32(&f[off]), 0);
    EXPECT_EQ(LoadU32(&f[kOffCountsDefault + kCountTileCount]), 0u);
    EXPECT_EQ(LoadU32(&f[kOffCountsDefault + kCountDirectoryOffset]), kTileDataStart);
    EXPECT_EQ(LoadU32(&f[kTileDataStart + kDirOffTileId]), 0u);
    EXPECT_EQ(LoadU32(&f[kTileDataStart + kDirOffOffset]), kTileDataStart);
    EXPECT_EQ(LoadU32(&f[kOffCountsDefault + kCountTownIndexOffset]), f.size());
}

TEST(LevelBuilder, CountsFollowNAndM) {
    struct Case {
        uint32_t n, m, dataStart;
    };
    // Tile data starts at 314 or right behind the 16 bytes of counts, whichever is later: 296 + 16
    // = 312 leaves it at 314, while 400 + 16 moves it to 416.
    for (const Case c :
         {Case{288, 294, 314}, Case{292, 296, 314}, Case{288, 400, 416}, Case{1000, 1200, 1216}}) {
        SCOPED_TRACE(c.m);
        CLevelBuilder b;
        b.SetCountsLocators(c.n, c.m);
        b.AddPoint(b.AddTile(1, 1), 0, 0, {1, 1});
        BuiltLevel level;
        std::string error;
        ASSERT_TRUE(b.Build(level, &error)) << error;
        const Bytes& f = level.bytes;
        EXPECT_EQ(LoadU32(&f[0]), c.n);
        EXPECT_EQ(LoadU32(&f[c.n]), c.m);
        EXPECT_EQ(LoadU32(&f[c.m + kCountTileCount]), 1u);
        EXPECT_EQ(LoadU32(&f[c.m + kCountDirectoryOffset]), level.layout.directoryOffset);
        EXPECT_EQ(level.layout.tileOffsets[0], c.dataStart);
        // The checker holds a level to the counts at their usual place; its
        // layout and the level reader find them where N and M say.
        const test::CCheckedLevel scan(f, 1, false);
        EXPECT_EQ(scan.Errors(), "");
        // M is the larger number in each case, so this expects M.
        EXPECT_EQ(scan.Scan().Layout().counts, std::max(c.n, c.m));
        EXPECT_EQ(scan.Scan().DirectoryOffset(), level.layout.directoryOffset);
    }
}

TEST(LevelBuilder, SupplierTagDecidesWhereTextsBegin) {
    struct Case {
        const char* label;
        std::function<void(CLevelBuilder&)> tag;
        bool table;
        std::string firstText;
        int32_t code;
        bool filler;  // "-" is stored first so no reader takes the texts for a table
    };
    // A table begins with the length of its name, at most 32, so a first text byte of 32 could
    // pass for a table and 33 could not. Code 1 gets no filler even before a space. In the last
    // case one letter too many keeps the name from matching, and the code is the tag's first four
    // bytes read as an integer.
    const Case cases[] = {
        {"integer tag below 3", [](CLevelBuilder& b) { b.SetSupplierTag(1); }, false, " x", 1, false},
        {"integer tag 7", [](CLevelBuilder& b) { b.SetSupplierTag(7); }, false, " x", 7, true},
        {"named, first byte 33", [](CLevelBuilder& b) { b.SetSupplierName("NAVTEQ"); }, false, "!x", 3,
         false},
        {"named, first byte 32", [](CLevelBuilder& b) { b.SetSupplierName("AND"); }, false, " x", 3, true},
        {"named, no texts", [](CLevelBuilder& b) { b.SetSupplierName("TELEATLAS"); }, false, "", 3, true},
        {"named with table", [](CLevelBuilder& b) { b.SetSupplierName("NAVTECH"); }, true, " x", 3, false},
        {"name with a letter more", [](CLevelBuilder& b) { b.SetSupplierName("NAVTEQX"); }, false, " x",
         static_cast<int32_t>(LoadU32("NAVT")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CLevelBuilder b;
        c.tag(b);
        if (c.table) b.SetPrefixTable(PrefixTable{"", {{"Am ", 1, 0}}});
        if (!c.firstText.empty()) b.AddNamedPoint(b.AddTile(1, 1), 0, 0, c.firstText, {1, 1});
        BuiltLevel level;
        ASSERT_TRUE(b.Build(level));
        const LevelLayout& l = level.layout;
        EXPECT_EQ(l.supplierCode, c.code);
        // The table here is the length byte of an empty name, a 16-bit count and one entry of 6
        // bytes, 9 in all.
        EXPECT_EQ(l.nameTextsOffset, l.prefixTableOffset + (c.table ? 9u : 0u));
        if (!c.firstText.empty()) {
            // The filler takes two bytes, its character and a NUL.
            EXPECT_EQ(l.textOffsets[0], l.nameTextsOffset + (c.filler ? 2u : 0u));
        } else {
            // Without any text the filler is still stored and moves the town index back.
            EXPECT_EQ(l.townIndexOffset, l.nameTextsOffset + (c.filler ? 2u : 0u));
        }
        const test::CCheckedLevel scan(level.bytes);
        EXPECT_EQ(scan.Errors(), "");
        EXPECT_EQ(scan.Scan().Layout().prefixTable, c.table);
    }
}

TEST(LevelBuilder, HeaderBytesOverrideComputedFields) {
    CLevelBuilder b;
    b.AddTile(4, 4);
    b.SetCutOutMark(1);
    b.SetScale(10);
    // Bytes set here win over the computed max x of 4. The row index follows the resulting header,
    // so it runs over x 4 to 9 and has one value more than those six columns.
    b.SetHeaderBytes(kOffMaxX, {9, 0, 0, 0});
    BuiltLevel level;
    ASSERT_TRUE(b.Build(level));
    EXPECT_EQ(level.bytes[kOffCutOutMark], 1);
    EXPECT_EQ(LoadU32(&level.bytes[kOffScale]), 10u);
    EXPECT_EQ(LoadS32(&level.bytes[kOffMaxX]), 9);
    EXPECT_EQ(U32s(level.rowIndex).size(), 7u);  // R = 9 - 4 + 1
}

TEST(LevelBuilder, RefusesDescriptionsThatMakeNoValidLevel) {
    struct Case {
        const char* expected;  // part of the message
        std::function<void(CLevelBuilder&)> describe;
    };
    // The describing calls accept these faults, and Build is what refuses them. Most cases sit
    // just past a limit, so they also pin down where it lies.
    const Case cases[] = {
        {"closing TileId", [](CLevelBuilder& b) { b.AddTile(0, 0); }},
        {"index above 99999", [](CLevelBuilder& b) { b.AddTile(100000, 1); }},
        {"described twice", [](CLevelBuilder& b) { b.AddTile(2, 3), b.AddTile(2, 3); }},
        {"does not exist",
         [](CLevelBuilder& b) {
             b.AddPoint(5, 0, 0, {1, 1});
         }},
        {"above 15",
         [](CLevelBuilder& b) {
             // The number goes into half a byte of the record head, which holds 15 at most.
             b.AddPoint(b.AddTile(1, 1), 16, 0, {1, 1});
         }},
        {"outside 0 to 250",
         [](CLevelBuilder& b) {
             b.AddLine(b.AddTile(1, 1), 1, 0, {{0, 0}, {251, 0}});
         }},
        {"2 to 127 points",
         [](CLevelBuilder& b) {
             b.AddLine(b.AddTile(1, 1), 1, 0, {{0, 0}});
         }},
        {"2 to 128 points",
         [](CLevelBuilder& b) { b.AddNamedLine(b.AddTile(1, 1), 1, 0, "x", std::vector<LocalPoint>(129)); }},
        {"length byte",
         [](CLevelBuilder& b) {
             // The length is a signed byte, so 128 is one too many.
             b.AddNamedLine(b.AddTile(1, 1), 1, 0, "x", {{0, 0}, {1, 1}}, Attached(Bytes(128)));
         }},
        {"disagree",
         [](CLevelBuilder& b) {
             Record r;
             r.type = RecordType::NamedLine;
             r.points = {{0, 0}, {1, 1}};
             // The raw reference carries the mark for attached bytes, but the record has none.
             r.rawRef = static_cast<int32_t>(kAttachedMark + 5);
             b.AddRecord(b.AddTile(1, 1), r);
         }},
        {"only named lines",
         [](CLevelBuilder& b) {
             Record r;
             r.type = RecordType::NamedPoint;
             r.points = {{0, 0}};
             r.text = b.Text("x");
             r.negativeRef = true;
             b.AddRecord(b.AddTile(1, 1), r);
         }},
        {"contains a NUL", [](CLevelBuilder& b) { b.Text(std::string("a\0b", 3)); }},
        {"longer than 32",
         [](CLevelBuilder& b) {
             b.SetPrefixTable(PrefixTable{std::string(33, 'n'), {}});
         }},
        {"at least 4 bytes past N", [](CLevelBuilder& b) { b.SetCountsLocators(300, 294); }},
        {"not a named point",
         [](CLevelBuilder& b) {
             const uint32_t t = b.AddTile(1, 1);
             b.AddTown({RecordRef{t, b.AddLine(t, 1, 0, {{0, 0}, {1, 1}})}, true, {}, 0});
         }},
        {"not a named line",
         [](CLevelBuilder& b) {
             const uint32_t t = b.AddTile(1, 1);
             b.AddTown({std::nullopt, true, {RecordRef{t, b.AddNamedPoint(t, 1, 0, "p", {1, 1})}}, 0});
         }},
        {"point record does not exist",
         [](CLevelBuilder& b) {
             b.AddTown({RecordRef{0, 0}, true, {}, 0});
         }},
        {"reach past the part table",
         [](CLevelBuilder& b) {
             // Three bytes from 312 end at 315, one past the start of the tile data at 314.
             b.SetHeaderBytes(312, {1, 2, 3});
         }},
    };
    for (const Case& c : cases) {
        CLevelBuilder b;
        c.describe(b);
        BuiltLevel level;
        std::string error;
        EXPECT_FALSE(b.Build(level, &error)) << c.expected;
        // The message is checked too, so a case refused for some other reason does not pass.
        EXPECT_NE(error.find(c.expected), std::string::npos) << "message: " << error;
    }
}

TEST(LevelBuilder, WritesLevelAndRowIndexAndReportsFailedWrites) {
    HandLevel hand;
    BuiltLevel level;
    ASSERT_TRUE(hand.b.Build(level));
    test::CTempDir dir;
    std::string error;
    // With true, the row index is written as well, to the same path with ".c" added.
    ASSERT_TRUE(WriteLevel(level, dir.WidePath("hand.bin"), true, &error)) << error;
    EXPECT_EQ(test::ReadBytes(dir.Path("hand.bin")), level.bytes);
    EXPECT_EQ(test::ReadBytes(dir.Path("hand.bin.c")), level.rowIndex);

    CFileSeam::FailAt(FileOp::Write, 1);
    EXPECT_FALSE(WriteLevel(level, dir.WidePath("again.bin"), true, &error));
    // Reset before the next WriteLevel, so that its failure comes from the folder that does not
    // exist and not from the planned write failure.
    CFileSeam::Reset();
    EXPECT_NE(error.find("again.bin"), std::string::npos) << error;
    EXPECT_FALSE(WriteLevel(level, dir.WidePath("no/such/folder.bin"), false, &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

}  // namespace
}  // namespace mapclip::mapgen
