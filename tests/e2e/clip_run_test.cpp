// Whole runs of ClipMap through the exported function, each output checked
// with the map checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "check/map_check.h"
#include "e2e/host.h"
#include "e2e/mixed_answer.h"
#include "e2e/sample_fixture.h"
#include "io/bytes.h"
#include "mapclip.h"
#include "mapgen/sample_map.h"
#include "source/level_format.h"
#include "support/temp_dir.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace mapclip {
namespace {

using test::HostProgress;
using test::HostTile;
using test::PathExists;
using test::Record;
using test::Script;

// The fixture's Clip() runs ClipMap from the sample map to the target "cut" and gives its result;
// the tests script the host before the call and look at the record and the files after it.
class ClipRunTest : public test::SampleClipFixture {
protected:
    ClipRunTest() : SampleClipFixture(8) {}

    // Compares the cut with its source through the map checker and prints the whole report on a
    // failure. It is of use only after a run that returned 0, as the finished files have no names
    // before that.
    void ExpectValidClip() {
        check::Report report;
        // Clip's default threshold, 3.
        check::CheckClippedMap(test::Wide(m_source + "sample"), test::Wide(m_target + "cut"), report, {}, 3);
        EXPECT_TRUE(report.Ok()) << report.Text();
    }

    // The answer depends on the lower left corner of the rectangle alone, so the same tile gets
    // the same answer in each run.
    static int32_t Mixed(const ClipRect& r) { return test::MixedAnswer(r.left, r.bottom); }
};

TEST_F(ClipRunTest, AWholeMapClipIsAValidCutOutThatIsNotCutAgain) {
    ASSERT_EQ(Clip(), 0) << Text(Target(".err"));
    ExpectValidClip();
    for (const char* ext : {".bin", ".ov1", ".ov2", ".tns", ".ini", ".bin.c", ".bin.lex"})
        EXPECT_TRUE(PathExists(Target(ext))) << ext;
    // Side files keep their own names.
    EXPECT_TRUE(PathExists(m_target + "sample.tma"));
    // They are named after the source map, not after the target, so they are looked for as
    // "sample" beside the files of "cut".
    EXPECT_TRUE(PathExists(m_target + "sample.tst"));
    EXPECT_FALSE(PathExists(Target(".err")));
    // The part file has become the finished level, so none may be left over.
    EXPECT_FALSE(PathExists(Target(".bin.tl")));

    // The finished cut serves as the source of a second run into a fresh folder.
    test::CTempDir again;
    // The record still holds the tiles of the first run; without the reset the check for an empty
    // list would fail.
    test::ResetHost();
    EXPECT_EQ(ClipMap(m_target.c_str(), "cut", again.Dir().c_str(), "twice", "Twice", 3, nullptr, 0, 0,
                      HostTile, HostProgress),
              1);
    EXPECT_TRUE(Record().tiles.empty());
    EXPECT_FALSE(PathExists(again.Path("twice.bin")));
}

TEST_F(ClipRunTest, MixedAnswersGiveAValidClip) {
    Script().answer = Mixed;
    ASSERT_EQ(Clip(), 0) << Text(Target(".err"));
    ExpectValidClip();
}

// The figures fall into a rising part below 75 for the sweep, fixed steps for the levels, and a
// fixed tail; what lies between depends on the map and is not compared.
TEST_F(ClipRunTest, TheProgressSequenceOfASmallClip) {
    ASSERT_EQ(Clip(), 0);
    const std::vector<int32_t>& f = Record().figures;
    size_t k = 0;
    int32_t previous = 0;
    // Within the sweep a figure is reported only when it has grown, hence the strict comparison.
    // The loop leaves k at the first figure after the sweep.
    while (k < f.size() && f[k] < 75) {
        EXPECT_GT(f[k], previous);
        previous = f[k++];
    }
    // The end is held to the list's size, so a list that stops early gives a failed comparison and
    // not a read past its end.
    const std::vector<int32_t> levels(f.begin() + static_cast<ptrdiff_t>(k),
                                      f.begin() + static_cast<ptrdiff_t>(std::min(f.size(), k + 5)));
    EXPECT_EQ(levels, (std::vector<int32_t>{77, 78, 79, 80, 80}));
    const std::vector<int32_t> tail(f.end() - 10, f.end());
    // These six closing 99s are what the test of the last 99 counts on.
    EXPECT_EQ(tail, (std::vector<int32_t>{98, 98, 98, 98, 99, 99, 99, 99, 99, 99}));
}

TEST_F(ClipRunTest, AnswersInAndOutOfRectangleMode) {
    // Answer 1 clips tiles outside rectangle mode and skips them in it.
    Script().answer = [](const ClipRect&) { return 1; };
    ASSERT_EQ(Clip(), 0);
    // Read now, because the next run writes to the same target.
    const std::vector<uint8_t> clipped = test::ReadBytes(Target(".bin"));
    ExpectValidClip();
    test::ResetHost();
    Script().answer = [](const ClipRect&) { return 1; };
    ASSERT_EQ(Clip(nullptr, true), 0);
    // The sizes are compared because the same answers must leave tiles out in rectangle mode.
    EXPECT_LT(test::ReadBytes(Target(".bin")).size(), clipped.size());
    // Answers 3 and -1 skip.
    for (int32_t skip : {3, -1}) {
        test::ResetHost();
        Script().answer = [skip](const ClipRect&) { return skip; };
        // A run that takes no tile still succeeds and gives a complete, valid cut whose base level
        // counts zero tiles.
        ASSERT_EQ(Clip(), 0);
        const std::vector<uint8_t> bin = test::ReadBytes(Target(".bin"));
        // The size is checked first, since the count is loaded from an offset inside this block.
        ASSERT_GE(bin.size(), level::kOffCountsDefault + level::kCountsSize);
        EXPECT_EQ(LoadU32(&bin[level::kOffCountsDefault + level::kCountTileCount]), 0u) << "no tile taken";
        ExpectValidClip();
    }
}

TEST_F(ClipRunTest, AFalseAnswerToTheLast99ReturnsZeroWithoutDescriptor) {
    int count = 0;
    // The count grows only on a 99, as && stops before it for other figures; the sixth 99 is the
    // one refused. Refusing this last figure still keeps the files from taking their names.
    Script().goOn = [&count](int32_t f) { return !(f == 99 && ++count == 6); };
    EXPECT_EQ(Clip(), 0);
    // The network is complete, but like the levels it stays a part file.
    EXPECT_TRUE(PathExists(Target(".tns.part")));
    EXPECT_FALSE(PathExists(Target(".tns")));
    EXPECT_FALSE(PathExists(Target(".bin")));
    EXPECT_FALSE(PathExists(Target(".ini")));
    EXPECT_FALSE(PathExists(m_target + "sample.tma"));
}

// Unlike a refusal at 77 to 79 or at the last 99, which gives 0, one inside the network's tile
// loop is reported as a failure with an error file.
TEST_F(ClipRunTest, CancellingInTheNetworkTileLoopFailsWithCodeOne) {
    // The answer is false from 81 to 97, so the first figure the loop reports in that range ends
    // the run.
    Script().goOn = [](int32_t f) { return f < 81 || f > 97; };
    EXPECT_EQ(Clip(), -1);
    const std::string text = Text(Target(".err"));
    ErrorRecord record;
    // 6 is the number of fields read, which means the error file is whole.
    ASSERT_EQ(ParseErrorFile(text, record), 6) << text;
    EXPECT_EQ(test::CodeAndStep(text), test::CodeAndStep(1, RunStep::kNetwork));
    EXPECT_EQ(record.errorInfo, 1);
}

TEST_F(ClipRunTest, AMissingSourceNetworkEndsInTheErrorFile) {
    // The network is missed at the network step, later than a missing level, and comes out as
    // -4012, which the status table lists as raised inside finalising.
    std::remove((m_source + "sample.tns").c_str());
    EXPECT_EQ(Clip(), -1);
    const std::string text = Text(Target(".err"));
    EXPECT_EQ(test::CodeAndStep(text), test::CodeAndStep(-4012, RunStep::kNetwork));
}

TEST_F(ClipRunTest, DescriptorLines) {
    ASSERT_EQ(Clip(), 0);
    const std::string ini = Text(Target(".ini"));
    // The sizes are taken from the files on disk after the run, so the descriptor must give those
    // of the finished files.
    const auto size = [](const std::string& p) { return std::to_string(test::ReadBytes(p).size()); };
    const std::string expected = "[map]\nvisiblename=Cut\nbin_size=" + size(Target(".bin")) +
                                 "\nov1_size=" + size(Target(".ov1")) + "\nov2_size=" + size(Target(".ov2")) +
                                 "\ntns_size=" + size(Target(".tns")) + "\n\n[parent]\nname=" + m_source +
                                 "sample.bin\nbin_size=" + size(m_source + "sample.bin") +
                                 "\ntns_size=" + size(m_source + "sample.tns") + "\n\n[version]\n";
    // Only the text up to the [version] heading is compared as a block; the lines below it are
    // searched for one by one, as the creator is the library's file name and differs by platform.
    EXPECT_EQ(ini.substr(0, expected.size()), expected);
#if defined(_WIN32)
    EXPECT_NE(ini.find("Creator=mapclip.dll\n"), std::string::npos) << ini;
#else
    EXPECT_NE(ini.find("Creator=libmapclip.so\n"), std::string::npos) << ini;
#endif
    EXPECT_NE(ini.find("Version=0.1.0.0\n"), std::string::npos) << ini;
}

TEST_F(ClipRunTest, SideFilesAreCopiedAndReplaced) {
    // Side files are taken by extension and not by the map's name: this one belongs to no map of
    // the run and is copied all the same.
    test::WriteText(m_source + "other.tst", "another map's");
    // A copy left by an earlier run must be overwritten.
    test::WriteText(m_target + "sample.tma", "old");
    ASSERT_EQ(Clip(), 0);
    EXPECT_EQ(test::ReadBytes(m_target + "sample.tma"), test::ReadBytes(m_source + "sample.tma"));
    EXPECT_EQ(Text(m_target + "other.tst"), "another map's");

    // A folder where a side file's copy should go is no file to replace:
    // the run is refused before it writes anything. (A copy that fails
    // during the run is the fault-injection suite's.)
    test::CTempDir third;
    // The run would copy sample.tma to this very path, where a folder cannot be replaced by a
    // file.
    std::filesystem::create_directory(third.Path("sample.tma"));
    std::remove((m_source + "other.tst").c_str());
    test::ResetHost();
    EXPECT_EQ(ClipMap(m_source.c_str(), "sample", third.Dir().c_str(), "sample2", "S", 3, nullptr, 0, 0,
                      HostTile, HostProgress),
              -1);
    EXPECT_TRUE(Record().tiles.empty());
    // Even the lock file is gone or was not made, so a refused run leaves the folder as it was.
    for (const char* name : {"sample.tst", "sample2.ini", "sample2.tns", "sample2.err", "sample2.lock"})
        EXPECT_FALSE(PathExists(third.Path(name))) << name;
}

#if defined(_WIN32)
// A window procedure and a tile callback are plain functions, so they share these globals with the
// test. g_inRun limits the count to messages dispatched while ClipMap is running.
int g_dispatched = 0;
bool g_inRun = false;
HWND g_window = nullptr;

LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_APP && g_inRun) ++g_dispatched;
    return DefWindowProcW(hwnd, message, w, l);
}

int32_t MAPCLIP_CDECL PostingTile(int32_t, int32_t, int32_t, int32_t) {
    // PostMessageW only queues the message and returns. The test has no message loop of its own,
    // so a message counted during the run was dispatched from within ClipMap.
    PostMessageW(g_window, WM_APP, 0, 0);
    return 0;
}

// A message-only window of the test host, counting the WM_APP messages
// dispatched while a run goes.
HWND MakeCountingWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = CountingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"mapclip-test-host";
    RegisterClassW(&wc);  // fails harmlessly when registered already
    return CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                           nullptr);
}

TEST_F(ClipRunTest, TheHostsPostedMessagesAreDispatchedDuringTheRun) {
    g_window = MakeCountingWindow();
    ASSERT_NE(g_window, nullptr);
    g_dispatched = 0;
    g_inRun = true;
    const int32_t result = ClipMap(m_source.c_str(), "sample", m_target.c_str(), "cut", "Cut", 3, nullptr, 0,
                                   0, PostingTile, HostProgress);
    g_inRun = false;
    EXPECT_EQ(result, 0);
    // With a fast callback many tiles can pass between two looks at the queue, so only some
    // dispatching is asked for here and not one per tile.
    EXPECT_GT(g_dispatched, 0);
    DestroyWindow(g_window);
}

// The pump looks at the queue only every few milliseconds of run time; a
// host whose tile callback takes longer than that has its message of one
// tile dispatched before it is asked about the next.
int g_posted = 0;
// Counts the calls that found an earlier message still waiting.
int g_late = 0;

int32_t MAPCLIP_CDECL SlowPostingTile(int32_t, int32_t, int32_t, int32_t) {
    // This comes before the new post: on the third call two messages have been posted, and two
    // must have been dispatched.
    if (g_dispatched != g_posted) ++g_late;
    PostMessageW(g_window, WM_APP, 0, 0);
    ++g_posted;
    // Ten milliseconds outlast the pump's interval, so it is due again by the time the callback
    // returns.
    Sleep(10);
    return 0;
}

TEST_F(ClipRunTest, ASlowHostHasItsMessagesDispatchedAtEveryTile) {
    g_window = MakeCountingWindow();
    ASSERT_NE(g_window, nullptr);
    g_dispatched = g_posted = g_late = 0;
    g_inRun = true;
    const int32_t result = ClipMap(m_source.c_str(), "sample", m_target.c_str(), "cut", "Cut", 3, nullptr, 0,
                                   0, SlowPostingTile, HostProgress);
    g_inRun = false;
    EXPECT_EQ(result, 0);
    // Enough tiles must have been asked about for the count of late ones to mean something.
    EXPECT_GT(g_posted, 10);
    EXPECT_EQ(g_late, 0);
    // Equality also covers the last tile's message, which no later callback could check.
    EXPECT_EQ(g_dispatched, g_posted);
    DestroyWindow(g_window);
}
#endif

}  // namespace
}  // namespace mapclip
