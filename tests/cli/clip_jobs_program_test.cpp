// clip --config --jobs end to end: the mapclip program starts a copy of
// itself for each region, which cuts it through the shared library; the
// cut-outs are checked against their source. Ctrl-C to the program
// cancels every child, and each removes what its run left.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "io/platform.h"
#include "mapclip/check_report.h"
#include "mapclip/child_process.h"
#include "mapgen/sample_map.h"
#include "run_program.h"
#include "support/temp_dir.h"

namespace mapclip::test {
namespace {

namespace fs = std::filesystem;

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The staging folders in dir, and how many runs of the targets named are
// inside them: their base level's part file is there (the copy passes
// write it before the sweep begins). Only dir is listed: on Windows a
// folder that is being listed cannot be removed, and each run removes its
// staging folder.
size_t StagingFolders(const std::string& dir, const std::vector<std::string>& names = {},
                      size_t* started = nullptr) {
    size_t folders = 0;
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(fs::path(Wide(dir)), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(".mapclip-", 0) == 0) found.push_back(it->path());
    }
    for (const fs::path& folder : found) {
        ++folders;
        for (const std::string& name : names) {
            if (started && fs::exists(folder / Wide(name + ".bin.str"), ec)) ++*started;
        }
    }
    return folders;
}

// The program's output with Windows line ends as Linux has it.
ProgramRun RunMapclip(const std::vector<std::string>& args, const std::string& outputFile) {
    ProgramRun run = RunProgram(MapclipProgram(), args, outputFile);
    std::string text;
    for (char c : run.output) {
        if (c != '\r') text += c;
    }
    run.output = text;
    return run;
}

std::string Regions(const CTempDir& dir, const std::vector<std::string>& targets, const std::string& tiles) {
    std::string text;
    for (const std::string& t : targets) text += dir.Path("out/" + t) + " tiles " + tiles + "\n";
    return text;
}

TEST(CliJobsProgram, RegionsAreCutSideBySideAndEachCheckedAgainstTheSource) {
    CTempDir dir;
    std::string error;
    ASSERT_TRUE(mapgen::GenerateSampleMap({}, Wide(dir.Dir()), L"s", &error)) << error;
    // The first target and its display name outside ASCII, in the narrow
    // text a regions file holds (the ANSI code page on Windows, UTF-8 on
    // Linux): they reach the child, and through it the library, unchanged.
    // The last region is a circle around a town, which the child finds
    // again by its name.
    const bool ansi = NarrowCodePage() == 1252;
    if (!ansi && NarrowCodePage() != kUtf8CodePage) GTEST_SKIP() << "written for code page 1252 or UTF-8";
    const std::string umlaut = ansi ? "\xE4" : "\xC3\xA4";  // a-umlaut
    const std::string first = "a" + umlaut;
    WriteText(dir.Path("regions.txt"),
              dir.Path("out/" + first) + " tiles 2000,5000,2003,5003 \"Region " + umlaut + "\"\n" +
                  dir.Path("out/b") + " tiles 2004,5000,2007,5003\n" + dir.Path("out/c") +
                  " rect -2974000,6634000,-2966000,6626000\n" + dir.Path("out/d") +
                  " tiles 2000,5004,2007,5007\n" + dir.Path("out/e") + " around Eichstadt 2t\n");
    const std::vector<std::string> clip = {"clip",   dir.Path("s"), "--config",     dir.Path("regions.txt"),
                                           "--jobs", "3",           "--no-progress"};
    const ProgramRun run = RunMapclip(clip, dir.Path("run.txt"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const cli::MapPath source{dir.Dir(), "s"};
    for (const std::string& name :
         {first, std::string("b"), std::string("c"), std::string("d"), std::string("e")}) {
        // The screen takes UTF-8.
        const std::string shown = dir.Path("out/") + (name == first ? std::string("a\u00e4") : name);
        EXPECT_EQ(CountOf(run.output, shown + ": done: "), 1u) << shown << "\n" << run.output;
        const check::Report report = cli::RunMapCheck(cli::MapPath{dir.Path("out/"), name}, &source);
        EXPECT_TRUE(report.Ok()) << shown;
    }
    EXPECT_EQ(StagingFolders(dir.Path("out")), 0u);

    // --json gives every region's cut, in the order of the regions file;
    // a region that fails (its target taken by another run) is named and
    // fails the command, the others are cut.
    std::vector<std::string> again = clip;
    again.insert(again.end(), {"-O", "--json"});
    const std::wstring lock = Wide(dir.Path("out/b.lock"));
    const os::Handle held = os::AcquireLock(lock);
    ASSERT_NE(held, os::kNoHandle);
    const ProgramRun json = RunMapclip(again, dir.Path("json.txt"));
    os::ReleaseLock(held, lock);
    EXPECT_EQ(json.exitCode, 1) << json.output;
    EXPECT_NE(json.output.find("1 of 5 regions failed: " + dir.Path("out/b") + "\n"), std::string::npos)
        << json.output;
    // Standard output holds the document, after the messages on standard
    // error (both go to one file here).
    const size_t start = json.output.find("{\n  \"source\"");
    ASSERT_NE(start, std::string::npos) << json.output;
    const nlohmann::json doc = nlohmann::json::parse(json.output.substr(start), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.output;
    ASSERT_EQ(doc["cuts"].size(), 5u);
    EXPECT_EQ(doc["cuts"][0]["name"], "Region \u00e4");
    const char* outcomes[] = {"done", "not_started", "done", "done", "done"};
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(doc["cuts"][k]["outcome"], outcomes[k]) << doc["cuts"][k].dump();
    EXPECT_EQ(doc["exit_code"], 1);
}

// A child takes the end of its standard input (its parent closed the pipe,
// or ended) as Ctrl-C: run with an input that ends at once, it cancels,
// reports so and leaves nothing behind.
TEST(CliJobsProgram, AChildWhoseInputEndsCancelsAndLeavesNothing) {
    CTempDir dir;
    std::string error;
    // A map whose set-up and sweep take far longer than the child takes
    // to see its input end.
    mapgen::SampleMapOptions options;
    options.towns = 3000;
    ASSERT_TRUE(mapgen::GenerateSampleMap(options, Wide(dir.Dir()), L"s", &error)) << error;
    const ProgramRun run = RunMapclip(
        {"clip", "--job-report", "--tiles=0,0,99999,99999", "--", dir.Path("s"), dir.Path("out/cut")},
        dir.Path("run.txt"));
    EXPECT_EQ(run.exitCode, 130) << run.output;
    const size_t start = run.output.find("{\"line\":null,");
    ASSERT_NE(start, std::string::npos) << run.output;
    const nlohmann::json report = nlohmann::json::parse(run.output.substr(start), nullptr, false);
    EXPECT_EQ(report["exit_code"], 130) << run.output;
    EXPECT_EQ(report["cut"]["outcome"], "cancelled") << run.output;
    EXPECT_EQ(StagingFolders(dir.Path("out")), 0u);
    EXPECT_FALSE(PathExists(dir.Path("out/cut.bin")));
}

// The parent's cancel, as it sends it: it closes the pipe that is the
// child's standard input once the child is inside its run (its part files
// are there). The child cancels, removes its staging folder and reports
// the cancel. A run that ended before is tried again.
TEST(CliJobsProgram, AChildTheParentCancelsStopsAndReportsIt) {
    CTempDir dir;
    mapgen::SampleMapOptions options;
    options.towns = 3000;
    std::string error;
    ASSERT_TRUE(mapgen::GenerateSampleMap(options, Wide(dir.Dir()), L"s", &error)) << error;
    const std::vector<std::string> args = {
        "mapclip", "clip",        "--job-report",     "--no-progress", "--tiles=0,0,99999,99999",
        "--",      dir.Path("s"), dir.Path("out/cut")};
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::unique_ptr<cli::CChildProcess> child =
            cli::StartChildProgram(MapclipProgram(), args, error);
        ASSERT_TRUE(child) << error;
        size_t started = 0;
        while (started < 1 && child->Running()) {
            started = 0;
            StagingFolders(dir.Path("out"), {"cut"}, &started);
            if (started < 1) std::this_thread::yield();
        }
        child->Cancel();
        const cli::ChildEnd end = child->Finish();
        if (end.exitCode == 0) continue;  // done before the cancel reached it
        EXPECT_EQ(end.exitCode, 130) << end.how << "\n" << end.err;
        const nlohmann::json report = nlohmann::json::parse(end.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << end.out;
        EXPECT_EQ(report["cut"]["outcome"], "cancelled") << end.out;
        EXPECT_NE(end.err.find(dir.Path("out/cut") + ": cancelled"), std::string::npos) << end.err;
        EXPECT_EQ(StagingFolders(dir.Path("out")), 0u);
        EXPECT_FALSE(PathExists(dir.Path("out/cut.bin")));
        return;
    }
    FAIL() << "every run ended before the cancel reached it";
}

// Ctrl-C to the program (which alone receives it: the children run in
// groups of their own, without a console) once every child is inside its
// run: each cancels, removes its staging folder, and the earlier cuts stay
// as they were; exit code 130. A run that ended before the interrupt
// reached it is tried again.
TEST(CliJobsProgram, CtrlCCancelsEveryChildAndLeavesTheOldCuts) {
    CTempDir dir;
    mapgen::SampleMapOptions options;
    options.towns = 3000;
    std::string error;
    ASSERT_TRUE(mapgen::GenerateSampleMap(options, Wide(dir.Dir()), L"big", &error)) << error;
    const std::vector<std::string> targets = {"a", "b", "c"};
    WriteText(dir.Path("small.txt"), Regions(dir, targets, "2000,5000,2000,5000"));
    WriteText(dir.Path("whole.txt"), Regions(dir, targets, "0,0,99999,99999"));
    const ProgramRun small =
        RunMapclip({"clip", dir.Path("big"), "--config", dir.Path("small.txt"), "--jobs", "3", "-q"},
                   dir.Path("small-run.txt"));
    ASSERT_EQ(small.exitCode, 0) << small.output;
    Folder old = ReadFolder(dir.Path("out"));

    constexpr int kAttempts = 10;
    int lateRuns = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        StartedProgram run;
        ASSERT_TRUE(StartProgram(MapclipProgram(),
                                 {"clip", dir.Path("big"), "--config", dir.Path("whole.txt"), "--jobs", "3",
                                  "-O", "--no-progress"},
                                 dir.Path("whole-run.txt"), run));
        bool inside = false;
        while (!inside && ProgramRunning(run)) {
            size_t started = 0;
            StagingFolders(dir.Path("out"), targets, &started);
            inside = started >= targets.size();
            if (!inside) std::this_thread::yield();
        }
        std::string why;
        const bool interrupted = inside && InterruptProgram(run, why);
        const ProgramRun ended = WaitProgram(run);
        if (inside && !interrupted) GTEST_SKIP() << "cannot send the program a Ctrl-C here: " << why;
        if (ended.exitCode != 130) {
            // The run ended before the interrupt reached it and put its
            // cuts in place: those are the old cuts of the next attempt.
            ++lateRuns;
            old = ReadFolder(dir.Path("out"));
            continue;
        }
        for (const std::string& t : targets)
            EXPECT_EQ(CountOf(ended.output, dir.Path("out/" + t) + ": cancelled"), 1u) << t << "\n"
                                                                                       << ended.output;
        EXPECT_TRUE(ReadFolder(dir.Path("out")) == old);
        EXPECT_EQ(StagingFolders(dir.Path("out")), 0u);
        return;
    }
#ifdef _WIN32
    GTEST_SKIP() << "the console control event did not reach the program in " << lateRuns << " runs (wine)";
#else
    FAIL() << "every one of " << lateRuns << " runs ended before the interrupt reached it";
#endif
}

}  // namespace
}  // namespace mapclip::test
