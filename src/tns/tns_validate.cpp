/*
 * Checks a network file in one pass from the header outwards, returning false at the first
 * mismatch. The header's counts give the expected byte size of each section, and each non-empty
 * range is collected in one list. Sorting that list by offset shows any overlap. The tile table is
 * walked last, once its range is known to fit, and each record is compared with the one before it
 * and with the header's totals.
 */
#include "tns/tns_validate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tns/tns_format.h"

namespace mapclip {

using namespace tns;

namespace {

struct Room {
    uint64_t offset;
    uint64_t size;
};

}  // namespace

bool ValidateTns(CCheckedBytes& bytes) {
    uint16_t versionA = 0, versionB = 0;
    if (!bytes.U16(kOffVersionA, versionA) || !bytes.U16(kOffVersionB, versionB)) return false;
    // Both version fields must reach the full layout; if either is lower, the header is measured
    // as the short one and the trailer is not looked at.
    const bool full = versionA >= kFullLayoutVersion && versionB >= kFullLayoutVersion;
    const uint64_t headerSize = full ? kHeaderSizeFull : kHeaderSizeShort;
    if (!bytes.Contains(0, headerSize)) return false;

    uint32_t links = 0, nodes = 0, tiles = 0;
    uint32_t offsets[6] = {};
    // The order here is shared with sizes below, and later code indexes offsets by it: 3 is the
    // node attributes, 4 the pairs, 5 the tile table.
    const size_t fields[6] = {kOffReferenceSection,     kOffReferenceStartSection, kOffLinkSection,
                              kOffNodeAttributeSection, kOffPairSection,           kOffTileTable};
    if (!bytes.U32(kOffLinkCount, links) || !bytes.U32(kOffNodeCount, nodes) ||
        !bytes.U32(kOffTileCount, tiles))
        return false;
    for (size_t k = 0; k < 6; ++k) {
        if (!bytes.U32(fields[k], offsets[k])) return false;
    }
    // The pair section's size is known only from its lists (below).
    const uint64_t tableBytes = tiles ? kTileRecordSize * (uint64_t{tiles} + 1) : 0;
    // The products are taken in 64 bits, so a large 32-bit count cannot wrap to a small size that
    // would seem to fit.
    const uint64_t sizes[6] = {kReferencesPerLink * kReferenceSize * uint64_t{links},
                               kReferenceStartSize * (nodes ? uint64_t{nodes} + 1 : 0),
                               kLinkSize * uint64_t{links},
                               kNodeAttributeSize * uint64_t{nodes},
                               0,
                               tableBytes};
    std::vector<Room> held{{0, headerSize}};
    for (size_t k = 0; k < 6; ++k) {
        if (!bytes.Contains(offsets[k], sizes[k])) return false;
        // Empty sections stay out of the overlap test, so their offsets may coincide with another
        // section's.
        if (sizes[k]) held.push_back({offsets[k], sizes[k]});
    }
    // The pair section's size is known only from its lists; it holds at
    // least a byte when some node has a pair list.
    bool anyPairList = false;
    if (!bytes.ForEachEntry(offsets[3], nodes, kNodeAttributeSize, [&](const uint8_t* a, uint64_t) {
            anyPairList = anyPairList || (LoadU16(a) >> kPairOffsetShift) != kNoPairList;
            return true;
        }))
        return false;
    if (anyPairList) {
        if (!bytes.Contains(offsets[4], 1)) return false;
        // One byte stands for the whole section, as its real length is not worked out here.
        held.push_back({offsets[4], 1});
    }
    if (full) {
        uint32_t count = 0, trailer = 0;
        if (!bytes.U32(kOffTrailerCount, count) || !bytes.U32(kOffTrailerOffset, trailer)) return false;
        const uint64_t size = uint64_t{kTrailerEntrySize} * count + kTrailerMarkSize + 4;
        if (!bytes.Contains(trailer, size)) return false;
        held.push_back({trailer, size});
    }
    std::sort(held.begin(), held.end(), [](const Room& a, const Room& b) { return a.offset < b.offset; });
    // With ranges sorted and none empty, comparing neighbours is enough. Touching is allowed:
    // after a header ending at 240, a section may start at 240 but not at 239.
    for (size_t k = 1; k < held.size(); ++k) {
        if (held[k - 1].offset + held[k - 1].size > held[k].offset) return false;
    }

    // The tile table: a network without tiles has neither nodes nor links.
    if (tiles == 0) return nodes == 0 && links == 0;
    // The closing record holds TileId last + 1, the totals, no pair start
    // and the last record's steps.
    uint32_t lastId = 0, lastNode = 0, lastLink = 0;
    uint8_t lastSteps[kRecStepsSize] = {};
    // The extra entry is the closing record. It passes the ascending test too, so a last TileId of
    // 0xFFFFFFFF fails there before lastId + 1 could wrap to 0. Equal node or link starts are
    // accepted: that tile has none.
    return bytes.ForEachEntry(
        offsets[5], uint64_t{tiles} + 1, kTileRecordSize, [&](const uint8_t* r, uint64_t i) {
            const uint32_t id = LoadU32(r + kRecOffTileId), node = LoadU32(r + kRecOffFirstNode),
                           link = LoadU32(r + kRecOffFirstLink);
            if (i == 0) {
                if (node != 0 || link != 0) return false;
            } else if (id <= lastId || node < lastNode || link < lastLink) {
                return false;
            }
            if (node > nodes || link > links) return false;
            if (i == tiles) {
                return id == lastId + 1 && node == nodes && link == links &&
                       LoadU32(r + kRecOffPairStart) == kNoPairStart &&
                       std::memcmp(r + kRecOffBackX, lastSteps, kRecStepsSize) == 0;
            }
            lastId = id, lastNode = node, lastLink = link;
            std::memcpy(lastSteps, r + kRecOffBackX, kRecStepsSize);
            return true;
        });
}

}  // namespace mapclip
