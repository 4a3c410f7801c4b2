/*
 * Checks what CMapSource reports about a level against values worked out by hand. Most tests fill
 * in a HandLevel, have the fixture write it to a temporary directory and open it, then query the
 * reader; the record size test works on plain bytes without a file. Between two levels in one test
 * the reader is closed before the file is written again. The covered ground runs from header,
 * counts and prefix table to name expansion and the decoding of single records.
 */
#include "source/map_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/file_helpers.h"
#include "source/hand_level.h"
#include "source/records.h"
#include "support/temp_dir.h"

namespace mapclip {
namespace {

using namespace test;
using level::TileIdOf;

class MapSourceTest : public ::testing::Test {
protected:
    // Writes the level as map.bin (without a row index file) and opens it.
    // Opened as a level of the scale its header gives.
    Status OpenLevel(HandLevel& hand, bool buildRowIndex = true) {
        // Build also fills the offsets in the caller's HandLevel, which is why it comes by
        // non-const reference. The bytes are kept so that tests can compare with them or patch and
        // rewrite them.
        m_bytes = hand.Build();
        WriteBytes(m_dir.Path("map.bin"), m_bytes);
        return m_source.Open(m_dir.WidePath("map.bin").c_str(), hand.scale, buildRowIndex);
    }
    uint32_t EntryIndex(const uint8_t* entry) const {
        return static_cast<uint32_t>((entry - m_source.Directory()) / level::kDirEntrySize);
    }

    // Declared before the source, so the source is destroyed first and the directory after it.
    CTempDir m_dir;
    CMapSource m_source;
    Bytes m_bytes;
};

TEST_F(MapSourceTest, SupplierCodeFromTheTag) {
    struct Case {
        Bytes tag;
        int32_t code;
    };
    // The named suppliers share code 3, and the zero after the name is part of the match. Any
    // other tag is read as a little-endian number: "NAVT" is 4E 41 56 54, hence 0x5456414E.
    const Case cases[] = {
        {Text(std::string("AND\0", 4)), 3},
        {Text(std::string("NAVTECH\0", 8)), 3},
        {Text(std::string("NAVTEQ\0", 7)), 3},
        {Text(std::string("TELEATLAS\0", 10)), 3},
        // A tag that goes on after the name is no name: its first four bytes
        // are the code.
        {Text("NAVTEQX"), static_cast<int32_t>(0x5456414E)},
        {S32(7), 7},
        {S32(2), 2},
    };
    for (const Case& k : cases) {
        HandLevel hand;
        hand.supplierTag = k.tag;
        hand.afterDirectory = {33};  // no prefix table even for code 3
        ASSERT_EQ(OpenLevel(hand), 0);
        EXPECT_EQ(m_source.SupplierCode(), k.code);
        EXPECT_EQ(m_source.IsCutOut(), k.code == 2);
        m_source.Close();
        // A closed reader keeps no code from the level it had open.
        EXPECT_EQ(m_source.SupplierCode(), -1);
    }
}

TEST_F(MapSourceTest, CutOutMark) {
    HandLevel hand;
    ASSERT_EQ(OpenLevel(hand), 0);
    EXPECT_FALSE(m_source.IsCutOut());
    m_source.Close();
    // The mark in the header is enough by itself: the tag still gives code 7, not the 2 that also
    // means cut out.
    m_bytes[level::kOffCutOutMark] = 1;
    WriteBytes(m_dir.Path("map.bin"), m_bytes);
    ASSERT_EQ(m_source.Open(m_dir.WidePath("map.bin").c_str(), 1, false), 0);
    EXPECT_TRUE(m_source.IsCutOut());
}

TEST_F(MapSourceTest, HeaderValues) {
    HandLevel hand;
    // Tiles without records still count. Both entries then hold the same offset, that of the
    // directory.
    hand.tiles = {{TileIdOf(12, 30), {}}, {TileIdOf(14, 31), {}}};
    hand.originX = 360000.9;
    hand.originY = -12.7;
    hand.scale = 10;
    ASSERT_EQ(OpenLevel(hand), 0);
    // A header of another scale than the level's is a level of another kind.
    CMapSource other;
    // The header says 10 and the caller asks for 1. A second reader is used so that the first
    // stays open for the checks below.
    EXPECT_EQ(other.Open(m_dir.WidePath("map.bin").c_str(), 1, false), kSourceCannotOpen);
    int32_t x = 0, y = 0;
    m_source.Origin(x, y);
    EXPECT_EQ(x, 360000);
    EXPECT_EQ(y, -12);  // truncated toward zero
    EXPECT_EQ(m_source.Scale(), 10);
    const int32_t* e = m_source.Extent();
    // The order is smallest x, largest y, largest x, smallest y, each a tile number times scale
    // times 250: 30000, 77500, 35000, 75000.
    EXPECT_EQ(e[0], 12 * 10 * 250);
    EXPECT_EQ(e[1], 31 * 10 * 250);
    EXPECT_EQ(e[2], 14 * 10 * 250);
    EXPECT_EQ(e[3], 30 * 10 * 250);
    EXPECT_EQ(m_source.TileCount(), 2u);
    EXPECT_EQ(m_source.FirstX(), 12);
    EXPECT_EQ(m_source.FirstY(), 30);
    EXPECT_EQ(m_source.FileSize(), static_cast<int32_t>(m_bytes.size()));
    EXPECT_EQ(std::memcmp(m_source.Header(), m_bytes.data(), level::kTileDataStart), 0);
    EXPECT_EQ(m_source.Path(), m_dir.WidePath("map.bin"));
}

TEST_F(MapSourceTest, CountsAreLocatedThroughNAndM) {
    struct Case {
        uint32_t n, m;
    };
    // The counts start at the larger of N and M.
    for (const Case k : {Case{288, 294}, Case{288, 300}, Case{300, 10}}) {
        HandLevel hand;
        hand.n = k.n;
        hand.m = k.m;
        hand.tiles = {{TileIdOf(1, 1), Point(1, 5, 5)}};
        ASSERT_EQ(OpenLevel(hand), 0) << k.n << " " << k.m;
        EXPECT_EQ(m_source.TileCount(), 1u);
        EXPECT_EQ(m_source.IndexOffset(), hand.directoryOffset);
        EXPECT_EQ(m_source.Directory(), m_source.IndexBytes().Data());
        m_source.Close();
    }
}

TEST_F(MapSourceTest, PrefixTableAndNameTexts) {
    HandLevel hand;
    hand.supplierTag = Text(std::string("NAVTEQ\0", 7));
    // Data set name "DS", two entries: "Rue " code 5, "Am " code 6.
    hand.afterDirectory = Cat(
        {{2}, Text("DS"), U16(2), Text("Rue "), {1, 5, 0}, Text("Am "), {1, 6, 9}, Text("Hauptstr"), {0}});
    ASSERT_EQ(OpenLevel(hand), 0);
    ASSERT_TRUE(m_source.HasPrefixTable());
    ASSERT_EQ(m_source.Prefixes().size(), 2u);
    EXPECT_EQ(m_source.Prefixes()[1].text, "Am ");
    EXPECT_EQ(m_source.Prefixes()[1].length, 3);
    EXPECT_EQ(m_source.Prefixes()[1].code, 6);
    EXPECT_EQ(m_source.PrefixFlag(0), 1);
    EXPECT_EQ(m_source.PrefixFlag(2), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(m_source.NameTexts()), "Hauptstr");

    // Supplier code 3: the code argument is ignored.
    uint8_t number = 0;
    // The result is the length of the matched prefix, 3 for "Am ", with case ignored. The number
    // handed back counts from 1, unlike the index into Prefixes().
    EXPECT_EQ(m_source.MatchPrefix("am Markt", 99, &number), 3);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(m_source.MatchPrefix("Am", 6, &number), 0);  // the text ends first
    EXPECT_EQ(m_source.MatchPrefix("Berg", 5, &number), 0);
}

TEST_F(MapSourceTest, PrefixMatchingByCodeBelowTheNamedSuppliers) {
    HandLevel hand;
    hand.supplierTag = S32(4);
    // Two entries with the same text, so only the code can tell them apart: 6 must pick the
    // second, and 7 matches neither.
    hand.afterDirectory = Cat({{0}, U16(2), Text("Rue "), {1, 5, 0}, Text("Rue "), {1, 6, 0}});
    ASSERT_EQ(OpenLevel(hand), 0);
    uint8_t number = 0;
    EXPECT_EQ(m_source.MatchPrefix("RUE X", 6, &number), 4);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(m_source.MatchPrefix("RUE X", 7, &number), 0);
}

TEST_F(MapSourceTest, NoPrefixTableWhenTheByteAfterTheDirectoryIsAbove32) {
    HandLevel hand;
    hand.supplierTag = Text(std::string("AND\0", 4));
    hand.afterDirectory = Cat({{33}, Text("Name"), {0}});
    ASSERT_EQ(OpenLevel(hand), 0);
    EXPECT_FALSE(m_source.HasPrefixTable());
    // The byte 33 is not skipped: it is the first byte of the name texts.
    EXPECT_EQ(m_source.NameTexts(), m_source.DirectoryEnd());
    EXPECT_EQ(m_source.MatchPrefix("Name", 0, nullptr), 0);
}

TEST_F(MapSourceTest, ExpandNames) {
    HandLevel hand;
    hand.supplierTag = Text(std::string("AND\0", 4));
    hand.afterDirectory = Cat({{0}, U16(1), Text("P-"), {1, 0, 0}});
    ASSERT_EQ(OpenLevel(hand), 0);

    // The length is given so that the closing zero is part of the string. In the text, 0x02
    // announces a prefix and the next byte is its number, counted from 1; the prefix goes in front
    // of the name.
    const std::string withPrefix = std::string("Tal\x02\x01\x00", 6);  // prefix 1 after "Tal"
    EXPECT_EQ(m_source.ExpandNameCopy(withPrefix.c_str(), false), "P-Tal");
    // Here the cut at '/' comes before the prefix is looked for, so the marker behind it is lost
    // and no "P-" appears. ExpandName below works the other way round: "A/B" with prefix 1 becomes
    // "P-A/B" and then "P-A".
    EXPECT_EQ(m_source.ExpandNameCopy("Alt/Neu\x02\x01", true), "Alt");
    EXPECT_EQ(m_source.ExpandNameCopy("Alt/Neu", false), "Alt/Neu");
    EXPECT_EQ(m_source.ExpandNameCopy("\x01\x02\x01", false), "\x01\x02\x01");  // 0x02 after 0x01
    EXPECT_EQ(m_source.ExpandNameCopy("Tal\x02\x09", false), "Tal");            // no such prefix: empty
    EXPECT_EQ(m_source.ExpandNameCopy(nullptr, false), "");

    EXPECT_STREQ(m_source.ExpandName(withPrefix.c_str(), false, false), "P-Tal");
    // The last argument leaves the prefix out but still removes its marker.
    EXPECT_STREQ(m_source.ExpandName(withPrefix.c_str(), false, true), "Tal");
    const char* plain = "Weg";
    // Compares addresses, not characters: a name with nothing to change comes back as the caller's
    // own pointer.
    EXPECT_EQ(m_source.ExpandName(plain, true, false), plain);  // unchanged: the text itself
    // ExpandName ends the name at 0x01, whereas ExpandNameCopy above returned a text containing
    // 0x01 in full.
    EXPECT_STREQ(m_source.ExpandName("Weg\x01hidden", false, false), "Weg");
    // The '/' cut applies to the expanded name.
    EXPECT_STREQ(m_source.ExpandName("A/B\x02\x01", true, false), "P-A");
    EXPECT_EQ(m_source.ExpandName(nullptr, false, false), nullptr);

    const std::string longText(2000, 'x');
    // Longer names are cut to 1023 characters rather than refused.
    EXPECT_EQ(m_source.ExpandNameCopy(longText.c_str(), false).size(), 1023u);
}

TEST_F(MapSourceTest, RecordSizesOfEveryKind) {
    struct Case {
        Bytes record;
        size_t size;
    };
    // Class 3 has no point count and runs to an end pair: 254 254, 251 16 and 255 254 end it, but
    // 254 3 does not, or that record would measure 6. Elsewhere a negative count adds a four-byte
    // name value. If that value lies beyond a billion either way, a length byte and its bytes
    // follow; the length excludes itself and may be negative. So 2 + 4 + 4 + 4 is 14, and with -2
    // it is 2 + 4 + 3 + 4, or 13.
    const Case cases[] = {
        {Cat({Head(3, 0), {0xFE, 0xFE}}), 4},
        {Cat({Head(3, 0), {0xFB, 0x10}}), 4},
        {Cat({Head(3, 0), {1, 2, 3, 4, 0xFF, 0xFE}}), 8},
        {Cat({Head(3, 0), {1, 2, 254, 3, 254, 254}}), 8},
        {Point(1, 2, 3), 4},
        {Cat({Head(1, -1), S32(40), {1, 2}}), 8},
        {Line(2, {{1, 1}, {2, 2}, {3, 3}}), 8},
        {Cat({Head(2, -2), S32(-77), {1, 1, 2, 2}}), 10},
        {Cat({Head(2, -2), S32(1000000123), {3, 9, 9, 9}, {1, 1, 2, 2}}), 14},
        {Cat({Head(2, -2), S32(-1000000123), {static_cast<uint8_t>(-2), 9, 9}, {1, 1, 2, 2}}), 13},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(RecordSize(k.record.data(), k.record.data() + k.record.size()), k.size);
        // One byte short, the record does not fit.
        EXPECT_EQ(RecordSize(k.record.data(), k.record.data() + k.size - 1), 0u);
    }
    // With no end pair before the limit there is no size to give, so the result is 0.
    const Bytes unterminated = Cat({Head(3, 0), {1, 2, 3, 4}});
    EXPECT_EQ(RecordSize(unterminated.data(), unterminated.data() + unterminated.size()), 0u);
}

TEST_F(MapSourceTest, DecodeLineHeadWithAttachedBytes) {
    HandLevel hand;
    hand.tiles = {{TileIdOf(2, 2), Cat({Head(5, -3, 9),
                                        S32(1000000123),
                                        {2, 0xAA, 0xBB},
                                        {1, 1, 2, 2, 3, 3},
                                        Line(4, {{5, 5}, {6, 6}})})}};
    ASSERT_EQ(OpenLevel(hand), 0);
    const int64_t tile = m_source.TileBeginOffset(m_source.FindTile(TileIdOf(2, 2)));
    const LineDescriptor named = m_source.DecodeLineHeadAt(tile);
    ASSERT_TRUE(named.valid);
    EXPECT_EQ(named.record, tile);
    EXPECT_EQ(named.kind, 9);
    EXPECT_EQ(named.recordClass, 5);
    EXPECT_EQ(named.pointCount, 3);
    // The billion that signals attached bytes is taken off: 1000000123 becomes 123.
    EXPECT_EQ(named.nameOffset, 123);
    ASSERT_TRUE(named.hold.IsValid());
    // Head and name value take 6 bytes. The attached part starts with its length byte, so the
    // points follow 3 bytes later, at 9.
    EXPECT_EQ(named.attached, named.hold.Data() + 6);
    EXPECT_EQ(named.points, named.hold.Data() + 9);
    EXPECT_EQ(named.tileEntry, nullptr);

    // The first record is 2 + 4 + 3 + 6 = 15 bytes long, so the second starts there.
    const LineDescriptor plain = m_source.DecodeLineHeadAt(tile + 15);
    ASSERT_TRUE(plain.valid);
    EXPECT_EQ(plain.nameOffset, -1);
    EXPECT_EQ(plain.points, plain.hold.Data() + 2);
    EXPECT_EQ(plain.attached, nullptr);
    EXPECT_EQ(plain.pointCount, 2);

    // The last byte of the file is refused too, since a head needs two.
    const auto size = static_cast<int64_t>(m_bytes.size());
    for (int64_t outside : {size - 1, size, size + 100, int64_t{-1}})
        EXPECT_FALSE(m_source.DecodeLineHeadAt(outside).valid) << outside;
}

TEST_F(MapSourceTest, FirstNamedText) {
    HandLevel hand;
    hand.afterDirectory = Cat({{33}, {1}, Text("hidden"), {0}, Text("Shown"), {0}});
    ASSERT_EQ(OpenLevel(hand), 0);
    // Name offsets count from the start of the file. From here, 33 is at 0, the 0x01 at 1,
    // "hidden" at 2 to 7, its zero at 8 and "Shown" at 9.
    const auto base = static_cast<int32_t>(hand.afterDirectoryOffset);
    LineDescriptor lines[4];
    lines[0].nameOffset = -1;
    lines[1].nameOffset = base + 1;  // starts with 0x01: not genuine
    lines[2].nameOffset = base + 9;
    lines[3].nameOffset = base + 1;
    EXPECT_STREQ(m_source.FirstNamedText(lines, 4), "Shown");
    // Only the first two lines are looked at, and neither has a usable name.
    EXPECT_EQ(m_source.FirstNamedText(lines, 2), nullptr);
    // An offset past the end is passed over like a missing name, and the search goes on to the
    // next line.
    lines[0].nameOffset = static_cast<int32_t>(m_bytes.size()) + 5;  // outside the file
    EXPECT_STREQ(m_source.FirstNamedText(lines, 4), "Shown");
}

}  // namespace
}  // namespace mapclip
