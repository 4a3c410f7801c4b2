// Levels that do not fit their own offsets fail Open with status 3; nothing
// the reader does with any level reads outside the mapping (the sanitizer
// build proves the second half).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/bytes.h"
#include "io/file_seam.h"
#include "source/hand_level.h"
#include "source/map_source.h"
#include "support/temp_dir.h"

namespace mapclip {
namespace {

using namespace test;
using level::TileIdOf;

// A small level with a bit of everything: prefix table, names, two tiles of
// every record kind, two towns and their street groups.
Bytes SampleLevel() {
    HandLevel hand;
    hand.supplierTag = Text(std::string("NAVTEQ\0", 7));
    hand.afterDirectory = Cat({{1},
                               Text("X"),
                               U16(1),
                               Text("Rue "),
                               {1, 2, 0},
                               Text("Nord\x02\x01"),
                               {0},
                               Text("Ort [12345]"),
                               {0}});
    const Bytes tile = Cat({Head(9, 0),
                            {1, 1, 2, 2, 0xFE, 0xFE},
                            Point(1, 3, 3),
                            Cat({Head(1, -1), S32(360), {4, 4}}),
                            Line(2, {{0, 0}, {250, 250}}),
                            Cat({Head(3, -2), S32(1000000340), {1, 7}, {0, 10, 250, 10}})});
    hand.tiles = {{TileIdOf(3, 4), tile}, {TileIdOf(4, 4), tile}};
    hand.townIndex = Cat({S32(330), S32(-1), {0}, S32(-1), S32(-1), {0}});
    hand.streetIndex = Cat({U16(1), S32(340), U16(0)});
    return hand.Build();
}

uint16_t Skip(RecordCursor* c) {
    c->position = c->recordEnd;
    return 0;
}

// Every read operation over every tile.
void ExerciseReader(CMapSource& source) {
    for (uint32_t i = 0; i <= source.TileCount(); ++i) {
        const uint8_t* entry = source.Entry(i);
        if (!entry) {
            // A closed reader has no directory; its lookups give nothing.
            EXPECT_FALSE(source.Tile(entry).valid);
            EXPECT_EQ(source.TileBeginOffset(entry), -1);
            EXPECT_EQ(source.TileOfOffset(0), nullptr);
            break;
        }
        const uint32_t id = CMapSource::EntryTileId(entry);
        source.FindTile(id);
        source.FindTile(id + 1);
        source.ForEachRecord(entry, 15, nullptr, Skip, Skip, Skip);
        const int64_t begin = source.TileBeginOffset(entry);
        const int64_t end = source.TileEndOffset(entry);
        for (int64_t p = begin; p >= 0 && p < end; ++p) {
            const LineDescriptor d = source.DecodeLineHeadAt(p);
            if (d.valid) source.FirstNamedText(&d, 1);
        }
        source.TileOfOffset(static_cast<int32_t>(CMapSource::EntryOffset(entry)));
    }
    char text[CMapSource::kNameBufferSize];
    for (int32_t x = 0; x < 6 * 250; x += 97) source.NearestLineName(x, 4 * 250 + 10, text);
    const char* names = reinterpret_cast<const char*>(source.NameTexts());
    if (names && source.TextInFile(names)) {
        source.ExpandName(names, true, false);
        source.ExpandNameCopy(names, true);
        source.MatchPrefix(names, 2, nullptr);
    }
}

class MalformedTest : public ::testing::Test {
protected:
    Status OpenBytes(const Bytes& bytes) {
        m_source.Close();
        WriteBytes(m_dir.Path("m.bin"), bytes);
        // A row index left by an earlier case must not be reused.
        std::remove(m_dir.Path("m.bin.c").c_str());
        return m_source.Open(m_dir.WidePath("m.bin").c_str(), 1, true);
    }
    CTempDir m_dir;
    CMapSource m_source;
};

TEST_F(MalformedTest, TheSampleLevelIsWellFormed) {
    ASSERT_EQ(OpenBytes(SampleLevel()), 0);
    EXPECT_EQ(m_source.TileCount(), 2u);
    EXPECT_EQ(m_source.TownCount(), 2u);
    ExerciseReader(m_source);
}

// A row index file of the right size whose values are not the level's is
// not used: lookups go through the row index the reader builds, and the
// reader works as on a level without such a file.
TEST_F(MalformedTest, ARowIndexOfTheRightSizeWithWrongValuesIsNotUsed) {
    ASSERT_EQ(OpenBytes(SampleLevel()), 0);
    const uint32_t values = m_source.RowIndexSize();
    ASSERT_GT(values, 1u);
    m_source.Close();
    for (const uint32_t garbage : {0xFFFFFFFFu, 7u, 0u}) {
        SCOPED_TRACE(garbage);
        Bytes index(4 * static_cast<size_t>(values));
        for (uint32_t k = 0; k < values; ++k) StoreU32(&index[4 * k], garbage == 0 ? values - k : garbage);
        WriteBytes(m_dir.Path("m.bin.c"), index);
        ASSERT_EQ(m_source.Open(m_dir.WidePath("m.bin").c_str(), 1, true), 0);
        EXPECT_EQ(m_source.RowIndexState(), DerivedState::Stale);
        for (uint32_t i = 0; i < m_source.TileCount(); ++i) {
            const uint8_t* entry = m_source.Entry(i);
            EXPECT_EQ(m_source.FindTile(CMapSource::EntryTileId(entry)), entry);
        }
        ExerciseReader(m_source);
        m_source.Close();
        EXPECT_EQ(ReadBytes(m_dir.Path("m.bin.c")), index);
    }
}

// A row index file of another length (a stale one may be of any length) is
// never mapped: the reader uses the one it builds and leaves the file.
TEST_F(MalformedTest, ARowIndexOfAnotherLengthIsNeverMapped) {
    ASSERT_EQ(OpenBytes(SampleLevel()), 0);
    const size_t bytes = 4 * static_cast<size_t>(m_source.RowIndexSize());
    m_source.Close();
    // The mappings of an open that uses the row index it wrote: the level's
    // and the row index's.
    CFileSeam::Reset();
    ASSERT_EQ(m_source.Open(m_dir.WidePath("m.bin").c_str(), 1, true), 0);
    ASSERT_EQ(m_source.RowIndexState(), DerivedState::FromFile);
    const int withIndex = CFileSeam::Count(FileOp::Map);
    m_source.Close();
    for (const size_t length : {bytes - 4, bytes + 4, bytes * 64}) {
        SCOPED_TRACE(length);
        const Bytes index(length, 0x41);
        WriteBytes(m_dir.Path("m.bin.c"), index);
        CFileSeam::Reset();
        ASSERT_EQ(m_source.Open(m_dir.WidePath("m.bin").c_str(), 1, true), 0);
        EXPECT_EQ(CFileSeam::Count(FileOp::Map), withIndex - 1);
        EXPECT_EQ(m_source.RowIndexState(), DerivedState::Stale);
        ExerciseReader(m_source);
        m_source.Close();
        CFileSeam::Reset();
        EXPECT_EQ(ReadBytes(m_dir.Path("m.bin.c")), index);
    }
}

TEST_F(MalformedTest, MissingFileGivesThree) {
    EXPECT_EQ(m_source.Open(m_dir.WidePath("none.bin").c_str(), 1, true), 3);
    EXPECT_FALSE(m_source.IsOpen());
    EXPECT_EQ(m_source.FindTile(1), nullptr);
    ExerciseReader(m_source);
}

TEST_F(MalformedTest, EveryTruncationFailsCleanly) {
    const Bytes full = SampleLevel();
    for (size_t length = 0; length < full.size(); ++length) {
        const Status status = OpenBytes(Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(length)));
        // The street index runs to the end of the file, so a cut inside it
        // still leaves a level that fits; any earlier cut does not.
        EXPECT_TRUE(status == 0 || status == 3) << length;
        if (length < full.size() - 16) {
            EXPECT_EQ(status, 3) << length;
        }
        ExerciseReader(m_source);
    }
}

TEST_F(MalformedTest, OffsetsThatPointOutside) {
    const Bytes full = SampleLevel();
    const auto patched = [&](size_t at, uint32_t value) {
        Bytes b = full;
        StoreU32(&b[at], value);
        return b;
    };
    const uint32_t directory = LoadU32(&full[298]);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"N beyond the file", patched(0, 100000)},
        {"N at 65536", patched(0, 65536)},
        {"M at 65536", patched(288, 65536)},
        {"counts past the end", patched(288, static_cast<uint32_t>(full.size() - 8))},
        {"directory offset past the end", patched(298, static_cast<uint32_t>(full.size()))},
        {"tile count too large", patched(294, 0x20000000)},
        {"tile count wraps the directory size", patched(294, 0xFFFFFFFF)},
        {"town index past the end", patched(306, static_cast<uint32_t>(full.size() - 4))},
        {"town count too large", patched(302, 0x1C71C71D)},
        {"tile offset past the end", patched(directory + 4, static_cast<uint32_t>(full.size() + 1))},
        {"tile offsets running backwards", patched(directory + 12, 10)},
        {"town index before the name texts", patched(306, directory + 8)},
        {"prefix count beyond the file",
         [&] {
             Bytes b = full;
             StoreU16(&b[directory + 24 + 2], 60000);
             return b;
         }()},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(OpenBytes(k.bytes), 3) << k.what;
        ExerciseReader(m_source);
    }
}

TEST_F(MalformedTest, EveryByteOfTheFixedPartsFlipped) {
    // Each byte of the header, part table, directory and prefix table set to
    // values that break offsets: whatever Open says, nothing reads outside.
    const Bytes full = SampleLevel();
    const size_t span = std::min<size_t>(full.size(), LoadU32(&full[306]));
    for (size_t i = 0; i < span; ++i) {
        for (uint8_t value : {uint8_t{0}, uint8_t{0x7F}, uint8_t{0xFF}}) {
            Bytes b = full;
            b[i] = value;
            OpenBytes(b);
            ExerciseReader(m_source);
        }
    }
}

TEST_F(MalformedTest, HeaderWithNonsenseBoundsHasNoRowIndex) {
    Bytes b = SampleLevel();
    StoreS32(&b[level::kOffMinX], 5);
    StoreS32(&b[level::kOffMaxX], 2);  // maximum below minimum
    ASSERT_EQ(OpenBytes(b), 0);
    EXPECT_EQ(m_source.RowIndexSize(), 0u);
    EXPECT_FALSE(test::PathExists(m_dir.Path("m.bin.c")));
    // Without a row index, the whole directory is searched.
    const uint8_t* entry = m_source.FindTile(TileIdOf(4, 4));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(CMapSource::EntryTileId(entry), TileIdOf(4, 4));
}

}  // namespace
}  // namespace mapclip
