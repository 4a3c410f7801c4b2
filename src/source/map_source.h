// CMapSource: read access to one level file through views of bounded size.
//
// The header is copied at Open, and the index part of the file (directory,
// prefix table, name texts, town index and street index, from the directory
// to the end of the file: a small share of a level) is held in one view
// until Close; what the reader hands out of them stays valid until then.
// The tile data, nearly all of a level, is seen only through views that a
// caller holds while it reads a tile or a record (TileBytes, a record walk,
// a LineDescriptor). The file comes from outside, so Open checks that the
// header, part table, directory, prefix table, name texts, town index and
// street index fit the file before anything uses them (a level that does not
// fit fails with status 3), and every later access is checked against the
// view it reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "io/file_views.h"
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
    int64_t record = -1;      // file offset of the record's head
    const uint8_t* points = nullptr;
    const uint8_t* attached = nullptr;   // the attached-bytes length byte, or null
    const uint8_t* tileEntry = nullptr;  // directory entry, when the caller knows it
    CFileView hold;                      // keeps points and attached readable, when it holds a view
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
    int64_t tileOffset = 0;  // file offset of tileStart
    ByteView window;         // the bytes readable from tileStart on

    // File offset of a byte of the tile.
    int64_t OffsetOf(const uint8_t* p) const { return tileOffset + (p - tileStart); }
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

    // The bytes of a tile, held while the object lives. valid is false when
    // entry is no directory entry or the tile cannot be viewed; an empty
    // tile is valid with begin == end.
    struct TileBytes {
        CFileView view;
        const uint8_t* begin = nullptr;
        const uint8_t* end = nullptr;
        int64_t offset = 0;  // file offset of begin
        bool valid = false;
        size_t Size() const { return static_cast<size_t>(end - begin); }
    };

    // The directory entry of tileId, or the entry at which the search stopped
    // (callers compare the TileId), or null when the tile's x index lies
    // outside the row index.
    const uint8_t* FindTile(uint32_t tileId);
    // The entry of the last tile whose start offset is at most offset.
    const uint8_t* TileOfOffset(int32_t offset);
    // File offsets of a tile's first byte and of the byte after it; -1 when
    // entry is no directory entry.
    int64_t TileBeginOffset(const uint8_t* entry) const;
    int64_t TileEndOffset(const uint8_t* entry) const;
    TileBytes Tile(const uint8_t* entry);
    // A held view of at least [offset, offset + length) of the file; invalid
    // when the range does not lie inside the file or cannot be viewed.
    CFileView BytesAt(int64_t offset, size_t length) const;
    // True once a view of bytes inside the file could not be mapped since
    // Open: what was read from the level since may lack what that view
    // held, so nothing derived from it is written.
    bool ViewFailed() const { return m_viewFailed.load(std::memory_order_relaxed); }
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
    const uint8_t* DirectoryEnd() const;
    Status ParseHeader();

    // Header values.
    bool IsOpen() const { return m_open; }
    int32_t SupplierCode() const { return m_open ? m_supplierCode : -1; }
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
    // would run past the tile's end. False when entry is no directory entry
    // or the tile cannot be viewed (nothing was walked).
    bool ForEachRecord(const uint8_t* entry, int maxClass, void* context, RecordHandler onArea,
                       RecordHandler onPoint, RecordHandler onLine);
    // The same walk with one object's handlers, walker.OnArea, OnPoint and
    // OnLine, each taking the cursor.
    template <class Walker>
    bool ForEachRecord(const uint8_t* entry, int maxClass, Walker& walker) {
        return ForEachRecord(entry, maxClass, &walker, &Call<Walker, &Walker::OnArea>,
                             &Call<Walker, &Walker::OnPoint>, &Call<Walker, &Walker::OnLine>);
    }

    // The head of the point or line record of a walk; valid is false when the
    // record does not lie inside the file. Its pointers are the walk's.
    LineDescriptor DecodeLineHead(const RecordCursor& cursor) const;
    // The head of the point or line record at a file offset, holding its view.
    LineDescriptor DecodeLineHeadAt(int64_t offset) const;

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

    // The level file, for checks that read it through views of their own.
    CViewedFile& LevelFile() const { return m_levelFile; }

    // Members the writers and indexes read. The header: kTileDataStart bytes.
    const uint8_t* Header() const { return m_open ? m_header : nullptr; }
    // The index part, from the directory to the end of the file, and its
    // file offset.
    ByteView IndexBytes() const { return m_index.Bytes(); }
    int64_t IndexOffset() const { return static_cast<int64_t>(m_index.Offset()); }
    int64_t NameTextsOffset() const { return OffsetInIndex(m_nameTexts); }
    int64_t TownIndexOffset() const { return OffsetInIndex(m_townIndex); }
    int64_t StreetIndexOffset() const { return OffsetInIndex(m_streetIndex); }
    uint32_t TileCount() const { return m_tileCount; }
    uint32_t TownCount() const { return m_townCount; }
    const uint8_t* Directory() const { return m_directory; }
    const uint8_t* NameTexts() const { return m_nameTexts; }
    const uint8_t* TownIndex() const { return m_townIndex; }
    const uint8_t* StreetIndex() const { return m_streetIndex; }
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
    const uint8_t* Entry(uint32_t i) const;
    // True when p is a NUL-terminated text that lies wholly inside the
    // header or the index part.
    bool TextInFile(const char* p) const;
    // The NUL-terminated text at a file offset, or null when there is none
    // wholly inside the header or the index part (where name texts lie).
    const char* TextAt(int64_t offset) const;

    static constexpr size_t kNameBufferSize = 1024;

private:
    // A walker's handler in the form the walk calls.
    template <class Walker, void (Walker::*Handler)(RecordCursor&)>
    static uint16_t Call(RecordCursor* cursor) {
        (static_cast<Walker*>(cursor->context)->*Handler)(*cursor);
        return 0;
    }

    Status LoadRowIndex();
    bool IsEntry(const uint8_t* entry) const;
    Status ReadPrefixTable();
    bool CheckDirectory() const;
    const char* ExpandInto(char* buffer, const char* text, bool cutAtSlash, bool withoutPrefix,
                           bool inPlace) const;
    int64_t OffsetInIndex(const uint8_t* p) const {
        return p ? IndexOffset() + static_cast<int64_t>(m_index.Bytes().OffsetOf(p)) : 0;
    }
    // The header or the index part, whichever holds p; empty when neither.
    ByteView TextBoundsOf(const void* p) const;
    static LineDescriptor DecodeLineHeadIn(ByteView bytes, const uint8_t* record);

    bool m_open = false;
    uint8_t m_header[level::kTileDataStart] = {};
    mutable CViewedFile m_levelFile;  // viewing a file changes nothing the reader tells
    CFileView m_index;
    uint32_t m_tileCount = 0;
    uint32_t m_townCount = 0;
    const uint8_t* m_directory = nullptr;
    const uint8_t* m_nameTexts = nullptr;
    const uint8_t* m_townIndex = nullptr;
    const uint8_t* m_streetIndex = nullptr;
    int32_t m_fileSize = 0;
    mutable std::atomic<bool> m_viewFailed{false};
    std::wstring m_path;
    int32_t m_supplierCode = -1;
    CMemMappedFile m_rowIndexFile;
    bool m_rowIndexMapped = false;
    const uint8_t* m_rowIndex = nullptr;  // little-endian u32 values
    const uint8_t* m_lastFound = nullptr;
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

    // The number of row index values, and the built row index when it is not
    // mapped.
    uint32_t m_rowIndexSize = 0;
    std::vector<uint8_t> m_rowIndexArray;
    DerivedState m_rowIndexState = DerivedState::None;
};

}  // namespace mapclip
