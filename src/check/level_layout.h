// The checker's own reading of a level file's layout, from the format
// alone: where the counts, directory, prefix table, name texts, town index
// and street index lie, how long each record is, what a name reference
// designates, and the row index the directory gives. The checker reads the
// level through these and not through the level reader, so that a fault in
// the reader's reading shows as a finding instead of being shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "check/report.h"
#include "io/bytes.h"

namespace mapclip::check {

struct LevelLayout {
    uint32_t counts = 0;  // where the four counts start: max(N, M)
    uint32_t tileCount = 0;
    uint32_t directory = 0;
    uint32_t directoryEnd = 0;  // the closing entry's end: the prefix table or the name texts
    uint32_t nameTexts = 0;
    uint32_t townCount = 0;
    uint32_t townIndex = 0;
    uint32_t streetIndex = 0;  // right after the town index, up to the end of the file
    bool prefixTable = false;
    int32_t supplierCode = 0;  // 3 for the named suppliers, else the tag as a number
};

// Reads the layout of a level's bytes. The finding it returns has an empty
// message when they hold a level every part of which fits the file (the
// directory's offsets ascending and inside it); else it says why not.
Finding ReadLevelLayout(ByteView level, LevelLayout& layout);

// The directory entry at position i (the closing entry at tileCount).
inline const uint8_t* LayoutEntry(ByteView level, const LevelLayout& layout, uint32_t i) {
    return level.Data() + layout.directory + static_cast<size_t>(i) * 8;
}

// The record head's parts: class in the high nibble of byte 0, count in
// byte 1.
inline uint8_t HeadClass(const uint8_t* record) {
    return static_cast<uint8_t>(record[0] >> 4);
}
inline int8_t HeadCount(const uint8_t* record) {
    return static_cast<int8_t>(record[1]);
}

// The size of the record at record, head included, when all of it lies
// before end; 0 when it does not.
size_t LayoutRecordSize(const uint8_t* record, const uint8_t* end);

// A name reference: whether attached bytes follow it, and the offset of
// the text it designates.
bool RefCarriesAttached(int32_t ref);
int64_t RefText(int32_t ref);

// The bytes of the row index file the header's x bounds and the directory
// give; empty when the bounds give none.
std::vector<uint8_t> LayoutRowIndex(ByteView level, const LevelLayout& layout);

}  // namespace mapclip::check
