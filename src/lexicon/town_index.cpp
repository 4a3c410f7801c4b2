#include "lexicon/town_index.h"

namespace mapclip {

using namespace level;

const uint8_t* TownRecordAt(const CMapSource& source, int64_t position) {
    if (!source.TownIndex() || position < 0 ||
        position + static_cast<int64_t>(kTownRecordSize) > TownIndexBytes(source)) {
        return nullptr;
    }
    return source.TownIndex() + position;
}

const uint8_t* TownPointRecord(const CMapSource& source, const uint8_t* townRecord) {
    const int32_t offset = TownPointOffset(townRecord);
    if (offset < 0) return nullptr;
    const ByteView bytes = source.Bytes();
    return bytes.At(static_cast<size_t>(offset), kNamedPointRecordSize);
}

const char* TownNameText(const CMapSource& source, const uint8_t* townRecord) {
    const uint8_t* point = TownPointRecord(source, townRecord);
    if (!point) return nullptr;
    return source.TextAt(LoadS32(point + kRecordHeadSize));
}

}  // namespace mapclip
