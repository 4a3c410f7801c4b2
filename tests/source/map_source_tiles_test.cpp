#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "source/hand_level.h"
#include "source/map_source.h"
#include "support/temp_dir.h"

namespace mapclip {
namespace {

using namespace test;
using level::TileIdOf;

class TilesTest : public ::testing::Test {
protected:
    Status OpenLevel(HandLevel& hand) {
        m_bytes = hand.Build();
        WriteBytes(m_dir.Path("map.bin"), m_bytes);
        return m_source.Open(m_dir.WidePath("map.bin").c_str(), 1, true);
    }
    uint32_t IndexOf(const uint8_t* entry) const {
        return static_cast<uint32_t>((entry - m_source.Directory()) / level::kDirEntrySize);
    }
    std::vector<uint32_t> RowIndex() const {
        std::vector<uint32_t> v;
        for (uint32_t k = 0; k < m_source.RowIndexSize(); ++k) v.push_back(m_source.RowIndexValue(k));
        return v;
    }
    std::vector<uint32_t> RowIndexFile() const {
        const Bytes raw = ReadBytes(m_dir.Path("map.bin.c"));
        std::vector<uint32_t> v;
        for (size_t i = 0; i + 4 <= raw.size(); i += 4) v.push_back(LoadU32(&raw[i]));
        return v;
    }

    CTempDir m_dir;
    CMapSource m_source;
    Bytes m_bytes;
};

TEST_F(TilesTest, RowIndexOfTilesAtXFiveAndSeven) {
    HandLevel hand;
    hand.tiles = {{TileIdOf(5, 1), {}}, {TileIdOf(5, 4), {}}, {TileIdOf(7, 0), {}}, {TileIdOf(7, 9), {}}};
    ASSERT_EQ(OpenLevel(hand), 0);
    const std::vector<uint32_t> expected = {0, 2, 2, 4};
    EXPECT_EQ(RowIndex(), expected);
    EXPECT_FALSE(m_source.RowIndexMapped());
    EXPECT_EQ(m_source.RowIndexState(), DerivedState::Written);
    EXPECT_EQ(RowIndexFile(), expected);

    // Opened again, the reader maps the file it wrote.
    m_source.Close();
    ASSERT_EQ(m_source.Open(m_dir.WidePath("map.bin").c_str(), 1, true), 0);
    EXPECT_TRUE(m_source.RowIndexMapped());
    EXPECT_EQ(m_source.RowIndexState(), DerivedState::FromFile);
    EXPECT_EQ(RowIndex(), expected);
}

TEST_F(TilesTest, RowIndexOfOneTile) {
    HandLevel hand;
    hand.tiles = {{TileIdOf(3, 3), {}}};
    hand.autoBounds = false;
    hand.minX = 3;
    hand.maxX = 6;
    ASSERT_EQ(OpenLevel(hand), 0);
    EXPECT_EQ(RowIndex(), (std::vector<uint32_t>{0, 1, 1, 1, 1}));
    EXPECT_EQ(IndexOf(m_source.FindTile(TileIdOf(3, 3))), 0u);
}

// A row index file that does not hold what the level gives, whatever its
// size, is not used and not changed: the reader finds every tile through
// the row index it builds.
TEST_F(TilesTest, StaleRowIndexFileIsLeftAloneAndNotUsed) {
    HandLevel hand;
    hand.tiles = {{TileIdOf(5, 1), {}}, {TileIdOf(5, 4), {}}, {TileIdOf(7, 0), {}}, {TileIdOf(7, 9), {}}};
    const Bytes fresh = Cat({S32(0), S32(2), S32(2), S32(4)});
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"another map's, of the right size", Cat({S32(0), S32(1), S32(3), S32(4)})},
        {"all 0xFF", Bytes(fresh.size(), 0xFF)},
        {"truncated", Bytes(fresh.begin(), fresh.end() - 4)},
        {"one value changed", Cat({S32(0), S32(2), S32(3), S32(4)})},
        {"one value more", Cat({fresh, S32(4)})},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_source.Close();
        WriteBytes(m_dir.Path("map.bin.c"), c.file);
        ASSERT_EQ(OpenLevel(hand), 0);
        EXPECT_FALSE(m_source.RowIndexMapped());
        EXPECT_EQ(m_source.RowIndexState(), DerivedState::Stale);
        EXPECT_EQ(RowIndex(), (std::vector<uint32_t>{0, 2, 2, 4}));
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(IndexOf(m_source.FindTile(CMapSource::EntryTileId(m_source.Entry(i)))), i);
        EXPECT_EQ(ReadBytes(m_dir.Path("map.bin.c")), c.file);
    }

    // The file the level gives is mapped and used.
    m_source.Close();
    WriteBytes(m_dir.Path("map.bin.c"), fresh);
    ASSERT_EQ(OpenLevel(hand), 0);
    EXPECT_TRUE(m_source.RowIndexMapped());
    EXPECT_EQ(m_source.RowIndexState(), DerivedState::FromFile);
    EXPECT_EQ(m_source.ComputeRowIndex(), fresh);
}

TEST_F(TilesTest, RowIndexThatCannotBeWrittenGivesFourAndStillWorks) {
    HandLevel hand;
    hand.tiles = {{TileIdOf(5, 1), {}}, {TileIdOf(7, 0), {}}};
    m_bytes = hand.Build();
    WriteBytes(m_dir.Path("map.bin"), m_bytes);
    const std::wstring path = m_dir.WidePath("map.bin");
    // A folder where the row index file would go: it cannot be created.
    ASSERT_TRUE(std::filesystem::create_directory(m_dir.Path("map.bin.c")));
    ASSERT_EQ(m_source.Open(path.c_str(), 1, true), 4);
    EXPECT_EQ(m_source.RowIndexState(), DerivedState::NotWritten);
    EXPECT_EQ(IndexOf(m_source.FindTile(TileIdOf(7, 0))), 1u);
}

TEST_F(TilesTest, FindTile) {
    HandLevel hand;
    hand.tiles = {{TileIdOf(4, 2), {}}, {TileIdOf(4, 5), {}}, {TileIdOf(4, 9), {}}, {TileIdOf(6, 1), {}},
                  {TileIdOf(6, 3), {}}, {TileIdOf(6, 4), {}}, {TileIdOf(6, 8), {}}, {TileIdOf(7, 7), {}}};
    ASSERT_EQ(OpenLevel(hand), 0);
    struct Case {
        uint32_t tileId;
        int expectedIndex;  // -1: null
    };
    // clang-format off
    const Case cases[] = {
        {TileIdOf(4, 2), 0}, {TileIdOf(4, 9), 2}, {TileIdOf(6, 4), 5}, {TileIdOf(6, 8), 6},
        {TileIdOf(7, 7), 7},
        {TileIdOf(4, 1), 0},   // before the first tile: the first entry
        {TileIdOf(1, 1), 0},
        {TileIdOf(4, 6), 2},   // between two tiles of a row: the next one
        {TileIdOf(6, 5), 6},
        {TileIdOf(4, 10), 3},  // past the last tile of its row: the next row's first
        {TileIdOf(7, 8), 8},   // past the last tile: the closing entry
        {TileIdOf(5, 0), 3},   // a row without tiles
        {TileIdOf(9, 0), -1},  // outside the row index
        {TileIdOf(99999, 0), -1},
    };
    // clang-format on
    for (const Case& k : cases) {
        const uint8_t* entry = m_source.FindTile(k.tileId);
        if (k.expectedIndex < 0) {
            EXPECT_EQ(entry, nullptr) << k.tileId;
        } else {
            ASSERT_NE(entry, nullptr) << k.tileId;
            EXPECT_EQ(IndexOf(entry), static_cast<uint32_t>(k.expectedIndex)) << k.tileId;
        }
    }
    // The remembered entry answers the same question again.
    const uint8_t* found = m_source.FindTile(TileIdOf(6, 3));
    EXPECT_EQ(m_source.FindTile(TileIdOf(6, 3)), found);
}

TEST_F(TilesTest, FindTileOnAnEmptyLevelGivesTheClosingEntry) {
    HandLevel hand;
    ASSERT_EQ(OpenLevel(hand), 0);
    const uint8_t* entry = m_source.FindTile(TileIdOf(1, 1));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(CMapSource::EntryTileId(entry), 0u);
    EXPECT_EQ(m_source.TileBeginOffset(entry), m_source.TileEndOffset(entry));
    const CMapSource::TileBytes tile = m_source.Tile(entry);
    EXPECT_TRUE(tile.valid);
    EXPECT_EQ(tile.Size(), 0u);
}

TEST_F(TilesTest, TileOfOffset) {
    HandLevel hand;
    for (uint32_t y = 0; y < 6; ++y) hand.tiles.push_back({TileIdOf(1, y), Point(1, 1, 1)});
    hand.tiles.push_back({TileIdOf(2, 0), {}});  // empty: shares its start with the next
    hand.tiles.push_back({TileIdOf(2, 1), Point(1, 1, 1)});
    ASSERT_EQ(OpenLevel(hand), 0);
    for (uint32_t i = 0; i < hand.tiles.size(); ++i) {
        const auto start = static_cast<int32_t>(hand.tileOffsets[i]);
        const uint32_t expected = i == 6 ? 7 : i;  // the empty tile yields to the next
        EXPECT_EQ(IndexOf(m_source.TileOfOffset(start)), expected) << i;
        if (!hand.tiles[i].records.empty()) {
            EXPECT_EQ(IndexOf(m_source.TileOfOffset(start + 3)), i);
        }
    }
}

struct Seen {
    std::vector<std::string> calls;
};
uint16_t OnArea(RecordCursor* c) {
    static_cast<Seen*>(c->context)->calls.push_back("area" + std::to_string(c->recordClass));
    c->position = c->recordEnd;
    return 0;
}
uint16_t OnPoint(RecordCursor* c) {
    static_cast<Seen*>(c->context)->calls.push_back("point" + std::to_string(c->recordClass));
    c->position = c->recordEnd;
    return 0;
}
uint16_t OnLine(RecordCursor* c) {
    static_cast<Seen*>(c->context)->calls.push_back("line" + std::to_string(c->recordClass));
    c->position = c->recordEnd;
    return 0;
}

TEST_F(TilesTest, ForEachRecordClassLimits) {
    HandLevel hand;
    hand.tiles = {
        // Classes 2, 5, 7, 3: limit 6 stops at the 7.
        {TileIdOf(1, 1), Cat({Point(2, 1, 1), Line(5, {{1, 1}, {2, 2}}), Point(7, 1, 1), Point(3, 1, 1)})},
        // A class 15 point with count +1 ends the tile whatever the limit.
        {TileIdOf(1, 2), Cat({Point(1, 1, 1), Point(15, 1, 1), Point(1, 2, 2)})},
        // With count -1 it does not, under limit 15.
        {TileIdOf(1, 3), Cat({Head(15, -1), S32(-1), {1, 1}, Point(1, 2, 2)})},
        // Areas are never limited; the 0xFE 0xFE and 0xFB bodies are one pair.
        {TileIdOf(1, 4), Cat({Head(12, 0), {0xFE, 0xFE}, Head(13, 0), {0xFB, 0}, Point(4, 1, 1)})},
        // A record that would run past the tile's end stops the walk.
        {TileIdOf(1, 5), Cat({Point(1, 1, 1), Line(1, {{1, 1}, {2, 2}}), Head(1, 3), {1, 1}})},
        {TileIdOf(1, 6), {}},
    };
    ASSERT_EQ(OpenLevel(hand), 0);
    struct Case {
        uint32_t y;
        int limit;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {1, 6, {"point2", "line5"}},
        {1, 15, {"point2", "line5", "point7", "point3"}},
        {2, 15, {"point1"}},
        {3, 15, {"point15", "point1"}},
        {3, 6, {}},
        {4, 6, {"area12", "area13", "point4"}},
        {5, 6, {"point1", "line1"}},
        {6, 6, {}},
    };
    for (const Case& k : cases) {
        Seen seen;
        m_source.ForEachRecord(m_source.FindTile(TileIdOf(1, k.y)), k.limit, &seen, OnArea, OnPoint, OnLine);
        EXPECT_EQ(seen.calls, k.calls) << "tile y " << k.y << " limit " << k.limit;
    }
    Seen none;
    m_source.ForEachRecord(nullptr, 6, &none, OnArea, OnPoint, OnLine);
    EXPECT_TRUE(none.calls.empty());
}

uint16_t StayPut(RecordCursor* cursor) {
    ++*static_cast<int*>(cursor->context);
    return 0;
}

// A handler that leaves the cursor where the walk put it (just past the
// record's head) makes the walk go on from there, reading the rest of the
// record as records, until it ends inside the tile; it never loops.
TEST_F(TilesTest, ForEachRecordGoesOnWhereAHandlerLeftTheCursor) {
    HandLevel hand;
    hand.tiles = {{TileIdOf(1, 1), Cat({Point(2, 1, 1), Point(2, 1, 1)})}};
    ASSERT_EQ(OpenLevel(hand), 0);
    int calls = 0;
    m_source.ForEachRecord(m_source.FindTile(TileIdOf(1, 1)), 6, &calls, StayPut, StayPut, StayPut);
    EXPECT_EQ(calls, 3);
}

TEST_F(TilesTest, CursorCarriesTheTileAndTheRecord) {
    HandLevel hand;
    hand.tiles = {{TileIdOf(321, 45), Cat({Point(2, 7, 8)})}};
    ASSERT_EQ(OpenLevel(hand), 0);
    struct Got {
        RecordCursor cursor;
    } got;
    auto grab = [](RecordCursor* c) -> uint16_t {
        static_cast<Got*>(c->context)->cursor = *c;
        c->position = c->recordEnd;
        return 0;
    };
    const uint8_t* entry = m_source.FindTile(TileIdOf(321, 45));
    m_source.ForEachRecord(entry, 6, &got, nullptr, grab, nullptr);
    EXPECT_EQ(got.cursor.tileX, 321);
    EXPECT_EQ(got.cursor.tileY, 45);
    EXPECT_EQ(got.cursor.count, 1);
    EXPECT_EQ(got.cursor.recordClass, 2);
    EXPECT_EQ(got.cursor.tileOffset, m_source.TileBeginOffset(entry));
    EXPECT_EQ(got.cursor.OffsetOf(got.cursor.position), m_source.TileBeginOffset(entry) + 2);
}

TEST_F(TilesTest, NearestLineFollowsTheLineAcrossATileEdge) {
    HandLevel hand;
    hand.afterDirectory = Cat({{33}, Text("Lange Strasse"), {0}});
    // Tile (10, 10): a named line ending on the right edge; tile (11, 10): the
    // line that continues it from the left edge, and one further away.
    // The name text sits right after the directory (two tiles and the
    // closing entry), behind the byte 33 that says there is no prefix table.
    constexpr size_t kFirstSize = 10, kSecondSize = 12;
    const auto nameOffset =
        static_cast<int32_t>(level::kTileDataStart + kFirstSize + kSecondSize + 3 * 8 + 1);
    const Bytes first = Cat({Head(3, -2), S32(nameOffset), {100, 100, 250, 120}});
    const Bytes second = Cat({Line(3, {{0, 120}, {60, 200}}), Line(3, {{200, 10}, {240, 10}})});
    ASSERT_EQ(first.size(), kFirstSize);
    ASSERT_EQ(second.size(), kSecondSize);
    hand.tiles = {{TileIdOf(10, 10), first}, {TileIdOf(11, 10), second}};
    hand.autoBounds = false;
    hand.minX = 9, hand.maxX = 12, hand.minY = 9, hand.maxY = 12;
    ASSERT_EQ(OpenLevel(hand), 0);
    ASSERT_EQ(hand.afterDirectoryOffset + 1, static_cast<uint32_t>(nameOffset));

    // A point just below the first line's middle, in level units.
    const int32_t x = 10 * 250 + 150, y = 10 * 250 + 105;
    int32_t count = 0, distance = -1;
    const std::vector<LineDescriptor> sections = m_source.NearestLine(x, y, &count, &distance, 0);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].nameOffset, nameOffset);
    EXPECT_EQ(sections[0].tileEntry, m_source.FindTile(TileIdOf(10, 10)));
    EXPECT_EQ(sections[1].tileEntry, m_source.FindTile(TileIdOf(11, 10)));
    EXPECT_EQ(sections[1].record, m_source.TileBeginOffset(m_source.FindTile(TileIdOf(11, 10))));
    ASSERT_TRUE(sections[1].hold.IsValid());
    EXPECT_EQ(sections[1].points, sections[1].hold.Data() + 2);
    // The segment (100,100)-(250,120): the foot of (150,105) rounds to
    // (150,107), so the squared distance is 4.
    EXPECT_EQ(distance, 4);

    char text[CMapSource::kNameBufferSize];
    EXPECT_EQ(m_source.NearestLineName(x, y, text), 4);
    EXPECT_STREQ(text, "Lange Strasse");

    // Outside the level's extent there is no line.
    EXPECT_TRUE(m_source.NearestLine(1, 1, &count, nullptr, 0).empty());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(m_source.NearestLineName(1, 1, text), -1);
    EXPECT_STREQ(text, "");
}

// A line whose two points coincide is a point: its distance is the
// distance to that point, not only the difference in x.
TEST_F(TilesTest, NearestLineOfOnePointIsTheDistanceToIt) {
    HandLevel hand;
    hand.tiles = {{TileIdOf(10, 10), Line(3, {{100, 100}, {100, 100}})}};
    hand.autoBounds = false;
    hand.minX = 9, hand.maxX = 12, hand.minY = 9, hand.maxY = 12;
    ASSERT_EQ(OpenLevel(hand), 0);
    int32_t count = 0, distance = -1;
    const std::vector<LineDescriptor> sections =
        m_source.NearestLine(10 * 250 + 130, 10 * 250 + 200, &count, &distance, 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(distance, 30 * 30 + 100 * 100);
}

}  // namespace
}  // namespace mapclip
