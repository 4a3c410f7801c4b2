/*
 * Checks the mapping of a file into memory as one view, from opening to closing and opening again.
 * Failures show in two ways: OpenFile returns null, and some of them also send a text to the
 * diagnostic sink. The fixture puts its own sink in place for each test and collects the texts, so
 * that a test can tell a silent failure from a reported one. Sink and file seam are shared by the
 * process, so both are put back afterwards.
 */
#include "io/mem_mapped_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/file_helpers.h"
#include "io/file_seam.h"
#include "support/temp_dir.h"

namespace mapclip {
namespace {

using test::CTempDir;

// The sink is a free function with no access to the fixture, so the texts go into a global, which
// SetUp must empty to keep one test's texts out of the next.
std::vector<std::wstring> g_diagnostics;
void CatchDiagnostic(const std::wstring& text) {
    g_diagnostics.push_back(text);
}

class MemMappedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_diagnostics.clear();
        m_previous = SetDiagnosticSink(CatchDiagnostic);
    }
    // The earlier sink is restored even when an assertion ended the test early.
    void TearDown() override {
        SetDiagnosticSink(m_previous);
        CFileSeam::Reset();
    }
    CTempDir m_dir;
    DiagnosticSink m_previous = nullptr;
};

TEST_F(MemMappedFileTest, StartsClosed) {
    CMemMappedFile file;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetSize(), 0);
    EXPECT_TRUE(file.ReadOnly());
    file.Close();  // closing a never-opened object is harmless
    file.Close();
    EXPECT_EQ(file.GetSize(), 0);
}

TEST_F(MemMappedFileTest, ReadOnlyOpenOfMissingFileOrFolderGivesNullSilently) {
    CMemMappedFile file;
    EXPECT_EQ(file.OpenFile(m_dir.WidePath("missing.bin").c_str(), true, 0, -1), nullptr);
    EXPECT_EQ(file.OpenFile(test::Wide(m_dir.Dir()).c_str(), true, 0, -1), nullptr);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(g_diagnostics.empty());
}

TEST_F(MemMappedFileTest, MapsTheWholeFileAndReopensAfterClose) {
    test::WriteText(m_dir.Path("a.bin"), "hello");
    test::WriteText(m_dir.Path("b.bin"), "second file");
    CMemMappedFile file;
    const uint8_t* view = file.OpenFile(m_dir.WidePath("a.bin").c_str(), true, 0, -1);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(file.GetSize(), 5);
    EXPECT_EQ(file.MappedLength(), 5u);
    EXPECT_EQ(std::memcmp(view, "hello", 5), 0);

    // A second open of an open object fails and leaves the first view alone.
    EXPECT_EQ(file.OpenFile(m_dir.WidePath("b.bin").c_str(), true, 0, -1), nullptr);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.View(), view);
    EXPECT_EQ(file.GetSize(), 5);
    EXPECT_EQ(std::memcmp(view, "hello", 5), 0);

    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetSize(), 0);
    file.Close();
    const uint8_t* second = file.OpenFile(m_dir.WidePath("b.bin").c_str(), true, 0, -1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(file.GetSize(), 11);
    EXPECT_EQ(std::memcmp(second, "second file", 11), 0);
}

TEST_F(MemMappedFileTest, ReadWriteOpenCreatesButCannotMapAnEmptyFile) {
    const std::string path = m_dir.Path("work.twn");
    CMemMappedFile file;
    EXPECT_EQ(file.OpenFile(test::Wide(path).c_str(), false, 0, -1), nullptr);
    EXPECT_FALSE(file.IsOpen());
    ASSERT_EQ(g_diagnostics.size(), 1u);
    // Only the start of the text is compared; what follows it is left open.
    const std::wstring prefix = L"Error CreateFileMapping: ";
    EXPECT_EQ(g_diagnostics[0].substr(0, prefix.size()), prefix);
    file.Close();
    // The empty file stays on disk.
    EXPECT_TRUE(test::PathExists(path));
    EXPECT_EQ(GetFileSizeByName(path.c_str()), 0);
}

TEST_F(MemMappedFileTest, ReadWriteViewWritesThroughToTheFile) {
    const std::string path = m_dir.Path("work.str");
    test::WriteBytes(path, {0, 0, 0, 0, 0, 0});
    {
        // The scope ends the mapping before the file is read back.
        CMemMappedFile file;
        uint8_t* view = file.OpenFile(test::Wide(path).c_str(), false, 0, -1);
        ASSERT_NE(view, nullptr);
        EXPECT_FALSE(file.ReadOnly());
        // Four bytes of 0xFF go to offsets 1 to 4, an unaligned address; the zeros at 0 and 5 show
        // that nothing beside them was touched.
        StoreS32(view + 1, -1);
    }
    EXPECT_EQ(test::ReadBytes(path), (std::vector<uint8_t>{0, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
}

TEST_F(MemMappedFileTest, PartialViewAndViewPastTheEnd) {
    test::WriteText(m_dir.Path("a.bin"), "0123456789");
    CMemMappedFile file;
    const uint8_t* view = file.OpenFile(m_dir.WidePath("a.bin").c_str(), true, 0, 4);
    ASSERT_NE(view, nullptr);
    // MappedLength is the length of the view, here 4, while GetSize stays the size of the file,
    // 10. A view of 11 bytes is more than the file has and is refused, not cut short.
    EXPECT_EQ(file.MappedLength(), 4u);
    EXPECT_EQ(file.GetSize(), 10);
    file.Close();
    EXPECT_EQ(file.OpenFile(m_dir.WidePath("a.bin").c_str(), true, 0, 11), nullptr);
    file.Close();
}

TEST_F(MemMappedFileTest, FailedMappingThroughTheSeamReportsAndHoldsNothingAfterClose) {
    test::WriteText(m_dir.Path("a.bin"), "abc");
    // Only the first mapping fails, so the second OpenFile below goes through without a reset of
    // the seam or a call to Close.
    CFileSeam::FailAt(FileOp::Map, 1);
    CMemMappedFile file;
    EXPECT_EQ(file.OpenFile(m_dir.WidePath("a.bin").c_str(), true, 0, -1), nullptr);
    EXPECT_EQ(g_diagnostics.size(), 1u);
    EXPECT_EQ(file.GetSize(), 3);  // the size was read before the mapping failed
    // The next attempt on the same object succeeds: the handle held by the
    // failed one does not get in the way.
    EXPECT_NE(file.OpenFile(m_dir.WidePath("a.bin").c_str(), true, 0, -1), nullptr);
    EXPECT_EQ(CFileSeam::Count(FileOp::Map), 2);
}

}  // namespace
}  // namespace mapclip
