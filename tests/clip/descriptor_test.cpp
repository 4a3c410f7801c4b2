// The descriptor's lines, written by a job whose files are missing: every
// size is -1 and the descriptor is still complete.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "clip/clip_job.h"
#include "support/temp_dir.h"

namespace mapclip {
namespace {

int32_t TakeAll(int32_t, int32_t, int32_t, int32_t) {
    return 0;
}

std::vector<std::string> Lines(const std::string& path) {
    const std::vector<uint8_t> bytes = test::ReadBytes(path);
    std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST(Descriptor, EveryLineWithMissingFiles) {
    test::CTempDir dir;
    const std::string source = dir.Path("src") + "/";
    CClipJob job(source.c_str(), "none", dir.Dir().c_str(), "cut", "Visible Name", 3, nullptr, false, 0,
                 TakeAll, nullptr);
    ASSERT_EQ(job.WriteDescriptor(), 0);
    const std::vector<std::string> lines = Lines(dir.Path("cut.ini"));
    ASSERT_GE(lines.size(), 14u);
    const std::vector<std::string> expected = {"[map]",
                                               "visiblename=Visible Name",
                                               "bin_size=-1",
                                               "ov1_size=-1",
                                               "ov2_size=-1",
                                               "tns_size=-1",
                                               "",
                                               "[parent]",
                                               "name=" + source + "none.bin",
                                               "bin_size=-1",
                                               "tns_size=-1",
                                               "",
                                               "[version]"};
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 13), expected);
    EXPECT_EQ(lines[13].rfind("Creator=", 0), 0u);
    EXPECT_GT(lines[13].size(), std::string("Creator=").size());
    // The version comes from the module's version resource, or, where it
    // has none (a test program on Windows), the line is left out.
    if (lines.size() > 14) {
        EXPECT_EQ(lines[14].rfind("Version=", 0), 0u);
    }
    // Written again, the descriptor is replaced, not appended to.
    ASSERT_EQ(job.WriteDescriptor(), 0);
    EXPECT_EQ(Lines(dir.Path("cut.ini")).size(), lines.size());
}

TEST(Descriptor, ThatCannotBeCreatedGivesMinusOne) {
    test::CTempDir dir;
    const std::string missing = dir.Path("no/such/");
    CClipJob job("a/", "b", missing.c_str(), "cut", "v", 3, nullptr, false, 0, TakeAll, nullptr);
    EXPECT_EQ(job.WriteDescriptor(), -1);
}

}  // namespace
}  // namespace mapclip
