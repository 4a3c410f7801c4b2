// The checks of a level written by the level writer against the source
// level it was cut from: what the writer carries unchanged, what it keeps of
// each tile, and where the kept records' names, town entries and street
// slots point.
#include "check/clip_check.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/bytes.h"
#include "io/file_helpers.h"

namespace mapclip::check {

using namespace level;

namespace {

// The writer walks base tiles up to this class: the first point or line
// record above it ends what can be kept of a tile.
constexpr int kBaseClassLimit = 6;
// One more than this, 16, is the starting value wherever the lowest dropped class is tracked. It
// means nothing has been dropped yet, and a record of class 15 or lower replaces it.
constexpr int kHighestClass = 15;

// Going through unsigned types reduces the value modulo 2^32 instead of clamping it, so 4294967295
// gives -1 and 2147483648 gives -2147483648. An offset moved out of range is therefore compared in
// its wrapped 32-bit form.
int32_t Wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// Compares one target level with its source in a single pass and writes the findings through the
// scans and the report. It holds references only, so both scans and the report must outlive it.
// The tile comparison fills m_kept, a map from source records to the offsets of their copies, and
// the town and street comparisons then read it to decide where each entry should point.
class CClipComparison {
public:
    CClipComparison(CLevelScan& source, CLevelScan& target, Report& report, int32_t threshold)
        : m_source(source), m_target(target), m_report(report), m_threshold(threshold) {}

    // The order matters: the copies start with one "not kept" entry per source record,
    // CompareTiles fills in the matches, and CompareTowns and CompareStreets look them up. If
    // either ran before the tiles, the records would all look dropped and valid offsets would be
    // reported as errors. The caller may pass null for kept; otherwise the finished map is moved
    // out last, when nothing here needs it any more.
    void Run(KeptRecords* kept) {
        m_kept.copies.assign(m_source.Records().size(), KeptRecords::kNotKept);
        CompareHeader();
        CompareCopiedParts();
        CompareTiles();
        CompareTowns();
        CompareStreets();
        if (kept) *kept = std::move(m_kept);
    }

private:
    const uint8_t* S() const { return m_source.Bytes().Data(); }
    const uint8_t* T() const { return m_target.Bytes().Data(); }
    // The reference is the 32-bit value right behind the record head. Only named records have one
    // there, so callers test IsNamed first; in other records these bytes are something else.
    int32_t RefOf(const CLevelScan& level, const ScannedRecord& r) const {
        return LoadS32(level.Bytes().Data() + r.offset + kRecordHeadSize);
    }
    // Takes the target record first and the source record second, the reverse of SameRecord, Keep
    // and CompareReference. Both have the same type, so a swapped call compiles, but it would look
    // up the source's tile index in the target's tile list.
    std::string At(const ScannedRecord& t, const ScannedRecord& s) const {
        return Say(TileName(m_target.Tiles()[t.tile].tileId), ": the ", RecordKindName(t.count),
                   " record at ", t.offset, " (the source's at ", s.offset, ")");
    }

    void CompareHeader();
    void CompareCopiedParts();
    void CompareTiles();
    void CompareOverviewTile(const ScannedTile& s, const ScannedTile& t);
    void CompareBaseTile(const ScannedTile& s, const ScannedTile& t);
    bool SameRecord(const ScannedRecord& s, const ScannedRecord& t) const;
    void Keep(const ScannedRecord& s, const ScannedRecord& t);
    void CompareReference(const ScannedRecord& s, const ScannedRecord& t);
    void CompareTowns();
    void CompareStreets();

    CLevelScan& m_source;
    CLevelScan& m_target;
    Report& m_report;
    int32_t m_threshold;
    // Source record offset to the offset of its copy in the target.
    KeptRecords m_kept;
    // The partial base tiles must agree on one class threshold: the highest
    // class any of them keeps must lie below the lowest class any of them
    // drops. Each with the tile that set it.
    int m_keptMax = -1;
    int m_droppedMin = kHighestClass + 1;
    // The tile ids mean something only once the figure beside them has left its starting value.
    // With the starting values -1 and 16 the final test in CompareTiles cannot fire, and it stays
    // quiet as long as only one side has been set.
    uint32_t m_keptMaxTile = 0, m_droppedMinTile = 0;
};

void CClipComparison::CompareHeader() {
    // The writer carries every header and part table byte except the
    // cut-out mark, the bounds and the counts.
    auto carried = [](size_t i) {
        if (i == kOffCutOutMark) return false;
        // A half-open range from the first bound through the last; the + 4 takes in the last
        // bound's own four bytes.
        if (i >= kOffMinX && i < kOffMaxY + 4) return false;
        return !(i >= kOffCountsDefault && i < kOffCountsDefault + kCountsSize);
    };
    // Stops at the first differing byte, so a header that is shifted or overwritten gives one
    // finding instead of one for each byte.
    for (size_t i = 0; i < kTileDataStart; ++i) {
        if (carried(i) && S()[i] != T()[i]) {
            m_target
                .Error(Say("header byte ", i, " is ", int{T()[i]}, ", the source's ", int{S()[i]},
                           ": the writer carries it unchanged"))
                .At(i)
                .Compare(int{S()[i]}, int{T()[i]});
            break;
        }
    }
    if (T()[kOffCutOutMark] != kCutOutMark)
        m_target
            .Error(Say("the cut-out mark at ", kOffCutOutMark, " is ", int{T()[kOffCutOutMark]}, ", not 1"))
            .At(kOffCutOutMark)
            .Compare(kCutOutMark, int{T()[kOffCutOutMark]});
    // A differing count is reported here and does not end the run: CompareTowns goes on with the
    // smaller of the two counts.
    if (m_target.TownCount() != m_source.TownCount())
        m_target
            .Error(Say("the town count (at ", kOffCountsDefault + kCountTownCount, ") is ",
                       m_target.TownCount(), ", the source's ", m_source.TownCount()))
            .At(kOffCountsDefault + kCountTownCount)
            .Compare(m_source.TownCount(), m_target.TownCount());
}

void CClipComparison::CompareCopiedParts() {
    // Prefix table and name texts are copied as they lie.
    const uint32_t sBegin = m_source.DirectoryEnd(), sEnd = m_source.TownIndexOffset();
    const uint32_t tBegin = m_target.DirectoryEnd(), tEnd = m_target.TownIndexOffset();
    // The two blocks may start at different file offsets, so their lengths are compared first and
    // then their bytes by distance from each start. For a source block from 5000 to 9000 and a
    // target block from 1200 to 5200, both are 4000 long and byte 10 is read at 5010 and at 1210.
    if (sEnd - sBegin != tEnd - tBegin) {
        m_target
            .Error(Say("the prefix table and name texts (", tBegin, " to ", tEnd, ") are ", tEnd - tBegin,
                       " bytes long, the source's ", sEnd - sBegin))
            .At(tBegin)
            .Compare(sEnd - sBegin, tEnd - tBegin);
    } else {
        for (uint32_t i = 0; i < sEnd - sBegin; ++i) {
            if (S()[sBegin + i] != T()[tBegin + i]) {
                m_target
                    .Error(Say("the prefix table and name texts differ from the source's at their byte ", i,
                               " (file offset ", tBegin + i, ")"))
                    .At(tBegin + i)
                    .Compare(int{S()[sBegin + i]}, int{T()[tBegin + i]});
                break;
            }
        }
    }
    // The street index keeps its groups; only the slots change.
    const uint32_t sStreets = m_source.StreetIndexOffset(), tStreets = m_target.StreetIndexOffset();
    const size_t groups = std::min(m_source.GroupStarts().size(), m_target.GroupStarts().size());
    // Equal total length and an equal number of groups are required before single groups are
    // looked at. The loop then stops at the first group that differs, and one finding covers the
    // whole index.
    bool same = m_source.FileSize() - sStreets == m_target.FileSize() - tStreets &&
                m_source.GroupStarts().size() == m_target.GroupStarts().size();
    for (size_t g = 0; same && g < groups; ++g) {
        const uint32_t s = m_source.GroupStarts()[g], t = m_target.GroupStarts()[g];
        // Group starts are compared relative to their own index, since the index as a whole may
        // have moved. The 16-bit value at a group's start is its number of slots; the slots behind
        // it are left to CompareStreets, because their offsets are expected to change.
        same = s - sStreets == t - tStreets && LoadU16(S() + s) == LoadU16(T() + t);
    }
    if (!same)
        m_target
            .Error(Say("the street index (", tStreets, " to ", m_target.FileSize(),
                       ") does not have the groups of the source's (", sStreets, " to ", m_source.FileSize(),
                       ")"))
            .At(tStreets);
}

// Tells whether t is a copy of s, ignoring a named record's reference. The sizes are compared
// first, so that s.size bounds the reads in both files. The reference is skipped because it may be
// rewritten in a good copy; CompareReference judges it separately.
bool CClipComparison::SameRecord(const ScannedRecord& s, const ScannedRecord& t) const {
    if (s.size != t.size || s.count != t.count) return false;
    const uint8_t* a = S() + s.offset;
    const uint8_t* b = T() + t.offset;
    if (std::memcmp(a, b, kRecordHeadSize) != 0) return false;
    // Only the name reference may change.
    const size_t rest = s.IsNamed() ? kRecordHeadSize + kNameRefSize : kRecordHeadSize;
    return std::memcmp(a + rest, b + rest, s.size - rest) == 0;
}

void CClipComparison::Keep(const ScannedRecord& s, const ScannedRecord& t) {
    // The index is the distance of s from the start of the source's record list, so s must be a
    // reference into that list. A local copy of the record would give a meaningless index and a
    // write outside the array.
    m_kept.copies[static_cast<size_t>(&s - m_source.Records().data())] = t.offset;
    if (s.IsNamed()) CompareReference(s, t);
}

// Judges the reference of a kept record by what it stands for, not by its number. The sign, the
// attached-bytes mark and the text are tested independently, so one bad reference can give several
// findings.
void CClipComparison::CompareReference(const ScannedRecord& s, const ScannedRecord& t) {
    const int32_t rs = RefOf(m_source, s), rt = RefOf(m_target, t);
    // A source line has two ways to say it has no name, -1 and 2, while a point has only -1. The
    // copy must hold -1 in each case, so a 2 carried over unchanged from a source line is
    // reported.
    const bool noName = rs == kNoName || (s.IsNamedLine() && rs == 2);
    if (noName) {
        if (rt != kNoName)
            m_target
                .Error(Say(At(t, s), ": the source's reference ", rs, " means no name, the copy's is ", rt,
                           ", not -1"))
                .At(t.offset + kRecordHeadSize)
                .Compare(kNoName, rt);
        return;
    }
    if (rs < 0 && s.IsNamedPoint()) return;  // the source's fault, reported with the source
    const char* sourceText = m_source.NameText(RefText(rs));
    // Without a readable source text there is nothing to measure the copy against, so the
    // remaining tests are left out.
    if (!sourceText) return;
    if (rt == kNoName) {
        m_target
            .Error(
                Say(At(t, s), " lost its name: its reference is -1, the source's names \"", sourceText, "\""))
            .At(t.offset + kRecordHeadSize)
            .Found(rt);
        return;
    }
    if (Sign(rt) != Sign(rs))
        m_target.Error(Say(At(t, s), ": its reference ", rt, " has another sign than the source's ", rs))
            .At(t.offset + kRecordHeadSize)
            .Found(rt);
    if (RefCarriesAttached(rt) != RefCarriesAttached(rs))
        m_target
            .Error(Say(At(t, s), ": its reference ", rt, (RefCarriesAttached(rt) ? " carries" : " lacks"),
                       " the attached-bytes mark, unlike the source's ", rs))
            .At(t.offset + kRecordHeadSize)
            .Found(rt);
    // The texts are compared through each level's own table, because the same name may be reached
    // by different reference values in the two files.
    const char* targetText = m_target.NameText(RefText(rt));
    if (targetText && std::strcmp(targetText, sourceText) != 0)
        m_target
            .Error(Say(At(t, s), " names \"", targetText, "\" (reference ", rt, "), the source record \"",
                       sourceText, "\""))
            .At(t.offset + kRecordHeadSize)
            .Compare(sourceText, targetText);
}

void CClipComparison::CompareTiles() {
    // Walks the target's tiles only. A source tile that the target lacks is no finding, since a
    // cut leaves out what lies outside its region.
    for (const ScannedTile& t : m_target.Tiles()) {
        const ScannedTile* s = m_source.TileOf(t.tileId);
        if (!s) {
            m_target.Error(Say(TileName(t.tileId), " is not in the source level")).At(t.begin);
            continue;
        }
        if (m_target.HeaderScale() == 1)
            CompareBaseTile(*s, t);
        else
            CompareOverviewTile(*s, t);
    }
    // Tiles that are consistent alone can still contradict each other. If one keeps class 4 and
    // drops 5 while another keeps 3 and drops 4, the highest kept class is 4 and the lowest
    // dropped is 4 too, so no single threshold fits both. Overview levels never set these figures,
    // so the test does not fire for them.
    if (m_keptMax >= m_droppedMin)
        m_target.Error(Say("the partial tiles fit no single class threshold: ", TileName(m_keptMaxTile),
                           " keeps a record of class ", m_keptMax, ", ", TileName(m_droppedMinTile),
                           " drops one of class ", m_droppedMin));
}

void CClipComparison::CompareOverviewTile(const ScannedTile& s, const ScannedTile& t) {
    // Overview tiles are copied whole; only the name references move.
    if (t.end - t.begin != s.end - s.begin) {
        m_target
            .Error(Say(TileName(t.tileId), " holds ", t.end - t.begin, " bytes, the source tile ",
                       s.end - s.begin, ": overview tiles are copied whole"))
            .At(t.begin)
            .Compare(s.end - s.begin, t.end - t.begin);
        return;
    }
    const auto& sr = m_source.Records();
    const auto& tr = m_target.Records();
    if (s.recordCount != t.recordCount) {
        m_target
            .Error(Say(TileName(t.tileId), " holds ", t.recordCount, " records, the source tile ",
                       s.recordCount, ": overview tiles are copied whole"))
            .At(t.begin)
            .Compare(s.recordCount, t.recordCount);
        return;
    }
    // Records are paired by position, which is enough because a tile copied whole keeps their
    // order and the counts were found equal above.
    for (size_t k = 0; k < t.recordCount; ++k) {
        const ScannedRecord& a = sr[s.firstRecord + k];
        const ScannedRecord& b = tr[t.firstRecord + k];
        if (!SameRecord(a, b)) {
            m_target.Error(Say(At(b, a), " differs from the source record beyond its name reference"))
                .At(b.offset);
            // The records after the first difference are not entered as kept. Town entries and
            // street slots that point to their copies are then reported as well, as a consequence
            // of this finding.
            return;
        }
        Keep(a, b);
    }
    // What follows an end mark is carried too, unread.
    const uint32_t rest = std::min(s.end - s.walkEnd, t.end - t.walkEnd);
    if (s.end - s.walkEnd != t.end - t.walkEnd || std::memcmp(S() + s.walkEnd, T() + t.walkEnd, rest) != 0)
        m_target
            .Error(Say(TileName(t.tileId), ": the bytes after its end mark (", t.walkEnd, " to ", t.end,
                       ") differ from the source tile's"))
            .At(t.walkEnd);
}

// Works in three steps: collect the source records the writer could have kept, match the target's
// records against them in order, then infer from what was kept and dropped whether the tile was
// copied whole or cut by class.
void CClipComparison::CompareBaseTile(const ScannedTile& s, const ScannedTile& t) {
    const auto& sr = m_source.Records();
    const auto& tr = m_target.Records();
    // The records the writer's walk reaches in the source tile: areas, and
    // points and lines up to the first one above the walk's class limit.
    std::vector<const ScannedRecord*> candidates;
    for (size_t k = 0; k < s.recordCount; ++k) {
        const ScannedRecord& r = sr[s.firstRecord + k];
        // Areas never end the walk, whatever their class. With lines of class 2, 6, 7 and 3 in
        // this order only the first two become candidates: the 7 ends the walk, so the 3 behind it
        // does not count as dropped.
        if (r.IsPointOrLine() && r.recordClass > kBaseClassLimit) break;
        candidates.push_back(&r);
    }
    if (t.recordCount == 0) {
        m_target
            .Error(Say(TileName(t.tileId),
                       " has no records: the writer gives a base tile it keeps nothing of no "
                       "directory entry"))
            .At(t.begin);
        return;
    }

    // The kept records are a subsequence of the candidates, in order.
    std::vector<bool> matched(candidates.size(), false);
    size_t next = 0;
    for (size_t k = 0; k < t.recordCount; ++k) {
        const ScannedRecord& b = tr[t.firstRecord + k];
        // The search starts behind the last match, which enforces the order and keeps one source
        // record from being matched twice. With candidates A, B, A and target records A, A, the
        // first takes index 0, the second skips B and takes index 2, and B counts as dropped.
        size_t i = next;
        while (i < candidates.size() && !SameRecord(*candidates[i], b)) ++i;
        if (i == candidates.size()) {
            m_target
                .Error(Say(TileName(t.tileId), ": the ", RecordKindName(b.count), " record at ", b.offset,
                           " (class ", int{b.recordClass},
                           ") is no copy of a record the source tile holds, in order, after the records kept "
                           "before it"))
                .At(b.offset);
            // The starting point stays where it was, so one foreign record does not keep the
            // records after it from being matched.
            continue;
        }
        matched[i] = true;
        Keep(*candidates[i], b);
        next = i + 1;
    }

    // A tile that keeps an area was copied whole: it keeps everything the
    // walk reaches. A partial tile keeps the points and lines up to one class
    // threshold, the same for every partial tile.
    bool keptArea = false;
    int keptMax = -1, droppedMin = kHighestClass + 1;
    const ScannedRecord* firstDropped = nullptr;
    const ScannedRecord* lowestDropped = nullptr;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const ScannedRecord& r = *candidates[i];
        if (matched[i]) {
            if (r.IsArea())
                keptArea = true;
            else
                keptMax = std::max(keptMax, int{r.recordClass});
            continue;
        }
        // The first dropped record may be of any kind and serves the whole-copy test. The lowest
        // dropped one counts points and lines only, since the class threshold says nothing about
        // areas.
        if (!firstDropped) firstDropped = &r;
        if (r.IsPointOrLine() && r.recordClass < droppedMin) {
            droppedMin = r.recordClass;
            lowestDropped = &r;
        }
    }
    if (keptArea) {
        if (firstDropped)
            m_target
                .Error(Say(TileName(t.tileId),
                           " keeps area records, so it was copied whole, but it lacks the "
                           "source's ",
                           RecordKindName(firstDropped->count), " record at ", firstDropped->offset,
                           " (class ", int{firstDropped->recordClass}, ")"))
                .At(t.begin);
        // A tile copied whole ignores the threshold, so its classes must not enter the figures
        // shared by the partial tiles.
        return;
    }
    // With no point or line dropped, the tile may have been copied whole without having areas. It
    // is no evidence of a threshold: a class 6 record in it would otherwise be blamed on a clip
    // with threshold 3.
    if (!lowestDropped) return;
    // Example: a tile that keeps classes 2 and 4 but drops a 3 has droppedMin 3 and keptMax 4. A
    // threshold that lets the 4 through would have kept the 3 as well.
    if (droppedMin <= keptMax) {
        m_target
            .Error(Say(TileName(t.tileId), " keeps a record of class ", keptMax, " but drops the source's ",
                       RecordKindName(lowestDropped->count), " record at ", lowestDropped->offset,
                       " of class ", droppedMin, ": no class threshold keeps one and drops the other"))
            .At(t.begin);
        return;
    }
    // The threshold itself belongs to the kept side: with threshold 3, a kept 4 and a dropped 3
    // are both errors. When the caller does not know the threshold, only the agreement between
    // tiles is tested.
    if (m_threshold != kUnknownThreshold) {
        if (keptMax > m_threshold)
            m_target
                .Error(Say(TileName(t.tileId), " keeps a record of class ", keptMax,
                           ", above the clip's class threshold ", m_threshold))
                .At(t.begin)
                .Compare(m_threshold, keptMax);
        if (droppedMin <= m_threshold)
            m_target
                .Error(Say(TileName(t.tileId), " drops the source's ", RecordKindName(lowestDropped->count),
                           " record at ", lowestDropped->offset, " of class ", droppedMin,
                           ", which the clip's class threshold ", m_threshold, " keeps"))
                .At(t.begin)
                .Compare(m_threshold, droppedMin);
    }
    // Each figure changes together with the tile that set it, because the final message names both
    // tiles. The strict comparison keeps the first tile to reach a figure.
    if (keptMax > m_keptMax) m_keptMax = keptMax, m_keptMaxTile = t.tileId;
    if (droppedMin < m_droppedMin) m_droppedMin = droppedMin, m_droppedMinTile = t.tileId;
}

// Checks the three parts of each town record: the point offset must follow the kept copy, the
// group offset must move with the street index, and the last byte must be unchanged.
void CClipComparison::CompareTowns() {
    const bool overview = m_target.HeaderScale() != 1;
    const uint32_t towns = std::min(m_source.TownCount(), m_target.TownCount());
    // The cast makes the subtraction signed, as the street index can move towards the start of the
    // file. From 9000 to 5200 the shift is -3800, and a group offset of 9100 is expected as 5300.
    const int64_t shift = static_cast<int64_t>(m_target.StreetIndexOffset()) - m_source.StreetIndexOffset();
    for (uint32_t i = 0; i < towns; ++i) {
        const int64_t position = static_cast<int64_t>(i) * kTownRecordSize;
        const uint8_t* s = m_source.TownRecord(i);
        const uint8_t* t = m_target.TownRecord(i);
        auto where = [&] {
            return Say("town record ", i, " (at ", m_target.TownIndexOffset() + position, ")");
        };
        const int32_t sp = LoadS32(s + kTownOffPoint), tp = LoadS32(t + kTownOffPoint);
        const uint32_t copy = m_kept.CopyOf(m_source.TownPointRecord(i));
        // If the source's point was kept, the target should hold the copy's offset: -1 is only a
        // loss to note and count, any other value is an error. If the source has no point or it
        // was dropped, -1 is the only right answer.
        if (sp != kNoName && copy != KeptRecords::kNotKept) {
            // A cut's overview levels get no lexicon, so their town entries
            // designate no point in every cut: that is no loss to tell.
            if (tp == kNoName && !overview) {
                ++m_report.lostTownPoints;
                m_target
                    .Note(Say(where(), " holds -1, though the named point it designates in the source (at ",
                              sp, ") was kept at ", copy))
                    .At(m_target.TownIndexOffset() + position + kTownOffPoint)
                    .Compare(copy, tp);
            } else if (tp != kNoName && static_cast<uint32_t>(tp) != copy) {
                m_target
                    .Error(Say(where(), ": its point offset ", tp, " is not the kept copy (at ", copy,
                               ") of the named point the source's town record designates (at ", sp, ")"))
                    .At(m_target.TownIndexOffset() + position + kTownOffPoint)
                    .Compare(copy, tp);
            }
        } else if (tp != kNoName) {
            m_target
                .Error(Say(where(), ": its point offset ", tp,
                           " designates a record, but the source's town record designates ",
                           sp == kNoName ? std::string("none")
                                         : Say("the named point at ", sp, ", which was not kept")))
                .At(m_target.TownIndexOffset() + position + kTownOffPoint)
                .Compare(kNoName, tp);
        }

        const int32_t sg = LoadS32(s + kTownOffGroup), tg = LoadS32(t + kTownOffGroup);
        // The "none" value is not an offset and must not be shifted, or -1 would turn into a
        // number that looks like a position.
        const int32_t want = sg == kNoName ? kNoName : Wrap32(sg + shift);
        if (tg != want)
            m_target
                .Error(Say(where(), ": its street group offset is ", tg, ", not ", want, " (the source's ",
                           sg, sg == kNoName ? "" : " moved with the street index", ")"))
                .At(m_target.TownIndexOffset() + position + kTownOffGroup)
                .Compare(want, tg);
        if (s[kTownOffCarried] != t[kTownOffCarried])
            m_target
                .Error(Say(where(), ": its last byte is ", int{t[kTownOffCarried]}, ", the source's ",
                           int{s[kTownOffCarried]}, ": the writer carries it unchanged"))
                .At(m_target.TownIndexOffset() + position + kTownOffCarried)
                .Compare(int{s[kTownOffCarried]}, int{t[kTownOffCarried]});
    }
}

// Applies the rule for town points to the street slots. Slot i of the source is paired with slot i
// of the target, which relies on both indexes having the same groups, as CompareCopiedParts tests.
void CClipComparison::CompareStreets() {
    const auto& ss = m_source.Slots();
    const auto& ts = m_target.Slots();
    const size_t slots = std::min(ss.size(), ts.size());
    for (size_t i = 0; i < slots; ++i) {
        const int32_t sl = LoadS32(S() + ss[i]), tl = LoadS32(T() + ts[i]);
        auto where = [&] { return Say("the street slot at ", ts[i]); };
        const uint32_t copy = m_kept.CopyOf(m_source.SlotRecord(i));
        if (sl != kNoName && copy != KeptRecords::kNotKept) {
            // A cleared slot loses a street but does not mislead, so it is counted and noted. A
            // slot that points to anything but the copy is an error.
            if (tl == kNoName) {
                ++m_report.lostStreetLines;
                m_target
                    .Note(Say(where(), " holds -1, though the named line it designates in the source (at ",
                              sl, ") was kept at ", copy))
                    .At(ts[i])
                    .Compare(copy, tl);
            } else if (static_cast<uint32_t>(tl) != copy) {
                m_target
                    .Error(Say(where(), " holds ", tl, ", not the kept copy (at ", copy,
                               ") of the line the source's slot designates (at ", sl, ")"))
                    .At(ts[i])
                    .Compare(copy, tl);
            }
        } else if (tl != kNoName) {
            // A slot whose line was dropped must be cleared to -1; an offset left in it would
            // designate some unrelated place in the target.
            m_target
                .Error(Say(
                    where(), " holds ", tl, ", but the source's slot designates ",
                    sl == kNoName ? std::string("none") : Say("the line at ", sl, ", which was not kept")))
                .At(ts[i])
                .Compare(kNoName, tl);
        }
    }
}

}  // namespace

// Builds a fresh comparison for each call, so no kept records or class figures carry over from one
// level to the next.
void CompareClip(CLevelScan& source, CLevelScan& target, Report& report, KeptRecords* kept,
                 int32_t threshold) {
    CClipComparison(source, target, report, threshold).Run(kept);
}

}  // namespace mapclip::check
