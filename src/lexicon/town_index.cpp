#include "lexicon/town_index.h"

#include <cstring>

namespace mapclip {

using namespace level;

const uint8_t* TownRecordAt(const CMapSource& source, int64_t position) {
    if (!source.TownIndex() || position < 0 ||
        position + static_cast<int64_t>(kTownRecordSize) > TownIndexBytes(source)) {
        return nullptr;
    }
    return source.TownIndex() + position;
}

TownPoint TownPointRecord(const CMapSource& source, const uint8_t* townRecord) {
    TownPoint point;
    const int32_t offset = TownPointOffset(townRecord);
    if (offset < 0) return point;
    const CFileView view = source.BytesAt(offset, kNamedPointRecordSize);
    if (!view) return point;
    std::memcpy(point.bytes, view.Data(), kNamedPointRecordSize);
    point.offset = offset;
    point.valid = true;
    return point;
}

const char* TownNameText(const CMapSource& source, const uint8_t* townRecord) {
    const TownPoint point = TownPointRecord(source, townRecord);
    if (!point) return nullptr;
    return source.TextAt(LoadS32(point.bytes + kRecordHeadSize));
}

}  // namespace mapclip
