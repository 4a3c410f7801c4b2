// The layout of a level file (.bin, .ov2, .ov1) and of its row index file.
//
// All numbers are little-endian; no field is aligned. Offsets are bytes from
// the first byte of the file.
//
//   0      header                 288 bytes
//   288    part table              26 bytes
//   314    tile data              records of every tile, one tile after the other
//   D      tile directory         8 x (tile count + 1) bytes, ascending TileId
//   D'     prefix table           optional (supplier code 3 or more, first byte <= 32)
//          name texts             NUL-terminated texts, up to the town index
//   T      town index             9 x town count bytes
//   T'     street index           groups of references, to the end of the file
//
// Header (only these fields mean something; all other bytes are carried):
//
//   0    u32   header size N (288)
//   4    ...   supplier tag: a u32, or "AND" / "NAVTECH" / "NAVTEQ" / "TELEATLAS"
//              with its NUL (4, 8, 7, 10 bytes)
//   201  u8    cut-out mark (1: a cut-out map)
//   202  s8    carried
//   203  f64   origin x (truncated toward zero)
//   211  f64   origin y
//   219  u32   scale (1, 10, 100)
//   272  s32   minimum x index      276  s32  minimum y index
//   280  s32   maximum x index      284  s32  maximum y index
//
// Part table:
//
//   288  u32   counts offset M (294)
//   292  2     carried
//   294  u32   tile count           298  u32  directory offset
//   302  u32   town count           306  u32  town index offset
//   310  4     carried
//
// The counts start at max(N, M), N = u32 at 0 and M = u32 at N.
//
// Directory entry:  +0 u32 TileId (0 in the closing entry)  +4 u32 offset of the
// tile's first record byte. The closing entry's offset is one past the last
// tile's last byte; a tile ends where the next entry's tile begins.
//
// Record head:  byte 0 = class << 4 | kind nibble,  byte 1 = count (s8)
//
//   count  0      area        pairs up to an end pair (both bytes >= 254), or a
//                             single pair when the first body byte is above 250
//   count +1      point       x, y                                  (4 bytes)
//   count -1      named point s32 name reference, x, y              (8 bytes)
//   count >= 2    line        count points of 2 bytes
//   count <= -2   named line  s32 name reference; when |ref| >= 1000000000
//                             an s8 length L and |L| attached bytes; then
//                             |count| points of 2 bytes
//
// Prefix table:  u8 L (<= 32), L name bytes, u16 K, K entries of
//                (text, 0x01, code byte, one carried byte)
//
// Town record (9 bytes):  +0 s32 offset of the town's named point record (-1: none)
//                         +4 s32 offset of its street group (-1: none)  +8 carried
// Street group:           u16 n, n x s32 offsets of named line records (-1: none)
//
// Row index file (level file name + ".c"): R + 1 u32 values, R = max x - min x
// + 1; value k is the directory position of the first tile of x index
// firstX + k or more (the tile count when there is none); value 0 is 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "source/map_grid.h"

namespace mapclip::level {

// Header.
inline constexpr size_t kHeaderSize = 288;
inline constexpr size_t kOffHeaderSize = 0;
inline constexpr size_t kOffSupplierTag = 4;
inline constexpr size_t kOffCutOutMark = 201;
inline constexpr size_t kOffCarried202 = 202;
inline constexpr size_t kOffOriginX = 203;
inline constexpr size_t kOffOriginY = 211;
inline constexpr size_t kOffScale = 219;
inline constexpr size_t kOffMinX = 272;
inline constexpr size_t kOffMinY = 276;
inline constexpr size_t kOffMaxX = 280;
inline constexpr size_t kOffMaxY = 284;

// Part table.
inline constexpr size_t kPartTableOffset = 288;
inline constexpr size_t kPartTableSize = 26;
inline constexpr size_t kOffCountsOffset = 288;
inline constexpr size_t kOffCountsDefault = 294;  // where the level writer puts the counts
inline constexpr size_t kTileDataStart = kPartTableOffset + kPartTableSize;  // 314

// The four count fields, relative to where the counts start.
inline constexpr size_t kCountTileCount = 0;
inline constexpr size_t kCountDirectoryOffset = 4;
inline constexpr size_t kCountTownCount = 8;
inline constexpr size_t kCountTownIndexOffset = 12;
inline constexpr size_t kCountsSize = 16;

// N and M are below this; the reader counts to them with 16-bit counters.
inline constexpr uint32_t kCountsLocatorLimit = 65536;

// Cut-out marks.
inline constexpr uint8_t kCutOutMark = 1;
inline constexpr int32_t kCutOutSupplierTag = 2;

// Supplier code of the four named suppliers; prefix tables exist from it on.
inline constexpr int32_t kNamedSupplierCode = 3;

struct SupplierName {
    const char* text;
    size_t bytes;  // with the NUL
};
inline constexpr SupplierName kSupplierNames[] = {
    {"AND", 4}, {"NAVTECH", 8}, {"NAVTEQ", 7}, {"TELEATLAS", 10}};

// Tile directory.
inline constexpr size_t kDirEntrySize = 8;
inline constexpr size_t kDirOffTileId = 0;
inline constexpr size_t kDirOffOffset = 4;

// TileId = x index * kTileIdFactor + y index.
using grid::kTileIdFactor;
inline constexpr uint32_t kClosingTileId = 0;

// Positions inside a tile run from 0 to 250 on both axes.
inline constexpr int kTileSpan = static_cast<int>(grid::kTileUnits);

// Records.
inline constexpr size_t kRecordHeadSize = 2;
inline constexpr size_t kPointRecordSize = 4;
inline constexpr size_t kNamedPointRecordSize = 8;
inline constexpr size_t kNameRefSize = 4;
inline constexpr size_t kPointSize = 2;
inline constexpr uint8_t kAreaEndByte = 254;     // both bytes of an end pair are at least this
inline constexpr uint8_t kAreaSinglePair = 250;  // a first body byte above it: one pair only
inline constexpr int kPointClassStop = 15;       // a point of this class and count +1 ends a tile
// The longest point or line record: head, reference, length byte, 128
// attached bytes and 128 points.
inline constexpr size_t kLineRecordMaxSize = kRecordHeadSize + kNameRefSize + 1 + 128 + 128 * kPointSize;

// Name references.
inline constexpr int32_t kNoName = -1;
inline constexpr int64_t kAttachedMark = 1000000000;

// Name texts.
inline constexpr uint8_t kTextPrefixMark = 0x02;  // followed by a u16 prefix number (1-based)
inline constexpr uint8_t kTextDisplayEnd = 0x01;
inline constexpr char kTextAlternative = '/';

// Prefix table.
inline constexpr uint8_t kPrefixNameMax = 32;
inline constexpr size_t kDataSetNameSize = 64;
inline constexpr uint8_t kPrefixEntryEnd = 0x01;

// Town index.
inline constexpr size_t kTownRecordSize = 9;
inline constexpr size_t kTownOffPoint = 0;
inline constexpr size_t kTownOffGroup = 4;
inline constexpr size_t kTownOffCarried = 8;

// Street index.
inline constexpr size_t kStreetGroupHeadSize = 2;
inline constexpr size_t kStreetRefSize = 4;

// Row index file.
inline constexpr const wchar_t* kRowIndexSuffix = L".c";

inline constexpr uint32_t TileIdOf(uint32_t x, uint32_t y) {
    return x * kTileIdFactor + y;
}
inline constexpr uint32_t TileX(uint32_t tileId) {
    return tileId / kTileIdFactor;
}
inline constexpr uint32_t TileY(uint32_t tileId) {
    return tileId % kTileIdFactor;
}

}  // namespace mapclip::level
