// The name collation: how map names (8-bit Windows-1252 texts) are
// upper-cased and compared wherever the system looks a name up.
//
// Equality is decided on lower-case forms and order on upper-case forms,
// both taken from one fixed German Windows-1252 case table that is the same
// on every platform. The process locale is the host's and is never touched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mapclip {

// One entry of the case table: the byte itself, its lower-case form and its
// upper-case form.
struct CaseEntry {
    uint8_t self;
    uint8_t lower;
    uint8_t upper;
};

// The case table, indexed by byte value.
const CaseEntry* CaseTable();

inline uint8_t LowerForm(uint8_t c) {
    return CaseTable()[c].lower;
}
inline uint8_t UpperForm(uint8_t c) {
    return CaseTable()[c].upper;
}

// "No limit" for CompareNamesN.
inline constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

// Replaces every byte of the NUL-terminated text by its upper-case form, in
// place; returns text.
char* UpperName(char* text);

// Compares at most n bytes of a and b: negative when a sorts before b, 0 when
// they are equal, positive after. A text that ends first sorts first.
int CompareNamesN(const char* a, const char* b, uint32_t n);
inline int CompareNames(const char* a, const char* b) {
    return CompareNamesN(a, b, kNoLimit);
}

// Moves the text after its leading blanks (with its NUL) to the front;
// returns text.
char* TrimLeadingBlanks(char* text);

// Number of bytes before the first '[', or the whole length when there is
// none.
size_t BaseLength(const char* text);

}  // namespace mapclip
