// An independent reading of a level file's bytes for the builder and
// generator tests: it finds every part through the counts, walks every
// record and index, and reports the first place where the file disagrees
// with its own offsets. Every access is bounded by the file's size.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mapclip::test {

struct ScannedRecord {
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t tileId = 0;
    uint8_t recordClass = 0;
    int8_t count = 0;
    int32_t ref = -1;           // named records: the reference as stored
    uint32_t textOffset = 0;    // named records with a reference other than -1
    uint32_t pointsOffset = 0;  // first point (after head, reference and attached bytes)
};

struct ScannedGroup {
    uint32_t offset = 0;
    std::vector<int32_t> refs;
};

struct LevelScan {
    uint32_t countsOffset = 0;
    uint32_t tileCount = 0;
    uint32_t directoryOffset = 0;
    uint32_t townCount = 0;
    uint32_t townIndexOffset = 0;
    uint32_t streetIndexOffset = 0;
    uint32_t nameTextsOffset = 0;
    int32_t supplierCode = 0;
    bool hasPrefixTable = false;
    uint16_t prefixCount = 0;
    int32_t bounds[4] = {};  // header: min x, min y, max x, max y
    std::vector<uint32_t> tileIds;
    std::vector<uint32_t> tileOffsets;  // tile count + 1 (the closing entry's offset last)
    std::vector<ScannedRecord> records;
    std::map<uint32_t, size_t> recordAt;  // record offset -> index in records
    std::vector<ScannedGroup> groups;
    std::map<uint32_t, size_t> groupAt;

    const ScannedRecord* RecordAt(int64_t offset) const {
        const auto found = recordAt.find(static_cast<uint32_t>(offset));
        return offset >= 0 && found != recordAt.end() ? &records[found->second] : nullptr;
    }
};

// Reads the level; "" when it is consistent, else a description of the
// first fault. Checks: header size and counts locators, directory order and
// closing entry, header bounds against the directory, every record of every
// tile walked with RecordSize to the tile's end, the prefix table, name
// references landing on text starts, the street index walked to the end of
// the file, town records designating named points and groups, and the
// collation order of towns and of each group's streets.
std::string ScanLevel(const std::vector<uint8_t>& file, LevelScan& scan);

// The NUL-terminated text at offset (empty when none fits).
std::string TextAt(const std::vector<uint8_t>& file, uint64_t offset);

}  // namespace mapclip::test
