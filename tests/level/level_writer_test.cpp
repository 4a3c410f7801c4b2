/*
 * Checks what a level writer puts into its target when only some tiles of a source level are
 * offered: which tiles and records stay, and how offsets to names, towns and streets are
 * rewritten. A test fills a CLevelBuilder, MakeSource writes and opens the source and sets the
 * paths, MakeWriter prepares the writer and runs its copy passes, ProcessTile offers tiles, and
 * Finish finalises and reopens the result. Target data can be read only after Finish. Expectations
 * look at it through CMapSource or as raw bytes from TargetView(), so they spell out record sizes
 * and offsets as numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "io/bytes.h"
#include "io/file_helpers.h"
#include "io/platform.h"
#include "level/writer_fixture.h"
#include "source/records.h"

namespace mapclip {
namespace {

using mapgen::CLevelBuilder;
using mapgen::Record;
using mapgen::RecordRef;
using mapgen::RecordType;
using mapgen::Town;
using test::WriterFixture;
using namespace level;

// Head bytes of the records of a tile of the written level.
std::vector<std::string> Classes(CMapSource& level, uint32_t tileId) {
    std::vector<std::string> out;
    const uint8_t* entry = level.FindTile(tileId);
    // The id is compared as well as the pointer, so an entry of another tile counts as no match. A
    // tile the level lacks gives an empty list.
    if (!entry || CMapSource::EntryTileId(entry) != tileId) return out;
    const CMapSource::TileBytes tile = level.Tile(entry);
    const uint8_t* end = tile.end;
    for (const uint8_t* p = tile.begin; p < end;) {
        // A size of 0 would leave p where it is, so the walk ends there with the records read so
        // far.
        const size_t size = RecordSize(p, end);
        if (!size) break;
        const RecordHead head = ReadRecordHead(p);
        // The count tells the kinds apart: 0 is an area, 1 or -1 a point, anything else a line. A
        // negative count marks a named record, a difference not shown here, so a named line of
        // class 3 also becomes "l3".
        std::string kind(1, head.count == 0 ? 'a' : (head.count == 1 || head.count == -1) ? 'p' : 'l');
        kind.append(std::to_string(head.recordClass));
        out.push_back(kind);
        p += size;
    }
    return out;
}

TEST_F(WriterFixture, AWriterOfferedNoTileWritesAValidEmptyLevel) {
    CLevelBuilder b;
    b.SetSupplierTag(2);
    const uint32_t t = b.AddTile(3, 4);
    const uint32_t street = b.AddNamedLine(t, 2, 0, "Weg", {{1, 1}, {2, 2}});
    Town town;
    town.point = RecordRef{t, b.AddNamedPoint(t, 1, 0, "Ort", {5, 5})};
    town.streets = {RecordRef{t, street}};
    b.AddTown(town);
    MakeSource(b);
    MakeWriter();
    ASSERT_EQ(Finish(), 0);

    const mapgen::LevelLayout& src = m_level.layout;
    // The two differences add up to fileSize - prefixTableOffset: everything from the prefix table
    // to the end of the source is expected at full length, though no tile is written.
    const int32_t copied = static_cast<int32_t>(src.fileSize - src.nameTextsOffset) +
                           static_cast<int32_t>(src.nameTextsOffset - src.prefixTableOffset);
    // One 8-byte directory entry remains even without tiles. It has id 0 and the offset 288 + 26 =
    // 314, as checked below.
    EXPECT_EQ(GetFileSizeByName(m_targetPath.c_str()), 288 + 26 + 8 + copied);
    ASSERT_NE(TargetView(), nullptr);
    EXPECT_EQ(m_target.TileCount(), 0u);
    EXPECT_EQ(CMapSource::EntryTileId(m_target.Directory()), 0u);
    EXPECT_EQ(CMapSource::EntryOffset(m_target.Directory()), 314u);
    for (size_t at : {kOffMinX, kOffMinY, kOffMaxX, kOffMaxY}) EXPECT_EQ(LoadS32(TargetView() + at), 0) << at;
    EXPECT_TRUE(m_target.IsCutOut());
    // The town keeps its group (moved with the street index), but no point;
    // the group's slot no line.
    ASSERT_EQ(m_target.TownCount(), 1u);
    // A town record starts with the offset of its named point and has that of its street group at
    // +4. The tile holding "Ort" was not written, so the point becomes -1.
    EXPECT_EQ(LoadS32(m_target.TownIndex()), -1);
    const int32_t group = LoadS32(m_target.TownIndex() + 4);
    EXPECT_EQ(group, m_target.StreetIndexOffset());
    EXPECT_EQ(LoadU16(m_target.StreetIndex()), 1);
    EXPECT_EQ(LoadS32(m_target.StreetIndex() + 2), -1);
    // No part file is left.
    for (int part = 0; part < kPartCount; ++part)
        EXPECT_FALSE(test::PathExists(m_targetPath + os::Narrow(kPartSuffixes[part]))) << part;
}

TEST_F(WriterFixture, WholeTilesKeepEveryNameOnItsText) {
    CLevelBuilder b;
    b.SetSupplierName("NAVTEQ");
    b.SetPrefixTable({"DS", {{"Rue ", 33, 0}}});
    const uint32_t t1 = b.AddTile(3, 4);
    const uint32_t t2 = b.AddTile(3, 5);
    const uint32_t t3 = b.AddTile(4, 1);
    b.AddArea(t1, 9, 0, {{1, 1}, {9, 1}, {9, 9}});
    const uint32_t point = b.AddNamedPoint(t1, 2, 0, "Ort [12345]", {5, 5});
    const uint32_t street = b.AddNamedLine(t1, 3, 0, mapgen::PrefixedText("Haupt", 1), {{1, 1}, {2, 2}});
    b.AddNamedLine(t2, 2, 0, "Attached", {{3, 3}, {4, 4}}, {true, mapgen::Bytes{7, 7, 7}, false});
    b.AddLine(t3, 1, 0, {{0, 0}, {250, 250}});
    Town town;
    town.point = RecordRef{t1, point};
    town.streets = {RecordRef{t1, street}};
    b.AddTown(town);
    MakeSource(b);
    MakeWriter();
    // Tile (3, 5) is left out.
    EXPECT_EQ(m_writer->ProcessTile(TileId(t1), true, nullptr), 0);
    EXPECT_EQ(m_writer->ProcessTile(TileId(t3), true, nullptr), 0);
    ASSERT_EQ(Finish(), 0);

    ASSERT_EQ(m_target.TileCount(), 2u);
    EXPECT_EQ(Classes(m_target, TileId(t1)), (std::vector<std::string>{"a9", "p2", "l3"}));
    EXPECT_TRUE(m_target.HasPrefixTable());
    // The area is 10 bytes, the named point 8.
    const uint8_t* tile = TargetTileBegin(m_target.FindTile(TileId(t1)));
    const uint8_t* keptPoint = tile + 10;
    const uint8_t* keptStreet = tile + 18;
    EXPECT_STREQ(m_target.TextAt(LoadS32(keptPoint + 2)), "Ort [12345]");
    const LineDescriptor line = m_target.DecodeLineHeadAt(keptStreet - TargetView());
    ASSERT_TRUE(line.valid);
    // "Haupt" was stored with a reference to prefix 1, so "Rue " can come only from the prefix
    // table. This covers the table's copy as well as the name offset.
    EXPECT_EQ(m_target.ExpandNameCopy(m_target.TextAt(line.nameOffset), false), "Rue Haupt");
    // The town and street index point at the kept records.
    EXPECT_EQ(LoadS32(m_target.TownIndex()), keptPoint - TargetView());
    const int32_t group = LoadS32(m_target.TownIndex() + 4);
    EXPECT_EQ(LoadS32(TargetView() + group + 2), keptStreet - TargetView());
    // Bounds of the tiles written, the counts, the new row index.
    EXPECT_EQ(LoadS32(TargetView() + kOffMinX), 3);
    EXPECT_EQ(LoadS32(TargetView() + kOffMaxX), 4);
    EXPECT_EQ(LoadS32(TargetView() + kOffMinY), 1);
    EXPECT_EQ(LoadS32(TargetView() + kOffMaxY), 4);
    // Columns 3 and 4 give one value each and a closing value follows, 3 in all.
    EXPECT_EQ(m_target.RowIndexSize(), 3u);
    EXPECT_TRUE(test::PathExists(m_targetPath + ".lex"));
    // The town's code [12345] is a number, which gives the .pc form of the postal index; a code
    // with letters would give a .pcl.
    EXPECT_TRUE(test::PathExists(m_targetPath + ".pc"));
}

TEST_F(WriterFixture, ReferenceShiftRules) {
    // Tile (2, 2) holds the references; tile (2, 3) of 12 bytes is left out,
    // so the name texts move by -(12 + 8) = -20.
    CLevelBuilder b;
    b.SetSupplierTag(2);
    const uint32_t kept = b.AddTile(2, 2);
    const uint32_t dropped = b.AddTile(2, 3);
    // Adds a named record whose reference is stored as given instead of leading to a text of the
    // builder. The type fixes the shape: one position for a point, two for a line.
    auto named = [&](RecordType type, int32_t ref, mapgen::Bytes attached = {}) {
        Record r;
        r.type = type;
        r.recordClass = 1;
        r.points = type == RecordType::NamedPoint ? std::vector<mapgen::LocalPoint>{{1, 1}}
                                                  : std::vector<mapgen::LocalPoint>{{1, 1}, {2, 2}};
        r.rawRef = ref;
        r.hasAttached = !attached.empty();
        r.body = attached;
        b.AddRecord(kept, r);
    };
    named(RecordType::NamedLine, -105);
    named(RecordType::NamedLine, 1000000107, {5, 6});
    named(RecordType::NamedLine, 2);
    named(RecordType::NamedLine, -1);
    named(RecordType::NamedPoint, 40);
    // Three unnamed points of 4 bytes make up the 12 bytes; the other 8 are the tile's directory
    // entry.
    for (int i = 0; i < 3; ++i) b.AddPoint(dropped, 1, 0, {1, 1});
    MakeSource(b);
    MakeWriter();
    ASSERT_EQ(m_writer->ProcessTile(TileId(kept), true, nullptr), 0);
    ASSERT_EQ(Finish(), 0);
    const uint8_t* tile = TargetTileBegin(m_target.FindTile(TileId(kept)));
    std::vector<int32_t> refs;
    const uint8_t* end = TargetTileEnd(m_target.FindTile(TileId(kept)));
    for (const uint8_t* p = tile; p < end; p += RecordSize(p, end)) refs.push_back(LoadS32(p + 2));
    // The shift brings references 20 closer to zero: -105 becomes -85, 1000000107 becomes
    // 1000000087 and 40 becomes 20. The 2 would land at -18 and is given up as -1, while -1 names
    // no text and stays.
    EXPECT_EQ(refs, (std::vector<int32_t>{-85, 1000000087, -1, -1, 20}));
}

TEST_F(WriterFixture, TownGroupShift) {
    CLevelBuilder b;
    b.SetSupplierTag(2);
    const uint32_t t = b.AddTile(1, 1);
    const uint32_t dropped = b.AddTile(1, 2);
    b.AddPoint(dropped, 1, 0, {1, 1});
    for (const char* name : {"A", "B"}) {
        Town town;
        town.point = RecordRef{t, b.AddNamedPoint(t, 1, 0, name, {1, 1})};
        town.hasGroup = false;
        b.AddTown(town);
    }
    // MakeSource builds and writes in one go, but here the group offset has to change between the
    // two. Its steps are therefore repeated, including the paths that MakeWriter and Finish rely
    // on; m_scale keeps its initial 1.
    std::string error;
    ASSERT_TRUE(b.Build(m_level, &error)) << error;
    // Town A's group: the street index offset + 10; town B's: -1.
    mapgen::Bytes bytes = m_level.bytes;
    const uint32_t townIndex = m_level.layout.townIndexOffset;
    StoreS32(&bytes[townIndex + 4], static_cast<int32_t>(m_level.layout.streetIndexOffset + 10));
    m_level.bytes = bytes;
    m_sourcePath = m_dir.Path("src.bin");
    m_targetPath = m_dir.Path("dst.bin");
    ASSERT_TRUE(mapgen::WriteLevel(m_level, test::Wide(m_sourcePath), true, &error));
    ASSERT_EQ(m_source.Open(test::Wide(m_sourcePath).c_str(), 1, true), 0);
    MakeWriter();
    ASSERT_EQ(m_writer->ProcessTile(TileId(t), true, nullptr), 0);
    ASSERT_EQ(Finish(), 0);
    // Leaving tile (1, 2) out moves the street index, so an offset copied unchanged would be
    // wrong. The distance of 10 into the index is what must survive.
    EXPECT_EQ(LoadS32(m_target.TownIndex() + 4), m_target.StreetIndexOffset() + 10);
    // Town records are 9 bytes long, so 9 + 4 is the second town's group field. Its -1 means no
    // group and must not be shifted.
    EXPECT_EQ(LoadS32(m_target.TownIndex() + 9 + 4), -1);
}

TEST_F(WriterFixture, PartialTilesKeepPointsAndLinesUpToTheThreshold) {
    CLevelBuilder b;
    b.SetSupplierTag(2);
    const uint32_t mixed = b.AddTile(5, 5);
    const uint32_t areas = b.AddTile(9, 9);
    const uint32_t stopped = b.AddTile(6, 5);
    // With the threshold of 3 used below, this tile loses its area and the line of class 4. The
    // line of class 3 equals the threshold and stays, as do both points.
    b.AddArea(mixed, 1, 0, {{1, 1}, {2, 2}});
    b.AddPoint(mixed, 1, 0, {1, 1});
    b.AddLine(mixed, 3, 0, {{1, 1}, {2, 2}, {3, 3}});
    b.AddLine(mixed, 4, 0, {{1, 1}, {2, 2}});
    b.AddPoint(mixed, 2, 0, {2, 2});
    b.AddArea(areas, 1, 0, {{1, 1}, {2, 2}});
    b.AddPoint(stopped, 1, 0, {1, 1});
    b.AddLine(stopped, 7, 0, {{1, 1}, {2, 2}});
    // Its absence from the result shows that the walk stops at the class-7 line instead of
    // skipping just that record.
    b.AddPoint(stopped, 1, 0, {1, 1});
    MakeSource(b);
    MakeWriter(3);
    PositionPairs pairs;
    ASSERT_EQ(m_writer->ProcessTile(TileId(mixed), false, &pairs), 0);
    // One line kept, from byte 13 of the source tile (after the area's 8
    // bytes and the point's 4) to the first byte after the point in the
    // target tile.
    ASSERT_EQ(pairs.count, 1);
    // Positions count from 1: 8 + 4 + 1 = 13 in the source, 4 + 1 = 5 in the target, where the
    // area's 8 bytes are gone.
    EXPECT_EQ(pairs.source[0], 13);
    EXPECT_EQ(pairs.target[0], 5);
    ASSERT_EQ(m_writer->ProcessTile(TileId(areas), false, &pairs), 0);
    // pairs is reused from the call before, so its count has to be set back from 1 to 0.
    EXPECT_EQ(pairs.count, 0);
    ASSERT_EQ(m_writer->ProcessTile(TileId(stopped), true, nullptr), 0);
    ASSERT_EQ(Finish(), 0);

    EXPECT_EQ(Classes(m_target, TileId(mixed)), (std::vector<std::string>{"p1", "l3", "p2"}));
    // A tile of areas only writes nothing and has no entry, yet widens the
    // bounds.
    EXPECT_EQ(m_target.TileCount(), 2u);
    EXPECT_EQ(LoadS32(TargetView() + kOffMaxX), 9);
    EXPECT_EQ(LoadS32(TargetView() + kOffMaxY), 9);
    // A class-7 record ends a whole tile's walk.
    EXPECT_EQ(Classes(m_target, TileId(stopped)), (std::vector<std::string>{"p1"}));
}

TEST_F(WriterFixture, ManyKeptLinesAllGetTheirPairs) {
    CLevelBuilder b;
    b.SetSupplierTag(2);
    const uint32_t t = b.AddTile(5, 5);
    // Each of these lines takes 6 bytes, a 2-byte head and two positions of 2 bytes, so line k
    // starts at byte 6 * k.
    for (int i = 0; i < 1500; ++i) b.AddLine(t, 1, 0, {{1, 1}, {2, 2}});
    b.AddLine(t, 2, 0, {{1, 1}, {2, 2}, {3, 3}});
    MakeSource(b);
    MakeWriter(3);
    PositionPairs pairs;
    ASSERT_EQ(m_writer->ProcessTile(TileId(t), false, &pairs), 0);
    ASSERT_EQ(pairs.count, 1501);
    EXPECT_EQ(pairs.target[0], 1);
    EXPECT_EQ(pairs.target[1], 1 + 6);  // 1 + the size of the first
    // Nothing is dropped from this tile, so the last line has the same position in source and
    // target: 1500 * 6 + 1 = 9001.
    EXPECT_EQ(pairs.source[1500], 1500 * 6 + 1);
    EXPECT_EQ(pairs.target[1500], 1500 * 6 + 1);
}

TEST_F(WriterFixture, OverviewTilesAreCopiedWholeAndOnce) {
    CLevelBuilder b;
    b.SetSupplierTag(2);
    b.SetScale(10);
    const uint32_t t = b.AddTile(2, 3);
    b.AddLine(t, 9, 0, {{1, 1}, {2, 2}});  // above every threshold: copied all the same
    b.AddArea(t, 1, 0, {{1, 1}, {2, 2}});
    MakeSource(b, 10, ".ov2");
    MakeWriter(1);
    // A clipped tile is asked for, yet at scale 10 neither the threshold of 1 nor the dropping of
    // areas applies, and no pairs are passed.
    EXPECT_EQ(m_writer->ProcessTile(TileId(t), false, nullptr), 0);
    // Offering the tile again succeeds but adds nothing, so the count stays at 1.
    EXPECT_EQ(m_writer->ProcessTile(TileId(t), true, nullptr), 0);
    EXPECT_EQ(m_writer->TileCount(), 1);
    // The source has no tile (7, 7). The writer reports that as 12, and the level can still be
    // finished.
    EXPECT_EQ(m_writer->ProcessTile(level::TileIdOf(7, 7), true, nullptr), 12);
    ASSERT_EQ(Finish(), 0);
    EXPECT_EQ(Classes(m_target, TileId(t)), (std::vector<std::string>{"l9", "a1"}));
    EXPECT_FALSE(test::PathExists(m_targetPath + ".lex"));  // only the base level gets indexes
}

// The sweep offers overview tiles as the base grid's columns reach them: a
// column that reaches lower than the one before offers a tile below one
// already written. The level still holds each tile once, in order.
class OverviewOrderTest : public WriterFixture {
protected:
    // Adds three overview tiles in ascending order, each with one line whose class (1, 2 or 3)
    // identifies the tile in the result. Classes 2 and 3 lie above the threshold of 1, which does
    // not limit overview tiles.
    void SetUp() override {
        CLevelBuilder b;
        b.SetSupplierTag(2);
        b.SetScale(10);
        for (const auto& [x, y, cls] : {std::tuple{2, 2, 1}, {2, 3, 2}, {3, 1, 3}}) {
            m_tiles.push_back(b.AddTile(x, y));
            b.AddLine(m_tiles.back(), static_cast<uint8_t>(cls), 0, {{1, 1}, {2, 2}});
        }
        MakeSource(b, 10, ".ov2");
        MakeWriter(1);
    }
    // (2, 3), then (2, 2) below it, both again, then (3, 1).
    void OfferOutOfOrder() {
        // The numbers index m_tiles: 0 is (2, 2), 1 is (2, 3) and 2 is (3, 1). A failed ASSERT
        // leaves only this helper; the calling test is marked as failed but runs on.
        for (const uint32_t k : {1u, 0u, 1u, 0u, 2u})
            ASSERT_EQ(m_writer->ProcessTile(TileId(m_tiles[k]), true, nullptr), 0) << k;
    }
    std::vector<uint32_t> m_tiles;
};

TEST_F(OverviewOrderTest, TilesOfferedOutOfOrderAreWrittenOnceInAscendingOrder) {
    OfferOutOfOrder();
    EXPECT_EQ(m_writer->ProcessTile(level::TileIdOf(2, 1), true, nullptr), 12);
    EXPECT_EQ(m_writer->TileCount(), 3);
    ASSERT_EQ(Finish(), 0);
    ASSERT_EQ(m_target.TileCount(), 3u);
    const char* classes[] = {"l1", "l2", "l3"};
    for (uint32_t k = 0; k < 3; ++k) {
        // m_tiles was filled in ascending order, so entry k must be tile k. Its class k + 1 then
        // shows that the entry leads to that tile's own records.
        EXPECT_EQ(CMapSource::EntryTileId(m_target.Entry(k)), TileId(m_tiles[k]));
        EXPECT_EQ(Classes(m_target, TileId(m_tiles[k])), (std::vector<std::string>{classes[k]}));
    }
    // Bounds are widened at every offer.
    EXPECT_EQ(LoadS32(TargetView() + kOffMinX), 2);
    EXPECT_EQ(LoadS32(TargetView() + kOffMinY), 1);
    EXPECT_EQ(LoadS32(TargetView() + kOffMaxY), 3);
}

// Putting the tiles in order writes the tile part anew; its failures fail
// the level as a failure of the sweep's writes would.
TEST_F(OverviewOrderTest, FailuresWhileTheTilesArePutInOrderFailTheLevel) {
    // n says which call of op fails, counted from FailAt, and status is what Finalise must return:
    // 11 when the part cannot be created, 6 when a write falls short.
    const struct {
        const char* what;
        FileOp op;
        int n;
        int32_t status;
    } cases[] = {
        {"tile part not created anew", FileOp::Create, 1, 11},
        {"room for the header written short", FileOp::Write, 1, 6},
        {"a tile written short", FileOp::Write, 3, 6},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Replaces the writer of SetUp or of the round before, which is destroyed before the new
        // one is prepared on the same target path.
        MakeWriter(1);
        OfferOutOfOrder();
        // Set only after the offers, so that the count starts with Finalise's own file calls and
        // not with those of the sweep.
        CFileSeam::FailAt(k.op, k.n);
        EXPECT_EQ(m_writer->Finalise(), k.status);
        // The planned failure is lifted first, so that it cannot strike in Release or in the next
        // round's MakeWriter.
        CFileSeam::Reset();
        m_writer->Release();
    }
}

TEST_F(WriterFixture, OneByteStreetNameGetsNoStreetReference) {
    CLevelBuilder b;
    b.SetSupplierTag(2);
    const uint32_t t = b.AddTile(1, 1);
    const uint32_t shortName = b.AddNamedLine(t, 1, 0, "X", {{1, 1}, {2, 2}});
    const uint32_t longName = b.AddNamedLine(t, 1, 0, "Xweg", {{1, 1}, {2, 2}});
    Town town;
    town.point = RecordRef{t, b.AddNamedPoint(t, 1, 0, "Ort", {3, 3})};
    town.streets = {RecordRef{t, shortName}, RecordRef{t, longName}};
    b.AddTown(town);
    MakeSource(b);
    MakeWriter(3);
    PositionPairs pairs;
    // Both lines are of class 1 and within the threshold of 3, so the missing reference of "X"
    // comes from its short name and not from its class.
    ASSERT_EQ(m_writer->ProcessTile(TileId(t), false, &pairs), 0);
    ASSERT_EQ(Finish(), 0);
    const int32_t group = LoadS32(m_target.TownIndex() + 4);
    // The slots follow the group's 16-bit count and are 4 bytes each, hence +2 and +6.
    std::vector<int32_t> slots = {LoadS32(TargetView() + group + 2), LoadS32(TargetView() + group + 6)};
    // The group lists "X" first (collation order); it keeps -1.
    EXPECT_EQ(slots[0], -1);
    EXPECT_NE(slots[1], -1);
}

TEST_F(WriterFixture, RowIndexIsRebuiltOverAnOldOne) {
    CLevelBuilder b;
    b.SetSupplierTag(2);
    const uint32_t t = b.AddTile(1, 1);
    b.AddPoint(t, 1, 0, {1, 1});
    MakeSource(b);
    // Has to follow MakeSource, which sets m_targetPath. The old index is 12 bytes, longer than
    // the new one, so anything left over from it would show in the comparison.
    test::WriteBytes(m_targetPath + ".c", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    MakeWriter();
    ASSERT_EQ(m_writer->ProcessTile(TileId(t), true, nullptr), 0);
    ASSERT_EQ(Finish(), 0);
    // Two little-endian 32-bit values, 0 and 1: one for the single column and the closing one.
    EXPECT_EQ(test::ReadBytes(m_targetPath + ".c"), (mapgen::Bytes{0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(m_target.RowIndexMapped());
}

}  // namespace
}  // namespace mapclip

namespace mapclip {
namespace {

TEST_F(WriterFixture, EveryKeptRecordKeepsItsTownAndStreetEntries) {
    // "Erlfeld" begins "Erlfeld [02311]", and both towns have a Hauptstr:
    // a lookup by name alone would give one town's entries to the other.
    CLevelBuilder b;
    b.SetSupplierTag(2);
    const uint32_t a = b.AddTile(10, 10);
    const uint32_t c = b.AddTile(11, 10);
    const uint32_t mainA = b.AddNamedLine(a, 4, 0, "Hauptstr", {{10, 10}, {20, 20}});
    const uint32_t mainC = b.AddNamedLine(c, 4, 0, "Hauptstr", {{10, 10}, {20, 20}});
    const uint32_t side = b.AddNamedLine(c, 4, 0, "Nebenweg", {{30, 30}, {40, 40}});
    Town short_;
    short_.point = RecordRef{a, b.AddNamedPoint(a, 2, 0, "Erlfeld", {15, 15})};
    short_.streets = {RecordRef{a, mainA}};
    b.AddTown(short_);
    Town long_;
    long_.point = RecordRef{c, b.AddNamedPoint(c, 2, 0, "Erlfeld [02311]", {15, 15})};
    long_.streets = {RecordRef{c, mainC}, RecordRef{c, side}};
    b.AddTown(long_);
    // A named point that is no town, and one without a name.
    Record unnamed;
    unnamed.type = RecordType::NamedPoint;
    unnamed.recordClass = 1;
    unnamed.points = {{5, 5}};
    unnamed.rawRef = -1;
    b.AddRecord(c, unnamed);
    b.AddNamedPoint(c, 3, 0, "Erlfeld Bahnhof", {6, 6});
    MakeSource(b);
    MakeWriter(6);
    // One tile is taken whole and the other clipped, so both ways of writing are checked against
    // the same town index.
    ASSERT_EQ(m_writer->ProcessTile(TileId(a), true, nullptr), 0);
    PositionPairs pairs;
    ASSERT_EQ(m_writer->ProcessTile(TileId(c), false, &pairs), 0);
    ASSERT_EQ(Finish(), 0);

    ASSERT_EQ(m_target.TownCount(), 2u);
    for (uint32_t t = 0; t < 2; ++t) {
        const uint8_t* town = m_target.TownIndex() + 9 * t;
        const int32_t point = LoadS32(town);
        // This must stop the test on -1, because the next line uses the value as an offset.
        ASSERT_GE(point, 0) << t;
        const char* name = m_target.TextAt(LoadS32(TargetView() + point + 2));
        ASSERT_NE(name, nullptr);
        const int32_t group = LoadS32(town + 4);
        const uint16_t n = LoadU16(TargetView() + group);
        // The streets are of class 4, within the threshold of 6, so every slot must hold an offset
        // and none may be -1.
        for (uint16_t k = 0; k < n; ++k)
            EXPECT_GE(LoadS32(TargetView() + group + 2 + 4 * k), 0) << name << " " << k;
    }
    EXPECT_STREQ(m_target.TextAt(LoadS32(TargetView() + LoadS32(m_target.TownIndex()) + 2)), "Erlfeld");
    EXPECT_STREQ(m_target.TextAt(LoadS32(TargetView() + LoadS32(m_target.TownIndex() + 9) + 2)),
                 "Erlfeld [02311]");
    // The unnamed point keeps -1 through the reference pass.
    const uint8_t* tile = TargetTileBegin(m_target.FindTile(TileId(c)));
    const uint8_t* end = TargetTileEnd(m_target.FindTile(TileId(c)));
    int unnamedPoints = 0;
    // A count of -1 is a named point, and a reference of -1 means it has no text. The tile's other
    // two named points have texts, so the sum must be exactly 1.
    for (const uint8_t* p = tile; p < end; p += RecordSize(p, end))
        unnamedPoints += ReadRecordHead(p).count == -1 && LoadS32(p + 2) == -1;
    EXPECT_EQ(unnamedPoints, 1);
}

// Several index entries may name one record: two town records the same
// named point, two towns' street groups the same line. Each of them takes
// the record's new offset, whole tile or clipped.
TEST_F(WriterFixture, EveryEntryThatNamesAKeptRecordTakesItsNewOffset) {
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole tile" : "clipped tile");
        // The level files of the round before are rewritten: Windows
        // replaces no file that is still open.
        m_writer.reset();
        m_target.Close();
        m_targetFile.Close();
        m_source.Close();
        CLevelBuilder b;
        b.SetSupplierTag(2);
        const uint32_t t = b.AddTile(7, 7);
        b.AddPoint(t, 1, 0, {1, 1});  // so that the named records move
        const uint32_t street = b.AddNamedLine(t, 2, 0, "Ringstr", {{10, 10}, {20, 20}});
        const RecordRef point{t, b.AddNamedPoint(t, 1, 0, "Doppelort", {15, 15})};
        for (int k = 0; k < 2; ++k) {
            Town town;
            town.point = point;
            town.streets = {RecordRef{t, street}};
            b.AddTown(town);
        }
        MakeSource(b);
        MakeWriter(6);
        PositionPairs pairs;
        // Only the clipped round passes pairs. The line's class 2 is within the threshold of 6 and
        // points are kept anyway, so both rounds keep the same records.
        ASSERT_EQ(m_writer->ProcessTile(TileId(t), whole, whole ? nullptr : &pairs), 0);
        ASSERT_EQ(Finish(), 0);
        ASSERT_EQ(m_target.TownCount(), 2u);
        const uint8_t* tile = TargetTileBegin(m_target.FindTile(TileId(t)));
        const int32_t pointAt = LoadS32(m_target.TownIndex());
        const int32_t lineAt = LoadS32(TargetView() + LoadS32(m_target.TownIndex() + 4) + 2);
        // Exactly -1 is a named point and anything lower a named line. Without these checks the
        // two towns could agree on a wrong place and still pass the loop below.
        EXPECT_EQ(ReadRecordHead(TargetView() + pointAt).count, -1);
        EXPECT_LT(ReadRecordHead(TargetView() + lineAt).count, -1);
        EXPECT_GE(TargetView() + lineAt, tile);
        for (uint32_t k = 0; k < 2; ++k) {
            const uint8_t* town = m_target.TownIndex() + 9 * k;
            EXPECT_EQ(LoadS32(town), pointAt) << k;
            EXPECT_EQ(LoadS32(TargetView() + LoadS32(town + 4) + 2), lineAt) << k;
        }
    }
}

}  // namespace
}  // namespace mapclip
