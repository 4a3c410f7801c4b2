// CTnsWriter: writing the new file, one section after the other. Each
// section writer first checks that the file position is where the header
// says the section begins, then builds the section in memory and writes it.
// Every write is checked: a write that falls short ends the step with its
// failure code, like any other failure raised inside it.
#include <cstring>

#include "tns/tns_writer.h"

namespace mapclip {

using namespace tns;

namespace {

// Raised by CTnsWriter::Write when the file took fewer bytes than given.
struct WriteFault {};

// Sections are written in pieces of about this many bytes.
constexpr size_t kWriteChunk = 64 * 1024;

uint32_t RoundUpToAlignment(uint32_t n) {
    const uint32_t rest = n % kSectionAlignment;
    return rest ? n + static_cast<uint32_t>(kSectionAlignment - rest) : n;
}

}  // namespace

void CTnsWriter::Write(const void* data, size_t length) {
    if (!m_out.WriteAll(data, length)) throw WriteFault();
}

// Writes the buffer once it holds a chunk, or what it holds when last.
void CTnsWriter::WriteBuffered(std::vector<uint8_t>& buffer, bool last) {
    if (buffer.empty() || (!last && buffer.size() < kWriteChunk)) return;
    Write(buffer.data(), buffer.size());
    buffer.clear();
}

bool CTnsWriter::AtOffset(size_t headerField) {
    return m_out.Tell() == static_cast<int64_t>(LoadU32(m_header + headerField));
}

// The source header is the template: its carried fields stay, the sizes,
// offsets and extent of the new file are filled in. A short-layout file has
// a 104-byte header; its sections overwrite the rest of the 240 bytes
// written.
uint16_t CTnsWriter::WriteHeader() {
    try {
        m_source.CopyHeaderTemplate(m_header);
        const bool full = m_source.FullLayout();
        const auto headerSize = static_cast<uint32_t>(full ? kHeaderSizeFull : kHeaderSizeShort);
        const uint32_t references = headerSize;
        const uint32_t referenceStarts = references + 4 * m_linkCount;
        const uint32_t links =
            referenceStarts + static_cast<uint32_t>(kReferenceStartSize * m_refStarts.size());
        const uint32_t attributes = links + static_cast<uint32_t>(kLinkSize) * m_linkCount;
        const uint32_t pairs = attributes + static_cast<uint32_t>(kNodeAttributeSize) * m_nodeCount +
                               ((m_nodeCount & 1) ? static_cast<uint32_t>(kNodeAttributeSize) : 0);
        const auto pairSectionBytes = static_cast<uint32_t>(m_pairCounts.size() + m_pairBytes.size());
        const uint32_t tileTable = pairs + RoundUpToAlignment(pairSectionBytes);
        // A cut without tiles writes no tile table record, not even the
        // closing one, so its trailer follows the pair section directly.
        const uint32_t trailer =
            tileTable + static_cast<uint32_t>(m_tiles.empty() ? 0 : kTileRecordSize * (m_tiles.size() + 1));

        uint8_t* h = m_header;
        StoreU32(h + kOffTileTableCopy, tileTable);
        StoreU32(h + kOffNodeAttributeBytes, static_cast<uint32_t>(kNodeAttributeSize) * m_nodeCount);
        StoreU32(h + kOffLinkCount, m_linkCount);
        StoreU32(h + kOffNodeCount, m_nodeCount);
        StoreU32(h + kOffPairBytes, static_cast<uint32_t>(m_pairBytes.size()));
        StoreU32(h + kOffTileCount, static_cast<uint32_t>(m_tiles.size()));
        // Edges in base-level units, in 32-bit two's-complement arithmetic.
        const auto units = static_cast<uint32_t>(kUnitsPerTile);
        StoreU32(h + kOffLeft, static_cast<uint32_t>(m_minX) * units);
        StoreU32(h + kOffTop, static_cast<uint32_t>(m_maxY) * units);
        StoreU32(h + kOffRight, static_cast<uint32_t>(m_maxX) * units);
        StoreU32(h + kOffBottom, static_cast<uint32_t>(m_minY) * units);
        StoreU32(h + kOffReferenceSection, references);
        StoreU32(h + kOffReferenceStartSection, referenceStarts);
        StoreU32(h + kOffLinkSection, links);
        StoreU32(h + kOffNodeAttributeSection, attributes);
        StoreU32(h + kOffPairSection, pairs);
        StoreU32(h + kOffTileTable, tileTable);
        StoreU32(h + kOffTrailerOffset, trailer);
        h[kOffCleared] = 0;

        Write(m_header, kHeaderSizeFull);
        if (!full) {
            const int64_t position = m_out.Tell();
            if (position < static_cast<int64_t>(kShortLayoutRewind) ||
                !m_out.Seek(position - static_cast<int64_t>(kShortLayoutRewind)))
                return kTnsHeaderFailed;
        }
        return kTnsOk;
    } catch (...) {
        return kTnsHeaderFailed;
    }
}

uint16_t CTnsWriter::WriteReferences() {
    try {
        if (!AtOffset(kOffReferenceSection)) return kTnsReferencesPosition;
        std::vector<uint8_t> buffer;
        buffer.reserve(kWriteChunk + kReferenceSize);
        for (size_t i = 0; i < m_refCount; ++i) {
            uint8_t bytes[kReferenceSize];
            StoreU16(bytes, m_refs[i].reference);
            buffer.insert(buffer.end(), bytes, bytes + kReferenceSize);
            WriteBuffered(buffer, false);
        }
        WriteBuffered(buffer, true);
        // The lists have served: the pair lists are built.
        m_refs.reset();
        m_refCount = 0;
        // A failure inside the reference starts is one inside this step.
        return WriteReferenceStarts();
    } catch (...) {
        return kTnsReferencesFailed;
    }
}

uint16_t CTnsWriter::WriteReferenceStarts() {
    if (!AtOffset(kOffReferenceStartSection)) return kTnsReferenceStartsPosition;
    std::vector<uint8_t> buffer;
    buffer.reserve(kWriteChunk + kReferenceStartSize);
    for (const uint32_t entry : m_refStarts) {
        uint8_t bytes[kReferenceStartSize];
        StoreU32(bytes, entry);
        buffer.insert(buffer.end(), bytes, bytes + kReferenceStartSize);
        WriteBuffered(buffer, false);
    }
    WriteBuffered(buffer, true);
    std::vector<uint32_t>().swap(m_refStarts);
    return kTnsOk;
}

// Each kept link is its source record with its nodes' local indices moved
// to the new file (the number of kept nodes of the end's tile before the
// node) and its record reference translated.
uint16_t CTnsWriter::WriteLinks() {
    try {
        if (!AtOffset(kOffLinkSection)) return kTnsLinksPosition;
        if (m_keptLinks.size() != m_linkCount || m_recordRefs.size() != m_linkCount) throw CTnsSourceFault();
        std::vector<uint8_t> buffer;
        buffer.reserve(kWriteChunk + kLinkSize);
        KeptEnd a;
        KeptEnd b;
        int codeA = 0;
        int codeB = 0;
        for (size_t w = 0; w < m_tiles.size(); ++w) {
            for (size_t k = m_tiles[w].firstLink; k < LinksEnd(w); ++k) {
                const uint32_t m = m_keptLinks[k];
                ResolveEnds(w, m, a, b, codeA, codeB);
                uint8_t link[kLinkSize];
                std::memcpy(link, m_source.Link(m), kLinkSize);

                const uint16_t endA = LoadU16(link + kLinkOffEndA);
                const uint32_t newA = a.newNode - a.tileFirst;
                const auto keepA = static_cast<uint16_t>(~(kLinkNodeLocalMask << kLinkEndALocalShift));
                StoreU16(link + kLinkOffEndA, static_cast<uint16_t>((endA & keepA) | ((newA & kLinkNodeLocalMask)
                                                                                      << kLinkEndALocalShift)));

                const uint16_t endB = LoadU16(link + kLinkOffEndB);
                const uint32_t newB = b.newNode - b.tileFirst;
                StoreU16(link + kLinkOffEndB,
                         static_cast<uint16_t>((newB << kLinkEndBLocalShift) | (endB & kLinkEndBCarriedMask)));

                StoreU16(link + kLinkOffRecordRef, m_recordRefs[k]);
                buffer.insert(buffer.end(), link, link + kLinkSize);
                WriteBuffered(buffer, false);
            }
        }
        WriteBuffered(buffer, true);
        return kTnsOk;
    } catch (...) {
        return kTnsLinksFailed;
    }
}

// Each kept node's source attribute with the offset of its new pair list.
uint16_t CTnsWriter::WriteNodeAttributes() {
    try {
        if (!AtOffset(kOffNodeAttributeSection)) return kTnsNodeAttributesPosition;
        std::vector<uint8_t> buffer;
        buffer.reserve(kWriteChunk + kNodeAttributeSize);
        size_t written = 0;
        size_t pair = 0;
        for (const TileRecord& tile : m_tiles) {
            for (uint32_t local = 0; local < tile.nodeCount; ++local) {
                const size_t entry = tile.nodesBegin + static_cast<size_t>(local);
                if (m_nodes[entry] < 0) continue;
                while (pair < m_pairSources.size() && m_pairSources[pair].node < entry) ++pair;
                const uint16_t pairOffset = pair < m_pairSources.size() && m_pairSources[pair].node == entry
                                                ? m_pairSources[pair].pairOffset
                                                : kNoPairList;
                const auto value = static_cast<uint16_t>(
                    (pairOffset << kPairOffsetShift) |
                    (m_source.NodeAttribute(tile.sourceFirstNode + local) & kNodeValueMask));
                uint8_t bytes[kNodeAttributeSize];
                StoreU16(bytes, value);
                buffer.insert(buffer.end(), bytes, bytes + kNodeAttributeSize);
                WriteBuffered(buffer, false);
                ++written;
            }
        }
        WriteBuffered(buffer, true);
        if (written % 2 != 0) {
            const uint8_t pad[kNodeAttributeSize] = {kPadByte, kPadByte};
            Write(pad, sizeof pad);
        }
        return kTnsOk;
    } catch (...) {
        return kTnsNodeAttributesFailed;
    }
}

uint16_t CTnsWriter::WritePairLists() {
    try {
        if (!AtOffset(kOffPairSection)) return kTnsPairListsPosition;
        std::vector<uint8_t> section;
        section.reserve(m_pairCounts.size() + m_pairBytes.size());
        size_t next = 0;
        for (const uint8_t count : m_pairCounts) {
            if (count > m_pairBytes.size() - next) throw CTnsSourceFault();
            section.push_back(count);
            section.insert(section.end(), m_pairBytes.begin() + static_cast<ptrdiff_t>(next),
                           m_pairBytes.begin() + static_cast<ptrdiff_t>(next + count));
            next += count;
        }
        Write(section.data(), section.size());
        const size_t rest = section.size() % kSectionAlignment;
        if (rest) {
            const uint8_t pad[kSectionAlignment] = {kPadByte, kPadByte, kPadByte, kPadByte};
            Write(pad, kSectionAlignment - rest);
        }
        return kTnsOk;
    } catch (...) {
        return kTnsPairListsFailed;
    }
}

uint16_t CTnsWriter::WriteTileTable() {
    try {
        if (!AtOffset(kOffTileTable)) return kTnsTileTablePosition;
        if (m_tiles.empty()) return kTnsOk;
        TileRecord closing = m_tiles.back();
        closing.tileId += 1;
        closing.firstNode = m_nodeCount;
        closing.firstLink = m_linkCount;
        closing.pairStart = kNoPairStart;
        m_tiles.push_back(closing);
        for (const TileRecord& t : m_tiles) {
            uint8_t bytes[kTileRecordSize];
            StoreU32(bytes + kRecOffTileId, t.tileId);
            StoreU32(bytes + kRecOffFirstNode, t.firstNode);
            StoreU32(bytes + kRecOffFirstLink, t.firstLink);
            StoreU32(bytes + kRecOffPairStart, t.pairStart);
            StoreU16(bytes + kRecOffBackX, t.backX);
            StoreU16(bytes + kRecOffBackDiagonal, t.backDiagonal);
            StoreU16(bytes + kRecOffForwardX, t.forwardX);
            StoreU16(bytes + kRecOffForwardDiagonal, t.forwardDiagonal);
            Write(bytes, sizeof bytes);
        }
        return kTnsOk;
    } catch (...) {
        return kTnsTileTableFailed;
    }
}

// The source trailer's entries, the mark and the trailer offset + 13. The
// trailer is the last step: the file is closed here, so that a write the
// stream could only complete on its final flush still fails the run.
uint16_t CTnsWriter::WriteTrailer() {
    try {
        if (m_source.FullLayout()) {
            if (!AtOffset(kOffTrailerOffset)) return kTnsTrailerFailed;
            const uint32_t start = LoadU32(m_header + kOffTrailerOffset);
            const uint8_t* entries = m_source.TrailerEntries();
            for (uint32_t i = 0; i < m_source.TrailerCount(); ++i)
                Write(entries + kTrailerEntrySize * static_cast<size_t>(i), kTrailerEntrySize);
            Write(kTrailerMark, kTrailerMarkSize);
            uint8_t self[4];
            StoreU32(self, start + kTrailerSelfOffsetAdd);
            Write(self, sizeof self);
        }
        return m_out.Close() ? kTnsOk : kTnsTrailerFailed;
    } catch (...) {
        return kTnsTrailerFailed;
    }
}

}  // namespace mapclip
