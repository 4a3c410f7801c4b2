/*
 * Measures a record from its signed count, which selects a fixed size, a computed size or a scan
 * for the end pair; a result of 0 means the record does not fit.
 */
#include "source/records.h"

#include "io/bytes.h"

namespace mapclip {

size_t AreaBodySize(const uint8_t* body, const uint8_t* end) {
    if (end - body < 2) return 0;
    // A first byte above 250 makes the body one pair alone.
    if (body[0] > level::kAreaSinglePair) return 2;
    // Moves by whole pairs, so an end byte closing one pair and another opening the next do not
    // end the area.
    for (const uint8_t* p = body; end - p >= 2; p += 2) {
        if (p[0] >= level::kAreaEndByte && p[1] >= level::kAreaEndByte) {
            return static_cast<size_t>(p + 2 - body);
        }
    }
    return 0;
}

size_t RecordSize(const uint8_t* record, const uint8_t* end) {
    using namespace level;
    if (end - record < static_cast<ptrdiff_t>(kRecordHeadSize)) return 0;
    const RecordHead head = ReadRecordHead(record);
    const uint8_t* body = record + kRecordHeadSize;
    const auto available = static_cast<size_t>(end - record);
    size_t size = 0;
    if (head.count == 0) {
        const size_t bodySize = AreaBodySize(body, end);
        return bodySize ? kRecordHeadSize + bodySize : 0;
    }
    if (head.count == 1) {
        size = kPointRecordSize;
    } else if (head.count == -1) {
        size = kNamedPointRecordSize;
    } else if (head.count > 1) {
        size = kRecordHeadSize + kPointSize * static_cast<size_t>(head.count);
    } else {
        size = kRecordHeadSize + kNameRefSize;
        if (available < size) return 0;
        if (RefHasAttached(LoadS32(body))) {
            if (available < size + 1) return 0;
            // The length is signed and its magnitude counts: 0xFE reads as -2 and adds 1 + 2
            // bytes.
            const int8_t attached = LoadS8(record + size);
            size += 1 + static_cast<size_t>(attached < 0 ? -attached : attached);
        }
        // Negated as int, so a count of -128 gives 128 points.
        size += kPointSize * static_cast<size_t>(-static_cast<int>(head.count));
    }
    return size <= available ? size : 0;
}

}  // namespace mapclip
