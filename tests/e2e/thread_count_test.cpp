// Runs with different thread counts: the same map comes out byte for byte,
// and a run the host stops in the network's figures ends as a
// single-threaded run does.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "check/map_check.h"
#include "e2e/host.h"
#include "e2e/mixed_answer.h"
#include "e2e/sample_fixture.h"
#include "mapclip.h"
#include "support/temp_dir.h"
#include "support/thread_setting.h"

namespace mapclip {
namespace {

using test::CThreadSetting;
using test::Record;
using test::Script;

int32_t Mixed(const ClipRect& r) {
    return test::MixedAnswer(r.left, r.bottom);
}

// What a run left behind and what its host saw.
struct Outcome {
    int32_t result = 0;
    test::Folder target;
    std::vector<int32_t> figures;
};

class ThreadCountTest : public test::SampleClipFixture {
protected:
    // Large enough that the reference and link sections take several write
    // pieces each, and the node ranges of eight threads are all busy.
    ThreadCountTest() : SampleClipFixture(1000) {}

    // A clip of sample with the setting given, into a target folder emptied
    // first.
    Outcome Run(const std::optional<std::string>& threads, bool mixed, int32_t cancelAt = -1) {
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(m_target)))
            std::filesystem::remove_all(e.path());
        test::ResetHost();
        if (mixed) Script().answer = Mixed;
        int calls = 0;
        if (cancelAt >= 0) Script().goOn = [&calls, cancelAt](int32_t) { return calls++ != cancelAt; };
        CThreadSetting setting(threads);
        Outcome o;
        o.result = Clip();
        o.target = test::ReadFolder(m_target);
        o.figures = Record().figures;
        return o;
    }
};

TEST_F(ThreadCountTest, EveryThreadCountWritesTheSameBytes) {
    for (const bool mixed : {false, true}) {
        SCOPED_TRACE(mixed ? "clipped tiles" : "whole map");
        const Outcome one = Run("1", mixed);
        ASSERT_EQ(one.result, 0);
        check::Report report;
        check::CheckClippedMap(test::Wide(m_source + "sample"), test::Wide(m_target + "cut"), report);
        EXPECT_TRUE(report.Ok()) << report.Text();
        const std::vector<std::optional<std::string>> settings{"2", "8", std::nullopt};
        for (const std::optional<std::string>& threads : settings) {
            SCOPED_TRACE(threads ? *threads + " threads" : "no setting");
            const Outcome other = Run(threads, mixed);
            EXPECT_EQ(other.result, 0);
            EXPECT_EQ(other.figures, one.figures);
            ASSERT_EQ(other.target.size(), one.target.size());
            for (const auto& [name, bytes] : one.target) {
                ASSERT_TRUE(other.target.count(name)) << name;
                EXPECT_TRUE(other.target.at(name) == bytes) << name;
            }
        }
    }
}

// Every figure from 80 on, at each time the host is told it (80 twice, 98
// four times, 99 six times), answered false once: the result, the files
// left (the error file's text among them) and the figures heard are those
// of a single-threaded run.
TEST_F(ThreadCountTest, ACancelAtAnyFigureOfTheNetworkEndsAsWithOneThread) {
    const Outcome clean = Run("1", true);
    ASSERT_EQ(clean.result, 0);
    size_t first = 0;
    while (first < clean.figures.size() && clean.figures[first] < 80) ++first;
    ASSERT_LT(first, clean.figures.size());
    for (size_t at = first; at < clean.figures.size(); ++at) {
        const int32_t figure = clean.figures[at];
        SCOPED_TRACE("false to call " + std::to_string(at) + ", figure " + std::to_string(figure));
        const Outcome one = Run("1", true, static_cast<int32_t>(at));
        const Outcome eight = Run("8", true, static_cast<int32_t>(at));
        EXPECT_EQ(eight.result, one.result);
        EXPECT_EQ(eight.figures, one.figures);
        ASSERT_EQ(eight.target.size(), one.target.size());
        for (const auto& [name, bytes] : one.target) {
            ASSERT_TRUE(eight.target.count(name)) << name;
            EXPECT_TRUE(eight.target.at(name) == bytes) << name;
        }
        // Only the answers in the network's tile loop and to the last 99
        // count.
        const bool tileLoop = figure < 98 && at > first;
        const bool last = at + 1 == clean.figures.size();
        EXPECT_EQ(one.result, tileLoop ? -1 : 0);
        EXPECT_EQ(one.target.count("cut.err"), tileLoop ? 1u : 0u);
        EXPECT_EQ(one.target.count("cut.ini"), tileLoop || last ? 0u : 1u);
    }
}

}  // namespace
}  // namespace mapclip
