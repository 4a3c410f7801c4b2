// CMapSource: read access to one level file through a memory mapping.
//
// Everything it hands out points into the mapped file or into the reader's
// own buffers and stays valid until Close. The file comes from outside, so
// Open checks that the header, part table, directory, prefix table, name
// texts, town index and street index fit the file before anything uses them
// (a level that does not fit fails with status 3), and every later access is
// checked against the mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "io/mem_mapped_file.h"
#include "io/status.h"
#include "source/level_format.h"

namespace mapclip {

// Statuses of Open.
inline constexpr Status kSourceOk{};
inline constexpr Status kSourceCannotOpen{
    3, StatusPlace::kSourceLevel};  // missing, unmappable or malformed level
inline constexpr Status kSourceRowIndexNotWritten{4, StatusPlace::kRowIndex};

// The decoded head of a point or line record.
struct LineDescriptor {
    uint8_t kind = 0;
    uint8_t recordClass = 0;
    uint8_t pointCount = 0;   // |count| (a count of -128 has 128 points)
    bool valid = false;       // the whole record lies inside the file
    int32_t nameOffset = -1;  // text offset without the attached mark; -1: no reference
    const uint8_t* points = nullptr;
    const uint8_t* attached = nullptr;   // the attached-bytes length byte, or null
    const uint8_t* tileEntry = nullptr;  // directory entry, when the caller knows it
};

// What ForEachRecord hands to its handlers. The handler must leave position
// at the first byte after its record; recordEnd tells where that is.
struct RecordCursor {
    int32_t tileX = 0;
    int32_t tileY = 0;
    uint8_t kind = 0;
    uint8_t recordClass = 0;
    int8_t count = 0;
    const uint8_t* position = nullptr;  // first body byte (after the head)
    const uint8_t* tileStart = nullptr;
    void* context = nullptr;
    const uint8_t* record = nullptr;     // the record's head
    const uint8_t* recordEnd = nullptr;  // first byte after the record
    const uint8_t* tileEnd = nullptr;
};

using RecordHandler = uint16_t (*)(RecordCursor* cursor);

// Where a table derived from a level file (its row index, lexicon or
// postal-code index) came from. Such a table is used from the file beside
// the level only when the file holds what the level gives; a file that does
// not is left as it is, and the table built in memory serves.
enum class DerivedState : uint8_t {
    None,        // not loaded: not asked for, or the level gives none
    Unchecked,   // a file lies there; it is checked when the table is first used
    FromFile,    // the file beside the level agrees with it and is used
    Written,     // there was none: built, written beside the level, used
    NotWritten,  // there was none and it could not be written: built and used
    Stale,       // a file lies there that does not agree: left alone, the built table used
};

// One entry of the prefix table.
struct PrefixEntry {
    std::string text;
    uint16_t length = 0;
    uint16_t code = 0;
    uint8_t flag = 0;
};

class CMapSource {
public:
    explicit CMapSource(bool readOnly = true);
    ~CMapSource();

    CMapSource(const CMapSource&) = delete;
    CMapSource& operator=(const CMapSource&) = delete;

    // Maps the level file and reads its header; with buildRowIndex also
    // builds the row index and maps the row index file (path + ".c") when it
    // holds the same values, writes it when it is missing, and leaves one
    // that disagrees as it is (RowIndexState tells which). Returns 0, 3 (the
    // file cannot be mapped or does not fit its own offsets) or 4 (the built
    // row index could not be written; the reader uses it all the same).
    Status Open(const wchar_t* path, int32_t scale, bool buildRowIndex);
    Status Close();

    // The directory entry of tileId, or the entry at which the search stopped
    // (callers compare the TileId), or null when the tile's x index lies
    // outside the row index.
    uint8_t* FindTile(uint32_t tileId);
    // The entry of the last tile whose start offset is at most offset.
    uint8_t* TileOfOffset(int32_t offset);
    uint8_t* TileBegin(const uint8_t* entry);
    uint8_t* TileEnd(const uint8_t* entry);
    uint8_t* FileBase();
    // For the first of count descriptors with a genuine name (offset above 0,
    // text not starting with 0x01), the text; null when there is none.
    const char* FirstNamedText(const LineDescriptor* lines, int count);
    // The line nearest to (x, y) in level units, with the lines that continue
    // it across tile edges; empty when there is none. sectionCount receives
    // the number of descriptors, distance (when given) the squared distance.
    std::vector<LineDescriptor> NearestLine(int32_t x, int32_t y, int32_t* sectionCount, int32_t* distance,
                                            int32_t window);
    // Squared distance of the nearest line, or -1; text (at least
    // kNameBufferSize bytes) receives its expanded name or an empty text.
    int32_t NearestLineName(int32_t x, int32_t y, char* text);
    uint8_t* DirectoryEnd();
    Status ParseHeader();

    // Header values.
    int32_t SupplierCode() const { return m_view ? m_supplierCode : -1; }
    // One of the named suppliers: the level may have a prefix table, and
    // its town names are searched with their bracketed suffixes.
    bool HasNamedSupplier() const { return SupplierCode() >= level::kNamedSupplierCode; }
    bool IsCutOut() const;
    const std::wstring& Path() const { return m_path; }
    void Origin(int32_t& x, int32_t& y) const {
        x = m_originX;
        y = m_originY;
    }

    // Walks the records of one tile. Areas go to onArea whatever their class;
    // the walk stops at the first point or line record whose class exceeds
    // maxClass, at a point of class 15 with count +1, and at a record that
    // would run past the tile's end.
    void ForEachRecord(const uint8_t* entry, int maxClass, void* context, RecordHandler onArea,
                       RecordHandler onPoint, RecordHandler onLine);

    // The head of the point or line record at record; valid is false when the
    // record does not lie inside the file.
    LineDescriptor DecodeLineHead(const uint8_t* record) const;

    // The displayed name of text in a new buffer: the prefix expanded, and
    // with cutAtSlash only the part before the first '/'.
    std::string ExpandNameCopy(const char* text, bool cutAtSlash) const;
    // ExpandNameCopy into the caller's buffer of kNameBufferSize bytes.
    void ExpandNameCopyTo(const char* text, bool cutAtSlash, char* buffer) const;
    // As ExpandNameCopy, in the reader's buffer (valid until the next call),
    // or text itself when nothing changes; also ends the name at a 0x01.
    const char* ExpandName(const char* text, bool cutAtSlash, bool withoutPrefix);
    // Length of the prefix-table entry text begins with (0: none); the 1-based
    // entry number goes to *prefixNumber.
    uint16_t MatchPrefix(const char* text, uint16_t code, uint8_t* prefixNumber) const;
    uint8_t PrefixFlag(int i) const;

    // Members the writers and indexes read.
    uint8_t* View() const { return m_view; }
    ByteView Bytes() const { return m_bytes; }
    uint32_t TileCount() const { return m_tileCount; }
    uint32_t TownCount() const { return m_townCount; }
    uint8_t* Directory() const { return m_directory; }
    uint8_t* NameTexts() const { return m_nameTexts; }
    uint8_t* TownIndex() const { return m_townIndex; }
    uint8_t* StreetIndex() const { return m_streetIndex; }
    int32_t FileSize() const { return m_fileSize; }
    const int32_t* Extent() const { return m_extent; }
    int32_t Scale() const { return m_scale; }
    int32_t FirstX() const { return m_firstX; }
    int32_t FirstY() const { return m_firstY; }
    const std::vector<PrefixEntry>& Prefixes() const { return m_prefixes; }
    bool HasPrefixTable() const { return m_hasPrefixTable; }
    // The row index: RowIndexSize() values (0 when the level has none).
    uint32_t RowIndexValue(uint32_t k) const { return LoadU32(m_rowIndex + 4 * static_cast<size_t>(k)); }
    uint32_t RowIndexSize() const { return m_rowIndexSize; }
    bool RowIndexMapped() const { return m_rowIndexMapped; }
    DerivedState RowIndexState() const { return m_rowIndexState; }
    // The row index the level's directory and header bounds give, as the
    // bytes of its file; empty when the bounds give none. A row index file
    // agrees with the level when it holds exactly these bytes.
    std::vector<uint8_t> ComputeRowIndex() const;

    // TileId of a directory entry, and the offset its tile starts at.
    static uint32_t EntryTileId(const uint8_t* entry) { return LoadU32(entry + level::kDirOffTileId); }
    static uint32_t EntryOffset(const uint8_t* entry) { return LoadU32(entry + level::kDirOffOffset); }
    // The directory entry at position i (0 to the tile count, the closing
    // entry included), or null.
    uint8_t* Entry(uint32_t i) const;
    // True when p is a NUL-terminated text that lies wholly inside the file.
    bool TextInFile(const char* p) const;
    // The NUL-terminated text at a file offset, or null when there is none
    // wholly inside the file.
    const char* TextAt(int64_t offset) const;

    static constexpr size_t kNameBufferSize = 1024;

private:
    Status LoadRowIndex();
    bool IsEntry(const uint8_t* entry) const;
    Status ReadPrefixTable();
    bool CheckDirectory() const;
    const char* ExpandInto(char* buffer, const char* text, bool cutAtSlash, bool withoutPrefix,
                           bool inPlace) const;

    uint8_t* m_view = nullptr;
    uint32_t m_tileCount = 0;
    uint32_t m_townCount = 0;
    uint8_t* m_directory = nullptr;
    uint8_t* m_nameTexts = nullptr;
    uint8_t* m_townIndex = nullptr;
    uint8_t* m_streetIndex = nullptr;
    int32_t m_fileSize = 0;
    std::wstring m_path;
    CMemMappedFile m_levelFile;
    int32_t m_supplierCode = -1;
    CMemMappedFile m_rowIndexFile;
    bool m_rowIndexMapped = false;
    const uint8_t* m_rowIndex = nullptr;  // little-endian u32 values
    uint8_t* m_lastFound = nullptr;
    int32_t m_extent[4] = {};
    int32_t m_tileBounds[4] = {};
    int32_t m_scale = 0;
    uint8_t m_dataSetNameLength = 0;
    char m_dataSetName[level::kDataSetNameSize + 1] = {};
    std::vector<PrefixEntry> m_prefixes;
    bool m_hasPrefixTable = false;
    int32_t m_originX = 0;
    int32_t m_originY = 0;
    int32_t m_firstX = 0;
    int32_t m_firstY = 0;
    char m_textBuffer[kNameBufferSize] = {};
    bool m_readOnly = true;

    // The bytes of the mapped file that the reader may touch, the number of
    // row index values, and the built row index when it is not mapped.
    ByteView m_bytes;
    uint32_t m_rowIndexSize = 0;
    std::vector<uint8_t> m_rowIndexArray;
    DerivedState m_rowIndexState = DerivedState::None;
};

}  // namespace mapclip
