// CTnsFileWriter: the sections' part files, and the new file joined from
// them.
#include "tns/tns_file_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "io/bytes.h"
#include "io/file_system.h"
#include "tns/tns_results.h"

namespace mapclip {

using namespace tns;

namespace {

// Raised by CTnsFileWriter::Write when the file took fewer bytes than given.
struct WriteFault {};

// Sections are written in pieces of this many bytes, and parts appended in
// pieces of the same size.
constexpr size_t kWriteChunk = 64 * 1024;

uint32_t RoundUpToAlignment(uint32_t n) {
    const uint32_t rest = n % kSectionAlignment;
    return rest ? n + static_cast<uint32_t>(kSectionAlignment - rest) : n;
}

size_t Index(TnsSection section) {
    return static_cast<size_t>(section);
}

}  // namespace

bool CTnsFileWriter::Create(const std::wstring& targetPath) {
    m_targetPath = targetPath;
    m_partPath = m_targetPath + kPartSuffix;
    for (int i = 0; i < kSectionParts; ++i) m_sections[i + 1].path = m_targetPath + kSectionSuffixes[i];
    return m_out.Create(m_partPath.c_str());
}

void CTnsFileWriter::Close() {
    m_out.Close();
    for (Section& s : m_sections) s.file.Close();
}

void CTnsFileWriter::Reset() {
    Close();
    m_targetPath.clear();
    m_partPath.clear();
    for (Section& s : m_sections) {
        s.path.clear();
        s.pending.clear();
        s.size = 0;
    }
}

void CTnsFileWriter::Write(const void* data, size_t length) {
    if (!m_out.WriteAll(data, length)) throw WriteFault();
}

COutFile& CTnsFileWriter::FileOf(TnsSection section) {
    return section == TnsSection::kReferences ? m_out : m_sections[Index(section)].file;
}

void CTnsFileWriter::Begin(bool fullLayout) {
    m_fullLayout = fullLayout;
    for (Section& s : m_sections) {
        s.pending.clear();
        s.pending.reserve(kWriteChunk);
        s.size = 0;
    }
    for (int i = 1; i < kTnsSectionCount; ++i) {
        const auto section = static_cast<TnsSection>(i);
        bool created = false;
        try {
            created = m_sections[i].file.Create(m_sections[i].path.c_str());
        } catch (...) {
        }
        if (!created) throw CTnsSectionFault(section);
    }
    // The header's room, filled in once the sections' sizes are known.
    const uint8_t room[kHeaderSizeFull] = {};
    Append(TnsSection::kReferences, room, fullLayout ? kHeaderSizeFull : kHeaderSizeShort);
    m_sections[Index(TnsSection::kReferences)].size = 0;
}

// Bytes go to the file a piece at a time, so that the writes are the same
// however the bytes were handed over.
void CTnsFileWriter::Append(TnsSection section, const uint8_t* bytes, size_t length) {
    Section& s = m_sections[Index(section)];
    s.size += length;
    while (length > 0) {
        const size_t take = std::min(length, kWriteChunk - s.pending.size());
        if (s.pending.empty() && take == kWriteChunk) {
            WritePiece(section, bytes, take);
        } else {
            s.pending.insert(s.pending.end(), bytes, bytes + take);
            if (s.pending.size() == kWriteChunk) {
                WritePiece(section, s.pending.data(), s.pending.size());
                s.pending.clear();
            }
        }
        bytes += take;
        length -= take;
    }
}

void CTnsFileWriter::WritePiece(TnsSection section, const uint8_t* bytes, size_t length) {
    bool written = false;
    try {
        written = FileOf(section).WriteAll(bytes, length);
    } catch (...) {
    }
    if (!written) throw CTnsSectionFault(section);
}

void CTnsFileWriter::Flush(TnsSection section) {
    Section& s = m_sections[Index(section)];
    if (s.pending.empty()) return;
    WritePiece(section, s.pending.data(), s.pending.size());
    s.pending.clear();
}

void CTnsFileWriter::Join(TnsSection section) {
    Flush(section);
    Section& s = m_sections[Index(section)];
    if (!s.file.Close()) throw CTnsSectionFault(section);
    std::FILE* in = Files().OpenForReading(s.path.c_str());
    if (!in) throw CTnsSectionFault(section);
    std::vector<uint8_t> piece(kWriteChunk);
    uint64_t copied = 0;
    bool complete = true;
    try {
        for (;;) {
            const size_t got = std::fread(piece.data(), 1, piece.size(), in);
            if (got > 0 && !m_out.WriteAll(piece.data(), got)) {
                complete = false;
                break;
            }
            copied += got;
            if (got < piece.size()) {
                complete = std::ferror(in) == 0;
                break;
            }
        }
    } catch (...) {
        complete = false;
    }
    std::fclose(in);
    // A part that did not reach the file whole stays on disk.
    if (!complete || copied != s.size) throw CTnsSectionFault(section);
    if (!Files().Remove(s.path.c_str())) throw CTnsSectionFault(section);
}

bool CTnsFileWriter::AtOffset(size_t headerField) {
    return m_out.Tell() == static_cast<int64_t>(LoadU32(m_header + headerField));
}

// The source header is the template: its carried fields stay, the sizes,
// offsets and extent of the new file are filled in. A short-layout file has
// a 104-byte header; the rest of the 240-byte template stands after its
// sections when they end before byte 240 (WriteTrailer).
Status CTnsFileWriter::WriteHeader(const CTnsSource& source, const TnsTotals& model) {
    // The references still held go to the file first (a failure there is
    // the references' own).
    Flush(TnsSection::kReferences);
    try {
        source.CopyHeaderTemplate(m_header);
        const auto headerSize = static_cast<uint32_t>(m_fullLayout ? kHeaderSizeFull : kHeaderSizeShort);
        const uint32_t references = headerSize;
        const uint32_t referenceStarts = references + 4 * model.linkCount;
        const uint32_t startEntries = model.nodeCount != 0 ? model.nodeCount + 1 : 0;
        const uint32_t links = referenceStarts + static_cast<uint32_t>(kReferenceStartSize) * startEntries;
        const uint32_t attributes = links + static_cast<uint32_t>(kLinkSize) * model.linkCount;
        const uint32_t pairs = attributes + static_cast<uint32_t>(kNodeAttributeSize) * model.nodeCount +
                               ((model.nodeCount & 1) ? static_cast<uint32_t>(kNodeAttributeSize) : 0);
        const uint32_t tileTable = pairs + RoundUpToAlignment(model.pairTotal);
        const auto tiles = static_cast<uint32_t>(model.tileCount);
        // A cut without tiles writes no tile table record, not even the
        // closing one, so its trailer follows the pair section directly.
        const uint32_t trailer =
            tileTable + (tiles == 0 ? 0 : static_cast<uint32_t>(kTileRecordSize) * (tiles + 1));

        uint8_t* h = m_header;
        StoreU32(h + kOffTileTableCopy, tileTable);
        StoreU32(h + kOffNodeAttributeBytes, static_cast<uint32_t>(kNodeAttributeSize) * model.nodeCount);
        StoreU32(h + kOffLinkCount, model.linkCount);
        StoreU32(h + kOffNodeCount, model.nodeCount);
        StoreU32(h + kOffPairBytes, model.pairBytes);
        StoreU32(h + kOffTileCount, tiles);
        // Edges in base-level units, in 32-bit two's-complement arithmetic.
        const auto units = static_cast<uint32_t>(kUnitsPerTile);
        StoreU32(h + kOffLeft, static_cast<uint32_t>(model.minX) * units);
        StoreU32(h + kOffTop, static_cast<uint32_t>(model.maxY) * units);
        StoreU32(h + kOffRight, static_cast<uint32_t>(model.maxX) * units);
        StoreU32(h + kOffBottom, static_cast<uint32_t>(model.minY) * units);
        StoreU32(h + kOffReferenceSection, references);
        StoreU32(h + kOffReferenceStartSection, referenceStarts);
        StoreU32(h + kOffLinkSection, links);
        StoreU32(h + kOffNodeAttributeSection, attributes);
        StoreU32(h + kOffPairSection, pairs);
        StoreU32(h + kOffTileTable, tileTable);
        StoreU32(h + kOffTrailerOffset, trailer);
        h[kOffCleared] = 0;

        const int64_t end = m_out.Tell();
        if (end < 0 || !m_out.Seek(0)) return kTnsHeaderFailed;
        Write(m_header, headerSize);
        if (!m_out.Seek(end)) return kTnsHeaderFailed;
        return kTnsOk;
    } catch (const WriteFault&) {
        // The header has no code of its own for a failure raised inside:
        // anything but a failed write (memory exhausted) is Finalise's.
        return kTnsHeaderFailed;
    } catch (const CTnsSourceFault&) {
        return kTnsHeaderFailed;
    }
}

Status CTnsFileWriter::WriteReferences(const TnsTotals& model) {
    try {
        if (!AtOffset(kOffReferenceStartSection)) return kTnsReferenceStartsPosition;
        Join(TnsSection::kReferenceStarts);
        if (model.nodeCount != 0) {
            uint8_t closing[kReferenceStartSize];
            StoreU32(closing, static_cast<uint32_t>(model.references) + 1);
            Write(closing, sizeof closing);
        }
        return kTnsOk;
    } catch (...) {
        return kTnsReferencesFailed;
    }
}

Status CTnsFileWriter::WriteLinks() {
    try {
        if (!AtOffset(kOffLinkSection)) return kTnsLinksOrTrailerPosition;
        Join(TnsSection::kLinks);
        return kTnsOk;
    } catch (...) {
        return kTnsLinksFailed;
    }
}

Status CTnsFileWriter::WriteNodeAttributes(const TnsTotals& model) {
    try {
        if (!AtOffset(kOffNodeAttributeSection)) return kTnsNodeAttributesPosition;
        Join(TnsSection::kNodeAttributes);
        if (model.nodeCount % 2 != 0) {
            const uint8_t pad[kNodeAttributeSize] = {kPadByte, kPadByte};
            Write(pad, sizeof pad);
        }
        return kTnsOk;
    } catch (...) {
        return kTnsNodeAttributesFailed;
    }
}

Status CTnsFileWriter::WritePairLists(const TnsTotals& model) {
    try {
        if (!AtOffset(kOffPairSection)) return kTnsPairListsPosition;
        Join(TnsSection::kPairLists);
        const size_t rest = model.pairTotal % kSectionAlignment;
        if (rest) {
            const uint8_t pad[kSectionAlignment] = {kPadByte, kPadByte, kPadByte, kPadByte};
            Write(pad, kSectionAlignment - rest);
        }
        return kTnsOk;
    } catch (...) {
        return kTnsPairListsFailed;
    }
}

Status CTnsFileWriter::WriteTileTable(const TnsTotals& model) {
    try {
        if (!AtOffset(kOffTileTable)) return kTnsTileTablePosition;
        Join(TnsSection::kTileTable);
        if (model.tileCount == 0) return kTnsOk;
        // The closing record: the last one's steps, the totals, no pair
        // start.
        const TnsTileRecord& last = model.lastTile;
        uint8_t bytes[kTileRecordSize];
        StoreU32(bytes + kRecOffTileId, last.tileId + 1);
        StoreU32(bytes + kRecOffFirstNode, model.nodeCount);
        StoreU32(bytes + kRecOffFirstLink, model.linkCount);
        StoreU32(bytes + kRecOffPairStart, kNoPairStart);
        StoreU16(bytes + kRecOffBackX, last.backX);
        StoreU16(bytes + kRecOffBackDiagonal, last.backDiagonal);
        StoreU16(bytes + kRecOffForwardX, last.forwardX);
        StoreU16(bytes + kRecOffForwardDiagonal, last.forwardDiagonal);
        Write(bytes, sizeof bytes);
        return kTnsOk;
    } catch (...) {
        return kTnsTileTableFailed;
    }
}

// The source trailer's entries, the mark and the trailer offset + 13. The
// trailer is the last step: the file is closed here, so that a write the
// stream could only complete on its final flush still fails the run.
Status CTnsFileWriter::WriteTrailer(const CTnsSource& source) {
    try {
        if (m_fullLayout) {
            if (!AtOffset(kOffTrailerOffset)) return kTnsLinksOrTrailerPosition;
            const uint32_t start = LoadU32(m_header + kOffTrailerOffset);
            if (!source.TrailerFits()) return kTnsLinksOrTrailerPosition;
            for (uint32_t i = 0; i < source.TrailerCount(); ++i) {
                uint8_t entry[kTrailerEntrySize];
                StoreU32(entry, source.TrailerEntry(i));
                Write(entry, kTrailerEntrySize);
            }
            Write(kTrailerMark, kTrailerMarkSize);
            uint8_t self[4];
            StoreU32(self, start + kTrailerSelfOffsetAdd);
            Write(self, sizeof self);
        } else {
            // A short-layout file whose sections end before byte 240 keeps
            // the rest of the header's template after them.
            const int64_t end = m_out.Tell();
            if (end < 0) return kTnsLinksOrTrailerPosition;
            if (end < static_cast<int64_t>(kHeaderSizeFull))
                Write(m_header + end, kHeaderSizeFull - static_cast<size_t>(end));
        }
        // Complete, the part waits under its name until the run places it
        // with the other files of the map.
        return m_out.Close() ? kTnsOk : kTnsLinksOrTrailerPosition;
    } catch (const WriteFault&) {
        // As for the header: a write that failed or a trailer the source
        // does not hold is this step's; memory exhausted is Finalise's.
        return kTnsLinksOrTrailerPosition;
    } catch (const CTnsSourceFault&) {
        return kTnsLinksOrTrailerPosition;
    }
}

}  // namespace mapclip
