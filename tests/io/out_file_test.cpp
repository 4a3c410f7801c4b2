/*
 * Checks that an output file is written byte for byte, and that a failed creation or write shows
 * in the results of the calls, up to Close.
 */
#include "io/out_file.h"

#include <gtest/gtest.h>

#include "io/file_seam.h"
#include "support/temp_dir.h"

namespace mapclip {
namespace {

using test::CTempDir;

class OutFileTest : public ::testing::Test {
protected:
    void TearDown() override { CFileSeam::Reset(); }
    CTempDir m_dir;
};

TEST_F(OutFileTest, CreatesAnewAndWritesBytes) {
    const std::string path = m_dir.Path("x.bin");
    test::WriteText(path, "old contents that are longer");
    COutFile out;
    ASSERT_TRUE(out.Create(test::Wide(path).c_str()));
    // The 0x0a must stay one byte, which Tell confirms with 3: no line end is translated. The
    // later write at offset 1 replaces it and keeps the byte behind.
    EXPECT_TRUE(out.WriteAll("\x01\x0a\x02", 3));
    EXPECT_EQ(out.Tell(), 3);
    EXPECT_TRUE(out.Seek(1));
    EXPECT_TRUE(out.WriteAll("Z", 1));
    EXPECT_TRUE(out.Close());
    EXPECT_TRUE(out.Close());
    EXPECT_EQ(test::ReadBytes(path), (std::vector<uint8_t>{1, 'Z', 2}));
}

TEST_F(OutFileTest, CannotCreateInAMissingFolder) {
    COutFile out;
    EXPECT_FALSE(out.Create(m_dir.WidePath("no/such/x.bin").c_str()));
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(out.Write("a", 1), 0u);
}

TEST_F(OutFileTest, SeamFailsTheChosenCreationAndWrite) {
    // The seam counts across all files, so the second creation is b's. Print counts as a write,
    // which makes "3" the third.
    CFileSeam::FailAt(FileOp::Create, 2);
    CFileSeam::FailAt(FileOp::Write, 3);
    COutFile a, b, c;
    EXPECT_TRUE(a.Create(m_dir.WidePath("a").c_str()));
    EXPECT_FALSE(b.Create(m_dir.WidePath("b").c_str()));
    EXPECT_FALSE(test::PathExists(m_dir.Path("b")));
    EXPECT_TRUE(c.Create(m_dir.WidePath("c").c_str()));
    EXPECT_EQ(a.Write("1", 1), 1u);
    EXPECT_TRUE(a.Print("%d", 2));
    EXPECT_EQ(a.Write("3", 1), 0u);  // the third write fails
    EXPECT_EQ(a.Write("4", 1), 1u);
    EXPECT_FALSE(a.Close());  // a file with a failed write does not close clean
    // The failure belongs to a alone, so c still closes with success.
    EXPECT_TRUE(c.Close());
    EXPECT_EQ(CFileSeam::Count(FileOp::Create), 3);
}

}  // namespace
}  // namespace mapclip
