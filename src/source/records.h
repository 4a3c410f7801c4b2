// Decoding of record heads and bodies, shared by the reader, the writers and
// the map builder. Every function here is bounded by the end of the bytes it
// may look at and never reads past it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "source/level_format.h"

namespace mapclip {

struct RecordHead {
    uint8_t kind;         // low nibble of byte 0
    uint8_t recordClass;  // high nibble of byte 0
    int8_t count;         // byte 1
};

inline RecordHead ReadRecordHead(const uint8_t* record) {
    return RecordHead{static_cast<uint8_t>(record[0] & 0x0F), static_cast<uint8_t>(record[0] >> 4),
                      static_cast<int8_t>(record[1])};
}

inline uint8_t RecordHeadByte(uint8_t recordClass, uint8_t kind) {
    return static_cast<uint8_t>((recordClass << 4) | (kind & 0x0F));
}

// Magnitude of a name reference, without overflow for the most negative one.
inline int64_t RefMagnitude(int32_t ref) {
    return ref < 0 ? -static_cast<int64_t>(ref) : ref;
}

// True when a named line's reference is followed by attached bytes.
inline bool RefHasAttached(int32_t ref) {
    return RefMagnitude(ref) >= level::kAttachedMark;
}

// The name text offset a reference designates (the attached mark taken off).
inline int64_t RefTextOffset(int32_t ref) {
    const int64_t m = RefMagnitude(ref);
    return m >= level::kAttachedMark ? m - level::kAttachedMark : m;
}

// Size in bytes of the record starting at record, head included, when the
// whole record lies before end; 0 when it does not (a record is never
// shorter than its head).
size_t RecordSize(const uint8_t* record, const uint8_t* end);

// Size of an area record's body (the pairs with the end pair) starting at
// body, or 0 when it runs to end without an end pair.
size_t AreaBodySize(const uint8_t* body, const uint8_t* end);

}  // namespace mapclip
