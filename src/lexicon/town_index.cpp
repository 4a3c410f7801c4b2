/*
 * Resolves a town record to its named point and its name. A byte position gives the record, the
 * record a file offset, the point record there a text offset, and the source the text. A step that
 * fails yields null or an invalid TownPoint, which the next step from point to name passes on. For
 * the whole index the same point records are gathered in one pass sorted by file offset.
 */
#include "lexicon/town_index.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mapclip {

using namespace level;

const uint8_t* TownRecordAt(const CMapSource& source, int64_t position) {
    // The whole record must fit, but the position need not be a multiple of the record size. With
    // 10 towns of 9 bytes, 81 is the last position accepted and 82 gives null.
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
    return TownPointName(source, TownPointRecord(source, townRecord));
}

const char* TownPointName(const CMapSource& source, const TownPoint& point) {
    if (!point) return nullptr;
    return source.TextAt(LoadS32(point.bytes + kRecordHeadSize));
}

std::vector<TownPoint> AllTownPoints(const CMapSource& source) {
    const uint32_t count = source.TownCount();
    std::vector<TownPoint> points(count);
    // (point offset, town) in file order.
    std::vector<std::pair<int32_t, uint32_t>> order;
    order.reserve(count);
    for (uint32_t t = 0; t < count; ++t) {
        const uint8_t* record = TownRecordAt(source, static_cast<int64_t>(t) * kTownRecordSize);
        if (!record) break;
        const int32_t offset = TownPointOffset(record);
        if (offset >= 0) order.emplace_back(offset, t);
    }
    std::sort(order.begin(), order.end());
    CFileView view;
    for (const auto& [offset, t] : order) {
        if (!view.Covers(static_cast<uint64_t>(offset), kNamedPointRecordSize)) {
            view.Release();  // before the next is mapped
            view = source.BytesAt(offset, kNamedPointRecordSize);
            if (!view) continue;  // outside the file, or not to be viewed: no point
        }
        TownPoint& point = points[t];
        // The view may begin before the point, so the offset is taken relative to it: 4196 in a
        // view from 4096 is byte 100.
        std::memcpy(point.bytes, view.Data() + (static_cast<uint64_t>(offset) - view.Offset()),
                    kNamedPointRecordSize);
        point.offset = offset;
        point.valid = true;
    }
    return points;
}

}  // namespace mapclip
