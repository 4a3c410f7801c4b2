// The layout of the written file: header fields and section offsets of both
// layouts, the padding of the node attribute and pair sections, the trailer
// with its self-offset, a cut without tiles, and a short-layout file whose
// sections do not cover the header template.
#include <gtest/gtest.h>

#include <algorithm>

#include "tns/tns_fixture.h"

namespace mapclip {
namespace {

using namespace test;
using namespace tns;

class TnsLayoutTest : public TnsFixture, public ::testing::WithParamInterface<uint16_t> {};

INSTANTIATE_TEST_SUITE_P(Layouts, TnsLayoutTest, ::testing::Values(uint16_t{3}, uint16_t{2}),
                         [](const auto& info) { return info.param >= 3 ? "Full" : "Short"; });

// Every tile taken whole gives the source back byte for byte, whatever the
// source held in the fields the writer fills in itself.
TEST_P(TnsLayoutTest, EveryTileWholeReproducesTheSource) {
    const bool full = GetParam() >= 3;
    const TnsNetwork net = SampleNetwork(GetParam());
    MakeSource(net);
    TnsBytes junk = m_built.bytes;
    for (size_t off :
         {kOffTileTableCopy, kOffNodeAttributeBytes, kOffPairBytes, kOffLeft, kOffTop, kOffRight, kOffBottom})
        StoreU32(&junk[off], 0xA5A5A5A5);
    if (full) junk[kOffCleared] = 0x77;
    WriteBytes(SourcePath(), junk);

    ASSERT_EQ(Clip(AllWhole(net)), 0);
    EXPECT_EQ(FirstDifference(m_output, m_built), "");

    // The same, spelled out.
    const uint32_t header = full ? 240 : 104;
    EXPECT_EQ(OutU32(kOffReferenceSection), header);
    EXPECT_EQ(OutU32(kOffReferenceStartSection), header + 4 * 8);  // 8 links
    EXPECT_EQ(OutU32(kOffLinkSection), header + 32 + 4 * 8);       // 7 nodes + 1
    EXPECT_EQ(OutU32(kOffNodeAttributeSection), header + 64 + 8 * 8);
    EXPECT_EQ(OutU32(kOffPairSection), header + 128 + 2 * 7 + 2);  // "##"
    EXPECT_EQ(OutU32(kOffTileTable), header + 144 + 8);            // 5 bytes + "###"
    EXPECT_EQ(OutU32(kOffTileTableCopy), OutU32(kOffTileTable));
    EXPECT_EQ(OutU32(kOffNodeAttributeBytes), 14u);
    EXPECT_EQ(OutU32(kOffLinkCount), 8u);
    EXPECT_EQ(OutU32(kOffNodeCount), 7u);
    EXPECT_EQ(OutU32(kOffPairBytes), 3u);
    EXPECT_EQ(OutU32(kOffTileCount), 4u);
    EXPECT_EQ(static_cast<int32_t>(OutU32(kOffLeft)), 2500);
    EXPECT_EQ(static_cast<int32_t>(OutU32(kOffTop)), 5500);
    EXPECT_EQ(static_cast<int32_t>(OutU32(kOffRight)), 3000);
    EXPECT_EQ(static_cast<int32_t>(OutU32(kOffBottom)), 5000);
    for (size_t off = kOffReferenceSection; off <= kOffTileTable; off += 4) EXPECT_EQ(OutU32(off) % 4, 0u);

    const uint32_t pairs = OutU32(kOffPairSection);
    EXPECT_EQ(m_output[pairs - 2], '#');
    EXPECT_EQ(m_output[pairs - 1], '#');
    const TnsBytes padding(m_output.begin() + pairs + 5, m_output.begin() + pairs + 8);
    EXPECT_EQ(padding, TnsBytes(3, '#'));

    const uint32_t tableEnd = OutU32(kOffTileTable) + 24 * 5;
    if (full) {
        const uint32_t trailer = OutU32(kOffTrailerOffset);
        EXPECT_EQ(trailer, tableEnd);
        EXPECT_EQ(OutU32(kOffTrailerCount), 1u);
        EXPECT_EQ(m_output[kOffCleared], 0);
        ASSERT_EQ(m_output.size(), trailer + 4 + 9 + 4);
        EXPECT_EQ(OutU32(trailer), 0xDEADBEEF);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m_output[trailer + 4]), 9),
                  std::string("schnulli", 9));
        // With N = 1 the last four bytes hold their own offset.
        EXPECT_EQ(OutU32(m_output.size() - 4), m_output.size() - 4);
    } else {
        EXPECT_EQ(m_output.size(), tableEnd);
    }
}

// A cut without tiles: no tile table record, not even the closing one, and
// the extent's start values. The trailer (full layout) follows the empty
// sections directly, so an empty cut is a complete file.
TEST_P(TnsLayoutTest, CutWithoutTiles) {
    const bool full = GetParam() >= 3;
    MakeSource(SampleNetwork(GetParam()));
    const Status result = Clip({});
    EXPECT_EQ(result, kTnsOk);
    EXPECT_EQ(m_errorInfo, 10);
    ASSERT_EQ(m_output.size(), full ? 240u + 4 + 13 : 240u);
    const uint32_t header = full ? 240 : 104;
    EXPECT_EQ(OutU32(kOffTileCount), 0u);
    EXPECT_EQ(OutU32(kOffNodeCount), 0u);
    EXPECT_EQ(OutU32(kOffLinkCount), 0u);
    EXPECT_EQ(static_cast<int32_t>(OutU32(kOffLeft)), -250);
    EXPECT_EQ(static_cast<int32_t>(OutU32(kOffTop)), 0);
    EXPECT_EQ(static_cast<int32_t>(OutU32(kOffRight)), 0);
    EXPECT_EQ(static_cast<int32_t>(OutU32(kOffBottom)), -250);
    for (size_t off = kOffReferenceSection; off <= kOffTileTable; off += 4) EXPECT_EQ(OutU32(off), header);
    EXPECT_EQ(OutU32(kOffTrailerOffset), header);
    if (full) {
        TnsNetwork empty;
        empty.trailer = {0xDEADBEEF};
        ExpectOutput(empty);
    }
}

using TnsShortLayoutTest = TnsFixture;

// A short-layout cut whose sections are shorter than 136 bytes keeps the
// tail of the 240-byte template after its tile table (with the byte at 176
// cleared, as in every header written).
TEST_F(TnsShortLayoutTest, KeepsTemplateTail) {
    const TnsNetwork net = SampleNetwork(2);
    MakeSource(net);
    // Tile B alone: its node stays, its link (to A, not taken) goes.
    ASSERT_EQ(Clip({{TnsTileId(10, 21), true, {}, {}}}), 0);
    ASSERT_EQ(m_output.size(), 240u);
    EXPECT_EQ(OutU32(kOffTileTable), 104u + 8 + 4);  // two reference starts, one attribute and "##"
    const uint32_t tableEnd = 116 + 48;
    TnsBytes tail(m_built.bytes.begin() + tableEnd, m_built.bytes.begin() + 240);
    tail[kOffCleared - tableEnd] = 0;
    EXPECT_EQ(TnsBytes(m_output.begin() + tableEnd, m_output.end()), tail);
    EXPECT_EQ(OutU32(116), TnsTileId(10, 21));
    EXPECT_EQ(OutU32(116 + 24), TnsTileId(10, 21) + 1);

    // A source shorter than 240 bytes: the template's tail is zeros.
    TnsNetwork tiny;
    tiny.versionA = tiny.versionB = 1;
    tiny.tiles = {{5, 5, {{9, {}}}, {}}};
    MakeSource(tiny);
    ASSERT_LT(m_built.bytes.size(), 240u);
    ASSERT_EQ(Clip(AllWhole(tiny)), 0);
    ASSERT_EQ(m_output.size(), 240u);
    EXPECT_TRUE(std::equal(m_output.begin(), m_output.begin() + m_built.bytes.size(), m_built.bytes.begin()));
    EXPECT_TRUE(std::all_of(m_output.begin() + m_built.bytes.size(), m_output.end(),
                            [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace mapclip
