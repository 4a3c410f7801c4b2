// Set-up and tile collection: Open's results, the collector's answers for
// tiles the source lacks, the removal rule for records with first node 0,
// the tile finder's answers at the ends of the table, many record pairs for
// one tile, and Close.
#include <gtest/gtest.h>

#include <cstdio>

#include "io/file_seam.h"
#include "tns/tns_fixture.h"

namespace mapclip {
namespace {

using namespace test;
using namespace tns;

using TnsCollectTest = TnsFixture;

// A source view over file bytes held in memory, with a finder and a
// collector over it.
struct Collecting {
    explicit Collecting(const TnsBytes& b) : bytes(b) {
        EXPECT_TRUE(source.Attach(ByteView(bytes.data(), bytes.size())));
    }
    Status Add(uint32_t tileId, bool whole, int32_t count = 0, const int32_t* refs = nullptr) {
        return collector.AddTile(source, finder, tileId, whole, count, refs, refs, -1);
    }
    const TnsCollection& Collection() const { return collector.Collection(); }

    TnsBytes bytes;
    CTnsSource source;
    CTnsTileFinder finder{source};
    CTnsCollector collector;
};

TEST_F(TnsCollectTest, TileTheSourceLacks) {
    MakeSource(SampleNetwork());
    struct Case {
        int32_t count;
        Status result;
    };
    for (const Case c : {Case{0, kTnsOk}, Case{3, kTnsTileMissing}}) {
        Collecting s(m_built.bytes);
        const int32_t refs[3] = {1, 2, 3};
        EXPECT_EQ(s.Add(TnsTileId(10, 22), false, c.count, c.count ? refs : nullptr), c.result);
        EXPECT_TRUE(s.Collection().tiles.empty());
        EXPECT_TRUE(s.Collection().oldRecordRefs.empty());
        EXPECT_FALSE(s.Collection().failed);
    }
}

// Without a source nothing is recorded; pairs handed over are reported.
TEST_F(TnsCollectTest, NothingIsRecordedWithoutASource) {
    CTnsSource closed;
    CTnsTileFinder finder(closed);
    CTnsCollector collector;
    const int32_t refs[3] = {1, 2, 3};
    EXPECT_EQ(collector.AddTile(closed, finder, TnsTileId(10, 20), true, 0, nullptr, nullptr, -1), kTnsOk);
    EXPECT_EQ(collector.AddTile(closed, finder, TnsTileId(10, 21), false, 3, refs, refs, -1),
              kTnsTileMissing);
    EXPECT_TRUE(collector.Collection().tiles.empty());
}

// A record with first node 0 that is not the table's first: its tile is
// not taken, and the tile just before it is dropped again with its pairs.
TEST_F(TnsCollectTest, RecordWithFirstNodeZero) {
    const TnsNetwork net = SampleNetwork();
    MakeSource(net);
    TnsBytes bytes = m_built.bytes;
    StoreU32(&bytes[m_built.Record(1) + kRecOffFirstNode], 0);  // B

    const int32_t refs[2] = {5, 6};
    struct Case {
        std::vector<uint32_t> before;  // tiles recorded first
        size_t left;                   // entries left after AddTile(B)
    };
    for (const Case& c : {Case{{TnsTileId(10, 20)}, 0}, Case{{}, 0}}) {
        Collecting s(bytes);
        for (uint32_t t : c.before) EXPECT_EQ(s.Add(t, false, 2, refs), kTnsOk);
        EXPECT_EQ(s.Collection().tiles.size(), c.before.size());
        EXPECT_EQ(s.Add(TnsTileId(10, 21), true), kTnsTileMissing);
        EXPECT_EQ(s.Collection().tiles.size(), c.left);
        EXPECT_TRUE(s.Collection().oldRecordRefs.empty());
        EXPECT_TRUE(s.Collection().newRecordRefs.empty());
    }

    // The tile recorded last is not the tile just before D: it stays.
    StoreU32(&bytes[m_built.Record(1) + kRecOffFirstNode], 2);
    StoreU32(&bytes[m_built.Record(3) + kRecOffFirstNode], 0);
    Collecting s(bytes);
    EXPECT_EQ(s.Add(TnsTileId(10, 20), true), kTnsOk);  // the first record
    EXPECT_EQ(s.Add(TnsTileId(10, 21), false, 2, refs), kTnsOk);
    EXPECT_EQ(s.Add(TnsTileId(11, 21), true), kTnsTileMissing);
    ASSERT_EQ(s.Collection().tiles.size(), 2u);
    EXPECT_EQ(s.Collection().oldRecordRefs.size(), 2u);
}

TEST_F(TnsCollectTest, FindTileAtTheEndsOfTheTable) {
    MakeSource(SampleNetwork());
    Collecting s(m_built.bytes);
    EXPECT_EQ(s.finder.Find(TnsTileId(1, 1)), 0u);   // below every record: the first
    EXPECT_EQ(s.finder.Find(TnsTileId(90, 0)), 4u);  // above every record: the closing one
    EXPECT_EQ(s.finder.Find(TnsTileId(11, 20)), 2u);
    EXPECT_EQ(s.finder.Find(TnsTileId(11, 20)), 2u);  // again, the same answer
    // Between B (10, 21) and C (11, 20): the search stops at the first
    // record above it.
    EXPECT_EQ(s.finder.Find(TnsTileId(10, 25)), 2u);
}

// The closing record's TileId is found and recorded; the tile processing
// skips it, so the file is the same as without it.
TEST_F(TnsCollectTest, ClosingRecordTileIsRecordedAndSkipped) {
    const TnsNetwork net = SampleNetwork();
    const uint32_t closing = TnsTileId(11, 22);
    MakeSource(net, {{10, 20}, {10, 21}, {11, 20}, {11, 21}, {11, 22}});
    std::vector<Take> takes = AllWhole(net);
    takes.push_back(Take{closing, true, {}, {}});
    ASSERT_EQ(Clip(takes), 0);
    EXPECT_EQ(m_addResults.back(), kTnsOk);
    EXPECT_EQ(FirstDifference(m_output, m_built), "");
}

// A clipped tile may hand over more than 1024 pairs; every one is kept and
// found.
TEST_F(TnsCollectTest, ManyRecordPairs) {
    TnsNetwork net;
    net.tiles = {{5, 5, {{0, {}}, {0, {}}}, {{1300, 0, 0, 0, 1, 1, 0}}}};
    MakeSource(net);
    Take take{TnsTileId(5, 5), false, {}, {}};
    for (int32_t k = 1; k <= 1500; ++k) {
        take.oldRefs.push_back(k);
        take.newRefs.push_back(0x10000 + 2 * k);  // only the low 16 bits count
    }
    ASSERT_EQ(Clip({take}), 0);
    TnsNetwork expected = net;
    expected.tiles[0].links[0].recordRef = 2600;
    ExpectOutput(expected);
}

// What Open reports, and what the writer does after a failed Open.
TEST_F(TnsCollectTest, OpenFailures) {
    MakeSource(SampleNetwork());
    // A source whose header does not fit its file is no source, as a
    // missing one; the code for a failure raised inside is kept for one.
    WriteBytes(m_dir.Path("short.tns"), TnsBytes(m_built.bytes.begin(), m_built.bytes.begin() + 20));
    struct Case {
        const char* what;
        const char* source;  // a file in the folder, or null for the sample
        bool targetFails;
        Status open;
    };
    for (const Case& c : {Case{"source missing", "none.tns", false, kTnsNoSource},
                          Case{"source header does not fit", "short.tns", false, kTnsNoSource},
                          Case{"target not created", nullptr, true, kTnsOpenFailed}}) {
        SCOPED_TRACE(c.what);
        const bool noSource = c.source != nullptr;
        const std::string source = noSource ? m_dir.Path(c.source) : SourcePath();
        if (c.targetFails) CFileSeam::FailAt(FileOp::Create, 1);
        CTnsWriter writer;
        EXPECT_EQ(writer.Open(Wide(source).c_str(), Wide(TargetPath()).c_str(), &m_base, 3), c.open);
        CFileSeam::Reset();
        const int32_t refs[3] = {1, 2, 3};
        // Without a source nothing is recorded; pairs handed over are
        // reported.
        EXPECT_EQ(writer.AddTile(TnsTileId(10, 20), true, 0, nullptr, nullptr), kTnsOk);
        EXPECT_EQ(writer.AddTile(TnsTileId(10, 21), false, 3, refs, refs), kTnsTileMissing);
        EXPECT_EQ(writer.Finalise(nullptr, 80), kTnsFinaliseFailed);
        EXPECT_EQ(writer.Close(), kTnsOk);
        // The target's part file is created before the source is opened;
        // the target itself only takes a complete network.
        EXPECT_FALSE(PathExists(TargetPath()));
        EXPECT_EQ(PathExists(PartPath()), noSource);
        if (noSource) {
            EXPECT_TRUE(ReadBytes(PartPath()).empty());
        }
        std::remove(PartPath().c_str());
    }
    // Memory exhausted inside Open is its failure raised inside, not a
    // source that is missing or does not fit.
    CFileSeam::ExhaustMemoryAt(FileOp::Create, 1);
    CTnsWriter writer;
    EXPECT_EQ(writer.Open(Wide(SourcePath()).c_str(), Wide(TargetPath()).c_str(), &m_base, 3),
              kTnsOpenFailed);
    CFileSeam::Reset();
}

TEST_F(TnsCollectTest, CloseTwice) {
    MakeSource(SampleNetwork());
    CTnsWriter writer;
    ASSERT_EQ(writer.Open(Wide(SourcePath()).c_str(), Wide(TargetPath()).c_str(), &m_base, 3), kTnsOk);
    EXPECT_EQ(writer.Close(), kTnsOk);
    EXPECT_EQ(writer.Close(), kTnsOk);
    EXPECT_EQ(writer.GetTargetPath(), Wide(TargetPath()));
}

}  // namespace
}  // namespace mapclip
