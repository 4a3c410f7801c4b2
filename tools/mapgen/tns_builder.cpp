/*
 * Turns a network of tiles, nodes and links into one byte image, and can tell where another image
 * first departs from it. BuildTns checks the tiles, numbers nodes and links across them, and
 * derives the steps, the reference lists and the pair section. Only then are all sizes known, so
 * TnsSectionsOf can place the sections and TnsHeader can write their offsets. The rest is appended
 * behind the header and must follow the order and sizes that TnsSectionsOf assumed. Each failure
 * returns before the first byte is written, though other lists in the result may be partly filled.
 */
#include "mapgen/tns_builder.h"

#include <algorithm>
#include <climits>

#include "io/bytes.h"
#include "tns/tns_format.h"

namespace mapclip::mapgen {

using namespace tns;

// While y stays below the factor, ids are unique and sort by x, then by y. With the factor 100000,
// tile (3, 7) gets 300007.
uint32_t TnsTileId(uint32_t x, uint32_t y) {
    return x * kTileIdFactor + y;
}

// Repeatable filler for a header that was not supplied in full. It depends on the position alone
// and wraps at 256: i = 7 gives 270, stored as 14.
uint8_t CarriedHeaderByte(size_t i) {
    return static_cast<uint8_t>(i * 37 + 11);
}

namespace {

// The largest x index whose TileIds, and the closing record's after them,
// fit 32 bits.
constexpr uint32_t kMaxTileX = (UINT32_MAX - 1) / kTileIdFactor - 1;
// A link's position in its tile shares the 16-bit reference value with the end's code, so the mask
// bounds it. Positions start at 0, which is why a tile may hold one link more than this.
constexpr uint32_t kMaxLinkLocal = kReferenceLocalMask;
constexpr uint32_t kMaxStep = 0xFFFF;
// Each pair list is preceded by its length in a single byte.
constexpr size_t kMaxPairCount = 255;
// The carried bits of the words at 2 and 6 of a link record.
constexpr uint16_t kCarriedEndAMask = 0xC000;
// Leaves out bits 0, 1 and 12 to 14, so carried bits cannot reach those.
constexpr uint16_t kCarriedEndBTileMask = 0x8FFC;

// One reference of a node while the reference lists are built.
struct Ref {
    // Node number across all tiles of the link's opposite end; the first sort key within a node's
    // list.
    uint32_t other;
    uint32_t link;
    int end;  // 0: the node is the link's end A, 1: its end B
    // The 16 bits as written to the file: the end's code above, the link's position within its own
    // tile below.
    uint16_t value;
};

std::string TileText(const TnsTile& t) {
    return "tile (" + std::to_string(t.x) + ", " + std::to_string(t.y) + ")";
}

}  // namespace

// Low byte first, whatever the byte order of the host. Put32 builds on this, so 0x11223344 becomes
// 44 33 22 11.
void Put16(TnsBytes& f, uint16_t v) {
    f.push_back(static_cast<uint8_t>(v));
    f.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(TnsBytes& f, uint32_t v) {
    Put16(f, static_cast<uint16_t>(v));
    Put16(f, static_cast<uint16_t>(v >> 16));
}

// The minimum takes the index itself and the maximum one past it, so a tile's whole width and
// height count. The initial values of the totals take part in the comparison too.
void TnsTotals::Extend(uint32_t x, uint32_t y) {
    minX = std::min(minX, static_cast<int32_t>(x));
    minY = std::min(minY, static_cast<int32_t>(y));
    maxX = std::max(maxX, static_cast<int32_t>(x) + 1);
    maxY = std::max(maxY, static_cast<int32_t>(y) + 1);
}

// Places the sections back to back in file order. For 3 nodes, 2 links, 5 pair section bytes and 1
// tile, the sizes are 8 for references, 16 for reference starts, 16 for links, 8 for attributes
// with padding, 8 for pairs with padding and 48 for the tile table.
TnsSections TnsSectionsOf(bool full, uint32_t nodes, uint32_t links, uint64_t pairSectionBytes,
                          size_t tiles) {
    TnsSections s;
    s.references = static_cast<uint32_t>(full ? kHeaderSizeFull : kHeaderSizeShort);
    // Two 16-bit references per link, one for each end.
    s.referenceStarts = s.references + 4 * links;
    // One start more than there are nodes, so that the last node's list has an end as well.
    // Without nodes the section is empty, and BuildTns must then write no start either.
    s.links = s.referenceStarts + (nodes ? 4 * (nodes + 1) : 0);
    s.attributes = s.links + 8 * links;
    s.pairs = s.attributes + 2 * nodes + (nodes % 2 ? 2 : 0);
    s.tileTable = s.pairs + static_cast<uint32_t>((pairSectionBytes + 3) / 4 * 4);
    // Without tiles there is no tile table record, not even the closing one,
    // and the trailer follows the pair section.
    s.trailer = s.tileTable + static_cast<uint32_t>(tiles ? 24 * (tiles + 1) : 0);
    return s;
}

// Begins with carried or filler bytes and overwrites the known fields, so bytes no store touches
// keep their carried value.
TnsBytes TnsHeader(const TnsNetwork& net, const TnsTotals& totals, const TnsSections& sections) {
    // BuildTns makes the same test to size the sections. The two must agree, or every offset would
    // be shifted against the bytes.
    const bool full = net.versionA >= kFullLayoutVersion && net.versionB >= kFullLayoutVersion;
    const size_t headerSize = full ? kHeaderSizeFull : kHeaderSizeShort;
    TnsBytes f(headerSize);
    // A supplied header counts only when it covers the whole size; a shorter one is ignored
    // entirely rather than topped up.
    for (size_t i = 0; i < headerSize; ++i)
        f[i] = net.header.size() >= headerSize ? net.header[i] : CarriedHeaderByte(i);
    StoreU16(&f[kOffVersionA], net.versionA);
    StoreU16(&f[kOffVersionB], net.versionB);
    // Extent in tile indices, with the writer's start values.
    auto units = [](int32_t v) { return static_cast<uint32_t>(v) * static_cast<uint32_t>(kUnitsPerTile); };
    StoreU32(&f[kOffTileTableCopy], sections.tileTable);
    // Two bytes per node, without the padding that follows an odd number of nodes.
    StoreU32(&f[kOffNodeAttributeBytes], 2 * totals.nodes);
    StoreU32(&f[kOffLinkCount], totals.links);
    StoreU32(&f[kOffNodeCount], totals.nodes);
    // Counts the pairs alone, neither the length bytes in front of the lists nor the padding.
    StoreU32(&f[kOffPairBytes], totals.pairBytes);
    StoreU32(&f[kOffTileCount], totals.tiles);
    StoreU32(&f[kOffLeft], units(totals.minX));
    // Top takes the largest y and bottom the smallest.
    StoreU32(&f[kOffTop], units(totals.maxY));
    StoreU32(&f[kOffRight], units(totals.maxX));
    StoreU32(&f[kOffBottom], units(totals.minY));
    StoreU32(&f[kOffReferenceSection], sections.references);
    StoreU32(&f[kOffReferenceStartSection], sections.referenceStarts);
    StoreU32(&f[kOffLinkSection], sections.links);
    StoreU32(&f[kOffNodeAttributeSection], sections.attributes);
    StoreU32(&f[kOffPairSection], sections.pairs);
    StoreU32(&f[kOffTileTable], sections.tileTable);
    if (full) {
        StoreU32(&f[kOffTrailerCount], static_cast<uint32_t>(net.trailer.size()));
        StoreU32(&f[kOffTrailerOffset], sections.trailer);
        f[kOffCleared] = 0;
    }
    return f;
}

// Writes four 16-bit words, the 8 bytes per link that TnsSectionsOf reckons with. Fields are
// masked before they are shifted, so an oversized value would be cut silently; BuildTns therefore
// checks class and node positions beforehand.
void AppendLinkRecord(TnsBytes& f, const TnsLink& l) {
    Put16(f, l.recordRef);
    // The common carried bits are offered to all three packed words, and each word's mask decides
    // which survive. A carried value of 0xFFFF adds just 0xC000 to the end A word.
    const uint16_t endA = l.carried | l.carriedEndA;
    const uint16_t endB = l.carried | l.carriedEndB;
    const uint16_t endBTile = l.carried | l.carriedEndBTile;
    Put16(f, static_cast<uint16_t>((l.codeA & kLinkCodeMask) |
                                   ((l.nodeA & kLinkNodeLocalMask) << kLinkEndALocalShift) |
                                   (endA & kCarriedEndAMask)));
    Put16(f, static_cast<uint16_t>(((l.nodeB & kLinkNodeLocalMask) << kLinkEndBLocalShift) |
                                   (endB & kLinkEndBCarriedMask)));
    Put16(f, static_cast<uint16_t>((l.codeB & kLinkCodeMask) |
                                   ((l.linkClass & kLinkClassMask) << kLinkClassShift) |
                                   (endBTile & kCarriedEndBTileMask)));
}

// Four 32-bit and four 16-bit values make the 24 bytes per record used in TnsSectionsOf. A tile's
// nodes and links end where the next record's begin, hence the closing record after the last tile.
void AppendTileRecord(TnsBytes& f, uint32_t tileId, uint32_t firstNode, uint32_t firstLink,
                      uint32_t pairStart, const TnsSteps& steps) {
    Put32(f, tileId);
    Put32(f, firstNode);
    Put32(f, firstLink);
    Put32(f, pairStart);
    Put16(f, steps.backX);
    Put16(f, steps.backDiagonal);
    Put16(f, steps.forwardX);
    Put16(f, steps.forwardDiagonal);
}

// Expects the buffer to end exactly at trailerOffset, since the closing value is derived from that
// offset and not from the buffer.
void AppendTrailer(TnsBytes& f, const std::vector<uint32_t>& trailer, uint32_t trailerOffset) {
    for (uint32_t e : trailer) Put32(f, e);
    for (size_t i = 0; i < kTrailerMarkSize; ++i) f.push_back(static_cast<uint8_t>(kTrailerMark[i]));
    Put32(f, trailerOffset + kTrailerSelfOffsetAdd);
}

// Tiles must come in strictly ascending id order. The error pointer may be null; the result is
// reset first, so nothing of an earlier build remains.
bool BuildTns(const TnsNetwork& net, BuiltTns& out, std::string* error) {
    out = BuiltTns{};
    auto fail = [&](const std::string& what) {
        if (error) *error = "tns builder: " + what;
        return false;
    };
    const bool full = net.versionA >= kFullLayoutVersion && net.versionB >= kFullLayoutVersion;
    const size_t tileCount = net.tiles.size();

    std::vector<uint32_t> ids;
    ids.reserve(tileCount);
    for (const TnsTile& t : net.tiles) {
        // A y equal to the factor would give the id of tile (x + 1, 0), so it is refused here.
        if (t.x > kMaxTileX || t.y >= kTileIdFactor) return fail(TileText(t) + " lies outside the tile grid");
        ids.push_back(TnsTileId(t.x, t.y));
        // Equal ids are refused as well; the binary search in find depends on this order.
        if (ids.size() > 1 && ids[ids.size() - 2] >= ids.back()) return fail("tiles not ascending");
    }
    auto find = [&](uint32_t id) -> int64_t {
        const auto it = std::lower_bound(ids.begin(), ids.end(), id);
        return it != ids.end() && *it == id ? it - ids.begin() : -1;
    };

    // Running totals give each tile the number of its first node and link. Tiles with 3, 0 and 2
    // nodes yield the firstNode values 0, 3, 3 and, as the closing entry, 5.
    uint32_t nodes = 0;
    uint32_t links = 0;
    for (const TnsTile& t : net.tiles) {
        out.firstNode.push_back(nodes);
        out.firstLink.push_back(links);
        nodes += static_cast<uint32_t>(t.nodes.size());
        links += static_cast<uint32_t>(t.links.size());
    }
    out.firstNode.push_back(nodes);
    out.firstLink.push_back(links);

    // Steps: distances in records to the tiles -100000, -100001, +100000,
    // +100001.
    std::vector<TnsSteps> steps(tileCount);
    for (size_t t = 0; t < tileCount; ++t) {
        bool tooFar = false;
        auto distance = [&](uint32_t id) -> uint16_t {
            const int64_t q = find(id);
            // Zero can stand for an absent neighbour because a tile found at another position is
            // at least one record away.
            if (q < 0) return 0;
            const int64_t d =
                q > static_cast<int64_t>(t) ? q - static_cast<int64_t>(t) : static_cast<int64_t>(t) - q;
            if (d > kMaxStep) tooFar = true;
            return static_cast<uint16_t>(d);
        };
        steps[t] = TnsSteps{distance(ids[t] - kTileIdFactor), distance(ids[t] - kTileIdDiagonal),
                            distance(ids[t] + kTileIdFactor), distance(ids[t] + kTileIdDiagonal)};
        if (tooFar) return fail(TileText(net.tiles[t]) + ": a neighbour lies more than 65535 records away");
    }
    // The record a backward code designates from tile t, -1 when none.
    auto back = [&](size_t t, int code) -> int64_t {
        switch (code) {
            case kCodeSelf:
                return static_cast<int64_t>(t);
            case kCodeX:
                return find(ids[t] - kTileIdFactor);
            case kCodeDiagonal:
                return find(ids[t] - kTileIdDiagonal);
            // Takes the record directly before this one, whatever its id. For the first tile the
            // result is -1, which means none.
            case kCodeAdjacent:
                return static_cast<int64_t>(t) - 1;
            default:
                return -1;
        }
    };

    // References: every link gives one to each of its nodes; node by node
    // they are ordered by the other node, then by link.
    std::vector<Ref> refs(2 * static_cast<size_t>(links));
    // Runs parallel to refs: refNode[i] is the node whose list refs[i] belongs to.
    std::vector<uint32_t> refNode(refs.size());
    // Counts on across tiles, whereas li starts again at 0 in each tile. References store li,
    // while sorting uses this number.
    uint32_t link = 0;
    for (size_t t = 0; t < tileCount; ++t) {
        const TnsTile& tile = net.tiles[t];
        if (tile.links.size() > kMaxLinkLocal + 1)
            return fail(TileText(tile) + " holds more links than references can address");
        for (size_t li = 0; li < tile.links.size(); ++li, ++link) {
            const TnsLink& l = tile.links[li];
            const std::string which = TileText(tile) + ", link " + std::to_string(li);
            if (l.linkClass > kLinkClassMask) return fail(which + ": class above 7");
            const int64_t ta = back(t, l.codeA);
            const int64_t tb = back(t, l.codeB);
            // Must come before the node checks, which use both results as indices.
            if (ta < 0 || tb < 0) return fail(which + ": a link end's code reaches no tile");
            if (l.nodeA > kLinkNodeLocalMask || l.nodeB > kLinkNodeLocalMask ||
                l.nodeA >= net.tiles[static_cast<size_t>(ta)].nodes.size() ||
                l.nodeB >= net.tiles[static_cast<size_t>(tb)].nodes.size())
                return fail(which + ": a link end names no node");
            const uint32_t a = out.firstNode[static_cast<size_t>(ta)] + l.nodeA;
            const uint32_t b = out.firstNode[static_cast<size_t>(tb)] + l.nodeB;
            // The reference filed under end A is ordered by node B but carries A's own code, the
            // one that leads from the link's tile back to A's tile. End B mirrors this in the next
            // slot.
            refs[2 * link] = Ref{b, link, 0, static_cast<uint16_t>((l.codeA << kReferenceCodeShift) | li)};
            refNode[2 * link] = a;
            refs[2 * link + 1] =
                Ref{a, link, 1, static_cast<uint16_t>((l.codeB << kReferenceCodeShift) | li)};
            refNode[2 * link + 1] = b;
        }
    }
    // Grouped by node (a counting sort), then each node's list in order.
    std::vector<uint32_t> begin(static_cast<size_t>(nodes) + 1, 0);
    // Counting one slot higher lets the running sum turn begin[g] into the start of node g's list.
    // Nodes with 2, 0 and 1 references give the counts 0, 2, 0, 1 and then the starts 0, 2, 2, 3.
    for (uint32_t n : refNode) ++begin[n + 1];
    for (size_t g = 0; g < nodes; ++g) begin[g + 1] += begin[g];
    std::vector<Ref> sorted(refs.size());
    {
        // The scatter advances a copy, because begin itself is still needed for sorting, for
        // checking the pairs and for the reference starts in the file.
        std::vector<uint32_t> next(begin.begin(), begin.end() - 1);
        for (size_t i = 0; i < refs.size(); ++i) sorted[next[refNode[i]]++] = refs[i];
    }
    for (size_t g = 0; g < nodes; ++g) {
        std::sort(sorted.begin() + begin[g], sorted.begin() + begin[g + 1], [](const Ref& x, const Ref& y) {
            if (x.other != y.other) return x.other < y.other;
            if (x.link != y.link) return x.link < y.link;
            // Decides only for a link whose two ends are the same node, which puts two references
            // with equal keys into one list.
            return x.end < y.end;
        });
    }

    // Pair section and node attributes.
    TnsBytes pairSection;
    uint32_t pairBytes = 0;
    std::vector<uint32_t> pairStart(tileCount, kNoPairStart);
    std::vector<uint16_t> attributes;
    attributes.reserve(nodes);
    std::vector<int64_t> pairListInSection;
    pairListInSection.reserve(nodes);
    uint32_t node = 0;
    for (size_t t = 0; t < tileCount; ++t) {
        for (size_t j = 0; j < net.tiles[t].nodes.size(); ++j, ++node) {
            const TnsNode& n = net.tiles[t].nodes[j];
            uint16_t offset = kNoPairList;
            // Position within the pair section for now; the section's own offset is added once the
            // layout is known. A node whose list is present but empty still gets a position and a
            // length byte of 0.
            pairListInSection.push_back(n.pairs ? static_cast<int64_t>(pairSection.size()) : -1);
            if (n.pairs) {
                const std::string which = TileText(net.tiles[t]) + ", node " + std::to_string(j);
                // The tile's first list sets the base from which the offsets of its nodes are
                // measured, which keeps them small enough for the attribute word.
                if (pairStart[t] == kNoPairStart) pairStart[t] = static_cast<uint32_t>(pairSection.size());
                // The value kNoPairList itself means that there is no list, so a real offset must
                // stay below it. Only the start of a list is limited; its bytes may run further.
                if (pairSection.size() - pairStart[t] >= kNoPairList)
                    return fail(which + ": the tile's pair lists reach past offset 0xFFE");
                if (n.pairs->size() > kMaxPairCount) return fail(which + ": more than 255 pairs");
                // Pairs name positions in the node's sorted reference list, so the references have
                // to be complete before this step. A node with 3 references allows positions 0 to
                // 2, and one with none allows no pair.
                const uint32_t listed = begin[node + 1] - begin[node];
                for (uint8_t p : *n.pairs) {
                    if ((p & kPairPositionMask) >= listed || (p >> kPairSecondShift) >= listed)
                        return fail(which + ": a pair names a position past the node's " +
                                    std::to_string(listed) + " references");
                }
                offset = static_cast<uint16_t>(pairSection.size() - pairStart[t]);
                pairSection.push_back(static_cast<uint8_t>(n.pairs->size()));
                pairSection.insert(pairSection.end(), n.pairs->begin(), n.pairs->end());
                pairBytes += static_cast<uint32_t>(n.pairs->size());
            }
            attributes.push_back(
                static_cast<uint16_t>((offset << kPairOffsetShift) | (n.value & kNodeValueMask)));
        }
    }

    const TnsSections sections = TnsSectionsOf(full, nodes, links, pairSection.size(), tileCount);
    out.references = sections.references;
    out.referenceStarts = sections.referenceStarts;
    out.links = sections.links;
    out.attributes = sections.attributes;
    out.pairs = sections.pairs;
    out.tileTable = sections.tileTable;
    out.trailer = sections.trailer;
    out.pairList.reserve(pairListInSection.size());
    for (const int64_t at : pairListInSection) out.pairList.push_back(at < 0 ? -1 : out.pairs + at);
    TnsBytes& f = out.bytes;
    TnsTotals totals{nodes, links, pairBytes, static_cast<uint32_t>(tileCount)};
    for (const TnsTile& t : net.tiles) totals.Extend(t.x, t.y);
    f = TnsHeader(net, totals, sections);
    f.reserve(static_cast<size_t>(out.trailer) + 4 * net.trailer.size() + kTrailerMarkSize + 4);

    for (const Ref& r : sorted) Put16(f, r.value);
    out.referenceBegin.assign(begin.begin(), begin.end());
    // Starts are written counting from 1, so 0, 2, 2, 3 goes out as 1, 3, 3, 4.
    if (nodes)
        for (uint32_t b : begin) Put32(f, b + 1);

    // Tile by tile, the same order in which links were numbered for firstLink.
    for (const TnsTile& t : net.tiles)
        for (const TnsLink& l : t.links) AppendLinkRecord(f, l);
    for (uint16_t a : attributes) Put16(f, a);
    if (nodes % 2) f.push_back(kPadByte), f.push_back(kPadByte);
    f.insert(f.end(), pairSection.begin(), pairSection.end());
    while (f.size() < out.tileTable) f.push_back(kPadByte);

    // Runs once more than there are tiles. The extra turn writes the closing record: the last id
    // plus one, the node and link totals, no pair start, and the last tile's steps repeated.
    // Without tiles the loop must not run, as there is no last id to take.
    for (size_t t = 0; tileCount > 0 && t <= tileCount; ++t) {
        const size_t s = t < tileCount ? t : tileCount - 1;
        AppendTileRecord(f, t < tileCount ? ids[t] : ids.back() + 1, out.firstNode[t], out.firstLink[t],
                         t < tileCount ? pairStart[t] : kNoPairStart, steps[s]);
    }
    if (full) AppendTrailer(f, net.trailer, out.trailer);
    return true;
}

// Returns an empty text when both are identical. If one is a prefix of the other, the difference
// lies at the end of the shorter one.
std::string FirstDifference(const TnsBytes& actual, const BuiltTns& expected) {
    const TnsBytes& e = expected.bytes;
    size_t i = 0;
    while (i < actual.size() && i < e.size() && actual[i] == e[i]) ++i;
    if (i == actual.size() && i == e.size()) return {};
    // Sections are tested from last to first, so the first start at or below i names the place. An
    // empty section shares its start with the next one and is passed over, and padding counts
    // towards the section before it.
    const char* section = "header";
    if (i >= expected.trailer)
        section = "trailer";
    else if (i >= expected.tileTable)
        section = "tile table";
    else if (i >= expected.pairs)
        section = "pair section";
    else if (i >= expected.attributes)
        section = "node attributes";
    else if (i >= expected.links)
        section = "links";
    else if (i >= expected.referenceStarts)
        section = "reference starts";
    else if (i >= expected.references)
        section = "references";
    std::string text = "first difference at offset " + std::to_string(i) + " (" + section + ")";
    text += ", sizes " + std::to_string(actual.size()) + " and " + std::to_string(e.size());
    // Past the end of either side there is no byte to show, and the sizes alone explain the
    // difference.
    if (i < actual.size() && i < e.size())
        text += ", bytes " + std::to_string(actual[i]) + " and " + std::to_string(e[i]) + " expected";
    return text;
}

}  // namespace mapclip::mapgen
