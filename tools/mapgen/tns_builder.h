// BuildTns: writes a .tns network file from a description given in code, for
// test fixtures and the sample-map generator.
//
// Tiles with their nodes and links are described in code; the builder
// numbers them, derives every node's reference list from the links (ordered
// by the other node, then by link, end A before end B of a link from a node
// back to itself), lays out the pair lists, the tile table with its steps
// and closing record and the trailer, and fills in the header as the tns
// writer fills it. A file it builds is therefore what the writer must
// produce for the same network, which is how the writer's tests state the
// expected output; where a malformed file is the point, a test patches the
// bytes afterwards at the offsets the builder reports.
//
// What the builder refuses (Build fails with the reason): tiles out of
// TileId order, a link end whose code reaches no tile or whose local index
// names no node there, a code, class or index beyond its bits, a pair list
// past its limits (255 pairs, offsets up to 0xFFE within a tile), a pair
// byte naming a position past its node's reference list, and steps beyond
// 65535 records.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mapclip::mapgen {

using TnsBytes = std::vector<uint8_t>;

struct TnsLink {
    uint16_t recordRef = 0;
    int codeA = 0;       // backward tile code of the tile that holds end A
    uint16_t nodeA = 0;  // local index of end A's node there
    int codeB = 0;
    uint16_t nodeB = 0;
    uint8_t linkClass = 0;  // 0 to 7
    // The bits the tns writer carries unchanged: 14-15 of the word at 2,
    // 0-3 of the word at 4, and 2-11 and 15 of the word at 6, taken from
    // this value.
    uint16_t carried = 0;
    // The same bits word by word, OR-ed with those taken from carried: for
    // links whose carried fields are independent of each other.
    uint16_t carriedEndA = 0;      // bits 14-15 of the word at 2
    uint16_t carriedEndB = 0;      // bits 0-3 of the word at 4
    uint16_t carriedEndBTile = 0;  // bits 2-11 and 15 of the word at 6
};

struct TnsNode {
    uint8_t value = 0;              // bits 0-3 of the node attribute
    std::optional<TnsBytes> pairs;  // the pair bytes of its pair list
};

struct TnsTile {
    uint32_t x = 0;
    uint32_t y = 0;
    std::vector<TnsNode> nodes;
    std::vector<TnsLink> links;
};

struct TnsNetwork {
    uint16_t versionA = 3;  // both 3 or more: the full layout
    uint16_t versionB = 3;
    std::vector<TnsTile> tiles;     // ascending TileId
    std::vector<uint32_t> trailer;  // full layout only
    // The header bytes the writer carries (0-11, 56-59, 84-103 and, in the
    // full layout, 112-175 and 177-239) are taken from here when it holds
    // at least the header's size; otherwise byte i is CarriedHeaderByte(i).
    TnsBytes header;
};

struct BuiltTns {
    TnsBytes bytes;
    // Section offsets.
    uint32_t references = 0;
    uint32_t referenceStarts = 0;
    uint32_t links = 0;
    uint32_t attributes = 0;
    uint32_t pairs = 0;
    uint32_t tileTable = 0;
    uint32_t trailer = 0;
    // Per tile (the closing record included): first node and first link.
    std::vector<uint32_t> firstNode;
    std::vector<uint32_t> firstLink;
    // Per node: 0-based position of its first reference; one more entry
    // for the end.
    std::vector<uint32_t> referenceBegin;
    // Per node: file offset of its pair list's count byte, -1 for none.
    std::vector<int64_t> pairList;
    // Per tile: file offset of its tile table record.
    uint32_t Record(size_t tile) const { return tileTable + static_cast<uint32_t>(24 * tile); }
};

uint32_t TnsTileId(uint32_t x, uint32_t y);

// The pieces BuildTns lays a file out with, for a writer that streams a
// network to its file tile by tile in the same layout.

// Appends a little-endian u16 or u32.
void Put16(TnsBytes& out, uint16_t value);
void Put32(TnsBytes& out, uint32_t value);

// Distances in records to the tiles -100000, -100001, +100000, +100001.
struct TnsSteps {
    uint16_t backX = 0, backDiagonal = 0, forwardX = 0, forwardDiagonal = 0;
};
// Counts and the extent (in tile indices, the right and top one past) of a
// network.
struct TnsTotals {
    uint32_t nodes = 0;
    uint32_t links = 0;
    uint32_t pairBytes = 0;
    uint32_t tiles = 0;
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    void Extend(uint32_t x, uint32_t y);
};
struct TnsSections {
    uint32_t references = 0, referenceStarts = 0, links = 0, attributes = 0, pairs = 0, tileTable = 0,
             trailer = 0;
};
TnsSections TnsSectionsOf(bool full, uint32_t nodes, uint32_t links, uint64_t pairSectionBytes, size_t tiles);
// The header of a file of net's layout, carried bytes and trailer.
TnsBytes TnsHeader(const TnsNetwork& net, const TnsTotals& totals, const TnsSections& sections);
void AppendLinkRecord(TnsBytes& out, const TnsLink& link);
void AppendTileRecord(TnsBytes& out, uint32_t tileId, uint32_t firstNode, uint32_t firstLink,
                      uint32_t pairStart, const TnsSteps& steps);
// The trailer entries, the mark and the trailer's own offset + 13.
void AppendTrailer(TnsBytes& out, const std::vector<uint32_t>& trailer, uint32_t trailerOffset);

// Lays the file out. False, with the reason in *error, when the
// description is not a network the layout can hold.
bool BuildTns(const TnsNetwork& net, BuiltTns& out, std::string* error = nullptr);

// The value the builder puts into carried header byte i when the network
// gives no header.
uint8_t CarriedHeaderByte(size_t i);

// The first offset at which two files differ, with the section it lies in
// according to the layout of expected; empty when they are equal.
std::string FirstDifference(const TnsBytes& actual, const BuiltTns& expected);

}  // namespace mapclip::mapgen
