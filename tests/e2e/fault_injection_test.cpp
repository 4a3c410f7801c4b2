// A real clip of a small generated map, run again with one of its file
// creations, writes, mappings, copies, renames or removals made to fail, for
// each one the clip performs (the writes sampled phase by phase under wine). Every run must end as the
// library promises: 0 with a sound map, 13 when only the descriptor is
// missing, -1 with an error file (or, when only a side file could not be
// copied, with the descriptor written); and it must leave the source
// folder as it was, but for whole index files it adds when they are
// missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "check/map_check.h"
#include "clip/clip_job.h"
#include "clip/error_file.h"
#include "e2e/mixed_answer.h"
#include "io/file_seam.h"
#include "io/platform.h"
#include "mapclip/clip_run.h"
#include "mapgen/sample_map.h"
#include "support/temp_dir.h"
#include "support/thread_setting.h"

namespace mapclip {
namespace {

namespace fs = std::filesystem;

using test::Folder;
using test::ReadFolder;

std::set<std::string> Names(const Folder& folder) {
    std::set<std::string> names;
    for (const auto& file : folder) names.insert(file.first);
    return names;
}

void WriteFolder(const Folder& folder, const std::string& dir) {
    for (const auto& [name, bytes] : folder) test::WriteBytes(dir + name, bytes);
}

bool IsIndexFile(const std::string& name) {
    for (const char* suffix : {".c", ".lex", ".pc", ".pcl"}) {
        const std::string s = suffix;
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) return true;
    }
    return false;
}

int32_t MAPCLIP_CDECL MixedTile(int32_t left, int32_t, int32_t, int32_t bottom) {
    return test::MixedAnswer(left, bottom);
}

// While the counting run goes, the write counts at which a phase of the run
// begins: the sweep (its first tile), the finalisation of each level (the
// last tile, figures 77 and 79) and each step of the network's (98, 99).
std::vector<int> g_phaseStarts;
int g_lastTile = -1;

void NotePhase(int writes) {
    if (g_phaseStarts.empty() || g_phaseStarts.back() != writes) g_phaseStarts.push_back(writes);
}

int32_t MAPCLIP_CDECL CountingTile(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    g_lastTile = CFileSeam::Count(FileOp::Write);
    if (g_phaseStarts.empty()) NotePhase(g_lastTile);
    return MixedTile(left, top, right, bottom);
}

MapClipBool MAPCLIP_CDECL CountingProgress(int32_t figure) {
    if (figure == 77) NotePhase(g_lastTile);
    if (figure == 77 || figure == 79 || figure == 98 || figure == 99)
        NotePhase(CFileSeam::Count(FileOp::Write));
    return 1;
}

MapClipBool MAPCLIP_CDECL GoOn(int32_t) {
    return 1;
}

constexpr FileOp kKinds[] = {FileOp::Create, FileOp::Write,  FileOp::Map, FileOp::Copy,
                             FileOp::Rename, FileOp::Remove, FileOp::View};
constexpr int kKindCount = static_cast<int>(FileOp::Count_);
const char* KindName(FileOp op) {
    static const char* const kNames[kKindCount] = {"create", "write",  "map", "copy",
                                                   "rename", "remove", "view"};
    return kNames[static_cast<int>(op)];
}

// Enough of a checker report to tell what is wrong.
constexpr size_t kReportShown = 600;

struct RunResult {
    int32_t result = 0;
    int counts[kKindCount] = {};
    Folder source;
    std::set<std::string> target;
    Folder targetFiles;
    std::string errorText;
    std::string checkReport;           // empty when the checker found the map sound
    bool descriptorDisagrees = false;  // the check found files the descriptor does not describe
};

int32_t MAPCLIP_CDECL WholeTile(int32_t, int32_t, int32_t, int32_t) {
    return 0;
}

MapClipBool MAPCLIP_CDECL CancelAt99(int32_t figure) {
    return figure != 99;
}

// A name the run writes a file under before it places it.
bool IsPartName(const std::string& name) {
    for (const char* part :
         {".tl", ".tad", ".snp", ".lit", ".twn", ".str", ".part", ".tl.c", ".tl.lex", ".tl.pc", ".tl.pcl"}) {
        const std::string p = part;
        if (name.size() > p.size() && name.compare(name.size() - p.size(), p.size(), p) == 0) return true;
    }
    return false;
}

// One clip of the source files given, with the nth operation of the kind
// failing (none for n = 0), on the number of threads given; into a target
// folder that holds the files of an earlier cut when they are given.
RunResult Clip(const Folder& sourceFiles, FileOp op, int n, bool counting = false, const char* threads = "1",
               const Folder* earlier = nullptr) {
    const test::CThreadSetting setting{std::string(threads)};
    test::CTempDir src, dst;
    WriteFolder(sourceFiles, src.Dir());
    if (earlier) WriteFolder(*earlier, dst.Dir());
    RunResult r;
    CFileSeam::Reset();
    if (n > 0) CFileSeam::FailAt(op, n);
    {
        CClipJob job(src.Dir().c_str(), "sample", dst.Dir().c_str(), "cut", "Cut", 3, nullptr, false, 0,
                     counting ? CountingTile : MixedTile, counting ? CountingProgress : GoOn);
        r.result = job.Run();
    }
    for (FileOp kind : kKinds) r.counts[static_cast<int>(kind)] = CFileSeam::Count(kind);
    CFileSeam::Reset();

    r.source = ReadFolder(src.Dir());
    r.targetFiles = ReadFolder(dst.Dir());
    r.target = Names(r.targetFiles);
    if (r.target.count("cut.err")) {
        const std::vector<uint8_t> bytes = test::ReadBytes(dst.Path("cut.err"));
        r.errorText.assign(bytes.begin(), bytes.end());
    }
    // Only a run that hands over a map needs the checker, or one over an
    // earlier cut.
    if (r.result != kClipFailed || r.errorText.empty() || earlier) {
        check::Report report;
        check::CheckClippedMap(test::Wide(src.Path("sample")), test::Wide(dst.Path("cut")), report);
        if (!report.Ok()) r.checkReport = report.Text().substr(0, kReportShown);
        r.descriptorDisagrees = report.Mentions("its descriptor describes");
    }
    return r;
}

// A source map as the generator writes it (no index files) and the same
// map after a first clip has added its index files, with what a clean clip
// of each does.
struct Fixture {
    Folder source;
    RunResult clean;
    std::vector<int> phaseStarts;  // write counts at which a phase begins
};

struct Fixtures {
    Fixture bare, indexed;
    // A cut of the indexed source that took every tile whole, with the
    // finished part files of a later run that was cancelled at 99 beside it.
    Folder earlierCut;
};

const Fixtures& GetFixtures() {
    static const Fixtures fixtures = [] {
        Fixtures f;
        mapgen::SampleMap map;
        mapgen::SampleMapOptions options;
        options.towns = 4;
        std::string error;
        EXPECT_TRUE(mapgen::BuildSampleMap(options, map, &error)) << error;
        test::CTempDir dir;
        EXPECT_TRUE(mapgen::WriteSampleMap(map, test::Wide(dir.Dir()), L"sample", false, &error)) << error;
        f.bare.source = ReadFolder(dir.Dir());
        for (Fixture* x : {&f.bare, &f.indexed}) {
            if (x == &f.indexed) x->source = f.bare.clean.source;
            g_phaseStarts.clear();
            x->clean = Clip(x->source, FileOp::Create, 0, true);
            x->phaseStarts = g_phaseStarts;
        }
        test::CTempDir src, dst;
        WriteFolder(f.indexed.source, src.Dir());
        {
            CClipJob job(src.Dir().c_str(), "sample", dst.Dir().c_str(), "cut", "Cut", 3, nullptr, false, 0,
                         WholeTile, GoOn);
            EXPECT_EQ(job.Run(), kClipDone);
        }
        {
            CClipJob job(src.Dir().c_str(), "sample", dst.Dir().c_str(), "cut", "Cut", 3, nullptr, false, 0,
                         MixedTile, CancelAt99);
            EXPECT_EQ(job.Run(), kClipDone);
        }
        f.earlierCut = ReadFolder(dst.Dir());
        return f;
    }();
    return fixtures;
}

// The writes to fail under wine: every write of the set-up (the source's
// index files and the copy passes), and the first, a middle and the last
// write of each later phase.
[[maybe_unused]] std::vector<int> SampledWrites(const Fixture& f) {
    const int total = f.clean.counts[static_cast<int>(FileOp::Write)];
    std::vector<int> bounds{0};
    for (int b : f.phaseStarts) bounds.push_back(b);
    bounds.push_back(total);
    std::set<int> chosen;
    for (int n = 1; n <= bounds[1]; ++n) chosen.insert(n);
    for (size_t k = 1; k + 1 < bounds.size(); ++k) {
        const int first = bounds[k] + 1, last = bounds[k + 1];
        if (first > last) continue;
        for (int n : {first, (first + last) / 2, last}) chosen.insert(n);
    }
    return std::vector<int>(chosen.begin(), chosen.end());
}

TEST(FaultInjection, TheCleanClipIsSoundAndTouchesOnlyMissingIndexFilesOfTheSource) {
    const Fixtures& f = GetFixtures();
    for (const Fixture* x : {&f.bare, &f.indexed}) {
        EXPECT_EQ(x->clean.result, kClipDone) << x->clean.errorText;
        EXPECT_EQ(x->clean.checkReport, "");
        for (FileOp kind : kKinds) EXPECT_GT(x->clean.counts[static_cast<int>(kind)], 0) << KindName(kind);
        // The sweep, the three finalisations, the network and the
        // descriptor each begin a phase.
        EXPECT_GE(x->phaseStarts.size(), 5u);
        for (const auto& [name, bytes] : x->source) EXPECT_EQ(x->clean.source.at(name), bytes) << name;
    }
    const std::set<std::string> bare = Names(f.bare.source), added = Names(f.bare.clean.source);
    std::vector<std::string> extra;
    std::set_difference(added.begin(), added.end(), bare.begin(), bare.end(), std::back_inserter(extra));
    EXPECT_EQ(extra.size(), 9u);  // .c, .lex and .pc of each level
    for (const std::string& name : extra) EXPECT_TRUE(IsIndexFile(name)) << name;
    EXPECT_EQ(f.indexed.clean.source, f.indexed.source);
}

// What a clean clip of the sample map passes through the file seam, by
// kind (with the descriptor's version line). The same operation counts once on every build, whatever the
// system needs for it (a copy is one operation also where it is made of reads and writes), so these figures
// hold on Linux and under Windows alike, and the failures injected below meet the same operations on both.
struct SeamCounts {
    const char* fixture;
    int counts[kKindCount];  // by FileOp
};
constexpr SeamCounts kCleanClipCounts[] = {
    {"bare", {45, 138, 13, 2, 10, 26, 13}},
    {"indexed", {36, 131, 16, 2, 10, 26, 16}},
};

TEST(FaultInjection, ACleanClipPassesTheSameOperationsThroughTheSeamOnEveryBuild) {
    // The one write that depends on the module rather than the build: the
    // descriptor's version line, left out when the module carries no
    // version (this test program on Windows, unlike the library's DLL).
    uint16_t version[4] = {};
    const std::wstring module = os::ModulePath();
    const int versionLine = !module.empty() && os::ModuleVersion(module, version) ? 1 : 0;
    const Fixtures& f = GetFixtures();
    const Fixture* fixtures[] = {&f.bare, &f.indexed};
    for (size_t k = 0; k < std::size(fixtures); ++k) {
        SCOPED_TRACE(kCleanClipCounts[k].fixture);
        for (FileOp kind : kKinds) {
            const int n = static_cast<int>(kind);
            const int expected =
                kCleanClipCounts[k].counts[n] - (kind == FileOp::Write ? 1 - versionLine : 0);
            EXPECT_EQ(fixtures[k]->clean.counts[n], expected) << KindName(kind);
        }
    }
}

// Threads change nothing of what the run asks of the files: a clip on eight
// makes the same operations in the same order, its phases begin at the same
// counts, and it leaves the same files.
TEST(FaultInjection, ThreadsMakeTheSameFileOperations) {
    const Fixtures& f = GetFixtures();
    for (const Fixture* x : {&f.bare, &f.indexed}) {
        g_phaseStarts.clear();
        const RunResult threaded = Clip(x->source, FileOp::Create, 0, true, "8");
        EXPECT_EQ(threaded.result, x->clean.result);
        for (FileOp kind : kKinds)
            EXPECT_EQ(threaded.counts[static_cast<int>(kind)], x->clean.counts[static_cast<int>(kind)])
                << KindName(kind);
        EXPECT_EQ(g_phaseStarts, x->phaseStarts);
        EXPECT_EQ(threaded.target, x->clean.target);
        EXPECT_EQ(threaded.source, x->clean.source);
    }
}

struct InjectionCase {
    const char* name;
    bool indexed;  // the source has its index files already
    FileOp op;
    const char* threads = "1";  // MAPCLIP_THREADS for the runs
};

// Named in test listings by its name alone.
void PrintTo(const InjectionCase& c, std::ostream* os) {
    *os << c.name;
}

// An error file is a whole record with a failing code, and the command
// line tells its step in the words of that step.
void ExpectNamedStep(const std::string& text) {
    ErrorRecord record;
    ASSERT_EQ(ParseErrorFile(text, record), 6) << text;
    EXPECT_NE(record.code, 0) << text;
    const std::string words = StepWords(record.step, record.InSweep());
    EXPECT_NE(words, "an unknown step") << text;
    const std::string told = cli::DescribeErrorFile(text, false);
    EXPECT_NE(told.find(", in step " + std::to_string(record.step) + " (" + words + ")"), std::string::npos)
        << told;
}

class FaultInjectionTest : public ::testing::TestWithParam<InjectionCase> {
protected:
    // What the run must have left, for the result it returned.
    static void ExpectSound(const Fixture& f, const RunResult& r) {
        // The source folder: every file as it was; added only index files,
        // each whole, as a clean run writes it.
        for (const auto& [name, bytes] : f.source) {
            ASSERT_TRUE(r.source.count(name)) << name << " is gone";
            EXPECT_TRUE(r.source.at(name) == bytes) << name << " was changed";
        }
        for (const auto& [name, bytes] : r.source) {
            if (f.source.count(name)) continue;
            ASSERT_TRUE(f.clean.source.count(name)) << name << " was added";
            EXPECT_TRUE(bytes == f.clean.source.at(name)) << name << " was added incomplete";
        }

        const bool errorFile = r.target.count("cut.err") > 0;
        switch (r.result) {
            case kClipDone:
                EXPECT_EQ(r.checkReport, "");
                EXPECT_EQ(r.target, f.clean.target);
                break;
            case kClipNoDescriptor:
                EXPECT_EQ(r.checkReport, "");
                EXPECT_FALSE(errorFile);
                EXPECT_FALSE(r.target.count("sample.tma") || r.target.count("sample.tst"))
                    << "side files copied";
                break;
            case kClipFailed:
                if (errorFile) {
                    ExpectNamedStep(r.errorText);
                } else {
                    // Only a side file that could not be copied fails the run
                    // without an error file: the map and its descriptor are
                    // complete.
                    EXPECT_EQ(r.checkReport, "");
                    EXPECT_TRUE(r.target.count("cut.ini"));
                }
                break;
            default:
                ADD_FAILURE() << "result " << r.result;
        }
    }
};

TEST_P(FaultInjectionTest, EveryFailureEndsAsPromisedAndLeavesTheSourceAsItWas) {
    const InjectionCase& c = GetParam();
    const Fixtures& fixtures = GetFixtures();
    const Fixture& f = c.indexed ? fixtures.indexed : fixtures.bare;
    std::vector<int> ns;
    for (int n = 1; n <= f.clean.counts[static_cast<int>(c.op)]; ++n) ns.push_back(n);
#if defined(_WIN32)
    // Under wine each run costs far more: the Windows build fails a sample
    // of the writes, the native build every one of them.
    if (c.op == FileOp::Write) ns = SampledWrites(f);
#endif
    std::map<std::string, int> outcomes;
    std::map<std::string, int> steps;
    size_t failed = 0;
    for (int n : ns) {
        SCOPED_TRACE(std::string(KindName(c.op)) + " " + std::to_string(n));
        const RunResult r = Clip(f.source, c.op, n, false, c.threads);
        ExpectSound(f, r);
        const bool errorFile = r.target.count("cut.err") > 0;
        ++outcomes[std::to_string(r.result) + (errorFile ? " with error file" : "")];
        ErrorRecord record;
        if (errorFile && ParseErrorFile(r.errorText, record) > 1)
            ++steps[std::to_string(record.step) + " " + StepWords(record.step, record.InSweep())];
        if (r.result != kClipDone) ++failed;
    }
    // The injected failures took effect: only those that hit a source's
    // missing index file may leave the clip done, and those are the fewer.
    EXPECT_GT(2 * failed, ns.size());
    std::string summary;
    for (const auto& [outcome, count] : outcomes)
        summary += " " + std::to_string(count) + " x " + outcome + ";";
    std::printf("%s: %zu of %d made to fail:%s\n", c.name, ns.size(), f.clean.counts[static_cast<int>(c.op)],
                summary.c_str());
    for (const auto& [step, count] : steps) std::printf("  %d x step %s\n", count, step.c_str());
}

// A removal that fails leaves the file where it was: a work file the run
// had joined into its level, or an index file it writes anew anyway. The
// map is whole all the same, and the run done. A part file of the network
// that cannot be removed fails the network's phase that appended it, and
// the run with it: the earlier cut's network stays.
// Every step where a file operation can fail is met, and each of its error
// files reads back whole with that step's words.
TEST(FaultInjection, EachFailingStepLeavesAnErrorFileThatNamesIt) {
    const Fixture& f = GetFixtures().bare;
    std::set<int32_t> steps;
    for (FileOp op : {FileOp::Create, FileOp::Map}) {
        for (int n = 1; n <= f.clean.counts[static_cast<int>(op)]; ++n) {
            SCOPED_TRACE(std::string(KindName(op)) + " " + std::to_string(n));
            const RunResult r = Clip(f.source, op, n);
            if (!r.target.count("cut.err")) continue;
            ExpectNamedStep(r.errorText);
            ErrorRecord record;
            ParseErrorFile(r.errorText, record);
            steps.insert(record.step);
        }
    }
    auto step = [](RunStep s) { return static_cast<int32_t>(s); };
    const std::set<int32_t> expected = {step(RunStep::kSetUp), step(FinishStep(0)), step(FinishStep(1)),
                                        step(FinishStep(2)), step(RunStep::kNetwork)};
    EXPECT_EQ(steps, expected);
}

TEST(FaultInjection, AFailedRemovalLeavesAtMostThatFileBesideASoundMap) {
    const Fixture& f = GetFixtures().bare;
    int networkParts = 0;
    for (int n = 1; n <= f.clean.counts[static_cast<int>(FileOp::Remove)]; ++n) {
        SCOPED_TRACE("remove " + std::to_string(n));
        const RunResult r = Clip(f.source, FileOp::Remove, n);
        if (r.result == kClipFailed) {
            ++networkParts;
            // One of the network writer's codes, -40xx.
            ErrorRecord record;
            ASSERT_EQ(ParseErrorFile(r.errorText, record), 6) << r.errorText;
            EXPECT_EQ(record.code / 100, -40) << r.errorText;
            EXPECT_FALSE(r.target.count("cut.tns"));
            continue;
        }
        EXPECT_EQ(r.result, kClipDone) << r.errorText;
        EXPECT_EQ(r.checkReport, "");
        EXPECT_EQ(r.source, f.clean.source);
        std::vector<std::string> missing, extra;
        std::set_difference(f.clean.target.begin(), f.clean.target.end(), r.target.begin(), r.target.end(),
                            std::back_inserter(missing));
        std::set_difference(r.target.begin(), r.target.end(), f.clean.target.begin(), f.clean.target.end(),
                            std::back_inserter(extra));
        EXPECT_TRUE(missing.empty());
        EXPECT_LE(extra.size(), 1u);
    }
    EXPECT_EQ(networkParts, 5);
}

// A failure over an earlier cut leaves that cut whole: the run gives its
// files their names only once all are complete. Only a rename that fails
// while they are placed leaves files of both, and then the check says that
// they are not the files the descriptor describes, the earlier cut's
// descriptor being the last file a run replaces.
class OverAnEarlierCutTest : public ::testing::TestWithParam<FileOp> {};

TEST_P(OverAnEarlierCutTest, AFailureLeavesTheEarlierCutWhole) {
    const Fixtures& fixtures = GetFixtures();
    const Fixture& f = fixtures.indexed;
    const FileOp op = GetParam();
    // A clean run over the earlier cut removes the part files left beside
    // it, and leaves none of its own.
    const RunResult clean = Clip(f.source, op, 0, false, "1", &fixtures.earlierCut);
    ASSERT_EQ(clean.result, kClipDone) << clean.errorText;
    EXPECT_EQ(clean.checkReport, "");
    for (const std::string& name : clean.target) EXPECT_FALSE(IsPartName(name)) << name;
    std::vector<int> ns;
    for (int n = 1; n <= clean.counts[static_cast<int>(op)]; ++n) ns.push_back(n);
#if defined(_WIN32)
    if (op == FileOp::Write) ns = SampledWrites(f);
#endif
    int earlierKept = 0, mixed = 0;
    for (int n : ns) {
        SCOPED_TRACE(std::string(KindName(op)) + " " + std::to_string(n));
        const RunResult r = Clip(f.source, op, n, false, "1", &fixtures.earlierCut);
        const bool errorFile = r.target.count("cut.err") > 0;
        if (r.result != kClipFailed || !errorFile) {
            // The new cut is in place, whole (with or without its
            // descriptor, or with a side file not copied).
            EXPECT_EQ(r.checkReport, "") << r.result;
            continue;
        }
        bool whole = true;
        for (const auto& [name, bytes] : fixtures.earlierCut) {
            if (name == "cut.err" || IsPartName(name)) continue;
            const auto it = r.targetFiles.find(name);
            whole = whole && it != r.targetFiles.end() && it->second == bytes;
        }
        if (whole) {
            ++earlierKept;
            continue;
        }
        ++mixed;
        EXPECT_EQ(op, FileOp::Rename) << "the earlier cut was changed: " << r.errorText;
        EXPECT_TRUE(r.descriptorDisagrees) << r.checkReport;
        // The step of the level or the network whose file was placed.
        ErrorRecord record;
        ASSERT_GE(ParseErrorFile(r.errorText, record), 2) << r.errorText;
        EXPECT_TRUE(record.step >= static_cast<int32_t>(RunStep::kFirstFinish) &&
                    record.step <= static_cast<int32_t>(RunStep::kNetwork))
            << r.errorText;
    }
    std::printf("%s over an earlier cut: %zu made to fail, %d left it whole, %d a mixed target\n",
                KindName(op), ns.size(), earlierKept, mixed);
}

INSTANTIATE_TEST_SUITE_P(Operations, OverAnEarlierCutTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<FileOp>& info) { return KindName(info.param); });

INSTANTIATE_TEST_SUITE_P(Operations, FaultInjectionTest,
                         ::testing::Values(InjectionCase{"Creations", false, FileOp::Create},
                                           InjectionCase{"Writes", false, FileOp::Write},
                                           InjectionCase{"Mappings", false, FileOp::Map},
                                           InjectionCase{"Copies", false, FileOp::Copy},
                                           InjectionCase{"Renames", false, FileOp::Rename},
                                           InjectionCase{"MappingsOfAnIndexedSource", true, FileOp::Map},
                                           InjectionCase{"Views", false, FileOp::View},
                                           InjectionCase{"ViewsOfAnIndexedSource", true, FileOp::View},
                                           InjectionCase{"CreationsOnEightThreads", false, FileOp::Create,
                                                         "8"},
                                           InjectionCase{"WritesOnEightThreads", false, FileOp::Write, "8"},
                                           InjectionCase{"MappingsOnEightThreads", false, FileOp::Map, "8"}),
                         [](const ::testing::TestParamInfo<InjectionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mapclip
