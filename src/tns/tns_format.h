// The layout of a .tns network file.
//
// All numbers are little-endian; no field is aligned. Offsets are bytes from
// the first byte of the file. The network is stored tile by tile over the
// base level's grid: nodes and links are numbered from 0 through the whole
// file in tile table order, and inside a tile they are addressed by a local
// index (number - the tile's first node or first link).
//
// Two layouts. When both version fields are 3 or more the header is 240
// bytes and a trailer follows the tile table; otherwise the header is the
// first 104 bytes of the one below and there is no trailer.
//
//   0    12    carried
//   12   u16   version field A          14   u16   version field B
//   16   u32   tile table offset (copy of the value at 80)
//   20   u32   node attribute bytes (2 x node count, padding not included)
//   24   u32   link count               28   u32   node count
//   32   u32   pair bytes (pair bytes only: no count bytes, no padding)
//   36   u32   tile count (the closing record not included)
//   40   s32   left = 250 x min x       44   s32   top = 250 x (max y + 1)
//   48   s32   right = 250 x (max x + 1) 52  s32   bottom = 250 x min y
//   56   4     carried
//   60   u32   reference section offset (= header size)
//   64   u32   reference start section offset
//   68   u32   link section offset
//   72   u32   node attribute section offset
//   76   u32   pair section offset
//   80   u32   tile table offset
//   84   20    carried
//   ---- end of the short header (104) ----
//   104  u32   trailer entry count N    108  u32   trailer offset
//   112  64    carried
//   176  u8    written as 0
//   177  63    carried
//   ---- end of the full header (240) ----
//
// Sections, each directly after the one before, every one starting at a
// multiple of 4:
//
//   reference section        2 x link count u16 references
//   reference start section  node count + 1 u32 entries (none when no node)
//   link section             link count records of 8 bytes
//   node attribute section   node count u16 values, then "##" when odd
//   pair section             pair lists, then '#' up to a multiple of 4
//   tile table               tile count + 1 records of 24 bytes
//   trailer                  N u32 entries, "schnulli" NUL, u32 (its own
//                            offset + 13)               (full layout only)
//
// Reference (u16):   bits 14-15 forward tile code of the link's tile,
//                    bits 0-13 local index of the link there. A node's
//                    references stand together, ordered by the node at the
//                    link's other end.
// Reference start:   entry g = 1-based position of node g's first reference;
//                    the closing entry = number of references + 1.
// Link record:       +0 u16 record reference (1-based byte position of the
//                    link's line record within its base tile; 0: none)
//                    +2 u16 bits 0-1 backward tile code of end A's tile,
//                           bits 2-13 local node of end A, 14-15 carried
//                    +4 u16 bits 0-3 carried, bits 4-15 local node of end B
//                    +6 u16 bits 0-1 backward tile code of end B's tile,
//                           bits 12-14 class, the rest carried
// Node attribute:    bits 4-15 offset of the node's pair list from its
//                    tile's pair start (0xFFF: none), bits 0-3 node value
// Pair list:         u8 count n, n pair bytes; a pair byte names two of the
//                    node's references by 0-based position in its list:
//                    bits 0-3 first, bits 4-7 second
// Tile record:       +0 u32 TileId   +4 u32 first node   +8 u32 first link
//                    +12 u32 pair start within the pair section (0x0FFFFFFF:
//                        none)
//                    +16 u16 back x step     +18 u16 back diagonal step
//                    +20 u16 forward x step  +22 u16 forward diagonal step
//                    (distances in records to TileId -100000, -100001,
//                    +100000, +100001; 0: none). The closing record has
//                    TileId last + 1, the totals as first node and link,
//                    no pair start and the last record's steps.
//
// Tile codes (2 bits), relative to the record R that holds them:
//   code   forward (references)        backward (links)
//   0      R                           R
//   1      R + forward x step          R - back x step
//   2      R + forward diagonal step   R - back diagonal step
//   3      the record after R          the record before R
#pragma once

#include <cstddef>
#include <cstdint>

#include "source/map_grid.h"

namespace mapclip::tns {

// Header.
inline constexpr size_t kHeaderSizeFull = 240;
inline constexpr size_t kHeaderSizeShort = 104;
inline constexpr uint16_t kFullLayoutVersion = 3;
// After writing the 240-byte template of a short-layout file the position
// moves back by this much, so the sections overwrite its tail.
inline constexpr size_t kShortLayoutRewind = kHeaderSizeFull - kHeaderSizeShort;

inline constexpr size_t kOffVersionA = 12;
inline constexpr size_t kOffVersionB = 14;
inline constexpr size_t kOffTileTableCopy = 16;
inline constexpr size_t kOffNodeAttributeBytes = 20;
inline constexpr size_t kOffLinkCount = 24;
inline constexpr size_t kOffNodeCount = 28;
inline constexpr size_t kOffPairBytes = 32;
inline constexpr size_t kOffTileCount = 36;
inline constexpr size_t kOffLeft = 40;
inline constexpr size_t kOffTop = 44;
inline constexpr size_t kOffRight = 48;
inline constexpr size_t kOffBottom = 52;
inline constexpr size_t kOffReferenceSection = 60;
inline constexpr size_t kOffReferenceStartSection = 64;
inline constexpr size_t kOffLinkSection = 68;
inline constexpr size_t kOffNodeAttributeSection = 72;
inline constexpr size_t kOffPairSection = 76;
inline constexpr size_t kOffTileTable = 80;
inline constexpr size_t kOffTrailerCount = 104;
inline constexpr size_t kOffTrailerOffset = 108;
inline constexpr size_t kOffCleared = 176;

// Grid units per tile in the header's edge values.
inline constexpr int32_t kUnitsPerTile = 250;

// Reference section.
inline constexpr size_t kReferenceSize = 2;
inline constexpr size_t kReferencesPerLink = 2;
inline constexpr unsigned kReferenceCodeShift = 14;
inline constexpr uint16_t kReferenceLocalMask = 0x3FFF;

// Reference start section.
inline constexpr size_t kReferenceStartSize = 4;

// Link record.
inline constexpr size_t kLinkSize = 8;
inline constexpr size_t kLinkOffRecordRef = 0;
inline constexpr size_t kLinkOffEndA = 2;
inline constexpr size_t kLinkOffEndB = 4;
inline constexpr size_t kLinkOffEndBTile = 6;
inline constexpr uint16_t kLinkCodeMask = 0x3;         // words at 2 and 6
inline constexpr unsigned kLinkEndALocalShift = 2;     // word at 2
inline constexpr uint16_t kLinkNodeLocalMask = 0xFFF;  // 12-bit local node index
inline constexpr unsigned kLinkEndBLocalShift = 4;     // word at 4
inline constexpr uint16_t kLinkEndBCarriedMask = 0xF;  // word at 4
inline constexpr unsigned kLinkClassShift = 12;        // word at 6
inline constexpr uint16_t kLinkClassMask = 0x7;

// Node attribute section.
inline constexpr size_t kNodeAttributeSize = 2;
inline constexpr unsigned kPairOffsetShift = 4;
inline constexpr uint16_t kNoPairList = 0xFFF;
inline constexpr uint16_t kNodeValueMask = 0xF;

// Pair section.
inline constexpr uint8_t kPairPositionMask = 0xF;
inline constexpr unsigned kPairSecondShift = 4;
inline constexpr uint8_t kMaxPairPosition = 15;

// Padding of the node attribute section (odd node count) and of the pair
// section (up to a multiple of 4).
inline constexpr uint8_t kPadByte = 0x23;  // '#'
inline constexpr size_t kSectionAlignment = 4;

// Tile table.
inline constexpr size_t kTileRecordSize = 24;
inline constexpr size_t kRecOffTileId = 0;
inline constexpr size_t kRecOffFirstNode = 4;
inline constexpr size_t kRecOffFirstLink = 8;
inline constexpr size_t kRecOffPairStart = 12;
inline constexpr size_t kRecOffBackX = 16;
inline constexpr size_t kRecOffBackDiagonal = 18;
inline constexpr size_t kRecOffForwardX = 20;
inline constexpr size_t kRecOffForwardDiagonal = 22;
inline constexpr size_t kRecStepsSize = 8;  // bytes 16 to 23
inline constexpr uint32_t kNoPairStart = 0x0FFFFFFF;

// Tile codes.
inline constexpr int kCodeSelf = 0;
inline constexpr int kCodeX = 1;
inline constexpr int kCodeDiagonal = 2;
inline constexpr int kCodeAdjacent = 3;

// Trailer.
inline constexpr size_t kTrailerEntrySize = 4;
inline constexpr char kTrailerMark[] = "schnulli";               // written with its NUL
inline constexpr size_t kTrailerMarkSize = sizeof kTrailerMark;  // 9
// The last field holds the trailer offset + this, whatever N is.
inline constexpr uint32_t kTrailerSelfOffsetAdd = 13;

// TileId = x index * kTileIdFactor + y index; neighbours across the x axis
// and the diagonal differ by these.
using grid::kTileIdFactor;
inline constexpr uint32_t kTileIdDiagonal = kTileIdFactor + 1;

}  // namespace mapclip::tns
