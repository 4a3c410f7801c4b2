#include "tns/tns_source.h"

#include <algorithm>
#include <cstring>

namespace mapclip {

using namespace tns;

ViewLimits TnsSourceViewLimits(const ViewLimits& run) {
    // Three threads read the source at once: the tile processing through a
    // window for each of five sections, the writing of its batches through
    // two, the collection through one. Windows of a thirty-second of the
    // budget keep them within a quarter of it. Sections met again find
    // their windows among the file's cached ones.
    ViewLimits limits = run;
    const uint64_t share =
        std::max<uint64_t>(kViewGranularity, run.budget / 32 / kViewGranularity * kViewGranularity);
    if (limits.viewSize > share) limits.viewSize = static_cast<uint32_t>(share);
    limits.cachedViews = 16;
    return limits;
}

uint64_t TnsSourceHoldLimit(const ViewLimits& limits) {
    return std::max<uint64_t>(limits.budget / 32 * kHeldSections, limits.viewSize);
}

CTnsSource::CTnsSource(const CTnsSource& other)
    : m_shared(other.m_shared),
      m_whole(other.m_whole),
      m_table(other.m_table),
      m_size(other.m_size),
      m_backReach(other.m_backReach),
      m_holdLimit(other.m_holdLimit),
      m_copying(other.m_copying),
      m_open(other.m_open),
      m_fullLayout(other.m_fullLayout),
      m_linkCount(other.m_linkCount),
      m_nodeCount(other.m_nodeCount),
      m_tileCount(other.m_tileCount),
      m_references(other.m_references),
      m_referenceStarts(other.m_referenceStarts),
      m_links(other.m_links),
      m_nodeAttributes(other.m_nodeAttributes),
      m_pairs(other.m_pairs),
      m_tileTable(other.m_tileTable),
      m_trailerCount(other.m_trailerCount),
      m_trailer(other.m_trailer) {
    std::memcpy(m_header, other.m_header, sizeof m_header);
    PointCursorsAtWhole();
}

CTnsSource& CTnsSource::operator=(const CTnsSource& other) {
    if (this != &other) {
        for (Cursor& c : m_cursors) c.Clear();
        m_shared = other.m_shared;
        m_whole = other.m_whole;
        m_size = other.m_size;
        m_backReach = other.m_backReach;
        m_holdLimit = other.m_holdLimit;
        m_copying = other.m_copying;
        m_table = other.m_table;
        std::memcpy(m_header, other.m_header, sizeof m_header);
        m_open = other.m_open;
        m_fullLayout = other.m_fullLayout;
        m_linkCount = other.m_linkCount;
        m_nodeCount = other.m_nodeCount;
        m_tileCount = other.m_tileCount;
        m_references = other.m_references;
        m_referenceStarts = other.m_referenceStarts;
        m_links = other.m_links;
        m_nodeAttributes = other.m_nodeAttributes;
        m_pairs = other.m_pairs;
        m_tileTable = other.m_tileTable;
        m_trailerCount = other.m_trailerCount;
        m_trailer = other.m_trailer;
        PointCursorsAtWhole();
    }
    return *this;
}

// A source in memory or in one view needs no windows: every cursor shows
// the whole file.
void CTnsSource::PointCursorsAtWhole() {
    if (!m_whole.Data()) return;
    for (Cursor& c : m_cursors) {
        c.data = m_whole.Data();
        c.begin = 0;
        c.size = m_whole.Size();
    }
}

bool CTnsSource::Attach(ByteView bytes) {
    Reset();
    if (!bytes.Data()) return false;
    m_whole = bytes;
    m_size = bytes.Size();
    PointCursorsAtWhole();
    if (!ReadHeader()) {
        Reset();
        return false;
    }
    return true;
}

bool CTnsSource::Open(const wchar_t* path, const ViewLimits& limits) {
    Reset();
    try {
        auto shared = std::make_shared<Shared>();
        if (!shared->file.Open(path, true, limits)) return false;
        m_size = shared->file.Size();
        m_holdLimit = TnsSourceHoldLimit(limits);
        m_copying = m_holdLimit < kHeldSections * uint64_t{limits.viewSize};
        // A file small against the budget is held in one view, unless the
        // budget is too small to hold a window per section: then even a
        // small file is read by copies, as a large one is.
        if (shared->file.MappedWhole() && !m_copying) {
            shared->whole = shared->file.Whole();
            if (!shared->whole) return false;
            m_whole = shared->whole.Bytes().Sub(0, static_cast<size_t>(m_size));
        }
        // A new window reaches back a quarter of a window, so that the
        // tiles one grid column back, which the tile processing looks at
        // beside the tile it is at, mostly lie in the same window.
        m_backReach = limits.viewSize / 4;
        m_shared = std::move(shared);
        PointCursorsAtWhole();
        if (!ReadHeader()) {
            Reset();
            return false;
        }
        // The tile table is held in one view when it is at most an eighth
        // of the budget; otherwise (or when that view cannot be mapped) it
        // is read through its cursor.
        const uint64_t table = (uint64_t{m_tileCount} + 1) * kTileRecordSize;
        if (!Whole() && table <= limits.budget / 8 && m_tileTable <= m_size &&
            table <= m_size - m_tileTable) {
            m_shared->table = m_shared->file.View(m_tileTable, static_cast<size_t>(table));
            if (m_shared->table.Covers(m_tileTable, table))
                m_table = ByteView(m_shared->table.Data(), static_cast<size_t>(table));
            else
                m_shared->table.Release();
        }
        return true;
    } catch (...) {
        // Memory exhausted, or the header's window not mapped.
        Reset();
        return false;
    }
}

// Reads the counts and section offsets of the header; the file must hold
// the header of its layout.
bool CTnsSource::ReadHeader() {
    m_open = true;
    if (m_size < kOffVersionB + 2) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(m_size, kHeaderSizeFull));
    std::memcpy(m_header, At(m_cursors[kOtherCursor], 0, n), n);
    const uint16_t versionA = LoadU16(m_header + kOffVersionA);
    const uint16_t versionB = LoadU16(m_header + kOffVersionB);
    const bool full = versionA >= kFullLayoutVersion && versionB >= kFullLayoutVersion;
    if (m_size < (full ? kHeaderSizeFull : kHeaderSizeShort)) return false;

    const uint8_t* h = m_header;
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
    if (full) {
        m_trailerCount = LoadU32(h + kOffTrailerCount);
        m_trailer = LoadU32(h + kOffTrailerOffset);
    }
    // The header's window is not needed again.
    if (!Whole()) m_cursors[kOtherCursor].Clear();
    return true;
}

void CTnsSource::Reset() {
    *this = CTnsSource();
}

void CTnsSource::CopyHeaderTemplate(uint8_t* out) const {
    std::memcpy(out, m_header, kHeaderSizeFull);
}

const uint8_t* CTnsSource::Move(Cursor& cursor, uint64_t offset, uint64_t length) const {
    Fits(offset, length);
    if (m_whole.Data()) return m_whole.Data() + static_cast<size_t>(offset);
    if (!m_shared) Fault();
    cursor.Clear();
    if (m_copying) return Copy(cursor, offset, length);
    // The new window starts a little before the access when a window from
    // there still holds it, else at the access.
    const uint64_t viewSize = m_shared->file.Limits().viewSize;
    uint64_t start = offset - std::min(offset, m_backReach);
    start = start / kViewGranularity * kViewGranularity;
    if (start + viewSize < offset + length) start = offset;
    const uint64_t window = std::max<uint64_t>(viewSize, offset + length - start);
    GiveBack(cursor, m_holdLimit > window ? m_holdLimit - window : 0);
    cursor.view = m_shared->file.View(start, static_cast<size_t>(offset + length - start));
    if (!cursor.view.Covers(offset, length)) {
        // No room beside the other files' views, or the mapping failed:
        // once more with every other window given back.
        GiveBack(cursor, 0);
        cursor.view = m_shared->file.View(start, static_cast<size_t>(offset + length - start));
    }
    if (!cursor.view.Covers(offset, length)) {
        cursor.Clear();
        Fault();
    }
    cursor.lastMove = ++m_moves;
    cursor.data = cursor.view.Data();
    cursor.begin = cursor.view.Offset();
    cursor.size = cursor.view.Size();
    return cursor.data + static_cast<size_t>(offset - cursor.begin);
}

// A budget too small to hold a window for each section: the cursor keeps a
// copy of the bytes around the access instead, and holds no window between
// accesses. The window it copies from stays in the file's cache while the
// budget allows, so the next copy from it maps nothing.
const uint8_t* CTnsSource::Copy(Cursor& cursor, uint64_t offset, uint64_t length) const {
    const uint64_t start = offset - std::min<uint64_t>(offset, kCopyChunk / 4);
    const auto n = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, m_size - start));
    if (offset + length - start > n) Fault();
    {
        const CFileView view = m_shared->file.View(start, n);
        if (!view.Covers(start, n)) Fault();
        cursor.copy.resize(kCopyChunk);
        std::memcpy(cursor.copy.data(), view.Data(), n);
    }
    cursor.data = cursor.copy.data();
    cursor.begin = start;
    cursor.size = n;
    return cursor.data + static_cast<size_t>(offset - start);
}

void CTnsSource::GiveBack(const Cursor& keep, uint64_t bytes) const {
    for (;;) {
        uint64_t held = 0;
        Cursor* oldest = nullptr;
        for (Cursor& c : m_cursors) {
            if (&c == &keep || !c.view) continue;
            held += c.view.Size();
            if (!oldest || c.lastMove < oldest->lastMove) oldest = &c;
        }
        if (held <= bytes || !oldest) return;
        oldest->Clear();
    }
}

const uint8_t* CTnsSource::Record(uint32_t record) const {
    if (record > m_tileCount) Fault();
    if (m_table.Data()) return m_table.Data() + static_cast<size_t>(record) * kTileRecordSize;
    return At(m_cursors[kRecordCursor], m_tileTable + static_cast<uint64_t>(record) * kTileRecordSize,
              kTileRecordSize);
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
    Fits(m_nodeAttributes + static_cast<uint64_t>(first) * kNodeAttributeSize,
         static_cast<uint64_t>(next - first) * kNodeAttributeSize);
    return Range{first, next - first};
}

CTnsSource::Range CTnsSource::Links(uint32_t record) const {
    if (record >= m_tileCount) Fault();
    const uint32_t first = RecordFirstLink(record);
    const uint32_t next = RecordFirstLink(record + 1);
    if (next <= first) return Range{first, 0};
    if (next > m_linkCount) Fault();
    Fits(m_links + static_cast<uint64_t>(first) * kLinkSize, static_cast<uint64_t>(next - first) * kLinkSize);
    return Range{first, next - first};
}

void CTnsSource::NodeReferences(uint32_t node, uint64_t& begin, uint64_t& end) const {
    if (node >= m_nodeCount) Fault();
    const uint8_t* entries =
        At(m_cursors[kReferenceStartCursor],
           m_referenceStarts + static_cast<uint64_t>(node) * kReferenceStartSize, 2 * kReferenceStartSize);
    const uint32_t start = LoadU32(entries);
    const uint32_t next = LoadU32(entries + kReferenceStartSize);
    begin = end = 0;
    if (next <= start) return;
    // Entries are 1-based; the closing one may be one past the last
    // reference.
    if (start == 0 ||
        static_cast<uint64_t>(next) - 1 > static_cast<uint64_t>(m_linkCount) * kReferencesPerLink)
        Fault();
    begin = start - 1;
    end = static_cast<uint64_t>(next) - 1;
}

uint64_t CTnsSource::PairList(uint32_t record, uint16_t attribute) const {
    const uint64_t offset =
        static_cast<uint64_t>(m_pairs) + RecordPairStart(record) + (attribute >> kPairOffsetShift);
    // The pair section's length is recorded nowhere in full; it runs at
    // most to the end of the file.
    const uint8_t count = *At(m_cursors[kPairCursor], offset, 1);
    Fits(offset, 1 + static_cast<uint64_t>(count));
    return offset;
}

uint8_t CTnsSource::PairListAt(uint64_t offset, uint8_t* pairs) const {
    const uint8_t count = *At(m_cursors[kPairCursor], offset, 1);
    if (count)
        std::memcpy(pairs, At(m_cursors[kPairCursor], offset, 1 + static_cast<uint64_t>(count)) + 1, count);
    return count;
}

bool CTnsSource::TrailerFits() const {
    if (m_trailerCount == 0) return true;
    return m_open && static_cast<uint64_t>(m_trailerCount) * kTrailerEntrySize <= m_size &&
           m_trailer <= m_size - static_cast<uint64_t>(m_trailerCount) * kTrailerEntrySize;
}

uint32_t CTnsSource::TrailerEntry(uint32_t i) const {
    if (i >= m_trailerCount) Fault();
    return LoadU32(At(m_cursors[kOtherCursor], m_trailer + static_cast<uint64_t>(i) * kTrailerEntrySize,
                      kTrailerEntrySize));
}

}  // namespace mapclip
