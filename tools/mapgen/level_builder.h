// CLevelBuilder: writes a complete level file from a description given in
// code, for test fixtures and the sample-map generator.
//
// The description names tiles, their records in order, the name texts the
// named records refer to, an optional prefix table, header values and towns
// with their street groups. The builder lays everything out as a level file
// is laid out, computes every offset, count and bound itself and says where
// each part and each record landed, so that a test can address them (and,
// where a malformed file is the point, patch the bytes afterwards).
//
// What the builder decides:
//   - tile data starts at 314 (later only when the counts are moved behind
//     it), tiles lie in directory order, ascending TileId compared unsigned;
//   - name texts are stored once each, NUL-terminated, in the order they were
//     first mentioned (CLevelBuilder::Text), unused ones included;
//   - towns are ordered by the raw name text of their named point in the
//     name collation (towns without a point follow, in description order);
//     each street group lists named streets in collation order, then
//     unnamed lines, then -1 slots; groups follow the town index in its order;
//   - a level without tiles has all four header bounds 0, as the level
//     writer writes them;
//   - a level whose supplier code is 3 or more but has no prefix table gets
//     the text "-" first when its first name text would begin with a byte of
//     32 or less (or there is none), so no reader takes the texts for a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mapclip::mapgen {

using Bytes = std::vector<uint8_t>;

// A position inside a tile, 0 to 250 on both axes.
struct LocalPoint {
    uint8_t x = 0;
    uint8_t y = 0;
    friend bool operator==(const LocalPoint&, const LocalPoint&) = default;
};

enum class RecordType : uint8_t {
    Area,        // points, then the end pair 0xFE 0xFE; or body given verbatim
    Point,       // count +1
    NamedPoint,  // count -1
    Line,        // count = number of points (2 to 127)
    NamedLine,   // count = -(number of points) (2 to 128 points)
    Raw,         // body holds the whole record, written verbatim and unchecked
};

// Text id of a named record without a name: its reference is -1.
inline constexpr int32_t kNoText = -1;

struct Record {
    RecordType type = RecordType::Raw;
    uint8_t recordClass = 0;  // 0 to 15
    uint8_t kind = 0;         // kind nibble, 0 to 15
    std::vector<LocalPoint> points;
    // Area: when not empty, the whole body (pairs and end pair) in place of
    // points. NamedLine: the attached bytes (when hasAttached). Raw: the
    // record, head included.
    Bytes body;
    int32_t text = kNoText;  // named records: a text id from CLevelBuilder::Text
    // Named lines: the reference is stored negated.
    bool negativeRef = false;
    // Named lines: attached bytes follow the reference (which then carries
    // the 1000000000 mark); their length byte is negative when negativeLength.
    bool hasAttached = false;
    bool negativeLength = false;
    // Named records: the reference written as it is instead of the computed
    // one (text and negativeRef are then ignored). Attached bytes must be
    // given exactly when its magnitude is 1000000000 or more.
    std::optional<int32_t> rawRef;
};

struct NamedLineOptions {
    bool negativeRef = false;
    std::optional<Bytes> attached;
    bool negativeLength = false;
};

// A record of the description: the tile's handle (from AddTile) and the
// record's number within that tile.
struct RecordRef {
    uint32_t tile = 0;
    uint32_t record = 0;
};

struct Town {
    // The named point whose text is the town's name ("Musterstadt [12345]");
    // none: the point offset is -1.
    std::optional<RecordRef> point;
    // False: the group offset is -1 and streets must be empty.
    bool hasGroup = true;
    // Named line records of the town; an empty slot is written as -1.
    std::vector<std::optional<RecordRef>> streets;
    uint8_t carried = 0;  // the record's last byte
};

struct Prefix {
    std::string text;  // no 0x01 inside
    uint8_t code = 0;
    uint8_t carried = 0;
};

struct PrefixTable {
    std::string dataSetName;  // at most 32 bytes
    std::vector<Prefix> entries;
};

// Where the parts and records of a built level lie (file offsets).
struct LevelLayout {
    uint32_t countsOffset = 0;  // max(N, M)
    uint32_t tileDataOffset = 0;
    uint32_t directoryOffset = 0;
    uint32_t prefixTableOffset = 0;  // = directory end; the table's size is 0 without one
    uint32_t nameTextsOffset = 0;
    uint32_t townIndexOffset = 0;
    uint32_t streetIndexOffset = 0;
    uint32_t fileSize = 0;
    int32_t supplierCode = 0;

    // Per tile handle.
    std::vector<uint32_t> tileIds;
    std::vector<uint32_t> tileOffsets;   // first record byte
    std::vector<uint32_t> tileEnds;      // one past the last
    std::vector<uint32_t> directoryPos;  // 0-based entry number
    std::vector<std::vector<uint32_t>> recordOffsets;

    // Per text id.
    std::vector<uint32_t> textOffsets;

    // Per town, in description order: byte position of its record in the
    // town index (record number x 9) and the file offset of its group (-1:
    // none).
    std::vector<uint32_t> townPositions;
    std::vector<int32_t> groupOffsets;

    uint32_t RecordOffset(RecordRef r) const { return recordOffsets[r.tile][r.record]; }
};

struct BuiltLevel {
    Bytes bytes;
    LevelLayout layout;
    // The row index file's content (R + 1 u32 values from the header bounds);
    // empty when the header's x bounds give no sensible R (only possible
    // through SetHeaderBytes).
    Bytes rowIndex;
};

// "base" followed by 0x02 and the prefix number (1-based). The u16's high
// byte is written only when it is not 0: the text's NUL stands for it. The
// number's low byte must not be 0 (the text would end there).
std::string PrefixedText(std::string_view base, uint16_t number);

class CLevelBuilder {
public:
    CLevelBuilder();

    // Header. The supplier tag is the integer 0 until set.
    void SetSupplierTag(int32_t tag);
    // Writes text and its NUL at offset 4 (normally "AND", "NAVTECH",
    // "NAVTEQ" or "TELEATLAS").
    void SetSupplierName(std::string_view name);
    void SetCutOutMark(uint8_t mark);
    void SetByte202(int8_t value);
    void SetOrigin(double x, double y);
    void SetScale(uint32_t scale);
    // N (the value at 0) and M (the value at N); the counts go to max(N, M),
    // which is M: it must lie at least 4 bytes past N (so the counts leave M
    // alone) and not inside the header. Defaults 288 and 294. M is written at
    // N after the header fields; counts reaching past 314 push the tile data
    // back.
    void SetCountsLocators(uint32_t n, uint32_t m);
    // Any bytes of the header and part table (the bytes before the tile
    // data); applied after everything the builder writes there, so they also
    // override computed fields.
    void SetHeaderBytes(size_t offset, Bytes bytes);
    void SetPrefixTable(PrefixTable table);

    // Texts: the id of text (stored once however often it is used).
    int32_t Text(std::string_view text);

    // Tiles: a handle for the tile (x, y), both below 100000, not both 0.
    uint32_t AddTile(uint32_t x, uint32_t y);
    uint32_t TileCount() const { return static_cast<uint32_t>(m_tiles.size()); }

    // Records, appended to a tile; each returns the record's number there.
    // A tile handle that AddTile never gave makes Build fail.
    uint32_t AddRecord(uint32_t tile, Record record);
    uint32_t AddArea(uint32_t tile, uint8_t recordClass, uint8_t kind, std::vector<LocalPoint> points);
    uint32_t AddAreaBody(uint32_t tile, uint8_t recordClass, uint8_t kind, Bytes body);
    uint32_t AddPoint(uint32_t tile, uint8_t recordClass, uint8_t kind, LocalPoint point);
    uint32_t AddNamedPoint(uint32_t tile, uint8_t recordClass, uint8_t kind, std::string_view text,
                           LocalPoint point);
    uint32_t AddLine(uint32_t tile, uint8_t recordClass, uint8_t kind, std::vector<LocalPoint> points);
    uint32_t AddNamedLine(uint32_t tile, uint8_t recordClass, uint8_t kind, std::string_view text,
                          std::vector<LocalPoint> points, const NamedLineOptions& options = {});
    uint32_t AddRawRecord(uint32_t tile, Bytes record);

    // Towns: returns the town's number in description order.
    uint32_t AddTown(Town town);

    // Lays the level out. False, with the reason in *error, when the
    // description cannot make a valid level (a bad tile, class, point count,
    // coordinate, reference or town).
    bool Build(BuiltLevel& level, std::string* error = nullptr) const;

private:
    struct Tile {
        uint32_t x;
        uint32_t y;
        std::vector<Record> records;
    };
    struct HeaderPatch {
        size_t offset;
        Bytes bytes;
    };

    bool Check(std::string& error) const;
    bool CheckRecord(const Record& r, std::string& error) const;
    const Record* RecordAt(RecordRef r) const;

    Bytes m_supplierTag;
    uint8_t m_cutOutMark = 0;
    int8_t m_byte202 = 0;
    double m_originX = 0;
    double m_originY = 0;
    uint32_t m_scale = 1;
    uint32_t m_n;
    uint32_t m_m;
    std::vector<HeaderPatch> m_patches;
    std::optional<PrefixTable> m_prefixTable;
    std::vector<std::string> m_texts;
    std::unordered_map<std::string, int32_t> m_textIds;
    std::vector<Tile> m_tiles;
    std::vector<Town> m_towns;
    std::string m_misuse;  // the first call that could not be taken; Build reports it
};

// The pieces Build lays a level out with, for a writer that streams a level
// to its file tile by tile in the same layout.

// Named records: where the reference lies from the record's first byte.
inline constexpr size_t kRecordReferenceAt = 2;

// Appends the record's bytes, a named record with the given reference.
void AppendRecord(Bytes& out, const Record& record, int32_t reference);
// The number of bytes AppendRecord appends.
size_t EncodedSize(const Record& record);
// Whether the record holds a reference to a name text.
bool HasReference(const Record& record);
// The reference of a named record whose texts lie at textOffsets (per text id).
int32_t RecordReference(const Record& record, const std::vector<uint32_t>& textOffsets);
void AppendPrefixTable(Bytes& out, const PrefixTable& table);

// A town of the town index: the file offset of its named point (-1: none)
// with the point's name text (null when none), and its street group.
struct IndexedStreet {
    int32_t offset = -1;                // -1: an empty slot
    int rank = 2;                       // 0 named, 1 a line without a name text, 2 an empty slot
    const std::string* name = nullptr;  // rank 0: the name text
};
struct IndexedTown {
    int32_t pointOffset = -1;
    const std::string* name = nullptr;
    bool hasGroup = true;
    uint8_t carried = 0;
    std::vector<IndexedStreet> streets;
};
// Appends the town index in name order, then the street groups in the same
// order. base: the file offset of out's first byte. positions and groups
// receive, per town in the order given, its record's position in the index
// and its group's file offset (-1: none).
void AppendTownIndex(Bytes& out, uint32_t base, const std::vector<IndexedTown>& towns,
                     std::vector<uint32_t>* positions, std::vector<int32_t>* groups);

// The header fields before the counts; out holds at least the header.
struct LevelHeaderFields {
    uint32_t n = 0;  // the value at 0
    uint32_t m = 0;  // the value at n
    Bytes supplierTag;
    uint8_t cutOutMark = 0;
    int8_t byte202 = 0;
    double originX = 0;
    double originY = 0;
    uint32_t scale = 1;
};
void WriteLevelHeader(Bytes& out, const LevelHeaderFields& fields);
struct LevelCounts {
    uint32_t tileCount = 0;
    uint32_t directoryOffset = 0;
    uint32_t townCount = 0;
    uint32_t townIndexOffset = 0;
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;  // all 0 without tiles
};
void WriteLevelCounts(Bytes& out, uint32_t countsAt, const LevelCounts& counts);

// The row index file's content for a directory of sortedIds (ascending) and
// the header's x bounds; empty when they give no sensible row count.
Bytes RowIndexOf(const std::vector<uint32_t>& sortedIds, int32_t minX, int32_t maxX);

// Writes the level file to path and, with rowIndex, its row index file
// (path + ".c"). False, with the reason in *error, when a file cannot be
// written.
bool WriteLevel(const BuiltLevel& level, const std::wstring& path, bool rowIndex = true,
                std::string* error = nullptr);

// Writes bytes to a new file; false on failure.
bool WriteFileBytes(const std::wstring& path, const Bytes& bytes, std::string* error = nullptr);

}  // namespace mapclip::mapgen
