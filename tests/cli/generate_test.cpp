// mapclip generate: the map is written beside the target and replaces the
// old one only once it is whole; an interrupt leaves the old map as it was.
#include <atomic>
#include <filesystem>
#include <thread>

#include "cli_fixture.h"

namespace mapclip::test {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The staging folders in folder, and whether one holds file.
bool StagingHolds(const std::string& folder, const std::string& file) {
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(Wide(folder)), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(".mapclip-", 0) == 0 &&
            (file.empty() || fs::exists(it->path() / file)))
            return true;
    }
    return false;
}

using GenerateTest = CliFixture;

// The first Ctrl-C, given while the new map's base level is being written,
// stops the run: exit 130, the earlier map byte for byte, nothing left
// beside it. A run that ended before the interrupt reached it is tried
// again with a larger map.
TEST_F(GenerateTest, AnInterruptedOverwriteLeavesTheEarlierMapByteForByte) {
    ASSERT_EQ(Run({"generate", m_dir.Path("g/m"), "--size", "medium"}), 0) << Err();
    const Folder before = ReadFolder(m_dir.Path("g"));
    for (const char* lanes : {"8", "40", "160"}) {
        std::atomic<bool> done{false};
        std::thread interrupter([&] {
            while (!done && !StagingHolds(m_dir.Path("g"), "m.bin")) std::this_thread::yield();
            if (!done) cli::host::Interrupt();
        });
        const int code = Run({"generate", m_dir.Path("g/m"), "--towns", "1000", "--lanes", lanes, "-O"});
        done = true;
        interrupter.join();
        if (code == 0) continue;  // too late: the map was whole
        EXPECT_EQ(code, 130) << Err();
        EXPECT_TRUE(Has(Err(), "cancelled: nothing was replaced, and")) << Err();
        EXPECT_TRUE(ReadFolder(m_dir.Path("g")) == before);
        EXPECT_FALSE(StagingHolds(m_dir.Path("g"), ""));
        return;
    }
    FAIL() << "every run ended before the interrupt reached it";
}

// A run that was killed before it placed anything leaves its staging
// folder, which nothing in place needs; the next run in the folder removes
// it (another map's too) and says so.
TEST_F(GenerateTest, TheNextRunRemovesAStagingFolderAKilledRunLeft) {
    fs::create_directories(Wide(m_dir.Path("g/.mapclip-left01")));
    fs::create_directories(Wide(m_dir.Path("g/.mapclip-other1")));
    WriteBytes(m_dir.Path("g/.mapclip-left01/m.bin"), {1, 2, 3});
    WriteBytes(m_dir.Path("g/.mapclip-other1/x.bin"), {1, 2, 3});
    ASSERT_EQ(Run({"generate", m_dir.Path("g/m"), "--size", "small"}), 0) << Err();
    for (const char* left : {".mapclip-left01", ".mapclip-other1"}) {
        EXPECT_TRUE(
            Has(Err(), left + std::string(1, cli::host::PreferredSeparator()) +
                           ": a staging folder left by a run that was stopped before it placed its cut"))
            << Err();
        EXPECT_FALSE(PathExists(m_dir.Path("g/") + left));
    }
    EXPECT_TRUE(PathExists(m_dir.Path("g/m.tns")));
}

// Replacing a map takes the files derived from the old one with it (a
// lexicon the library built beside it would describe other names).
TEST_F(GenerateTest, AnOverwriteReplacesTheWholeMap) {
    ASSERT_EQ(Run({"generate", m_dir.Path("g/m"), "--size", "small"}), 0) << Err();
    WriteBytes(m_dir.Path("g/m.bin.lex"), {9, 9, 9});
    ASSERT_EQ(Run({"generate", m_dir.Path("g/m"), "--size", "medium", "-O"}), 0) << Err();
    EXPECT_FALSE(PathExists(m_dir.Path("g/m.bin.lex")));
    EXPECT_FALSE(StagingHolds(m_dir.Path("g"), ""));
    const Folder medium = ReadFolder(m_dir.Path("g"));
    ASSERT_EQ(Run({"generate", m_dir.Path("h/m"), "--size", "medium"}), 0) << Err();
    EXPECT_TRUE(ReadFolder(m_dir.Path("h")) == medium);
}

// The bar is drawn on a terminal and stays away with -q or --no-progress.
TEST_F(GenerateTest, DrawsAProgressBarUnlessTold) {
    ASSERT_EQ(Run({"generate", m_dir.Path("g/a"), "--towns", "30", "--lanes", "1"}, true), 0) << Err();
    EXPECT_TRUE(Has(Err(), "writing the map")) << Err();
    for (const char* quiet : {"-q", "--no-progress"}) {
        ASSERT_EQ(Run({"generate", m_dir.Path("g/b"), "--towns", "30", "-O", quiet}, true), 0) << Err();
        EXPECT_FALSE(Has(Err(), "writing the map")) << quiet << ": " << Err();
    }
}

}  // namespace
}  // namespace mapclip::test
