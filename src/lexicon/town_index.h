// Bounds-checked access to the town index of a level: town records by their
// byte position (record number x 9), the named point each designates and
// the town's name text. A record whose point offset is -1, or whose point
// record or name text does not lie inside the file, has no town.
#pragma once

#include <cstdint>
#include <vector>

#include "source/map_source.h"

namespace mapclip {

// Size of the town index in bytes (town count x 9).
inline int64_t TownIndexBytes(const CMapSource& source) {
    return static_cast<int64_t>(source.TownCount()) * level::kTownRecordSize;
}

// The town record at a byte position of the town index, or null when the
// position does not hold a whole record.
const uint8_t* TownRecordAt(const CMapSource& source, int64_t position);

inline int32_t TownPointOffset(const uint8_t* townRecord) {
    return LoadS32(townRecord + level::kTownOffPoint);
}
inline int32_t TownGroupOffset(const uint8_t* townRecord) {
    return LoadS32(townRecord + level::kTownOffGroup);
}
inline uint8_t TownCountry(const uint8_t* townRecord) {
    return townRecord[level::kTownOffCarried];
}

// A copy of the named point record of a town, and its file offset.
struct TownPoint {
    bool valid = false;  // false: the town has none
    int64_t offset = -1;
    uint8_t bytes[level::kNamedPointRecordSize] = {};
    explicit operator bool() const { return valid; }
};
TownPoint TownPointRecord(const CMapSource& source, const uint8_t* townRecord);

// The raw name text of a town (prefix marks, '/' and 0x01 not interpreted),
// or null when it has none.
const char* TownNameText(const CMapSource& source, const uint8_t* townRecord);
// The same from the town's point record.
const char* TownPointName(const CMapSource& source, const TownPoint& point);

// The named point records of all towns, entry t town t's. The points lie
// all over the tiles: they are read in file order, through one view that
// moves forward, not town by town through views mapped at random.
std::vector<TownPoint> AllTownPoints(const CMapSource& source);

}  // namespace mapclip
