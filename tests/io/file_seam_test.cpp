// The seam counts each operation of the file system once, however the
// platform performs it, and an operation it fails never reaches the system.
#include "io/file_seam.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace mapclip {
namespace {

using test::CTempDir;

class FileSeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        CFileSeam::Reset();
        test::WriteBytes(m_dir.Path("a"), m_bytes);
    }
    void TearDown() override { CFileSeam::Reset(); }

    CTempDir m_dir;
    // More than one piece of a copy made of reads and writes.
    const std::vector<uint8_t> m_bytes = std::vector<uint8_t>(200000, 0x5A);
};

int CountOf(FileOp op) {
    return CFileSeam::Count(op);
}

TEST_F(FileSeamTest, ACopyIsOneOperationOfItsOwnKind) {
    ASSERT_TRUE(Files().Copy(m_dir.WidePath("a"), m_dir.WidePath("b")));
    EXPECT_EQ(test::ReadBytes(m_dir.Path("b")), m_bytes);
    EXPECT_EQ(CountOf(FileOp::Copy), 1);
    EXPECT_EQ(CountOf(FileOp::Create), 0);
    EXPECT_EQ(CountOf(FileOp::Write), 0);
}

TEST_F(FileSeamTest, AnOperationMadeToFailLeavesTheFilesAsTheyWere) {
    struct Case {
        const char* name;
        FileOp op;
        bool (*run)(const CTempDir&);
    };
    const Case cases[] = {
        {"copy", FileOp::Copy,
         [](const CTempDir& d) { return Files().Copy(d.WidePath("a"), d.WidePath("b")); }},
        {"rename", FileOp::Rename,
         [](const CTempDir& d) { return Files().Rename(d.WidePath("a").c_str(), d.WidePath("b").c_str()); }},
        {"remove", FileOp::Remove, [](const CTempDir& d) { return Files().Remove(d.WidePath("a").c_str()); }},
        {"create", FileOp::Create,
         [](const CTempDir& d) { return Files().Create(d.WidePath("b").c_str(), false) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFileSeam::FailAt(c.op, 1);
        EXPECT_FALSE(c.run(m_dir));
        EXPECT_EQ(CountOf(c.op), 1);
        EXPECT_TRUE(test::PathExists(m_dir.Path("a")));
        EXPECT_FALSE(test::PathExists(m_dir.Path("b")));
        // The next one goes through.
        EXPECT_TRUE(c.run(m_dir));
        EXPECT_EQ(CountOf(c.op), 2);
        CFileSeam::Reset();
        test::WriteBytes(m_dir.Path("a"), m_bytes);
        Files().Remove(m_dir.WidePath("b").c_str());
        CFileSeam::Reset();
    }
}

}  // namespace
}  // namespace mapclip
