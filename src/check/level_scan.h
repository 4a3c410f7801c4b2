// CLevelScan: one level file opened for checking, with what a walk over it
// found (every record the reader reaches, the groups and slots of the
// street index), and the checks of the level on its own.
//
// The scan reads the level by its own reading of the layout (level_layout.h)
// and bounds-checked views only; the level reader opens it too, for its
// verdict on whether the library can read the level at all, and where the
// two readings differ that is a finding. Findings go to the report, each
// prefixed with the file's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "check/level_layout.h"
#include "check/map_kind.h"
#include "check/progress.h"
#include "check/report.h"
#include "source/map_source.h"

namespace mapclip::check {

struct ScannedRecord {
    uint32_t offset = 0;  // file offset of the record's head
    uint32_t size = 0;
    uint32_t tile = 0;  // directory position of its tile
    int8_t count = 0;
    uint8_t recordClass = 0;

    bool IsArea() const { return count == 0; }
    bool IsNamedPoint() const { return count == -1; }
    bool IsNamedLine() const { return count <= -2; }
    bool IsNamed() const { return count < 0; }
    bool IsPointOrLine() const { return count != 0; }
    uint32_t End() const { return offset + size; }
};

struct ScannedTile {
    uint32_t tileId = 0;
    uint32_t begin = 0;      // first record byte
    uint32_t end = 0;        // first byte after the tile
    size_t firstRecord = 0;  // in Records()
    size_t recordCount = 0;
    // First byte the walk did not read as a record: end, the byte after a
    // class-15 end mark, or the head of a record that runs past the end.
    uint32_t walkEnd = 0;
    bool endMark = false;
};

// "named line", "area", ... for messages.
const char* RecordKindName(int8_t count);
// "tile 300004 (x 3, y 4)".
std::string TileName(uint32_t tileId);

class CLevelScan {
public:
    CLevelScan(const std::wstring& path, Report& report);

    CLevelScan(const CLevelScan&) = delete;
    CLevelScan& operator=(const CLevelScan&) = delete;

    // Opens the level with the reader; false, with the reason reported, when
    // it cannot be read as a level at all (nothing else can then be checked).
    // kind: the kind of map the level belongs to, which its base level
    // tells; by default the level's own header tells.
    bool Open(int32_t scale, std::optional<MapKind> kind = std::nullopt);
    // Told of the bytes the walk over the tiles has gone through.
    void SetProgress(CCheckProgress* progress) { m_progress = progress; }

    // Layout, directory, records, name references, town and street index.
    void CheckStructure();
    // Header bounds against the directory: they enclose every tile (the row
    // index covers the header's x range only). A cut-out's bounds are the
    // writer's: exactly its tiles' (0 without tiles); with the source a
    // clipped level was written from, a base level's bounds may reach
    // source tiles that are not in the target (the writer widens its bounds
    // by every tile it is offered, also one from which it kept nothing).
    void CheckBounds(const CLevelScan* source);
    // The row index file against the directory and header bounds.
    void CheckRowIndex();
    // The lexicon and postal-code index files against the town index.
    void CheckBaseIndexes();
    Finding& MissingIndex(const std::string& message);
    bool ReadBaseIndex(const std::wstring& path, const std::string& name, const char* what,
                       std::vector<uint8_t>& bytes);

    // The level reader's view of the level, for the checks of what the
    // library builds from it (its derived files).
    CMapSource& Source() { return m_source; }
    const CMapSource& Source() const { return m_source; }
    const LevelLayout& Layout() const { return m_layout; }
    uint32_t TileCount() const { return m_layout.tileCount; }
    uint32_t TownCount() const { return m_layout.townCount; }
    // The scale field of the header.
    int32_t HeaderScale() const { return LoadS32(Bytes().Data() + level::kOffScale); }
    // The town record at position t (below TownCount()).
    const uint8_t* TownRecord(uint32_t t) const {
        return Bytes().Data() + m_layout.townIndex + static_cast<size_t>(t) * level::kTownRecordSize;
    }
    const std::string& Name() const { return m_name; }
    const std::wstring& Path() const { return m_path; }
    // The whole file: the checker reads every byte of it.
    ByteView Bytes() const { return m_file.Bytes(); }
    MapKind Kind() const { return m_kind; }
    // True when the level is held to the writer's rules too.
    bool CutOut() const { return m_kind == MapKind::CutOut; }

    const std::vector<ScannedRecord>& Records() const { return m_records; }
    const std::vector<ScannedTile>& Tiles() const { return m_tiles; }
    // The record whose head lies at offset, or null.
    const ScannedRecord* RecordAt(int64_t offset) const;
    // The tile of a TileId, or null.
    const ScannedTile* TileOf(uint32_t tileId) const;
    // The place in Records() of the record of tile whose head lies at
    // offset, or -1.
    int64_t RecordIn(const ScannedTile& tile, int64_t offset) const;
    // The places in Records() of the record town record t designates and of
    // the record street slot i (in Slots()) designates; -1 when it
    // designates none or no record starts there.
    int64_t TownPointRecord(uint32_t t) const { return t < m_townRecords.size() ? m_townRecords[t] : -1; }
    int64_t SlotRecord(size_t i) const { return i < m_slotRecords.size() ? m_slotRecords[i] : -1; }
    // File offsets of the street index's group heads and of every slot, in
    // order.
    const std::vector<uint32_t>& GroupStarts() const { return m_groupStarts; }
    const std::vector<uint32_t>& Slots() const { return m_slots; }
    bool IsGroupStart(int64_t offset) const;

    // File offsets of the parts.
    uint32_t DirectoryOffset() const { return m_layout.directory; }
    uint32_t DirectoryEnd() const { return m_layout.directoryEnd; }
    uint32_t NameTextsOffset() const { return m_layout.nameTexts; }
    uint32_t TownIndexOffset() const { return m_layout.townIndex; }
    uint32_t StreetIndexOffset() const { return m_layout.streetIndex; }
    uint32_t FileSize() const { return static_cast<uint32_t>(Bytes().Size()); }

    // The name text at a file offset, or null when none lies wholly inside
    // the name texts part.
    const char* NameText(int64_t offset) const;
    // Why offset is not the start of a record the reader reaches: inside a
    // record, after a tile's end mark, outside the tile data.
    std::string WhereIs(int64_t offset) const;

    // The finding added, for its offset and values; its file is this one.
    Finding& Error(const std::string& what);
    Finding& Error(Finding what);
    Finding& Note(const std::string& what);

private:
    // Tiles walked between two reports to the progress display.
    static constexpr uint32_t kTilesPerProgress = 1024;

    void Diagnose(int32_t scale);
    // Where the reader's parts differ from the layout's, a finding each.
    void CompareWithReader();
    const uint8_t* Entry(uint32_t i) const { return LayoutEntry(Bytes(), m_layout, i); }
    static uint32_t EntryTileId(const uint8_t* entry) { return LoadU32(entry + level::kDirOffTileId); }
    static uint32_t EntryOffset(const uint8_t* entry) { return LoadU32(entry + level::kDirOffOffset); }
    void CheckLayout();
    void WalkTiles();
    // Counts the file's bytes up to upTo as gone through.
    void ReportProgress(uint64_t upTo);
    void CheckNameReference(const ScannedRecord& record);
    void WalkStreetIndex();
    void CheckTowns();
    void CheckSlots();
    // Empty when offset is the start of a text inside the name texts part,
    // else what is wrong with it.
    std::string TextProblem(int64_t offset) const;
    bool IsTextStart(int64_t offset) const;
    uint32_t Off(const uint8_t* p) const { return static_cast<uint32_t>(p - Bytes().Data()); }

    std::wstring m_path;
    std::string m_name;
    Report& m_report;
    CMapSource m_source;
    CMemMappedFile m_file;
    LevelLayout m_layout;
    MapKind m_kind = MapKind::Source;
    CCheckProgress* m_progress = nullptr;
    uint64_t m_progressed = 0;  // bytes of the file counted as gone through
    std::vector<ScannedRecord> m_records;
    std::vector<ScannedTile> m_tiles;
    std::unordered_map<uint32_t, size_t> m_tileById;
    std::vector<uint32_t> m_groupStarts;
    std::vector<uint32_t> m_slots;
    std::vector<int32_t> m_townRecords;
    std::vector<int32_t> m_slotRecords;
};

}  // namespace mapclip::check
