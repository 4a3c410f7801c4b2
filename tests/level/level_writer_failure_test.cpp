// Every failure status of the level writer, reached through the file seam:
// a creation that fails, a write that falls short, a mapping that fails.
#include <gtest/gtest.h>

#include <string>

#include "io/file_helpers.h"
#include "io/file_seam.h"
#include "level/writer_fixture.h"

namespace mapclip {
namespace {

using mapgen::CLevelBuilder;
using mapgen::RecordRef;
using mapgen::Town;
using test::PathExists;

class WriterFailureTest : public test::WriterFixture {
protected:
    void SetUp() override {
        CLevelBuilder b;
        b.SetSupplierTag(2);
        m_tile = b.AddTile(4, 4);
        const uint32_t street = b.AddNamedLine(m_tile, 2, 0, "Weg", {{1, 1}, {2, 2}});
        Town town;
        town.point = RecordRef{m_tile, b.AddNamedPoint(m_tile, 1, 0, "Ort", {5, 5})};
        town.streets = {RecordRef{m_tile, street}};
        b.AddTown(town);
        MakeSource(b);
    }
    bool PartExists(const char* suffix) const { return PathExists(m_targetPath + suffix); }
    uint32_t m_tile = 0;
};

TEST_F(WriterFailureTest, CopyPasses) {
    m_writer = std::make_unique<CLevelWriter>(6);
    ASSERT_EQ(m_writer->Prepare(test::Wide(m_targetPath).c_str(), &m_source, 1), 0);
    ASSERT_EQ(m_writer->AttachHeader(m_source.Header()), 0);
    struct Case {
        FileOp op;
        Status (CLevelWriter::*pass)();
        int32_t status;
    };
    const Case cases[] = {
        {FileOp::Create, &CLevelWriter::CopyPrefixTable, 11},
        {FileOp::Create, &CLevelWriter::CopyNameTexts, 11},
        {FileOp::Write, &CLevelWriter::CopyNameTexts, 6},
        {FileOp::Write, &CLevelWriter::CopyTownIndex, 7},
        {FileOp::Write, &CLevelWriter::CopyStreetIndex, 8},
    };
    for (const Case& k : cases) {
        CFileSeam::FailAt(k.op, 1);
        EXPECT_EQ((m_writer.get()->*k.pass)(), k.status);
        CFileSeam::Reset();
    }
    EXPECT_EQ(m_writer->NameTextsSize(), 0);  // the count actually written
}

TEST_F(WriterFailureTest, TilePartThatCannotBeCreatedIsTriedAgain) {
    MakeWriter();
    CFileSeam::FailAt(FileOp::Create, 1);
    EXPECT_EQ(m_writer->ProcessTile(TileId(m_tile), true, nullptr), 11);
    EXPECT_EQ(m_writer->ProcessTile(TileId(m_tile), true, nullptr), 0);
    EXPECT_EQ(m_writer->TileCount(), 1);
}

TEST_F(WriterFailureTest, ShortRecordWriteIsNotCounted) {
    MakeWriter();
    // The first write is the tile part's room for the header.
    CFileSeam::FailAt(FileOp::Write, 2);
    EXPECT_EQ(m_writer->ProcessTile(TileId(m_tile), true, nullptr), 6);
    // The named line failed; the named point after it was written.
    EXPECT_EQ(m_writer->TileDataSize(), 8);
    EXPECT_EQ(m_writer->ProcessTile(level::TileIdOf(9, 9), true, nullptr), 12);
}

TEST_F(WriterFailureTest, FinaliseFailures) {
    struct Case {
        const char* what;
        FileOp op;
        int n;
        Status status;
        bool joined;     // the level was joined: its file lies under the tile part's name
        bool partsLeft;  // the part files stay on disk
    };
    const Case cases[] = {
        {"directory part not created", FileOp::Create, 1, kWriterPartFile, false, true},
        {"level file not created", FileOp::Create, 2, kWriterLevelFile, false, true},
        {"directory written short", FileOp::Write, 1, kWriterWriteShort, true, false},
        // The tile part takes the header and is not yet the level file.
        {"header written short", FileOp::Write, 2, kWriterHeaderShort, false, true},
        {"level file not mapped for the reference pass", FileOp::Map, 1, kWriterLevelFile, true, false},
        {"row index of the reference pass not written", FileOp::Create, 3, kWriterLevelFile, true, false},
        {"level file not mapped for its row index", FileOp::Map, 2, kWriterLevelFile, true, false},
        {"row index not written", FileOp::Create, 4, kSourceRowIndexNotWritten, true, false},
        {"lexicon not written", FileOp::Create, 5, kLexNotWritten, true, false},
        {"postal-code index not written", FileOp::Create, 6, kLexPostalNotWritten, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (const char* ext : {"", ".c", ".lex", ".pc", ".pcl"}) {
            std::remove((m_targetPath + ext).c_str());
            std::remove((m_targetPath + ".tl" + ext).c_str());
        }
        MakeWriter();
        ASSERT_EQ(m_writer->ProcessTile(TileId(m_tile), true, nullptr), 0);
        CFileSeam::FailAt(k.op, k.n);
        EXPECT_EQ(m_writer->Finalise(), k.status);
        CFileSeam::Reset();
        m_writer->Release();
        m_writer.reset();
        // Finalise never places the level: the run does, once the whole map is
        // complete.
        EXPECT_FALSE(PathExists(m_targetPath));
        EXPECT_EQ(PartExists(".tl") && !PartExists(".twn"), k.joined);
        EXPECT_EQ(PartExists(".tl") && PartExists(".twn") && PartExists(".str"), k.partsLeft);
    }
}

// The new level replaces a level file of an earlier cut only once it is
// whole: a join that fails keeps the earlier file as it was.
TEST_F(WriterFailureTest, FailedJoinKeepsTheEarlierLevelFile) {
    const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    for (const int write : {2, 3}) {  // the header, the directory part's append
        SCOPED_TRACE(write);
        test::WriteBytes(m_targetPath, earlier);
        MakeWriter();
        ASSERT_EQ(m_writer->ProcessTile(TileId(m_tile), true, nullptr), 0);
        CFileSeam::FailAt(FileOp::Write, write);
        EXPECT_NE(m_writer->Finalise(), 0);
        CFileSeam::Reset();
        m_writer->Release();
        m_writer.reset();
        EXPECT_EQ(test::ReadBytes(m_targetPath), earlier);
    }
    MakeWriter();
    ASSERT_EQ(m_writer->ProcessTile(TileId(m_tile), true, nullptr), 0);
    EXPECT_EQ(m_writer->Finalise(), 0);
    // Even a level joined whole waits under its part name until it is placed.
    EXPECT_EQ(test::ReadBytes(m_targetPath), earlier);
    m_writer->Release();
    EXPECT_TRUE(test::PlaceFinishedLevel(*m_writer));
    EXPECT_NE(test::ReadBytes(m_targetPath), earlier);
    EXPECT_FALSE(PartExists(".tl"));
}

TEST_F(WriterFailureTest, FinaliseReportsAFailureBeforeIt) {
    // A level that lost a part or a tile, or whose index copy could not take
    // the new offsets, is not complete, however well it is joined.
    struct Case {
        const char* what;
        bool beforeCopies;  // the failure is armed before the copy passes, else before the tile
        FileOp op;
        int n;               // the operation that fails, counted from where it is armed
        int32_t stepStatus;  // what the step that met it returned (0: it reports nothing itself)
        int32_t status;
    };
    const Case cases[] = {
        {"a copy pass written short", true, FileOp::Write, 1, 6, 6},
        {"the town index copy not mapped", false, FileOp::Map, 1, 0, 11},
        // The sweep's first write is the tile part's room for the header.
        {"the tile part's room written short", false, FileOp::Write, 1, 0, 6},
        {"a tile written short", false, FileOp::Write, 2, 6, 6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        m_writer = std::make_unique<CLevelWriter>(6);
        ASSERT_EQ(m_writer->Prepare(test::Wide(m_targetPath).c_str(), &m_source, 1), 0);
        ASSERT_EQ(m_writer->AttachHeader(m_source.Header()), 0);
        Status first;
        const auto step = [&first](Status status) {
            if (first.Ok()) first = status;
        };
        if (k.beforeCopies) CFileSeam::FailAt(k.op, k.n);
        step(m_writer->CopyPrefixTable());
        step(m_writer->CopyNameTexts());
        step(m_writer->CopyTownIndex());
        step(m_writer->CopyStreetIndex());
        if (!k.beforeCopies) CFileSeam::FailAt(k.op, k.n);
        step(m_writer->ProcessTile(TileId(m_tile), true, nullptr));
        CFileSeam::Reset();
        EXPECT_EQ(first, k.stepStatus);
        EXPECT_EQ(m_writer->Finalise(), k.status);
        m_writer->Release();
        m_writer.reset();
    }
}

}  // namespace
}  // namespace mapclip
