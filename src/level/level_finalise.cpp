// CLevelWriter::Finalise: the directory, the header and part table fields,
// the join (the tile part takes the header and the other parts and becomes
// the level file), and the reference pass that moves every name reference
// to the new place of the name texts.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <vector>

#include "io/bytes.h"
#include "io/file_helpers.h"
#include "io/file_system.h"
#include "level/level_writer.h"
#include "source/records.h"

namespace mapclip {

using namespace level;

namespace {

constexpr size_t kJoinPiece = 65536;
// The reference pass shifts the references of every record a tile holds:
// overview tiles are copied whole and may hold classes above the base
// level's walk limit. Only the class-15 end mark stops it.
constexpr int kReferencePassClassLimit = 15;

// A 64-bit result in a 32-bit field, wrapping as the field does.
int32_t Wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// The name reference of a named point: a point without a name keeps -1, as
// a line does; shifted, it would name whatever text lies at the shift.
void ShiftPointName(uint8_t* ref, int64_t shift) {
    if (LoadS32(ref) == -1) return;
    StoreS32(ref, Wrap32(RefMagnitude(LoadS32(ref)) + shift));
}

// The name reference of a named line, its sign and attached mark kept.
void ShiftLineName(uint8_t* ref, int64_t shift) {
    const int32_t r = LoadS32(ref);
    if (r == -1) return;
    // Offset 2 lies inside the header, where no name text can be: sources
    // use it for a line without a name, which the cut-out says as -1.
    if (r == 2) {
        StoreS32(ref, -1);
        return;
    }
    int64_t m = RefMagnitude(r);
    const bool marked = m >= kAttachedMark;
    if (marked) m -= kAttachedMark;
    StoreS32(ref, Wrap32(Sign(r) * (m + shift + (marked ? kAttachedMark : 0))));
}

}  // namespace

// Notes where the name references of an overview tile's named records
// stand, as the base level's sweep notes them while it writes.
class CLevelWriter::CReferenceNoter {
public:
    explicit CReferenceNoter(CLevelWriter& writer) : m_writer(writer) {}

    void OnArea(RecordCursor& cursor) { cursor.position = cursor.recordEnd; }
    void OnPoint(RecordCursor& cursor) {
        cursor.position = cursor.recordEnd;
        if (cursor.count == -1)
            m_writer.NoteShift(static_cast<int32_t>(cursor.OffsetOf(cursor.record)), false);
    }
    void OnLine(RecordCursor& cursor) {
        cursor.position = cursor.recordEnd;
        if (cursor.count < 0) m_writer.NoteShift(static_cast<int32_t>(cursor.OffsetOf(cursor.record)), true);
    }

private:
    CLevelWriter& m_writer;
};

Status CLevelWriter::Finalise() {
    // A writer that was never offered a tile still writes a valid level:
    // an empty tile part and index copies without references.
    if (!m_sweepStarted) {
        if (StartSweep() != kWriterOk) return m_firstFailure;
    }
    if (m_directory.empty()) m_directory.assign(kDirEntrySize, 0);
    if (m_overviewOutOfOrder) PutTilesInOrder();

    COutFile& directory = m_partFiles[kPartDirectory];
    if (!directory.Create(m_partPaths[kPartDirectory].c_str())) {
        NoteFailure(kWriterPartFile);
        return m_firstFailure;
    }
    const size_t entries = static_cast<size_t>(m_tileCount) + 1;
    for (size_t i = 0; i < entries; ++i) {
        uint8_t* entry = m_directory.data() + i * kDirEntrySize;
        StoreU32(entry + kDirOffOffset,
                 LoadU32(entry + kDirOffOffset) + static_cast<uint32_t>(kTileDataStart));
    }
    Status status = kWriterOk;
    const size_t directoryBytes = entries * kDirEntrySize;
    if (directory.Write(m_directory.data(), directoryBytes) != directoryBytes) status = kWriterWriteShort;
    m_directorySize = static_cast<int32_t>(directoryBytes);
    if (!directory.Close() && status == kWriterOk) status = kWriterWriteShort;

    // Part table and header fields of the new level.
    const int32_t directoryOffset = static_cast<int32_t>(kTileDataStart) + m_tileDataSize;
    const int32_t townIndexOffset = directoryOffset + m_directorySize + m_prefixTableSize + m_nameTextsSize;
    uint8_t* counts = m_partTable + (kOffCountsDefault - kPartTableOffset);
    StoreU32(counts + kCountTileCount, static_cast<uint32_t>(m_tileCount));
    StoreU32(counts + kCountDirectoryOffset, static_cast<uint32_t>(directoryOffset));
    StoreU32(counts + kCountTownCount, m_source ? m_source->TownCount() : 0);
    StoreU32(counts + kCountTownIndexOffset, static_cast<uint32_t>(townIndexOffset));
    if (m_bounds[0] == std::numeric_limits<int32_t>::max())
        m_bounds[0] = m_bounds[1] = m_bounds[2] = m_bounds[3] = 0;
    StoreS32(m_header + kOffMinX, m_bounds[0]);
    StoreS32(m_header + kOffMinY, m_bounds[3]);
    StoreS32(m_header + kOffMaxX, m_bounds[2]);
    StoreS32(m_header + kOffMaxY, m_bounds[1]);
    m_header[kOffCutOutMark] = kCutOutMark;

    NoteFailure(status);
    NoteFailure(AssembleLevelFile());
    return m_firstFailure;
}

Status CLevelWriter::AssembleLevelFile() {
    // The towns' street group offsets move with the street index.
    if (uint8_t* towns = m_townIndexCopy.View()) {
        const int64_t newStreetIndex = static_cast<int64_t>(kTileDataStart) + m_tileDataSize +
                                       m_directorySize + m_prefixTableSize + m_nameTextsSize +
                                       m_townIndexSize;
        const int64_t oldStreetIndex = m_source && m_source->IsOpen() ? m_source->StreetIndexOffset() : 0;
        const int64_t shift = newStreetIndex - oldStreetIndex;
        const size_t size = m_townIndexCopy.MappedLength();
        for (size_t p = 0; p + kTownRecordSize <= size; p += kTownRecordSize) {
            const int32_t group = LoadS32(towns + p + kTownOffGroup);
            if (group != -1) StoreS32(towns + p + kTownOffGroup, Wrap32(group + shift));
        }
    }
    // A tile part that did not take its last bytes is incomplete.
    if (!m_partFiles[kPartTiles].Close()) NoteFailure(kWriterWriteShort);
    m_townIndexCopy.Close();
    m_streetIndexCopy.Close();

    // The tile part, which begins with room for them, takes the header and
    // the part table and then the other parts after its tiles, and stays
    // under its part name with the files derived from it: the run places
    // them once every file of the map is complete (FinishedFiles). So the
    // tiles are not copied once more, and an earlier cut stays whole until
    // the new one is.
    const std::wstring& joined = m_partPaths[kPartTiles];
    if (!m_outFile.OpenForUpdate(joined.c_str())) return kWriterLevelFile;
    if (!m_outFile.WriteAll(m_header, kHeaderSize) || !m_outFile.WriteAll(m_partTable, kPartTableSize)) {
        m_outFile.Close();
        return kWriterHeaderShort;
    }
    if (!m_outFile.Seek(static_cast<int64_t>(kTileDataStart) + m_tileDataSize)) {
        m_outFile.Close();
        return kWriterWriteShort;
    }
    std::vector<uint8_t> piece(kJoinPiece);
    for (int part = kPartTiles + 1; part < kPartCount; ++part) {
        std::FILE* in = Files().OpenForReading(m_partPaths[part].c_str());
        if (!in) {
            m_outFile.Close();
            return kWriterPartFile;
        }
        bool complete = true;
        for (;;) {
            const size_t got = std::fread(piece.data(), 1, piece.size(), in);
            if (got > 0 && m_outFile.Write(piece.data(), got) != got) {
                complete = false;
                break;
            }
            if (got < piece.size()) {
                complete = std::ferror(in) == 0;
                break;
            }
        }
        std::fclose(in);
        // A part that did not reach the level file whole stays on disk, and
        // so do those after it: the level file is incomplete.
        if (!complete) {
            m_outFile.Close();
            return kWriterWriteShort;
        }
        Files().Remove(m_partPaths[part].c_str());
    }
    if (!m_outFile.Close()) return kWriterWriteShort;

    const Status status = ShiftReferences();
    if (status != kWriterOk) return status;

    // A fresh row index, and for the base level the lexicon and postal-code
    // index of the new level, written beside the joined part under its name.
    // They belong to the map as much as the level file does: one that is
    // not written leaves the map incomplete.
    Files().Remove((joined + kRowIndexSuffix).c_str());
    CMapSource reader(true);
    Status opened = reader.Open(joined.c_str(), m_scale, true);
    if (!reader.IsOpen()) return kWriterLevelFile;
    // A file that could not be removed and does not agree with the new
    // level stays beside it: the map has no row index of its own.
    if (opened == kSourceOk && reader.RowIndexState() == DerivedState::Stale)
        opened = kSourceRowIndexNotWritten;
    const Status indexes = IsBaseLevel() ? WriteIndexesOfNewLevel(reader) : kWriterOk;
    reader.Close();
    return opened != kSourceOk ? opened : indexes;
}

Status CLevelWriter::ShiftReferences() {
    const int64_t newNames =
        static_cast<int64_t>(kTileDataStart) + m_tileDataSize + m_directorySize + m_prefixTableSize;
    const int64_t oldNames = m_source && m_source->IsOpen() ? m_source->NameTextsOffset() : 0;
    const int64_t shift = newNames - oldNames;
    CMapSource reader(false);
    if (reader.Open(m_partPaths[kPartTiles].c_str(), m_scale, true) != kSourceOk) return kWriterLevelFile;
    bool written = true;
    if (IsBaseLevel()) {
        written = ShiftNotedReferences(reader, m_shiftNotes, shift);
    } else {
        // One tile at a time: its notes are all the pass holds.
        CReferenceNoter noter(*this);
        for (uint32_t i = 0; i < reader.TileCount() && written; ++i) {
            m_shiftNotes.clear();
            written = reader.ForEachRecord(reader.Entry(i), kReferencePassClassLimit, noter) &&
                      ShiftNotedReferences(reader, m_shiftNotes, shift);
        }
    }
    std::vector<uint32_t>().swap(m_shiftNotes);
    reader.Close();
    // A level whose references could not all be moved names the wrong texts.
    return written ? kWriterOk : kWriterLevelFile;
}

bool CLevelWriter::ShiftNotedReferences(const CMapSource& reader, const std::vector<uint32_t>& notes,
                                        int64_t shift) {
    // The notes are in file order, so one view moves forward through the
    // file.
    const auto size = static_cast<size_t>(reader.FileSize());
    CFileView view;
    for (const uint32_t note : notes) {
        const size_t at = note & kShiftNoteOffsetMask;
        if (at > size || size - at < sizeof(int32_t)) continue;
        if (!view.Covers(at, sizeof(int32_t))) {
            view.Release();  // before the next is mapped: the two need not fit the budget together
            view = reader.BytesAt(static_cast<int64_t>(at), sizeof(int32_t));
        }
        uint8_t* ref = view.Covers(at, sizeof(int32_t)) ? view.MutableData() : nullptr;
        if (!ref) return false;
        ref += at - view.Offset();
        if (note & kShiftNoteLine)
            ShiftLineName(ref, shift);
        else
            ShiftPointName(ref, shift);
    }
    return true;
}

std::vector<FinishedFile> CLevelWriter::FinishedFiles() const {
    const std::wstring& joined = m_partPaths[kPartTiles];
    std::vector<FinishedFile> files{
        {joined, m_levelPath, kWriterLevelFile},
        {joined + kRowIndexSuffix, m_levelPath + kRowIndexSuffix, kSourceRowIndexNotWritten}};
    if (IsBaseLevel()) {
        // The lexicon, then the postal-code index in its numeric or its text
        // form.
        for (const wchar_t* suffix : kNewLevelIndexSuffixes) {
            const bool lexicon = std::wcscmp(suffix, kLexSuffix) == 0;
            files.push_back(
                {joined + suffix, m_levelPath + suffix, lexicon ? kLexNotWritten : kLexPostalNotWritten});
        }
    }
    return files;
}

Status CLevelWriter::WriteIndexesOfNewLevel(CMapSource& reader) {
    // The new level's indexes are built from its own town index: files left
    // beside the part by an earlier run go first, and the source's tables
    // are let go (the sweep that needed them is over).
    const std::wstring& joined = m_partPaths[kPartTiles];
    for (const wchar_t* suffix : kNewLevelIndexSuffixes) Files().Remove((joined + suffix).c_str());
    m_lexicon.Release();
    Status postal = m_lexicon.Attach(&reader);
    Status lexicon = m_lexicon.LexiconStatus();
    // As for the row index: a file left in the way that does not agree
    // means the new level has none of its own.
    if (lexicon == kLexOk && m_lexicon.LexiconState() == DerivedState::Stale) lexicon = kLexNotWritten;
    if (postal == kLexOk && m_lexicon.PostalState() == DerivedState::Stale) postal = kLexPostalNotWritten;
    m_lexicon.Release();
    return lexicon != kLexOk ? lexicon : postal;
}

}  // namespace mapclip
