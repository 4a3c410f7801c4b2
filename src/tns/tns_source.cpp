/*
 * Reads the mapped tile file in place, copying nothing but the header template. Attach checks the
 * header and stores the section offsets and counts as the file gives them. The offsets are tested
 * later, when an accessor passes a computed position through At, which throws if the view is
 * closed or the bytes do not fit. Node and link ranges come from comparing a tile record with the
 * one after it, so the table's closing record must be readable.
 */
#include "tns/tns_source.h"

#include <cstring>

namespace mapclip {

using namespace tns;

bool CTnsSource::Attach(ByteView bytes) {
    Reset();
    uint16_t versionA = 0;
    uint16_t versionB = 0;
    if (!bytes.ReadU16(kOffVersionA, versionA) || !bytes.ReadU16(kOffVersionB, versionB)) return false;
    // Both version words must reach the full layout; if either is lower, only the short header is
    // required and read.
    const bool full = versionA >= kFullLayoutVersion && versionB >= kFullLayoutVersion;
    if (!bytes.Contains(0, full ? kHeaderSizeFull : kHeaderSizeShort)) return false;

    const uint8_t* h = bytes.Data();
    m_bytes = bytes;
    m_fullLayout = full;
    m_linkCount = LoadU32(h + kOffLinkCount);
    m_nodeCount = LoadU32(h + kOffNodeCount);
    m_tileCount = LoadU32(h + kOffTileCount);
    m_references = LoadU32(h + kOffReferenceSection);
    m_referenceStarts = LoadU32(h + kOffReferenceStartSection);
    m_links = LoadU32(h + kOffLinkSection);
    m_nodeAttributes = LoadU32(h + kOffNodeAttributeSection);
    m_pairs = LoadU32(h + kOffPairSection);
    m_tileTable = LoadU32(h + kOffTileTable);
    // In the short layout the trailer fields keep the 0 from Reset, so TrailerEntries returns
    // null.
    if (full) {
        m_trailerCount = LoadU32(h + kOffTrailerCount);
        m_trailer = LoadU32(h + kOffTrailerOffset);
    }
    m_open = true;
    return true;
}

void CTnsSource::Reset() {
    *this = CTnsSource();
}

void CTnsSource::CopyHeaderTemplate(uint8_t* out) const {
    std::memset(out, 0, kHeaderSizeFull);
    const size_t n = m_bytes.Size() < kHeaderSizeFull ? m_bytes.Size() : kHeaderSizeFull;
    // An unattached view has no bytes to copy, and memcpy must not get a null pointer even for
    // length 0.
    if (n) std::memcpy(out, m_bytes.Data(), n);
}

const uint8_t* CTnsSource::Record(uint32_t record) const {
    // An index equal to the tile count passes, because Nodes and Links read the closing record as
    // record + 1.
    if (record > m_tileCount) Fault();
    return At(m_tileTable + static_cast<uint64_t>(record) * kTileRecordSize, kTileRecordSize);
}

uint32_t CTnsSource::Neighbour(uint32_t record, int code) const {
    const uint8_t* r = Record(record);
    // Signed 64-bit, so a step back past the start goes negative and is caught below: record 2
    // with a back distance of 5 gives -3.
    int64_t target = record;
    switch (code) {
        case kCodeX:
            target += LoadU16(r + kRecOffForwardX);
            break;
        case kCodeDiagonal:
            target += LoadU16(r + kRecOffForwardDiagonal);
            break;
        case kCodeAdjacent:
            target += 1;
            break;
        case -kCodeX:
            target -= LoadU16(r + kRecOffBackX);
            break;
        case -kCodeDiagonal:
            target -= LoadU16(r + kRecOffBackDiagonal);
            break;
        case -kCodeAdjacent:
            target -= 1;
            break;
        default:
            Fault();
    }
    if (target < 0 || target > static_cast<int64_t>(m_tileCount)) Fault();
    return static_cast<uint32_t>(target);
}

CTnsSource::Range CTnsSource::Nodes(uint32_t record) const {
    if (record >= m_tileCount) Fault();
    const uint32_t first = RecordFirstNode(record);
    const uint32_t next = RecordFirstNode(record + 1);
    if (next <= first) return Range{first, 0};
    if (next > m_nodeCount) Fault();
    // Called only for its bounds check. With first 10 and next 14, the bytes of nodes 10 to 13
    // must lie in the mapping.
    At(m_nodeAttributes + static_cast<uint64_t>(first) * kNodeAttributeSize,
       static_cast<uint64_t>(next - first) * kNodeAttributeSize);
    return Range{first, next - first};
}

CTnsSource::Range CTnsSource::Links(uint32_t record) const {
    if (record >= m_tileCount) Fault();
    const uint32_t first = RecordFirstLink(record);
    const uint32_t next = RecordFirstLink(record + 1);
    if (next <= first) return Range{first, 0};
    if (next > m_linkCount) Fault();
    At(m_links + static_cast<uint64_t>(first) * kLinkSize, static_cast<uint64_t>(next - first) * kLinkSize);
    return Range{first, next - first};
}

void CTnsSource::NodeReferences(uint32_t node, uint64_t& begin, uint64_t& end) const {
    if (node >= m_nodeCount) Fault();
    const uint8_t* entries =
        At(m_referenceStarts + static_cast<uint64_t>(node) * kReferenceStartSize, 2 * kReferenceStartSize);
    const uint32_t start = LoadU32(entries);
    const uint32_t next = LoadU32(entries + kReferenceStartSize);
    begin = end = 0;
    if (next <= start) return;
    // Entries are 1-based; the closing one may be one past the last
    // reference.
    if (start == 0 ||
        static_cast<uint64_t>(next) - 1 > static_cast<uint64_t>(m_linkCount) * kReferencesPerLink)
        Fault();
    // Entries 5 and 8 give positions 4 up to but excluding 7, three references.
    begin = start - 1;
    end = static_cast<uint64_t>(next) - 1;
}

uint64_t CTnsSource::PairList(uint32_t record, uint16_t attribute) const {
    const uint64_t offset =
        static_cast<uint64_t>(m_pairs) + RecordPairStart(record) + (attribute >> kPairOffsetShift);
    uint8_t count = 0;
    // Checks the list now and drops the count; callers keep only the offset.
    PairListAt(offset, count);
    return offset;
}

const uint8_t* CTnsSource::PairListAt(uint64_t offset, uint8_t& count) const {
    // The pair section's length is recorded nowhere in full; it runs at
    // most to the end of the file.
    count = *At(offset, 1);
    // A count of 3 needs 4 bytes, the count byte included.
    return At(offset, 1 + static_cast<uint64_t>(count));
}

const uint8_t* CTnsSource::TrailerEntries() const {
    if (m_trailerCount == 0) return nullptr;
    return At(m_trailer, static_cast<uint64_t>(m_trailerCount) * kTrailerEntrySize);
}

}  // namespace mapclip
