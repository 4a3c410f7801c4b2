// Level files laid out by hand, byte for byte, for tests whose point is the
// layout itself. Only the offsets are computed; every part's bytes are what
// the test gives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "source/level_format.h"

namespace mapclip::test {

using Bytes = std::vector<uint8_t>;

struct HandTile {
    uint32_t tileId;
    Bytes records;
};

struct HandLevel {
    // Copied whole at its offset, so its length decides how many bytes are set; the header bytes
    // behind a short tag stay zero unless a later store fills them.
    Bytes supplierTag = {7, 0, 0, 0};  // the bytes at offset 4
    int32_t scale = 1;
    double originX = 0, originY = 0;
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    // When set, and there are tiles, Build replaces the four bounds above with the tiles' own.
    // Clear it to keep bounds given by hand.
    bool autoBounds = true;
    uint32_t n = 288, m = 294;    // the counts locators at 0 and at N
    std::vector<HandTile> tiles;  // in directory order
    Bytes afterDirectory;         // prefix table and name texts
    Bytes townIndex;              // 9-byte records
    Bytes streetIndex;

    // Offsets the layout gave the parts, filled by Build.
    uint32_t directoryOffset = 0;
    uint32_t townIndexOffset = 0;
    uint32_t afterDirectoryOffset = 0;
    std::vector<uint32_t> tileOffsets;

    // Writes the parts in file order and notes each offset as the buffer grows. The counts go in
    // last, since they need offsets known only by then. A test that points into the file must call
    // this before it reads the offset fields.
    Bytes Build() {
        using namespace level;
        Bytes file(kTileDataStart, 0);
        if (autoBounds && !tiles.empty()) {
            // Start values that the first tile's coordinates replace.
            minX = minY = 1 << 30;
            maxX = maxY = -1;
            for (const HandTile& t : tiles) {
                const auto x = static_cast<int32_t>(TileX(t.tileId)),
                           y = static_cast<int32_t>(TileY(t.tileId));
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
        StoreU32(&file[kOffHeaderSize], n);
        std::memcpy(&file[kOffSupplierTag], supplierTag.data(), supplierTag.size());
        StoreF64(&file[kOffOriginX], originX);
        StoreF64(&file[kOffOriginY], originY);
        StoreS32(&file[kOffScale], scale);
        StoreS32(&file[kOffMinX], minX);
        StoreS32(&file[kOffMinY], minY);
        StoreS32(&file[kOffMaxX], maxX);
        StoreS32(&file[kOffMaxY], maxY);
        // The buffer holds only the fixed area at this point, so an N beyond it gets no M written.
        if (n + 4 <= file.size()) StoreU32(&file[n], m);

        tileOffsets.clear();
        for (const HandTile& t : tiles) {
            tileOffsets.push_back(static_cast<uint32_t>(file.size()));
            file.insert(file.end(), t.records.begin(), t.records.end());
        }
        directoryOffset = static_cast<uint32_t>(file.size());
        for (size_t i = 0; i < tiles.size(); ++i)
            Append32(file, tiles[i].tileId), Append32(file, tileOffsets[i]);
        // A closing entry with id 0 follows the tiles. Its offset is the directory's own, which is
        // where the last tile's records end.
        Append32(file, 0);
        Append32(file, directoryOffset);
        afterDirectoryOffset = static_cast<uint32_t>(file.size());
        file.insert(file.end(), afterDirectory.begin(), afterDirectory.end());
        townIndexOffset = static_cast<uint32_t>(file.size());
        file.insert(file.end(), townIndex.begin(), townIndex.end());
        file.insert(file.end(), streetIndex.begin(), streetIndex.end());

        const size_t counts = std::max(n, m);
        if (counts + kCountsSize <= file.size()) {
            StoreU32(&file[counts + kCountTileCount], static_cast<uint32_t>(tiles.size()));
            StoreU32(&file[counts + kCountDirectoryOffset], directoryOffset);
            // Whole records only: 18 bytes count as 2 towns, and so would 20.
            StoreU32(&file[counts + kCountTownCount],
                     static_cast<uint32_t>(townIndex.size() / kTownRecordSize));
            StoreU32(&file[counts + kCountTownIndexOffset], townIndexOffset);
        }
        return file;
    }

    static void Append32(Bytes& b, uint32_t v) {
        uint8_t raw[4];
        StoreU32(raw, v);
        b.insert(b.end(), raw, raw + 4);
    }
};

// Record bytes.
inline Bytes Head(uint8_t recordClass, int8_t count, uint8_t kind = 0) {
    // Class in the upper four bits, kind in the lower, so a kind above 15 would spill into the
    // class. Head(5, -3, 9) gives 0x59 0xFD.
    return {static_cast<uint8_t>((recordClass << 4) | kind), static_cast<uint8_t>(count)};
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes S32(int32_t v) {
    Bytes b(4);
    StoreS32(b.data(), v);
    return b;
}
inline Bytes U16(uint16_t v) {
    Bytes b(2);
    StoreU16(b.data(), v);
    return b;
}
// Adds no closing zero; a text that needs one gets it from the caller.
inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
inline Bytes Point(uint8_t recordClass, uint8_t x, uint8_t y) {
    return Cat({Head(recordClass, 1), {x, y}});
}
// Writes an unnamed line, with a positive count. A named one has a negative count and four more
// bytes before its points, and is put together from Head and S32. More than 127 points would turn
// the count negative.
inline Bytes Line(uint8_t recordClass, std::initializer_list<std::pair<uint8_t, uint8_t>> points) {
    Bytes b = Head(recordClass, static_cast<int8_t>(points.size()));
    for (auto [x, y] : points) b.push_back(x), b.push_back(y);
    return b;
}

}  // namespace mapclip::test
