// CLevelWriter: builds one level file of the cut-out map from the same level
// of the source map.
//
// The writer never holds the level in memory. Each part of the level file
// goes to a part file beside the target (level path + ".tl", ".tad",
// ".snp", ".lit", ".twn", ".str"): the four copy passes write the prefix
// table, name texts, town index and street index as they lie in the source;
// ProcessTile appends the kept tiles and fills in, inside the mapped town
// and street index copies, the new offsets of the named records it kept;
// Finalise writes the directory, joins everything into the level file,
// deletes the part files and moves every name reference to the new place
// of the name texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "io/mem_mapped_file.h"
#include "io/out_file.h"
#include "lexicon/lexicon_index.h"
#include "source/level_format.h"
#include "source/map_source.h"

namespace mapclip {

// Statuses of the level writer.
inline constexpr Status kWriterOk{};
inline constexpr Status kWriterHeaderShort{5, StatusPlace::kLevelWriter};
inline constexpr Status kWriterWriteShort{6, StatusPlace::kLevelWriter};
inline constexpr Status kWriterTownIndexShort{7, StatusPlace::kLevelWriter};
inline constexpr Status kWriterStreetIndexShort{8, StatusPlace::kLevelWriter};
inline constexpr Status kWriterLevelFile{9, StatusPlace::kLevelWriter};
inline constexpr Status kWriterPartFile{11, StatusPlace::kLevelWriter};
inline constexpr Status kWriterNoSuchTile{12, StatusPlace::kLevelWriter};

// The part files, in the order they are joined.
enum PartFile { kPartTiles, kPartDirectory, kPartPrefixes, kPartNames, kPartTowns, kPartStreets, kPartCount };
inline constexpr const wchar_t* kPartSuffixes[kPartCount] = {L".tl",  L".tad", L".snp",
                                                             L".lit", L".twn", L".str"};

// The indexes written beside the new base level: its lexicon and its
// postal-code index, numeric or text.
inline constexpr const wchar_t* kNewLevelIndexSuffixes[] = {L".lex", L".pc", L".pcl"};

// A file the level's finalisation wrote under a part name, and the name it
// takes in the map: the run places every finished file of the map only once
// all are complete. failure is the status of a placement that fails.
struct FinishedFile {
    std::wstring part;
    std::wstring placed;
    Status failure;
};

// Where the line records kept from one partial tile came from and went to:
// entry k of source and of target belong to the same record, as 1-based
// byte positions within the tile's records. The lists grow as needed, so no
// pair is ever lost however many lines a tile keeps.
struct PositionPairs {
    std::vector<int32_t> source;
    std::vector<int32_t> target;
    int32_t count = 0;
    void Clear() {
        source.clear();
        target.clear();
        count = 0;
    }
};

class CLevelWriter {
public:
    explicit CLevelWriter(int32_t classThreshold);
    ~CLevelWriter();

    CLevelWriter(const CLevelWriter&) = delete;
    CLevelWriter& operator=(const CLevelWriter&) = delete;

    Status Prepare(const wchar_t* levelPath, CMapSource* source, int32_t scale);
    Status AttachHeader(const uint8_t* sourceHeader);

    Status CopyPrefixTable();
    Status CopyNameTexts();
    Status CopyTownIndex();
    Status CopyStreetIndex();

    // Copies or clips one tile of this writer's level. pairs is given only
    // for a partial base tile; it is cleared and filled.
    Status ProcessTile(uint32_t tileId, bool wholeTile, PositionPairs* pairs);

    // Joins the parts into the level file, which stays under the tile part's
    // name with its row index and, for the base level, its lexicon and
    // postal-code index beside it (FinishedFiles). Its status is the first
    // failure the level met: one of its own, or one of a copy pass or a tile
    // write before it, since a level that lost a part is not complete.
    Status Finalise();
    // The files Finalise leaves, in the order they are placed: the level,
    // its row index, and for the base level the lexicon and both forms of
    // the postal-code index. A part that is missing (a row index the level's
    // bounds do not allow, the form of postal-code index not written) means
    // the map has no such file: the placed name is then removed, so that no
    // file of an earlier cut stays beside the new level.
    std::vector<FinishedFile> FinishedFiles() const;
    Status Release();

    const std::wstring& LevelPath() const { return m_levelPath; }
    const std::wstring& PartPath(PartFile part) const { return m_partPaths[part]; }

    // Sizes and state, for the run and for tests.
    int32_t TileCount() const { return m_tileCount; }
    int32_t TileDataSize() const { return m_tileDataSize; }
    int32_t NameTextsSize() const { return m_nameTextsSize; }
    const int32_t* Bounds() const { return m_bounds; }
    // Bytes written for the tile of the last ProcessTile call, and whether
    // that tile was kept entire (every record of the source tile written);
    // -1 and false when the call wrote no tile.
    int32_t LastTileBytes() const { return m_lastTileBytes; }
    bool LastTileEntire() const { return m_lastTileEntire; }
    CLexiconIndex& Lexicon() { return m_lexicon; }

private:
    // The record handlers of a base tile's copy (tile_copy.cpp).
    class CTileCopier;
    // The record handlers that note an overview tile's name references for
    // the reference pass (level_finalise.cpp).
    class CReferenceNoter;

    // Keeps the first failing status of the level for Finalise; returns
    // status. A tile the source lacks is no failure of the level.
    Status NoteFailure(Status status);
    Status CopyPart(PartFile part, const uint8_t* begin, const uint8_t* end, Status shortStatus,
                    int32_t& size);
    Status StartSweep();
    bool MapIndexCopy(PartFile part, CMemMappedFile& copy);
    uint8_t* FindDirectoryEntry(uint32_t tileId);
    bool HoldsOverviewTile(uint32_t tileId) const;
    void NoteOverviewTile(uint32_t tileId);
    Status PutTilesInOrder();
    void AppendDirectoryEntry(uint32_t tileId, int32_t bytes);
    void WidenBounds(uint32_t tileId);
    void StoreTownReference(const RecordCursor& cursor, int32_t newOffset);
    void StoreStreetReference(const RecordCursor& cursor, int32_t newOffset);
    // Joins the parts into the level file and completes it: the street
    // groups and name references moved to their new places, a fresh row
    // index and, for the base level, the lexicon and postal-code index.
    Status AssembleLevelFile();
    bool IsBaseLevel() const { return m_scale == 1; }
    Status ShiftReferences();
    // Shifts by shift the name references that notes (in ascending file
    // order) place in the level file reader has open for writing; false
    // when one could not be written.
    static bool ShiftNotedReferences(const CMapSource& reader, const std::vector<uint32_t>& notes,
                                     int64_t shift);
    Status WriteIndexesOfNewLevel(CMapSource& reader);
    void NoteShift(int32_t newOffset, bool line);

    int32_t m_classThreshold;
    std::wstring m_levelPath;
    std::array<std::wstring, kPartCount> m_partPaths;
    COutFile m_outFile;
    std::array<COutFile, kPartCount> m_partFiles;
    CMapSource* m_source = nullptr;
    int32_t m_scale = 0;
    uint8_t m_header[level::kHeaderSize] = {};
    uint8_t m_partTable[level::kPartTableSize] = {};
    std::vector<uint8_t> m_directory;  // 8-byte entries (TileId, offset)
    int32_t m_bounds[4];
    int32_t m_tileCount = 0;
    int32_t m_tileDataSize = 0;
    int32_t m_directorySize = 0;
    int32_t m_prefixTableSize = 0;
    int32_t m_nameTextsSize = 0;
    int32_t m_townIndexSize = 0;
    int32_t m_streetIndexSize = 0;
    CMemMappedFile m_townIndexCopy;
    CMemMappedFile m_streetIndexCopy;
    CLexiconIndex m_lexicon;
    uint8_t* m_lastFound = nullptr;
    // Overview levels: the tiles written so far, sorted, and whether one
    // was offered below a tile already written. The sweep walks the base
    // grid column by column, so an overview tile of a lower row can be met
    // first after one above it (a column that reaches lower than the one
    // before); its directory and tile data are then put in order when the
    // level is finished.
    std::vector<uint32_t> m_overviewTiles;
    bool m_overviewOutOfOrder = false;

    // True once the sweep's part file and index copies are set up.
    bool m_sweepStarted = false;
    // The first failure of a copy pass, of the sweep's set-up or of a tile
    // write; 0 while there was none.
    Status m_firstFailure = kWriterOk;
    int32_t m_lastTileBytes = -1;
    bool m_lastTileEntire = false;
    // Which town records designate a named point, and which street slots
    // refer to a named line, by the record's source offset (sorted pairs of
    // source offset and byte position in the town or street index), so that
    // every entry of a kept record takes its new offset.
    using ReferenceMap = std::vector<std::pair<int32_t, uint32_t>>;
    ReferenceMap m_townsByPoint;
    ReferenceMap m_slotsByLine;
    // Where the name references that the reference pass shifts stand in the
    // new level file (the top bit marks a line's). The base level's are
    // noted as its records are written, so the pass needs no walk through
    // them; overview tiles are copied whole, and the pass walks each one and
    // notes its references before it shifts them.
    std::vector<uint32_t> m_shiftNotes;
    static constexpr uint32_t kShiftNoteLine = 0x80000000u;
    static constexpr uint32_t kShiftNoteOffsetMask = 0x7FFFFFFFu;
    void BuildReferenceMaps();
    // Stores newOffset in every index entry of map from first on that has
    // first's source offset.
    static void StoreFrom(const ReferenceMap& map, size_t first, CMemMappedFile& copy, int32_t newOffset);
    // The first entry of map for sourceOffset, map.size() when it has none.
    // The sweep meets the source's records mostly in ascending order, so
    // the search starts where the last one ended (cursor) and strides
    // forward; an offset below it is searched in the whole map.
    static size_t FindEntry(const ReferenceMap& map, int32_t sourceOffset, size_t& cursor);
    size_t m_townCursor = 0;
    size_t m_slotCursor = 0;
};

}  // namespace mapclip
