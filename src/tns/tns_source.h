// CTnsSource: checked read access to the source .tns file.
//
// The file comes from outside, so nothing it says is trusted: every record,
// node, link, reference, pair list and trailer entry is looked up through an
// accessor that checks the index against the section it belongs to (the
// counts of the header) and the bytes against the file. An access that
// does not fit throws CTnsSourceFault; the writer's steps catch it and end
// with their own failure code, so a malformed source ends the run through
// its failure path and is never read outside the file.
//
// The file is read through views of bounded size (io/file_views.h): a file
// small against the view budget is mapped whole once; a larger one is seen
// through one moving window per section. The tile processing reads each
// section in tile order, so a window moves forward and is seldom
// exchanged. The accessors hand out values, never pointers into a window.
//
// The windows belong to the object: a copy shares the file but starts with
// windows of its own, so each thread that reads the source reads through
// its own copy and never waits for another's windows. One object is read by
// one thread at a time. An object holds at most TnsSourceHoldLimit bytes of
// windows: a section's window that would pass it first gives back the
// windows used least recently, and a window that cannot be mapped beside
// the other files' views is asked for once more after the object has given
// back all its others. Under a budget too small for a window per section,
// each cursor keeps a small copy of the bytes it reads instead and holds no
// window between accesses, whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "io/bytes.h"
#include "io/file_views.h"
#include "tns/tns_format.h"

namespace mapclip {

// Raised by CTnsSource when the source does not fit its own offsets, or when
// a window of it cannot be mapped.
class CTnsSourceFault : public std::exception {
public:
    const char* what() const noexcept override { return "source .tns does not fit its offsets"; }
};

// The limits of the network source's views: those of the run, with windows
// small enough that every thread's windows of every section fit the budget
// beside the levels' views.
ViewLimits TnsSourceViewLimits(const ViewLimits& run);
// The sections one thread reads at once: the tile processing reads the
// node attributes, reference starts, references, links and pair lists.
inline constexpr uint64_t kHeldSections = 5;
// The most bytes of windows one CTnsSource object holds at once under the
// given limits (at least one window).
uint64_t TnsSourceHoldLimit(const ViewLimits& limits);

class CTnsSource {
public:
    // Consecutive nodes or links of one tile record.
    struct Range {
        uint32_t first = 0;
        uint32_t count = 0;
    };
    // The bytes of one link record.
    struct LinkRecord {
        uint8_t bytes[tns::kLinkSize];
    };

    CTnsSource() = default;
    // A copy reads the same file through windows of its own.
    CTnsSource(const CTnsSource& other);
    CTnsSource& operator=(const CTnsSource& other);

    // Sets the source up over bytes in memory. False when the header of the
    // file's layout does not fit them; the source is then closed.
    bool Attach(ByteView bytes);
    // Opens the file at path for views with the given limits. False when it
    // cannot be opened, its header (or, for a file mapped whole, the file)
    // cannot be mapped, or the header does not fit the file; the source is
    // then closed.
    bool Open(const wchar_t* path, const ViewLimits& limits);
    void Reset();
    bool IsOpen() const { return m_open; }

    bool FullLayout() const { return m_fullLayout; }
    uint64_t FileSize() const { return m_size; }
    uint32_t TileCount() const { return m_tileCount; }
    uint32_t LinkCount() const { return m_linkCount; }
    uint32_t NodeCount() const { return m_nodeCount; }
    // True when the whole file is in memory or in one view.
    bool Whole() const { return m_whole.Data() != nullptr; }

    // The first 240 bytes of the file, the template of the header written;
    // bytes beyond the end of a short file read as 0.
    void CopyHeaderTemplate(uint8_t* out) const;

    // Tile records 0 to TileCount(), the closing record included.
    uint32_t RecordTileId(uint32_t record) const { return LoadU32(Record(record) + tns::kRecOffTileId); }
    uint32_t RecordFirstNode(uint32_t record) const {
        return LoadU32(Record(record) + tns::kRecOffFirstNode);
    }
    uint32_t RecordFirstLink(uint32_t record) const {
        return LoadU32(Record(record) + tns::kRecOffFirstLink);
    }
    uint32_t RecordPairStart(uint32_t record) const {
        return LoadU32(Record(record) + tns::kRecOffPairStart);
    }

    // The record a tile code designates from record: 1, 2, 3 forward, -1,
    // -2, -3 backward; it must lie in the tile table.
    uint32_t Neighbour(uint32_t record, int code) const;

    // The nodes and links of a record (not the closing one): from its first
    // up to the next record's first. A next value below the first reads as
    // an empty range; the range must lie in its section.
    Range Nodes(uint32_t record) const;
    Range Links(uint32_t record) const;

    uint16_t NodeAttribute(uint32_t node) const {
        if (node >= m_nodeCount) Fault();
        return LoadU16(At(m_cursors[kNodeCursor],
                          m_nodeAttributes + static_cast<uint64_t>(node) * tns::kNodeAttributeSize,
                          tns::kNodeAttributeSize));
    }
    // 0-based positions [begin, end) of the node's references in the
    // reference section; empty when the closing entry is not above the
    // node's entry.
    void NodeReferences(uint32_t node, uint64_t& begin, uint64_t& end) const;
    uint16_t Reference(uint64_t position) const {
        if (position >= static_cast<uint64_t>(m_linkCount) * tns::kReferencesPerLink) Fault();
        return LoadU16(At(m_cursors[kReferenceCursor], m_references + position * tns::kReferenceSize,
                          tns::kReferenceSize));
    }

    // Words of a link record, and the whole record.
    uint16_t LinkWord(uint32_t link, size_t offset) const { return LoadU16(LinkBytes(link) + offset); }
    LinkRecord Link(uint32_t link) const {
        LinkRecord record;
        std::memcpy(record.bytes, LinkBytes(link), tns::kLinkSize);
        return record;
    }
    uint16_t LinkClass(uint32_t link) const {
        return (LinkWord(link, tns::kLinkOffEndBTile) >> tns::kLinkClassShift) & tns::kLinkClassMask;
    }

    // File offset of the pair list of a node of record with the given
    // attribute; the count byte and its pairs must lie in the file.
    uint64_t PairList(uint32_t record, uint16_t attribute) const;
    // The count of the list at a file offset; its pair bytes are copied to
    // pairs, which holds room for kMaxPairListLength.
    static constexpr size_t kMaxPairListLength = 255;
    uint8_t PairListAt(uint64_t offset, uint8_t* pairs) const;

    // Trailer entries (full layout): N, and entry i of the N. TrailerFits
    // tells whether all N lie in the file.
    uint32_t TrailerCount() const { return m_trailerCount; }
    bool TrailerFits() const;
    uint32_t TrailerEntry(uint32_t i) const;

private:
    // One window of the file, this object's own: the bytes [begin, begin +
    // size) of the file at data.
    struct Cursor {
        Cursor() = default;
        // A copy starts without a window.
        Cursor(const Cursor&) {}
        Cursor& operator=(const Cursor&) {
            Clear();
            return *this;
        }
        void Clear() {
            view.Release();
            data = nullptr;
            begin = size = 0;
        }
        CFileView view;
        const uint8_t* data = nullptr;
        uint64_t begin = 0;
        uint64_t size = 0;
        uint64_t lastMove = 0;      // the object's move count when it last moved
        std::vector<uint8_t> copy;  // the bytes copied, under a small budget
    };
    // Bytes a cursor copies at a time under a small budget.
    static constexpr size_t kCopyChunk = 4 * 1024;
    enum : size_t {
        kRecordCursor,
        kNodeCursor,
        kReferenceStartCursor,
        kReferenceCursor,
        kLinkCursor,
        kPairCursor,
        kOtherCursor,
        kCursorCount
    };

    const uint8_t* Record(uint32_t record) const;
    const uint8_t* LinkBytes(uint32_t link) const {
        if (link >= m_linkCount) Fault();
        return At(m_cursors[kLinkCursor], m_links + static_cast<uint64_t>(link) * tns::kLinkSize,
                  tns::kLinkSize);
    }
    // The bytes [offset, offset + length) of the file (length at least 1 and
    // at most 256), valid until the cursor moves.
    const uint8_t* At(Cursor& cursor, uint64_t offset, uint64_t length) const {
        // Below begin, the difference wraps round above any size.
        const uint64_t into = offset - cursor.begin;
        if (into < cursor.size && length <= cursor.size - into) [[likely]]
            return cursor.data + static_cast<size_t>(into);
        return Move(cursor, offset, length);
    }
    const uint8_t* Move(Cursor& cursor, uint64_t offset, uint64_t length) const;
    const uint8_t* Copy(Cursor& cursor, uint64_t offset, uint64_t length) const;
    // Gives back windows of cursors other than keep, least recently moved
    // first, until at most bytes are held.
    void GiveBack(const Cursor& keep, uint64_t bytes) const;
    // Raises CTnsSourceFault unless [offset, offset + length) lies in the file.
    void Fits(uint64_t offset, uint64_t length) const {
        if (!m_open || offset > m_size || length > m_size - offset) Fault();
    }
    void PointCursorsAtWhole();
    bool ReadHeader();
    [[noreturn]] static void Fault() { throw CTnsSourceFault(); }

    // The file and, when it is mapped whole, its one view; else the view of
    // its tile table when that is small against the budget: the table is
    // searched at random for every tile taken.
    struct Shared {
        CViewedFile file;
        CFileView whole;
        CFileView table;
    };
    std::shared_ptr<Shared> m_shared;
    ByteView m_whole;  // the whole file, when it is in memory or in one view
    ByteView m_table;  // the tile table with its closing record, when held
    uint64_t m_size = 0;
    uint64_t m_backReach = 0;  // bytes a new window reaches back before the access
    uint64_t m_holdLimit = 0;  // bytes of windows held at most
    bool m_copying = false;    // the cursors copy bytes instead of holding windows
    mutable Cursor m_cursors[kCursorCount];
    mutable uint64_t m_moves = 0;
    uint8_t m_header[tns::kHeaderSizeFull] = {};

    bool m_open = false;
    bool m_fullLayout = false;
    uint32_t m_linkCount = 0;
    uint32_t m_nodeCount = 0;
    uint32_t m_tileCount = 0;
    uint32_t m_references = 0;
    uint32_t m_referenceStarts = 0;
    uint32_t m_links = 0;
    uint32_t m_nodeAttributes = 0;
    uint32_t m_pairs = 0;
    uint32_t m_tileTable = 0;
    uint32_t m_trailerCount = 0;
    uint32_t m_trailer = 0;
};

}  // namespace mapclip
