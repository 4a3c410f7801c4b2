// Sources that do not fit their own offsets: the writer never reads outside
// the mapping, and the step that meets the fault fails with its own code,
// so the run ends through its failure path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>

#include "tns/tns_fixture.h"

namespace mapclip {
namespace {

using namespace test;
using namespace tns;

class TnsMalformedTest : public TnsFixture, public ::testing::WithParamInterface<uint16_t> {};

INSTANTIATE_TEST_SUITE_P(Layouts, TnsMalformedTest, ::testing::Values(uint16_t{3}, uint16_t{2}),
                         [](const auto& info) { return info.param >= 3 ? "Full" : "Short"; });

// Cut short at every length: what the collection meets makes Finalise fail
// (0xF054); the closing record is first read by the tile processing; the
// trailer entries by the trailer step. The trailer's mark and self-offset
// are the writer's own, so a source cut there still gives the whole file.
TEST_P(TnsMalformedTest, TruncatedAtEveryLength) {
    const bool full = GetParam() >= 3;
    const TnsNetwork net = SampleNetwork(GetParam());
    MakeSource(net);
    const TnsBytes bytes = m_built.bytes;
    ASSERT_EQ(Clip(AllWhole(net)), 0);
    const TnsBytes complete = m_output;

    const size_t closing = m_built.Record(net.tiles.size());
    const size_t tableEnd = closing + 24;
    const size_t trailerEntriesEnd = full ? m_built.trailer + 4 : tableEnd;
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        WriteBytes(SourcePath(), TnsBytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length)));
        // The figures heard are the same on any number of threads (the
        // fixture compares them), also where a tile fails.
        ProgressLog::Reset();
        const Status result = Clip(AllWhole(net), &ProgressLog::Record);
        Status expected = kTnsOk;
        if (length < closing)
            expected = kTnsFinaliseFailed;
        else if (length < tableEnd)
            expected = kTnsProcessFailed;
        else if (length < trailerEntriesEnd)
            expected = kTnsLinksOrTrailerPosition;
        EXPECT_EQ(result, expected);
        if (expected == kTnsOk) {
            EXPECT_EQ(m_output, complete);
        }
    }
}

struct PatchCase {
    const char* what;
    std::function<void(TnsBytes&, const BuiltTns&)> patch;
    Status result;
    uint16_t classBound = 3;
    std::vector<size_t> clipped = {};  // tiles taken clipped; the others whole
    std::vector<size_t> left = {};     // tiles not taken
};

using TnsPatchedSourceTest = TnsFixture;

TEST_F(TnsPatchedSourceTest, OffsetsCountsAndIndicesThatDoNotFit) {
    auto u32 = [](size_t at, uint32_t v) {
        return [=](TnsBytes& b, const BuiltTns&) { StoreU32(&b[at], v); };
    };
    const PatchCase cases[] = {
        {"tile table past the end", u32(kOffTileTable, 0xFFFFFF00), kTnsFinaliseFailed},
        {"tile count past the end", u32(kOffTileCount, 0xFFFFFFFF), kTnsFinaliseFailed},
        {"link section past the end", u32(kOffLinkSection, 0x7FFFFFF0), kTnsProcessFailed},
        {"node attributes past the end", u32(kOffNodeAttributeSection, 0x7FFFFFF0), kTnsProcessFailed},
        {"reference starts past the end", u32(kOffReferenceStartSection, 0x7FFFFFF0), kTnsProcessFailed},
        {"references past the end", u32(kOffReferenceSection, 0x7FFFFFF0), kTnsProcessFailed},
        {"pair section past the end", u32(kOffPairSection, 0x7FFFFFF0), kTnsProcessFailed},
        {"node count below the nodes", u32(kOffNodeCount, 1), kTnsProcessFailed},
        {"step out of the tile table",
         [](TnsBytes& b, const BuiltTns& t) { StoreU16(&b[t.Record(3) + kRecOffBackX], 60000); },
         kTnsProcessFailed},
        {"link end beyond its tile's nodes",
         [](TnsBytes& b, const BuiltTns& t) { StoreU16(&b[t.links + 8 * 3 + kLinkOffEndB], 9 << 4); },
         kTnsProcessFailed},
        {"reference beyond its tile's links",
         [](TnsBytes& b, const BuiltTns& t) {
             uint8_t* ref = &b[t.references + 2 * t.referenceBegin[1]];
             StoreU16(ref, static_cast<uint16_t>((LoadU16(ref) & 0xC000) | 100));
         },
         kTnsProcessFailed},
        {"reference list beyond the references",
         [](TnsBytes& b, const BuiltTns& t) { StoreU32(&b[t.referenceStarts + 4 * 5], 0xFFFF); },
         kTnsProcessFailed},
        {"trailer past the end", u32(kOffTrailerOffset, 0xFFFFFFF0), kTnsLinksOrTrailerPosition},
        {"trailer count past the end", u32(kOffTrailerCount, 0x40000000), kTnsLinksOrTrailerPosition},
        // Tile B's links seem to start after C's, so A seems to hold them.
        {"first links out of order",
         [](TnsBytes& b, const BuiltTns& t) { StoreU32(&b[t.Record(1) + kRecOffFirstLink], 6); },
         kTnsProcessFailed},
        // Only the records of tiles taken are read: A and B left out, C and D
        // are written from their own records.
        {"first links out of order in tiles not taken",
         [](TnsBytes& b, const BuiltTns& t) { StoreU32(&b[t.Record(1) + kRecOffFirstLink], 6); },
         kTnsOk,
         3,
         {},
         {0, 1}},
        {"pair naming no reference of a clipped tile's node",
         [](TnsBytes& b, const BuiltTns& t) { b[static_cast<size_t>(t.pairList[4]) + 1] = 0x05; },
         kTnsBuildReferencesFailed,
         8,
         {2}},
        // A whole tile's node that keeps every reference keeps its list as
        // it is; nothing in it is read.
        {"the same pair in a whole tile",
         [](TnsBytes& b, const BuiltTns& t) { b[static_cast<size_t>(t.pairList[4]) + 1] = 0x05; }, kTnsOk},
        // A count is only a bound: one larger than the file holds is harmless.
        {"link count too large", u32(kOffLinkCount, 0xFFFFFFFF), kTnsOk},
    };
    const TnsNetwork net = SampleNetwork();
    MakeSource(net);
    const BuiltTns clean = m_built;
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        TnsBytes bytes = clean.bytes;
        c.patch(bytes, clean);
        WriteBytes(SourcePath(), bytes);
        std::vector<Take> takes;
        for (size_t t = 0; t < net.tiles.size(); ++t) {
            if (std::find(c.left.begin(), c.left.end(), t) != c.left.end()) continue;
            const bool whole = std::find(c.clipped.begin(), c.clipped.end(), t) == c.clipped.end();
            takes.push_back(Take{TnsTileId(net.tiles[t].x, net.tiles[t].y), whole, {}, {}});
        }
        ProgressLog::Reset();
        EXPECT_EQ(Clip(takes, &ProgressLog::Record, c.classBound), c.result);
        // A fault met while collecting is reported by AddTile and, since a
        // tile was lost, makes Finalise fail.
        if (c.result == kTnsFinaliseFailed) {
            EXPECT_NE(std::count(m_addResults.begin(), m_addResults.end(), kTnsTileMissing), 0);
        }
        if (c.result == kTnsOk && c.left.empty() && c.clipped.empty()) {
            TnsBytes expected = clean.bytes;
            c.patch(expected, clean);
            StoreU32(&expected[kOffLinkCount], 8);
            EXPECT_EQ(m_output, expected);
        }
    }
}

}  // namespace
}  // namespace mapclip
