// CTnsFileWriter: writing the new file, one section after the other.
#include "tns/tns_file_writer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "io/bytes.h"
#include "io/file_system.h"
#include "io/parallel.h"
#include "tns/tns_results.h"

namespace mapclip {

using namespace tns;

namespace {

// Raised by CTnsFileWriter::Write when the file took fewer bytes than given.
struct WriteFault {};

// Sections are written in pieces of about this many bytes.
constexpr size_t kWriteChunk = 64 * 1024;
// A batch of pieces encoded at once holds this many per thread.
constexpr size_t kPiecesPerThread = 16;

uint32_t RoundUpToAlignment(uint32_t n) {
    const uint32_t rest = n % kSectionAlignment;
    return rest ? n + static_cast<uint32_t>(kSectionAlignment - rest) : n;
}

}  // namespace

bool CTnsFileWriter::Create(const std::wstring& targetPath) {
    m_targetPath = targetPath;
    m_partPath = m_targetPath + kPartSuffix;
    return m_out.Create(m_partPath.c_str());
}

void CTnsFileWriter::Reset() {
    m_out.Close();
    m_targetPath.clear();
    m_partPath.clear();
}

void CTnsFileWriter::Write(const void* data, size_t length) {
    if (!m_out.WriteAll(data, length)) throw WriteFault();
}

// A section written in pieces: each entry is stored into room the piece
// hands out, and a full piece goes to the file in one write.
class CTnsFileWriter::PieceWriter {
public:
    explicit PieceWriter(CTnsFileWriter& writer) : m_writer(writer), m_piece(kWriteChunk) {}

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
    CTnsFileWriter& m_writer;
    std::vector<uint8_t> m_piece;
    size_t m_used = 0;
};

// A section of count entries of entrySize bytes each, written in the
// pieces a PieceWriter would write (as many whole entries as a piece takes).
// A batch of pieces is encoded at a time, by up to m_threads threads, each
// into its own pieces; then the pieces are written in order on this thread.
// A piece whose encoding failed is not written, nor any after it, and its
// failure is raised: the file holds what one thread would have written
// before the failure.
void CTnsFileWriter::WriteEntries(size_t count, size_t entrySize, const EntryEncoder& encode) {
    const size_t perPiece = kWriteChunk / entrySize;
    const size_t pieceBytes = perPiece * entrySize;
    const size_t threads = m_threads > 1 ? m_threads : 1;
    const size_t perBatch = threads * kPiecesPerThread;
    std::vector<uint8_t> batch(std::min(perBatch, (count + perPiece - 1) / perPiece) * pieceBytes);
    std::vector<std::exception_ptr> failures;
    for (size_t first = 0; first < count; first += perBatch * perPiece) {
        const size_t entries = std::min(perBatch * perPiece, count - first);
        const size_t pieces = (entries + perPiece - 1) / perPiece;
        failures.assign(pieces, nullptr);
        ParallelFor(m_threads, pieces, [&](size_t begin, size_t end) {
            for (size_t piece = begin; piece < end; ++piece) {
                const size_t from = first + piece * perPiece;
                const size_t to = std::min(from + perPiece, first + entries);
                try {
                    encode(from, to, batch.data() + piece * pieceBytes);
                } catch (...) {
                    failures[piece] = std::current_exception();
                    return;
                }
            }
        });
        for (size_t piece = 0; piece < pieces; ++piece) {
            if (failures[piece]) std::rethrow_exception(failures[piece]);
            const size_t from = first + piece * perPiece;
            const size_t to = std::min(from + perPiece, first + entries);
            Write(batch.data() + piece * pieceBytes, (to - from) * entrySize);
        }
    }
}

bool CTnsFileWriter::AtOffset(size_t headerField) {
    return m_out.Tell() == static_cast<int64_t>(LoadU32(m_header + headerField));
}

// The source header is the template: its carried fields stay, the sizes,
// offsets and extent of the new file are filled in. A short-layout file has
// a 104-byte header; its sections overwrite the rest of the 240 bytes
// written.
Status CTnsFileWriter::WriteHeader(const TnsFileInput& in) {
    try {
        in.source.CopyHeaderTemplate(m_header);
        const bool full = in.source.FullLayout();
        const auto headerSize = static_cast<uint32_t>(full ? kHeaderSizeFull : kHeaderSizeShort);
        const uint32_t references = headerSize;
        const uint32_t referenceStarts = references + 4 * in.model.linkCount;
        const uint32_t links =
            referenceStarts + static_cast<uint32_t>(kReferenceStartSize * in.sections.referenceStarts.size());
        const uint32_t attributes = links + static_cast<uint32_t>(kLinkSize) * in.model.linkCount;
        const uint32_t pairs = attributes + static_cast<uint32_t>(kNodeAttributeSize) * in.model.nodeCount +
                               ((in.model.nodeCount & 1) ? static_cast<uint32_t>(kNodeAttributeSize) : 0);
        const auto pairSectionBytes =
            static_cast<uint32_t>(in.sections.pairCounts.size() + in.sections.pairBytes.size());
        const uint32_t tileTable = pairs + RoundUpToAlignment(pairSectionBytes);
        // A cut without tiles writes no tile table record, not even the
        // closing one, so its trailer follows the pair section directly.
        const uint32_t trailer =
            tileTable +
            static_cast<uint32_t>(in.model.tiles.empty() ? 0 : kTileRecordSize * (in.model.tiles.size() + 1));

        uint8_t* h = m_header;
        StoreU32(h + kOffTileTableCopy, tileTable);
        StoreU32(h + kOffNodeAttributeBytes, static_cast<uint32_t>(kNodeAttributeSize) * in.model.nodeCount);
        StoreU32(h + kOffLinkCount, in.model.linkCount);
        StoreU32(h + kOffNodeCount, in.model.nodeCount);
        StoreU32(h + kOffPairBytes, static_cast<uint32_t>(in.sections.pairBytes.size()));
        StoreU32(h + kOffTileCount, static_cast<uint32_t>(in.model.tiles.size()));
        // Edges in base-level units, in 32-bit two's-complement arithmetic.
        const auto units = static_cast<uint32_t>(kUnitsPerTile);
        StoreU32(h + kOffLeft, static_cast<uint32_t>(in.model.minX) * units);
        StoreU32(h + kOffTop, static_cast<uint32_t>(in.model.maxY) * units);
        StoreU32(h + kOffRight, static_cast<uint32_t>(in.model.maxX) * units);
        StoreU32(h + kOffBottom, static_cast<uint32_t>(in.model.minY) * units);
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
    } catch (const WriteFault&) {
        // The header has no code of its own for a failure raised inside:
        // anything but a failed write (memory exhausted) is Finalise's.
        return kTnsHeaderFailed;
    } catch (const CTnsSourceFault&) {
        return kTnsHeaderFailed;
    }
}

Status CTnsFileWriter::WriteReferences(const TnsFileInput& in) {
    try {
        if (!AtOffset(kOffReferenceSection)) return kTnsReferencesPosition;
        const TnsRefSlot* references = in.sections.references.get();
        WriteEntries(in.sections.referenceCount, kReferenceSize,
                     [references](size_t from, size_t to, uint8_t* out) {
                         for (size_t i = from; i < to; ++i, out += kReferenceSize)
                             StoreU16(out, references[i].reference);
                     });
        // A failure inside the reference starts is one inside this step.
        return WriteReferenceStarts(in);
    } catch (...) {
        return kTnsReferencesFailed;
    }
}

Status CTnsFileWriter::WriteReferenceStarts(const TnsFileInput& in) {
    if (!AtOffset(kOffReferenceStartSection)) return kTnsReferenceStartsPosition;
    const std::vector<uint32_t>& starts = in.sections.referenceStarts;
    WriteEntries(starts.size(), kReferenceStartSize, [&starts](size_t from, size_t to, uint8_t* out) {
        for (size_t i = from; i < to; ++i, out += kReferenceStartSize) StoreU32(out, starts[i]);
    });
    return kTnsOk;
}

// Each kept link is its source record with its nodes' local indices moved
// to the new file (the number of kept nodes of the end's tile before the
// node) and its record reference translated.
Status CTnsFileWriter::WriteLinks(const TnsFileInput& in) {
    try {
        if (!AtOffset(kOffLinkSection)) return kTnsLinksOrTrailerPosition;
        const TnsModel& model = in.model;
        const CTnsSource& source = in.source;
        if (model.keptLinks.size() != model.linkCount || model.recordRefs.size() != model.linkCount)
            throw CTnsSourceFault();
        // Tile by tile: the tile of each piece's first link is found by
        // halving, the later ones follow.
        const std::vector<TnsTileRecord>& tiles = model.tiles;
        WriteEntries(
            model.linkCount, kLinkSize, [&model, &source, &tiles](size_t from, size_t to, uint8_t* link) {
                TnsKeptEnd a;
                TnsKeptEnd b;
                int codeA = 0;
                int codeB = 0;
                auto tile =
                    std::upper_bound(tiles.begin(), tiles.end(), from,
                                     [](size_t k, const TnsTileRecord& t) { return k < t.firstLink; });
                if (tile == tiles.begin()) throw CTnsSourceFault();
                auto w = static_cast<size_t>(tile - tiles.begin()) - 1;
                for (size_t k = from; k < to; ++k, link += kLinkSize) {
                    while (k >= model.LinksEnd(w)) ++w;
                    const uint32_t m = model.keptLinks[k];
                    model.ResolveEnds(source, w, m, a, b, codeA, codeB);
                    std::memcpy(link, source.Link(m), kLinkSize);

                    const uint16_t endA = LoadU16(link + kLinkOffEndA);
                    const uint32_t newA = a.newNode - a.tileFirst;
                    const auto keepA = static_cast<uint16_t>(~(kLinkNodeLocalMask << kLinkEndALocalShift));
                    StoreU16(link + kLinkOffEndA,
                             static_cast<uint16_t>((endA & keepA) |
                                                   ((newA & kLinkNodeLocalMask) << kLinkEndALocalShift)));

                    const uint16_t endB = LoadU16(link + kLinkOffEndB);
                    const uint32_t newB = b.newNode - b.tileFirst;
                    StoreU16(link + kLinkOffEndB, static_cast<uint16_t>((newB << kLinkEndBLocalShift) |
                                                                        (endB & kLinkEndBCarriedMask)));

                    StoreU16(link + kLinkOffRecordRef, model.recordRefs[k]);
                }
            });
        return kTnsOk;
    } catch (...) {
        return kTnsLinksFailed;
    }
}

// Each kept node's source attribute with the offset of its new pair list.
Status CTnsFileWriter::WriteNodeAttributes(const TnsFileInput& in) {
    try {
        if (!AtOffset(kOffNodeAttributeSection)) return kTnsNodeAttributesPosition;
        const CTnsSource& source = in.source;
        const TnsModel& model = in.model;
        const std::vector<TnsTileRecord>& tiles = model.tiles;
        const std::vector<TnsPairSource>& pairSources = model.pairSources;
        const uint16_t* const pairOffsets = in.sections.pairOffsets.data();
        // The kept nodes in their new order: tile by tile, the tile's source
        // nodes that were kept. A piece begins at the tile that holds its
        // first node, found by halving, and at that tile's kept node.
        WriteEntries(model.nodeCount, kNodeAttributeSize, [&](size_t from, size_t to, uint8_t* out) {
            const auto holder =
                std::upper_bound(tiles.begin(), tiles.end(), from,
                                 [](size_t g, const TnsTileRecord& t) { return g < t.firstNode; });
            if (holder == tiles.begin()) throw CTnsSourceFault();
            auto w = static_cast<size_t>(holder - tiles.begin()) - 1;
            size_t skip = from - tiles[w].firstNode;
            uint32_t local = 0;
            size_t pair = 0;
            bool pairFound = false;
            for (size_t g = from; g < to; ++g, out += kNodeAttributeSize) {
                // The next kept entry (past skip kept ones at the first).
                size_t entry = 0;
                for (;;) {
                    if (w >= tiles.size()) throw CTnsSourceFault();
                    if (local >= tiles[w].nodeCount) {
                        ++w;
                        local = 0;
                        continue;
                    }
                    entry = tiles[w].nodesBegin + static_cast<size_t>(local);
                    if (entry >= model.nodes.size()) throw CTnsSourceFault();
                    if (model.nodes[entry] >= 0) {
                        if (skip == 0) break;
                        --skip;
                    }
                    ++local;
                }
                if (!pairFound) {
                    pair = static_cast<size_t>(
                        std::lower_bound(pairSources.begin(), pairSources.end(), entry,
                                         [](const TnsPairSource& p, size_t e) { return p.node < e; }) -
                        pairSources.begin());
                    pairFound = true;
                }
                while (pair < pairSources.size() && pairSources[pair].node < entry) ++pair;
                const uint16_t pairOffset = pair < pairSources.size() && pairSources[pair].node == entry
                                                ? pairOffsets[pair]
                                                : kNoPairList;
                StoreU16(out, static_cast<uint16_t>(
                                  (pairOffset << kPairOffsetShift) |
                                  (source.NodeAttribute(tiles[w].sourceFirstNode + local) & kNodeValueMask)));
                ++local;
            }
        });
        if (model.nodeCount % 2 != 0) {
            const uint8_t pad[kNodeAttributeSize] = {kPadByte, kPadByte};
            Write(pad, sizeof pad);
        }
        return kTnsOk;
    } catch (...) {
        return kTnsNodeAttributesFailed;
    }
}

Status CTnsFileWriter::WritePairLists(const TnsFileInput& in) {
    try {
        if (!AtOffset(kOffPairSection)) return kTnsPairListsPosition;
        std::vector<uint8_t> section;
        section.reserve(in.sections.pairCounts.size() + in.sections.pairBytes.size());
        size_t next = 0;
        for (const uint8_t count : in.sections.pairCounts) {
            if (count > in.sections.pairBytes.size() - next) throw CTnsSourceFault();
            section.push_back(count);
            section.insert(section.end(), in.sections.pairBytes.begin() + static_cast<ptrdiff_t>(next),
                           in.sections.pairBytes.begin() + static_cast<ptrdiff_t>(next + count));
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

Status CTnsFileWriter::WriteTileTable(const TnsFileInput& in) {
    try {
        if (!AtOffset(kOffTileTable)) return kTnsTileTablePosition;
        if (in.model.tiles.empty()) return kTnsOk;
        PieceWriter out(*this);
        const auto record = [&out](const TnsTileRecord& t, uint32_t pairStart) {
            uint8_t* bytes = out.Room(kTileRecordSize);
            StoreU32(bytes + kRecOffTileId, t.tileId);
            StoreU32(bytes + kRecOffFirstNode, t.firstNode);
            StoreU32(bytes + kRecOffFirstLink, t.firstLink);
            StoreU32(bytes + kRecOffPairStart, pairStart);
            StoreU16(bytes + kRecOffBackX, t.backX);
            StoreU16(bytes + kRecOffBackDiagonal, t.backDiagonal);
            StoreU16(bytes + kRecOffForwardX, t.forwardX);
            StoreU16(bytes + kRecOffForwardDiagonal, t.forwardDiagonal);
        };
        const std::vector<TnsTileRecord>& tiles = in.model.tiles;
        for (size_t i = 0; i < tiles.size(); ++i) record(tiles[i], in.sections.tilePairStarts[i]);
        // The closing record: the last one's steps, the totals, no pair
        // start.
        TnsTileRecord closing = tiles.back();
        closing.tileId += 1;
        closing.firstNode = in.model.nodeCount;
        closing.firstLink = in.model.linkCount;
        record(closing, kNoPairStart);
        out.Flush();
        return kTnsOk;
    } catch (...) {
        return kTnsTileTableFailed;
    }
}

// The source trailer's entries, the mark and the trailer offset + 13. The
// trailer is the last step: the file is closed here, so that a write the
// stream could only complete on its final flush still fails the run.
Status CTnsFileWriter::WriteTrailer(const TnsFileInput& in) {
    try {
        if (in.source.FullLayout()) {
            if (!AtOffset(kOffTrailerOffset)) return kTnsLinksOrTrailerPosition;
            const uint32_t start = LoadU32(m_header + kOffTrailerOffset);
            const uint8_t* entries = in.source.TrailerEntries();
            for (uint32_t i = 0; i < in.source.TrailerCount(); ++i)
                Write(entries + kTrailerEntrySize * static_cast<size_t>(i), kTrailerEntrySize);
            Write(kTrailerMark, kTrailerMarkSize);
            uint8_t self[4];
            StoreU32(self, start + kTrailerSelfOffsetAdd);
            Write(self, sizeof self);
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
