// A builder of .tns network files for the tests: tiles with their nodes and
// links are described in code, and the builder numbers them, derives every
// node's reference list from the links (ordered by the other node, then by
// link), lays out the pair lists, the tile table with its steps and the
// trailer, and fills in the header as the writer fills it. A file it builds
// is therefore what the writer must produce for the same network, which is
// how the tests state the expected output; where a malformed source is the
// point, the tests patch the bytes afterwards at the offsets it reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mapclip::test {

using TnsBytes = std::vector<uint8_t>;

struct TnsLink {
    uint16_t recordRef = 0;
    int codeA = 0;       // backward tile code of the tile that holds end A
    uint16_t nodeA = 0;  // local index of end A's node there
    int codeB = 0;
    uint16_t nodeB = 0;
    uint8_t linkClass = 0;
    // Bits the writer carries: 14-15 of the word at 2, 0-3 of the word at
    // 4, and 2-11 and 15 of the word at 6, taken from this value.
    uint16_t carried = 0;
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
    uint16_t versionA = 3;
    uint16_t versionB = 3;
    std::vector<TnsTile> tiles;     // ascending TileId
    std::vector<uint32_t> trailer;  // full layout only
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

// Builds the file; throws std::logic_error when the description is not a
// consistent network.
BuiltTns BuildTns(const TnsNetwork& net);

// The value the builder puts into carried header byte i.
uint8_t CarriedHeaderByte(size_t i);

// The first offset at which two files differ, with the section it lies in
// according to the layout of expected; empty when they are equal.
std::string FirstDifference(const TnsBytes& actual, const BuiltTns& expected);

}  // namespace mapclip::test
