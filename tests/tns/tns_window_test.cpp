// The window of the tile processing: a tile leaves it once no later tile
// can reach it, so what the processing holds does not grow with the cut;
// tiles out of order keep the whole table open.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "io/parallel.h"
#include "tns/tns_batch_writer.h"
#include "tns/tns_fixture.h"
#include "tns/tns_tile_processor.h"

namespace mapclip {
namespace {

using namespace test;
using namespace tns;

// Counts the bytes of each section.
class CCountingOutput : public CTnsProcessorOutput, public CTnsSectionSink {
public:
    explicit CCountingOutput(const CTnsSource& source) : m_batches(source) {}
    void Links(std::vector<uint8_t>& records) override {
        Append(TnsSection::kLinks, records.data(), records.size());
    }
    void Batch(TnsBatch& batch) override {
        ++batches;
        m_batches.Write(batch, *this);
    }
    void Append(TnsSection section, const uint8_t*, size_t length) override {
        bytes[static_cast<size_t>(section)] += length;
    }
    size_t bytes[kTnsSectionCount] = {};
    int batches = 0;

private:
    CTnsBatchWriter m_batches;
};

// Keeps the bytes of each section.
class CRecordingOutput : public CTnsProcessorOutput, public CTnsSectionSink {
public:
    CRecordingOutput(const CTnsSource& source, CWorkerTeam* team) : m_batches(source) {
        // Every batch is shared out, however small.
        if (team != nullptr) m_batches.SetTeam(team, 0);
    }
    void Links(std::vector<uint8_t>& records) override {
        Append(TnsSection::kLinks, records.data(), records.size());
    }
    void Batch(TnsBatch& batch) override { m_batches.Write(batch, *this); }
    void Append(TnsSection section, const uint8_t* data, size_t length) override {
        std::vector<uint8_t>& to = bytes[static_cast<size_t>(section)];
        to.insert(to.end(), data, data + length);
    }
    std::vector<uint8_t> bytes[kTnsSectionCount];

private:
    CTnsBatchWriter m_batches;
};

using TnsWindowTest = TnsFixture;

// A batch shared out among a team's threads, tile range by tile range, gives
// the bytes one thread gives: whole and clipped tiles, pair lists, ascending
// and kept open.
TEST_F(TnsWindowTest, ABatchSharedOutAmongThreadsGivesTheSameBytes) {
    const TnsNetwork net = Columns(30);
    MakeSource(net);
    CTnsSource source;
    ASSERT_TRUE(source.Attach(ByteView(m_built.bytes.data(), m_built.bytes.size())));
    for (const size_t clippedEvery : {size_t{0}, size_t{5}}) {
        TnsCollection collection;
        for (size_t i = 0; i < net.tiles.size(); ++i) {
            const TnsTile& t = net.tiles[i];
            const bool whole = clippedEvery == 0 || i % clippedEvery != 0;
            collection.tiles.push_back(CollectedTile{TnsTileId(t.x, t.y), whole, 0, -1});
        }
        for (const bool moving : {true, false}) {
            SCOPED_TRACE(::testing::Message() << (moving ? "ascending" : "kept open") << ", every "
                                              << clippedEvery << "th tile clipped");
            const auto run = [&](CWorkerTeam* team) {
                CRecordingOutput out(source, team);
                CTnsTileProcessor processor(source, collection, 0, out, moving);
                CTnsTileFinder finder(source);
                for (size_t i = 0; i < collection.tiles.size(); ++i)
                    processor.ProcessCollectedTile(i, finder);
                processor.Finish();
                std::vector<std::vector<uint8_t>> sections(std::begin(out.bytes), std::end(out.bytes));
                return sections;
            };
            const std::vector<std::vector<uint8_t>> alone = run(nullptr);
            EXPECT_FALSE(alone[static_cast<size_t>(TnsSection::kReferences)].empty());
            EXPECT_FALSE(alone[static_cast<size_t>(TnsSection::kPairLists)].empty());
            for (const unsigned threads : {2u, 3u, 8u}) {
                CWorkerTeam team(threads);
                EXPECT_EQ(run(&team), alone) << threads << " threads";
            }
        }
    }
}

TEST_F(TnsWindowTest, TilesLeaveTheWindowOnceNoLaterTileReachesThem) {
    const TnsNetwork net = Columns(40);
    MakeSource(net);
    CTnsSource source;
    ASSERT_TRUE(source.Attach(ByteView(m_built.bytes.data(), m_built.bytes.size())));
    TnsCollection collection;
    for (const TnsTile& t : net.tiles)
        collection.tiles.push_back(CollectedTile{TnsTileId(t.x, t.y), true, 0, -1});

    for (const bool moving : {true, false}) {
        SCOPED_TRACE(moving ? "ascending" : "kept open");
        CCountingOutput out(source);
        CTnsTileProcessor processor(source, collection, 2, out, moving);
        CTnsTileFinder finder(source);
        size_t widest = 0;
        for (size_t i = 0; i < collection.tiles.size(); ++i) {
            processor.ProcessCollectedTile(i, finder);
            widest = std::max(widest, processor.Model().tiles.size());
        }
        // Links are written as they are kept; the rest once a tile is
        // complete.
        EXPECT_EQ(out.bytes[static_cast<size_t>(TnsSection::kLinks)],
                  kLinkSize * processor.Model().linkCount);
        processor.Finish();
        const TnsModel& model = processor.Model();
        EXPECT_TRUE(model.tiles.empty());
        EXPECT_EQ(model.TileCount(), net.tiles.size());
        EXPECT_EQ(out.bytes[static_cast<size_t>(TnsSection::kTileTable)], kTileRecordSize * net.tiles.size());
        EXPECT_EQ(out.bytes[static_cast<size_t>(TnsSection::kReferences)],
                  2 * kReferenceSize * model.linkCount);
        EXPECT_EQ(out.bytes[static_cast<size_t>(TnsSection::kReferenceStarts)],
                  kReferenceStartSize * model.nodeCount);
        EXPECT_EQ(out.bytes[static_cast<size_t>(TnsSection::kNodeAttributes)],
                  kNodeAttributeSize * model.nodeCount);
        if (moving) {
            // Never more than the tiles of about three columns at once.
            EXPECT_LE(widest, 3 * 12u + 1);
            EXPECT_GT(out.batches, 5);
        } else {
            EXPECT_EQ(widest, net.tiles.size());
            EXPECT_EQ(out.batches, 1);
        }
    }
}

// The whole cut through the writer: the same file with any thread count (the
// fixture compares), here from a source with more tiles than the write lag.
TEST_F(TnsWindowTest, AManyColumnCutGivesTheSourceBack) {
    const TnsNetwork net = Columns(100);
    MakeSource(net);
    ASSERT_EQ(Clip(AllWhole(net)), 0);
    EXPECT_EQ(m_output, m_built.bytes);
    std::vector<Take> clipped = AllWhole(net);
    for (size_t i = 0; i < clipped.size(); i += 7) clipped[i].whole = false;
    EXPECT_EQ(Clip(clipped), 0);
}

}  // namespace
}  // namespace mapclip
