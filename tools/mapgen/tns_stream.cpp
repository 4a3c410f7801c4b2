/*
 * Turns an ascending run of tiles into a network file without holding the whole network. Open
 * creates one temporary file per section, AddTile checks a tile against those already known and
 * queues it in m_window, and Flush encodes the front tile once no later arrival can refer to it.
 * The running counts for nodes, links, references and pair bytes supply the absolute positions in
 * each record, so tiles must be flushed in table order. Finish drains the queue, closes the
 * sections and joins them behind a header built from the final counts. After an error the
 * temporary files remain until Abandon or the destructor runs.
 */
#include "mapgen/tns_stream.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "io/bytes.h"
#include "io/file_system.h"
#include "io/platform.h"
#include "tns/tns_format.h"

namespace mapclip::mapgen {
namespace {

using namespace tns;

// The order is the section order in the finished file, because Finish copies the parts by
// ascending index. kPartCount must match the six elements of m_parts and m_partBytes, and PartPath
// has room for a single digit.
enum Part { kReferences, kReferenceStarts, kLinks, kAttributes, kPairs, kTileTable, kPartCount };

constexpr uint32_t kMaxStep = 0xFFFF;
constexpr size_t kMaxPairCount = 255;
constexpr size_t kCopyChunk = 1 << 20;

std::wstring PartPath(const std::wstring& path, int part) {
    return path + L".s" + static_cast<wchar_t>(L'0' + part);
}

std::string TileText(const TnsTile& t) {
    return "tile (" + std::to_string(t.x) + ", " + std::to_string(t.y) + ")";
}

// One reference of a node: the node at the link's other end (by TileId and
// local index, which orders as the node numbers do), the link, the end.
struct Ref {
    // Only value is written to the file; the other fields exist to sort by.
    uint32_t otherTile;
    uint32_t otherLocal;
    uint32_t linkIndex;  // the link's tile's table index
    uint32_t linkLocal;
    // 0 for end A and 1 for end B, the last tie-break when a link joins a node to itself.
    int end;
    uint16_t value;
};

}  // namespace

CTnsStream::~CTnsStream() {
    if (m_open) Abandon();
}

bool CTnsStream::Fail(std::string& error, const std::string& what) const {
    error = "tns builder: " + what;
    return false;
}

// One object builds one file: the running counts start with the object and are not reset here.
bool CTnsStream::Open(const std::wstring& path, const TnsNetwork& form, uint64_t maxBytes,
                      std::string& error) {
    m_path = path;
    // Caps the limit at 2147483647 bytes, whatever the caller asks for.
    m_maxBytes = std::min<uint64_t>(maxBytes, std::numeric_limits<int32_t>::max());
    m_form = form;
    m_form.tiles.clear();
    m_full = form.versionA >= kFullLayoutVersion && form.versionB >= kFullLayoutVersion;
    m_open = true;
    for (int p = 0; p < kPartCount; ++p) {
        if (!m_parts[p].Create(PartPath(path, p).c_str())) {
            error = "cannot create " + os::Narrow(PartPath(path, p).c_str());
            Abandon();
            return false;
        }
    }
    return true;
}

// Closing comes before removal because Windows may refuse to delete an open file. Clearing m_open
// keeps the destructor from doing this again.
void CTnsStream::Abandon() {
    for (int p = 0; p < kPartCount; ++p) {
        m_parts[p].Close();
        Files().Remove(PartPath(m_path, p).c_str());
    }
    m_window.clear();
    m_open = false;
}

// Null means that the tile has not arrived or that Flush has already pruned it. The pointer stays
// valid until the entry is erased.
const CTnsStream::Known* CTnsStream::Find(uint32_t id) const {
    const auto it = m_known.find(id);
    return it == m_known.end() ? nullptr : &it->second;
}

// The TileId of the tile a backward code names from p, -1 when none.
int64_t CTnsStream::EndTile(const Pending& p, int code) const {
    switch (code) {
        case kCodeSelf:
            return p.id;
        case kCodeX:
            return p.id >= kTileIdFactor && Find(p.id - kTileIdFactor) ? p.id - kTileIdFactor : -1;
        case kCodeDiagonal:
            return p.id >= kTileIdDiagonal && Find(p.id - kTileIdDiagonal) ? p.id - kTileIdDiagonal : -1;
        case kCodeAdjacent:
            // The index decides, not previousId, which is 0 for the first tile and would look like
            // a real id.
            return p.index > 0 ? static_cast<int64_t>(p.previousId) : -1;
        default:
            return -1;
    }
}

bool CTnsStream::AddTile(TnsTile tile, std::string& error) {
    if (tile.x >= kTileIdFactor || tile.y >= kTileIdFactor)
        return Fail(error, TileText(tile) + " lies outside the tile grid");
    Pending p;
    p.id = TnsTileId(tile.x, tile.y);
    // m_lastId starts at 0, so the count is tested first; otherwise a first tile with id 0 would
    // be refused. Equal ids count as out of order, which rules out duplicates.
    if (m_totals.tiles > 0 && p.id <= m_lastId) return Fail(error, "tiles not ascending");
    p.index = m_totals.tiles;
    p.previousId = m_lastId;
    // A link's local index shares a 16-bit reference with the tile code, so it must fit in the low
    // bits.
    if (tile.links.size() > kReferenceLocalMask + 1u)
        return Fail(error, TileText(tile) + " holds more links than references can address");
    // Entered before the links are checked, since a link end within this tile looks up its node
    // count here too.
    m_known[p.id] = Known{p.index, static_cast<uint32_t>(tile.nodes.size())};
    // Every link's ends name nodes of tiles that are complete already.
    for (size_t li = 0; li < tile.links.size(); ++li) {
        const TnsLink& l = tile.links[li];
        const std::string which = TileText(tile) + ", link " + std::to_string(li);
        if (l.linkClass > kLinkClassMask) return Fail(error, which + ": class above 7");
        const int64_t ta = EndTile(p, l.codeA), tb = EndTile(p, l.codeB);
        if (ta < 0 || tb < 0) return Fail(error, which + ": a link end's code reaches no tile");
        if (l.nodeA > kLinkNodeLocalMask || l.nodeB > kLinkNodeLocalMask ||
            l.nodeA >= Find(static_cast<uint32_t>(ta))->nodes ||
            l.nodeB >= Find(static_cast<uint32_t>(tb))->nodes)
            return Fail(error, which + ": a link end names no node");
    }
    m_lastId = p.id;
    ++m_totals.tiles;
    m_totals.Extend(tile.x, tile.y);
    p.tile = std::move(tile);
    m_window.push_back(std::move(p));
    // Ids ascend, so a tile past front + 100001 proves that everything the front needs has
    // arrived. With 500007 in front, 600008 still waits, while 600009 triggers the flush.
    while (m_window.size() > 1 && m_window.back().id > m_window.front().id + kTileIdDiagonal) {
        if (!Flush(error)) return false;
    }
    return true;
}

// Lays out the window's first tile.
bool CTnsStream::Flush(std::string& error) {
    const Pending& p = m_window.front();
    const TnsTile& tile = p.tile;
    const size_t nodes = tile.nodes.size();

    // The references of its nodes, from the links of the tiles that reach it.
    std::vector<std::vector<Ref>> refs(nodes);
    for (const Pending& q : m_window) {
        if (q.id != p.id && q.id != p.id + 1 && q.id != p.id + kTileIdFactor &&
            q.id != p.id + kTileIdDiagonal)
            continue;
        for (size_t li = 0; li < q.tile.links.size(); ++li) {
            const TnsLink& l = q.tile.links[li];
            const auto ta = static_cast<uint32_t>(EndTile(q, l.codeA));
            const auto tb = static_cast<uint32_t>(EndTile(q, l.codeB));
            const auto local = static_cast<uint32_t>(li);
            // Both tests can hold for the same link. A link within one tile gives a reference at
            // each end, and a link from a node to itself puts two in the same list.
            if (ta == p.id)
                refs[l.nodeA].push_back(Ref{tb, l.nodeB, q.index, local, 0,
                                            static_cast<uint16_t>((l.codeA << kReferenceCodeShift) | li)});
            if (tb == p.id)
                refs[l.nodeB].push_back(Ref{ta, l.nodeA, q.index, local, 1,
                                            static_cast<uint16_t>((l.codeB << kReferenceCodeShift) | li)});
        }
    }

    // The tile is collected in memory and reaches the part files only after its checks have
    // passed.
    TnsBytes bytes[kPartCount];
    uint32_t pairStart = kNoPairStart;
    for (size_t j = 0; j < nodes; ++j) {
        std::vector<Ref>& list = refs[j];
        std::sort(list.begin(), list.end(), [](const Ref& x, const Ref& y) {
            if (x.otherTile != y.otherTile) return x.otherTile < y.otherTile;
            if (x.otherLocal != y.otherLocal) return x.otherLocal < y.otherLocal;
            if (x.linkIndex != y.linkIndex) return x.linkIndex < y.linkIndex;
            if (x.linkLocal != y.linkLocal) return x.linkLocal < y.linkLocal;
            return x.end < y.end;
        });
        // Starts count from 1. Nodes with 2, 0 and 3 references at the head of the file get 1, 3
        // and 3, and Finish closes the table with 6.
        Put32(bytes[kReferenceStarts], m_references + 1);
        for (const Ref& r : list) Put16(bytes[kReferences], r.value);
        m_references += static_cast<uint32_t>(list.size());

        const TnsNode& n = tile.nodes[j];
        uint16_t offset = kNoPairList;
        if (n.pairs) {
            const std::string which = TileText(tile) + ", node " + std::to_string(j);
            // The tile's first list fixes the base that its offsets count from. If that list has 3
            // pairs it takes 4 bytes with its count, so the next one gets offset 4. A tile without
            // lists keeps kNoPairStart.
            if (pairStart == kNoPairStart) pairStart = static_cast<uint32_t>(m_pairSection);
            if (m_pairSection - pairStart >= kNoPairList)
                return Fail(error, which + ": the tile's pair lists reach past offset 0xFFE");
            if (n.pairs->size() > kMaxPairCount) return Fail(error, which + ": more than 255 pairs");
            for (uint8_t pair : *n.pairs) {
                // A pair byte packs two positions, both counted from 0 in the sorted list. A node
                // with no references can therefore carry only an empty list, which still takes a
                // count byte.
                if ((pair & kPairPositionMask) >= list.size() || (pair >> kPairSecondShift) >= list.size())
                    return Fail(error, which + ": a pair names a position past the node's " +
                                           std::to_string(list.size()) + " references");
            }
            offset = static_cast<uint16_t>(m_pairSection - pairStart);
            bytes[kPairs].push_back(static_cast<uint8_t>(n.pairs->size()));
            bytes[kPairs].insert(bytes[kPairs].end(), n.pairs->begin(), n.pairs->end());
            m_pairSection += 1 + n.pairs->size();
            m_totals.pairBytes += static_cast<uint32_t>(n.pairs->size());
        }
        Put16(bytes[kAttributes],
              static_cast<uint16_t>((offset << kPairOffsetShift) | (n.value & kNodeValueMask)));
    }
    for (const TnsLink& l : tile.links) AppendLinkRecord(bytes[kLinks], l);

    bool tooFar = false;
    // Counts table records between two tiles, so indexes 12 and 5 give 7, and 0 stands for no such
    // tile. An excessive distance is flagged because the 16-bit result would be truncated.
    auto distance = [&](int64_t id) -> uint16_t {
        const Known* k = id >= 0 ? Find(static_cast<uint32_t>(id)) : nullptr;
        if (!k) return 0;
        const uint32_t d = k->index > p.index ? k->index - p.index : p.index - k->index;
        if (d > kMaxStep) tooFar = true;
        return static_cast<uint16_t>(d);
    };
    // Signed 64-bit, so that stepping back from a low id gives a negative number, such as 7 -
    // 100000 = -99993, which distance treats as no tile.
    const int64_t id = p.id;
    m_lastSteps = TnsSteps{distance(id - kTileIdFactor), distance(id - kTileIdDiagonal),
                           distance(id + kTileIdFactor), distance(id + kTileIdDiagonal)};
    if (tooFar) return Fail(error, TileText(tile) + ": a neighbour lies more than 65535 records away");
    // Must precede the two additions below: the record holds the first node and link of this tile,
    // which are the totals before it.
    AppendTileRecord(bytes[kTileTable], p.id, m_totals.nodes, m_totals.links, pairStart, m_lastSteps);
    m_totals.nodes += static_cast<uint32_t>(nodes);
    m_totals.links += static_cast<uint32_t>(tile.links.size());

    for (int k = 0; k < kPartCount; ++k) {
        if (bytes[k].empty()) continue;
        if (!m_parts[k].WriteAll(bytes[k].data(), bytes[k].size()))
            return Fail(error, "cannot write " + os::Narrow(PartPath(m_path, k).c_str()));
        m_partBytes[k] += bytes[k].size();
    }
    // Tiles two columns back are no longer named by any step or code.
    if (p.id >= 2 * kTileIdFactor + 1)
        m_known.erase(m_known.begin(), m_known.lower_bound(p.id - 2 * kTileIdFactor - 1));
    // Has to come last, as p and tile refer into the front element.
    m_window.pop_front();
    return true;
}

bool CTnsStream::Finish(std::string& error) {
    while (!m_window.empty()) {
        if (!Flush(error)) return false;
    }
    // The closing entries: of the reference starts, the tile table.
    TnsBytes closing[kPartCount];
    if (m_totals.nodes) Put32(closing[kReferenceStarts], m_references + 1);
    // The closing record takes the id after the last tile, the final totals as its first node and
    // link, and the last tile's steps.
    if (m_totals.tiles)
        AppendTileRecord(closing[kTileTable], m_lastId + 1, m_totals.nodes, m_totals.links, kNoPairStart,
                         m_lastSteps);
    // Attributes take two bytes each, so an odd count needs two more to reach a multiple of four.
    // Pair bytes are padded likewise: 5 bytes get 3.
    if (m_totals.nodes % 2) closing[kAttributes] = {kPadByte, kPadByte};
    while ((m_pairSection + closing[kPairs].size()) % 4) closing[kPairs].push_back(kPadByte);
    for (int k = 0; k < kPartCount; ++k) {
        const bool written = closing[k].empty() || m_parts[k].WriteAll(closing[k].data(), closing[k].size());
        m_partBytes[k] += closing[k].size();
        // Close runs even after a failed write. The parts must be closed here because they are
        // reopened for reading below.
        if (!m_parts[k].Close() || !written)
            return Fail(error, "cannot write " + os::Narrow(PartPath(m_path, k).c_str()));
    }
    const TnsSections sections =
        TnsSectionsOf(m_full, m_totals.nodes, m_totals.links, m_pairSection, m_totals.tiles);
    TnsBytes tail;
    if (m_full) AppendTrailer(tail, m_form.trailer, sections.trailer);
    const uint64_t size = uint64_t{sections.trailer} + tail.size();
    uint64_t parts = m_full ? kHeaderSizeFull : kHeaderSizeShort;
    for (uint64_t b : m_partBytes) parts += b;
    // Tested before the target is created, so a refusal leaves any existing file at that path
    // untouched.
    if (size > m_maxBytes) {
        error = os::Narrow(m_path.c_str()) + " would be " + std::to_string(size) +
                " bytes, more than a .tns file can address (2 GiB)";
        return false;
    }
    // Header and padded parts are joined end to end, so their sum must be exactly where the
    // trailer starts; otherwise the offsets in the header would not match the data.
    if (parts != sections.trailer) return Fail(error, "the sections written do not match the layout");

    COutFile out;
    bool ok = out.Create(m_path.c_str());
    const TnsBytes header = TnsHeader(m_form, m_totals, sections);
    ok = ok && out.WriteAll(header.data(), header.size());
    std::vector<uint8_t> chunk(kCopyChunk);
    for (int k = 0; ok && k < kPartCount; ++k) {
        std::FILE* in = Files().OpenForReading(PartPath(m_path, k).c_str());
        ok = in != nullptr;
        for (size_t got; ok && (got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;)
            ok = out.WriteAll(chunk.data(), got);
        // A zero from fread means either the end of the part or a read error, and ferror tells
        // them apart.
        if (in) ok = !std::ferror(in) && std::fclose(in) == 0 && ok;
    }
    ok = ok && (tail.empty() || out.WriteAll(tail.data(), tail.size()));
    // Close is called first so that it runs even after a failure, and its own failure counts as a
    // failed write.
    ok = out.Close() && ok;
    Abandon();
    if (!ok) {
        Files().Remove(m_path.c_str());
        error = "cannot write " + os::Narrow(m_path.c_str());
    }
    return ok;
}

}  // namespace mapclip::mapgen
