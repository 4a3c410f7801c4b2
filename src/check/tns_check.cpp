// The network checks: a file on its own and against its base level, and a
// network written by the tns writer against its source.
#include "check/tns_check.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "check/clip_check.h"
#include "check/level_scan.h"
#include "check/tns_scan.h"
#include "io/bytes.h"
#include "tns/tns_format.h"

namespace mapclip::check {

using namespace tns;

namespace {

// Opens a base level for the record checks; its own faults are the level
// checks' business, so they go to a report of their own. Null, with the
// reason, when it cannot be read.
std::unique_ptr<CLevelScan> OpenBase(const std::wstring& path, std::optional<MapKind> kind, Report& scratch,
                                     std::string& why) {
    // The caller gets the first error in scratch as the reason, so scratch must hold no errors
    // from another file when it is passed in. CheckClippedTns opens the target level into scratch
    // before CompareClip adds to it, and gives the source level a report of its own.
    auto base = std::make_unique<CLevelScan>(path, scratch);
    if (!base->Open(1, kind)) {
        why = scratch.errors.empty() ? "it cannot be read" : scratch.errors.front().message;
        return nullptr;
    }
    // The findings of this step stay in scratch and do not stop the level from being returned: a
    // base level with structural faults is still used for the record checks.
    base->CheckStructure();
    return base;
}

// Header bytes that hold no field: the writer carries them.
bool IsCarriedHeaderByte(size_t i, bool full) {
    if (i < kOffVersionA) return true;
    if (i >= kOffBottom + 4 && i < kOffReferenceSection) return true;                        // 56 to 59
    if (i >= kOffTileTable + 4 && i < kHeaderSizeShort) return true;                         // 84 to 103
    // The byte at kOffCleared lies inside the carried range but is left out, so a target that
    // differs from its source there is not reported. In the short layout the whole range is no
    // header at all, hence the test of full.
    if (full && i >= kOffTrailerOffset + 4 && i < kHeaderSizeFull) return i != kOffCleared;  // 112 to 239
    return false;
}

// Pairs each target link with a source link, then judges nodes and pair lists through that
// pairing. Both scans must have been checked before Run, and they and the base levels must outlive
// the object, which keeps only references and pointers. MatchTile has to go through all tiles
// before CompareNodes and ComparePairLists run, since a node's mapping can come from a link of
// another tile.
class CTnsClipComparison {
public:
    // Tile records matched between two reports to the progress display.
    static constexpr uint32_t kTilesPerProgress = 1024;

    CTnsClipComparison(CTnsScan& source, CTnsScan& target, const CLevelScan* sourceBase,
                       const CLevelScan* targetBase, const KeptRecords* kept)
        : m_source(source),
          m_target(target),
          m_sourceBase(sourceBase),
          m_targetBase(targetBase),
          m_kept(kept) {}

    // The target links whose record reference the comparison judged.
    const std::vector<bool>& RefJudged() const { return m_refJudged; }

    // progress, when given, hears of the target's bytes as the comparison
    // goes through its tiles (the links, two thirds of the work) and its
    // nodes' pair lists.
    void Run(CCheckProgress* progress) {
        // Dividing before multiplying keeps the product within 64 bits and loses at most two bytes
        // of the share: 100 bytes give 66. The final tell(bytes) makes up for the rounding.
        const uint64_t bytes = m_target.Bytes().Size(), linkShare = bytes / 3 * 2;
        uint64_t told = 0;
        // Turns absolute positions into increments. told only grows, so a position at or below an
        // earlier one advances nothing, and the increments add up to exactly the target's size.
        auto tell = [&](uint64_t upTo) {
            if (progress && upTo > told) progress->Advance(upTo - told);
            told = std::max(told, upTo);
        };
        CompareHeader();
        // The header is compared even when a file could not be decoded; the tables below are only
        // meaningful when both were. Without them the closing tell(bytes) still reports the full
        // amount, so the display does not stall short of its end.
        if (m_source.Decoded() && m_target.Decoded()) {
            m_nodeMap.assign(m_target.Nodes().size(), -1);
            m_nodeBack.assign(m_source.Nodes().size(), -1);
            m_linkMap.assign(m_target.Links().size(), -1);
            m_refJudged.assign(m_target.Links().size(), false);
            const auto tiles = static_cast<uint32_t>(m_target.Tiles().size());
            for (uint32_t r = 0; r < tiles; ++r) {
                MatchTile(r);
                // tiles cannot be zero here, as the loop would not have been entered. With 2048
                // tiles and a link share of 200 bytes, tile 1024 reports 100.
                if (r % kTilesPerProgress == 0) tell(linkShare * r / tiles);
            }
            tell(linkShare);
            CompareNodes();
            ComparePairLists();
        }
        tell(bytes);
    }

private:
    const TnsTileRecord& TargetTile(uint32_t r) const { return m_target.Tiles()[r]; }
    std::string TargetLink(uint32_t m) const {
        const TnsLinkRecord& l = m_target.Links()[m];
        return TnsPlace("link", m, m - TargetTile(l.tile).firstLink, TargetTile(l.tile).tileId);
    }
    std::string TargetNode(uint32_t g) const {
        const TnsTileRecord& t = TargetTile(m_target.Nodes()[g].tile);
        return TnsPlace("node", g, g - t.firstNode, t.tileId);
    }

    void CompareHeader();
    void MatchTile(uint32_t r);
    bool SameLink(const TnsLinkRecord& t, const TnsLinkRecord& s) const;
    // The record reference the target link must hold for source link s;
    // empty when the source does not say (its reference is not a line
    // record of its base tile, or no base level is at hand). why, when
    // given, receives the reason for a message.
    // sourceTile and copyTile: the link's tile in the source and the target
    // base level (null when there is none).
    std::optional<uint16_t> ExpectedRef(const TnsLinkRecord& s, const ScannedTile* sourceTile,
                                        const ScannedTile* copyTile, std::string* why = nullptr) const;
    void CompareNodes();
    void ComparePairLists();
    // The links a pair list names, as pairs of link numbers; skipped when a
    // position names no reference.
    // The links a pair list names, as pairs of link numbers, sorted, each
    // once; skipped when a position names no reference.
    using LinkPairs = std::vector<std::pair<int64_t, int64_t>>;
    static void PairedLinks(const CTnsScan& scan, uint32_t node, LinkPairs& pairs);

    CTnsScan& m_source;
    CTnsScan& m_target;
    const CLevelScan* m_sourceBase;
    const CLevelScan* m_targetBase;
    const KeptRecords* m_kept;
    // The three maps hold -1 where nothing is matched, and only MatchTile fills them in. m_nodeMap
    // and m_nodeBack are written together and must stay each other's inverse, which SameLink
    // relies on to reject a second partner for a node.
    std::vector<int64_t> m_nodeMap;   // target node -> source node
    std::vector<int64_t> m_nodeBack;  // source node -> target node
    std::vector<int64_t> m_linkMap;   // target link -> source link
    // False leaves the reference to CheckRecordReferences, which gets this vector after the
    // comparison; true keeps a reference from being reported twice.
    std::vector<bool> m_refJudged;
};

void CTnsClipComparison::CompareHeader() {
    const ByteView s = m_source.Bytes(), t = m_target.Bytes();
    // The comparison ends here because the two headers differ in size: a full target held against
    // a short source would compare header fields with whatever follows the source's header.
    if (m_source.FullLayout() != m_target.FullLayout()) {
        m_target
            .Error(Say("the file has the ", m_target.FullLayout() ? "full" : "short",
                       " layout, the source the ", m_source.FullLayout() ? "full" : "short",
                       " one: the writer carries the version fields"))
            .At(kOffVersionA);
        return;
    }
    const bool full = m_target.FullLayout();
    for (size_t i = 0; i < m_target.HeaderSize(); ++i) {
        // The version fields are real fields, so IsCarriedHeaderByte does not name them, yet the
        // writer carries them too; both bytes of each are added here. Only the first differing
        // byte is reported.
        const bool carried = IsCarriedHeaderByte(i, full) || i == kOffVersionA || i == kOffVersionA + 1 ||
                             i == kOffVersionB || i == kOffVersionB + 1;
        if (carried && s.Data()[i] != t.Data()[i]) {
            m_target
                .Error(Say("header byte ", i, " is ", int{t.Data()[i]}, ", the source's ", int{s.Data()[i]},
                           ": the writer carries it unchanged"))
                .At(i)
                .Compare(int{s.Data()[i]}, int{t.Data()[i]});
            break;
        }
    }
    if (!full) return;
    const uint32_t n = LoadU32(s.Data() + kOffTrailerCount), tn = LoadU32(t.Data() + kOffTrailerCount);
    // The trailer may lie at a different offset in each file, as the tables before it change size.
    // Only the count and the entries have to agree, so the offsets are not compared with each
    // other.
    const uint32_t so = LoadU32(s.Data() + kOffTrailerOffset), to = LoadU32(t.Data() + kOffTrailerOffset);
    if (n != tn) {
        m_target
            .Error(Say("the trailer holds ", tn, " entries, the source's ", n, ": the writer carries them"))
            .At(kOffTrailerCount)
            .Compare(n, tn);
        return;
    }
    // The count comes from the file and can be any 32-bit value, so the size is computed in 64
    // bits. Where size_t is narrower, the clamp to SIZE_MAX keeps a huge size from being cut down
    // to a small one that would pass the bounds test.
    const uint64_t bytes = uint64_t{kTrailerEntrySize} * n;
    if (!s.Contains(so, static_cast<size_t>(std::min<uint64_t>(bytes, SIZE_MAX))) ||
        !t.Contains(to, static_cast<size_t>(std::min<uint64_t>(bytes, SIZE_MAX))))
        return;  // reported with the file that lacks them
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t a = LoadU32(s.Data() + so + size_t{kTrailerEntrySize} * k);
        const uint32_t b = LoadU32(t.Data() + to + size_t{kTrailerEntrySize} * k);
        if (a != b) {
            m_target
                .Error(Say("trailer entry ", k, " is ", b, ", the source's ", a, ": the writer carries it"))
                .At(to + uint64_t{kTrailerEntrySize} * k)
                .Compare(a, b);
            break;
        }
    }
}

// Whether target link t can be the copy of source link s, given the nodes matched so far. The
// record reference is left out on purpose: MatchTile weighs it separately, so that a link with a
// wrong reference is still recognised and reported as such.
bool CTnsClipComparison::SameLink(const TnsLinkRecord& t, const TnsLinkRecord& s) const {
    if (t.linkClass != s.linkClass || t.carriedA != s.carriedA || t.carriedB != s.carriedB ||
        t.carriedTile != s.carriedTile)
        return false;
    if (t.tileA < 0 || t.tileB < 0 || s.tileA < 0 || s.tileB < 0 || t.nodeA < 0 || t.nodeB < 0 ||
        s.nodeA < 0 || s.nodeB < 0)
        return false;
    const auto& tt = m_target.Tiles();
    const auto& st = m_source.Tiles();
    // tileA and tileB index each file's own tile table, and a cut-out numbers its tiles afresh, so
    // the comparison goes through the tile ids.
    if (tt[static_cast<size_t>(t.tileA)].tileId != st[static_cast<size_t>(s.tileA)].tileId ||
        tt[static_cast<size_t>(t.tileB)].tileId != st[static_cast<size_t>(s.tileB)].tileId)
        return false;
    // A link from a node to itself must match one of the same shape. The loop below cannot tell:
    // with no node mapped yet, target ends 5 and 5 would pass against source ends 8 and 9, and
    // node 5 would then be given two partners.
    if ((t.nodeA == t.nodeB) != (s.nodeA == s.nodeB)) return false;
    const int64_t tn[2] = {t.nodeA, t.nodeB}, sn[2] = {s.nodeA, s.nodeB};
    for (int e = 0; e < 2; ++e) {
        const int64_t mapped = m_nodeMap[static_cast<size_t>(tn[e])];
        const int64_t back = m_nodeBack[static_cast<size_t>(sn[e])];
        // Nodes must pair one to one in both directions. Once target node 4 is matched with source
        // node 9, a link that sets 4 against 10 is refused by mapped, and one that sets target
        // node 6 against 9 by back.
        if ((mapped >= 0 && mapped != sn[e]) || (back >= 0 && back != tn[e])) return false;
    }
    return true;
}

std::optional<uint16_t> CTnsClipComparison::ExpectedRef(const TnsLinkRecord& s, const ScannedTile* tile,
                                                        const ScannedTile* copyTile, std::string* why) const {
    // A source link without a record must have none in the target either; this needs no base
    // level, so such a link is judged even when none is at hand.
    if (s.recordRef == 0) return uint16_t{0};
    if (!m_sourceBase || !m_targetBase || !m_kept || !tile) return std::nullopt;
    // References count from 1 at the start of the tile's records, with 0 kept for none. With the
    // source tile beginning at 1000, reference 25 means offset 1024; if that record was copied to
    // 524 and the target tile begins at 500, the expected reference is 524 - 500 + 1 = 25.
    const int64_t offset = int64_t{tile->begin} + s.recordRef - 1;
    const int64_t index = m_sourceBase->RecordIn(*tile, offset);
    if (index < 0) return std::nullopt;
    const ScannedRecord& record = m_sourceBase->Records()[static_cast<size_t>(index)];
    // Counts from -1 to 1 are not line records, so such a reference gives nothing to hold the
    // target to, and the caller accepts the link without judging it.
    if (record.count > -2 && record.count < 2) return std::nullopt;
    const uint32_t kept = m_kept->CopyOf(index);
    if (kept == KeptRecords::kNotKept || !copyTile) {
        if (why)
            *why = Say("the base level writer did not keep the source's ", RecordKindName(record.count),
                       " record at ", offset, " (class ", int{record.recordClass},
                       ") that the source link stands for");
        return uint16_t{0};
    }
    if (why)
        *why = Say("the base level writer kept the source's ", RecordKindName(record.count), " record at ",
                   offset, " at ", kept);
    const int64_t position = int64_t{kept} - copyTile->begin + 1;
    // A reference has 16 bits and 0 means none, so a position outside 1 to 65535 cannot be
    // expressed and yields no expectation rather than a truncated number.
    if (position < 1 || position > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(position);
}

void CTnsClipComparison::MatchTile(uint32_t r) {
    const TnsTileRecord& t = TargetTile(r);
    const int64_t q = m_source.RecordOf(t.tileId);
    if (q < 0) {
        m_target.Error(Say("tile record ", r, ": ", TileName(t.tileId), " is not in the source network"))
            .At(m_target.TileRecordAt(r) + kRecOffTileId)
            .Found(t.tileId);
        return;
    }
    const TnsTileRecord& s = m_source.Tiles()[static_cast<size_t>(q)];
    // The base tile of the links in the source and the target.
    const ScannedTile* sourceTile = m_sourceBase ? m_sourceBase->TileOf(t.tileId) : nullptr;
    const ScannedTile* copyTile = m_targetBase ? m_targetBase->TileOf(t.tileId) : nullptr;
    const auto& tl = m_target.Links();
    const auto& sl = m_source.Links();
    // Source links before next are spent. The writer keeps the links of a tile in order, so each
    // search starts after the last match; this also stops two target links from claiming the same
    // source link.
    uint32_t next = s.firstLink;
    for (uint32_t m = t.firstLink; m < t.linkEnd; ++m) {
        // The first source link after the ones matched before that is the
        // same link with the right record reference; failing that, the
        // first that is the same link.
        std::string why;
        int64_t found = -1;
        bool refOk = false;
        // The reference separates parallel links that are otherwise equal. If source links 10 and
        // 11 join the same nodes and the clip dropped 10, a target link with the reference
        // expected for 11 passes over 10 and lands on 11. Taking the first look-alike would report
        // a wrong reference that is right.
        for (uint32_t k = next; k < s.linkEnd && found < 0; ++k) {
            if (!SameLink(tl[m], sl[k])) continue;
            const std::optional<uint16_t> want = ExpectedRef(sl[k], sourceTile, copyTile);
            if (!want || *want == tl[m].recordRef) {
                found = k;
                refOk = true;
                m_refJudged[m] = want.has_value();
            }
        }
        // Reached when no look-alike has the right reference. The first one is taken with refOk
        // still false, so the finding names the wrong reference instead of claiming that the link
        // is unknown.
        for (uint32_t k = next; k < s.linkEnd && found < 0; ++k) {
            if (SameLink(tl[m], sl[k])) found = k;
        }
        if (found < 0) {
            m_target
                .Error(Say(TargetLink(m),
                           " is no link of the source tile after the links kept before it: none "
                           "has its class (",
                           int{tl[m].linkClass}, "), carried bits, end tiles and end nodes"))
                .At(m_target.LinkAt(m));
            // next stays where it was, so one foreign link does not keep the links after it from
            // matching. Its entry in m_linkMap stays -1, which makes the pair list comparison pass
            // over it.
            continue;
        }
        const TnsLinkRecord& a = tl[m];
        const TnsLinkRecord& b = sl[static_cast<size_t>(found)];
        if (!refOk) {
            // Asked again only to obtain the reason; the searches above leave why out and so build
            // no message text for links that match.
            const std::optional<uint16_t> want = ExpectedRef(b, sourceTile, copyTile, &why);
            m_refJudged[m] = true;
            m_target
                .Error(Say(TargetLink(m), " (the source's link ", found, ") holds the record reference ",
                           a.recordRef, ", not ", want ? *want : 0, ": the source link's is ", b.recordRef,
                           why.empty() ? "" : ", and ", why))
                .At(m_target.LinkAt(m) + kLinkOffRecordRef)
                .Compare(want ? *want : 0, a.recordRef);
        }
        // Recorded even when the reference was wrong, since the link itself is known. The node
        // entries bind the following links, in this tile and in later ones, through SameLink.
        m_linkMap[m] = found;
        m_nodeMap[static_cast<size_t>(a.nodeA)] = b.nodeA;
        m_nodeMap[static_cast<size_t>(a.nodeB)] = b.nodeB;
        m_nodeBack[static_cast<size_t>(b.nodeA)] = a.nodeA;
        m_nodeBack[static_cast<size_t>(b.nodeB)] = a.nodeB;
        next = static_cast<uint32_t>(found) + 1;
    }
}

void CTnsClipComparison::CompareNodes() {
    const auto& tn = m_target.Nodes();
    const auto& sn = m_source.Nodes();
    for (uint32_t r = 0; r < m_target.Tiles().size(); ++r) {
        const TnsTileRecord& t = TargetTile(r);
        // Order is only required within a tile, so the comparison starts afresh for each one.
        int64_t previous = -1;
        uint32_t previousNode = 0;
        for (uint32_t g = t.firstNode; g < t.nodeEnd; ++g) {
            const int64_t s = m_nodeMap[g];
            if (s < 0) continue;  // no kept link shows which source node it is
            if ((tn[g].attribute & kNodeValueMask) != (sn[static_cast<size_t>(s)].attribute & kNodeValueMask))
                m_target
                    .Error(Say(TargetNode(g), " (the source's node ", s, ") has the node value ",
                               tn[g].attribute & kNodeValueMask, ", the source's ",
                               sn[static_cast<size_t>(s)].attribute & kNodeValueMask,
                               ": the writer carries it"))
                    .At(m_target.NodeAt(g))
                    .Compare(sn[static_cast<size_t>(s)].attribute & kNodeValueMask,
                             tn[g].attribute & kNodeValueMask);
            if (s <= previous)
                m_target
                    .Error(Say(TargetNode(g), " is the source's node ", s, ", but node ", previousNode,
                               " before it is the source's node ", previous,
                               ": a tile keeps its nodes in order"))
                    .At(m_target.NodeAt(g));
            // Moves on even after a finding. Source nodes 3, 7, 5, 6 give one finding, at 5, and 6
            // is then measured against 5.
            previous = s;
            previousNode = g;
        }
    }
}

void CTnsClipComparison::PairedLinks(const CTnsScan& scan, uint32_t node, LinkPairs& pairs) {
    pairs.clear();
    const ByteView list = scan.PairList(node);
    const TnsNodeRecord& n = scan.Nodes()[node];
    const uint32_t listed = n.refEnd - n.refBegin;
    // Pairs start at byte 1; byte 0 is not read as one. Each byte holds two positions in the
    // node's reference list, and the test against listed keeps the lookups inside that node's own
    // references.
    for (size_t k = 1; k < list.Size(); ++k) {
        const unsigned a = list.Data()[k] & kPairPositionMask, b = list.Data()[k] >> kPairSecondShift;
        if (a >= listed || b >= listed) continue;  // reported by the file's own checks
        pairs.emplace_back(scan.ReferencedLinks()[n.refBegin + a], scan.ReferencedLinks()[n.refBegin + b]);
    }
    // ComparePairLists searches the source's pairs with binary_search, which needs this order. A
    // pair listed twice counts once, but (a, b) and (b, a) remain two different pairs.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

// Works in both directions: a pair in the target must exist in the source, and a source pair whose
// links were both kept must still be in the target. Nodes without a matched source node are passed
// over.
void CTnsClipComparison::ComparePairLists() {
    const auto& tn = m_target.Nodes();
    const auto& sn = m_source.Nodes();
    LinkPairs source, target;
    std::vector<std::pair<int64_t, int64_t>> position;  // source link -> position in the target list
    for (uint32_t g = 0; g < tn.size(); ++g) {
        const int64_t s = m_nodeMap[g];
        if (s < 0) continue;
        if (tn[g].pairList >= 0 && sn[static_cast<size_t>(s)].pairList < 0) {
            m_target.Error(Say(TargetNode(g), " has a pair list, but the source's node ", s, " has none"))
                .At(m_target.NodeAt(g));
            continue;
        }
        if (sn[static_cast<size_t>(s)].pairList < 0) continue;  // neither has pairs
        PairedLinks(m_source, static_cast<uint32_t>(s), source);
        PairedLinks(m_target, g, target);
        // The source link of each target link, and the position of each kept
        // source link in the target node's list (-1 when twice there).
        for (const auto& [a, b] : target) {
            const int64_t sa = a >= 0 ? m_linkMap[static_cast<size_t>(a)] : -1;
            const int64_t sb = b >= 0 ? m_linkMap[static_cast<size_t>(b)] : -1;
            // A link without a source partner was reported by MatchTile, or is no link at all, so
            // its pair cannot be looked up.
            if (sa < 0 || sb < 0) continue;
            if (!std::binary_search(source.begin(), source.end(), std::pair{sa, sb}))
                m_target
                    .Error(Say(TargetNode(g), ": its pair list pairs the links ", a, " and ", b,
                               " (the source's ", sa, " and ", sb, "), which the source node's list (node ",
                               s, ") does not pair"))
                    .At(static_cast<uint64_t>(tn[g].pairList));
        }
        const TnsNodeRecord& n = tn[g];
        position.clear();
        for (uint32_t p = n.refBegin; p < n.refEnd; ++p) {
            const int64_t link = m_target.ReferencedLinks()[p];
            const int64_t sourceLink = link >= 0 ? m_linkMap[static_cast<size_t>(link)] : -1;
            if (sourceLink >= 0) position.emplace_back(sourceLink, p - n.refBegin);
        }
        // A source link found twice in the list counts as having no position, because it would be
        // unclear which one a pair should name.
        auto positionOf = [&](int64_t sourceLink) -> int64_t {
            int64_t at = -1;
            for (const auto& [l, p] : position) {
                if (l != sourceLink) continue;
                if (at >= 0) return -1;
                at = p;
            }
            return at;
        };
        for (const auto& [sa, sb] : source) {
            const int64_t pa = positionOf(sa), pb = positionOf(sb);
            // A loss is only reported where the pair could have been written. If the source pairs
            // links 40 and 41 and the clip dropped 40, nothing is lost; the same holds when a
            // position is above kMaxPairPosition and does not fit in a pair entry.
            if (pa < 0 || pb < 0 || pa > kMaxPairPosition || pb > kMaxPairPosition) continue;
            bool present = false;
            for (const auto& [a, b] : target)
                present = present || (a >= 0 && b >= 0 && m_linkMap[static_cast<size_t>(a)] == sa &&
                                      m_linkMap[static_cast<size_t>(b)] == sb);
            if (!present)
                m_target
                    .Error(Say(TargetNode(g), " (the source's node ", s,
                               ") lost the pair of the source's links ", sa, " and ", sb,
                               ": both were kept, at positions ", pa, " and ", pb, " of its reference list"))
                    .At(m_target.NodeAt(g));
        }
    }
}

}  // namespace

void CheckTns(const std::wstring& path, MapKind kind, Report& report) {
    CTnsScan scan(path, report, kind);
    scan.Check();
}

void CheckTns(const std::wstring& path, MapKind kind, const CLevelScan* base, const std::string& why,
              Report& report, CCheckProgress* progress) {
    CTnsScan scan(path, report, kind);
    scan.SetProgress(progress);
    // A file that fails its own check gets no reference check, and no complaint about a missing
    // base level either.
    if (!scan.Check()) return;
    if (!base)
        scan.Error("its record references cannot be checked against the base level: " + why);
    else
        scan.CheckRecordReferences(*base);
}

void CheckTns(const std::wstring& path, const std::wstring& basePath, Report& report) {
    Report scratch;
    std::string why;
    const std::unique_ptr<CLevelScan> base = OpenBase(basePath, std::nullopt, scratch, why);
    // When the base level cannot be opened, its kind is taken from KindOfMap, so the network's own
    // checks still run and the reason in why ends up as a finding.
    CheckTns(path, base ? base->Kind() : KindOfMap(basePath), base.get(), why, report);
}

void CheckClippedTns(const std::wstring& sourcePath, const std::wstring& targetPath,
                     const std::wstring& sourceBasePath, const std::wstring& targetBasePath, Report& report) {
    Report scratch;  // the base levels' own faults are the level checks' business
    ClippedLevelScans base;
    base.target = OpenBase(targetBasePath, MapKind::CutOut, scratch, base.targetWhy);
    base.source = OpenBase(sourceBasePath, std::nullopt, base.sourceReport, base.sourceWhy);
    // Run for the table of kept records, which ExpectedRef needs; the differences it finds go to
    // scratch and are dropped.
    if (base.source && base.target) CompareClip(*base.source, *base.target, scratch, &base.kept);
    const MapKind sourceKind = base.source ? base.source->Kind() : KindOfMap(sourceBasePath);
    CheckClippedTns(sourcePath, targetPath, sourceKind, base, report);
}

void CheckClippedTns(const std::wstring& sourcePath, const std::wstring& targetPath, MapKind sourceKind,
                     const ClippedLevelScans& base, Report& report, CCheckProgress* progress) {
    // Faults of the source are not the target's; they are passed on as
    // notes, as they may explain findings on the target.
    Report sourceReport;
    CTnsScan source(sourcePath, sourceReport, sourceKind);
    source.SetProgress(progress);
    // The source is checked before the target so that its findings precede the target's. If it
    // fails, its errors become findings instead of notes, since no comparison is possible then,
    // but the target is still checked on its own below.
    const bool sourceOpen = source.Check();
    for (const Finding& e : sourceReport.errors) {
        if (sourceOpen)
            report.Note(PassedOn("in the source network: ", e));
        else
            report.Add(PassedOn("the clip cannot be compared with its source: ", e));
    }

    // A network the clip wrote is held to the writer's rules.
    CTnsScan target(targetPath, report, MapKind::CutOut);
    target.SetProgress(progress);
    if (!target.Check()) return;
    const CLevelScan* targetBase = base.target.get();
    if (!targetBase)
        target.Error("its record references cannot be checked against the base level: " + base.targetWhy);
    if (!sourceOpen) {
        if (targetBase) target.CheckRecordReferences(*targetBase);
        return;
    }

    const CLevelScan* sourceBase = base.source.get();
    if (!sourceBase)
        report
            .Note(Say(target.Name(),
                      ": the record references are not compared with the source's: the source "
                      "base level cannot be read (",
                      base.sourceWhy, ")"))
            .In(target.Name());
    // ExpectedRef needs both levels and the kept table, so they are passed together or not at all.
    // Without them links, nodes and pair lists are still compared, and references that are not 0
    // in the source go unjudged.
    const bool levels = sourceBase && targetBase;
    CTnsClipComparison comparison(source, target, levels ? sourceBase : nullptr,
                                  levels ? targetBase : nullptr, levels ? &base.kept : nullptr);
    if (progress) progress->Stage("comparing the network with its source", kNetworkComparisonByteWeight);
    comparison.Run(progress);
    // References the comparison judged against the source's are not
    // reported a second time.
    if (targetBase) target.CheckRecordReferences(*targetBase, &comparison.RefJudged());
}

}  // namespace mapclip::check
