/*
 * Collects a level description through CLevelBuilder's setters and Add calls, then turns it into
 * the bytes of a level file. Build checks the description and appends the parts in one forward
 * pass: header, tiles, directory, prefix table, name texts, town index and street groups. Values
 * known only later are filled in afterwards: references once the texts have offsets, counts and
 * bounds at the end. Parts are addressed by offset, since the growing buffer may move. WriteLevel
 * then puts the built bytes and the row index on disk.
 */
#include "mapgen/level_builder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

#include "io/bytes.h"
#include "io/collation.h"
#include "io/out_file.h"
#include "io/platform.h"
#include "source/level_format.h"
#include "source/records.h"

namespace mapclip::mapgen {
namespace {

using namespace level;

// Largest name text offset that still fits a reference with the attached mark.
constexpr int64_t kMaxMarkedTextOffset = std::numeric_limits<int32_t>::max() - kAttachedMark;

void Put8(Bytes& b, uint8_t v) {
    b.push_back(v);
}
void Put16(Bytes& b, uint16_t v) {
    // The position is taken before the resize and the address only after it, because growing the
    // vector may move its storage.
    const size_t at = b.size();
    b.resize(at + 2);
    StoreU16(&b[at], v);
}
void Put32(Bytes& b, uint32_t v) {
    const size_t at = b.size();
    b.resize(at + 4);
    StoreU32(&b[at], v);
}
void PutS32(Bytes& b, int32_t v) {
    Put32(b, static_cast<uint32_t>(v));
}
void PutText(Bytes& b, std::string_view text) {
    b.insert(b.end(), text.begin(), text.end());
}

// The supplier code of a header, as every reader derives it.
int32_t SupplierCodeOf(const Bytes& header) {
    // A tag that matches a table entry gives the one code shared by named suppliers; otherwise its
    // four bytes are read as a signed integer. Build passes the header after the caller's patches,
    // so a patched tag counts.
    for (const SupplierName& name : kSupplierNames) {
        if (std::memcmp(&header[kOffSupplierTag], name.text, name.bytes) == 0) return kNamedSupplierCode;
    }
    return LoadS32(&header[kOffSupplierTag]);
}

// Returns false so that a caller can store the reason and leave in one statement; a null error
// drops the message.
bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

}  // namespace

// Row index values for the directory of tileIds (ascending), R = maxX - minX + 1.
Bytes RowIndexOf(const std::vector<uint32_t>& sortedIds, int32_t minX, int32_t maxX) {
    // R + 1 values, computed in 64 bits because bounds set through SetHeaderBytes can be any int32
    // pair. The limit below also keeps such bounds from asking for a huge buffer.
    const int64_t values = static_cast<int64_t>(maxX) - minX + 2;
    if (values <= 0 || values > static_cast<int64_t>(kTileIdFactor) + 1) return {};
    const auto count = static_cast<uint32_t>(sortedIds.size());
    // Columns are counted from the first directory entry, not from minX; the header bounds only
    // decide how many values there are.
    const uint32_t firstX = sortedIds.empty() ? 0 : TileX(sortedIds[0]);
    Bytes out;
    out.reserve(static_cast<size_t>(values) * 4);
    Put32(out, 0);
    // Value k is the number of entries whose column lies below firstX + k, which is the position
    // where that column starts. Columns 5, 5, 7 with bounds 5 to 7 give 0, 2, 2, 3: the empty
    // column 6 starts and ends at 2. pos only moves forward, so the ids must be ascending.
    uint32_t pos = 0;
    for (int64_t k = 1; k < values; ++k) {
        const int64_t x = static_cast<int64_t>(firstX) + k;
        while (pos < count && TileX(sortedIds[pos]) < x) ++pos;
        Put32(out, pos);
    }
    return out;
}

// The count byte after the head tells the types apart: 0 for an area, positive for unnamed and
// negative for named records. A change to the bytes written here needs the same change in
// EncodedSize, and in kRecordReferenceAt if the reference moves.
void AppendRecord(Bytes& out, const Record& r, int32_t reference) {
    if (r.type == RecordType::Raw) {
        out.insert(out.end(), r.body.begin(), r.body.end());
        return;
    }
    // Class in the high four bits, kind in the low four: class 3 with kind 5 gives 0x35. A kind
    // above 15 would spill into the class.
    const uint8_t head = static_cast<uint8_t>((r.recordClass << 4) | r.kind);
    Put8(out, head);
    const auto points = static_cast<int>(r.points.size());
    switch (r.type) {
        case RecordType::Area:
            Put8(out, 0);
            // A body replaces both the points and the end pair, so it has to bring its own end
            // pair.
            if (!r.body.empty()) {
                out.insert(out.end(), r.body.begin(), r.body.end());
            } else {
                for (const LocalPoint& p : r.points) Put8(out, p.x), Put8(out, p.y);
                Put8(out, kAreaEndByte), Put8(out, kAreaEndByte);
            }
            return;
        case RecordType::Point:
            Put8(out, 1);
            break;
        case RecordType::NamedPoint:
            Put8(out, static_cast<uint8_t>(-1));
            PutS32(out, reference);
            break;
        case RecordType::Line:
            Put8(out, static_cast<uint8_t>(points));
            break;
        case RecordType::NamedLine:
            // The negated count is stored as a signed byte: 2 points give 0xFE, 128 points give
            // 0x80. That is why a named line can hold one point more than a plain line.
            Put8(out, static_cast<uint8_t>(-points));
            PutS32(out, reference);
            // Attached bytes sit between the reference and the points, led by their length. Five
            // bytes are announced as 0x05, or as 0xFB when the length is negative.
            if (r.hasAttached) {
                const int length = static_cast<int>(r.body.size());
                Put8(out, static_cast<uint8_t>(r.negativeLength ? -length : length));
                out.insert(out.end(), r.body.begin(), r.body.end());
            }
            break;
        case RecordType::Raw:
            break;
    }
    for (const LocalPoint& p : r.points) Put8(out, p.x), Put8(out, p.y);
}

// Mirrors AppendRecord case by case. A named line with 3 points and 4 attached bytes takes 2 + 4 +
// 1 + 4 + 6 = 17 bytes.
size_t EncodedSize(const Record& r) {
    const size_t points = 2 * r.points.size();
    switch (r.type) {
        case RecordType::Raw:
            return r.body.size();
        case RecordType::Area:
            // Head and count, then either the points with their end pair or the body as given; 4
            // points make 2 + 8 + 2 = 12 bytes.
            return 2 + (r.body.empty() ? points + 2 : r.body.size());
        case RecordType::Point:
        case RecordType::Line:
            return 2 + points;
        case RecordType::NamedPoint:
            return 6 + points;
        case RecordType::NamedLine:
            return 6 + points + (r.hasAttached ? 1 + r.body.size() : 0);
    }
    return 0;
}

// Raw records are left out even if their bytes contain a reference, so Build never writes into
// them.
bool HasReference(const Record& r) {
    return r.type == RecordType::NamedPoint || r.type == RecordType::NamedLine;
}

// A raw reference wins over everything, and a record without a text gets the no-name value
// whatever its other flags say. Otherwise the mark is added before the sign is applied: offset
// 5000 with attached bytes and negativeRef becomes -1000005000.
int32_t RecordReference(const Record& r, const std::vector<uint32_t>& textOffsets) {
    if (r.rawRef) return *r.rawRef;
    if (r.text == kNoText) return kNoName;
    int64_t magnitude = textOffsets[static_cast<size_t>(r.text)];
    if (r.hasAttached) magnitude += kAttachedMark;
    return static_cast<int32_t>(r.negativeRef ? -magnitude : magnitude);
}

void AppendPrefixTable(Bytes& out, const PrefixTable& table) {
    // The data set name is led by its length and has no terminator. The entry texts below carry no
    // length and are closed by the end byte, so they must not contain it.
    Put8(out, static_cast<uint8_t>(table.dataSetName.size()));
    PutText(out, table.dataSetName);
    Put16(out, static_cast<uint16_t>(table.entries.size()));
    for (const Prefix& p : table.entries) {
        PutText(out, p.text);
        Put8(out, kPrefixEntryEnd);
        Put8(out, p.code);
        Put8(out, p.carried);
    }
}

// Works in two areas of out: fixed-size town records first, then the groups of varying length
// behind them, whose offsets are put into the records as each group is appended.
void AppendTownIndex(Bytes& out, uint32_t base, const std::vector<IndexedTown>& towns,
                     std::vector<uint32_t>* positions, std::vector<int32_t>* groups) {
    // Towns in the collation order of their names, those without a point last.
    std::vector<uint32_t> order(towns.size());
    std::iota(order.begin(), order.end(), 0u);
    // Sorts indices, not towns, so that results can be reported in the caller's order. Two towns
    // without a name compare equal and, the sort being stable, stay in the order given, as do
    // towns of equal name.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const IndexedTown& ta = towns[a];
        const IndexedTown& tb = towns[b];
        if (!ta.name || !tb.name) return ta.name != nullptr && tb.name == nullptr;
        return CompareNames(ta.name->c_str(), tb.name->c_str()) < 0;
    });
    const size_t index = out.size();
    if (positions) positions->assign(towns.size(), 0);
    if (groups) groups->assign(towns.size(), kNoName);
    // Room for all records is made before the first group is appended; otherwise groups would land
    // between the records.
    out.resize(index + kTownRecordSize * towns.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const IndexedTown& town = towns[order[i]];
        const size_t at = index + i * kTownRecordSize;
        // i is the place in name order, order[i] the caller's number: the town sorted third gets
        // position 2 x 9 = 18.
        if (positions) (*positions)[order[i]] = static_cast<uint32_t>(i * kTownRecordSize);
        StoreS32(&out[at + kTownOffPoint], town.pointOffset);
        StoreU8(&out[at + kTownOffCarried], town.carried);
        if (!town.hasGroup) {
            StoreS32(&out[at + kTownOffGroup], kNoName);
            continue;
        }
        // Taken before anything of the group is appended, so it addresses the street count. base
        // turns a position in out into a file offset when out holds only the tail of a file.
        const auto group = static_cast<int32_t>(base + out.size());
        if (groups) (*groups)[order[i]] = group;
        StoreS32(&out[at + kTownOffGroup], group);
        // Named streets in collation order, then unnamed lines, then empty slots.
        std::vector<IndexedStreet> streets = town.streets;
        // Names are compared only when both ranks are 0, since the other ranks may have a null
        // name. Unnamed lines and empty slots keep the order given among themselves.
        std::stable_sort(streets.begin(), streets.end(), [](const IndexedStreet& a, const IndexedStreet& b) {
            if (a.rank != b.rank || a.rank != 0) return a.rank < b.rank;
            return CompareNames(a.name->c_str(), b.name->c_str()) < 0;
        });
        // The count includes empty slots, each of which takes a full entry of -1 below.
        Put16(out, static_cast<uint16_t>(streets.size()));
        for (const IndexedStreet& street : streets) PutS32(out, street.offset);
    }
}

// Overwrites bytes in place and never grows out, which must already reach past the value at n. M
// goes in last, so it wins over any header field it overlaps.
void WriteLevelHeader(Bytes& out, const LevelHeaderFields& f) {
    StoreU32(&out[kOffHeaderSize], f.n);
    std::copy(f.supplierTag.begin(), f.supplierTag.end(), out.begin() + kOffSupplierTag);
    StoreU8(&out[kOffCutOutMark], f.cutOutMark);
    StoreU8(&out[kOffCarried202], static_cast<uint8_t>(f.byte202));
    StoreF64(&out[kOffOriginX], f.originX);
    StoreF64(&out[kOffOriginY], f.originY);
    StoreU32(&out[kOffScale], f.scale);
    StoreU32(&out[f.n], f.m);
}

// Only the four counts follow countsAt; the bounds have fixed places in the header, so moving the
// counts leaves them where they are.
void WriteLevelCounts(Bytes& out, uint32_t countsAt, const LevelCounts& c) {
    StoreU32(&out[countsAt + kCountTileCount], c.tileCount);
    StoreU32(&out[countsAt + kCountDirectoryOffset], c.directoryOffset);
    StoreU32(&out[countsAt + kCountTownCount], c.townCount);
    StoreU32(&out[countsAt + kCountTownIndexOffset], c.townIndexOffset);
    StoreS32(&out[kOffMinX], c.minX);
    StoreS32(&out[kOffMinY], c.minY);
    StoreS32(&out[kOffMaxX], c.maxX);
    StoreS32(&out[kOffMaxY], c.maxY);
}

// Number 5 appends 0x02 0x05; number 300 (0x012C) appends 0x02 0x2C 0x01, low byte first.
std::string PrefixedText(std::string_view base, uint16_t number) {
    std::string text(base);
    text.push_back(static_cast<char>(kTextPrefixMark));
    text.push_back(static_cast<char>(number & 0xFF));
    if (number >> 8) text.push_back(static_cast<char>(number >> 8));
    return text;
}

CLevelBuilder::CLevelBuilder()
    : m_supplierTag(4, 0),
      m_n(static_cast<uint32_t>(kHeaderSize)),
      m_m(static_cast<uint32_t>(kOffCountsDefault)) {}

// The reset to four bytes matters after SetSupplierName, whose longer text would otherwise remain
// behind the integer.
void CLevelBuilder::SetSupplierTag(int32_t tag) {
    m_supplierTag.assign(4, 0);
    StoreS32(m_supplierTag.data(), tag);
}

void CLevelBuilder::SetSupplierName(std::string_view name) {
    m_supplierTag.assign(name.begin(), name.end());
    m_supplierTag.push_back(0);
}

void CLevelBuilder::SetCutOutMark(uint8_t mark) {
    m_cutOutMark = mark;
}
void CLevelBuilder::SetByte202(int8_t value) {
    m_byte202 = value;
}
void CLevelBuilder::SetOrigin(double x, double y) {
    m_originX = x;
    m_originY = y;
}
void CLevelBuilder::SetScale(uint32_t scale) {
    m_scale = scale;
}
void CLevelBuilder::SetCountsLocators(uint32_t n, uint32_t m) {
    m_n = n;
    m_m = m;
}
// Patches are applied in call order, so a later one wins where two overlap. Their range is checked
// only in Build, because the locators that decide where the tile data starts may still change.
void CLevelBuilder::SetHeaderBytes(size_t offset, Bytes bytes) {
    m_patches.push_back(HeaderPatch{offset, std::move(bytes)});
}
void CLevelBuilder::SetPrefixTable(PrefixTable table) {
    m_prefixTable = std::move(table);
}

// The id is the text's index in m_texts and later in textOffsets. Texts are never removed or
// reordered, so ids stay valid while the description grows.
int32_t CLevelBuilder::Text(std::string_view text) {
    std::string key(text);
    const auto found = m_textIds.find(key);
    if (found != m_textIds.end()) return found->second;
    const auto id = static_cast<int32_t>(m_texts.size());
    m_texts.push_back(key);
    m_textIds.emplace(std::move(key), id);
    return id;
}

// The handle is the tile's index in call order. It stays valid because Build sorts a list of
// handles and leaves m_tiles as it is.
uint32_t CLevelBuilder::AddTile(uint32_t x, uint32_t y) {
    m_tiles.push_back(Tile{x, y, {}});
    return static_cast<uint32_t>(m_tiles.size() - 1);
}

uint32_t CLevelBuilder::AddRecord(uint32_t tile, Record record) {
    // A handle that does not exist is kept for Build to report.
    if (tile >= m_tiles.size()) {
        // Only the first misuse is kept. The 0 returned here looks like a real record number, so
        // the caller learns of the mistake only from Build.
        if (m_misuse.empty())
            m_misuse = "a record was added to tile handle " + std::to_string(tile) + ", which does not exist";
        return 0;
    }
    std::vector<Record>& records = m_tiles[tile].records;
    records.push_back(std::move(record));
    return static_cast<uint32_t>(records.size() - 1);
}

uint32_t CLevelBuilder::AddArea(uint32_t tile, uint8_t recordClass, uint8_t kind,
                                std::vector<LocalPoint> points) {
    Record r;
    r.type = RecordType::Area;
    r.recordClass = recordClass;
    r.kind = kind;
    r.points = std::move(points);
    return AddRecord(tile, std::move(r));
}

// An empty body counts as none: AppendRecord would then write the record's points, of which there
// are none here, and the end pair.
uint32_t CLevelBuilder::AddAreaBody(uint32_t tile, uint8_t recordClass, uint8_t kind, Bytes body) {
    Record r;
    r.type = RecordType::Area;
    r.recordClass = recordClass;
    r.kind = kind;
    r.body = std::move(body);
    return AddRecord(tile, std::move(r));
}

uint32_t CLevelBuilder::AddPoint(uint32_t tile, uint8_t recordClass, uint8_t kind, LocalPoint point) {
    Record r;
    r.type = RecordType::Point;
    r.recordClass = recordClass;
    r.kind = kind;
    r.points = {point};
    return AddRecord(tile, std::move(r));
}

uint32_t CLevelBuilder::AddNamedPoint(uint32_t tile, uint8_t recordClass, uint8_t kind, std::string_view text,
                                      LocalPoint point) {
    Record r;
    r.type = RecordType::NamedPoint;
    r.recordClass = recordClass;
    r.kind = kind;
    r.points = {point};
    r.text = Text(text);
    return AddRecord(tile, std::move(r));
}

uint32_t CLevelBuilder::AddLine(uint32_t tile, uint8_t recordClass, uint8_t kind,
                                std::vector<LocalPoint> points) {
    Record r;
    r.type = RecordType::Line;
    r.recordClass = recordClass;
    r.kind = kind;
    r.points = std::move(points);
    return AddRecord(tile, std::move(r));
}

uint32_t CLevelBuilder::AddNamedLine(uint32_t tile, uint8_t recordClass, uint8_t kind, std::string_view text,
                                     std::vector<LocalPoint> points, const NamedLineOptions& options) {
    Record r;
    r.type = RecordType::NamedLine;
    r.recordClass = recordClass;
    r.kind = kind;
    r.points = std::move(points);
    r.text = Text(text);
    r.negativeRef = options.negativeRef;
    // Attached bytes that are present but empty differ from none: the record then gets a length
    // byte of 0 and its reference carries the mark. negativeLength has no effect without them.
    if (options.attached) {
        r.hasAttached = true;
        r.body = *options.attached;
        r.negativeLength = options.negativeLength;
    }
    return AddRecord(tile, std::move(r));
}

uint32_t CLevelBuilder::AddRawRecord(uint32_t tile, Bytes record) {
    Record r;
    r.type = RecordType::Raw;
    r.body = std::move(record);
    return AddRecord(tile, std::move(r));
}

// A town names its records by handle and number, not by address, so tiles and records can still be
// added afterwards.
uint32_t CLevelBuilder::AddTown(Town town) {
    m_towns.push_back(std::move(town));
    return static_cast<uint32_t>(m_towns.size() - 1);
}

// Leaves level untouched when Check fails, but a failure further on leaves it partly filled. The
// description itself is not changed, so Build can be called again.
bool CLevelBuilder::Build(BuiltLevel& level, std::string* errorOut) const {
    std::string error;
    if (!Check(error)) return Fail(errorOut, error);

    level = BuiltLevel{};
    LevelLayout& layout = level.layout;
    Bytes& out = level.bytes;

    // Header and part table. The counts normally lie inside the part table;
    // moved behind it, they push the tile data back.
    const uint32_t countsAt = std::max(m_n, m_m);
    // The largest of three needs: the normal start, the end of the counts and the end of the value
    // M stored at N.
    const size_t dataStart =
        std::max({kTileDataStart, static_cast<size_t>(countsAt) + kCountsSize, static_cast<size_t>(m_n) + 4});
    for (const HeaderPatch& p : m_patches) {
        // The offset is compared first so that the unsigned subtraction cannot wrap.
        if (p.offset > dataStart || p.bytes.size() > dataStart - p.offset) {
            return Fail(errorOut,
                        "header bytes at " + std::to_string(p.offset) + " reach past the part table");
        }
    }
    out.assign(dataStart, 0);
    // Applied twice. The first pass lets a patched supplier tag decide the supplier code used
    // below; the second restores patched bytes that the counts and bounds have overwritten in
    // between.
    auto applyPatches = [&] {
        for (const HeaderPatch& p : m_patches)
            std::copy(p.bytes.begin(), p.bytes.end(), out.begin() + p.offset);
    };
    WriteLevelHeader(out, LevelHeaderFields{m_n, m_m, m_supplierTag, m_cutOutMark, m_byte202, m_originX,
                                            m_originY, m_scale});
    applyPatches();
    layout.supplierCode = SupplierCodeOf(out);
    layout.countsOffset = countsAt;
    layout.tileDataOffset = static_cast<uint32_t>(dataStart);

    // Tiles in directory order.
    const size_t tileCount = m_tiles.size();
    std::vector<uint32_t> order(tileCount);
    std::iota(order.begin(), order.end(), 0u);
    // Only the handles are sorted. The per-tile vectors of the layout are indexed by handle, while
    // order maps a directory position to its handle.
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        return TileIdOf(m_tiles[a].x, m_tiles[a].y) < TileIdOf(m_tiles[b].x, m_tiles[b].y);
    });
    layout.tileIds.resize(tileCount);
    layout.tileOffsets.resize(tileCount);
    layout.tileEnds.resize(tileCount);
    layout.directoryPos.resize(tileCount);
    layout.recordOffsets.resize(tileCount);

    // References are written once the texts have their offsets.
    struct RefFixup {
        size_t at;
        const Record* record;
    };
    // The record pointers stay good because m_tiles does not change during Build.
    std::vector<RefFixup> fixups;
    for (uint32_t pos = 0; pos < tileCount; ++pos) {
        const uint32_t handle = order[pos];
        const Tile& tile = m_tiles[handle];
        layout.tileIds[handle] = TileIdOf(tile.x, tile.y);
        layout.directoryPos[handle] = pos;
        layout.tileOffsets[handle] = static_cast<uint32_t>(out.size());
        std::vector<uint32_t>& offsets = layout.recordOffsets[handle];
        offsets.reserve(tile.records.size());
        for (const Record& r : tile.records) {
            offsets.push_back(static_cast<uint32_t>(out.size()));
            // Noted before the record is appended, while out.size() is still its first byte: a
            // record at 314 has its reference at 316.
            if (HasReference(r)) fixups.push_back(RefFixup{out.size() + kRecordReferenceAt, &r});
            AppendRecord(out, r, 0);
        }
        layout.tileEnds[handle] = static_cast<uint32_t>(out.size());
    }

    // Tile directory with its closing entry.
    layout.directoryOffset = static_cast<uint32_t>(out.size());
    for (uint32_t handle : order) {
        Put32(out, layout.tileIds[handle]);
        Put32(out, layout.tileOffsets[handle]);
    }
    // The closing entry holds the end of the tile data. As tiles lie back to back in directory
    // order, each one ends at the offset of the following entry, the last one included.
    Put32(out, kClosingTileId);
    Put32(out, layout.directoryOffset);
    layout.prefixTableOffset = static_cast<uint32_t>(out.size());

    if (m_prefixTable) AppendPrefixTable(out, *m_prefixTable);

    // Name texts. Without a prefix table a reader of a named supplier looks
    // at the first text byte to decide there is none; it must be above 32.
    layout.nameTextsOffset = static_cast<uint32_t>(out.size());
    // The cast to unsigned matters: where char is signed, a first letter above 0x7F would be
    // negative and pass for a low byte. The "-" gets no text id, so textOffsets starts behind it.
    if (!m_prefixTable && layout.supplierCode >= kNamedSupplierCode &&
        (m_texts.empty() || m_texts[0].empty() || static_cast<uint8_t>(m_texts[0][0]) <= kPrefixNameMax)) {
        PutText(out, "-");
        Put8(out, 0);
    }
    layout.textOffsets.resize(m_texts.size());
    for (size_t i = 0; i < m_texts.size(); ++i) {
        layout.textOffsets[i] = static_cast<uint32_t>(out.size());
        PutText(out, m_texts[i]);
        Put8(out, 0);
    }
    // Every text starts below out.size(), so this one test ensures that any offset plus the mark
    // fits an int32. It applies even if no record has attached bytes.
    if (out.size() > static_cast<size_t>(kMaxMarkedTextOffset)) {
        return Fail(errorOut, "the name texts reach beyond what a marked reference can address");
    }
    // A reference of 1000000000 or more reads as one with the attached mark.
    for (const RefFixup& f : fixups) {
        const Record& r = *f.record;
        if (!r.rawRef && !r.hasAttached && r.text != kNoText &&
            layout.textOffsets[static_cast<size_t>(r.text)] >= kAttachedMark)
            return Fail(errorOut, "a name text lies beyond what a reference can address");
    }
    // Replaces the zeros written with the records; raw references are filled in here too.
    for (const RefFixup& f : fixups) StoreS32(&out[f.at], RecordReference(*f.record, layout.textOffsets));

    // Town index in name order, then the street groups in the same order.
    std::vector<IndexedTown> towns;
    // The entries point to the strings in m_texts, which stay in place during Build. A town's
    // point needs a real text id, since kNoText would index outside m_texts.
    towns.reserve(m_towns.size());
    for (const Town& town : m_towns) {
        IndexedTown t;
        if (town.point) {
            t.pointOffset = static_cast<int32_t>(layout.RecordOffset(*town.point));
            t.name = &m_texts[static_cast<size_t>(RecordAt(*town.point)->text)];
        }
        t.hasGroup = town.hasGroup;
        t.carried = town.carried;
        for (const auto& street : town.streets) {
            // A fresh entry already describes an empty slot (offset -1, rank 2), so only filled
            // slots need work.
            IndexedStreet entry;
            if (street) {
                const Record* r = RecordAt(*street);
                entry.offset = static_cast<int32_t>(layout.RecordOffset(*street));
                // A raw reference makes the line unnamed even if it has a text, because that text
                // is not what the file refers to.
                entry.rank = (r->rawRef || r->text == kNoText) ? 1 : 0;
                if (entry.rank == 0) entry.name = &m_texts[static_cast<size_t>(r->text)];
            }
            t.streets.push_back(entry);
        }
        towns.push_back(std::move(t));
    }
    layout.townIndexOffset = static_cast<uint32_t>(out.size());
    layout.streetIndexOffset =
        layout.townIndexOffset + static_cast<uint32_t>(kTownRecordSize * m_towns.size());
    // base is 0 because out starts at the first byte of the file.
    AppendTownIndex(out, 0, towns, &layout.townPositions, &layout.groupOffsets);
    // The offsets stored as int32 above are checked only now, through the total size: if one of
    // them did not fit, the level is too large and Build fails.
    if (out.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return Fail(errorOut, "the level is larger than 2 GiB");
    }
    layout.fileSize = static_cast<uint32_t>(out.size());

    // Counts and bounds, then the caller's header bytes over everything.
    LevelCounts counts{static_cast<uint32_t>(tileCount), layout.directoryOffset,
                       static_cast<uint32_t>(m_towns.size()), layout.townIndexOffset};
    // The extreme start values are replaced by the first tile. Without tiles they must not be set,
    // so that the bounds stay 0.
    if (tileCount) {
        counts.minX = counts.minY = std::numeric_limits<int32_t>::max();
        counts.maxX = counts.maxY = std::numeric_limits<int32_t>::min();
        for (const Tile& t : m_tiles) {
            const auto x = static_cast<int32_t>(t.x), y = static_cast<int32_t>(t.y);
            counts.minX = std::min(counts.minX, x), counts.maxX = std::max(counts.maxX, x);
            counts.minY = std::min(counts.minY, y), counts.maxY = std::max(counts.maxY, y);
        }
    }
    WriteLevelCounts(out, countsAt, counts);
    applyPatches();

    std::vector<uint32_t> sortedIds(tileCount);
    for (uint32_t pos = 0; pos < tileCount; ++pos) sortedIds[pos] = layout.tileIds[order[pos]];
    // The bounds are read back from the finished bytes instead of counts, so that patched bounds
    // shape the row index as well.
    level.rowIndex = RowIndexOf(sortedIds, LoadS32(&out[kOffMinX]), LoadS32(&out[kOffMaxX]));
    return true;
}

bool WriteFileBytes(const std::wstring& path, const Bytes& bytes, std::string* error) {
    COutFile file;
    if (!file.Create(path.c_str())) return Fail(error, "cannot create " + os::Narrow(path.c_str()));
    // Empty input skips the write and leaves an empty file.
    const bool written = bytes.empty() || file.WriteAll(bytes.data(), bytes.size());
    // Close comes first in the condition so that the file is closed even after a failed write.
    if (!file.Close() || !written) return Fail(error, "cannot write " + os::Narrow(path.c_str()));
    return true;
}

bool WriteLevel(const BuiltLevel& level, const std::wstring& path, bool rowIndex, std::string* error) {
    if (!WriteFileBytes(path, level.bytes, error)) return false;
    if (!rowIndex) return true;
    // By now the level file has been written, and it stays on disk when the row index fails here
    // or below.
    if (level.rowIndex.empty()) {
        return Fail(error, os::Narrow(path.c_str()) + ": the header's x bounds give no row index");
    }
    return WriteFileBytes(path + kRowIndexSuffix, level.rowIndex, error);
}

}  // namespace mapclip::mapgen
