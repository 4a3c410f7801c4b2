/*
 * Pins down the name rules on Windows-1252 bytes: case forms, in-place upper-casing, comparison,
 * blank trimming and the length before a bracket. The case forms are the base, since upper-casing
 * and comparison are expected to agree with them, down to accents that count as an apostrophe.
 * Expected values are written as byte escapes, so the results do not depend on the source file's
 * encoding.
 */
#include "io/collation.h"

#include <gtest/gtest.h>

#include <string>

namespace mapclip {
namespace {

TEST(CaseTable, GermanWindows1252Forms) {
    struct Case {
        uint8_t c, lower, upper;
    };
    // Each row is the byte, its lower form and its upper form. Bytes without a counterpart, such
    // as 0xDF or 0xD7, stand for themselves in both.
    const Case cases[] = {
        {'a', 'a', 'A'},    {'Z', 'z', 'Z'},    {0xE4, 0xE4, 0xC4}, {0xC4, 0xE4, 0xC4},  // ä Ä
        {0xDF, 0xDF, 0xDF},                                                              // ß
        {0xFF, 0xFF, 0x9F}, {0x9F, 0xFF, 0x9F},                                          // ÿ Ÿ
        {0x9A, 0x9A, 0x8A}, {0x8C, 0x9C, 0x8C}, {0x9E, 0x9E, 0x8E},                      // š Œ ž
        {0xD7, 0xD7, 0xD7}, {0xF7, 0xF7, 0xF7},                                          // × ÷
        {0xDE, 0xFE, 0xDE}, {0xC0, 0xE0, 0xC0},                                          // Þ À
        {0x60, 0x27, 0x27}, {0xB4, 0x27, 0x27}, {0x27, 0x27, 0x27},                      // ` ´ '
        {0xB5, 0xB5, 0xB5}, {'1', '1', '1'},    {0, 0, 0},          {0x80, 0x80, 0x80},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.c));
        EXPECT_EQ(CaseTable()[k.c].self, k.c);
        EXPECT_EQ(LowerForm(k.c), k.lower);
        EXPECT_EQ(UpperForm(k.c), k.upper);
    }
}

TEST(CaseTable, EveryPairIsSymmetric) {
    // An int counter, because a uint8_t would wrap from 255 to 0 and the loop would never end.
    for (int c = 0; c < 256; ++c) {
        // Both accents fold to 0x27 in either direction, so they are not halves of a case pair.
        if (c == 0x60 || c == 0xB4) continue;
        const uint8_t u = UpperForm(static_cast<uint8_t>(c));
        const uint8_t l = LowerForm(static_cast<uint8_t>(c));
        EXPECT_EQ(LowerForm(u), l) << c;
        EXPECT_EQ(UpperForm(l), u) << c;
    }
}

TEST(UpperName, ReplacesInPlace) {
    // The literal is split after \xdf because the following e is a hex digit and would be read as
    // part of the escape. It is an array since the text is changed in place.
    char text[] =
        "M\xfcnchen-stra\xdf"
        "e `x\xb4";
    // On plain char pointers EXPECT_EQ compares addresses, so this checks that the argument itself
    // comes back.
    EXPECT_EQ(UpperName(text), text);
    EXPECT_STREQ(text,
                 "M\xdc"
                 "NCHEN-STRA\xdf"
                 "E 'X'");
}

TEST(CompareNamesN, OrderingRules) {
    struct Case {
        const char* a;
        const char* b;
        uint32_t n;
        int expected;
    };
    const Case cases[] = {
        {"STRASSE", "Strasse", kNoLimit, 0},
        {"STRASSE", "Strasse", 3, 0},
        {"AB", "ABC", kNoLimit, -1},  // shorter first
        {"ABC", "AB", kNoLimit, 1},
        {"ABC", "ABD", 2, 0},  // limit reached before the difference
        {"x", "y", 0, 0},      // n = 0 compares nothing
        {"", "", kNoLimit, 0},
        {"", "A", kNoLimit, -1},
        {"\xc4", "B", kNoLimit, 1},  // Ä (0xC4) sorts after B and after Z
        {"\xc4", "Z", kNoLimit, 1},
        {"a", "B", kNoLimit, -1},  // order on upper forms
        {"b", "A", kNoLimit, 1},
        {"`", "'", kNoLimit, 0},  // accents equal the apostrophe
        {"\xb4", "`", kNoLimit, 0},
        {"\xe4", "\xc4", kNoLimit, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.a) + " / " + k.b);
        const int r = CompareNamesN(k.a, k.b, k.n);
        // Only the sign of the result counts: 5 becomes 1 - 0 = 1, and -3 becomes 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), k.expected);
    }
    EXPECT_EQ(CompareNames("STRASSE", "strasse"), 0);
}

// Only leading blanks go: the one after Berlin stays, and a text of blanks alone becomes empty.
TEST(TrimLeadingBlanks, MovesTheRestToTheFront) {
    char a[] = "   ";
    EXPECT_STREQ(TrimLeadingBlanks(a), "");
    char b[] = "  Berlin ";
    EXPECT_STREQ(TrimLeadingBlanks(b), "Berlin ");
    char c[] = "Bonn";
    EXPECT_STREQ(TrimLeadingBlanks(c), "Bonn");
}

TEST(BaseLength, CountsUpToTheFirstBracket) {
    // The blank before the bracket counts too: 11 letters and one blank make 12.
    EXPECT_EQ(BaseLength("Musterstadt [12345]"), 12u);
    EXPECT_EQ(BaseLength("Musterstadt"), 11u);
    EXPECT_EQ(BaseLength("[x]"), 0u);
    EXPECT_EQ(BaseLength(""), 0u);
}

}  // namespace
}  // namespace mapclip
