#include "io/collation.h"

#include <array>
#include <cstring>

namespace mapclip {
namespace {

// German Windows-1252 case pairs: A-Z/a-z, À-Þ/à-þ except ×/÷, and the four
// pairs in the 0x80 block. ß and every other byte are their own forms; the
// grave and acute accents fold to the apostrophe so that all three compare
// equal.
constexpr std::array<CaseEntry, 256> BuildCaseTable() {
    std::array<CaseEntry, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const auto b = static_cast<uint8_t>(c);
        table[c] = CaseEntry{b, b, b};
    }
    auto pair = [&table](int upper, int lower) {
        table[upper].lower = static_cast<uint8_t>(lower);
        table[lower].upper = static_cast<uint8_t>(upper);
    };
    for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 0x20);
    for (int c = 0xC0; c <= 0xDE; ++c) {
        if (c != 0xD7) pair(c, c + 0x20);
    }
    pair(0x8A, 0x9A);  // Š š
    pair(0x8C, 0x9C);  // Œ œ
    pair(0x8E, 0x9E);  // Ž ž
    pair(0x9F, 0xFF);  // Ÿ ÿ
    for (int c : {0x60, 0xB4}) {
        table[c].lower = 0x27;
        table[c].upper = 0x27;
    }
    return table;
}

constexpr std::array<CaseEntry, 256> kCaseTable = BuildCaseTable();

}  // namespace

const CaseEntry* CaseTable() {
    return kCaseTable.data();
}

char* UpperName(char* text) {
    for (char* p = text; *p; ++p) *p = static_cast<char>(kCaseTable[static_cast<uint8_t>(*p)].upper);
    return text;
}

int CompareNamesN(const char* a, const char* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const auto ca = static_cast<uint8_t>(a[i]);
        const auto cb = static_cast<uint8_t>(b[i]);
        if (ca == 0) return cb != 0 ? -1 : 0;
        if (cb == 0) return 1;
        if (kCaseTable[ca].lower == kCaseTable[cb].lower) continue;
        return kCaseTable[cb].upper < kCaseTable[ca].upper ? 1 : -1;
    }
    return 0;
}

char* TrimLeadingBlanks(char* text) {
    size_t blanks = 0;
    while (text[blanks] == ' ') ++blanks;
    if (blanks) std::memmove(text, text + blanks, std::strlen(text + blanks) + 1);
    return text;
}

size_t BaseLength(const char* text) {
    const char* bracket = std::strchr(text, '[');
    return bracket ? static_cast<size_t>(bracket - text) : std::strlen(text);
}

}  // namespace mapclip
