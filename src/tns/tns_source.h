// CTnsSource: checked read access to the mapped source .tns file.
//
// The file comes from outside, so nothing it says is trusted: every record,
// node, link, reference, pair list and trailer entry is looked up through an
// accessor that checks the index against the section it belongs to (the
// counts of the header) and the bytes against the mapping. An access that
// does not fit throws CTnsSourceFault; the writer's steps catch it and end
// with their own failure code, so a malformed source ends the run through
// its failure path and is never read outside the mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "io/bytes.h"
#include "tns/tns_format.h"

namespace mapclip {

// Raised by CTnsSource when the source does not fit its own offsets.
class CTnsSourceFault : public std::exception {
public:
    const char* what() const noexcept override { return "source .tns does not fit its offsets"; }
};

class CTnsSource {
public:
    // Consecutive nodes or links of one tile record.
    struct Range {
        uint32_t first = 0;
        uint32_t count = 0;
    };

    // Sets up the view from the mapped bytes. False when the header of the
    // file's layout does not fit the mapping; the view is then closed.
    bool Attach(ByteView bytes);
    void Reset();
    bool IsOpen() const { return m_open; }

    bool FullLayout() const { return m_fullLayout; }
    const ByteView& Bytes() const { return m_bytes; }
    uint32_t TileCount() const { return m_tileCount; }
    uint32_t LinkCount() const { return m_linkCount; }
    uint32_t NodeCount() const { return m_nodeCount; }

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
        return LoadU16(At(m_nodeAttributes + static_cast<uint64_t>(node) * tns::kNodeAttributeSize,
                          tns::kNodeAttributeSize));
    }
    // 0-based positions [begin, end) of the node's references in the
    // reference section; empty when the closing entry is not above the
    // node's entry.
    void NodeReferences(uint32_t node, uint64_t& begin, uint64_t& end) const;
    uint16_t Reference(uint64_t position) const {
        if (position >= static_cast<uint64_t>(m_linkCount) * tns::kReferencesPerLink) Fault();
        return LoadU16(At(m_references + position * tns::kReferenceSize, tns::kReferenceSize));
    }

    // Words of a link record.
    uint16_t LinkWord(uint32_t link, size_t offset) const { return LoadU16(Link(link) + offset); }
    const uint8_t* Link(uint32_t link) const {
        if (link >= m_linkCount) Fault();
        return At(m_links + static_cast<uint64_t>(link) * tns::kLinkSize, tns::kLinkSize);
    }
    uint16_t LinkClass(uint32_t link) const {
        return (LinkWord(link, tns::kLinkOffEndBTile) >> tns::kLinkClassShift) & tns::kLinkClassMask;
    }

    // File offset of the pair list of a node of record with the given
    // attribute; the count byte and its pairs must lie in the mapping.
    uint64_t PairList(uint32_t record, uint16_t attribute) const;
    // The count byte and the pair bytes of the list at a file offset.
    const uint8_t* PairListAt(uint64_t offset, uint8_t& count) const;

    // Trailer entries (full layout): N and the first byte of the N entries.
    uint32_t TrailerCount() const { return m_trailerCount; }
    const uint8_t* TrailerEntries() const;

private:
    const uint8_t* Record(uint32_t record) const;
    const uint8_t* At(uint64_t offset, uint64_t length) const {
        if (!m_open || offset > m_bytes.Size() || length > m_bytes.Size() - offset) Fault();
        return m_bytes.Data() + static_cast<size_t>(offset);
    }
    [[noreturn]] static void Fault() { throw CTnsSourceFault(); }

    ByteView m_bytes;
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
