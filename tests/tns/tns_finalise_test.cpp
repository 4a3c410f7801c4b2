// The finalisation: progress figures, cancellation in the tile loop, and
// the phase codes and phase counter when a write fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "io/file_seam.h"
#include "tns/tns_fixture.h"

namespace mapclip {
namespace {

using namespace test;
using namespace tns;

using TnsFinaliseTest = TnsFixture;

std::vector<Take> FirstThree(const TnsNetwork& net) {
    std::vector<Take> takes = AllWhole(net);
    takes.pop_back();
    return takes;
}

TEST_F(TnsFinaliseTest, ProgressFiguresForThreeTiles) {
    const TnsNetwork net = SampleNetwork();
    MakeSource(net);
    ProgressLog::Reset();
    ASSERT_EQ(Clip(FirstThree(net), &ProgressLog::Record), 0);
    const std::vector<int32_t> expected = {80, 80, 85, 91, 98, 98, 98, 98, 99, 99, 99, 99, 99};
    EXPECT_EQ(ProgressLog::Figures(), expected);

    // No callback: the same file.
    const TnsBytes withCallback = m_output;
    ASSERT_EQ(Clip(FirstThree(net), nullptr), 0);
    EXPECT_EQ(m_output, withCallback);
}

// A false answer to the second tile's figure stops the run at once; only
// the per-tile figures are examined.
TEST_F(TnsFinaliseTest, CancelAtTheSecondTile) {
    const TnsNetwork net = SampleNetwork();
    MakeSource(net);
    ProgressLog::Reset(2);
    EXPECT_EQ(Clip(FirstThree(net), &ProgressLog::Record), kTnsCancelled);
    EXPECT_EQ(m_errorInfo, 1);
    const std::vector<int32_t> expected = {80, 80, 85};
    EXPECT_EQ(ProgressLog::Figures(), expected);

    // False answers to the first figure and to the phases' figures are not
    // examined.
    for (int call : {0, 5, 12}) {
        ProgressLog::Reset(call);
        EXPECT_EQ(Clip(FirstThree(net), &ProgressLog::Record), kTnsOk) << call;
    }
}

// Every write of the finalisation, made to fail in turn: the step whose
// section the write belongs to reports its failure, m_errorInfo tells the
// phase, and the target is not written; the parts stay, as a level
// writer's do.
TEST_F(TnsFinaliseTest, EveryFailedWriteFailsItsPhase) {
    const TnsNetwork net = SampleNetwork();
    MakeSource(net);
    ASSERT_EQ(Clip(AllWhole(net), nullptr, 3, [] { CFileSeam::FailAt(FileOp::Write, 0); }), 0);
    const int writes = m_writes;
    ASSERT_GT(writes, 10);

    const std::map<int32_t, Status> codeOfPhase = {
        {4, kTnsHeaderFailed},
        {5, kTnsReferencesFailed},
        {6, kTnsLinksFailed},
        {7, kTnsNodeAttributesFailed},
        {8, kTnsPairListsFailed},
        {9, kTnsTileTableFailed},
        {10, kTnsLinksOrTrailerPosition},
    };
    std::set<int32_t> phases;
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE(n);
        const Status result = Clip(AllWhole(net), nullptr, 3, [n] { CFileSeam::FailAt(FileOp::Write, n); });
        ASSERT_EQ(codeOfPhase.count(m_errorInfo), 1u);
        EXPECT_EQ(result, codeOfPhase.at(m_errorInfo));
        phases.insert(m_errorInfo);
        EXPECT_FALSE(PathExists(TargetPath()));
        EXPECT_TRUE(PathExists(PartPath()));
    }
    EXPECT_EQ(phases.size(), codeOfPhase.size());
}

// The sections' part files, named after the target: each one that cannot be
// created (when the writer is opened), appended or removed fails the phase
// that writes its section, and leaves the target unwritten. A clean run
// leaves none of them.
TEST_F(TnsFinaliseTest, EveryFailedPartFileFailsItsPhase) {
    const TnsNetwork net = SampleNetwork();
    MakeSource(net);
    ASSERT_EQ(Clip(AllWhole(net)), 0);
    const std::string suffixes[] = {".rst", ".lnk", ".nat", ".prl", ".ttb"};
    for (const std::string& suffix : suffixes) EXPECT_FALSE(PathExists(TargetPath() + suffix)) << suffix;

    const std::pair<int32_t, Status> phases[] = {{5, kTnsReferencesFailed},
                                                 {6, kTnsLinksFailed},
                                                 {7, kTnsNodeAttributesFailed},
                                                 {8, kTnsPairListsFailed},
                                                 {9, kTnsTileTableFailed}};
    for (const FileOp op : {FileOp::Create, FileOp::Remove}) {
        for (int n = 1; n <= 5; ++n) {
            SCOPED_TRACE(std::string(op == FileOp::Create ? "create " : "remove ") + std::to_string(n));
            std::remove(TargetPath().c_str());
            CFileSeam::Reset();
            CTnsWriter writer;
            // The target's part is the first creation; the sections' parts
            // follow in file order, and are removed in file order.
            if (op == FileOp::Create) CFileSeam::FailAt(op, n + 1);
            ASSERT_EQ(writer.Open(Wide(SourcePath()).c_str(), Wide(TargetPath()).c_str(), &m_base, 3),
                      kTnsOk);
            for (const Take& t : AllWhole(net)) writer.AddTile(t.tileId, t.whole, 0, nullptr, nullptr);
            if (op == FileOp::Remove) CFileSeam::FailAt(op, n);
            EXPECT_EQ(writer.Finalise(nullptr, 80), phases[n - 1].second);
            EXPECT_EQ(m_errorInfo, phases[n - 1].first);
            writer.Close();
            CFileSeam::Reset();
            EXPECT_FALSE(PathExists(TargetPath()));
        }
    }
}

// Memory exhausted at every write of the finalisation, and at the rename
// that completes it: a phase with a code of its own for a failure raised
// inside reports it; the header and the trailer have none, so it is
// Finalise's "any other failure raised inside", never a position code.
TEST_F(TnsFinaliseTest, MemoryExhaustedInAPhaseIsItsFailureRaisedInside) {
    const TnsNetwork net = SampleNetwork();
    MakeSource(net);
    ASSERT_EQ(Clip(AllWhole(net), nullptr, 3, [] { CFileSeam::FailAt(FileOp::Write, 0); }), 0);
    const int writes = m_writes;

    const std::map<int32_t, Status> codeOfPhase = {
        {4, kTnsFinaliseFailed},       {5, kTnsReferencesFailed}, {6, kTnsLinksFailed},
        {7, kTnsNodeAttributesFailed}, {8, kTnsPairListsFailed},  {9, kTnsTileTableFailed},
        {10, kTnsFinaliseFailed},
    };
    std::set<int32_t> phases;
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE(n);
        const Status result =
            Clip(AllWhole(net), nullptr, 3, [n] { CFileSeam::ExhaustMemoryAt(FileOp::Write, n); });
        ASSERT_EQ(codeOfPhase.count(m_errorInfo), 1u);
        EXPECT_EQ(result, codeOfPhase.at(m_errorInfo));
        phases.insert(m_errorInfo);
    }
    EXPECT_EQ(phases.size(), codeOfPhase.size());
}

}  // namespace
}  // namespace mapclip
