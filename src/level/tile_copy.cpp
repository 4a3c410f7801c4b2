// CLevelWriter::ProcessTile: copying whole tiles and clipping base tiles
// record by record, with the town and street index copies kept pointing at
// the named records that were written.
#include <algorithm>
#include <cstring>

#include "io/bytes.h"
#include "io/file_helpers.h"
#include "io/platform.h"
#include "level/level_writer.h"
#include "source/records.h"

namespace mapclip {

using namespace level;

namespace {

// Base tiles are walked up to this class; records above it end the tile.
constexpr int kBaseClassLimit = 6;

int32_t TileXOf(uint32_t tileId) {
    return static_cast<int32_t>(TileX(tileId));
}
int32_t TileYOf(uint32_t tileId) {
    return static_cast<int32_t>(TileY(tileId));
}

}  // namespace

// Copies the records of one base tile into the tile part as the walk
// meets them: every record of a whole tile, the point and line records up
// to the class threshold of a clipped one (areas only with a whole tile).
// The named records it writes take their new offsets in the town and
// street index copies, and their name references are noted for the
// reference pass.
class CLevelWriter::CTileCopier {
public:
    CTileCopier(CLevelWriter& writer, bool wholeTile, PositionPairs* pairs)
        : m_writer(writer), m_file(writer.m_partFiles[kPartTiles]), m_wholeTile(wholeTile), m_pairs(pairs) {}

    void OnArea(RecordCursor& cursor) {
        cursor.position = cursor.recordEnd;
        if (m_wholeTile) Write(cursor.record, static_cast<size_t>(cursor.recordEnd - cursor.record));
    }

    void OnPoint(RecordCursor& cursor) {
        int32_t newOffset = 0;
        if (!WriteKept(cursor, newOffset) || cursor.count != -1) return;
        m_writer.NoteShift(newOffset, false);
        m_writer.StoreTownReference(cursor, newOffset);
    }

    void OnLine(RecordCursor& cursor) {
        int32_t newOffset = 0;
        if (!WriteKept(cursor, newOffset)) return;
        if (m_pairs) {
            const auto size = static_cast<int32_t>(cursor.recordEnd - cursor.record);
            m_pairs->source.push_back(static_cast<int32_t>(cursor.record - cursor.tileStart) + 1);
            m_pairs->target.push_back(m_tileBytes - size + 1);
            ++m_lineCount;
        }
        if (cursor.count >= 0) return;
        m_writer.NoteShift(newOffset, true);
        m_writer.StoreStreetReference(cursor, newOffset);
    }

    // Bytes written for the tile, the line records among them, and whether
    // a write fell short.
    int32_t TileBytes() const { return m_tileBytes; }
    int32_t LineCount() const { return m_lineCount; }
    bool Failed() const { return m_failed; }

private:
    bool Write(const uint8_t* record, size_t size) {
        if (m_file.Write(record, size) != size) {
            m_failed = true;
            return false;
        }
        m_tileBytes += static_cast<int32_t>(size);
        return true;
    }

    // Writes the point or line record the cursor stands on when the tile
    // keeps it; false when it is not written. Its offset in the new level
    // file in newOffset.
    bool WriteKept(RecordCursor& cursor, int32_t& newOffset) {
        cursor.position = cursor.recordEnd;
        if (!m_wholeTile && cursor.recordClass > m_writer.m_classThreshold) return false;
        const auto size = static_cast<size_t>(cursor.recordEnd - cursor.record);
        if (!Write(cursor.record, size)) return false;
        newOffset = static_cast<int32_t>(kTileDataStart) + m_writer.m_tileDataSize + m_tileBytes -
                    static_cast<int32_t>(size);
        return true;
    }

    CLevelWriter& m_writer;
    COutFile& m_file;
    const bool m_wholeTile;
    PositionPairs* const m_pairs;
    int32_t m_tileBytes = 0;
    int32_t m_lineCount = 0;
    bool m_failed = false;
};

bool CLevelWriter::MapIndexCopy(PartFile part, CMemMappedFile& copy) {
    // An empty copy holds no reference to keep; mapping it would only fail.
    // (A missing one was reported by its copy pass.)
    copy.Close();
    if (GetFileSizeByName(m_partPaths[part].c_str()) <= 0) return true;
    return copy.OpenFile(m_partPaths[part].c_str(), false, 0, -1) != nullptr;
}

Status CLevelWriter::StartSweep() {
    m_shiftNotes.clear();
    m_townCursor = 0;
    m_slotCursor = 0;
    COutFile& tiles = m_partFiles[kPartTiles];
    if (!tiles.Create(m_partPaths[kPartTiles].c_str())) return NoteFailure(kWriterPartFile);
    // The tile part becomes the level file: it begins with room for the
    // header and the part table, written when the level is joined.
    const uint8_t room[kTileDataStart] = {};
    if (!tiles.WriteAll(room, sizeof room)) NoteFailure(kWriterWriteShort);
    // A copy that cannot be mapped cannot take the new offsets of the kept
    // records: the level would keep the source's. The tiles are still
    // written, and Finalise reports the level incomplete.
    if (!MapIndexCopy(kPartTowns, m_townIndexCopy)) NoteFailure(kWriterPartFile);
    if (!MapIndexCopy(kPartStreets, m_streetIndexCopy)) NoteFailure(kWriterPartFile);

    // Until a kept record says otherwise, no town has a point and no street
    // slot a line.
    if (uint8_t* towns = m_townIndexCopy.View()) {
        const size_t size = m_townIndexCopy.MappedLength();
        for (size_t p = 0; p + kTownRecordSize <= size; p += kTownRecordSize)
            StoreS32(towns + p + kTownOffPoint, -1);
    }
    if (uint8_t* streets = m_streetIndexCopy.View()) {
        const size_t size = m_streetIndexCopy.MappedLength();
        size_t p = 0;
        while (p + kStreetGroupHeadSize <= size) {
            const uint16_t n = LoadU16(streets + p);
            p += kStreetGroupHeadSize;
            for (uint16_t i = 0; i < n && p + kStreetRefSize <= size; ++i, p += kStreetRefSize) {
                StoreS32(streets + p, -1);
            }
        }
    }
    BuildReferenceMaps();
    m_sweepStarted = true;
    return kWriterOk;
}

void CLevelWriter::BuildReferenceMaps() {
    m_townsByPoint.clear();
    m_slotsByLine.clear();
    // Only the base level's records are looked up.
    if (!IsBaseLevel() || !m_source || !m_source->IsOpen()) return;
    const uint8_t* towns = m_source->TownIndex();
    for (uint32_t i = 0; i < m_source->TownCount(); ++i) {
        const int32_t point = LoadS32(towns + static_cast<size_t>(i) * kTownRecordSize + kTownOffPoint);
        if (point >= 0) m_townsByPoint.emplace_back(point, i * static_cast<uint32_t>(kTownRecordSize));
    }
    const ByteView bytes = m_source->IndexBytes();
    const size_t start = bytes.OffsetOf(m_source->StreetIndex());
    size_t p = start;
    uint16_t n = 0;
    while (bytes.ReadU16(p, n)) {
        p += kStreetGroupHeadSize;
        for (uint16_t k = 0; k < n; ++k, p += kStreetRefSize) {
            int32_t line = 0;
            if (!bytes.ReadS32(p, line)) break;
            if (line >= 0) m_slotsByLine.emplace_back(line, static_cast<uint32_t>(p - start));
        }
    }
    std::sort(m_townsByPoint.begin(), m_townsByPoint.end());
    std::sort(m_slotsByLine.begin(), m_slotsByLine.end());
}

size_t CLevelWriter::FindEntry(const ReferenceMap& map, int32_t sourceOffset, size_t& cursor) {
    size_t lo = cursor <= map.size() && (cursor == 0 || map[cursor - 1].first < sourceOffset) ? cursor : 0;
    size_t hi = lo;
    for (size_t stride = 1; hi < map.size() && map[hi].first < sourceOffset; stride *= 2) {
        lo = hi + 1;
        hi = map.size() - hi > stride ? hi + stride : map.size();
    }
    // Every entry before lo is below sourceOffset, the one at hi (if any) is not.
    const auto key = std::make_pair(sourceOffset, uint32_t{0});
    const auto it = std::lower_bound(map.begin() + static_cast<ptrdiff_t>(lo),
                                     map.begin() + static_cast<ptrdiff_t>(hi), key);
    cursor = static_cast<size_t>(it - map.begin());
    return cursor < map.size() && map[cursor].first == sourceOffset ? cursor : map.size();
}

void CLevelWriter::StoreFrom(const ReferenceMap& map, size_t first, CMemMappedFile& copy, int32_t newOffset) {
    uint8_t* bytes = copy.View();
    if (!bytes) return;
    for (size_t i = first; i < map.size() && map[i].first == map[first].first; ++i) {
        if (map[i].second + 4 <= copy.MappedLength()) StoreS32(bytes + map[i].second, newOffset);
    }
}

uint8_t* CLevelWriter::FindDirectoryEntry(uint32_t tileId) {
    auto entry = [this](int64_t i) { return m_directory.data() + static_cast<size_t>(i) * kDirEntrySize; };
    auto idAt = [&](int64_t i) { return LoadU32(entry(i) + kDirOffTileId); };
    if (tileId < idAt(0)) return entry(0);
    if (m_lastFound && LoadU32(m_lastFound + kDirOffTileId) == tileId) return m_lastFound;
    if (m_tileCount == 0) return entry(0);
    int64_t lo = 0, hi = m_tileCount;
    int64_t mid = hi / 2;
    while (hi - lo > 2) {
        const uint32_t id = idAt(mid);
        if (id == tileId) return entry(mid);
        if (id < tileId)
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) / 2;
    }
    int64_t i = lo;
    while (i < m_tileCount && idAt(i) != kClosingTileId && idAt(i) < tileId) ++i;
    m_lastFound = entry(i);
    return m_lastFound;
}

bool CLevelWriter::HoldsOverviewTile(uint32_t tileId) const {
    return std::binary_search(m_overviewTiles.begin(), m_overviewTiles.end(), tileId);
}

void CLevelWriter::NoteOverviewTile(uint32_t tileId) {
    const auto at = std::lower_bound(m_overviewTiles.begin(), m_overviewTiles.end(), tileId);
    if (at != m_overviewTiles.end()) m_overviewOutOfOrder = true;
    m_overviewTiles.insert(at, tileId);
}

// Writes the tile part anew with the overview tiles in ascending TileId
// order, each copied again from the source, and the directory to match.
// Only a sweep that offered a tile below one already written needs it; in
// every other sweep the tiles were written in order as they came.
Status CLevelWriter::PutTilesInOrder() {
    COutFile& tiles = m_partFiles[kPartTiles];
    tiles.Close();  // its tiles are written again
    if (!tiles.Create(m_partPaths[kPartTiles].c_str())) return NoteFailure(kWriterPartFile);
    const uint8_t room[kTileDataStart] = {};
    Status status = tiles.WriteAll(room, sizeof room) ? kWriterOk : kWriterWriteShort;
    std::fill(m_directory.begin(), m_directory.end(), uint8_t{0});
    m_tileCount = 0;
    m_tileDataSize = 0;
    m_lastFound = nullptr;
    for (const uint32_t tileId : m_overviewTiles) {
        const uint8_t* entry = m_source ? m_source->FindTile(tileId) : nullptr;
        if (!entry || CMapSource::EntryTileId(entry) != tileId) {
            // The source mapping does not change during a run; a tile it
            // gave once it gives again. Without it the level is incomplete.
            status = kWriterWriteShort;
            continue;
        }
        const CMapSource::TileBytes tile = m_source->Tile(entry);
        if (!tile.valid) {
            status = kSourceCannotOpen;
            continue;
        }
        const size_t length = tile.Size();
        const size_t written = length ? tiles.Write(tile.begin, length) : 0;
        if (written != length) status = kWriterWriteShort;
        m_tileDataSize += static_cast<int32_t>(written);
        AppendDirectoryEntry(tileId, static_cast<int32_t>(written));
    }
    m_overviewOutOfOrder = false;
    return NoteFailure(status);
}

void CLevelWriter::AppendDirectoryEntry(uint32_t tileId, int32_t bytes) {
    // The directory has room for every tile of the source; a source tile is
    // offered at most once, but grow rather than write past the end.
    const size_t needed = (static_cast<size_t>(m_tileCount) + 2) * kDirEntrySize;
    if (m_directory.size() < needed) {
        const ptrdiff_t hint = m_lastFound ? m_lastFound - m_directory.data() : -1;
        m_directory.resize(needed, 0);
        m_lastFound = hint >= 0 ? m_directory.data() + hint : nullptr;
    }
    uint8_t* entry = m_directory.data() + static_cast<size_t>(m_tileCount) * kDirEntrySize;
    StoreU32(entry + kDirOffTileId, tileId);
    const uint32_t start = LoadU32(entry + kDirOffOffset);
    ++m_tileCount;
    uint8_t* closing = entry + kDirEntrySize;
    StoreU32(closing + kDirOffTileId, kClosingTileId);
    StoreU32(closing + kDirOffOffset, start + static_cast<uint32_t>(bytes));
}

void CLevelWriter::WidenBounds(uint32_t tileId) {
    const int32_t x = TileXOf(tileId), y = TileYOf(tileId);
    if (x < m_bounds[0]) m_bounds[0] = x;
    if (y > m_bounds[1]) m_bounds[1] = y;
    if (x > m_bounds[2]) m_bounds[2] = x;
    if (y < m_bounds[3]) m_bounds[3] = y;
}

Status CLevelWriter::ProcessTile(uint32_t tileId, bool wholeTile, PositionPairs* pairs) {
    m_lastTileBytes = -1;
    m_lastTileEntire = false;
    if (!m_sweepStarted) {
        const Status status = StartSweep();
        if (status != kWriterOk) return status;
    }
    os::PumpMessages();
    if (pairs) pairs->Clear();

    if (m_directory.empty()) return kWriterNoSuchTile;  // released, or never prepared
    if (!IsBaseLevel()) {
        // TileId 0 closes a directory: no level holds such a tile.
        if (tileId == kClosingTileId) return kWriterNoSuchTile;
        if (HoldsOverviewTile(tileId)) return kWriterOk;
    } else {
        const uint8_t* known = FindDirectoryEntry(tileId);
        if (LoadU32(known + kDirOffTileId) == tileId) return kWriterOk;
    }

    if (!m_source || !m_source->IsOpen()) return kWriterNoSuchTile;
    const uint8_t* entry = m_source->FindTile(tileId);
    if (!entry || CMapSource::EntryTileId(entry) != tileId) return kWriterNoSuchTile;

    Status status = kWriterOk;
    COutFile& file = m_partFiles[kPartTiles];
    if (!IsBaseLevel()) {
        // A tile the source cannot show is a source that cannot be mapped.
        const CMapSource::TileBytes tile = m_source->Tile(entry);
        if (!tile.valid) return NoteFailure(kSourceCannotOpen);
        const size_t length = tile.Size();
        const size_t written = length ? file.Write(tile.begin, length) : 0;
        if (written != length) status = kWriterWriteShort;
        m_tileDataSize += static_cast<int32_t>(written);
        AppendDirectoryEntry(tileId, static_cast<int32_t>(written));
        NoteOverviewTile(tileId);
    } else {
        CTileCopier copier(*this, wholeTile, pairs);
        if (!m_source->ForEachRecord(entry, kBaseClassLimit, copier)) return NoteFailure(kSourceCannotOpen);
        const int32_t tileBytes = copier.TileBytes();
        if (tileBytes > 0) {
            m_tileDataSize += tileBytes;
            AppendDirectoryEntry(tileId, tileBytes);
        }
        if (pairs) pairs->count = copier.LineCount();
        if (copier.Failed()) status = kWriterWriteShort;
        m_lastTileBytes = tileBytes;
        m_lastTileEntire = !copier.Failed() &&
                           tileBytes == m_source->TileEndOffset(entry) - m_source->TileBeginOffset(entry);
    }
    WidenBounds(tileId);
    return NoteFailure(status);
}

// Notes the name reference of the record just written at newOffset for the
// reference pass. Offsets of a level file fit 31 bits.
void CLevelWriter::NoteShift(int32_t newOffset, bool line) {
    const auto at = static_cast<uint32_t>(newOffset) + static_cast<uint32_t>(kRecordHeadSize);
    m_shiftNotes.push_back((at & kShiftNoteOffsetMask) | (line ? kShiftNoteLine : 0));
}

// The town records that designate a kept named point, and the street slots
// that refer to a kept named line, take the record's new offset. They are
// looked up by the record's source offset in maps built once per writer
// from the source's town and street index, which finds exactly the entries
// a lookup by name and position would find, and the ones it misses (a
// nearer town with a street of the same name, a town whose name begins
// another's), at a fraction of the cost.
void CLevelWriter::StoreTownReference(const RecordCursor& cursor, int32_t newOffset) {
    if (!m_townIndexCopy.View() || !m_source->TextAt(LoadS32(cursor.record + kRecordHeadSize))) return;
    const size_t first =
        FindEntry(m_townsByPoint, static_cast<int32_t>(cursor.OffsetOf(cursor.record)), m_townCursor);
    if (first < m_townsByPoint.size()) StoreFrom(m_townsByPoint, first, m_townIndexCopy, newOffset);
}

void CLevelWriter::StoreStreetReference(const RecordCursor& cursor, int32_t newOffset) {
    // Most named lines are no street of any town: those need no look at
    // their name.
    const size_t first =
        FindEntry(m_slotsByLine, static_cast<int32_t>(cursor.OffsetOf(cursor.record)), m_slotCursor);
    if (first == m_slotsByLine.size()) return;
    const LineDescriptor line = m_source->DecodeLineHead(cursor);
    if (!line.valid || line.nameOffset <= 0 || line.pointCount < 1) return;
    const char* text = m_source->TextAt(line.nameOffset);
    // A street name of one byte gets no street reference.
    if (!text || std::strlen(text) <= 1) return;
    StoreFrom(m_slotsByLine, first, m_streetIndexCopy, newOffset);
}

}  // namespace mapclip
