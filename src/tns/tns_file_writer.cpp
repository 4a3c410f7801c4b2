// CTnsWriter: writing the new file, one section after the other. Each
// section writer first checks that the file position is where the header
// says the section begins, then builds the section in memory and writes it.
// Every write is checked: a write that falls short ends the step with its
// failure code, like any other failure raised inside it.
#include <cstring>

#include "io/platform.h"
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

// A section written in pieces: each entry is stored into room the piece
// hands out, and a full piece goes to the file in one write.
class CTnsWriter::PieceWriter {
public:
    explicit PieceWriter(CTnsWriter& writer) : m_writer(writer), m_piece(kWriteChunk) {}

    // Room for the next n bytes (n at most a piece).
    uint8_t* Room(size_t n) {
        if (m_used + n > m_piece.size()) Flush();
        uint8_t* room = m_piece.data() + m_used;
        m_used += n;
        return room;
    }

    void Flush() {
        if (m_used != 0) m_writer.Write(m_piece.data(), m_used);
        m_used = 0;
    }

private:
    CTnsWriter& m_writer;
    std::vector<uint8_t> m_piece;
    size_t m_used = 0;
};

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
        PieceWriter out(*this);
        for (size_t i = 0; i < m_refCount; ++i) StoreU16(out.Room(kReferenceSize), m_refs[i].reference);
        out.Flush();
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
    PieceWriter out(*this);
    for (const uint32_t entry : m_refStarts) StoreU32(out.Room(kReferenceStartSize), entry);
    out.Flush();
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
        PieceWriter out(*this);
        KeptEnd a;
        KeptEnd b;
        int codeA = 0;
        int codeB = 0;
        for (size_t w = 0; w < m_tiles.size(); ++w) {
            for (size_t k = m_tiles[w].firstLink; k < LinksEnd(w); ++k) {
                const uint32_t m = m_keptLinks[k];
                ResolveEnds(w, m, a, b, codeA, codeB);
                uint8_t* link = out.Room(kLinkSize);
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
            }
        }
        out.Flush();
        return kTnsOk;
    } catch (...) {
        return kTnsLinksFailed;
    }
}

// Each kept node's source attribute with the offset of its new pair list.
uint16_t CTnsWriter::WriteNodeAttributes() {
    try {
        if (!AtOffset(kOffNodeAttributeSection)) return kTnsNodeAttributesPosition;
        PieceWriter out(*this);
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
                StoreU16(out.Room(kNodeAttributeSize), value);
                ++written;
            }
        }
        out.Flush();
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
        PieceWriter out(*this);
        for (const TileRecord& t : m_tiles) {
            uint8_t* bytes = out.Room(kTileRecordSize);
            StoreU32(bytes + kRecOffTileId, t.tileId);
            StoreU32(bytes + kRecOffFirstNode, t.firstNode);
            StoreU32(bytes + kRecOffFirstLink, t.firstLink);
            StoreU32(bytes + kRecOffPairStart, t.pairStart);
            StoreU16(bytes + kRecOffBackX, t.backX);
            StoreU16(bytes + kRecOffBackDiagonal, t.backDiagonal);
            StoreU16(bytes + kRecOffForwardX, t.forwardX);
            StoreU16(bytes + kRecOffForwardDiagonal, t.forwardDiagonal);
        }
        out.Flush();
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
        // Complete, the part takes the target's name.
        if (!m_out.Close()) return kTnsTrailerFailed;
        return os::MoveFileReplace(m_partPath.c_str(), m_targetPath.c_str()) ? kTnsOk : kTnsTrailerFailed;
    } catch (...) {
        return kTnsTrailerFailed;
    }
}

}  // namespace mapclip
