/*
 * Reads a level file front to back by following its stored offsets, and stops at the first
 * disagreement. The stages build on one another: the counts give the directory, the directory
 * gives the byte range of each tile, and the tile walk collects the records by offset. Name
 * references, street groups and town records are then checked against those collected records and
 * groups. ScanLevel keeps its results in the LevelScan it is given, and TextAt fetches the names
 * whose order is compared.
 */
#include "level_scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "io/bytes.h"
#include "io/collation.h"
#include "source/level_format.h"
#include "source/records.h"

namespace mapclip::test {
namespace {

using namespace level;

std::string At(uint64_t offset, const std::string& what) {
    return "at " + std::to_string(offset) + ": " + what;
}

}  // namespace

// The offset is compared in 64 bits before it is narrowed, so a large one cannot wrap where size_t
// has 32 bits. An empty result stands both for an empty text and for an offset where no text fits.
std::string TextAt(const std::vector<uint8_t>& file, uint64_t offset) {
    size_t length = 0;
    const ByteView view(file.data(), file.size());
    if (offset >= file.size() || !view.TextLength(static_cast<size_t>(offset), length)) return {};
    return std::string(reinterpret_cast<const char*>(&file[static_cast<size_t>(offset)]), length);
}

// The scan is reset first, so one object can be reused. After a failure it still holds what was
// read up to that point, which is not a complete level.
std::string ScanLevel(const std::vector<uint8_t>& file, LevelScan& s) {
    s = LevelScan{};
    const ByteView v(file.data(), file.size());
    uint32_t n = 0, m = 0;
    if (!v.ReadU32(kOffHeaderSize, n) || n >= kCountsLocatorLimit) return "no header size N below 65536";
    if (!v.ReadU32(n, m)) return "no counts locator M";
    // The counts stand at the larger of the two values: N = 100 with M = 40 gives 100, N = 100
    // with M = 160 gives 160.
    s.countsOffset = std::max(n, m);
    const uint8_t* counts = v.At(s.countsOffset, kCountsSize);
    if (!counts) return "counts outside the file";
    s.tileCount = LoadU32(counts + kCountTileCount);
    s.directoryOffset = LoadU32(counts + kCountDirectoryOffset);
    s.townCount = LoadU32(counts + kCountTownCount);
    s.townIndexOffset = LoadU32(counts + kCountTownIndexOffset);
    for (int i = 0; i < 4; ++i) s.bounds[i] = LoadS32(&file[kOffMinX + 4 * static_cast<size_t>(i)]);
    s.supplierCode = LoadS32(&file[kOffSupplierTag]);
    // The same header bytes hold either a number or a supplier's name. A name match replaces the
    // integer just read from them, and the prefix table test further down depends on the result.
    for (const SupplierName& name : kSupplierNames) {
        if (std::memcmp(&file[kOffSupplierTag], name.text, name.bytes) == 0)
            s.supplierCode = kNamedSupplierCode;
    }

    // Directory.
    const uint64_t dirSize = kDirEntrySize * (static_cast<uint64_t>(s.tileCount) + 1);
    if (!v.Contains(s.directoryOffset, static_cast<size_t>(dirSize))) return "directory outside the file";
    // Runs once more than there are tiles, because a closing entry follows the last one. Three
    // tiles mean four entries, and tileOffsets[i + 1] then exists as the end of every tile i.
    for (uint32_t i = 0; i <= s.tileCount; ++i) {
        const uint8_t* e = &file[s.directoryOffset + kDirEntrySize * i];
        const uint32_t id = LoadU32(e + kDirOffTileId), offset = LoadU32(e + kDirOffOffset);
        if (i < s.tileCount && (id == kClosingTileId || (!s.tileIds.empty() && id <= s.tileIds.back()))) {
            return At(s.directoryOffset + kDirEntrySize * i, "directory not strictly ascending");
        }
        if (i == s.tileCount && id != kClosingTileId) return "no closing entry";
        // Equal offsets are accepted, which makes a tile without records; equal tile ids are
        // refused above.
        if (!s.tileOffsets.empty() && offset < s.tileOffsets.back()) return "tile offsets descend";
        if (i < s.tileCount) s.tileIds.push_back(id);
        s.tileOffsets.push_back(offset);
    }
    // Together with the ascending offsets this keeps every tile's range in front of the directory,
    // so the record walk below needs no further check of its start and end.
    if (s.tileOffsets.back() != s.directoryOffset) return "the closing entry does not end the tile data";
    if (s.tileCount && s.tileOffsets[0] < kTileDataStart) return "tile data inside the part table";
    // A level without tiles must have four zero bounds. Otherwise tiles (3, 7) and (5, 2) must
    // give 3, 2, 5, 7.
    int32_t expect[4] = {0, 0, 0, 0};
    if (s.tileCount) {
        expect[0] = expect[1] = 99999;
        expect[2] = expect[3] = 0;
        for (uint32_t id : s.tileIds) {
            const auto x = static_cast<int32_t>(TileX(id)), y = static_cast<int32_t>(TileY(id));
            expect[0] = std::min(expect[0], x), expect[1] = std::min(expect[1], y);
            expect[2] = std::max(expect[2], x), expect[3] = std::max(expect[3], y);
        }
    }
    if (!std::equal(expect, expect + 4, s.bounds)) return "header bounds differ from the directory";

    // Records.
    for (uint32_t i = 0; i < s.tileCount; ++i) {
        const uint8_t* end = file.data() + s.tileOffsets[i + 1];
        for (const uint8_t* p = file.data() + s.tileOffsets[i]; p < end;) {
            const size_t size = RecordSize(p, end);
            const auto offset = static_cast<uint32_t>(p - file.data());
            // The size is also the step to the next record, so a zero would keep the loop on the
            // same record forever.
            if (size == 0) return At(offset, "record does not fit its tile");
            ScannedRecord r;
            r.offset = offset;
            r.size = static_cast<uint32_t>(size);
            r.tileId = s.tileIds[i];
            const RecordHead head = ReadRecordHead(p);
            r.recordClass = head.recordClass;
            r.count = head.count;
            r.pointsOffset = offset + static_cast<uint32_t>(kRecordHeadSize);
            // A negative count means that a name reference stands between the head and the points.
            // If the reference says so, attached bytes follow, led by a signed length whose
            // magnitude counts: 3 and -3 both move the points 4 bytes on.
            if (head.count < 0) {
                r.ref = LoadS32(p + kRecordHeadSize);
                r.pointsOffset += static_cast<uint32_t>(kNameRefSize);
                if (RefHasAttached(r.ref))
                    r.pointsOffset += 1 + static_cast<uint32_t>(std::abs(LoadS8(p + 6)));
            }
            // Taken before the push, so the size is the index the record is about to get.
            s.recordAt[offset] = s.records.size();
            s.records.push_back(r);
            p += size;
        }
    }

    // Prefix table and name texts.
    const uint32_t dirEnd = s.directoryOffset + static_cast<uint32_t>(dirSize);
    s.nameTextsOffset = dirEnd;
    uint8_t first = 0;
    // The byte after the directory is the length of a name. A larger value than the limit means
    // there is no prefix table, and the name texts begin right there.
    if (s.supplierCode >= kNamedSupplierCode && v.ReadU8(dirEnd, first) && first <= kPrefixNameMax) {
        s.hasPrefixTable = true;
        size_t p = dirEnd + 1 + first;
        if (!v.ReadU16(p, s.prefixCount)) return "prefix table outside the file";
        p += 2;
        for (uint16_t k = 0; k < s.prefixCount; ++k) {
            while (p < file.size() && file[p] != kPrefixEntryEnd) ++p;
            // Steps over the end mark and the two bytes after it: a mark at 50 puts the next entry
            // at 53. If no mark was found, p stands at the file's end and this step takes it past,
            // which the next check reports.
            p += 3;
            if (p > file.size()) return "prefix entry outside the file";
        }
        s.nameTextsOffset = static_cast<uint32_t>(p);
    }
    if (s.nameTextsOffset > s.townIndexOffset) return "name texts begin after the town index";
    // Computed in 64 bits, so a huge town count cannot wrap round to an end inside the file.
    const uint64_t townEnd = s.townIndexOffset + kTownRecordSize * static_cast<uint64_t>(s.townCount);
    if (townEnd > file.size()) return "town index outside the file";
    s.streetIndexOffset = static_cast<uint32_t>(townEnd);
    // A text starts at the first byte of the section or right after a NUL, and must end before the
    // town index. The first position needs its own case because the byte before it belongs to
    // another part.
    auto textStart = [&](int64_t offset) {
        return offset >= s.nameTextsOffset && offset < s.townIndexOffset &&
               (offset == s.nameTextsOffset || file[static_cast<size_t>(offset - 1)] == 0) &&
               std::memchr(&file[static_cast<size_t>(offset)], 0,
                           s.townIndexOffset - static_cast<size_t>(offset));
    };
    for (ScannedRecord& r : s.records) {
        if (r.count >= 0 || r.ref == kNoName) continue;
        if (r.count == -1 && r.ref <= 0)
            return At(r.offset, "named point with a reference that is not positive");
        const int64_t text = RefTextOffset(r.ref);
        if (!textStart(text)) return At(r.offset, "reference does not point at a name text");
        r.textOffset = static_cast<uint32_t>(text);
    }

    // Street index: groups from the end of the town index to the end of the file.
    for (size_t p = s.streetIndexOffset; p < file.size();) {
        // A group is a 16-bit count and 4 bytes for each reference, so three streets take 14
        // bytes.
        uint16_t count = 0;
        if (!v.ReadU16(p, count) || !v.Contains(p + 2, 4u * count))
            return At(p, "street group runs past the file");
        ScannedGroup g;
        g.offset = static_cast<uint32_t>(p);
        for (uint16_t k = 0; k < count; ++k) {
            const int32_t ref = LoadS32(&file[p + 2 + 4u * k]);
            const ScannedRecord* r = s.RecordAt(ref);
            if (ref != kNoName && (!r || r->count > -2)) return At(p, "street reference is not a named line");
            g.refs.push_back(ref);
        }
        // Only neighbours that both have a name are compared, and equal names may follow each
        // other.
        for (size_t k = 1; k < g.refs.size(); ++k) {
            const ScannedRecord* a = s.RecordAt(g.refs[k - 1]);
            const ScannedRecord* b = s.RecordAt(g.refs[k]);
            if (a && b && a->ref != kNoName && b->ref != kNoName &&
                CompareNames(TextAt(file, a->textOffset).c_str(), TextAt(file, b->textOffset).c_str()) > 0) {
                return At(p, "streets of a group out of collation order");
            }
        }
        // Towns refer to groups by file offset. That is why the street index is walked before the
        // town index, although it comes later in the file.
        s.groupAt[g.offset] = s.groups.size();
        s.groups.push_back(std::move(g));
        p += 2 + 4u * count;
    }

    // Town index.
    std::string previous;
    bool havePrevious = false;
    for (uint32_t i = 0; i < s.townCount; ++i) {
        const size_t at = s.townIndexOffset + kTownRecordSize * i;
        const int32_t point = LoadS32(&file[at + kTownOffPoint]);
        const int32_t group = LoadS32(&file[at + kTownOffGroup]);
        if (group != kNoName && s.groupAt.count(static_cast<uint32_t>(group)) == 0) {
            return At(at, "town group offset is not a group");
        }
        // A town without a point has no name to compare, so the previous name stays for the next
        // town that has one.
        if (point == kNoName) continue;
        const ScannedRecord* r = s.RecordAt(point);
        if (!r || r->count != -1) return At(at, "town point offset is not a named point");
        const std::string name = TextAt(file, r->textOffset);
        if (havePrevious && CompareNames(previous.c_str(), name.c_str()) > 0)
            return At(at, "towns out of collation order");
        previous = name;
        havePrevious = true;
    }
    return {};
}

}  // namespace mapclip::test
