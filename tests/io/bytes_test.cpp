/*
 * Checks the little-endian load and store helpers at odd offsets, and the bounds checks of
 * ByteView. Values are compared with the raw bytes as well as read back, since a round trip alone
 * would also pass with the wrong byte order.
 */
#include "io/bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace mapclip {
namespace {

TEST(Bytes, LoadsAreLittleEndianAtAnyAlignment) {
    // The leading 0xAA pushes the values to offsets 1 and 5.
    const uint8_t raw[] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(LoadU16(raw + 1), 0x0201);
    EXPECT_EQ(LoadU32(raw + 1), 0x04030201u);
    EXPECT_EQ(LoadS32(raw + 5), -1);
    EXPECT_EQ(LoadS16(raw + 5), -1);
    EXPECT_EQ(LoadS8(raw + 0), static_cast<int8_t>(0xAA));
}

TEST(Bytes, StoresRoundTripAndMatchTheByteLayout) {
    uint8_t raw[11] = {};
    StoreU32(raw + 1, 0x11223344u);
    // The low byte 0x44 goes first, at raw[1], and the high byte 0x11 last, at raw[4].
    EXPECT_EQ(raw[1], 0x44);
    EXPECT_EQ(raw[4], 0x11);
    StoreS32(raw + 1, -2);
    EXPECT_EQ(LoadS32(raw + 1), -2);
    StoreU16(raw + 7, 0xBEEF);
    EXPECT_EQ(raw[7], 0xEF);
    EXPECT_EQ(raw[8], 0xBE);

    // 1.5 as an IEEE double is 0x3FF8000000000000.
    uint8_t d[9] = {};
    StoreF64(d + 1, 1.5);
    // The double fills d[1] to d[8], so its top byte 0x3F ends up in the last one.
    EXPECT_EQ(d[8], 0x3F);
    EXPECT_EQ(d[7], 0xF8);
    EXPECT_EQ(LoadF64(d + 1), 1.5);
    StoreF64(d + 1, -360000.75);
    EXPECT_EQ(LoadF64(d + 1), -360000.75);
}

TEST(ByteView, RefusesEveryRangeThatDoesNotFit) {
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    const ByteView view(bytes.data(), bytes.size());
    uint32_t u = 0;
    EXPECT_TRUE(view.ReadU32(4, u));
    EXPECT_EQ(u, 0x08070605u);
    EXPECT_FALSE(view.ReadU32(5, u));
    // SIZE_MAX - 1 + 4 wraps round to 2, which a plain "offset + length <= size" test would
    // accept.
    EXPECT_FALSE(view.ReadU32(SIZE_MAX - 1, u));  // offset + length overflows
    // An empty range may start right at the end, but not beyond it.
    EXPECT_TRUE(view.Contains(8, 0));
    EXPECT_FALSE(view.Contains(9, 0));
    EXPECT_FALSE(view.Contains(1, SIZE_MAX));
    EXPECT_EQ(view.At(7, 2), nullptr);
    EXPECT_EQ(view.At(6, 2), bytes.data() + 6);
    // 2 + 7 is past the 8 bytes: the result is an empty view, not one cut down to 6.
    EXPECT_TRUE(view.Sub(2, 7).Empty());
    EXPECT_EQ(view.Sub(2, 3).Size(), 3u);
    EXPECT_TRUE(view.ContainsPtr(bytes.data() + 7, 1));
    EXPECT_FALSE(view.ContainsPtr(bytes.data() + 7, 2));

    const ByteView none;
    EXPECT_FALSE(none.ReadU32(0, u));
    // A view over nothing refuses even a range of length 0.
    EXPECT_FALSE(none.ContainsPtr(bytes.data(), 0));
}

TEST(ByteView, TextLengthNeedsItsTerminatorInside) {
    const uint8_t bytes[] = {'a', 'b', 0, 'c', 'd'};
    const ByteView view(bytes, sizeof bytes);
    size_t length = 99;
    EXPECT_TRUE(view.TextLength(0, length));
    EXPECT_EQ(length, 2u);
    EXPECT_TRUE(view.TextLength(2, length));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(view.TextLength(3, length));  // runs to the end without a NUL
    EXPECT_FALSE(view.TextLength(5, length));
}

}  // namespace
}  // namespace mapclip
