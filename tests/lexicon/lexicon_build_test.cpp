#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/bytes.h"
#include "io/file_seam.h"
#include "lexicon/lexicon_index.h"
#include "source/hand_level.h"
#include "source/map_source.h"
#include "support/temp_dir.h"
#include "support/thread_setting.h"

namespace mapclip {
namespace {

using namespace test;

// How a town record designates its named point.
enum class Point { Named, None, Zero, OutsideFile, TextOutsideFile };

struct Town {
    std::string name;
    uint8_t recordClass = 0;
    Point point = Point::Named;
};

// Lays the towns out by hand: one tile with a named point per town, the
// name texts after the directory, and a town index in the order given.
Bytes LevelOf(const std::vector<Town>& towns) {
    HandLevel hand;
    Bytes tile, names;
    for (const Town& t : towns) {
        tile = Cat({tile, Head(t.recordClass, -1), S32(0), {1, 1}});
        names = Cat({names, Text(t.name), {0}});
    }
    hand.tiles = {{level::TileIdOf(1, 1), tile}};
    hand.afterDirectory = names;
    hand.townIndex = Bytes(towns.size() * level::kTownRecordSize, 0);
    Bytes file = hand.Build();

    uint32_t text = hand.afterDirectoryOffset;
    for (size_t i = 0; i < towns.size(); ++i) {
        const uint32_t point = hand.tileOffsets[0] + static_cast<uint32_t>(8 * i);
        const bool textInside = towns[i].point != Point::TextOutsideFile;
        StoreS32(&file[point + level::kRecordHeadSize], textInside ? static_cast<int32_t>(text) : 0x7FFFFFF0);
        text += static_cast<uint32_t>(towns[i].name.size() + 1);

        int32_t offset = static_cast<int32_t>(point);
        if (towns[i].point == Point::None) offset = -1;
        if (towns[i].point == Point::Zero) offset = 0;
        if (towns[i].point == Point::OutsideFile) offset = static_cast<int32_t>(file.size() - 4);
        uint8_t* record = &file[hand.townIndexOffset + i * level::kTownRecordSize];
        StoreS32(record + level::kTownOffPoint, offset);
        StoreS32(record + level::kTownOffGroup, -1);
    }
    return file;
}

std::vector<int32_t> S32s(const Bytes& bytes) {
    std::vector<int32_t> values;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) values.push_back(LoadS32(&bytes[i]));
    return values;
}

std::vector<int32_t> S32s(const uint8_t* p, size_t count) {
    return S32s(Bytes(p, p + 4 * count));
}

// Lexicon values as runs: each run ends at its last value number and holds
// one value from the end of the run before it.
struct LexRun {
    size_t last;
    int32_t value;
};

// The lexicon of the towns AA, AB and B.
const std::vector<LexRun> kRunsAaAbB = {{0x4141, 0}, {0x4142, 9}, {0x4200, 18}, {0xFE01, 27}, {0xFFFF, 0}};

class LexiconBuildTest : public ::testing::Test {
protected:
    void TearDown() override { CFileSeam::Reset(); }

    // Writes the level as map.bin and opens it (without a row index file).
    void OpenLevel(const std::vector<Town>& towns) {
        WriteBytes(Path(""), LevelOf(towns));
        ASSERT_EQ(m_source.Open(Wide(Path("")).c_str(), 1, false), 0);
    }
    // map.bin followed by suffix.
    std::string Path(const std::string& suffix) const { return m_dir.Path("map.bin" + suffix); }

    static void ExpectRuns(CLexiconIndex& index, const std::vector<LexRun>& runs) {
        size_t s = 0;
        for (const LexRun& run : runs) {
            for (; s <= run.last; ++s) {
                ASSERT_EQ(index.LexValue(s), run.value) << "value " << s;
            }
        }
        EXPECT_EQ(s, kLexValues);
    }

    CTempDir m_dir;
    CMapSource m_source;
    CLexiconIndex m_index;
};

TEST_F(LexiconBuildTest, BuiltLexiconValues) {
    struct Case {
        const char* what;
        std::vector<Town> towns;
        std::vector<LexRun> runs;
    };
    const std::string longName(300, 'A');
    const Case cases[] = {
        {"AA AB B", {{"AA"}, {"AB"}, {"B"}}, kRunsAaAbB},
        {"upper-cased first", {{"aa"}, {"ab"}, {"b"}}, kRunsAaAbB},
        {"bracket first of its block",
         {{"9"}, {"A[1]"}, {"B"}},
         {{0x3900, 0}, {0x4100, 9}, {0x4200, 18}, {0xFE01, 27}, {0xFFFF, 0}}},
        {"bracket not first of its block",
         {{"9"}, {"AB"}, {"A[1]"}, {"B"}},
         {{0x3900, 0}, {0x4142, 9}, {0x4200, 27}, {0xFE01, 36}, {0xFFFF, 0}}},
        {"records without a town count for positions",
         {{"AA"},
          {"AB", 0, Point::None},
          {"AC", 0, Point::OutsideFile},
          {"AD", 0, Point::TextOutsideFile},
          {"B"}},
         {{0x4141, 0}, {0x4200, 36}, {0xFE01, 45}, {0xFFFF, 0}}},
        {"empty town index", {}, {{0xFE01, 0}, {0xFFFF, 0}}},
        {"name longer than the buffer",
         {{longName}, {"B"}},
         {{0x4141, 0}, {0x4200, 9}, {0xFE01, 18}, {0xFFFF, 0}}},
        // Out of collation order: the towns whose slot was passed store
        // nothing, and the values above 65025 stay 0.
        {"out of order",
         {{"B"}, {"AA"}, {"C"}, {"\xC4X"}, {"A"}},
         {{0x4200, 0}, {0x4300, 18}, {0xC458, 27}, {0xFE01, 45}, {0xFFFF, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTempDir dir;
        CMapSource source;
        WriteBytes(dir.Path("map.bin"), LevelOf(c.towns));
        ASSERT_EQ(source.Open(dir.WidePath("map.bin").c_str(), 1, false), 0);
        CLexiconIndex index;
        index.Attach(&source);
        EXPECT_FALSE(index.LexiconMapped());
        ExpectRuns(index, c.runs);

        // The file holds the same values, and a second Attach maps it.
        const Bytes file = ReadBytes(dir.Path("map.bin.lex"));
        ASSERT_EQ(file.size(), kLexFileSize);
        std::vector<int32_t> built;
        for (size_t s = 0; s < kLexValues; ++s) built.push_back(index.LexValue(s));
        EXPECT_EQ(S32s(file), built);
        index.Attach(&source);
        EXPECT_TRUE(index.LexiconMapped());
        ExpectRuns(index, c.runs);
        index.Release();
    }
}

// A lexicon file is used only when it holds exactly the lexicon the level
// gives; any other is left as it is and the built one serves.
TEST_F(LexiconBuildTest, ExistingLexiconIsUsedOnlyWhenItAgrees) {
    const std::vector<Town> towns = {{"AA"}, {"AB"}, {"B"}};
    OpenLevel(towns);
    m_index.Attach(&m_source);
    EXPECT_EQ(m_index.LexiconState(), DerivedState::Written);
    m_index.Release();
    const Bytes fresh = ReadBytes(Path(".lex"));
    ASSERT_EQ(fresh.size(), kLexFileSize);

    Bytes foreign(kLexFileSize);
    for (size_t s = 0; s < kLexValues; ++s) StoreS32(&foreign[4 * s], static_cast<int32_t>(3 * s + 1));
    Bytes changed = fresh;
    StoreS32(&changed[4 * 0x4142], 18);
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"another map's, of the right size", foreign},
        {"all 0xFF", Bytes(kLexFileSize, 0xFF)},
        {"truncated", Bytes(fresh.begin(), fresh.end() - 1)},
        {"one value changed", changed},
        {"one value more", Cat({fresh, S32(27)})},
        {"four times as long", Cat({fresh, fresh, fresh, fresh})},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(Path(".lex"), c.file);
        CFileSeam::Reset();
        m_index.Attach(&m_source);
        EXPECT_FALSE(m_index.LexiconMapped());
        EXPECT_EQ(m_index.LexiconState(), DerivedState::Stale);
        EXPECT_EQ(m_index.LexiconStatus(), kLexOk);
        ExpectRuns(m_index, kRunsAaAbB);
        // A file of another length is never mapped.
        if (c.file.size() != kLexFileSize) {
            EXPECT_EQ(CFileSeam::Count(FileOp::Map), 0);
        }
        CFileSeam::Reset();
        m_index.Release();
        EXPECT_EQ(ReadBytes(Path(".lex")), c.file);
    }

    WriteBytes(Path(".lex"), fresh);
    m_index.Attach(&m_source);
    EXPECT_TRUE(m_index.LexiconMapped());
    EXPECT_EQ(m_index.LexiconState(), DerivedState::FromFile);
    ExpectRuns(m_index, kRunsAaAbB);
    m_index.Release();
}

TEST_F(LexiconBuildTest, LexiconThatCannotBeWrittenStillWorks) {
    OpenLevel({{"AA"}, {"AB"}, {"B"}});
    // Attach creates the .lex first; the .pc after it is written as usual.
    CFileSeam::FailAt(FileOp::Create, 1);
    EXPECT_EQ(m_index.Attach(&m_source), kLexOk);
    EXPECT_FALSE(PathExists(Path(".lex")));
    EXPECT_TRUE(PathExists(Path(".pc")));
    ExpectRuns(m_index, kRunsAaAbB);

    for (FileOp op : {FileOp::Create, FileOp::Write}) {
        CFileSeam::FailAt(op, 1);
        EXPECT_EQ(m_index.OpenOrBuildLexicon(), kLexNotWritten);
        EXPECT_FALSE(m_index.LexiconMapped());
        ExpectRuns(m_index, kRunsAaAbB);
    }
}

// Seen through 64 KiB views, a level of many towns reads its towns' points
// window by window. Each view mapping made to fail in turn: the lexicon and
// the postal-code index are written as a clean build writes them, or not at
// all; a table built while a view failed may lack towns.
TEST_F(LexiconBuildTest, DerivedFilesAreWrittenWholeOrNotAtAll) {
    const CEnvSetting budget("MAPCLIP_VIEW_BUDGET_KB", "1024");
    const CEnvSetting view("MAPCLIP_VIEW_SIZE_KB", "64");
    std::vector<Town> towns;
    for (int i = 0; i < 20000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "T%d [%d]", i, 10000 + i);
        towns.push_back({name});
    }
    WriteBytes(Path(""), LevelOf(towns));
    ASSERT_GT(ReadBytes(Path("")).size(), 4u * 64 * 1024);
    // One build; failed: whether the level was opened and then met a view
    // it could not map.
    const auto build = [this](int failView, bool& failed) {
        for (const char* suffix : {".lex", ".pc"}) std::remove(Path(suffix).c_str());
        CFileSeam::Reset();
        if (failView > 0) CFileSeam::FailAt(FileOp::View, failView);
        failed = false;
        if (m_source.Open(Wide(Path("")).c_str(), 1, false) == 0) {
            m_index.Attach(&m_source);
            m_index.Release();
            failed = m_source.ViewFailed();
        }
        m_source.Close();
        const int views = CFileSeam::Count(FileOp::View);
        CFileSeam::Reset();
        return views;
    };
    bool failed = false;
    const int views = build(0, failed);
    ASSERT_FALSE(failed);
    const Bytes lex = ReadBytes(Path(".lex"));
    const Bytes pc = ReadBytes(Path(".pc"));
    ASSERT_FALSE(lex.empty());
    ASSERT_FALSE(pc.empty());
    int metAfterOpen = 0;
    for (int n = 1; n <= views; ++n) {
        SCOPED_TRACE("view " + std::to_string(n));
        build(n, failed);
        if (failed) {
            ++metAfterOpen;
            EXPECT_FALSE(PathExists(Path(".lex")));
            EXPECT_FALSE(PathExists(Path(".pc")));
            continue;
        }
        if (PathExists(Path(".lex"))) {
            EXPECT_TRUE(ReadBytes(Path(".lex")) == lex);
        }
        if (PathExists(Path(".pc"))) {
            EXPECT_TRUE(ReadBytes(Path(".pc")) == pc);
        }
    }
    EXPECT_GT(metAfterOpen, 0);
}

class PostalIndexTest : public LexiconBuildTest {};

TEST_F(PostalIndexTest, NumericIndexListsBracketedCodes) {
    OpenLevel({
        {"Beispielort [1]"},
        {"Dorf [4711"},        // no ']'
        {"Feld ]12["},         // no ']' after the '['
        {"Hafen [22222]", 9},  // class 9
        {"Kirchberg [33333]", 0, Point::None},
        {"Musterstadt [12345]", 8},
        {"Nordheim"},  // no code
        {"Ried [66666]", 0, Point::OutsideFile},
        {"Zell [44444]", 0, Point::Zero},  // ends the walk
        {"Zug [55555]"},
    });
    EXPECT_EQ(m_index.Attach(&m_source), kLexOk);

    std::vector<int32_t> expected = {10000, 0, 12345, 45};
    expected.resize(10 * 2, 0);
    EXPECT_EQ(S32s(ReadBytes(Path(".pc"))), expected);
    EXPECT_FALSE(PathExists(Path(".pcl")));
    EXPECT_TRUE(m_index.HasPostalTable());
    ASSERT_EQ(m_index.PostalTableRecords(), 10u);
    EXPECT_EQ(S32s(m_index.PostalTable(), 20), expected);
    EXPECT_EQ(m_index.PostalLexTable(), nullptr);
}

TEST_F(PostalIndexTest, NumericValuesAreScaledAndSorted) {
    // A code of value 0 is not listed (it would read as the end of the used
    // records); a value past the s32 range is held at its largest value;
    // a code longer than 11 characters is cut to 11.
    OpenLevel({
        {"A [123456]"},           // 0: 123456
        {"B [01067]"},            // 9: 10670
        {"C []"},                 // 18: not listed
        {"D [000]"},              // 27: not listed
        {"E [123]"},              // 36: 12300
        {"F [99999999999]"},      // 45: 2147483647
        {"G [1]"},                // 54: 10000
        {"H [000000000012345]"},  // 63: cut to 00000000001, 10000
        {"I [2147483647]"},       // 72: 2147483647
        {"J [5]"},                // 81: 50000
    });
    m_index.Attach(&m_source);
    std::vector<int32_t> expected = {
        10000,      54,  //
        10000,      63,  //
        10670,      9,   //
        12300,      36,  //
        50000,      81,  //
        123456,     0,   //
        2147483647, 45,  //
        2147483647, 72,  //
    };
    expected.resize(10 * 2, 0);
    EXPECT_EQ(S32s(ReadBytes(Path(".pc"))), expected);
    EXPECT_EQ(S32s(m_index.PostalTable(), 20), expected);
}

TEST_F(PostalIndexTest, TextIndexWhenACodeIsNotANumber) {
    OpenLevel({
        {"Aberdeen [AB1 2CD]"},        // 0
        {"Bonn [53111]"},              // 9
        {"Celle [29221]"},             // 18
        {"Dorf []"},                   // 27: empty, not listed
        {"Ems [9]"},                   // 36
        {"Eck [\xC4X]"},               // 45: above 0x7F, sorts last
        {"Fjord [ABCDEFGHIJKLMNOP]"},  // 54: cut to ABCDEFGHIJK
        {"Gau [ABCDEFGHIJKA]"},        // 63: cut to the same code, keeps index order
    });
    EXPECT_EQ(m_index.Attach(&m_source), kLexOk);
    EXPECT_FALSE(PathExists(Path(".pc")));
    const std::vector<int32_t> expected = {18, 9, 36, 0, 54, 63, 45};
    EXPECT_EQ(S32s(ReadBytes(Path(".pcl"))), expected);
    EXPECT_FALSE(m_index.HasPostalTable());
    EXPECT_EQ(m_index.PostalTable(), nullptr);
    ASSERT_EQ(m_index.PostalLexEntries(), expected.size());
    EXPECT_EQ(S32s(m_index.PostalLexTable(), expected.size()), expected);
}

// A postal-code file is used only when it lists what the level gives
// (towns of equal code in any order). One that does not, and one of the
// other form, are left as they are, and while either lies there none is
// written.
TEST_F(PostalIndexTest, ExistingFilesAreUsedOnlyWhenTheyAgree) {
    // Numeric: Aue and Cham share a value. Text: the same towns with one
    // code of letters.
    const std::vector<Town> numeric = {{"Aue [1]"}, {"Bad [2]"}, {"Cham [1]"}};
    const std::vector<Town> text = {{"Aue [1]"}, {"Bad [B2]"}, {"Cham [1]"}};
    const Bytes pc = Cat({S32(10000), S32(0), S32(10000), S32(18), S32(20000), S32(9)});
    const Bytes pcl = Cat({S32(0), S32(18), S32(9)});
    enum Form { Numeric, Text };
    struct Case {
        const char* what;
        Form form;
        const Bytes* pcFile;  // null: none before the Attach
        const Bytes* pclFile;
        DerivedState state;
    };
    const Bytes pcTiesSwapped = Cat({S32(10000), S32(18), S32(10000), S32(0), S32(20000), S32(9)});
    const Bytes pcForeign = Cat({S32(10000), S32(9), S32(30000), S32(0), S32(40000), S32(18)});
    const Bytes pcAllFF(pc.size(), 0xFF);
    const Bytes pcTruncated(pc.begin(), pc.end() - 8);
    Bytes pcChanged = pc;
    StoreS32(&pcChanged[12], 9);
    const Bytes empty;
    const Bytes pclTiesSwapped = Cat({S32(18), S32(0), S32(9)});
    const Bytes pclChanged = Cat({S32(0), S32(9), S32(18)});
    const Case cases[] = {
        {".pc as built", Numeric, &pc, nullptr, DerivedState::FromFile},
        {".pc with equal values the other way round", Numeric, &pcTiesSwapped, nullptr,
         DerivedState::FromFile},
        {".pc of another map", Numeric, &pcForeign, nullptr, DerivedState::Stale},
        {".pc all 0xFF", Numeric, &pcAllFF, nullptr, DerivedState::Stale},
        {".pc truncated", Numeric, &pcTruncated, nullptr, DerivedState::Stale},
        {".pc with one position changed", Numeric, &pcChanged, nullptr, DerivedState::Stale},
        {"empty .pc", Numeric, &empty, nullptr, DerivedState::Stale},
        {"a .pcl alone", Numeric, nullptr, &pcl, DerivedState::Stale},
        {"a stale .pc and a .pcl", Numeric, &pcChanged, &pcl, DerivedState::Stale},
        {".pcl as built", Text, nullptr, &pcl, DerivedState::FromFile},
        {".pcl with equal codes the other way round", Text, nullptr, &pclTiesSwapped, DerivedState::FromFile},
        {".pcl with two entries swapped", Text, nullptr, &pclChanged, DerivedState::Stale},
        {"empty .pcl", Text, nullptr, &empty, DerivedState::Stale},
        {"a .pc alone", Text, &pc, nullptr, DerivedState::Stale},
        {"a .pc beside an agreeing .pcl", Text, &pc, &pcl, DerivedState::FromFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTempDir dir;
        WriteBytes(dir.Path("map.bin"), LevelOf(c.form == Numeric ? numeric : text));
        if (c.pcFile) WriteBytes(dir.Path("map.bin.pc"), *c.pcFile);
        if (c.pclFile) WriteBytes(dir.Path("map.bin.pcl"), *c.pclFile);
        CMapSource source;
        ASSERT_EQ(source.Open(dir.WidePath("map.bin").c_str(), 1, false), 0);
        CLexiconIndex index;
        EXPECT_EQ(index.Attach(&source), kLexOk);
        EXPECT_EQ(index.PostalState(), c.state);

        // The table in use is the level's, from the file or built.
        if (c.form == Numeric) {
            EXPECT_TRUE(index.HasPostalTable());
            ASSERT_EQ(index.PostalTableRecords(), 3u);
            const std::vector<int32_t> used = S32s(index.PostalTable(), 6);
            EXPECT_TRUE(used == S32s(pc) || (c.state == DerivedState::FromFile && used == S32s(*c.pcFile)));
            EXPECT_EQ(index.PostalLexTable(), nullptr);
        } else {
            EXPECT_FALSE(index.HasPostalTable());
            ASSERT_EQ(index.PostalLexEntries(), 3u);
            const std::vector<int32_t> used = S32s(index.PostalLexTable(), 3);
            EXPECT_TRUE(used == S32s(pcl) || (c.state == DerivedState::FromFile && used == S32s(*c.pclFile)));
        }
        index.Release();

        // Files found stay as they were, and no other is written.
        EXPECT_EQ(PathExists(dir.Path("map.bin.pc")), c.pcFile != nullptr);
        EXPECT_EQ(PathExists(dir.Path("map.bin.pcl")), c.pclFile != nullptr);
        if (c.pcFile) {
            EXPECT_EQ(ReadBytes(dir.Path("map.bin.pc")), *c.pcFile);
        }
        if (c.pclFile) {
            EXPECT_EQ(ReadBytes(dir.Path("map.bin.pcl")), *c.pclFile);
        }
    }
}

TEST_F(PostalIndexTest, PostalFileThatCannotBeWritten) {
    struct Case {
        const char* what;
        std::vector<Town> towns;
        FileOp op;
        const char* suffix;
    };
    const std::vector<Town> numeric = {{"Aue [1]"}, {"Bad [2]"}};
    const std::vector<Town> text = {{"Aue [1]"}, {"Bad [B2]"}};
    // The .lex is the first file created and written, the postal file the
    // second.
    const Case cases[] = {
        {".pc not created", numeric, FileOp::Create, ".pc"},
        {".pc short", numeric, FileOp::Write, ".pc"},
        {".pcl not created", text, FileOp::Create, ".pcl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTempDir dir;
        WriteBytes(dir.Path("map.bin"), LevelOf(c.towns));
        CMapSource source;
        ASSERT_EQ(source.Open(dir.WidePath("map.bin").c_str(), 1, false), 0);
        CLexiconIndex index;
        CFileSeam::FailAt(c.op, 2);
        EXPECT_EQ(index.Attach(&source), kLexPostalNotWritten);
        CFileSeam::Reset();
        EXPECT_TRUE(PathExists(dir.Path("map.bin.lex")));
        if (std::string(c.suffix) == ".pc") {
            // The built table stays in use; no .pcl is tried.
            EXPECT_TRUE(index.HasPostalTable());
            EXPECT_EQ(S32s(index.PostalTable(), 4), (std::vector<int32_t>{10000, 0, 20000, 9}));
            EXPECT_FALSE(PathExists(dir.Path("map.bin.pcl")));
        } else {
            EXPECT_FALSE(index.HasPostalTable());
            EXPECT_EQ(index.PostalLexTable(), nullptr);
            EXPECT_EQ(index.PostalLexEntries(), 0u);
            EXPECT_FALSE(PathExists(dir.Path("map.bin.pcl")));
            EXPECT_FALSE(PathExists(dir.Path("map.bin.pc")));
        }
    }
}

TEST_F(LexiconBuildTest, ReleaseAndReattach) {
    OpenLevel({{"AA"}, {"AB [1]"}});
    CTempDir other;
    WriteBytes(other.Path("map.bin"), LevelOf({{"B [X]"}}));
    CMapSource second;
    ASSERT_EQ(second.Open(other.WidePath("map.bin").c_str(), 1, false), 0);

    m_index.Attach(&m_source);
    EXPECT_EQ(m_index.LexValue(0x4142), 9);
    EXPECT_TRUE(m_index.HasPostalTable());
    // A second Attach without Release gives the first level's tables up.
    m_index.Attach(&second);
    EXPECT_EQ(m_index.Source(), &second);
    EXPECT_EQ(m_index.LexValue(0x4220), 0);  // the pair (B, blank)
    EXPECT_EQ(m_index.LexValue(0x4221), 9);
    EXPECT_FALSE(m_index.HasPostalTable());
    ASSERT_EQ(m_index.PostalLexEntries(), 1u);

    EXPECT_EQ(m_index.Release(), kLexOk);
    EXPECT_EQ(m_index.Release(), kLexOk);
    EXPECT_EQ(m_index.LexValue(0), -1);
    EXPECT_EQ(m_index.PostalTable(), nullptr);
    EXPECT_EQ(m_index.PostalLexTable(), nullptr);
    EXPECT_EQ(m_index.PostalLexEntries(), 0u);
    EXPECT_EQ(m_index.Source(), &second);

    // A reader without an open level gives no tables and writes nothing.
    second.Close();
    EXPECT_EQ(m_index.Attach(&second), kLexPostalNotWritten);
    EXPECT_EQ(m_index.Attach(nullptr), kLexPostalNotWritten);
    EXPECT_EQ(m_index.LexValue(0), -1);
    EXPECT_FALSE(m_index.HasPostalTable());
}

}  // namespace
}  // namespace mapclip
