// Replacing a cut: the library writes into a staging folder beside the
// target, and the new cut takes the old one's place only once the library
// finished it. Every other end leaves the old cut byte for byte as it was
// and nothing of the run behind (no part files, no staging folder); Ctrl-C
// exits with 130. A target that cannot be written is told before the run,
// with the system's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "clip/error_file.h"
#include "io/platform.h"
#include "mapgen/sample_map.h"
#include "run_program.h"
#include "source/map_source.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace mapclip::test {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool HoldsStaging(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(fs::path(dir))) {
        if (e.path().filename().string().rfind(".mapclip-", 0) == 0) return true;
    }
    return false;
}

using CliReplace = CliFixture;

// A map large enough that a run lasts until a signal reaches it: dir/big.
bool GenerateBigMap(const CTempDir& dir, std::string& error) {
    mapgen::SampleMapOptions options;
    options.towns = 3000;
    return mapgen::GenerateSampleMap(options, Wide(dir.Dir()), L"big", &error);
}

TEST_F(CliReplace, AnOldCutSurvivesEveryRunThatDoesNotFinish) {
    const std::vector<std::string> clip = {"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003",
                                           "-O"};
    ASSERT_EQ(Run(clip), 0) << Err();
    WriteText(Target() + ".bin.pcl", "an index of the old cut");
    const Folder old = ReadFolder(m_dir.Path("out"));

    struct Case {
        const char* what;
        int32_t result;
        bool levels, descriptor;
        std::string errorText;
        int interruptAtTile;
        bool interruptAtFinish;
        const char* folderAt;  // made in the target's folder during the run: the move fails
        int code;
        const char* message;
    };
    const std::string err =
        FormatErrorFile({.code = 6, .step = 16, .tilePart = 3, .answer = 0, .tile = 200105001});
    const Case cases[] = {
        {"stopped", 1, false, false, "", -1, false, nullptr, 1, "nothing was replaced"},
        {"no descriptor", 13, true, false, "", -1, false, nullptr, 1, "nothing was replaced"},
        {"failed", -1, true, false, err, -1, false, nullptr, 1, "error code 6"},
        {"side files", -1, true, true, "", -1, false, nullptr, 1, "side file"},
        {"unknown", 7, true, true, "", -1, false, nullptr, 1, "returned 7"},
        {"refused", -1, false, false, "", -1, false, nullptr, 1, "none of the usual reasons"},
        {"cancelled in the sweep", 0, true, true, "", 10, false, nullptr, 130,
         "cancelled during the tile sweep"},
        {"cancelled at the end", 0, true, true, "", -1, true, nullptr, 130, "cancelled while finishing"},
        {"move refused", 0, true, true, "", -1, false, "cut.ov1.lex", 1,
         "is a folder now; nothing was replaced"},
    };
    for (const Case& c : cases) {
        g_fake = FakeClip{};
        g_fake.result = c.result;
        g_fake.writeLevels = c.levels;
        g_fake.writeDescriptor = c.descriptor;
        g_fake.errorText = c.errorText;
        g_fake.interruptAtTile = c.interruptAtTile;
        g_fake.interruptAtFinish = c.interruptAtFinish;
        g_fake.folderAt = c.folderAt ? m_dir.Path("out/") + c.folderAt : "";
        EXPECT_EQ(Run(clip), c.code) << c.what << "\n" << Err();
        EXPECT_TRUE(Has(Err(), c.message)) << c.what << "\n" << Err();
        if (c.folderAt) fs::remove(fs::path(g_fake.folderAt));
        EXPECT_TRUE(ReadFolder(m_dir.Path("out")) == old) << c.what;
        EXPECT_FALSE(HoldsStaging(m_dir.Path("out"))) << c.what;
    }
}

// Part files of a stopped run (of another host, or of a run killed at once)
// and an error file count as the target's: without --overwrite the clip
// refuses; with it, they go with the old cut. Side files belong to the
// folder: those the new cut brings replace their copies, others stay.
TEST_F(CliReplace, TheNewCutReplacesTheOldOneWhole) {
    fs::create_directories(fs::path(m_dir.Path("out")));
    const std::vector<std::string> stale = {".bin.pcl", ".err", ".bin.tl", ".ov2.snp", ".tns.part"};
    for (const std::string& suffix : stale) WriteText(Target() + suffix, "old");
    WriteText(m_dir.Path("out/other.tma"), "another map's");
    WriteText(m_dir.Path("out/cut.bin"), "old level");

    EXPECT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003"}), 2);
    EXPECT_TRUE(Has(Err(), "give --overwrite")) << Err();
    EXPECT_EQ(g_fake.calls, 0);

    ASSERT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003", "--overwrite", "-v"}), 0)
        << Err();
    for (const std::string& suffix : stale) {
        EXPECT_FALSE(PathExists(Target() + suffix)) << suffix;
        EXPECT_TRUE(Has(Out(), "cut" + suffix)) << suffix << "\n" << Out();
    }
    EXPECT_TRUE(Has(Out(), "  removed   ")) << Out();
    EXPECT_TRUE(Has(Err(), "removed 5 of the old cut")) << Err();
    EXPECT_EQ(ReadBytes(Target() + ".bin"), ReadBytes(Source() + ".bin"));
    EXPECT_EQ(ReadBytes(m_dir.Path("out/other.tma")).size(), std::string("another map's").size());
    EXPECT_FALSE(HoldsStaging(m_dir.Path("out")));
}

TEST_F(CliReplace, ATargetThatCannotBeWrittenIsToldBeforeTheRun) {
    WriteText(m_dir.Path("plain"), "a file, not a folder");
    fs::create_directories(fs::path(m_dir.Path("out/cut.ini")));
    fs::create_directories(fs::path(m_dir.Path("pictures/taken.svg")));
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const std::string tiles = "2001,5001,2002,5003";
    const Case cases[] = {
        {{"clip", Source(), m_dir.Path("plain/cut"), "--tiles", tiles},
         1,
         m_dir.Path("plain/") + ": cannot create the folder: "},
        {{"clip", Source(), Target(), "--tiles", tiles, "-O"},
         1,
         m_dir.Path("out/cut.ini") + " is a folder; the cut is written only as plain files"},
        {{"render", Source(), "-o", m_dir.Path("plain/x.svg")}, 1, m_dir.Path("plain/") + ": cannot create"},
        {{"render", Source(), "-o", m_dir.Path("pictures/taken.svg"), "-O"},
         1,
         m_dir.Path("pictures/taken.svg") + " is a folder"},
        {{"generate", m_dir.Path("plain/map")}, 1, m_dir.Path("plain/") + ": cannot create the folder: "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.args), c.code) << c.args[0] << " " << c.args[2] << "\n" << Err();
        EXPECT_TRUE(Has(Err(), c.message)) << Err();
        // The system's reason follows the colon.
        const size_t at = Err().find(c.message);
        if (c.message.back() == ' ' && at != std::string::npos) {
            EXPECT_GT(Err().size(), at + c.message.size() + 2) << Err();
        }
    }
    EXPECT_EQ(g_fake.calls, 0);

    // render makes a missing folder, as clip does.
    EXPECT_EQ(Run({"render", Source(), "-o", m_dir.Path("new/pictures/sample.svg")}), 0) << Err();
    EXPECT_TRUE(PathExists(m_dir.Path("new/pictures/sample.svg")));

    // A target another run holds is told as such.
    fs::remove(fs::path(m_dir.Path("out/cut.ini")));
    const std::wstring lock = Wide(Target() + ".lock");
    const os::Handle held = os::AcquireLock(lock);
    ASSERT_NE(held, os::kNoHandle);
    EXPECT_EQ(Run({"clip", Source(), Target(), "--tiles", tiles}), 1);
    EXPECT_TRUE(Has(Err(), "another run is writing " + Target())) << Err();
    os::ReleaseLock(held, lock);
    EXPECT_EQ(g_fake.calls, 0);
}

#ifndef _WIN32
TEST_F(CliReplace, ALinkAtATargetPathIsRefusedBeforeTheRun) {
    fs::create_directories(fs::path(m_dir.Path("out")));
    WriteText(m_dir.Path("elsewhere"), "not to be written");
    fs::create_symlink(fs::path(m_dir.Path("elsewhere")), fs::path(Target() + ".tns"));
    EXPECT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003", "-O"}), 1);
    EXPECT_TRUE(Has(Err(), Target() + ".tns is a symbolic link")) << Err();
    EXPECT_EQ(g_fake.calls, 0);
    EXPECT_EQ(ReadBytes(m_dir.Path("elsewhere")).size(), std::string("not to be written").size());
}
#endif

// The mapclip program and the library: a cut that fails (the source's
// network file is cut short) leaves the earlier cut exactly as it was.
TEST(CliReplaceProgram, AFailedRunLeavesTheOldCut) {
    CTempDir dir;
    std::string error;
    ASSERT_TRUE(mapgen::GenerateSampleMap({}, Wide(dir.Dir()), L"s", &error)) << error;
    const std::string target = dir.Path("out/cut");
    const std::vector<std::string> clip = {"clip", dir.Path("s"),  target, "--tiles", "2000,5000,2003,5003",
                                           "-O",   "--no-progress"};
    const ProgramRun first = RunProgram(MapclipProgram(), clip, dir.Path("first.txt"));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const Folder old = ReadFolder(dir.Path("out"));

    std::vector<uint8_t> tns = ReadBytes(dir.Path("s.tns"));
    tns.resize(100);
    WriteBytes(dir.Path("s.tns"), tns);
    const ProgramRun failed = RunProgram(MapclipProgram(), clip, dir.Path("failed.txt"));
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_TRUE(Has(failed.output, "nothing was replaced")) << failed.output;
    EXPECT_TRUE(Has(failed.output, "Fehlercode: ")) << failed.output;
    EXPECT_TRUE(ReadFolder(dir.Path("out")) == old);
}

// Ctrl-C during a clip: the run cancels through its callbacks, the program
// removes what the run left and exits with 130; the earlier cut is as it
// was. The interrupt is sent once the run's part files appear in the
// staging folder (so the program is inside the call and watching for it);
// every callback up to the last progress figure can still cancel. A run
// that ended before the interrupt reached it is tried again.
TEST(CliReplaceProgram, CtrlCCancelsAndLeavesTheOldCut) {
    CTempDir dir;
    std::string error;
    ASSERT_TRUE(GenerateBigMap(dir, error)) << error;
    const std::string target = dir.Path("out/cut");
    CMapSource base(true);
    ASSERT_EQ(base.Open(Wide(dir.Path("big.bin")).c_str(), 1, false), 0);
    const uint32_t first = CMapSource::EntryTileId(base.Entry(0));
    const std::string tile = std::to_string(first / 100000) + "," + std::to_string(first % 100000);
    base.Close();

    constexpr int kAttempts = 10;
    int lateRuns = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const ProgramRun small = RunProgram(
            MapclipProgram(),
            {"clip", dir.Path("big"), target, "--tiles", tile + "," + tile, "--whole-tiles", "-q", "-O"},
            dir.Path("small.txt"));
        ASSERT_EQ(small.exitCode, 0) << small.output;
        const Folder old = ReadFolder(dir.Path("out"));

        StartedProgram run;
        ASSERT_TRUE(StartProgram(
            MapclipProgram(),
            {"clip", dir.Path("big"), target, "--tiles", "0,0,99999,99999", "-O", "--no-progress"},
            dir.Path("big.txt"), run));
        // The copy passes write the part files before the sweep begins.
        bool seen = false;
        while (!seen && ProgramRunning(run)) {
            std::error_code ec;
            for (fs::directory_iterator it(fs::path(dir.Path("out")), ec), end; !ec && it != end;
                 it.increment(ec)) {
                if (it->path().filename().string().rfind(".mapclip-", 0) == 0)
                    seen = seen || PathExists((it->path() / "cut.bin.str").string());
            }
            if (!seen) std::this_thread::yield();
        }
        std::string why;
        const bool interrupted = seen && InterruptProgram(run, why);
        const ProgramRun ended = WaitProgram(run);
        if (seen && !interrupted) GTEST_SKIP() << "cannot send the program a Ctrl-C here: " << why;
        if (ended.exitCode != 130) {
            // Too late: the run was done (0), or the interrupt came after
            // the call, when Ctrl-C ends the program as usual.
            ++lateRuns;
            continue;
        }
        EXPECT_TRUE(Has(ended.output, "cancelled")) << ended.output;
        EXPECT_TRUE(ReadFolder(dir.Path("out")) == old);
        EXPECT_FALSE(HoldsStaging(dir.Path("out")));
        return;
    }
#ifdef _WIN32
    GTEST_SKIP() << "the console control event did not reach the program in " << lateRuns << " runs (wine)";
#else
    FAIL() << "every one of " << lateRuns << " runs ended before the interrupt reached it";
#endif
}

#ifndef _WIN32
// SIGTERM (as timeout sends it) and SIGHUP end a run as Ctrl-C does, and
// so does any of them from the moment the first folder is made: the signal
// is sent as soon as a staging folder appears (the probe of the target's
// folder is the first). The run cancels, exits with 130 and leaves neither
// a staging folder nor the target's lock; the earlier cut is as it was. A
// run that finished before the signal reached it exits 0.
TEST(CliReplaceProgram, SigtermAndSighupCancelAsCtrlCDoes) {
    CTempDir dir;
    std::string error;
    ASSERT_TRUE(GenerateBigMap(dir, error)) << error;
    const std::string target = dir.Path("out/cut");
    const ProgramRun first = RunProgram(
        MapclipProgram(), {"clip", dir.Path("big"), target, "--tiles", "2000,5000,2000,5000", "-q", "-O"},
        dir.Path("first.txt"));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const Folder old = ReadFolder(dir.Path("out"));
    int cancelled = 0;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGTERM, SIGHUP, SIGINT}) {
        StartedProgram run;
        ASSERT_TRUE(StartProgram(
            MapclipProgram(),
            {"clip", dir.Path("big"), target, "--tiles", "0,0,99999,99999", "-O", "--no-progress"},
            dir.Path("run.txt"), run));
        while (ProgramRunning(run) && !HoldsStaging(dir.Path("out"))) std::this_thread::yield();
        ::kill(static_cast<pid_t>(run.process), signal);
        const ProgramRun ended = WaitProgram(run);
        EXPECT_TRUE(ended.exitCode == 130 || ended.exitCode == 0) << signal << ": " << ended.exitCode << "\n"
                                                                  << ended.output;
        EXPECT_FALSE(HoldsStaging(dir.Path("out"))) << signal;
        EXPECT_FALSE(PathExists(target + ".lock")) << signal;
        if (ended.exitCode == 130) {
            ++cancelled;
            EXPECT_TRUE(Has(ended.output, "cancelled")) << ended.output;
            EXPECT_TRUE(ReadFolder(dir.Path("out")) == old) << signal;
        } else if (ended.exitCode == 0) {
            // Put the earlier cut back for the next signal.
            ASSERT_EQ(
                RunProgram(MapclipProgram(),
                           {"clip", dir.Path("big"), target, "--tiles", "2000,5000,2000,5000", "-q", "-O"},
                           dir.Path("again.txt"))
                    .exitCode,
                0);
        }
    }
    EXPECT_GT(cancelled, 0);
}
#endif

}  // namespace
}  // namespace mapclip::test
