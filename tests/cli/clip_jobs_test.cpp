// The regions of --config each cut by a child process, --jobs at a time.
// Here the children are the command line run in this process with the
// stand-in ClipMap (one after the other, as a stand-in child ends at
// once): what the parent hands a child, how it prints and gathers what the
// children report, names those that failed, and stops at a cancel. The
// program itself, with real processes and the library, is tested in
// clip_jobs_program_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "clip/error_file.h"
#include "mapclip/child_process.h"
#include "mapclip/host.h"
#include "mapclip/text.h"

namespace mapclip::test {
namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The stand-in's answer by target: "bad" fails with an error file,
// "stop" is cancelled by Ctrl-C during its sweep; every other is done.
int32_t MAPCLIP_CDECL ByTargetClipMap(const char* sourceDir, const char* sourceName, const char* targetDir,
                                      const char* targetName, const char* visibleName, int32_t threshold,
                                      const ClipRect* region, MapClipBool rectMode, int32_t reserved,
                                      TileCallback tile, ProgressCallback progress) {
    const std::string name = targetName;
    g_fake.result = name == "bad" ? -1 : 0;
    g_fake.errorText =
        name == "bad" ? FormatErrorFile({.code = 6, .step = 16, .tilePart = 3, .answer = 0}) : "";
    g_fake.interruptAtTile = name == "stop" ? 5 : -1;
    return FakeClipMap(sourceDir, sourceName, targetDir, targetName, visibleName, threshold, region, rectMode,
                       reserved, tile, progress);
}

ClipMapFunction LoadByTarget(std::string&) {
    return ByTargetClipMap;
}

// What the stand-in children were started with, and what they do.
struct Children {
    std::vector<std::vector<std::string>> started;
    int cancels = 0;
    // The parent's Ctrl-C once this many children have been started
    // (-1: never).
    int interruptAfter = -1;
    // Children of these targets (by the last argument) cannot be started,
    // or end without a report.
    std::string unstartable, silent;
    // How often a child is found running before it has ended; and the
    // order of starts and ends, by target name.
    int polls = 0;
    std::vector<std::string> events;
};
Children g_children;

// A child that has ended by the time it is started: the command line run
// in this process with the arguments the parent gave it.
class CFinishedChild : public cli::CChildProcess {
public:
    CFinishedChild(cli::ChildEnd end, std::string name) : m_end(std::move(end)), m_name(std::move(name)) {}
    bool Running() override { return m_polls-- > 0; }
    void Cancel() override { ++g_children.cancels; }
    cli::ChildEnd Finish() override {
        g_children.events.push_back("end " + m_name);
        return std::move(m_end);
    }

private:
    cli::ChildEnd m_end;
    std::string m_name;
    int m_polls = g_children.polls;
};

std::unique_ptr<cli::CChildProcess> StartInProcess(const std::vector<std::string>& args, std::string& error) {
    g_children.started.push_back(args);
    const std::string& target = args.back();
    const std::string name = target.substr(target.find_last_of("/\\") + 1);
    g_children.events.push_back("start " + name);
    if (!g_children.unstartable.empty() && Has(target, g_children.unstartable)) {
        error = "no processes left";
        return nullptr;
    }
    cli::ChildEnd end;
    if (!g_children.silent.empty() && Has(target, g_children.silent)) {
        end.exitCode = 2;
        end.how = "exit code 2";
        end.err = "mapclip clip: something the child said\r\n";
    } else {
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        cli::Console console{out, err, false, LoadByTarget};
        end.exitCode = cli::RunCli(static_cast<int>(argv.size()), argv.data(), console);
        end.how = "exit code " + std::to_string(end.exitCode);
        end.out = out.str();
        end.err = err.str();
    }
    if (static_cast<int>(g_children.started.size()) == g_children.interruptAfter) cli::host::Interrupt();
    return std::make_unique<CFinishedChild>(std::move(end), name);
}

class CliJobs : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        g_children = Children{};
        std::filesystem::create_directories(std::filesystem::path(Wide(m_dir.Path("cfg"))));
    }
    // Runs clip --config with the regions file text, children started in
    // this process.
    int RunConfig(const std::string& regions, std::vector<std::string> more = {}) {
        WriteText(m_dir.Path("cfg/regions.txt"), regions);
        std::vector<std::string> args = {"mapclip", "clip", Source(), "--config",
                                         m_dir.Path("cfg/regions.txt")};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        m_out.str("");
        m_err.str("");
        cli::Console console{m_out, m_err, false, LoadFake, false, StartInProcess};
        return cli::RunCli(static_cast<int>(argv.size()), argv.data(), console);
    }
    std::string Line(const std::string& target, const std::string& tiles,
                     const std::string& name = "") const {
        return Target(target) + " tiles " + tiles + (name.empty() ? "" : " " + name) + "\n";
    }
};

// Each child gets its region as the regions file gives it, with values
// that look like options kept as values, and the options of the command;
// its summary line is printed as it ends and --json gathers every cut.
TEST_F(CliJobs, EachRegionIsCutByAChildThatGetsItWhole) {
    const ClipRect sw = cli::TileHostRect(2000, 5000, 0, 0), se = cli::TileHostRect(2003, 5000, 0, 0),
                   nw = cli::TileHostRect(2000, 5003, 0, 0);
    WriteText(m_dir.Path("cfg/hook.poly"), std::to_string(sw.left) + "," + std::to_string(sw.bottom) + "\n" +
                                               std::to_string(se.right) + "," + std::to_string(se.bottom) +
                                               "\n" + std::to_string(nw.left) + "," + std::to_string(nw.top) +
                                               "\n");
    const std::string regions = Line("north", "2000,5004,2007,5007", "\"-The North --overwrite\"") +
                                Target("hook") + " polygon hook.poly\n" + Line("east", "2004,5000,2007,5003");
    ASSERT_EQ(RunConfig(regions, {"--jobs", "2", "--threshold", "5", "--whole-tiles", "-O"}), 0) << Err();
    ASSERT_EQ(g_children.started.size(), 3u);
    const std::vector<std::string>& north = g_children.started[0];
    for (const std::string& arg : {std::string("--job-report"), std::string("--tiles=2000,5004,2007,5007"),
                                   std::string("--name=-The North --overwrite"), std::string("--threshold=5"),
                                   std::string("--whole-tiles"), std::string("--overwrite")})
        EXPECT_NE(std::find(north.begin(), north.end(), arg), north.end()) << arg;
    EXPECT_EQ(g_children.started[1][4], "--polygon=" + m_dir.Path("cfg/hook.poly"));
    EXPECT_EQ(g_fake.visibleName, "east");
    EXPECT_EQ(g_fake.threshold, 5);
    EXPECT_EQ(g_fake.rectMode, 1);
    for (const char* target : {"north", "hook", "east"})
        EXPECT_TRUE(Has(Out(), Target(target) + ": done: ")) << target << "\n" << Out();

    // The name the child was given reached its descriptor's field.
    ASSERT_EQ(RunConfig(Line("north", "2000,5004,2007,5007", "\"-The North --overwrite\""), {"-O", "--json"}),
              0)
        << Err();
    EXPECT_EQ(g_fake.visibleName, "-The North --overwrite");
    ASSERT_EQ(RunConfig(regions, {"--jobs", "8", "-O", "--json"}), 0) << Err();
    const nlohmann::json doc = nlohmann::json::parse(Out());
    ASSERT_EQ(doc["cuts"].size(), 3u);
    EXPECT_EQ(doc["cuts"][1]["target"], Target("hook"));
    for (const nlohmann::json& cut : doc["cuts"]) {
        EXPECT_EQ(cut["outcome"], "done") << cut.dump();
        EXPECT_EQ(cut["levels"][0]["tiles"], 64) << cut.dump();
    }
    EXPECT_EQ(doc["exit_code"], 0);
}

// A region that fails does not stop the others; the command ends with 1
// and names every region that failed, also one whose child could not be
// started or told nothing.
TEST_F(CliJobs, RegionsThatFailAreNamedAtTheEnd) {
    g_children.unstartable = "lost";
    g_children.silent = "mute";
    const std::string regions = Line("first", "2000,5000,2001,5001") + Line("bad", "2002,5002,2003,5003") +
                                Line("lost", "2004,5004,2005,5005") + Line("mute", "2006,5006,2007,5007") +
                                Line("last", "2000,5006,2001,5007");
    EXPECT_EQ(RunConfig(regions, {"--jobs", "3", "--json"}), 1);
    EXPECT_EQ(g_children.started.size(), 5u);
    EXPECT_TRUE(Has(Err(), "3 of 5 regions failed: " + Target("bad") + ", " + Target("lost") + ", " +
                               Target("mute") + "\n"))
        << Err();
    EXPECT_TRUE(Has(Err(), "error code 6")) << Err();
    EXPECT_TRUE(Has(Err(), Target("lost") + ": cannot start a process to cut it: no processes left"))
        << Err();
    EXPECT_TRUE(Has(Err(), "mapclip clip: something the child said\n" + std::string("mapclip clip: ") +
                               Target("mute") +
                               ": the process that cut it ended (exit code 2) without a report"))
        << Err();
    const nlohmann::json doc = nlohmann::json::parse(Out());
    const char* outcomes[] = {"done", "failed", "not_started", "not_started", "done"};
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(doc["cuts"][k]["outcome"], outcomes[k]) << k;
    EXPECT_EQ(doc["exit_code"], 1);
    EXPECT_FALSE(PathExists(Target("bad") + ".bin"));
    EXPECT_TRUE(PathExists(Target("last") + ".bin"));
}

// Ctrl-C, told to the parent or reaching a child first, cancels the
// children running and starts no more: exit code 130, the regions not cut
// are told so.
TEST_F(CliJobs, ACancelStopsEveryRegionNotYetCut) {
    const std::string regions = Line("a", "2000,5000,2001,5001") + Line("b", "2002,5002,2003,5003") +
                                Line("stop", "2004,5004,2005,5005") + Line("d", "2006,5006,2007,5007");
    EXPECT_EQ(RunConfig(regions, {"--jobs", "1"}), 130);
    EXPECT_EQ(g_children.started.size(), 3u);
    EXPECT_TRUE(Has(Err(), Target("stop") + ": cancelled during the tile sweep")) << Err();
    EXPECT_TRUE(Has(Err(), Target("d") + ": not cut, the run was cancelled")) << Err();
    EXPECT_TRUE(PathExists(Target("b") + ".bin"));

    g_children = Children{};
    g_children.interruptAfter = 2;
    EXPECT_EQ(RunConfig(regions, {"--jobs", "2", "-O"}), 130);
    EXPECT_EQ(g_children.started.size(), 2u);
    // The second was running (a stand-in child ends when it is looked at).
    EXPECT_EQ(g_children.cancels, 1);
    for (const char* target : {"stop", "d"})
        EXPECT_TRUE(Has(Err(), Target(target) + ": not cut, the run was cancelled")) << Err();
}

// Up to --jobs children run at a time. A source without the indexes the
// library writes beside it on first use gets them from the first region
// alone: the others start once it has ended.
TEST_F(CliJobs, JobsChildrenRunAtATimeAndTheFirstAloneOnAFreshSource) {
    const std::string regions = Line("a", "2000,5000,2001,5001") + Line("b", "2002,5002,2003,5003") +
                                Line("c", "2004,5004,2005,5005");
    g_children.polls = 2;
    ASSERT_EQ(RunConfig(regions, {"--jobs", "2"}), 0) << Err();
    const std::vector<std::string> fresh = {"start a", "end a", "start b", "start c", "end b", "end c"};
    EXPECT_EQ(g_children.events, fresh);

    for (const char* level : {".bin", ".ov2", ".ov1"}) {
        for (const char* index : {".lex", ".pc"}) WriteText(Source() + level + index, "an index");
    }
    g_children = Children{};
    g_children.polls = 2;
    ASSERT_EQ(RunConfig(regions, {"--jobs", "2", "-O"}), 0) << Err();
    const std::vector<std::string> used = {"start a", "start b", "end a", "end b", "start c", "end c"};
    EXPECT_EQ(g_children.events, used);
}

// A region's process does not refuse the side files another region's
// process has just brought into the folder: its parent made the overwrite
// check before the first region was cut.
TEST_F(CliJobs, AChildTakesTheSideFilesItsSiblingsBrought) {
    std::filesystem::create_directories(std::filesystem::path(Wide(m_dir.Path("out"))));
    WriteText(m_dir.Path("out/sample.tma"), "the copy of a region cut a moment ago, still being replaced");
    EXPECT_EQ(Run({"clip", Source(), Target(), "--tiles", "2000,5000,2001,5001"}), 2);
    EXPECT_TRUE(Has(Err(), "give --overwrite")) << Err();
    EXPECT_EQ(Run({"clip", "--job-report", "--tiles=2000,5000,2001,5001", "--", Source(), Target()}), 0)
        << Err();
    EXPECT_EQ(g_fake.calls, 1);
}

TEST_F(CliJobs, JobsBelowOneIsAUsageError) {
    for (const char* jobs : {"0", "-3"}) {
        EXPECT_EQ(RunConfig(Line("a", "2000,5000,2001,5001"), {"--jobs", jobs}), 2) << jobs;
        EXPECT_TRUE(Has(Err(), "--jobs " + std::string(jobs) + " is no number of processes")) << Err();
    }
    EXPECT_TRUE(g_children.started.empty());
}

// A child's arguments reach it unchanged through a Windows command line:
// each is quoted as CommandLineToArgvW reads it back.
TEST(CliJobsArguments, QuotedAsTheWindowsCommandLineReadsThemBack) {
    const struct {
        const wchar_t* arg;
        const wchar_t* quoted;
    } cases[] = {
        {L"plain", L"plain"},
        {L"", L"\"\""},
        {L"two words", L"\"two words\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\maps\\", L"C:\\maps\\"},              // no quoting: backslashes stay
        {L"C:\\my maps\\", L"\"C:\\my maps\\\\\""},  // doubled before the closing quote
        {L"a\\\"b c", L"\"a\\\\\\\"b c\""},          // doubled before an escaped quote
    };
    for (const auto& k : cases) EXPECT_EQ(cli::QuoteWindowsArgument(k.arg), k.quoted);
}

}  // namespace
}  // namespace mapclip::test
