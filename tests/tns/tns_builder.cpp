/*
 * Turns a small network description into the exact bytes expected of a tns file, and notes where
 * each section begins. BuildTns first numbers the nodes and links through all tiles, then collects
 * the references and pair lists, and from their sizes works out the section offsets. Only then
 * does it write the header and append the sections in the order of those offsets, so a change to a
 * section's size must be made in both places. FirstDifference uses the noted offsets to name the
 * section in which another file departs from the expected one.
 */
#include "tns/tns_builder.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "io/bytes.h"
#include "tns/tns_format.h"

namespace mapclip::test {

using namespace tns;

// Ids sort by x first and then by y, as long as y stays below the factor.
uint32_t TnsTileId(uint32_t x, uint32_t y) {
    return x * kTileIdFactor + y;
}

// A filler for header bytes that have no field stored over them. Since 37 is odd, the values
// repeat only after 256 bytes, so a shifted byte shows: index 0 gives 11, 1 gives 48, and 7 gives
// 270 - 256 = 14.
uint8_t CarriedHeaderByte(size_t i) {
    return static_cast<uint8_t>(i * 37 + 11);
}

namespace {

// Reports a network that cannot be built, which is a mistake in the test's own input. Being
// noreturn, it can end a switch case without a break.
[[noreturn]] void Bad(const std::string& what) {
    throw std::logic_error("tns builder: " + what);
}

// One end of a link as seen from the node it touches. The value is what goes into the file; the
// other fields serve to sort.
struct Ref {
    uint32_t other;
    uint32_t link;
    int end;
    uint16_t value;
};

}  // namespace

BuiltTns BuildTns(const TnsNetwork& net) {
    // Both versions must reach the limit; one alone still gives the short header and no trailer.
    const bool full = net.versionA >= kFullLayoutVersion && net.versionB >= kFullLayoutVersion;
    const uint32_t headerSize = static_cast<uint32_t>(full ? kHeaderSizeFull : kHeaderSizeShort);
    const size_t tileCount = net.tiles.size();

    std::vector<uint32_t> ids;
    for (const TnsTile& t : net.tiles) {
        ids.push_back(TnsTileId(t.x, t.y));
        // Strictly ascending, so duplicates are refused too. The binary search in find depends on
        // this order.
        if (ids.size() > 1 && ids[ids.size() - 2] >= ids.back()) Bad("tiles not ascending");
    }
    auto find = [&](uint32_t id) -> int64_t {
        const auto it = std::lower_bound(ids.begin(), ids.end(), id);
        return it != ids.end() && *it == id ? it - ids.begin() : -1;
    };

    BuiltTns out;
    uint32_t nodes = 0;
    uint32_t links = 0;
    for (const TnsTile& t : net.tiles) {
        out.firstNode.push_back(nodes);
        out.firstLink.push_back(links);
        nodes += static_cast<uint32_t>(t.nodes.size());
        links += static_cast<uint32_t>(t.links.size());
    }
    // One more entry than there are tiles: the count of tile t is entry t + 1 minus entry t, and
    // the closing row of the tile table takes the totals from here.
    out.firstNode.push_back(nodes);
    out.firstLink.push_back(links);

    // Steps: distances in records to the tiles -100000, -100001, +100000,
    // +100001.
    struct Steps {
        uint16_t backX, backDiagonal, forwardX, forwardDiagonal;
    };
    std::vector<Steps> steps(tileCount);
    for (size_t t = 0; t < tileCount; ++t) {
        // Zero means that there is no such tile. With tiles (1,1), (1,2), (2,2), the last one
        // finds (1,2) one record back and (1,1) two records back.
        auto distance = [&](uint32_t id) -> uint16_t {
            const int64_t q = find(id);
            if (q < 0) return 0;
            return static_cast<uint16_t>(q > static_cast<int64_t>(t) ? q - static_cast<int64_t>(t)
                                                                     : static_cast<int64_t>(t) - q);
        };
        steps[t] = Steps{distance(ids[t] - kTileIdFactor), distance(ids[t] - kTileIdDiagonal),
                         distance(ids[t] + kTileIdFactor), distance(ids[t] + kTileIdDiagonal)};
    }
    // Finds the tile that holds a link's end, seen from the link's tile t. Code 3 means the record
    // directly before t, whatever its coordinates, so the first tile cannot use it.
    auto back = [&](size_t t, int code) -> size_t {
        int64_t q = -1;
        switch (code) {
            case 0:
                q = static_cast<int64_t>(t);
                break;
            case 1:
                q = find(ids[t] - kTileIdFactor);
                break;
            case 2:
                q = find(ids[t] - kTileIdDiagonal);
                break;
            case 3:
                q = static_cast<int64_t>(t) - 1;
                break;
            default:
                Bad("bad code");
        }
        if (q < 0) Bad("a link end's code reaches no tile");
        return static_cast<size_t>(q);
    };

    // References, node by node: ordered by the other node, then by link.
    std::vector<std::vector<Ref>> refs(nodes);
    uint32_t link = 0;
    for (size_t t = 0; t < tileCount; ++t) {
        const TnsTile& tile = net.tiles[t];
        for (size_t li = 0; li < tile.links.size(); ++li, ++link) {
            const TnsLink& l = tile.links[li];
            const size_t ta = back(t, l.codeA);
            const size_t tb = back(t, l.codeB);
            if (l.nodeA >= net.tiles[ta].nodes.size() || l.nodeB >= net.tiles[tb].nodes.size())
                Bad("a link end names no node");
            const uint32_t a = out.firstNode[ta] + l.nodeA;
            const uint32_t b = out.firstNode[tb] + l.nodeB;
            // The code takes the top two bits and the link's index within its tile the lower 14:
            // code 2 and link 5 give 0x8005. The running number over all tiles is kept for
            // sorting.
            refs[a].push_back(Ref{b, link, 0, static_cast<uint16_t>((l.codeA << 14) | li)});
            refs[b].push_back(Ref{a, link, 1, static_cast<uint16_t>((l.codeB << 14) | li)});
        }
    }
    for (auto& list : refs) {
        // The end decides only for a link that joins a node to itself, which is in the list twice.
        // Without it the two could come out in either order.
        std::sort(list.begin(), list.end(), [](const Ref& x, const Ref& y) {
            if (x.other != y.other) return x.other < y.other;
            if (x.link != y.link) return x.link < y.link;
            return x.end < y.end;
        });
    }

    // Pair section and node attributes.
    TnsBytes pairSection;
    uint32_t pairBytes = 0;
    std::vector<uint32_t> pairStart(tileCount, kNoPairStart);
    std::vector<uint16_t> attributes;
    std::vector<int64_t> pairListInSection;
    for (size_t t = 0; t < tileCount; ++t) {
        for (const TnsNode& n : net.tiles[t].nodes) {
            uint16_t offset = kNoPairList;
            pairListInSection.push_back(n.pairs ? static_cast<int64_t>(pairSection.size()) : -1);
            // A list that is present but empty still gets its count byte, unlike a node without a
            // list.
            if (n.pairs) {
                if (pairStart[t] == kNoPairStart) pairStart[t] = static_cast<uint32_t>(pairSection.size());
                // Offsets count from the tile's first list, so that list has offset 0. They must
                // fit in 12 bits, as the attribute below shifts them up by four.
                offset = static_cast<uint16_t>(pairSection.size() - pairStart[t]);
                pairSection.push_back(static_cast<uint8_t>(n.pairs->size()));
                pairSection.insert(pairSection.end(), n.pairs->begin(), n.pairs->end());
                // The count bytes are left out of this total, so it is smaller than the section.
                pairBytes += static_cast<uint32_t>(n.pairs->size());
            }
            attributes.push_back(static_cast<uint16_t>((offset << 4) | (n.value & 0xF)));
        }
    }

    out.references = headerSize;
    // Each link is referred to from both its ends, with two bytes each.
    out.referenceStarts = out.references + 4 * links;
    out.links = out.referenceStarts + (nodes ? 4 * (nodes + 1) : 0);
    out.attributes = out.links + 8 * links;
    // An odd number of nodes leaves the section two bytes short of a multiple of four, which the
    // padding fills.
    out.pairs = out.attributes + 2 * nodes + (nodes % 2 ? 2 : 0);
    // Rounds up to a multiple of four: 5 bytes take 8.
    const auto pairPadded = static_cast<uint32_t>((pairSection.size() + 3) / 4 * 4);
    out.tileTable = out.pairs + pairPadded;
    for (const int64_t at : pairListInSection) out.pairList.push_back(at < 0 ? -1 : out.pairs + at);
    out.trailer = out.tileTable + static_cast<uint32_t>(24 * (tileCount + 1));

    TnsBytes& f = out.bytes;
    f.resize(headerSize);
    // The pattern goes in first and the known fields are stored over it; the other order would
    // wipe them.
    for (size_t i = 0; i < headerSize; ++i) f[i] = CarriedHeaderByte(i);
    StoreU16(&f[kOffVersionA], net.versionA);
    StoreU16(&f[kOffVersionB], net.versionB);

    // Extent in tile indices, with the writer's start values.
    int32_t minX = INT_MAX, maxY = INT_MIN, maxX = INT_MIN, minY = INT_MAX;
    for (const TnsTile& t : net.tiles) {
        minX = std::min(minX, static_cast<int32_t>(t.x));
        minY = std::min(minY, static_cast<int32_t>(t.y));
        // One is added to reach the far edge of the last tile: tiles 3 and 4 span 750 to 1250.
        maxX = std::max(maxX, static_cast<int32_t>(t.x) + 1);
        maxY = std::max(maxY, static_cast<int32_t>(t.y) + 1);
    }
    StoreU32(&f[kOffTileTableCopy], out.tileTable);
    StoreU32(&f[kOffNodeAttributeBytes], 2 * nodes);
    StoreU32(&f[kOffLinkCount], links);
    StoreU32(&f[kOffNodeCount], nodes);
    StoreU32(&f[kOffPairBytes], pairBytes);
    StoreU32(&f[kOffTileCount], static_cast<uint32_t>(tileCount));
    // The product is unsigned because without tiles the start values remain and wrap: INT_MAX
    // gives 0xFFFFFF06 and INT_MIN gives 0.
    StoreU32(&f[kOffLeft], static_cast<uint32_t>(minX) * 250u);
    StoreU32(&f[kOffTop], static_cast<uint32_t>(maxY) * 250u);
    StoreU32(&f[kOffRight], static_cast<uint32_t>(maxX) * 250u);
    StoreU32(&f[kOffBottom], static_cast<uint32_t>(minY) * 250u);
    StoreU32(&f[kOffReferenceSection], out.references);
    StoreU32(&f[kOffReferenceStartSection], out.referenceStarts);
    StoreU32(&f[kOffLinkSection], out.links);
    StoreU32(&f[kOffNodeAttributeSection], out.attributes);
    StoreU32(&f[kOffPairSection], out.pairs);
    StoreU32(&f[kOffTileTable], out.tileTable);
    if (full) {
        StoreU32(&f[kOffTrailerCount], static_cast<uint32_t>(net.trailer.size()));
        StoreU32(&f[kOffTrailerOffset], out.trailer);
        f[kOffCleared] = 0;
    }

    auto put16 = [&](uint16_t v) {
        f.push_back(static_cast<uint8_t>(v));
        f.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(static_cast<uint16_t>(v));
        put16(static_cast<uint16_t>(v >> 16));
    };

    uint32_t position = 1;
    for (const auto& list : refs) {
        // The list keeps starts from 0 and the file stores them from 1: nodes with 2 and 3
        // references give 0, 2, 5 here and 1, 3, 6 in the file.
        out.referenceBegin.push_back(position - 1);
        for (const Ref& r : list) put16(r.value);
        position += static_cast<uint32_t>(list.size());
    }
    out.referenceBegin.push_back(position - 1);
    if (nodes)
        for (uint32_t begin : out.referenceBegin) put32(begin + 1);

    for (const TnsTile& t : net.tiles) {
        for (const TnsLink& l : t.links) {
            put16(l.recordRef);
            // The masks of a word do not overlap, so the carried bits fill just what the fields
            // leave free. Code 1 and node 5 give 1 + 5 * 4 = 0x15.
            put16(static_cast<uint16_t>((l.codeA & 3) | ((l.nodeA & 0xFFF) << 2) | (l.carried & 0xC000)));
            put16(static_cast<uint16_t>(((l.nodeB & 0xFFF) << 4) | (l.carried & 0xF)));
            put16(static_cast<uint16_t>((l.codeB & 3) | ((l.linkClass & 7) << 12) | (l.carried & 0x8FFC)));
        }
    }
    for (uint16_t a : attributes) put16(a);
    if (nodes % 2) f.push_back('#'), f.push_back('#');
    f.insert(f.end(), pairSection.begin(), pairSection.end());
    while (f.size() < out.tileTable) f.push_back('#');

    // A file without tiles has no tile table at all and no trailer: that is
    // what the writer makes of a cut without tiles.
    if (tileCount == 0) return out;
    for (size_t t = 0; t <= tileCount; ++t) {
        // The closing row repeats the last tile's steps, while its id is one past the last and its
        // counts are the totals.
        const size_t s = t < tileCount ? t : tileCount - 1;
        put32(t < tileCount ? ids[t] : ids.back() + 1);
        put32(out.firstNode[t]);
        put32(out.firstLink[t]);
        put32(t < tileCount ? pairStart[t] : kNoPairStart);
        put16(steps[s].backX);
        put16(steps[s].backDiagonal);
        put16(steps[s].forwardX);
        put16(steps[s].forwardDiagonal);
    }
    if (full) {
        for (uint32_t e : net.trailer) put32(e);
        for (size_t i = 0; i < kTrailerMarkSize; ++i) f.push_back(static_cast<uint8_t>(kTrailerMark[i]));
        put32(out.trailer + kTrailerSelfOffsetAdd);
    }
    return out;
}

std::string FirstDifference(const TnsBytes& actual, const BuiltTns& expected) {
    const TnsBytes& e = expected.bytes;
    size_t i = 0;
    while (i < actual.size() && i < e.size() && actual[i] == e[i]) ++i;
    // A file that merely stops early differs too, at the offset where it ends.
    if (i == actual.size() && i == e.size()) return {};
    const char* section = "header";
    // Tested from the last section back to the first, so the first match is the section that holds
    // the offset in the expected layout.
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
    // Past the end of either file there is no pair of bytes to show, only the sizes.
    if (i < actual.size() && i < e.size())
        text += ", bytes " + std::to_string(actual[i]) + " and " + std::to_string(e[i]) + " expected";
    return text;
}

}  // namespace mapclip::test
