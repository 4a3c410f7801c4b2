// Clips through a tiny view budget: 64 KiB views and 1 MiB for all of them,
// so that the sample map's base level and network are seen window by window
// on every path (sweep, tile copy, name texts, town and street lookups,
// finalisation's adjustments, row index and lexicon). The bytes are those of
// the default budget, the views stay within the budget, and a view mapping
// that fails ends the run through its failure path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "check/map_check.h"
#include "clip/clip_job.h"
#include "e2e/mixed_answer.h"
#include "io/file_seam.h"
#include "io/file_views.h"
#include "io/platform.h"
#include "mapgen/sample_map.h"
#include "support/temp_dir.h"
#include "support/thread_setting.h"

namespace mapclip {
namespace {

using test::CEnvSetting;
using test::CTempDir;
using test::Folder;

constexpr uint64_t kTinyBudget = 1024 * 1024;

int32_t MAPCLIP_CDECL WholeTile(int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
int32_t MAPCLIP_CDECL MixedTile(int32_t left, int32_t, int32_t, int32_t bottom) {
    return test::MixedAnswer(left, bottom);
}
MapClipBool MAPCLIP_CDECL GoOn(int32_t) {
    return 1;
}

struct Outcome {
    int32_t result = 0;
    Folder target;
    Folder source;
    int views = 0;          // view mappings made
    uint64_t peak = 0;      // most bytes the views mapped at once
    std::string errorText;  // of the error file, when there is one
};

class ViewBudgetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Large enough that the base level and the network are many views
        // long at 64 KiB.
        mapgen::SampleMapOptions options;
        options.towns = 1000;
        CTempDir dir;
        std::string error;
        ASSERT_TRUE(mapgen::GenerateSampleMap(options, test::Wide(dir.Dir()), L"sample", &error)) << error;
        s_source = new Folder(test::ReadFolder(dir.Dir()));
    }
    static void TearDownTestSuite() {
        delete s_source;
        s_source = nullptr;
    }

    // One clip of a fresh copy of the sample map; tiny: through the tiny
    // budget; failView: the view mapping made to fail (0: none).
    static Outcome Clip(bool tiny, bool mixed, int failView = 0) {
        const CEnvSetting budget(
            "MAPCLIP_VIEW_BUDGET_KB",
            tiny ? std::optional<std::string>(std::to_string(kTinyBudget / 1024)) : std::nullopt);
        const CEnvSetting view("MAPCLIP_VIEW_SIZE_KB",
                               tiny ? std::optional<std::string>("64") : std::nullopt);
        CTempDir src, dst;
        for (const auto& [name, bytes] : *s_source) test::WriteBytes(src.Path(name), bytes);
        Outcome o;
        CFileSeam::Reset();
        if (failView > 0) CFileSeam::FailAt(FileOp::View, failView);
        ResetPeakViewBytes();
        {
            CClipJob job(src.Dir().c_str(), "sample", dst.Dir().c_str(), "cut", "Cut", 3, nullptr, false, 0,
                         mixed ? MixedTile : WholeTile, GoOn);
            o.result = job.Run();
        }
        o.views = CFileSeam::Count(FileOp::View);
        o.peak = PeakViewBytes();
        CFileSeam::Reset();
        o.target = test::ReadFolder(dst.Dir());
        o.source = test::ReadFolder(src.Dir());
        if (o.target.count("cut.err"))
            o.errorText.assign(o.target["cut.err"].begin(), o.target["cut.err"].end());
        if (o.result == 0) {
            check::Report report;
            check::CheckClippedMap(test::Wide(src.Path("sample")), test::Wide(dst.Path("cut")), report);
            EXPECT_TRUE(report.Ok()) << report.Text().substr(0, 600);
        }
        return o;
    }

    // The files of two runs alike, the descriptor aside (it names its run's
    // source folder).
    static void ExpectSameMap(const Folder& got, const Folder& want) {
        ASSERT_EQ(got.size(), want.size());
        for (const auto& [name, bytes] : want) {
            ASSERT_TRUE(got.count(name)) << name;
            if (name != "cut.ini") {
                EXPECT_TRUE(got.at(name) == bytes) << name;
            }
        }
    }

    static Folder* s_source;
};

Folder* ViewBudgetTest::s_source = nullptr;

TEST_F(ViewBudgetTest, ATinyBudgetWritesTheSameBytesWithinItsViews) {
    // The levels and the network that the run reads window by window.
    const ViewLimits tiny{kTinyBudget, 64 * 1024};
    for (const char* name : {"sample.bin", "sample.tns"})
        EXPECT_GT(s_source->at(name).size(), tiny.WholeFileLimit() * 2) << name;
    for (const bool mixed : {false, true}) {
        SCOPED_TRACE(mixed ? "clipped tiles" : "whole map");
        const Outcome wide = Clip(false, mixed);
        const Outcome narrow = Clip(true, mixed);
        ASSERT_EQ(wide.result, 0);
        ASSERT_EQ(narrow.result, 0) << narrow.errorText;
        EXPECT_LE(narrow.peak, kTinyBudget);
        EXPECT_GT(narrow.views, wide.views) << "the windows moved";
        ExpectSameMap(narrow.target, wide.target);
        EXPECT_TRUE(narrow.source == wide.source);
    }
}

// Each view mapping of a tiny-budget clip, made to fail in turn: the run
// ends done with the same bytes or failed with its error file, and the
// source folder gains nothing but index files a clean run writes too. The
// network source's windows are among them: some failures are the network
// writer's.
TEST_F(ViewBudgetTest, EveryViewMappingThatFailsEndsTheRunThroughItsFailurePath) {
    const Outcome clean = Clip(true, true);
    ASSERT_EQ(clean.result, 0);
    ASSERT_GT(clean.views, 0);
#if defined(_WIN32)
    // Under wine each run costs far more: every fifth.
    const int step = 5;
#else
    const int step = 1;
#endif
    int failed = 0;
    int networkFailed = 0;
    for (int n = 1; n <= clean.views; n += step) {
        SCOPED_TRACE("view " + std::to_string(n));
        const Outcome o = Clip(true, true, n);
        for (const auto& [name, bytes] : *s_source) {
            ASSERT_TRUE(o.source.count(name)) << name;
            EXPECT_TRUE(o.source.at(name) == bytes) << name << " was changed";
        }
        if (o.result == 0) {
            ExpectSameMap(o.target, clean.target);
            continue;
        }
        ++failed;
        EXPECT_EQ(o.result, -1);
        ErrorRecord record;
        ASSERT_EQ(ParseErrorFile(o.errorText, record), 6) << o.errorText;
        EXPECT_NE(record.code, 0) << o.errorText;
        if (record.step == static_cast<int32_t>(RunStep::kNetwork)) ++networkFailed;
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(networkFailed, 0);
}

}  // namespace
}  // namespace mapclip
