#include "source/level_validate.h"

#include <algorithm>
#include <cstring>

#include "source/level_format.h"

namespace mapclip {

using namespace level;

namespace {

// The part of the file from pos up to limit that is a prefix entry's text:
// where its 0x01 end lies, or false when none lies before limit.
bool FindEntryEnd(CCheckedBytes& bytes, uint64_t pos, uint64_t limit, uint64_t& end) {
    while (pos < limit) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(limit - pos, CCheckedBytes::kLargestWindow));
        const ByteView w = bytes.Window(pos, n);
        if (w.Empty()) return false;
        if (const void* hit = std::memchr(w.Data(), kPrefixEntryEnd, n)) {
            end = pos + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - w.Data());
            return true;
        }
        pos += n;
    }
    return false;
}

// The prefix table, when the level has one, from pos; on success pos is
// where the name texts begin. Nothing of it may reach the town index.
bool ValidatePrefixTable(CCheckedBytes& bytes, int32_t supplierCode, uint64_t& pos, uint64_t townIndex) {
    uint8_t length = 0;
    if (supplierCode < kNamedSupplierCode || !bytes.U8(pos, length) || length > kPrefixNameMax) return true;
    uint16_t count = 0;
    if (!bytes.U16(pos + 1 + length, count)) return false;
    pos += 1 + length + 2;
    for (uint16_t k = 0; k < count; ++k) {
        uint64_t end = 0;
        // The text, its 0x01, the code byte and the carried byte.
        if (!FindEntryEnd(bytes, pos, townIndex, end) || end - pos > 0xFFFF || end + 3 > townIndex)
            return false;
        pos = end + 3;
    }
    return pos <= townIndex;
}

bool IsOffsetOrNone(int32_t v) {
    return v >= 0 || v == -1;
}

}  // namespace

void AddTileToSpan(LevelSpan& span, uint32_t tileId, int32_t scale) {
    const int64_t x = static_cast<int64_t>(TileX(tileId)) * scale,
                  y = static_cast<int64_t>(TileY(tileId)) * scale;
    const int64_t x1 = x + scale - 1, y1 = y + scale - 1;
    if (!span.hasTiles) {
        span.hasTiles = true;
        span.tileMinX = x, span.tileMinY = y, span.tileMaxX = x1, span.tileMaxY = y1;
        return;
    }
    span.tileMinX = std::min(span.tileMinX, x), span.tileMinY = std::min(span.tileMinY, y);
    span.tileMaxX = std::max(span.tileMaxX, x1), span.tileMaxY = std::max(span.tileMaxY, y1);
}

void SetHeaderOfSpan(LevelSpan& span, const int32_t bounds[4], int32_t scale) {
    span.headerMinX = int64_t{bounds[0]} * scale;
    span.headerMinY = int64_t{bounds[1]} * scale;
    span.headerMaxX = (int64_t{bounds[2]} + 1) * scale - 1;
    span.headerMaxY = (int64_t{bounds[3]} + 1) * scale - 1;
}

int FarReachingHeader(const LevelSpan* spans, int count) {
    bool any = false;
    int64_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int k = 0; k < count; ++k) {
        const LevelSpan& s = spans[k];
        if (!s.hasTiles) continue;
        minX = any ? std::min(minX, s.tileMinX) : s.tileMinX;
        minY = any ? std::min(minY, s.tileMinY) : s.tileMinY;
        maxX = any ? std::max(maxX, s.tileMaxX) : s.tileMaxX;
        maxY = any ? std::max(maxY, s.tileMaxY) : s.tileMaxY;
        any = true;
    }
    // Each bound on its own: the sweep scales them in 32 bits, so a bound
    // far off makes a grid of billions of places even where the bounds are
    // inverted.
    for (int k = 0; k < count; ++k) {
        const LevelSpan& s = spans[k];
        if (!any) {
            const auto wide = [](int64_t a, int64_t b) {
                return (a > b ? a - b : b - a) >= 2 * kHeaderExtentMargin;
            };
            if (wide(s.headerMaxX, s.headerMinX) || wide(s.headerMaxY, s.headerMinY)) return k;
            continue;
        }
        const auto inside = [](int64_t v, int64_t lo, int64_t hi) {
            return v >= lo - kHeaderExtentMargin && v <= hi + kHeaderExtentMargin;
        };
        if (!inside(s.headerMinX, minX, maxX) || !inside(s.headerMaxX, minX, maxX) ||
            !inside(s.headerMinY, minY, maxY) || !inside(s.headerMaxY, minY, maxY))
            return k;
    }
    return -1;
}

bool ValidateLevel(CCheckedBytes& bytes, int32_t scale, LevelSpan& span) {
    span = LevelSpan();
    if (!bytes.Contains(0, kTileDataStart)) return false;

    // Header: the scale of the level, the counts where N and M place them.
    int32_t headerScale = 0;
    if (!bytes.S32(kOffScale, headerScale) || headerScale != scale) return false;
    uint32_t n = 0, m = 0;
    if (!bytes.U32(kOffHeaderSize, n) || n >= kCountsLocatorLimit || !bytes.U32(n, m) ||
        m >= kCountsLocatorLimit)
        return false;
    const uint64_t counts = std::max(n, m);
    uint32_t tileCount = 0, directory = 0, townCount = 0, townIndex = 0;
    if (!bytes.U32(counts + kCountTileCount, tileCount) ||
        !bytes.U32(counts + kCountDirectoryOffset, directory) ||
        !bytes.U32(counts + kCountTownCount, townCount) ||
        !bytes.U32(counts + kCountTownIndexOffset, townIndex))
        return false;

    // The directory: tiles one after the other between the part table and
    // the directory, TileIds ascending, 0 only in the closing entry.
    uint32_t previousOffset = kTileDataStart, previousId = 0;
    const bool directoryFits = bytes.ForEachEntry(
        directory, uint64_t{tileCount} + 1, kDirEntrySize, [&](const uint8_t* entry, uint64_t i) {
            const uint32_t id = LoadU32(entry + kDirOffTileId), offset = LoadU32(entry + kDirOffOffset);
            if (offset < previousOffset || offset > directory) return false;
            previousOffset = offset;
            if (i == tileCount) return true;
            if (id == kClosingTileId || (i > 0 && id <= previousId)) return false;
            previousId = id;
            AddTileToSpan(span, id, scale);
            return true;
        });
    if (!directoryFits) return false;
    const uint64_t directoryEnd = directory + (uint64_t{tileCount} + 1) * kDirEntrySize;

    // The prefix table and the name texts, up to the town index.
    if (townIndex < directoryEnd) return false;
    int32_t supplierCode = 0;
    if (!bytes.S32(kOffSupplierTag, supplierCode)) return false;
    const ByteView tag = bytes.Window(kOffSupplierTag, 10);
    for (const SupplierName& name : kSupplierNames) {
        if (std::memcmp(tag.Data(), name.text, name.bytes) == 0) supplierCode = kNamedSupplierCode;
    }
    uint64_t nameTexts = directoryEnd;
    if (!ValidatePrefixTable(bytes, supplierCode, nameTexts, townIndex)) return false;
    uint8_t last = 0;
    if (nameTexts < townIndex && (!bytes.U8(townIndex - 1, last) || last != 0)) return false;

    // The town index; the street index runs from its end to the end of the
    // file. Each town names a point among the tiles and a street group that
    // lies in the street index.
    const uint64_t streetIndex = townIndex + uint64_t{townCount} * kTownRecordSize;
    if (!bytes.Contains(townIndex, uint64_t{townCount} * kTownRecordSize)) return false;
    const bool townsFit =
        bytes.ForEachEntry(townIndex, townCount, kTownRecordSize, [&](const uint8_t* town, uint64_t) {
            const int32_t point = LoadS32(town + kTownOffPoint), group = LoadS32(town + kTownOffGroup);
            if (!IsOffsetOrNone(point) || !IsOffsetOrNone(group)) return false;
            if (point >= 0 &&
                (static_cast<uint64_t>(point) < kTileDataStart || static_cast<uint64_t>(point) >= directory))
                return false;
            if (group < 0) return true;
            return static_cast<uint64_t>(group) >= streetIndex;
        });
    if (!townsFit) return false;
    // The street index is one group after the other up to the end of the
    // file, each a u16 count and that many references.
    for (uint64_t p = streetIndex; p < bytes.Size();) {
        uint16_t refs = 0;
        if (!bytes.U16(p, refs)) return false;
        const uint64_t size = kStreetGroupHeadSize + uint64_t{refs} * kStreetRefSize;
        if (!bytes.Contains(p, size)) return false;
        p += size;
    }
    // The towns' groups are read apart from the walk over the towns: each
    // window is valid only until the next.
    for (uint64_t t = 0; t < townCount; ++t) {
        int32_t group = 0;
        uint16_t refs = 0;
        if (!bytes.S32(townIndex + t * kTownRecordSize + kTownOffGroup, group)) return false;
        if (group < 0) continue;
        if (!bytes.U16(static_cast<uint64_t>(group), refs) ||
            !bytes.Contains(static_cast<uint64_t>(group) + kStreetGroupHeadSize,
                            uint64_t{refs} * kStreetRefSize))
            return false;
    }

    int32_t bounds[4] = {};
    if (!bytes.S32(kOffMinX, bounds[0]) || !bytes.S32(kOffMinY, bounds[1]) ||
        !bytes.S32(kOffMaxX, bounds[2]) || !bytes.S32(kOffMaxY, bounds[3]))
        return false;
    SetHeaderOfSpan(span, bounds, scale);
    return true;
}

}  // namespace mapclip
