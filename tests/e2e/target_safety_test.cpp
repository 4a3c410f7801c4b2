// What already lies in the target and source folders is outside input: a
// link, a hard link to a source file, a folder or a FIFO where the run
// would write, a FIFO in place of a source file, another run's lock. None
// of it may make a run write anywhere but its own target files; a refused
// call writes nothing, and a refused or stopped call leaves an earlier cut
// as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "check/map_check.h"
#include "e2e/host.h"
#include "e2e/sample_fixture.h"
#include "io/platform.h"
#include "mapclip.h"
#include "source/level_format.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace mapclip {
namespace {

namespace fs = std::filesystem;
using test::Folder;
using test::PathExists;
using test::ReadFolder;
using test::Record;
using test::Script;

// Every path a run writes beside the target, and a side file's copy.
const char* const kTargetNames[] = {"cut.tns",     "cut.tns.part", "cut.ini",    "cut.err",
                                    "cut.bin",     "cut.ov1",      "cut.bin.tl", "cut.ov2.c",
                                    "cut.bin.lex", "cut.lock",     "sample.tst"};

class TargetSafetyTest : public test::SampleClipFixture {
protected:
    TargetSafetyTest() : SampleClipFixture(6) {}

    void SetUp() override {
        SampleClipFixture::SetUp();
        // The first run builds the source's index files; later runs then
        // leave the source folder as it is.
        ASSERT_EQ(Clip(), 0);
        for (const auto& entry : fs::directory_iterator(m_target)) fs::remove_all(entry.path());
        m_sourceFiles = ReadFolder(m_source);
        test::ResetHost();
    }

    // The call was refused before anything was written: no tile asked, the
    // target folder holds only what the test put there, the source as it
    // was.
    void ExpectRefused(int32_t result, const std::vector<std::string>& planted) {
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(Record().tiles.empty());
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_target))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = planted;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(ReadFolder(m_source), m_sourceFiles);
    }

    Folder m_sourceFiles;
};

TEST_F(TargetSafetyTest, ALinkAtAnyTargetPathRefusesTheRun) {
    test::CTempDir other;
    const fs::path elsewhere = fs::path(other.Dir());
    for (const char* name : kTargetNames) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(name) + (dangling ? ", dangling" : ", to the source level"));
            test::ResetHost();
            const fs::path link = fs::path(m_target) / name;
            const fs::path to = dangling ? elsewhere / name : fs::path(m_source) / "sample.bin";
            std::error_code error;
            fs::create_symlink(to, link, error);
            if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
            ExpectRefused(Clip(), {name});
            EXPECT_FALSE(fs::exists(elsewhere / name));
            fs::remove(link);
        }
    }
}

TEST_F(TargetSafetyTest, AHardLinkToASourceFileRefusesTheRun) {
    const struct {
        const char* source;
        const char* target;
    } cases[] = {{"sample.bin", "cut.tns"},
                 {"sample.tns", "cut.bin.tl"},
                 {"sample.bin.lex", "cut.ini"},
                 {"sample.tma", "cut.err"},
                 {"sample.ov2", "sample.tst"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.target);
        test::ResetHost();
        const fs::path link = fs::path(m_target) / k.target;
        fs::create_hard_link(fs::path(m_source) / k.source, link);
        ExpectRefused(Clip(), {k.target});
        fs::remove(link);
    }
}

// A target path that is a hard link of a file elsewhere, which the run does
// not read, is no reason to refuse the run, but the run never writes
// through it: every file it writes is a new one.
TEST_F(TargetSafetyTest, AHardLinkToAnUnrelatedFileIsNeverWrittenThrough) {
    test::CTempDir other;
    const std::vector<uint8_t> unrelated = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
    const char* const names[] = {"cut.ini",      "cut.err",      "cut.bin.tl", "cut.ov2.twn", "cut.bin",
                                 "cut.tns",      "cut.tns.part", "cut.ov1.c",  "cut.bin.lex", "cut.bin.pc",
                                 "cut.ini.part", "cut.bin.tl.c", "cut.lock",   "sample.tma",  "sample.tst"};
    for (const char* name : names) {
        for (const bool failing : {false, true}) {
            SCOPED_TRACE(std::string(name) + (failing ? ", a failing run" : ""));
            test::ResetHost();
            const std::string file = other.Path(name);
            test::WriteBytes(file, unrelated);
            fs::create_hard_link(file, fs::path(m_target) / name);
            // Without its network the run fails at the end and writes its
            // error file.
            const std::string tns = m_source + "sample.tns";
            if (failing) fs::rename(tns, tns + ".away");
            EXPECT_EQ(Clip(), failing ? -1 : 0);
            if (failing) fs::rename(tns + ".away", tns);
            EXPECT_EQ(test::ReadBytes(file), unrelated);
            for (const auto& entry : fs::directory_iterator(m_target)) fs::remove(entry.path());
            fs::remove(file);
        }
    }
}

// The target folder is judged once and then held: a folder swapped for a
// link to the source folder after the checks (here by the host, at its
// first tile) cannot make the run write there. On POSIX the run goes on in
// the folder it judged, under whatever name; on Windows the folder cannot be
// renamed while the run holds it.
TEST_F(TargetSafetyTest, AFolderSwappedAfterTheChecksCannotTurnTheRunOntoTheSource) {
    test::CTempDir attack;
    const fs::path flip = fs::path(attack.Dir()) / "flip", alt = fs::path(attack.Dir()) / "alt",
                   aside = fs::path(attack.Dir()) / "aside";
    fs::create_directory(flip);
    std::error_code linked;
    fs::create_directory_symlink(fs::absolute(fs::path(m_source)), alt, linked);
    bool swapped = false, tried = false;
    Script().answer = [&](const ClipRect&) {
        if (!tried) {
            tried = true;
            std::error_code error;
            fs::rename(flip, aside, error);
            if (!error && !linked) {
                fs::rename(alt, flip);
                fs::rename(aside, alt);
                swapped = true;
            } else if (!error) {
                fs::rename(aside, flip);
            }
        }
        return 0;
    };
    const std::string target = flip.string() + "/";
    EXPECT_EQ(ClipMap(m_source.c_str(), "sample", target.c_str(), "sample", "Cut", 3, nullptr, 0, 0,
                      test::HostTile, test::HostProgress),
              0);
    ASSERT_TRUE(tried);
    EXPECT_EQ(ReadFolder(m_source), m_sourceFiles) << "the source map was written";
#if defined(_WIN32)
    EXPECT_FALSE(swapped) << "the folder the run holds was renamed";
#else
    if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
    ASSERT_TRUE(swapped);
    // The cut lies in the folder the run judged, now named alt.
    check::Report report;
    check::CheckClippedMap(test::Wide(m_source + "sample"), test::Wide((alt / "sample").string()), report);
    EXPECT_TRUE(report.Ok()) << report.Text();
#endif
}

TEST_F(TargetSafetyTest, SomethingThatIsNoFileAtATargetPathRefusesTheRun) {
    fs::create_directory(fs::path(m_target) / "cut.ini");
    ExpectRefused(Clip(), {"cut.ini"});
    fs::remove(fs::path(m_target) / "cut.ini");
#if !defined(_WIN32)
    // Opened for writing, a FIFO without a reader would block the run.
    ASSERT_EQ(::mkfifo((m_target + "cut.tns").c_str(), 0600), 0);
    test::ResetHost();
    ExpectRefused(Clip(), {"cut.tns"});
#endif
}

#if !defined(_WIN32)
// A FIFO in place of a source file is no file: the run treats it as that
// file missing, and never blocks on it.
TEST_F(TargetSafetyTest, AFifoInPlaceOfASourceFileIsTakenForAMissingOne) {
    const struct {
        const char* name;
        int32_t result;
    } cases[] = {{"sample.bin", -1},
                 {"sample.tns", -1},
                 {"sample.bin.c", 0},
                 {"sample.bin.lex", 0},
                 {"sample.bin.pc", 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        test::ResetHost();
        const std::string path = m_source + k.name;
        const std::vector<uint8_t> bytes = test::ReadBytes(path);
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        EXPECT_EQ(Clip(), k.result);
        fs::remove(path);
        test::WriteBytes(path, bytes);
    }
}
#endif

TEST_F(TargetSafetyTest, AnotherRunsLockRefusesTheRunWithoutAWord) {
    const std::wstring lockPath = test::Wide(m_target + "cut.lock");
    const os::Handle held = os::AcquireLock(lockPath);
    ASSERT_NE(held, os::kNoHandle);
    ExpectRefused(Clip(), {"cut.lock"});  // not even an error file
    os::ReleaseLock(held, lockPath);
    EXPECT_FALSE(PathExists(m_target + "cut.lock"));

    // A lock file that a killed run left behind holds no lock.
    test::WriteText(m_target + "cut.lock", "");
    test::ResetHost();
    EXPECT_EQ(Clip(), 0);
    EXPECT_FALSE(PathExists(m_target + "cut.lock"));
}

// A level or network file beyond what its 32-bit offsets address (here a
// sparse 5 GiB file that keeps its first bytes) is malformed: the run ends
// with the missing-level code before it writes anything but its error
// file.
TEST_F(TargetSafetyTest, ASourceFileBeyondItsOffsetsIsRefusedBeforeAnythingIsWritten) {
    for (const char* name : {"sample.bin", "sample.tns"}) {
        SCOPED_TRACE(name);
        test::ResetHost();
        const std::string path = m_source + name;
        const std::vector<uint8_t> bytes = test::ReadBytes(path);
        std::error_code error;
        fs::resize_file(path, uint64_t{5} << 30, error);
        if (error) GTEST_SKIP() << "no 5 GiB file here: " << error.message();
        EXPECT_EQ(Clip(), -1);
        EXPECT_TRUE(Record().tiles.empty());
        EXPECT_EQ(test::CodeAndStep(Text(Target(".err"))), test::CodeAndStep(3, RunStep::kSetUp));
        EXPECT_FALSE(PathExists(Target(".tns.part")));
        EXPECT_FALSE(PathExists(Target(".bin.tl")));
        fs::remove(path);
        test::WriteBytes(path, bytes);
        fs::remove(Target(".err"));
    }
}

#if defined(_WIN32)
// The source is mapped and opened shared for reading only: while a run
// reads it, no other writer can cut it short.
TEST_F(TargetSafetyTest, TheSourceCannotBeTruncatedWhileARunReadsIt) {
    const std::string bin = m_source + "sample.bin";
    const auto size = fs::file_size(bin);
    bool tried = false;
    std::error_code error;
    Script().answer = [&](const ClipRect&) {
        if (!tried) {
            tried = true;
            fs::resize_file(bin, 100, error);
        }
        return 0;
    };
    EXPECT_EQ(Clip(), 0);
    EXPECT_TRUE(tried);
    EXPECT_TRUE(error) << "the source was truncated during the run";
    EXPECT_EQ(fs::file_size(bin), size);
}
#endif

// A refused call, a source that is itself a cut-out and a stop in the sweep
// leave the files of an earlier cut as they were.
TEST_F(TargetSafetyTest, AnEarlierCutStaysWhenACallIsRefusedOrStopped) {
    ASSERT_EQ(Clip(), 0);
    const Folder earlier = ReadFolder(m_target);
    auto expectEarlierCut = [&] {
        const Folder now = ReadFolder(m_target);
        for (const auto& [name, bytes] : earlier) {
            const auto it = now.find(name);
            ASSERT_NE(it, now.end()) << name;
            EXPECT_EQ(it->second, bytes) << name;
        }
    };

    test::ResetHost();
    EXPECT_EQ(ClipMap((m_source + "none/").c_str(), "sample", m_target.c_str(), "cut", "Cut", 3, nullptr, 0,
                      0, test::HostTile, test::HostProgress),
              -1);
    expectEarlierCut();
    EXPECT_TRUE(PathExists(Target(".err")));  // the error file says where it ended
    EXPECT_FALSE(PathExists(Target(".tns.part")));

    // A source that is itself a cut-out is not cut again.
    std::vector<uint8_t> bin = test::ReadBytes(m_source + "sample.bin");
    bin[level::kOffCutOutMark] = 1;
    test::WriteBytes(m_source + "sample.bin", bin);
    test::ResetHost();
    EXPECT_EQ(Clip(), 1);
    expectEarlierCut();
    bin[level::kOffCutOutMark] = 0;
    test::WriteBytes(m_source + "sample.bin", bin);

    // A cancel at the first figure of the sweep.
    test::ResetHost();
    Script().goOn = [](int32_t) { return false; };
    EXPECT_EQ(Clip(), 1);
    expectEarlierCut();
}

}  // namespace
}  // namespace mapclip
