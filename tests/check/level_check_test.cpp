#include "check/level_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "check/clip_fixture.h"
#include "io/bytes.h"
#include "io/file_helpers.h"
#include "source/hand_level.h"
#include "source/level_format.h"
#include "source/records.h"

namespace mapclip {
namespace {

using mapgen::Bytes;
using mapgen::CLevelBuilder;
using mapgen::RecordRef;
using test::ClipFixture;
using test::Describe;
using test::OfferedTile;
using namespace level;

// A base level of five tiles and four towns. Tile A is offered whole, B
// and E partly (threshold 3 drops B's class-5 line and its area, and E's
// class-4 line), C not at all, and D, which holds only an area, partly:
// nothing of it is kept, but it widens the bounds.
struct SampleLevel {
    CLevelBuilder b;
    uint32_t a = 0, bt = 0, c = 0, d = 0, e = 0;
    uint32_t altdorf = 0, haupt = 0, ring = 0, bahnhof = 0, berg = 0, bergweg = 0, feldweg = 0, dropped = 0;
    uint32_t eLine = 0;

    SampleLevel() {
        b.SetSupplierName("NAVTEQ");
        b.SetPrefixTable({"DS", {{"Rue ", 33, 0}}});
        mapgen::NamedLineOptions negative;
        negative.negativeRef = true;

        a = b.AddTile(2, 3);
        b.AddArea(a, 9, 0, {{1, 1}, {9, 1}, {9, 9}});
        altdorf = b.AddNamedPoint(a, 2, 0, "Altdorf [12345]", {5, 5});
        haupt = b.AddNamedLine(a, 3, 0, mapgen::PrefixedText("Haupt", 1), {{5, 5}, {6, 6}});
        bahnhof = b.AddNamedLine(a, 4, 0, "Bahnhof", {{3, 3}, {4, 4}}, {false, Bytes{7, 7, 7}, false});
        ring = b.AddNamedLine(a, 2, 0, "Ring", {{6, 6}, {7, 7}}, negative);
        b.AddLine(a, 1, 0, {{0, 0}, {250, 250}});

        bt = b.AddTile(2, 4);
        b.AddArea(bt, 1, 0, {{1, 1}, {2, 2}});
        berg = b.AddNamedPoint(bt, 1, 0, "Berg [23456]", {100, 100});
        b.AddPoint(bt, 2, 0, {3, 3});
        bergweg = b.AddNamedLine(bt, 3, 0, "Bergweg", {{100, 100}, {110, 110}});
        dropped = b.AddLine(bt, 5, 0, {{1, 1}, {2, 2}});
        feldweg = b.AddNamedLine(bt, 2, 0, "Feldweg", {{100, 100}, {90, 90}});

        e = b.AddTile(2, 5);
        b.AddPoint(e, 1, 0, {7, 7});
        eLine = b.AddLine(e, 4, 0, {{1, 1}, {2, 2}});

        c = b.AddTile(3, 3);
        const uint32_t cham = b.AddNamedPoint(c, 1, 0, "Cham [34567]", {5, 5});
        const uint32_t chamweg = b.AddNamedLine(c, 2, 0, "Chamweg", {{5, 5}, {6, 6}});

        d = b.AddTile(4, 5);
        b.AddArea(d, 1, 0, {{1, 1}, {2, 2}});

        b.AddTown({RecordRef{a, altdorf}, true, {RecordRef{a, haupt}, RecordRef{a, ring}}, 49});
        b.AddTown(
            {RecordRef{bt, berg}, true, {RecordRef{bt, bergweg}, RecordRef{bt, feldweg}, std::nullopt}, 49});
        b.AddTown({RecordRef{c, cham}, true, {RecordRef{c, chamweg}}, 43});
        b.AddTown({std::nullopt, false, {}, 7});
    }
    std::vector<OfferedTile> Offered() const { return {{a, true}, {bt, false}, {e, false}, {d, false}}; }
};

class LevelCheckTest : public ClipFixture {};

TEST_F(LevelCheckTest, AWellFormedClipPasses) {
    SampleLevel s;
    Clip(s.b, s.Offered());
    const check::Report report = CheckClip();
    EXPECT_TRUE(report.Ok()) << Describe(report);
    EXPECT_EQ(report.lostTownPoints, 0u) << Describe(report);
    EXPECT_EQ(report.lostStreetLines, 0u) << Describe(report);
    // The bounds reach tile D, of which nothing was kept: worth a note only.
    ASSERT_EQ(report.notes.size(), 1u) << Describe(report);
    EXPECT_NE(report.notes[0].message.find("maximum x index (at 280) is 4, wider than 2"), std::string::npos);

    // Each level also passes on its own.
    for (const std::string* path : {&m_src, &m_dst}) {
        check::Report alone;
        check::CheckLevel(test::Wide(*path), 1, true, alone);
        EXPECT_TRUE(alone.Ok()) << Describe(alone);
    }
}

// Told the clip's threshold, the checker holds each clipped tile to it:
// told another, it finds the tiles that keep or drop a class they should
// not (B keeps class 3, E drops its class-4 line).
TEST_F(LevelCheckTest, ClippedTilesKeepTheClassesOfTheClipsThreshold) {
    SampleLevel s;
    Clip(s.b, s.Offered());
    const struct {
        int32_t told;
        const char* finding;
    } cases[] = {{2, "keeps a record of class 3, above the clip's class threshold 2"},
                 {4, "of class 4, which the clip's class threshold 4 keeps"}};
    for (const auto& c : cases) {
        check::Report report;
        check::CheckClippedLevel(test::Wide(m_src), test::Wide(m_dst), 1, report, c.told);
        EXPECT_TRUE(report.Mentions(c.finding)) << c.told << "\n" << Describe(report);
        EXPECT_EQ(report.ErrorCount(), 1u) << Describe(report);
    }
}

// The parts of a level file, read from its bytes, so that a test can
// address what it damages.
struct Parsed {
    Bytes bytes;

    uint32_t U32(size_t at) const { return LoadU32(&bytes[at]); }
    uint32_t Entry(uint32_t i) const { return U32(kOffCountsDefault + kCountDirectoryOffset) + 8 * i; }
    uint32_t TownRecord(uint32_t i) const { return U32(kOffCountsDefault + kCountTownIndexOffset) + 9 * i; }
    uint32_t Group(uint32_t town) const { return U32(TownRecord(town) + kTownOffGroup); }
    // File offsets of the records of directory entry i.
    std::vector<uint32_t> Records(uint32_t i) const {
        std::vector<uint32_t> out;
        const uint8_t* end = bytes.data() + U32(Entry(i + 1) + kDirOffOffset);
        for (const uint8_t* p = bytes.data() + U32(Entry(i) + kDirOffOffset); p < end;
             p += RecordSize(p, end))
            out.push_back(static_cast<uint32_t>(p - bytes.data()));
        return out;
    }
    uint32_t Record(uint32_t tile, uint32_t record) const { return Records(tile)[record]; }
};

void Put32(Bytes& b, size_t at, uint32_t v) {
    StoreU32(&b[at], v);
}

TEST_F(LevelCheckTest, CorruptionsAreCaughtWithAClearMessage) {
    SampleLevel s;
    Clip(s.b, s.Offered());
    ASSERT_TRUE(CheckClip().Ok());
    Parsed t{test::ReadBytes(m_dst)};
    // The kept records: tile A (entry 0) whole; of tile B (entry 1) the
    // named point, the point and the two named lines.
    const uint32_t altdorf = t.Record(0, 1), haupt = t.Record(0, 2), ring = t.Record(0, 4),
                   lastOfA = t.Record(0, 5);
    const uint32_t berg = t.Record(1, 0), bergweg = t.Record(1, 2);

    struct Case {
        const char* what;
        const char* file;                    // in the test folder
        std::function<void(Bytes&)> damage;  // null: the file is removed
        const char* expected;
    };
    const Case cases[] = {
        {"a name reference moved to another text", "dst.bin",
         [&](Bytes& b) { Put32(b, haupt + 2, t.U32(altdorf + 2)); }, "names \"Altdorf [12345]\""},
        {"a name reference outside the name texts", "dst.bin", [&](Bytes& b) { Put32(b, berg + 2, 5); },
         "lies outside the name texts"},
        {"a named line that lost its name", "dst.bin", [&](Bytes& b) { Put32(b, bergweg + 2, 0xFFFFFFFF); },
         "lost its name"},
        {"a town record pointing into the middle of a record", "dst.bin",
         [&](Bytes& b) { Put32(b, t.TownRecord(0), altdorf + 2); },
         "lands in the middle of the named point record"},
        {"a town record pointing at a point the source's town did not keep", "dst.bin",
         [&](Bytes& b) { Put32(b, t.TownRecord(2), berg); }, "which was not kept"},
        {"a street group offset off its group", "dst.bin",
         [&](Bytes& b) { Put32(b, t.TownRecord(1) + kTownOffGroup, t.Group(1) + 2); },
         "is not the start of a group"},
        {"a street slot pointing at the wrong line", "dst.bin",
         [&](Bytes& b) { Put32(b, t.Group(0) + 2, ring); }, "not the kept copy"},
        {"a bound off by one", "dst.bin", [&](Bytes& b) { Put32(b, kOffMinY, 4); }, "minimum y index"},
        {"an unsorted directory", "dst.bin",
         [&](Bytes& b) {
             Put32(b, t.Entry(0), t.U32(t.Entry(1)));
             Put32(b, t.Entry(1), t.U32(t.Entry(0)));
         },
         "not sorted by ascending TileId"},
        {"a record running past its tile", "dst.bin", [&](Bytes& b) { b[lastOfA + 1] = 100; },
         "runs past the tile's end"},
        {"a kept record changed", "dst.bin", [&](Bytes& b) { b[lastOfA + 2] ^= 1; }, "no copy of a record"},
        {"a carried header byte changed", "dst.bin", [&](Bytes& b) { b[100] ^= 1; }, "header byte 100"},
        {"the cut-out mark cleared", "dst.bin", [&](Bytes& b) { b[kOffCutOutMark] = 0; }, "cut-out mark"},
        // Damage to the source makes the target look as if the writer had
        // dropped records it keeps elsewhere.
        {"a partial tile that drops a record of a class it keeps", "src.bin",
         [&](Bytes& b) {
             b[m_level.layout.RecordOffset({s.bt, s.dropped})] = RecordHeadByte(1, 0);
         },
         "keeps a record of class 3 but drops the source's line record"},
        {"partial tiles that disagree on the class threshold", "src.bin",
         [&](Bytes& b) {
             b[m_level.layout.RecordOffset({s.e, s.eLine})] = RecordHeadByte(2, 0);
         },
         "fit no single class threshold"},
        {"a stale row index", "dst.bin.c", [&](Bytes& b) { Put32(b, 4, 0); }, "row index value 1 is 0"},
        {"a missing row index", "dst.bin.c", nullptr, "row index file is missing"},
        {"a stale lexicon", "dst.bin.lex", [&](Bytes& b) { Put32(b, 4 * 0x4141, 999); },
         "lexicon value 16705 (pair 'A','A') is 999"},
        {"a stale postal-code index", "dst.bin.pc",
         [&](Bytes& b) { std::swap_ranges(b.begin(), b.begin() + 8, b.begin() + 8); },
         "not in ascending order"},
        {"a missing source", "src.bin", nullptr, "cannot be compared with its source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = m_dir.Path(c.file);
        const Bytes original = test::ReadBytes(path);
        if (c.damage) {
            Bytes damaged = original;
            c.damage(damaged);
            ASSERT_NE(damaged, original);
            test::WriteBytes(path, damaged);
        } else {
            std::remove(path.c_str());
        }
        const check::Report report = CheckClip();
        EXPECT_TRUE(report.Mentions(c.expected)) << Describe(report);
        // Every message names the file it is about.
        for (const check::Finding& e : report.errors)
            EXPECT_NE(e.message.find(m_dir.Dir()), std::string::npos) << e.message;
        test::WriteBytes(path, original);
    }
    EXPECT_TRUE(CheckClip().Ok());
}

// A tile that runs to the very end of the file and ends in a single byte:
// the byte is too short for a record head, and the head is not read (it
// would lie past the file).
TEST_F(LevelCheckTest, SingleByteAtTheEndOfTheFileEndsTheTile) {
    test::HandLevel hand;
    hand.tiles = {{TileIdOf(2, 3), {}}};
    hand.afterDirectory = {33, 0};  // no prefix table, one empty name text
    Bytes file = hand.Build();
    const auto tileStart = static_cast<uint32_t>(file.size());
    const Bytes records = test::Cat({test::Point(2, 1, 1), {0x21}});
    file.insert(file.end(), records.begin(), records.end());
    StoreU32(&file[hand.directoryOffset + kDirOffOffset], tileStart);
    StoreU32(&file[hand.directoryOffset + kDirEntrySize + kDirOffOffset], static_cast<uint32_t>(file.size()));
    const std::string path = m_dir.Path("end.bin");
    test::WriteBytes(path, file);
    check::Report report;
    check::CheckLevel(test::Wide(path), 1, true, report);
    EXPECT_TRUE(report.Mentions("too short for a record head")) << Describe(report);
}

// Damaged copies of a good clip, beside which lie the clip's own row index,
// lexicon and postal-code index: the checker must report each damage, and
// never read outside its buffers (the sanitizer build watches those; reads
// past a mapped file it does not see, hence the end-of-file case above).
TEST_F(LevelCheckTest, MalformedBytesNeverCrashTheChecker) {
    SampleLevel s;
    Clip(s.b, s.Offered());
    const Bytes good = test::ReadBytes(m_dst);
    const std::string cut = m_dir.Path("cut.bin");
    for (const char* side : {".c", ".lex", ".pc"})
        test::WriteBytes(cut + side, test::ReadBytes(m_dst + side));
    // The clip check runs every check of the level on its own as well.
    auto check = [&](const Bytes& bytes) {
        test::WriteBytes(cut, bytes);
        check::Report report;
        check::CheckClippedLevel(test::Wide(m_src), test::Wide(cut), 1, report);
        return report;
    };
    ASSERT_TRUE(check(good).Ok());
    // The mapping of an empty file fails with a diagnostic; it is expected.
    const DiagnosticSink before = SetDiagnosticSink([](const std::wstring&) {});
    for (size_t length = 0; length < good.size(); ++length) {
        const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(check(truncated).Ok()) << "cut to " << length << " bytes";
    }
    for (size_t at = 0; at < good.size(); ++at) {
        for (uint8_t mask : {uint8_t{0x01}, uint8_t{0xFF}}) {
            Bytes flipped = good;
            flipped[at] ^= mask;
            EXPECT_FALSE(check(flipped).Ok()) << "byte " << at << " ^ " << int{mask};
        }
    }
    SetDiagnosticSink(before);
}

TEST_F(LevelCheckTest, OverviewTilesAreCheckedAsWholeCopies) {
    // An overview tile keeps every byte, also records above every class
    // limit and those after an end mark; only the names move. Overview
    // levels of a cut keep no town entries, in every cut: that is no lost
    // point, and no note tells of it.
    CLevelBuilder b;
    b.SetSupplierTag(2);
    b.SetScale(10);
    const uint32_t dropped = b.AddTile(1, 1);
    b.AddNamedPoint(dropped, 1, 0, "Au", {1, 1});
    const uint32_t t = b.AddTile(2, 3);
    const uint32_t point = b.AddNamedPoint(t, 9, 0, "Ort", {5, 5});
    b.AddNamedLine(t, 12, 0, "Weg", {{1, 1}, {2, 2}});
    b.AddPoint(t, kPointClassStop, 0, {0, 0});
    b.AddRawRecord(t, {0xFF, 0xFF, 0xFF});
    b.AddTown({RecordRef{t, point}, true, {}, 0});
    Clip(b, {{t, false}}, 3, 10, ".ov2");
    check::Report report = CheckClip();
    EXPECT_TRUE(report.Ok()) << Describe(report);
    EXPECT_EQ(report.lostTownPoints, 0u);
    EXPECT_FALSE(report.Mentions("holds -1")) << Describe(report);

    Parsed target{test::ReadBytes(m_dst)};
    Bytes damaged = target.bytes;
    damaged[target.U32(target.Entry(1) + kDirOffOffset) - 1] ^=
        1;  // the tile's last byte, after its end mark
    test::WriteBytes(m_dst, damaged);
    report = CheckClip();
    EXPECT_TRUE(report.Mentions("the bytes after its end mark")) << Describe(report);
}

TEST_F(LevelCheckTest, LostReferencesAreCountedNotErrors) {
    // The writer gives no street slot to a line whose name is one byte long.
    CLevelBuilder b;
    b.SetSupplierTag(2);
    const uint32_t t = b.AddTile(1, 1);
    const uint32_t shortName = b.AddNamedLine(t, 1, 0, "X", {{1, 1}, {2, 2}});
    const uint32_t longName = b.AddNamedLine(t, 1, 0, "Xweg", {{1, 1}, {2, 2}});
    b.AddTown({RecordRef{t, b.AddNamedPoint(t, 1, 0, "Ort", {3, 3})},
               true,
               {RecordRef{t, shortName}, RecordRef{t, longName}},
               0});
    Clip(b, {{t, false}});
    const check::Report report = CheckClip();
    EXPECT_TRUE(report.Ok()) << Describe(report);
    EXPECT_EQ(report.lostTownPoints, 0u);
    EXPECT_EQ(report.lostStreetLines, 1u);
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].message.find("holds -1, though the named line it designates in the source"),
              std::string::npos)
        << report.notes[0].message;
}

// Two town records may designate one named point, and two street slots one
// line (a town listed under two names, a street of two towns): each must
// follow the kept record, not only the first.
TEST_F(LevelCheckTest, EveryEntryOfASharedRecordFollowsItsCopy) {
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole tile" : "clipped tile");
        CLevelBuilder b;
        b.SetSupplierTag(2);
        const uint32_t t = b.AddTile(1, 1);
        b.AddPoint(t, 1, 0, {1, 1});  // so that the named records move
        const RecordRef street{t, b.AddNamedLine(t, 2, 0, "Ringweg", {{10, 10}, {20, 20}})};
        const RecordRef point{t, b.AddNamedPoint(t, 1, 0, "Doppelort", {15, 15})};
        for (int k = 0; k < 2; ++k) b.AddTown({point, true, {street}, 0});
        Clip(b, {{t, whole}});
        const check::Report report = CheckClip();
        EXPECT_TRUE(report.Ok()) << Describe(report);
        EXPECT_EQ(report.lostTownPoints + report.lostStreetLines, 0u) << Describe(report);
    }
}

}  // namespace
}  // namespace mapclip
