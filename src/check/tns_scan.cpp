// CTnsScan: the checks of a .tns network file on its own (header, section
// layout, tile table and steps, links, reference lists, pair lists,
// trailer) and of its record references against the base level.
#include "check/tns_scan.h"

#include <algorithm>
#include <cstring>

#include "check/level_scan.h"
#include "io/file_helpers.h"
#include "io/platform.h"
#include "tns/tns_format.h"

namespace mapclip::check {

using namespace tns;

namespace {

// The header fields of the section offsets, in section order, with names
// for messages.
struct SectionField {
    // Position in the header of the 32-bit field that holds the section's offset, so a finding can
    // point at the field itself and not at the section.
    size_t field;
    const char* name;
};
// The order is relied on twice. CheckWrittenHeader expects entry k + 1 to start where entry k
// ends, and ReadHeader pushes the header first, so entry k here becomes m_sections[k + 1].
constexpr SectionField kSections[] = {
    {kOffReferenceSection, "reference section"}, {kOffReferenceStartSection, "reference start section"},
    {kOffLinkSection, "link section"},           {kOffNodeAttributeSection, "node attribute section"},
    {kOffPairSection, "pair section"},           {kOffTileTable, "tile table"},
};

// Steps are 16-bit distances in records.
constexpr uint64_t kMaxStep = 0xFFFF;

// Takes a length, not a file offset, because the padding of the pair section is counted from its
// own start. A length of 5 gives 8, and 8 stays 8.
uint64_t RoundUp4(uint64_t v) {
    return (v + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment;
}

// Multiplies as unsigned and keeps the low 32 bits, so large or negative tile numbers wrap instead
// of overflowing a signed type. The -1 that stands for an empty table comes out as minus one tile.
int32_t Units(int64_t tiles) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(tiles) * kUnitsPerTile));
}

// The same code points in opposite directions depending on who holds it: links look backward
// through the table (ReadLinks), references look forward (CheckReferences). The flag picks the
// wording that fits the caller.
const char* CodeName(int code, bool backward) {
    switch (code) {
        case kCodeX:
            return backward ? "1 (the tile TileId - 100000)" : "1 (the tile TileId + 100000)";
        case kCodeDiagonal:
            return backward ? "2 (the tile TileId - 100001)" : "2 (the tile TileId + 100001)";
        case kCodeAdjacent:
            return backward ? "3 (the record before)" : "3 (the record after)";
        default:
            return "0 (its own tile)";
    }
}

}  // namespace

// Gives both numberings: number counts through the whole file, local starts at 0 in the tile.
// Links and references store local numbers, while the tile table's first nodes and links use
// file-wide ones.
std::string TnsPlace(const char* what, uint64_t number, uint64_t local, uint32_t tileId) {
    return Say(what, " ", number, " (", local, " in ", TileName(tileId), ")");
}

// The kind matters here for one thing: a cut-out is also held to the layout and padding the writer
// produces. For other kinds those checks are skipped and just the rules of the format apply.
CTnsScan::CTnsScan(const std::wstring& path, Report& report, MapKind kind)
    : m_path(path), m_name(os::Narrow(path.c_str())), m_report(report), m_cutOut(kind == MapKind::CutOut) {}

// Returns the finding so that the caller can chain the place and the values onto it (At, Compare,
// Found). The file name goes into both the text and the finding's own field.
Finding& CTnsScan::Error(const std::string& what) {
    return m_report.Add(m_name + ": " + what).In(m_name);
}
Finding& CTnsScan::Note(const std::string& what) {
    return m_report.Note(m_name + ": " + what).In(m_name);
}

// The product is formed in 64 bits, since r is 64 bits wide. r may equal the tile count, which
// addresses the closing record; ReadTileTable does this when it reports on the last tile.
uint64_t CTnsScan::TileRecordAt(uint64_t r) const {
    return m_tileTable + kTileRecordSize * r;
}
uint64_t CTnsScan::LinkAt(uint64_t m) const {
    return m_linkSection + kLinkSize * m;
}
uint64_t CTnsScan::NodeAt(uint64_t g) const {
    return m_attributes + kNodeAttributeSize * g;
}
uint64_t CTnsScan::ReferenceAt(uint64_t p) const {
    return m_references + kReferenceSize * p;
}

// Depends on m_full, so it means something only after ReadHeader has looked at the two version
// fields.
uint32_t CTnsScan::HeaderSize() const {
    return static_cast<uint32_t>(m_full ? kHeaderSizeFull : kHeaderSizeShort);
}

// Indexes m_tiles directly: r must be below the tile count, so the closing record cannot be named
// this way.
std::string CTnsScan::TileText(uint32_t r) const {
    return Say("tile record ", r, " (", TileName(m_tiles[r].tileId), ")");
}

// Binary search, which needs strictly ascending TileIds. ReadTileTable returns false for a table
// out of order, and Check then does not get as far as CheckSteps, which relies on this. Returns -1
// when the table has no such tile.
int64_t CTnsScan::RecordOf(uint32_t tileId) const {
    const auto it = std::lower_bound(m_tiles.begin(), m_tiles.end(), tileId,
                                     [](const TnsTileRecord& t, uint32_t id) { return t.tileId < id; });
    return it != m_tiles.end() && it->tileId == tileId ? it - m_tiles.begin() : -1;
}

// Follows a link's code from its own record r to the record that holds the end node. A step of 0
// means there is no such neighbour, and a step larger than r would leave the table at the front;
// both give -1. With r = 5, a back x step of 3 leads to record 2, a step of 6 to -1.
int64_t CTnsScan::Backward(uint32_t r, int code) const {
    const TnsTileRecord& t = m_tiles[r];
    switch (code) {
        case kCodeSelf:
            return r;
        case kCodeX:
            return t.backX && t.backX <= r ? static_cast<int64_t>(r) - t.backX : -1;
        case kCodeDiagonal:
            return t.backDiagonal && t.backDiagonal <= r ? static_cast<int64_t>(r) - t.backDiagonal : -1;
        // The adjacent code has no stored step: it means the record just before in the table, so
        // the first record has none.
        default:
            return r > 0 ? static_cast<int64_t>(r) - 1 : -1;
    }
}

// The mirror of Backward, used for references: a link names nodes in its own or earlier records,
// so a node finds its links in its own or later ones. The sums are 64-bit, so a step near the end
// of the table cannot wrap round to a valid record.
int64_t CTnsScan::Forward(uint32_t r, int code) const {
    const TnsTileRecord& t = m_tiles[r];
    const uint64_t count = m_tiles.size();
    switch (code) {
        case kCodeSelf:
            return r;
        case kCodeX:
            return t.forwardX && r + uint64_t{t.forwardX} < count ? static_cast<int64_t>(r) + t.forwardX : -1;
        case kCodeDiagonal:
            return t.forwardDiagonal && r + uint64_t{t.forwardDiagonal} < count
                       ? static_cast<int64_t>(r) + t.forwardDiagonal
                       : -1;
        default:
            return r + uint64_t{1} < count ? static_cast<int64_t>(r) + 1 : -1;
    }
}

// The view holds the count byte followed by that many pair bytes. It is empty for an unknown node
// and for one without a usable list: CheckPairLists sets the position only for lists that lie
// wholly within the pair section's room.
ByteView CTnsScan::PairList(uint32_t node) const {
    if (node >= m_nodes.size() || m_nodes[node].pairList < 0) return {};
    const auto at = static_cast<size_t>(m_nodes[node].pairList);
    uint8_t n = 0;
    if (!m_bytes.ReadU8(at, n)) return {};
    return m_bytes.Sub(at, size_t{1} + n);
}

// Runs the checks in the order they depend on each other. The result says whether the header and
// the section layout could be read, not whether the file is free of findings: a broken tile table
// still returns true, but leaves m_decoded unset.
bool CTnsScan::Check() {
    if (!ReadHeader()) {
        ReportProgress(m_bytes.Size());
        return false;
    }
    const bool table = ReadTileTable();
    ReportProgress(m_sections[kTableSection].size);
    // Links, references and pair lists are all reached through the ranges of the tile records, so
    // none of them can be read when the table is unsound.
    if (table) {
        CheckSteps();
        // Has to come before CheckReferences, which compares every reference with the end nodes
        // worked out here.
        ReadLinks();
        ReportProgress(m_sections[kLinkSection].size);
        const bool refs = ReadReferenceStarts();
        if (refs) CheckReferences();
        ReportProgress(m_sections[kReferenceSection].size + m_sections[kStartSection].size);
        CheckPairLists();
        // Set when the table and the reference starts could be read. Single links or references
        // may still have been rejected; those keep negative numbers in their entries.
        m_decoded = refs;
    }
    // Needs no more than header fields, so it also runs after a failed tile table.
    CheckTrailer();
    // Must follow CheckPairLists, which works out the size of the pair section. Until then that
    // size is 0 and this check returns at once.
    CheckPairSectionOverlaps();
    ReportProgress(m_bytes.Size());
    return true;
}

// The section sizes come from the file and may overlap or add up to more than it holds, so the
// running total is capped at the file size. With 900 of 1000 bytes reported, a call with 300
// advances by 100. Passing the whole file size therefore completes the progress from any state.
void CTnsScan::ReportProgress(uint64_t bytes) {
    if (!m_progress) return;
    const uint64_t upTo = std::min<uint64_t>(m_progressed + bytes, m_bytes.Size());
    m_progress->Advance(upTo - m_progressed);
    m_progressed = upTo;
}

// Loads the counts and offsets, and decides whether anything behind them may be read. False means
// that later steps must not touch the sections; they index the mapped bytes directly and count on
// the fit tests made here.
bool CTnsScan::ReadHeader() {
    if (!FileExists(m_path.c_str())) {
        Error("the network file does not exist or cannot be opened");
        return false;
    }
    if (!m_file.OpenFile(m_path.c_str(), true, 0, -1)) {
        Error("the network file cannot be mapped (an empty file cannot)");
        return false;
    }
    m_bytes = m_file.Bytes();
    const ByteView& b = m_bytes;
    // Has to come before the raw loads below, which read header fields without a bounds check.
    if (b.Size() < kHeaderSizeShort) {
        Error(Say("the file is ", b.Size(), " bytes long, shorter than the short header (", kHeaderSizeShort,
                  " bytes)"))
            .Compare(kHeaderSizeShort, b.Size());
        return false;
    }
    const uint8_t* h = b.Data();
    const uint16_t versionA = LoadU16(h + kOffVersionA), versionB = LoadU16(h + kOffVersionB);
    // Both version fields must reach the limit; one alone leaves the file in the short layout.
    // This decides the header size and whether there is a trailer.
    m_full = versionA >= kFullLayoutVersion && versionB >= kFullLayoutVersion;
    if (m_full && b.Size() < kHeaderSizeFull) {
        Error(Say("the file is ", b.Size(), " bytes long, shorter than the full header (", kHeaderSizeFull,
                  " bytes) that its version fields (", versionA, ", ", versionB, ") call for"))
            .At(kOffVersionA)
            .Compare(kHeaderSizeFull, b.Size());
        return false;
    }
    m_linkCount = LoadU32(h + kOffLinkCount);
    m_nodeCount = LoadU32(h + kOffNodeCount);
    m_pairBytes = LoadU32(h + kOffPairBytes);
    m_tileCount = LoadU32(h + kOffTileCount);
    m_references = LoadU32(h + kOffReferenceSection);
    m_referenceStarts = LoadU32(h + kOffReferenceStartSection);
    m_linkSection = LoadU32(h + kOffLinkSection);
    m_attributes = LoadU32(h + kOffNodeAttributeSection);
    m_pairs = LoadU32(h + kOffPairSection);
    m_tileTable = LoadU32(h + kOffTileTable);
    if (m_full) {
        m_trailerCount = LoadU32(h + kOffTrailerCount);
        m_trailer = LoadU32(h + kOffTrailerOffset);
    }

    // Widened to 64 bits before the sizes are computed: a 32-bit count times a record size could
    // wrap to a small number and make a section seem to fit.
    const uint64_t links = m_linkCount, nodes = m_nodeCount;
    // One start entry per node plus a closing one that marks the end of the last list, so 3 nodes
    // need 4 entries. Without nodes there is no closing entry either.
    const uint64_t startEntries = nodes ? nodes + 1 : 0;
    const uint64_t sizes[] = {kReferencesPerLink * kReferenceSize * links, kReferenceStartSize * startEntries,
                              kLinkSize * links, kNodeAttributeSize * nodes};
    const uint32_t offsets[] = {m_references, m_referenceStarts, m_linkSection,
                                m_attributes, m_pairs,           m_tileTable};
    // Runs before the fit test because it compares numbers and reads header bytes only, so it can
    // still report on a file whose sections do not fit.
    if (m_cutOut) CheckWrittenHeader(sizes, offsets);

    // The sections must lie in the file before anything in them is read.
    bool fits = true;
    // The table has one closing record after the tiles, so 2 tiles take 3 records. An empty table
    // takes no bytes at all.
    const uint64_t tableBytes = m_tileCount ? kTileRecordSize * (uint64_t{m_tileCount} + 1) : 0;
    // The 0 is the pair section, whose length is not stored as a section size; CheckPairLists
    // fills it in from the lists it finds. Until then the fit test covers just its start.
    const uint64_t all[] = {sizes[0], sizes[1], sizes[2], sizes[3], 0, tableBytes};
    m_sections.clear();
    m_sections.push_back({"header", 0, HeaderSize()});
    for (size_t k = 0; k < 6; ++k) {
        m_sections.push_back({kSections[k].name, offsets[k], all[k]});
        // The cap matters where size_t has 32 bits: a plain cast would cut a huge size down to a
        // small one that fits, while the capped value stays too large.
        if (!b.Contains(offsets[k], static_cast<size_t>(std::min<uint64_t>(all[k], SIZE_MAX)))) {
            Error(Say("the ", kSections[k].name, " at ", offsets[k], " (", all[k], " bytes for ", m_linkCount,
                      " links, ", m_nodeCount, " nodes and ", m_tileCount,
                      " tiles) does not fit the file of ", b.Size(), " bytes"))
                .At(kSections[k].field)
                .Found(offsets[k]);
            fits = false;
        }
    }
    // The trailer is entries, mark and a 4-byte last field. It joins the list for the overlap
    // check but is not tested for fit here, as CheckTrailer does that and a bad trailer need not
    // stop the other checks.
    if (m_full)
        m_sections.push_back(
            {"trailer", m_trailer, uint64_t{kTrailerEntrySize} * m_trailerCount + kTrailerMarkSize + 4});
    // Works on offsets and sizes alone, so it may run even when a section was found not to fit.
    CheckOverlaps();

    // The pair lists' room: up to the tile table, which the writer puts
    // right after them; in a source, up to the next section that holds
    // anything, or the end of the file.
    if (m_cutOut) {
        // With the table in front of the pair section there would be no room for the lists.
        // CheckWrittenHeader has reported it already, so this just stops the reading.
        if (m_tileTable < m_pairs) fits = false;
        m_pairLimit = m_tileTable;
    } else {
        m_pairLimit = b.Size();
        for (const Section& other : m_sections) {
            // The pair section does not limit itself, since its size is still 0 here. Another
            // section that starts exactly at m_pairs leaves no room, and every pair list is then
            // reported as running past it.
            if (other.size > 0 && other.offset >= m_pairs) m_pairLimit = std::min(m_pairLimit, other.offset);
        }
    }
    return fits;
}

// What the writer computes and fills in: every section directly after the
// one before from the end of the header, the pair section padded to a
// multiple of 4, the fields at 16 and 20, the cleared byte. Each offset is
// compared with the end of the section before as its own field places it,
// so one wrong field gives one finding.
void CTnsScan::CheckWrittenHeader(const uint64_t (&sizes)[4], const uint32_t (&offsets)[6]) {
    const uint8_t* h = m_bytes.Data();
    const uint64_t nodes = m_nodeCount;
    // The first section has none before it to be compared with, so it is held against the end of
    // the header.
    if (m_references != HeaderSize())
        Error(Say("the reference section offset (at ", kOffReferenceSection, ") is ", m_references,
                  ", not the header size ", HeaderSize()))
            .At(kOffReferenceSection)
            .Compare(HeaderSize(), m_references);
    // Covers the four sections whose sizes follow from the counts, and so the offsets up to the
    // pair section. The tile table comes after the pair lists, whose length is not known yet; it
    // gets the looser test below and the exact one in CheckPairLists.
    for (size_t k = 0; k < 4; ++k) {
        // The writer pads an odd number of node attributes with "##".
        const uint64_t padding = k == 3 && nodes % 2 ? 2 : 0;
        // With the attributes at 1000 and 3 nodes, this is 1000 + 6 + 2 for the padding, so the
        // pair section must start at 1008.
        const uint64_t end = uint64_t{offsets[k]} + sizes[k] + padding;
        if (offsets[k + 1] != end)
            Error(Say("the ", kSections[k + 1].name, " offset (at ", kSections[k + 1].field, ") is ",
                      offsets[k + 1], ", but the ", kSections[k].name, " at ", offsets[k], " ends at ", end))
                .At(kSections[k + 1].field)
                .Compare(end, offsets[k + 1]);
    }
    // The order test comes first so that the subtraction cannot wrap. The distance is what must be
    // a multiple of 4, not the offset: a pair section at 1002 with the table at 1010 passes.
    if (m_tileTable < m_pairs || (m_tileTable - m_pairs) % kSectionAlignment != 0)
        Error(Say("the tile table offset (at ", kOffTileTable, ") is ", m_tileTable, ": the pair section at ",
                  m_pairs, " must end there, padded to a multiple of 4 bytes from its start"))
            .At(kOffTileTable)
            .Found(m_tileTable);
    const uint32_t copy = LoadU32(h + kOffTileTableCopy);
    if (copy != m_tileTable)
        Error(Say("the tile table offset copy (at ", kOffTileTableCopy, ") is ", copy, ", not ", m_tileTable,
                  " as at ", kOffTileTable))
            .At(kOffTileTableCopy)
            .Compare(m_tileTable, copy);
    // Counts the attributes without the padding after them: 3 nodes give 6 here, although the
    // section takes 8 bytes.
    const uint32_t attributeField = LoadU32(h + kOffNodeAttributeBytes);
    if (attributeField != 2 * nodes)
        Error(Say("the node attribute bytes (at ", kOffNodeAttributeBytes, ") are ", attributeField,
                  ", not 2 x ", nodes, " nodes"))
            .At(kOffNodeAttributeBytes)
            .Compare(2 * nodes, attributeField);
    if (m_full && h[kOffCleared] != 0)
        Error(Say("header byte ", kOffCleared, " is ", int{h[kOffCleared]}, ", not 0"))
            .At(kOffCleared)
            .Compare(0, int{h[kOffCleared]});
}

void CTnsScan::CheckOverlaps() {
    // Sections that hold no byte overlap nothing; the pair section's size is
    // known only once its lists are read.
    std::vector<const Section*> held;
    for (const Section& s : m_sections) {
        if (s.size > 0) held.push_back(&s);
    }
    // Equal offsets are ordered by size so that the result does not depend on the order of the
    // list.
    std::sort(held.begin(), held.end(), [](const Section* a, const Section* b) {
        return a->offset != b->offset ? a->offset < b->offset : a->size < b->size;
    });
    // Each against the one before it that reaches farthest.
    const Section* reach = nullptr;
    // Comparing neighbours alone would not do. With sections at 100 to 500, 200 to 300 and 400 to
    // 450, the third overlaps the first but not the second; as the first still reaches farthest,
    // it is the one compared. Sections that merely touch do not overlap.
    for (const Section* b : held) {
        if (reach && reach->offset + reach->size > b->offset) ReportOverlap(*reach, *b);
        if (!reach || b->offset + b->size > reach->offset + reach->size) reach = b;
    }
}

void CTnsScan::CheckPairSectionOverlaps() {
    // The lists stay below the next section that starts at or after the
    // pair section; one that starts before it may reach into it.
    const Section& pairs = m_sections[kPairSection];
    // No list was found, either because there is none or because the table could not be read, so
    // there is no range to compare.
    if (pairs.size == 0) return;
    for (const Section& other : m_sections) {
        if (&other != &pairs && other.size > 0 && other.offset < pairs.offset &&
            other.offset + other.size > pairs.offset)
            ReportOverlap(other, pairs);
    }
}

// Both ends in the text are exclusive: they give the first byte after the section. The finding
// points at the start of the second section.
void CTnsScan::ReportOverlap(const Section& a, const Section& b) {
    Error(Say("the ", a.name, " (", a.offset, " to ", a.offset + a.size, ") and the ", b.name, " (", b.offset,
              " to ", b.offset + b.size, ") overlap"))
        .At(b.offset);
}

// Tells two sorts of trouble apart. Whatever would make the node and link ranges unusable clears
// ok and ends the decoding; a closing record that is wrong only in its TileId, pair start or steps
// is reported, and reading goes on. On success every node has its tile and attribute.
bool CTnsScan::ReadTileTable() {
    const uint8_t* table = m_bytes.Data() + m_tileTable;
    bool ok = true;
    m_tiles.resize(m_tileCount);
    // Reads without bounds checks: ReadHeader has made sure that the file holds the table, closing
    // record included, so r may be as high as the tile count.
    auto read = [&](uint32_t r) {
        const uint8_t* p = table + static_cast<size_t>(r) * kTileRecordSize;
        TnsTileRecord t;
        t.tileId = LoadU32(p + kRecOffTileId);
        t.firstNode = LoadU32(p + kRecOffFirstNode);
        t.firstLink = LoadU32(p + kRecOffFirstLink);
        t.pairStart = LoadU32(p + kRecOffPairStart);
        t.backX = LoadU16(p + kRecOffBackX);
        t.backDiagonal = LoadU16(p + kRecOffBackDiagonal);
        t.forwardX = LoadU16(p + kRecOffForwardX);
        t.forwardDiagonal = LoadU16(p + kRecOffForwardDiagonal);
        return t;
    };

    // The extent in the header, from the tile table (the writer's start
    // values when there is no tile).
    int64_t minX = -1, maxY = 0, maxX = 0, minY = -1;
    if (m_tileCount == 0) {
        if (m_nodeCount || m_linkCount) {
            Error(Say("the tile table holds no record, but the header counts ", m_nodeCount, " nodes and ",
                      m_linkCount, " links"))
                .At(kOffNodeCount);
            ok = false;
        }
    } else {
        for (uint32_t r = 0; r < m_tileCount; ++r) m_tiles[r] = read(r);
        const TnsTileRecord closing = read(m_tileCount);
        const uint32_t closingAt = m_tileTable + m_tileCount * static_cast<uint32_t>(kTileRecordSize);
        minX = minY = INT64_MAX;
        maxX = maxY = INT64_MIN;
        for (uint32_t r = 0; r < m_tileCount; ++r) {
            const TnsTileRecord& t = m_tiles[r];
            // A TileId is x times 100000 plus y, so 1234500678 is the tile at x 12345, y 678.
            const int64_t x = t.tileId / kTileIdFactor, y = t.tileId % kTileIdFactor;
            minX = std::min(minX, x), minY = std::min(minY, y);
            // The far edges lie one tile on: tiles with x from 5 to 7 cover 5 to 8.
            maxX = std::max(maxX, x + 1), maxY = std::max(maxY, y + 1);
            // Equal TileIds are refused as well as descending ones; RecordOf could find only one
            // of two records with the same TileId.
            if (r > 0 && t.tileId <= m_tiles[r - 1].tileId) {
                Error(Say("the tile table is not sorted by ascending TileId: record ", r, " (",
                          TileName(t.tileId), ") follows ", TileName(m_tiles[r - 1].tileId)))
                    .At(TileRecordAt(r) + kRecOffTileId)
                    .Found(t.tileId);
                ok = false;
            }
        }
        const TnsTileRecord& last = m_tiles.back();
        // Points at the steps in the last tile's record; one record size further on lie those of
        // the closing record, which must be the same bytes.
        const uint8_t* lastSteps =
            table + static_cast<size_t>(m_tileCount - 1) * kTileRecordSize + kRecOffBackX;
        if (closing.tileId != last.tileId + 1 || closing.firstNode != m_nodeCount ||
            closing.firstLink != m_linkCount || closing.pairStart != kNoPairStart ||
            std::memcmp(lastSteps, lastSteps + kTileRecordSize, kRecStepsSize) != 0)
            Error(Say("the closing tile record (record ", m_tileCount, " at ", closingAt, ") holds TileId ",
                      closing.tileId, ", first node ", closing.firstNode, ", first link ", closing.firstLink,
                      ", pair start ", closing.pairStart, ": it must hold TileId ", last.tileId + uint64_t{1},
                      ", the node count ", m_nodeCount, ", the link count ", m_linkCount,
                      ", pair start 0x0FFFFFFF and the last record's steps"))
                .At(closingAt);
        if (m_tiles[0].firstNode != 0 || m_tiles[0].firstLink != 0) {
            Error(Say("the first tile record holds first node ", m_tiles[0].firstNode, " and first link ",
                      m_tiles[0].firstLink, ": numbering starts at 0"))
                .At(TileRecordAt(0) + kRecOffFirstNode);
            ok = false;
        }
        // A second pass, because each record's ranges end where the next one's begin. With first
        // nodes 0, 4 and 9 and 12 nodes in all, the tiles hold nodes 0 to 3, 4 to 8 and 9 to 11.
        // The last tile takes its ends from the closing record.
        for (uint32_t r = 0; r < m_tileCount; ++r) {
            TnsTileRecord& t = m_tiles[r];
            const uint32_t nextNode = r + 1 < m_tileCount ? m_tiles[r + 1].firstNode : closing.firstNode;
            const uint32_t nextLink = r + 1 < m_tileCount ? m_tiles[r + 1].firstLink : closing.firstLink;
            if (nextNode < t.firstNode || nextLink < t.firstLink) {
                Error(Say(TileText(r), ": the next record's first node ", nextNode, " and first link ",
                          nextLink, " lie below its own (", t.firstNode, ", ", t.firstLink,
                          "): first nodes and first links must not decrease"))
                    .At(TileRecordAt(r + 1));
                ok = false;
            }
            if (t.firstNode > m_nodeCount || t.firstLink > m_linkCount) {
                Error(Say(TileText(r), ": its first node ", t.firstNode, " or first link ", t.firstLink,
                          " lies beyond the ", m_nodeCount, " nodes and ", m_linkCount, " links"))
                    .At(TileRecordAt(r));
                ok = false;
            }
            // Where the numbers decrease, this leaves an empty range instead of one that ends
            // before it starts.
            t.nodeEnd = std::max(nextNode, t.firstNode);
            t.linkEnd = std::max(nextLink, t.firstLink);
            // Asked only while no range has been found wrong, since an empty range could otherwise
            // be a result of the damage already reported.
            if (ok && nextNode == t.firstNode && nextLink == t.firstLink)
                Error(Say(TileText(r),
                          " holds neither node nor link: the table has records only for tiles that do"))
                    .At(TileRecordAt(r));
        }
        // The last tile's ranges end at these two values. If they differed from the header's
        // counts, the loops over nodes and links would run past the arrays or leave entries
        // unfilled.
        if (closing.firstNode != m_nodeCount || closing.firstLink != m_linkCount) ok = false;
    }
    // The rectangle is the writer's: no reader reads it.
    const int32_t edges[] = {Units(minX), Units(maxY), Units(maxX), Units(minY)};
    const size_t fields[] = {kOffLeft, kOffTop, kOffRight, kOffBottom};
    const char* names[] = {"left", "top", "right", "bottom"};
    for (size_t k = 0; m_cutOut && k < 4; ++k) {
        const int32_t v = LoadS32(m_bytes.Data() + fields[k]);
        if (v != edges[k])
            Error(Say("the ", names[k], " edge (at ", fields[k], ") is ", v, ", the tile table gives ",
                      edges[k]))
                .At(fields[k])
                .Compare(edges[k], v);
    }
    if (!ok) return false;

    // The ranges start at 0, follow on from each other and end at the node count, so the loop sets
    // each node exactly once.
    m_nodes.resize(m_nodeCount);
    for (uint32_t r = 0; r < m_tileCount; ++r) {
        for (uint32_t g = m_tiles[r].firstNode; g < m_tiles[r].nodeEnd; ++g) {
            m_nodes[g].tile = r;
            m_nodes[g].attribute = LoadU16(m_bytes.Data() + m_attributes + size_t{kNodeAttributeSize} * g);
        }
    }
    return true;
}

// Works out all four steps from the TileIds alone and compares them with the stored ones. A step
// is the distance in records to the neighbour, and 0 when the table does not hold that neighbour.
void CTnsScan::CheckSteps() {
    for (uint32_t r = 0; r < m_tileCount; ++r) {
        const TnsTileRecord& t = m_tiles[r];
        struct Step {
            uint16_t value;
            uint32_t tileId;
            bool forward;
            const char* name;
            size_t field;
        };
        // The sums are 32-bit and may wrap; the comparison in the loop drops those results. For
        // TileId 50000, going back 100000 gives 4294917296, which is not below 50000, so the tile
        // counts as having no such neighbour.
        const Step steps[] = {
            {t.backX, t.tileId - kTileIdFactor, false, "back x step", kRecOffBackX},
            {t.backDiagonal, t.tileId - kTileIdDiagonal, false, "back diagonal step", kRecOffBackDiagonal},
            {t.forwardX, t.tileId + kTileIdFactor, true, "forward x step", kRecOffForwardX},
            {t.forwardDiagonal, t.tileId + kTileIdDiagonal, true, "forward diagonal step",
             kRecOffForwardDiagonal}};
        for (const Step& s : steps) {
            // TileIds wrap as unsigned numbers, as the writer computes them.
            const int64_t q =
                (s.forward ? s.tileId > t.tileId : s.tileId < t.tileId) ? RecordOf(s.tileId) : -1;
            // With record 7 the neighbour of record 4, the forward step of 4 must be 3, and so
            // must the matching back step of 7.
            const uint64_t want =
                q < 0 ? 0 : (s.forward ? static_cast<uint64_t>(q) - r : r - static_cast<uint64_t>(q));
            // No stored value could be right here, so the distance is reported and the value is
            // not compared.
            if (want > kMaxStep) {
                Error(Say(TileText(r), ": the record of ", TileName(s.tileId), " lies ", want,
                          " records away, farther than a step can say"))
                    .At(TileRecordAt(r) + s.field);
            } else if (s.value != want) {
                if (q < 0)
                    Error(Say(TileText(r), ": its ", s.name, " is ", s.value,
                              ", but the table holds no record of ", TileName(s.tileId), ", so it must be 0"))
                        .At(TileRecordAt(r) + s.field)
                        .Compare(0, s.value);
                else
                    Error(Say(TileText(r), ": its ", s.name, " is ", s.value, ", but the record of ",
                              TileName(s.tileId), " lies ", want, " records ", s.forward ? "on" : "back"))
                        .At(TileRecordAt(r) + s.field)
                        .Compare(want, s.value);
            }
        }
    }
}

// Unpacks every link and turns its two ends, each a code and a local number, into table records
// and file-wide node numbers. An end that cannot be resolved keeps its negative node number, which
// later checks take as the sign to pass over it.
void CTnsScan::ReadLinks() {
    const uint8_t* section = m_bytes.Data() + m_linkSection;
    m_links.resize(m_linkCount);
    for (uint32_t r = 0; r < m_tileCount; ++r) {
        const TnsTileRecord& t = m_tiles[r];
        for (uint32_t m = t.firstLink; m < t.linkEnd; ++m) {
            const uint8_t* p = section + static_cast<size_t>(m) * kLinkSize;
            TnsLinkRecord& l = m_links[m];
            const uint16_t endA = LoadU16(p + kLinkOffEndA), endB = LoadU16(p + kLinkOffEndB);
            const uint16_t tile = LoadU16(p + kLinkOffEndBTile);
            l.tile = r;
            l.recordRef = LoadU16(p + kLinkOffRecordRef);
            l.codeA = endA & kLinkCodeMask;
            l.localA = (endA >> kLinkEndALocalShift) & kLinkNodeLocalMask;
            // End B's code lies in a different word from its node number: it shares the tile word
            // with the link class. That is why findings about end B point at either of two fields.
            l.codeB = tile & kLinkCodeMask;
            l.localB = endB >> kLinkEndBLocalShift;
            l.linkClass = static_cast<uint8_t>((tile >> kLinkClassShift) & kLinkClassMask);
            // Whatever the code and the node number do not use is kept as it stands, not
            // interpreted. The same goes for the other two carried values below.
            l.carriedA =
                static_cast<uint16_t>(endA & ~((kLinkNodeLocalMask << kLinkEndALocalShift) | kLinkCodeMask));
            l.carriedB = endB & kLinkEndBCarriedMask;
            l.carriedTile =
                static_cast<uint16_t>(tile & ~((kLinkClassMask << kLinkClassShift) | kLinkCodeMask));

            // Both ends are laid out as arrays so that one loop can resolve them under the same
            // rules.
            const int codes[2] = {l.codeA, l.codeB};
            const uint16_t locals[2] = {l.localA, l.localB};
            int64_t* tiles[2] = {&l.tileA, &l.tileB};
            int64_t* nodes[2] = {&l.nodeA, &l.nodeB};
            for (int e = 0; e < 2; ++e) {
                const char* end = e == 0 ? "end A" : "end B";
                const int64_t q = Backward(r, codes[e]);
                if (q < 0) {
                    Error(Say(TnsPlace("link", m, m - t.firstLink, t.tileId), ": ", end, " has the code ",
                              CodeName(codes[e], true),
                              ", which reaches no record: the step is 0 or points out of "
                              "the table"))
                        .At(LinkAt(m) + (e == 0 ? kLinkOffEndA : kLinkOffEndBTile))
                        .Found(codes[e]);
                    continue;
                }
                const TnsTileRecord& holder = m_tiles[static_cast<size_t>(q)];
                *tiles[e] = q;
                // The number must lie inside the tile the code leads to. In a tile that holds
                // nodes 10 to 13, local 3 is node 13 and local 4 is refused; the end's tile stays
                // known then, while its node does not.
                if (locals[e] >= holder.nodeEnd - holder.firstNode) {
                    Error(Say(TnsPlace("link", m, m - t.firstLink, t.tileId), ": ", end, " names node ",
                              locals[e], " of ", TileName(holder.tileId), ", which holds ",
                              holder.nodeEnd - holder.firstNode, " nodes"))
                        .At(LinkAt(m) + (e == 0 ? kLinkOffEndA : kLinkOffEndB))
                        .Found(locals[e]);
                    continue;
                }
                *nodes[e] = holder.firstNode + locals[e];
            }
        }
    }
}

// Turns the start table into a range of references for each node. The entries count from 1 and
// have a closing one, and all of them must be sound before any is used, because CheckReferences
// reads the ranges unchecked.
bool CTnsScan::ReadReferenceStarts() {
    const uint64_t references = kReferencesPerLink * uint64_t{m_linkCount};
    if (m_nodeCount == 0) {
        if (references)
            Error(Say("the file holds ", references, " references but no node to hold them"))
                .At(kOffNodeCount)
                .Found(m_nodeCount);
        // Without nodes there is no start table to read, and that is right only if there are no
        // links either.
        return references == 0;
    }
    const uint8_t* starts = m_bytes.Data() + m_referenceStarts;
    auto entry = [&](uint32_t g) { return LoadU32(starts + size_t{kReferenceStartSize} * g); };
    auto at = [&](uint32_t g) { return m_referenceStarts + uint64_t{kReferenceStartSize} * g; };
    bool ok = true;
    if (entry(0) != 1) {
        Error(Say("the first reference start entry (at ", at(0), ") is ", entry(0), ", not 1"))
            .At(at(0))
            .Compare(1, entry(0));
        ok = false;
    }
    // Each link is listed once from each of its ends, so 3 links make 6 references and the closing
    // entry must be 7.
    if (entry(m_nodeCount) != references + 1) {
        Error(Say("the closing reference start entry (entry ", m_nodeCount, " at ", at(m_nodeCount), ") is ",
                  entry(m_nodeCount), ", not the number of references + 1 (", references + 1, ")"))
            .At(at(m_nodeCount))
            .Compare(references + 1, entry(m_nodeCount));
        ok = false;
    }
    for (uint32_t g = 1; g <= m_nodeCount; ++g) {
        if (entry(g) < entry(g - 1)) {
            Error(Say("reference start entry ", g, " (at ", at(g), ") is ", entry(g), ", below entry ", g - 1,
                      " (", entry(g - 1), "): the entries must not decrease"))
                .At(at(g))
                .Found(entry(g));
            ok = false;
            // One finding is enough: after a wrong entry the ones that follow would often be
            // reported for the same reason.
            break;
        }
    }
    for (uint32_t g = 0; ok && g <= m_nodeCount; ++g) {
        if (entry(g) > references + 1) {
            Error(Say("reference start entry ", g, " (at ", at(g), ") is ", entry(g), ", past the ",
                      references, " references"))
                .At(at(g))
                .Found(entry(g));
            ok = false;
        }
    }
    if (!ok) return false;
    // From entries counted from 1 to half-open ranges counted from 0. Entries 1, 4, 4, 7 give node
    // 0 the references 0 to 2, node 1 none and node 2 those from 3 to 5.
    for (uint32_t g = 0; g < m_nodeCount; ++g) {
        m_nodes[g].refBegin = entry(g) - 1;
        m_nodes[g].refEnd = entry(g + 1) - 1;
    }
    return true;
}

// Checks the links and the lists against each other in both directions: first that every reference
// leads to a link ending at its node, then that every resolved link end was named. The seen bits
// connect the two passes.
void CTnsScan::CheckReferences() {
    const uint8_t* section = m_bytes.Data() + m_references;
    // Holds the link number for each reference; -1 stays where a reference cannot be resolved.
    // CheckPairLists also reads from the size of this array whether the references were decoded.
    m_refLinks.assign(kReferencesPerLink * size_t{m_linkCount}, -1);
    std::vector<uint8_t> seen(m_linkCount, 0);  // bit 0: end A referenced, bit 1: end B
    for (uint32_t g = 0; g < m_nodeCount; ++g) {
        const TnsNodeRecord& n = m_nodes[g];
        const TnsTileRecord& t = m_tiles[n.tile];
        int64_t previousOther = -1;
        for (uint32_t p = n.refBegin; p < n.refEnd; ++p) {
            const uint16_t ref = LoadU16(section + size_t{kReferenceSize} * p);
            const int code = ref >> kReferenceCodeShift;
            const uint32_t local = ref & kReferenceLocalMask;
            auto where = [&] {
                return Say(TnsPlace("node", g, g - t.firstNode, t.tileId), ", reference ", p - n.refBegin,
                           " (at ", m_references + uint64_t{kReferenceSize} * p, ")");
            };
            // The code counts from the node's tile forward to the tile that holds the link, the
            // reverse of the way the link's own code is followed in ReadLinks.
            const int64_t q = Forward(n.tile, code);
            if (q < 0) {
                Error(Say(where(), ": the code ", CodeName(code, false),
                          " reaches no record: the step is 0 or points out of the table"))
                    .At(ReferenceAt(p))
                    .Found(code);
                continue;
            }
            const TnsTileRecord& holder = m_tiles[static_cast<size_t>(q)];
            if (local >= holder.linkEnd - holder.firstLink) {
                Error(Say(where(), ": it names link ", local, " of ", TileName(holder.tileId),
                          ", which holds ", holder.linkEnd - holder.firstLink, " links"))
                    .At(ReferenceAt(p))
                    .Found(local);
                continue;
            }
            const uint32_t m = holder.firstLink + local;
            // Stored before the ends are compared, so a reference to an existing link keeps its
            // number even if the link turns out not to end here.
            m_refLinks[p] = m;
            const TnsLinkRecord& l = m_links[m];
            if (l.nodeA < 0 || l.nodeB < 0) continue;  // reported with the link
            int64_t other = -1;
            // A link with both ends at the same node appears twice in that node's list. The first
            // reference takes end A, the second finds that bit set and takes end B, and a third
            // falls through to the finding below.
            if (l.nodeA == g && !(seen[m] & 1)) {
                seen[m] |= 1;
                other = l.nodeB;
            } else if (l.nodeB == g && !(seen[m] & 2)) {
                seen[m] |= 2;
                other = l.nodeA;
            } else if (l.nodeA == g || l.nodeB == g) {
                Error(Say(where(), ": it names ", TnsPlace("link", m, local, holder.tileId),
                          " once more than the link has ends at this node"))
                    .At(ReferenceAt(p));
                continue;
            } else {
                Error(Say(where(), ": it names ", TnsPlace("link", m, local, holder.tileId),
                          ", whose ends are the nodes ", l.nodeA, " and ", l.nodeB, ", not this node"))
                    .At(ReferenceAt(p));
                continue;
            }
            // Equal numbers are allowed, since several links may join the same two nodes.
            if (other >= 0 && other < previousOther)
                Error(Say(where(), ": its link leads to node ", other, " after a reference to node ",
                          previousOther, ": a node's references are ordered by the node at the other end"))
                    .At(ReferenceAt(p));
            // Keeps the highest node so far, so one low value does not reset the order. For other
            // ends 3, 9, 5, 7, both 5 and 7 are reported as coming after 9.
            previousOther = std::max(previousOther, other);
        }
    }
    for (uint32_t m = 0; m < m_linkCount; ++m) {
        const TnsLinkRecord& l = m_links[m];
        const TnsTileRecord& t = m_tiles[l.tile];
        for (int e = 0; e < 2; ++e) {
            const int64_t node = e == 0 ? l.nodeA : l.nodeB;
            // Ends that could not be resolved have no node whose list could name them, and
            // ReadLinks has reported them.
            if (node >= 0 && !(seen[m] & (1 << e)))
                Error(Say(TnsPlace("link", m, m - t.firstLink, t.tileId), ": the reference list of its end ",
                          e == 0 ? "A" : "B", " node (node ", node, ") does not name it"))
                    .At(LinkAt(m));
        }
    }
}

// Walks the lists in node order and follows where each should start, namely at the end of the one
// before. This also yields the size of the pair section and, for a cut-out, the pair bytes, the
// padding and the start of the tile table.
void CTnsScan::CheckPairLists() {
    const ByteView& b = m_bytes;
    // In a file with links, the size shows whether CheckReferences ran. Without it the nodes have
    // no reference ranges, and the positions in the pair bytes cannot be judged.
    const bool refs = m_refLinks.size() == kReferencesPerLink * size_t{m_linkCount};
    uint64_t expected = m_pairs;  // where the next list must start
    uint64_t counts = 0;
    uint64_t end = m_pairs;  // the end of the lists found
    bool contiguous = true;
    for (uint32_t r = 0; r < m_tileCount; ++r) {
        const TnsTileRecord& t = m_tiles[r];
        bool first = true;
        for (uint32_t g = t.firstNode; g < t.nodeEnd; ++g) {
            TnsNodeRecord& n = m_nodes[g];
            // The upper bits of the attribute give the offset of the node's list from the pair
            // start of its tile; one reserved value says that the node has none.
            const uint32_t offset = n.attribute >> kPairOffsetShift;
            if (offset == kNoPairList) continue;
            auto where = [&] { return TnsPlace("node", g, g - t.firstNode, t.tileId); };
            if (t.pairStart == kNoPairStart) {
                Error(Say(where(), ": its attribute gives the pair list offset ", offset, ", but ",
                          TileText(r), " has no pair start"))
                    .At(NodeAt(g))
                    .Found(offset);
                contiguous = false;
                continue;
            }
            // Section start, the tile's pair start and the node's offset add up to the file
            // position. The sum is 64-bit, so a wild pair start cannot wrap back into the section.
            const uint64_t at = uint64_t{m_pairs} + t.pairStart + offset;
            if (first && offset != 0) {
                Error(Say(where(), ": the first pair list of its tile has the offset ", offset,
                          ", not 0: a tile's pair lists start at its pair start"))
                    .At(NodeAt(g))
                    .Compare(0, offset);
                contiguous = false;
            } else if (at != expected) {
                Error(Say(where(), ": its pair list lies at ", at, " (pair start ", t.pairStart, " + offset ",
                          offset, "), not at ", expected, ", where the pair list before it ends"))
                    .At(NodeAt(g))
                    .Compare(expected, at);
                contiguous = false;
            }
            // Cleared even when the list then proves to lie out of range, because a node that
            // claims a list is enough to justify the tile's pair start.
            first = false;
            uint8_t count = 0;
            // The count byte and all the bytes it announces must lie below the limit. The direct
            // reads of the pair bytes further down depend on this test.
            if (at >= m_pairLimit || !b.ReadU8(static_cast<size_t>(at), count) ||
                at + 1 + count > m_pairLimit) {
                Error(Say(where(), ": its pair list at ", at, " runs past the pair section (", m_pairs,
                          " to ", m_pairLimit, ")"))
                    .At(at);
                contiguous = false;
                continue;
            }
            n.pairList = static_cast<int64_t>(at);
            counts += count;
            // Follows the list that was found, not the one expected, so a single misplaced list
            // does not make all later ones look misplaced too.
            expected = at + 1 + count;
            end = std::max(end, expected);
            if (!refs) continue;
            const uint32_t listed = n.refEnd - n.refBegin;
            for (uint32_t k = 0; k < count; ++k) {
                const uint8_t pair = b.Data()[at + 1 + k];
                // A pair byte packs two positions in the node's own reference list, counted from
                // 0: with 3 references, 0 to 2 are valid. They are not link numbers.
                const unsigned firstPos = pair & kPairPositionMask, second = pair >> kPairSecondShift;
                if (firstPos >= listed || second >= listed)
                    Error(Say(where(), ": pair byte ", k, " (at ", at + 1 + k, ") names the positions ",
                              firstPos, " and ", second, ", but the node's reference list holds ", listed,
                              " references"))
                        .At(at + 1 + k)
                        .Found(pair);
            }
        }
        // Still true only if no node of the tile claimed a list, and then the pair start must be
        // the value for none.
        if (first && t.pairStart != kNoPairStart)
            Error(Say(TileText(r), ": its pair start is ", t.pairStart,
                      ", but none of its nodes has a pair list (0x0FFFFFFF)"))
                .At(TileRecordAt(r) + kRecOffPairStart)
                .Compare(kNoPairStart, t.pairStart);
    }
    // From here on the section has a real size, which CheckPairSectionOverlaps waits for.
    m_sections[kPairSection].size = end - m_pairs;
    if (!m_cutOut) return;

    // What the writer counts and pads: the pair bytes at 32, "##" after an
    // odd number of node attributes, '#' after the pair lists up to a
    // multiple of 4, and the tile table right after that.
    if (counts != m_pairBytes)
        Error(Say("the pair bytes (at ", kOffPairBytes, ") are ", m_pairBytes, ", but the pair lists hold ",
                  counts))
            .At(kOffPairBytes)
            .Compare(counts, m_pairBytes);
    // An even number of attributes already fills a multiple of 4 bytes, so padding exists only
    // after an odd one.
    if (m_nodeCount % 2) {
        const uint64_t pad = m_attributes + uint64_t{kNodeAttributeSize} * m_nodeCount;
        uint8_t first = 0, second = 0;
        if (pad + 2 > b.Size() || !b.ReadU8(static_cast<size_t>(pad), first) ||
            !b.ReadU8(static_cast<size_t>(pad + 1), second) || first != kPadByte || second != kPadByte)
            Error(Say("the two bytes after the odd number of node attributes (at ", pad, ") are not \"##\""))
                .At(pad)
                .Compare("##", Say(char(first), char(second)));
    }
    // After a misplaced or unreadable list, the end reached does not tell where the lists really
    // end, so no start of the tile table can be worked out from it.
    if (contiguous) {
        // With the section at 1002 and the lists ending at 1007, 5 bytes round up to 8 and the
        // table must start at 1010.
        const uint64_t want = m_pairs + RoundUp4(expected - m_pairs);
        if (m_tileTable != want) {
            Error(Say("the pair lists end at ", expected, ", so the tile table must start at ", want,
                      ", not at ", m_tileTable))
                .At(kOffTileTable)
                .Compare(want, m_tileTable);
        } else {
            // At most three bytes. They can be read directly because the range ends at the tile
            // table, which ReadHeader found to lie in the file.
            for (uint64_t p = expected; p < want; ++p) {
                if (b.Data()[p] != kPadByte) {
                    Error(
                        Say("the padding after the pair lists (", expected, " to ", want, ") is not all '#'"))
                        .At(p)
                        .Compare("#", int{b.Data()[p]});
                    break;
                }
            }
        }
    }
}

// Checks what follows the tile table: the trailer in the full layout and, for a cut-out, the exact
// end of the file. It uses only header values, so it also works when the table itself was refused.
void CTnsScan::CheckTrailer() {
    const ByteView& b = m_bytes;
    const uint64_t tableEnd =
        uint64_t{m_tileTable} + (m_tileCount ? kTileRecordSize * (uint64_t{m_tileCount} + 1) : 0);
    if (!m_full) {
        // The short layout is written over a 240-byte template, whose tail
        // stays when the sections are shorter.
        const uint64_t end = std::max<uint64_t>(tableEnd, kHeaderSizeFull);
        // A table that ends at 200 allows a file of 200 or 240 bytes; one that ends at 500 allows
        // 500 alone.
        if (m_cutOut && b.Size() != tableEnd && b.Size() != end)
            Error(Say("the file is ", b.Size(), " bytes long, but its tile table ends at ", tableEnd,
                      tableEnd < kHeaderSizeFull ? " (240 with the header template's tail)" : ""))
                .Compare(tableEnd, b.Size());
        return;
    }
    // The writer puts the trailer right after the tile table; a file
    // without tiles has no record there, not even the closing one.
    if (m_cutOut && m_trailer != tableEnd)
        Error(Say("the trailer offset (at ", kOffTrailerOffset, ") is ", m_trailer, ", not ", tableEnd,
                  ", where the tile table ends"))
            .At(kOffTrailerOffset)
            .Compare(tableEnd, m_trailer);
    const uint64_t mark = uint64_t{m_trailer} + uint64_t{kTrailerEntrySize} * m_trailerCount;
    const uint64_t end = mark + kTrailerMarkSize + 4;
    // Must return here, because the mark and the last field are read below without further bounds
    // checks.
    if (end > b.Size()) {
        Error(Say("the trailer at ", m_trailer, " with ", m_trailerCount,
                  " entries runs past the end of the file (", b.Size(), " bytes)"))
            .At(kOffTrailerOffset)
            .Found(m_trailer);
        return;
    }
    // The comparison includes the terminating NUL, so a longer word that begins the same way does
    // not pass.
    if (std::memcmp(b.Data() + mark, kTrailerMark, kTrailerMarkSize) != 0)
        Error(Say("the trailer does not hold \"schnulli\" and NUL after its ", m_trailerCount,
                  " entries (at ", mark, ")"))
            .At(mark)
            .Expected("schnulli");
    const uint32_t self = LoadU32(b.Data() + mark + kTrailerMarkSize);
    // A trailer at 1000 must hold 1013 here. The sum is formed in 64 bits, so an offset close to
    // the 32-bit limit does not match by wrapping.
    if (self != uint64_t{m_trailer} + kTrailerSelfOffsetAdd)
        Error(Say("the trailer's last field (at ", mark + kTrailerMarkSize, ") is ", self,
                  ", not the trailer offset + 13 (", uint64_t{m_trailer} + kTrailerSelfOffsetAdd, ")"))
            .At(mark + kTrailerMarkSize)
            .Compare(uint64_t{m_trailer} + kTrailerSelfOffsetAdd, self);
    if (m_cutOut && b.Size() != end)
        Error(Say("the file is ", b.Size(), " bytes long, but its trailer ends at ", end))
            .Compare(end, b.Size());
}

// Resolves each nonzero record reference to a byte in the base level and requires a line record
// there. Needs the links that Check decodes. skip, when given, is indexed by link number and marks
// links to pass over; links past its end are still checked.
void CTnsScan::CheckRecordReferences(const CLevelScan& base, const std::vector<bool>* skip) {
    // The links lie tile by tile; each tile's base tile is looked up once.
    int64_t tileRecord = -1;
    const ScannedTile* tile = nullptr;
    for (uint32_t m = 0; m < m_links.size(); ++m) {
        const TnsLinkRecord& l = m_links[m];
        if (l.recordRef == 0 || (skip && m < skip->size() && (*skip)[m])) continue;
        const TnsTileRecord& t = m_tiles[l.tile];
        // Starts at -1 so that the first link looks its tile up. A tile the base level does not
        // have is remembered as null as well, so each of its links is reported without a new
        // search.
        if (l.tile != tileRecord) {
            tileRecord = l.tile;
            tile = base.TileOf(t.tileId);
        }
        auto where = [&] { return TnsPlace("link", m, m - t.firstLink, t.tileId); };
        if (!tile) {
            Error(Say(where(), " stands for the record at byte ", l.recordRef,
                      " of its tile, but the base level ", base.Name(), " has no such tile"))
                .At(LinkAt(m) + kLinkOffRecordRef)
                .Found(l.recordRef);
            continue;
        }
        // References count from 1, leaving 0 free for none: in a tile that begins at 5000,
        // reference 1 means byte 5000 and reference 25 byte 5024.
        const uint64_t offset = uint64_t{tile->begin} + l.recordRef - 1;
        if (offset >= tile->end) {
            Error(Say(where(), " stands for the record at byte ", l.recordRef,
                      " of its tile, but the tile holds ", tile->end - tile->begin,
                      " bytes in the base level"))
                .At(LinkAt(m) + kLinkOffRecordRef)
                .Found(l.recordRef);
            continue;
        }
        const int64_t r = base.RecordIn(*tile, static_cast<int64_t>(offset));
        if (r < 0) {
            Error(Say(where(), ": its record reference ", l.recordRef, " lands on ",
                      base.WhereIs(static_cast<int64_t>(offset)), " in the base level, not on a line record"))
                .At(LinkAt(m) + kLinkOffRecordRef)
                .Found(l.recordRef);
            continue;
        }
        const ScannedRecord& record = base.Records()[static_cast<size_t>(r)];
        // Line records have a count of at least 2 in size, with either sign. The values -1, 0 and
        // 1 belong to other kinds of record, which a link cannot stand for.
        if (record.count > -2 && record.count < 2)
            Error(Say(where(), ": its record reference ", l.recordRef, " lands on the ",
                      RecordKindName(record.count), " record at ", record.offset,
                      " in the base level, not on a line record"))
                .At(LinkAt(m) + kLinkOffRecordRef)
                .Compare("line", RecordKindName(record.count));
    }
}

}  // namespace mapclip::check
