#include "check/level_layout.h"

#include <algorithm>
#include <cstring>

#include "source/level_format.h"

namespace mapclip::check {

using namespace level;

namespace {

// The supplier code: a named supplier's text with its NUL is 3, anything
// else the tag as a number.
int32_t SupplierCodeOf(ByteView b) {
    for (const SupplierName& name : kSupplierNames) {
        if (b.Contains(kOffSupplierTag, name.bytes) &&
            std::memcmp(b.Data() + kOffSupplierTag, name.text, name.bytes) == 0)
            return kNamedSupplierCode;
    }
    return LoadS32(b.Data() + kOffSupplierTag);
}

// Where the name texts start: after the prefix table when the level has
// one (a named supplier's level whose first byte after the directory is a
// data set name length of at most 32), else right after the directory.
// False when a prefix table begins there but does not fit the file.
bool FindNameTexts(ByteView b, LevelLayout& l) {
    l.nameTexts = l.directoryEnd;
    l.prefixTable = false;
    uint8_t nameLength = 0;
    if (l.supplierCode < kNamedSupplierCode || !b.ReadU8(l.directoryEnd, nameLength) ||
        nameLength > kPrefixNameMax)
        return true;
    size_t p = size_t{l.directoryEnd} + 1 + nameLength;
    uint16_t entries = 0;
    if (!b.ReadU16(p, entries)) return false;
    p += 2;
    for (uint16_t k = 0; k < entries; ++k) {
        // text, 0x01, code byte, carried byte
        size_t end = p;
        while (end < b.Size() && b.Data()[end] != kPrefixEntryEnd) ++end;
        if (end == b.Size() || end - p > 0xFFFF || !b.Contains(end, 3)) return false;
        p = end + 3;
    }
    l.prefixTable = true;
    l.nameTexts = static_cast<uint32_t>(p);
    return true;
}

}  // namespace

Finding ReadLevelLayout(ByteView b, LevelLayout& l) {
    l = LevelLayout();
    if (b.Size() < kTileDataStart)
        return Finding(Say("the file is ", b.Size(), " bytes long, shorter than header and part table (",
                           kTileDataStart, " bytes)"))
            .Compare(kTileDataStart, b.Size());
    uint32_t n = 0, m = 0;
    b.ReadU32(kOffHeaderSize, n);
    if (n >= kCountsLocatorLimit || !b.ReadU32(n, m) || m >= kCountsLocatorLimit)
        return Finding(Say("the header size field at 0 (", n,
                           ") and the value it designates do not locate the counts"))
            .At(kOffHeaderSize)
            .Found(n);
    l.counts = std::max(n, m);
    if (!b.ReadU32(l.counts + kCountTileCount, l.tileCount) ||
        !b.ReadU32(l.counts + kCountDirectoryOffset, l.directory) ||
        !b.ReadU32(l.counts + kCountTownCount, l.townCount) ||
        !b.ReadU32(l.counts + kCountTownIndexOffset, l.townIndex))
        return Finding(Say("the counts at ", l.counts, " lie beyond the end of the file")).At(l.counts);
    const uint64_t directoryBytes = (uint64_t{l.tileCount} + 1) * kDirEntrySize;
    if (directoryBytes > b.Size() || !b.Contains(l.directory, static_cast<size_t>(directoryBytes)))
        return Finding(Say("the directory of ", l.tileCount, " tiles at ", l.directory,
                           " does not fit the file of ", b.Size(), " bytes"))
            .At(l.directory);
    const uint64_t townBytes = uint64_t{l.townCount} * kTownRecordSize;
    if (townBytes > b.Size() || !b.Contains(l.townIndex, static_cast<size_t>(townBytes)))
        return Finding(Say("the town index of ", l.townCount, " towns at ", l.townIndex,
                           " does not fit the file of ", b.Size(), " bytes"))
            .At(l.townIndex);
    l.directoryEnd = static_cast<uint32_t>(l.directory + directoryBytes);
    l.streetIndex = static_cast<uint32_t>(l.townIndex + townBytes);
    // Every tile starts inside the file and ends where the next begins.
    uint32_t previous = 0;
    for (uint32_t i = 0; i <= l.tileCount; ++i) {
        const size_t field = l.directory + size_t{i} * kDirEntrySize + kDirOffOffset;
        const uint32_t offset = LoadU32(b.Data() + field);
        if (offset > b.Size())
            return Finding(Say("directory entry ", i, ": tile offset ", offset,
                               " lies beyond the end of the file"))
                .At(field)
                .Found(offset);
        if (offset < previous)
            return Finding(Say("directory entry ", i, ": tile offset ", offset,
                               " lies before the previous one (", previous, ")"))
                .At(field)
                .Found(offset);
        previous = offset;
    }
    l.supplierCode = SupplierCodeOf(b);
    if (!FindNameTexts(b, l) || l.nameTexts > l.townIndex)
        return Finding(Say("the prefix table after the directory (at ", l.directoryEnd,
                           ") runs past the end of the file or past the town index at ", l.townIndex))
            .At(l.directoryEnd);
    return Finding();
}

size_t LayoutRecordSize(const uint8_t* record, const uint8_t* end) {
    const auto available = static_cast<size_t>(end - record);
    if (available < kRecordHeadSize) return 0;
    const int count = HeadCount(record);
    size_t size = 0;
    if (count == 0) {
        // Pairs up to an end pair (both bytes 254 or more); one pair alone
        // when the first body byte is above 250.
        const uint8_t* body = record + kRecordHeadSize;
        if (end - body < 2) return 0;
        if (body[0] > kAreaSinglePair) return kRecordHeadSize + 2;
        for (const uint8_t* p = body; end - p >= 2; p += 2) {
            if (p[0] >= kAreaEndByte && p[1] >= kAreaEndByte) return static_cast<size_t>(p + 2 - record);
        }
        return 0;
    }
    if (count == 1) {
        size = kPointRecordSize;
    } else if (count == -1) {
        size = kNamedPointRecordSize;
    } else if (count > 1) {
        size = kRecordHeadSize + kPointSize * static_cast<size_t>(count);
    } else {
        size = kRecordHeadSize + kNameRefSize;
        if (available < size) return 0;
        if (RefCarriesAttached(LoadS32(record + kRecordHeadSize))) {
            if (available < size + 1) return 0;
            const int length = static_cast<int8_t>(record[size]);
            size += 1 + static_cast<size_t>(length < 0 ? -length : length);
        }
        size += kPointSize * static_cast<size_t>(-count);
    }
    return size <= available ? size : 0;
}

bool RefCarriesAttached(int32_t ref) {
    const int64_t magnitude = ref < 0 ? -int64_t{ref} : int64_t{ref};
    return magnitude >= kAttachedMark;
}

int64_t RefText(int32_t ref) {
    const int64_t magnitude = ref < 0 ? -int64_t{ref} : int64_t{ref};
    return magnitude >= kAttachedMark ? magnitude - kAttachedMark : magnitude;
}

std::vector<uint8_t> LayoutRowIndex(ByteView b, const LevelLayout& l) {
    std::vector<uint8_t> index;
    const int64_t rows = int64_t{LoadS32(b.Data() + kOffMaxX)} - LoadS32(b.Data() + kOffMinX) + 1;
    if (rows < 1 || rows > int64_t{kTileIdFactor}) return index;
    // Value k: the position of the first tile of x index firstX + k or more
    // (firstX: the first tile's), the tile count when there is none; value
    // 0 is 0. The closing TileId ends the tiles.
    const auto values = static_cast<size_t>(rows) + 1;
    std::vector<uint32_t> value(values, l.tileCount);
    value[0] = 0;
    auto id = [&](uint32_t i) { return LoadU32(LayoutEntry(b, l, i) + kDirOffTileId); };
    if (l.tileCount > 0 && id(0) <= id(l.tileCount - 1)) {
        const int64_t firstX = TileX(id(0));
        size_t filled = 0;  // values up to here are set
        for (uint32_t i = 1; i < l.tileCount && id(i) != kClosingTileId && filled + 1 < values; ++i) {
            const int64_t k = int64_t{TileX(id(i))} - firstX;
            for (; static_cast<int64_t>(filled) < k && filled + 1 < values;) value[++filled] = i;
        }
    }
    index.resize(values * 4);
    for (size_t k = 0; k < values; ++k) StoreU32(&index[k * 4], value[k]);
    return index;
}

}  // namespace mapclip::check
