// CLevelScan: opening a level for checking and the checks of its layout,
// directory, records, name references, town index and street index.
#include "check/level_scan.h"

#include <algorithm>
#include <cstring>

#include "io/bytes.h"
#include "io/collation.h"
#include "io/file_helpers.h"
#include "io/mem_mapped_file.h"
#include "io/platform.h"

namespace mapclip::check {

using namespace level;

// The sign of the count tells whether a record carries a name reference, its size whether it is a
// point or a line: 5 is a line, -5 a named line, and only 1 and -1 are points. The returned words
// also serve as expected and found values in findings, not just as message text.
const char* RecordKindName(int8_t count) {
    if (count == 0) return "area";
    if (count == 1) return "point";
    if (count == -1) return "named point";
    return count > 0 ? "line" : "named line";
}

std::string TileName(uint32_t tileId) {
    return Say("tile ", tileId, " (x ", TileX(tileId), ", y ", TileY(tileId), ")");
}

CLevelScan::CLevelScan(const std::wstring& path, Report& report)
    : m_path(path), m_name(os::Narrow(path.c_str())), m_report(report), m_source(true) {}

// Puts the level's name before the message and files the finding under it. The reference returned
// is to the finding in the report, so callers chain At, Found or Compare onto it in the same
// statement.
Finding& CLevelScan::Error(const std::string& what) {
    return m_report.Add(m_name + ": " + what).In(m_name);
}
// Like Error, but for a deviation that has an accepted explanation; CheckBounds uses it for bounds
// wider than the tiles.
Finding& CLevelScan::Note(const std::string& what) {
    return m_report.Note(m_name + ": " + what).In(m_name);
}

// Takes a finding that ReadLevelLayout has already filled in, so its position and compared values
// stay and only the message gains the level's name.
Finding& CLevelScan::Error(Finding what) {
    what.message.insert(0, m_name + ": ");
    return m_report.Add(std::move(what)).In(m_name);
}

// Must succeed before the other checks run, since they read through m_file and m_layout. Each way
// of returning false adds one error: Diagnose's when the reader refuses the file, else one for the
// mapping or the layout. Differences found by CompareWithReader are reported too but do not make
// it fail.
bool CLevelScan::Open(int32_t scale, std::optional<MapKind> kind) {
    // The row index is not built: the checker writes nothing, and checks the
    // row index file as it lies.
    if (m_source.Open(m_path.c_str(), scale, false) != kSourceOk) {
        Diagnose(scale);
        return false;
    }
    // The checks read the bytes through this mapping and the layout computed from it, not through
    // m_source.
    if (!m_file.OpenFile(m_path.c_str(), true, 0, -1)) {
        Error("the level file cannot be mapped (an empty file cannot)");
        return false;
    }
    // A level the reader accepts is read by the layout all the same: what
    // the reader takes for a level must be one.
    if (Finding why = ReadLevelLayout(m_file.Bytes(), m_layout); !why.message.empty()) {
        Error(std::move(why));
        return false;
    }
    CompareWithReader();
    const uint8_t* h = Bytes().Data();
    // The header can be read without bounds checks here because ReadLevelLayout refuses a file
    // shorter than the header and part table. Either mark alone is enough for a cut-out.
    const bool cutOut =
        LoadS32(h + kOffSupplierTag) == kCutOutSupplierTag || h[kOffCutOutMark] == kCutOutMark;
    // A kind given by the caller wins over the marks in the header. The choice matters later:
    // CheckLayout, CheckNameReference and CheckBounds hold a cut-out to stricter rules than a
    // source.
    m_kind = kind ? *kind : cutOut ? MapKind::CutOut : MapKind::Source;
    return true;
}

// Says why the reader refused the file: the layout's reason, or, when the
// layout reads, that the reader refuses what the format allows.
void CLevelScan::Diagnose(int32_t scale) {
    // Tested before mapping, so that a missing file gets its own message instead of the one about
    // mapping.
    if (!FileExists(m_path.c_str())) {
        Error("the level file does not exist or cannot be opened");
        return;
    }
    // A mapping of its own is needed because Open calls this before it maps m_file. The layout
    // below is local as well, which leaves m_layout untouched on failure.
    CMemMappedFile file;
    if (!file.OpenFile(m_path.c_str(), true, 0, -1)) {
        Error("the level file cannot be mapped (an empty file cannot)");
        return;
    }
    LevelLayout layout;
    if (Finding why = ReadLevelLayout(file.Bytes(), layout); !why.message.empty()) {
        Error(std::move(why));
        return;
    }
    // A header of another scale is a level of another kind.
    const int32_t headerScale = LoadS32(file.Bytes().Data() + kOffScale);
    // Compared only after the layout has been read, as that is what proves the file long enough to
    // hold the scale field.
    if (headerScale != scale) {
        Error(
            Say("the header's scale (at ", kOffScale, ") is ", headerScale, ", but this level's is ", scale))
            .At(kOffScale)
            .Compare(scale, headerScale);
        return;
    }
    Error(
        "the level reader cannot read the file, though every part of it lies where its header and "
        "directory place them");
}

// The reader's reading of the counts and parts against the layout's: where
// they differ, the library reads this level otherwise than its format says.
void CLevelScan::CompareWithReader() {
    // Both readings are widened to 64 bits so one comparison serves counts and offsets alike. A
    // negative offset such as -1 would become 18446744073709551615, which no 32-bit layout value
    // can equal, so it shows up as a difference.
    struct Part {
        const char* name;
        uint64_t reader;
        uint64_t layout;
    };
    // Whether there is a prefix table is not compared by itself: the table lies between the
    // directory and the name texts, so a disagreement about it shows as a different name texts
    // offset.
    const Part parts[] = {
        {"tile count", m_source.TileCount(), m_layout.tileCount},
        {"town count", m_source.TownCount(), m_layout.townCount},
        {"directory offset", static_cast<uint64_t>(m_source.IndexOffset()), m_layout.directory},
        {"name texts offset", static_cast<uint64_t>(m_source.NameTextsOffset()), m_layout.nameTexts},
        {"town index offset", static_cast<uint64_t>(m_source.TownIndexOffset()), m_layout.townIndex},
        {"street index offset", static_cast<uint64_t>(m_source.StreetIndexOffset()), m_layout.streetIndex},
    };
    for (const Part& p : parts) {
        if (p.reader != p.layout)
            Error(
                Say("the level reader reads the ", p.name, " as ", p.reader, ", the layout gives ", p.layout))
                .Compare(p.layout, p.reader);
    }
}

// Call it once after a successful Open, because the walks append to their lists. The order
// matters: WalkTiles fills m_records, which the name, town and slot checks look up, and
// WalkStreetIndex fills m_groupStarts for CheckTowns and m_slots for CheckSlots.
void CLevelScan::CheckStructure() {
    const ByteView b = Bytes();
    uint32_t n = 0, m = 0;
    b.ReadU32(kOffHeaderSize, n);
    // ReadLevelLayout accepts other values as long as they locate the counts; here the usual ones
    // are demanded. The second field is judged only when the first is right, because with another
    // n the value m would come from a different place than kOffCountsOffset.
    if (n != kHeaderSize)
        Error(Say("the header size field at 0 is ", n, ", not ", kHeaderSize))
            .At(kOffHeaderSize)
            .Compare(kHeaderSize, n);
    else if (b.ReadU32(n, m) && m != kOffCountsDefault)
        Error(Say("the counts offset at ", kOffCountsOffset, " is ", m, ", not ", kOffCountsDefault))
            .At(kOffCountsOffset)
            .Compare(kOffCountsDefault, m);
    CheckLayout();
    WalkTiles();
    for (const ScannedRecord& r : m_records) {
        if (r.IsNamed()) CheckNameReference(r);
    }
    WalkStreetIndex();
    CheckTowns();
    CheckSlots();
    // Brings the progress up to the file's full size, covering the parts after the tiles and any
    // tiles since the last regular report.
    ReportProgress(FileSize());
}

// Works from the directory entries alone, without looking into records. The reads need no bounds
// checks: ReadLevelLayout has shown that the directory with its closing entry fits the file and
// that the tile offsets ascend.
void CLevelScan::CheckLayout() {
    const uint32_t count = TileCount();
    const uint32_t dataStart = EntryOffset(Entry(0));
    const uint32_t dataEnd = EntryOffset(Entry(count));
    if (CutOut()) {
        // The writer puts the tiles right after the part table and the
        // directory right after them.
        if (dataStart != kTileDataStart)
            Error(Say("the tile data starts at ", dataStart, ", not at ", kTileDataStart))
                .At(DirectoryOffset() + kDirOffOffset)
                .Compare(kTileDataStart, dataStart);
        // The closing entry's offset is the end of the tile data, so in a cut-out it must equal
        // the directory's own offset: data ending at 5000 needs a directory at 5000, with no gap
        // and no overlap.
        if (DirectoryOffset() != dataEnd)
            Error(Say("the directory lies at ", DirectoryOffset(),
                      ", not right after the tile data, which ends at ", dataEnd))
                .At(DirectoryOffset())
                .Compare(dataEnd, DirectoryOffset());
    }
    if (EntryTileId(Entry(count)) != kClosingTileId)
        Error(Say("the closing directory entry (entry ", count, ") holds TileId ", EntryTileId(Entry(count)),
                  ", not 0"))
            .At(DirectoryOffset() + static_cast<size_t>(count) * kDirEntrySize + kDirOffTileId)
            .Compare(kClosingTileId, EntryTileId(Entry(count)));
    // The bytes of the tiles that hold any, for a source's layout.
    uint32_t bytesBegin = UINT32_MAX, bytesEnd = 0;
    uint32_t before = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = Entry(i);
        const uint32_t id = EntryTileId(entry);
        // Tested before the order, so that a 0 among the tiles gets this message and not the one
        // about sorting as well. Equal neighbours count as unsorted, which also catches duplicate
        // TileIds.
        if (id == kClosingTileId) {
            Error(Say("directory entry ", i, " holds TileId 0, which only the closing entry may hold"))
                .At(Off(entry) + kDirOffTileId)
                .Found(id);
        } else if (i > 0 && id <= before) {
            Error(Say("the directory is not sorted by ascending TileId: entry ", i, " (", TileName(id),
                      ") follows entry ", i - 1, " (", TileName(before), ")"))
                .At(Off(entry) + kDirOffTileId)
                .Found(id);
        }
        // Taken over even from an entry that was just reported, so one step down gives one
        // finding: for the ids 5, 9, 7, 8 only the 7 is reported, since 8 is compared with 7 and
        // not with 9.
        before = id;
        // A tile has no length field; it ends where the next entry's tile starts. For the last
        // tile that next entry is the closing one, so the read stays inside the directory.
        const uint32_t begin = EntryOffset(entry), end = EntryOffset(entry + kDirEntrySize);
        // Empty tiles are passed over, as their offset places no bytes. Offsets ascend, so the
        // last tile with bytes gives the highest end. If no tile has any, the range stays
        // UINT32_MAX to 0 and neither range test below can fire.
        if (begin < end) bytesBegin = std::min(bytesBegin, begin), bytesEnd = end;
    }
    if (!CutOut()) {
        // A reader finds the tiles by the directory alone, so they may lie
        // anywhere between the part table and the directory, gaps and all.
        // They must not overlap the other parts: from the directory on, every
        // byte up to the end of the file belongs to the directory, prefix
        // table, name texts, town index or street index.
        if (DirectoryOffset() < kTileDataStart)
            Error(Say("the directory lies at ", DirectoryOffset(), ", inside the header and part table (",
                      kTileDataStart, " bytes)"))
                .At(DirectoryOffset());
        if (bytesBegin < kTileDataStart)
            Error(Say("the tile data starts at ", bytesBegin, ", inside the header and part table (",
                      kTileDataStart, " bytes)"))
                .At(bytesBegin);
        // With tile data from 1000 to 5000 and the directory at 4800, 200 bytes would belong to
        // both. A directory at 5000 or later passes, whatever the gap.
        if (bytesBegin < bytesEnd && bytesEnd > DirectoryOffset())
            Error(Say("the tile data runs from ", bytesBegin, " to ", bytesEnd, ", past the directory at ",
                      DirectoryOffset(), ": the tiles overlap the parts from the directory on"))
                .At(DirectoryOffset());
    }
    // The name texts are NUL-terminated texts up to the town index.
    const uint32_t names = NameTextsOffset(), towns = TownIndexOffset();
    // An empty part has no last byte to test, and reading towns - 1 would then look at the part
    // before it.
    if (towns > names && Bytes().Data()[towns - 1] != 0)
        Error(Say("the name texts (", names, " to ", towns, ") do not end with a NUL"))
            .At(towns - 1)
            .Compare(0, int{Bytes().Data()[towns - 1]});
}

// Cuts each tile into records by the sizes LayoutRecordSize gives and appends them to one flat
// list, in which a tile is a run given by firstRecord and recordCount. Tiles follow one another in
// the file, so m_records ends up in ascending offset order. RecordAt, RecordIn and WhereIs depend
// on that order for their binary searches.
void CLevelScan::WalkTiles() {
    const uint8_t* base = Bytes().Data();
    const uint32_t tiles = TileCount();
    m_tiles.reserve(tiles);
    for (uint32_t i = 0; i < tiles; ++i) {
        ScannedTile tile;
        tile.tileId = EntryTileId(Entry(i));
        tile.begin = EntryOffset(Entry(i));
        tile.end = EntryOffset(Entry(i + 1));
        tile.firstRecord = m_records.size();
        // The layout guarantees begin <= end <= file size.
        const uint8_t* end = base + tile.end;
        const uint8_t* p = base + tile.begin;
        while (p < end) {
            // Without this test, reading the count byte below would reach into the next tile.
            if (end - p < static_cast<ptrdiff_t>(kRecordHeadSize)) {
                Error(Say(TileName(tile.tileId), ": a single byte at ", Off(p),
                          ", too short for a record head, ends the tile at ", tile.end))
                    .At(Off(p));
                break;
            }
            const size_t size = LayoutRecordSize(p, end);
            const uint8_t recordClass = HeadClass(p);
            const int8_t count = HeadCount(p);
            // Size 0 also stands for an area whose end pair is missing. As the record's length is
            // unknown, the start of the next one is too, so the rest of this tile is given up; the
            // walk goes on with the next tile.
            if (size == 0) {
                Error(Say(TileName(tile.tileId), ": the ", RecordKindName(count), " record at ", Off(p),
                          " (class ", int{recordClass}, ", count ", int{count},
                          ") runs past the tile's end at ", tile.end))
                    .At(Off(p));
                break;
            }
            ScannedRecord r;
            r.offset = Off(p);
            r.size = static_cast<uint32_t>(size);
            r.tile = i;
            r.count = count;
            r.recordClass = recordClass;
            m_records.push_back(r);
            p += size;
            // A class-15 point ends the tile for every reader; what follows is
            // never read.
            if (count == 1 && recordClass == kPointClassStop) {
                tile.endMark = true;
                break;
            }
        }
        // Equals the tile's end when the records fill it exactly. Otherwise it is where the walk
        // stopped, and WhereIs uses it to recognise an offset in the bytes left over.
        tile.walkEnd = Off(p);
        tile.recordCount = m_records.size() - tile.firstRecord;
        // The size is taken before the push, so it is the index this tile is about to get.
        m_tileById.emplace(tile.tileId, m_tiles.size());
        m_tiles.push_back(tile);
        if (m_progress && i % kTilesPerProgress == 0) ReportProgress(tile.end);
    }
}

// Takes a position in the file, not an amount, and passes on only what is new: starting from 0,
// the positions 1000, 4000 and 4000 advance by 1000, then 3000, then not at all. A position behind
// the last one is ignored, so callers need not keep count.
void CLevelScan::ReportProgress(uint64_t upTo) {
    if (!m_progress || upTo <= m_progressed) return;
    m_progress->Advance(upTo - m_progressed);
    m_progressed = upTo;
}

// Finds a record by its exact start; an offset into the middle of one, or outside the tiles, gives
// nullptr. The pointer leads into m_records, so it must not be kept across a further WalkTiles.
const ScannedRecord* CLevelScan::RecordAt(int64_t offset) const {
    auto it = std::lower_bound(m_records.begin(), m_records.end(), offset,
                               [](const ScannedRecord& r, int64_t o) { return r.offset < o; });
    return it != m_records.end() && it->offset == offset ? &*it : nullptr;
}

// Searches only the tile's own run, but returns the index in the whole of m_records, not one
// counted from the tile's first record. It is -1 when no record of this tile starts there, as for
// a tile without records.
int64_t CLevelScan::RecordIn(const ScannedTile& tile, int64_t offset) const {
    const auto begin = m_records.begin() + static_cast<ptrdiff_t>(tile.firstRecord);
    const auto end = begin + static_cast<ptrdiff_t>(tile.recordCount);
    auto it =
        std::lower_bound(begin, end, offset, [](const ScannedRecord& r, int64_t o) { return r.offset < o; });
    return it != end && it->offset == offset ? it - m_records.begin() : -1;
}

const ScannedTile* CLevelScan::TileOf(uint32_t tileId) const {
    auto it = m_tileById.find(tileId);
    return it == m_tileById.end() ? nullptr : &m_tiles[it->second];
}

// The binary search works because WalkStreetIndex adds the groups in file order. The sign is
// tested first, since the cast would turn a negative offset into a large positive one.
bool CLevelScan::IsGroupStart(int64_t offset) const {
    return offset >= 0 &&
           std::binary_search(m_groupStarts.begin(), m_groupStarts.end(), static_cast<uint32_t>(offset));
}

// Describes for a message where a wrong offset lands, from the most exact answer to the least: a
// record, the unread rest of a tile, or no tile. Stepping back from upper_bound gives the last
// record starting at or before the offset: with records at 1000 and 1020, offset 1010 leads to the
// first.
std::string CLevelScan::WhereIs(int64_t offset) const {
    auto it = std::upper_bound(m_records.begin(), m_records.end(), offset,
                               [](int64_t o, const ScannedRecord& r) { return o < r.offset; });
    if (it != m_records.begin()) {
        const ScannedRecord& r = *(it - 1);
        if (offset < r.End()) {
            if (offset == r.offset) return Say("the ", RecordKindName(r.count), " record at ", r.offset);
            return Say("the middle of the ", RecordKindName(r.count), " record at ", r.offset, " in ",
                       TileName(m_tiles[r.tile].tileId));
        }
    }
    // Tiles lie in directory order, each starting where the one before ends.
    auto tile = std::upper_bound(m_tiles.begin(), m_tiles.end(), offset,
                                 [](int64_t o, const ScannedTile& t) { return o < t.begin; });
    // Empty tiles share their start with the tile after them. upper_bound passes all of equal
    // start, so stepping back yields the last of them, the one that can hold the bytes.
    if (tile != m_tiles.begin()) {
        const ScannedTile& t = *(tile - 1);
        if (offset >= t.walkEnd && offset < t.end)
            return Say("bytes of ", TileName(t.tileId), " that no reader reaches (after ",
                       t.endMark ? "its end mark" : "a record that runs past its end", ")");
    }
    return Say("no tile (the tile data runs from ", kTileDataStart, " to ", DirectoryOffset(), ")");
}

// Gives the reason why no text starts at the offset, or an empty string when one does. Its
// conditions must stay in step with IsTextStart, because CheckNameReference decides by that one
// and takes the wording from here.
std::string CLevelScan::TextProblem(int64_t offset) const {
    const uint32_t names = NameTextsOffset(), towns = TownIndexOffset();
    if (offset < names || offset >= towns)
        return Say("lies outside the name texts (", names, " to ", towns, ")");
    const uint8_t* base = Bytes().Data();
    // A text starts at the beginning of the part or right after a NUL. If the part begins at 500
    // with "Ab", NUL, "Cd", NUL, then 500 and 503 are starts, while 501 lands inside the first
    // text.
    if (offset > names && base[offset - 1] != 0) return "lands in the middle of a text";
    if (!std::memchr(base + offset, 0, static_cast<size_t>(towns - offset)))
        return "lands on a text whose NUL lies beyond the name texts";
    return std::string();
}

bool CLevelScan::IsTextStart(int64_t offset) const {
    const uint32_t names = NameTextsOffset(), towns = TownIndexOffset();
    if (offset < names || offset >= towns) return false;
    const uint8_t* base = Bytes().Data();
    if (offset > names && base[offset - 1] != 0) return false;
    // The name texts end with a NUL unless that is reported; the texts that
    // lie before the last NUL all end inside the part.
    if (base[towns - 1] == 0) return true;
    // Reached only when the part's last byte is not a NUL; a text near the end may then be
    // unterminated, so its NUL has to be searched for.
    return std::memchr(base + offset, 0, static_cast<size_t>(towns - offset)) != nullptr;
}

// The pointer leads into the mapped file and is no copy, so it is good only while m_file stays
// mapped. A non-null result is certain to end with a NUL before the town index.
const char* CLevelScan::NameText(int64_t offset) const {
    if (!IsTextStart(offset)) return nullptr;
    return reinterpret_cast<const char*>(Bytes().Data()) + offset;
}

// The reference follows the record head directly. It can be loaded unchecked because WalkTiles
// keeps only records that fit their tile whole.
void CLevelScan::CheckNameReference(const ScannedRecord& r) {
    const int32_t ref = LoadS32(Bytes().Data() + r.offset + kRecordHeadSize);
    if (ref == kNoName) return;
    auto where = [&] {
        return Say(TileName(m_tiles[r.tile].tileId), ": the ", RecordKindName(r.count), " record at ",
                   r.offset);
    };
    // Has to come before RefText, which drops the sign and would make a negative point reference
    // look valid. For a named line a negative reference is allowed.
    if (r.IsNamedPoint() && ref < 0) {
        Error(Say(where(), " has the negative name reference ", ref))
            .At(r.offset + kRecordHeadSize)
            .Found(ref);
        return;
    }
    // A source level marks a line without a name by 2 as well; the writer
    // turns that into -1, so in a cut-out level 2 is an offset like any other.
    if (r.IsNamedLine() && ref == 2 && !CutOut()) return;
    // RefText takes the magnitude and, if it reaches kAttachedMark, subtracts the mark: a
    // reference of -(kAttachedMark + 700) designates the text at 700.
    const int64_t offset = RefText(ref);
    if (IsTextStart(offset)) return;
    Error(Say(where(), ": its name reference ", ref, " (text offset ", offset, ") ", TextProblem(offset)))
        .At(r.offset + kRecordHeadSize)
        .Found(ref);
}

// The groups lie back to back up to the end of the file, each with its count of references in
// front, so one group's size is the only way to the next. After a broken group the walk stops, and
// towns that designate a later group are then reported by CheckTowns as well. An index of no bytes
// is accepted.
void CLevelScan::WalkStreetIndex() {
    const ByteView b = Bytes();
    size_t p = StreetIndexOffset();
    while (p < b.Size()) {
        uint16_t n = 0;
        if (!b.ReadU16(p, n)) {
            Error(
                Say("the street index group at ", p, " has only ", b.Size() - p, " byte of its 2-byte count"))
                .At(p);
            return;
        }
        const size_t bytes = kStreetGroupHeadSize + kStreetRefSize * n;
        if (!b.Contains(p, bytes)) {
            Error(Say("the street index group at ", p, " with ", n,
                      " references runs past the end of the file (", b.Size(), ")"))
                .At(p)
                .Found(n);
            return;
        }
        // Recorded only once the whole group is known to fit, which lets CheckSlots load each slot
        // without a bounds check.
        m_groupStarts.push_back(static_cast<uint32_t>(p));
        for (uint16_t i = 0; i < n; ++i)
            m_slots.push_back(static_cast<uint32_t>(p + kStreetGroupHeadSize + kStreetRefSize * i));
        // A group with no references still takes up its head, so the walk moves on even when n is
        // 0.
        p += bytes;
    }
}

void CLevelScan::CheckTowns() {
    const char* previousName = nullptr;
    uint32_t previousTown = 0;
    // Parallel to the town index: entry t is the position in m_records of the town's record, or -1
    // when the town has no point or its offset starts no record. A record of the wrong kind is
    // entered too, so a user of the list must look at its kind.
    m_townRecords.assign(TownCount(), -1);
    for (uint32_t t = 0; t < TownCount(); ++t) {
        const uint8_t* town = TownRecord(t);
        const uint32_t at = Off(town);
        const int32_t point = LoadS32(town + kTownOffPoint);
        const int32_t group = LoadS32(town + kTownOffGroup);
        auto where = [&] { return Say("town record ", t, " (at ", at, ")"); };
        if (point != kNoName) {
            const ScannedRecord* r = RecordAt(point);
            if (r) m_townRecords[t] = static_cast<int32_t>(r - m_records.data());
            if (!r) {
                Error(Say(where(), ": its point offset ", point,
                          " is not the start of a record; it lands in ", WhereIs(point)))
                    .At(at + kTownOffPoint)
                    .Found(point);
            } else if (!r->IsNamedPoint()) {
                Error(Say(where(), ": its point offset ", point, " designates a ", RecordKindName(r->count),
                          " record, not a named point"))
                    .At(at + kTownOffPoint)
                    .Compare("named point", RecordKindName(r->count));
            } else if (const char* name = NameText(LoadS32(Bytes().Data() + point + kRecordHeadSize))) {
                // The town index is in the name collation's order of the
                // towns' names; the lexicon and the searches rely on it.
                if (previousName && CompareNames(previousName, name) > 0)
                    Error(Say(where(), ": its name \"", name, "\" sorts before that of town record ",
                              previousTown, " (\"", previousName, "\"): the town index is not in name order"))
                        .At(at + kTownOffPoint)
                        .Found(name);
                // Only a town whose name could be read gets here, so one with a bad point is
                // stepped over: the third town is then compared with the first. Equal names are in
                // order, as only a result above 0 is reported.
                previousName = name;
                previousTown = t;
            }
        }
        // Checked whatever became of the point, so a town record can give a finding for each of
        // its two offsets.
        if (group != kNoName && !IsGroupStart(group))
            Error(Say(where(), ": its street group offset ", group,
                      " is not the start of a group in the street index (", StreetIndexOffset(), " to ",
                      FileSize(), ")"))
                .At(at + kTownOffGroup)
                .Found(group);
    }
}

void CLevelScan::CheckSlots() {
    // Parallel to m_slots, with -1 for an empty slot or one that starts no record. As with the
    // towns, a record that is not a named line is entered as well as reported.
    m_slotRecords.assign(m_slots.size(), -1);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        const uint32_t slot = m_slots[i];
        const int32_t line = LoadS32(Bytes().Data() + slot);
        if (line == kNoName) continue;
        const ScannedRecord* r = RecordAt(line);
        if (r) m_slotRecords[i] = static_cast<int32_t>(r - m_records.data());
        if (!r)
            Error(Say("the street slot at ", slot, " holds ", line,
                      ", which is not the start of a record; it lands in ", WhereIs(line)))
                .At(slot)
                .Found(line);
        else if (!r->IsNamedLine())
            Error(Say("the street slot at ", slot, " designates a ", RecordKindName(r->count), " record at ",
                      line, ", not a named line"))
                .At(slot)
                .Compare("named line", RecordKindName(r->count));
    }
}

// Compares the header's four bounds with those of the tiles found. WalkTiles must have run on this
// level and, when a source is passed, on that one too; source may be null.
void CLevelScan::CheckBounds(const CLevelScan* source) {
    const uint8_t* h = Bytes().Data();
    // The four arrays share this order, and the code below counts on it: an even index is an x
    // bound, an odd one a y bound, and the first two are minimums.
    const int32_t header[4] = {LoadS32(h + kOffMinX), LoadS32(h + kOffMinY), LoadS32(h + kOffMaxX),
                               LoadS32(h + kOffMaxY)};
    static const char* const kNames[4] = {"minimum x index", "minimum y index", "maximum x index",
                                          "maximum y index"};
    static const size_t kOffsets[4] = {kOffMinX, kOffMinY, kOffMaxX, kOffMaxY};
    int64_t tiles[4] = {0, 0, 0, 0};
    if (!m_tiles.empty()) {
        tiles[0] = tiles[1] = INT64_MAX;
        tiles[2] = tiles[3] = INT64_MIN;
        for (const ScannedTile& t : m_tiles) {
            const int64_t x = TileX(t.tileId), y = TileY(t.tileId);
            tiles[0] = std::min(tiles[0], x), tiles[1] = std::min(tiles[1], y);
            tiles[2] = std::max(tiles[2], x), tiles[3] = std::max(tiles[3], y);
        }
    }
    // True when the writer may have widened bound i to value by a tile it was
    // offered and kept nothing of: a source tile with that index, inside the
    // header's rectangle, that the target lacks.
    auto explained = [&](int i, int64_t value) {
        // At other scales a wider bound is never excused. At scale 1 without a source to look in,
        // the excuse cannot be disproved, so the bound gets a note and not an error.
        if (HeaderScale() != 1) return false;
        if (!source) return true;
        for (const ScannedTile& t : source->Tiles()) {
            const int64_t x = TileX(t.tileId), y = TileY(t.tileId);
            if ((i % 2 == 0 ? x : y) != value || TileOf(t.tileId)) continue;
            if (x >= header[0] && x <= header[2] && y >= header[1] && y <= header[3]) return true;
        }
        return false;
    };
    for (int i = 0; i < 4; ++i) {
        if (header[i] == tiles[i]) continue;
        // A bound may err in two directions. With a lowest tile x of 12, a header minimum of 10 is
        // wider, while 14 leaves a tile outside and is an error for both kinds of level. Without
        // tiles, a bound other than 0 counts as wider.
        const bool wider = m_tiles.empty() || (i < 2 ? header[i] < tiles[i] : header[i] > tiles[i]);
        const std::string what =
            Say("the header's ", kNames[i], " (at ", kOffsets[i], ") is ", header[i], ", ");
        if (!wider) {
            Error(
                Say(what, "but the directory holds a tile of ", i % 2 == 0 ? "x" : "y", " index ", tiles[i]))
                .At(kOffsets[i])
                .Compare(tiles[i], header[i]);
            continue;
        }
        // A source's bounds need only enclose its tiles; the writer's are
        // exactly those of the tiles it was offered.
        if (!CutOut()) continue;
        const std::string want = m_tiles.empty() ? std::string("0 for a level without tiles")
                                                 : Say(tiles[i], " by the directory's tiles");
        // If the header's maximum x is 20 and the tiles reach 18, a source tile at x 20 within the
        // header's rectangle that this level lacks makes it a note; without such a tile it is an
        // error.
        if (explained(i, header[i]))
            Note(what + "wider than " + want + ": a tile from which nothing was kept")
                .At(kOffsets[i])
                .Compare(tiles[i], header[i]);
        else
            Error(what + "not " + want).At(kOffsets[i]).Compare(tiles[i], header[i]);
    }
}

}  // namespace mapclip::check
