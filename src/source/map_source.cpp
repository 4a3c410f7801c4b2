#include "source/map_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "io/collation.h"
#include "io/file_helpers.h"
#include "io/file_system.h"
#include "io/out_file.h"
#include "io/platform.h"
#include "source/records.h"

namespace mapclip {

using namespace level;

namespace {

// A double from the header as a whole number, truncated toward zero and held
// inside the 32-bit range (a malformed header may hold anything).
int32_t TruncateOrigin(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// bound x scale x 250 with the wrap-around of 32-bit arithmetic, without
// undefined behaviour for malformed values.
int32_t ScaleBound(int32_t bound, int32_t scale) {
    const uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(bound)) *
                       static_cast<uint64_t>(static_cast<int64_t>(scale)) * static_cast<uint64_t>(kTileSpan);
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

CMapSource::CMapSource(bool readOnly) : m_readOnly(readOnly) {}

CMapSource::~CMapSource() {
    Close();
}

Status CMapSource::Open(const wchar_t* path, int32_t scale, bool buildRowIndex) {
    if (m_open) Close();
    m_viewFailed = false;
    m_scale = scale;
    m_path = WideStrDup(path);
    if (!m_levelFile.Open(m_path.c_str(), m_readOnly) || m_levelFile.Size() < kTileDataStart) {
        Close();
        return kSourceCannotOpen;
    }
    m_fileSize = static_cast<int32_t>(m_levelFile.Size());
    Status status = ParseHeader();
    if (status != kSourceOk) {
        Close();
        return kSourceCannotOpen;
    }
    if (buildRowIndex) status = LoadRowIndex();
    const uint32_t firstId = EntryTileId(m_directory);
    m_firstX = static_cast<int32_t>(TileX(firstId));
    m_firstY = static_cast<int32_t>(TileY(firstId));
    m_textBuffer[0] = 0;
    return status;
}

Status CMapSource::Close() {
    m_prefixes.clear();
    m_hasPrefixTable = false;
    m_rowIndexFile.Close();
    m_rowIndexArray.clear();
    m_rowIndexArray.shrink_to_fit();
    m_rowIndex = nullptr;
    m_rowIndexMapped = false;
    m_rowIndexSize = 0;
    m_rowIndexState = DerivedState::None;
    m_index.Release();
    m_levelFile.Close();
    m_open = false;
    m_directory = m_nameTexts = m_townIndex = m_streetIndex = nullptr;
    m_tileCount = m_townCount = 0;
    m_fileSize = 0;
    m_lastFound = nullptr;
    m_path.clear();
    return kSourceOk;
}

bool CMapSource::IsCutOut() const {
    if (!m_open) return false;
    return LoadS32(m_header + kOffSupplierTag) == kCutOutSupplierTag ||
           m_header[kOffCutOutMark] == kCutOutMark;
}

Status CMapSource::ParseHeader() {
    const uint64_t fileSize = m_levelFile.Size();
    if (fileSize < kTileDataStart) return kSourceCannotOpen;
    {
        const CFileView head = m_levelFile.View(0, kTileDataStart);
        if (!head) return kSourceCannotOpen;
        std::memcpy(m_header, head.Data(), kTileDataStart);
    }
    const ByteView h(m_header, kTileDataStart);

    // Supplier code: one of the four names with its NUL, else the tag as a
    // number.
    m_supplierCode = LoadS32(m_header + kOffSupplierTag);
    for (const SupplierName& name : kSupplierNames) {
        if (std::memcmp(m_header + kOffSupplierTag, name.text, name.bytes) == 0) {
            m_supplierCode = kNamedSupplierCode;
            break;
        }
    }

    // The counts start at the larger of N (at 0) and M (at N).
    // Both lie below kCountsLocatorLimit, which may be past the header: they
    // are read through a view of their own.
    uint32_t n = 0, m = 0;
    if (!h.ReadU32(kOffHeaderSize, n) || n >= kCountsLocatorLimit) return kSourceCannotOpen;
    auto readU32 = [this, fileSize](uint64_t offset, uint32_t& value) {
        if (offset > fileSize || fileSize - offset < 4) return false;
        const CFileView v = m_levelFile.View(offset, 4);
        if (!v) return false;
        value = LoadU32(v.Data());
        return true;
    };
    if (!readU32(n, m) || m >= kCountsLocatorLimit) return kSourceCannotOpen;
    const size_t counts = std::max(n, m);
    uint32_t directoryOffset = 0, townOffset = 0;
    if (!readU32(counts + kCountTileCount, m_tileCount) ||
        !readU32(counts + kCountDirectoryOffset, directoryOffset) ||
        !readU32(counts + kCountTownCount, m_townCount) ||
        !readU32(counts + kCountTownIndexOffset, townOffset)) {
        return kSourceCannotOpen;
    }

    const uint64_t directoryBytes = (static_cast<uint64_t>(m_tileCount) + 1) * kDirEntrySize;
    const uint64_t townBytes = static_cast<uint64_t>(m_townCount) * kTownRecordSize;
    if (directoryBytes > fileSize || directoryOffset > fileSize - directoryBytes) return kSourceCannotOpen;
    if (townBytes > fileSize || townOffset > fileSize - townBytes) return kSourceCannotOpen;
    // The name texts run from the directory's end up to the town index, so
    // a town index before that is no level; checked here already because
    // the index part held from the directory on must hold it.
    if (townOffset < directoryOffset + directoryBytes) return kSourceCannotOpen;

    m_index = m_levelFile.View(directoryOffset, static_cast<size_t>(fileSize - directoryOffset));
    if (!m_index) return kSourceCannotOpen;
    const uint8_t* index = m_index.Data();
    m_directory = index;
    m_townIndex = index + (townOffset - directoryOffset);
    m_streetIndex = m_townIndex + townBytes;
    m_nameTexts = DirectoryEnd();
    m_open = true;
    if (!CheckDirectory()) return kSourceCannotOpen;

    m_tileBounds[0] = LoadS32(m_header + kOffMinX);
    m_tileBounds[1] = LoadS32(m_header + kOffMaxY);
    m_tileBounds[2] = LoadS32(m_header + kOffMaxX);
    m_tileBounds[3] = LoadS32(m_header + kOffMinY);
    // A level's header names its own scale: another one is a level of
    // another kind, whose bounds would be scaled wrongly.
    if (LoadS32(m_header + kOffScale) != m_scale) return kSourceCannotOpen;
    for (int i = 0; i < 4; ++i) m_extent[i] = ScaleBound(m_tileBounds[i], m_scale);

    m_originX = TruncateOrigin(LoadF64(m_header + kOffOriginX));
    m_originY = TruncateOrigin(LoadF64(m_header + kOffOriginY));

    if (ReadPrefixTable() != kSourceOk) return kSourceCannotOpen;
    // The name texts run from the prefix table (or the directory) up to the
    // town index.
    if (m_nameTexts > m_townIndex) return kSourceCannotOpen;
    return kSourceOk;
}

bool CMapSource::CheckDirectory() const {
    // Every tile must start inside the file and end where the next begins,
    // so that TileBegin and TileEnd always bound a range of the file.
    uint32_t previous = 0;
    for (uint32_t i = 0; i <= m_tileCount; ++i) {
        const uint32_t offset = EntryOffset(m_directory + static_cast<size_t>(i) * kDirEntrySize);
        if (offset > static_cast<uint64_t>(m_fileSize) || offset < previous) return false;
        previous = offset;
    }
    return true;
}

Status CMapSource::ReadPrefixTable() {
    m_prefixes.clear();
    m_hasPrefixTable = false;
    m_dataSetNameLength = 0;
    m_dataSetName[0] = 0;
    // Offsets below are those of the index part, which begins with the
    // directory.
    const ByteView b = m_index.Bytes();
    size_t p = b.OffsetOf(DirectoryEnd());
    uint8_t length = 0;
    if (m_supplierCode < kNamedSupplierCode || !b.ReadU8(p, length) || length > kPrefixNameMax) {
        m_nameTexts = DirectoryEnd();
        return kSourceOk;
    }
    uint16_t count = 0;
    if (!b.Contains(p + 1, length) || !b.ReadU16(p + 1 + length, count)) return kSourceCannotOpen;
    std::memcpy(m_dataSetName, b.Data() + p + 1, length);
    m_dataSetName[length] = 0;
    m_dataSetNameLength = length;
    p += 1 + length + 2;

    m_prefixes.resize(count);
    for (PrefixEntry& entry : m_prefixes) {
        if (p >= b.Size()) return kSourceCannotOpen;
        const void* end = std::memchr(b.Data() + p, kPrefixEntryEnd, b.Size() - p);
        if (!end) return kSourceCannotOpen;
        const size_t textLength = b.OffsetOf(end) - p;
        // The code byte and the carried byte follow the 0x01.
        if (textLength > 0xFFFF || !b.Contains(p + textLength, 3)) return kSourceCannotOpen;
        entry.text.assign(reinterpret_cast<const char*>(b.Data() + p), textLength);
        entry.length = static_cast<uint16_t>(textLength);
        entry.code = b.Data()[p + textLength + 1];
        entry.flag = 1;
        p += textLength + 3;
    }
    m_hasPrefixTable = true;
    m_nameTexts = b.Data() + p;
    return kSourceOk;
}

Status CMapSource::LoadRowIndex() {
    std::vector<uint8_t> built = ComputeRowIndex();
    // Header bounds that make no sense leave the level without a row index;
    // FindTile then searches the whole directory.
    if (built.empty()) return kSourceOk;
    const auto values = static_cast<uint32_t>(built.size() / 4);
    const std::wstring name = m_path + kRowIndexSuffix;
    m_rowIndexSize = values;

    // The file is derived from the level and may have been left by another
    // map or damaged: it is used only when it holds what the level gives. A
    // file of another length cannot, and may be of any length: it is never
    // mapped.
    const bool fits = os::FileSizeByName(name.c_str()) == static_cast<int64_t>(built.size());
    const uint8_t* file = fits ? m_rowIndexFile.OpenFile(name.c_str(), true, 0, -1) : nullptr;
    if (file && m_rowIndexFile.MappedLength() == built.size() &&
        std::memcmp(file, built.data(), built.size()) == 0) {
        m_rowIndex = file;
        m_rowIndexMapped = true;
        m_rowIndexState = DerivedState::FromFile;
        return kSourceOk;
    }
    m_rowIndexFile.Close();
    m_rowIndexArray = std::move(built);
    m_rowIndex = m_rowIndexArray.data();
    m_rowIndexMapped = false;

    // A row index file that exists but does not agree is not replaced: the
    // reader never changes a file it found. It works with the one it built.
    if (FileExists(name.c_str())) {
        m_rowIndexState = DerivedState::Stale;
        return kSourceOk;
    }
    m_rowIndexState = DerivedState::NotWritten;
    COutFile out;
    if (!out.Create(name.c_str())) return kSourceRowIndexNotWritten;
    const bool written = out.WriteAll(m_rowIndexArray.data(), m_rowIndexArray.size());
    if (out.Close() && written) {
        m_rowIndexState = DerivedState::Written;
        return kSourceOk;
    }
    // An incomplete row index would be found disagreeing from now on and
    // never be replaced; without it the next Open builds it again.
    Files().Remove(name.c_str());
    return kSourceRowIndexNotWritten;
}

std::vector<uint8_t> CMapSource::ComputeRowIndex() const {
    std::vector<uint8_t> index;
    if (!m_open) return index;
    const int64_t rows = static_cast<int64_t>(m_tileBounds[2]) - m_tileBounds[0] + 1;
    if (rows < 1 || rows > static_cast<int64_t>(kTileIdFactor)) return index;
    const auto values = static_cast<uint32_t>(rows + 1);

    // Value 0 is the first entry; every other value is the closing entry
    // until a tile of its row or of a later one says otherwise.
    index.assign(static_cast<size_t>(values) * 4, 0);
    for (uint32_t k = 1; k < values; ++k) StoreU32(&index[static_cast<size_t>(k) * 4], m_tileCount);
    auto store = [&](int64_t k, uint32_t value) {
        if (k < 0 || k >= static_cast<int64_t>(values)) return;  // outside the header's bounds
        StoreU32(&index[static_cast<size_t>(k) * 4], value);
    };

    const uint32_t firstId = EntryTileId(m_directory);
    const uint32_t lastId = m_tileCount ? EntryTileId(Entry(m_tileCount - 1)) : 0;
    if (m_tileCount > 0 && firstId <= lastId) {
        const int64_t firstX = TileX(firstId);
        int64_t current = firstX;
        for (uint32_t i = 1; i < m_tileCount; ++i) {
            const uint32_t id = EntryTileId(Entry(i));
            if (id == kClosingTileId) break;
            const int64_t x = TileX(id);
            if (x > current) {
                for (int64_t k = current + 1; k <= x; ++k) store(k - firstX, i);
                current = x;
            }
        }
    }
    return index;
}

const uint8_t* CMapSource::Entry(uint32_t i) const {
    if (!m_directory || i > m_tileCount) return nullptr;
    return m_directory + static_cast<size_t>(i) * kDirEntrySize;
}

bool CMapSource::IsEntry(const uint8_t* entry) const {
    if (!m_directory || !entry || entry < m_directory) return false;
    const auto offset = static_cast<size_t>(entry - m_directory);
    return offset % kDirEntrySize == 0 && offset / kDirEntrySize <= m_tileCount;
}

const uint8_t* CMapSource::FindTile(uint32_t tileId) {
    if (!m_open) return nullptr;
    const uint8_t* first = Entry(0);
    if (m_tileCount == 0 || tileId < EntryTileId(first)) return first;
    if (m_lastFound && EntryTileId(m_lastFound) == tileId) return m_lastFound;

    int64_t lo = 0;
    int64_t hi = static_cast<int64_t>(m_tileCount) - 1;
    if (m_rowIndex) {
        const int64_t k = static_cast<int64_t>(TileX(tileId)) - m_firstX;
        if (k < 0 || k + 1 >= static_cast<int64_t>(m_rowIndexSize)) return nullptr;
        lo = RowIndexValue(static_cast<uint32_t>(k));
        hi = RowIndexValue(static_cast<uint32_t>(k + 1));
    }
    if (lo > m_tileCount || hi > m_tileCount) return nullptr;
    if (lo == hi) return Entry(static_cast<uint32_t>(lo));

    int64_t mid = (lo + hi) / 2;
    while (hi - lo > 2) {
        const uint32_t id = EntryTileId(Entry(static_cast<uint32_t>(mid)));
        if (id == tileId) return Entry(static_cast<uint32_t>(mid));
        if (id < tileId)
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) / 2;
    }
    auto i = static_cast<uint32_t>(lo);
    while (i < m_tileCount) {
        const uint32_t id = EntryTileId(Entry(i));
        if (id == kClosingTileId || id >= tileId) break;
        ++i;
    }
    m_lastFound = Entry(i);
    return m_lastFound;
}

const uint8_t* CMapSource::TileOfOffset(int32_t offset) {
    if (!m_open) return nullptr;
    auto entryOffset = [this](uint32_t i) { return static_cast<int32_t>(EntryOffset(Entry(i))); };
    uint32_t lo = 0;
    uint32_t hi = m_tileCount;
    if (m_tileCount > 2) {
        uint32_t mid = hi / 2;
        do {
            if (entryOffset(mid) < offset)
                lo = mid;
            else
                hi = mid;
            mid = (lo + hi) / 2;
        } while (hi - lo > 2);
    }
    while (lo + 1 < m_tileCount && entryOffset(lo + 1) <= offset) ++lo;
    return Entry(lo);
}

int64_t CMapSource::TileBeginOffset(const uint8_t* entry) const {
    if (!IsEntry(entry)) return -1;
    return EntryOffset(entry);
}

int64_t CMapSource::TileEndOffset(const uint8_t* entry) const {
    if (!IsEntry(entry)) return -1;
    if (entry == Entry(m_tileCount)) return TileBeginOffset(entry);  // the closing entry holds no tile
    return EntryOffset(entry + kDirEntrySize);
}

CMapSource::TileBytes CMapSource::Tile(const uint8_t* entry) {
    TileBytes tile;
    const int64_t begin = TileBeginOffset(entry);
    const int64_t end = TileEndOffset(entry);
    // The directory check at Open holds every tile inside the file.
    if (begin < 0 || end < begin || end > m_fileSize) return tile;
    tile.offset = begin;
    if (begin == end) {
        tile.valid = true;
        return tile;
    }
    // The view reaches a little past the tile's end, so that a point or
    // line record that begins in the tile decodes as far as the file lets
    // it, as DecodeLineHeadAt does.
    const int64_t viewEnd = std::min<int64_t>(m_fileSize, end + static_cast<int64_t>(kLineRecordMaxSize));
    tile.view = m_levelFile.View(static_cast<uint64_t>(begin), static_cast<size_t>(viewEnd - begin));
    if (!tile.view) {
        m_viewFailed = true;
        return tile;
    }
    tile.begin = tile.view.Data();
    tile.end = tile.begin + (end - begin);
    tile.valid = true;
    return tile;
}

CFileView CMapSource::BytesAt(int64_t offset, size_t length) const {
    if (!m_open || offset < 0) return CFileView();
    CFileView view = m_levelFile.View(static_cast<uint64_t>(offset), length);
    // Bytes inside the file that could not be viewed, unlike bytes past
    // its end, are a failure of the run, not of the level.
    if (!view && static_cast<uint64_t>(offset) < m_levelFile.Size() &&
        std::max<size_t>(length, 1) <= m_levelFile.Size() - static_cast<uint64_t>(offset))
        m_viewFailed = true;
    return view;
}

const uint8_t* CMapSource::DirectoryEnd() const {
    if (!m_directory) return nullptr;
    return m_directory + (static_cast<size_t>(m_tileCount) + 1) * kDirEntrySize;
}

bool CMapSource::ForEachRecord(const uint8_t* entry, int maxClass, void* context, RecordHandler onArea,
                               RecordHandler onPoint, RecordHandler onLine) {
    if (!entry) return false;
    const TileBytes tile = Tile(entry);
    if (!tile.valid) return false;
    const uint8_t* begin = tile.begin;
    const uint8_t* end = tile.end;
    RecordCursor cursor;
    cursor.tileOffset = tile.offset;
    cursor.window = tile.view.Bytes();
    const uint32_t id = EntryTileId(entry);
    cursor.tileX = static_cast<int32_t>(TileX(id));
    cursor.tileY = static_cast<int32_t>(TileY(id));
    cursor.tileStart = begin;
    cursor.tileEnd = end;
    cursor.context = context;

    const uint8_t* p = begin;
    while (p < end) {
        const size_t size = RecordSize(p, end);
        if (size == 0) return true;  // the record would run past the tile's end
        const RecordHead head = ReadRecordHead(p);
        cursor.kind = head.kind;
        cursor.recordClass = head.recordClass;
        cursor.count = head.count;
        cursor.record = p;
        cursor.recordEnd = p + size;
        cursor.position = p + kRecordHeadSize;
        RecordHandler handler = nullptr;
        if (head.count == 0) {
            handler = onArea;
        } else if (head.count == 1 || head.count == -1) {
            if ((head.count == 1 && head.recordClass == kPointClassStop) || head.recordClass > maxClass)
                return true;
            handler = onPoint;
        } else {
            if (head.recordClass > maxClass) return true;
            handler = onLine;
        }
        if (handler)
            handler(&cursor);
        else
            cursor.position = cursor.recordEnd;
        // Go on where the handler left the cursor, as long as that is inside
        // the tile and past this record's head.
        if (cursor.position <= p || cursor.position > end) return true;
        p = cursor.position;
    }
    return true;
}

LineDescriptor CMapSource::DecodeLineHead(const RecordCursor& cursor) const {
    LineDescriptor d = DecodeLineHeadIn(cursor.window, cursor.record);
    if (d.valid) d.record = cursor.OffsetOf(cursor.record);
    return d;
}

LineDescriptor CMapSource::DecodeLineHeadAt(int64_t offset) const {
    if (!m_open || offset < 0 || offset >= m_fileSize) return LineDescriptor();
    // The view holds the longest point or line record, or the rest of the
    // file: a record that fits the file fits the view.
    const auto length = static_cast<size_t>(std::min<int64_t>(kLineRecordMaxSize, m_fileSize - offset));
    CFileView view = BytesAt(offset, length);
    LineDescriptor d = DecodeLineHeadIn(view.Bytes(), view.Data());
    if (!d.valid) return LineDescriptor();
    d.record = offset;
    d.hold = std::move(view);
    return d;
}

LineDescriptor CMapSource::DecodeLineHeadIn(ByteView bytes, const uint8_t* record) {
    LineDescriptor d;
    if (!bytes.ContainsPtr(record, kRecordHeadSize)) return d;
    const uint8_t* fileEnd = bytes.Data() + bytes.Size();
    if (RecordSize(record, fileEnd) == 0) return d;
    const RecordHead head = ReadRecordHead(record);
    d.kind = head.kind;
    d.recordClass = head.recordClass;
    d.pointCount = static_cast<uint8_t>(head.count < 0 ? -static_cast<int>(head.count) : head.count);
    const uint8_t* body = record + kRecordHeadSize;
    if (head.count < 0) {
        const int32_t ref = LoadS32(body);
        d.nameOffset = static_cast<int32_t>(RefTextOffset(ref));
        if (RefHasAttached(ref)) {
            d.attached = body + kNameRefSize;
            const int8_t length = LoadS8(d.attached);
            d.points = d.attached + 1 + (length < 0 ? -length : length);
        } else {
            d.points = body + kNameRefSize;
        }
    } else {
        d.nameOffset = kNoName;
        d.points = body;
    }
    d.valid = true;
    return d;
}

ByteView CMapSource::TextBoundsOf(const void* p) const {
    if (!m_open) return ByteView();
    const ByteView index = m_index.Bytes();
    if (index.ContainsPtr(p, 1)) return index;
    const ByteView header(m_header, kTileDataStart);
    if (header.ContainsPtr(p, 1)) return header;
    return ByteView();
}

bool CMapSource::TextInFile(const char* p) const {
    const ByteView bounds = TextBoundsOf(p);
    size_t length = 0;
    return !bounds.Empty() && bounds.TextLength(bounds.OffsetOf(p), length);
}

const char* CMapSource::TextAt(int64_t offset) const {
    if (!m_open || offset < 0) return nullptr;
    // Name texts lie in the index part; a reference into the header is read
    // from its copy (the stand-in for no name points there). Nothing else
    // of the file is a name text.
    ByteView bounds(m_header, kTileDataStart);
    int64_t at = offset;
    if (offset >= IndexOffset()) {
        bounds = m_index.Bytes();
        at = offset - IndexOffset();
    }
    size_t length = 0;
    if (!bounds.TextLength(static_cast<size_t>(at), length)) return nullptr;
    return reinterpret_cast<const char*>(bounds.Data()) + at;
}

const char* CMapSource::FirstNamedText(const LineDescriptor* lines, int count) {
    if (!m_open || !lines) return nullptr;
    for (int i = 0; i < count; ++i) {
        if (lines[i].nameOffset <= 0) continue;
        const char* text = TextAt(lines[i].nameOffset);
        if (!text) continue;
        if (static_cast<uint8_t>(text[0]) == kTextDisplayEnd) continue;
        return text;
    }
    return nullptr;
}

// Writes the displayed form of text into buffer (kNameBufferSize bytes) and
// returns buffer, or returns text itself when nothing changes. The copy
// variant always works in its buffer and cuts at the first '/' of the stored
// text; the in-place variant cuts the current result and ends it at 0x01.
const char* CMapSource::ExpandInto(char* buffer, const char* text, bool cutAtSlash, bool withoutPrefix,
                                   bool inPlace) const {
    constexpr size_t kMax = kNameBufferSize - 1;
    // The stored text, bounded by the end of the file when it lies inside
    // the mapping. Two zero bytes after the copy let the prefix number of a
    // 0x02 at its very end be read as zero.
    char stored[kNameBufferSize + 2] = {};
    size_t storedLength = 0;
    bool terminatedInFile = true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    const ByteView bounds = TextBoundsOf(bytes);
    if (!bounds.Empty()) {
        const size_t offset = bounds.OffsetOf(bytes);
        size_t length = 0;
        terminatedInFile = bounds.TextLength(offset, length);
        if (!terminatedInFile) length = bounds.Size() - offset;
        storedLength = std::min(length, kMax);
    } else {
        storedLength = strnlen(text, kMax);
    }
    std::memcpy(stored, text, storedLength);
    stored[storedLength] = 0;

    // When the result is the stored text itself, the reader hands out text
    // only when it is a proper NUL-terminated text; otherwise its copy.
    const char* current = text;
    if (!inPlace || !terminatedInFile) {
        std::memcpy(buffer, stored, storedLength + 1);
        current = buffer;
    }

    auto setBuffer = [&](const char* prefix, size_t prefixLength, const char* rest, size_t restLength) {
        char result[kNameBufferSize];
        prefixLength = std::min(prefixLength, kMax);
        restLength = std::min(restLength, kMax - prefixLength);
        std::memcpy(result, prefix, prefixLength);
        std::memcpy(result + prefixLength, rest, restLength);
        result[prefixLength + restLength] = 0;
        std::memcpy(buffer, result, prefixLength + restLength + 1);
        current = buffer;
    };

    // A prefix reference: 0x02 and a 1-based u16 entry number; the name is
    // the entry's text followed by the bytes before the 0x02. A number
    // outside the table gives an empty prefix.
    if (m_hasPrefixTable) {
        const char* mark = static_cast<const char*>(std::memchr(stored, kTextPrefixMark, storedLength));
        if (mark && (mark == stored || static_cast<uint8_t>(mark[-1]) != kTextDisplayEnd)) {
            const uint16_t number = LoadU16(mark + 1);
            const char* prefix = "";
            size_t prefixLength = 0;
            if (!withoutPrefix && number >= 1 && number <= m_prefixes.size()) {
                prefix = m_prefixes[number - 1].text.c_str();
                prefixLength = m_prefixes[number - 1].text.size();
            }
            setBuffer(prefix, prefixLength, stored, static_cast<size_t>(mark - stored));
        }
    }

    if (cutAtSlash) {
        const char* source = inPlace ? current : stored;
        const char* slash = std::strchr(source, kTextAlternative);
        if (slash) setBuffer("", 0, source, static_cast<size_t>(slash - source));
    }

    if (inPlace) {
        const char* end = std::strchr(current, static_cast<char>(kTextDisplayEnd));
        if (end) setBuffer("", 0, current, static_cast<size_t>(end - current));
    }
    return current;
}

std::string CMapSource::ExpandNameCopy(const char* text, bool cutAtSlash) const {
    if (!text) return std::string();
    char buffer[kNameBufferSize];
    return std::string(ExpandInto(buffer, text, cutAtSlash, false, false));
}

void CMapSource::ExpandNameCopyTo(const char* text, bool cutAtSlash, char* buffer) const {
    if (!text) {
        buffer[0] = 0;
        return;
    }
    // The copy variant always leaves its result in the buffer.
    ExpandInto(buffer, text, cutAtSlash, false, false);
}

const char* CMapSource::ExpandName(const char* text, bool cutAtSlash, bool withoutPrefix) {
    if (!text) return nullptr;
    return ExpandInto(m_textBuffer, text, cutAtSlash, withoutPrefix, true);
}

uint16_t CMapSource::MatchPrefix(const char* text, uint16_t code, uint8_t* prefixNumber) const {
    if (!m_hasPrefixTable || !text) return 0;
    const bool anyCode = m_open && m_supplierCode == kNamedSupplierCode;
    for (size_t i = 0; i < m_prefixes.size(); ++i) {
        const PrefixEntry& entry = m_prefixes[i];
        if (!anyCode && entry.code != code) continue;
        if (CompareNamesN(text, entry.text.c_str(), entry.length) != 0) continue;
        if (prefixNumber) *prefixNumber = static_cast<uint8_t>(i + 1);
        return entry.length;
    }
    return 0;
}

uint8_t CMapSource::PrefixFlag(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= m_prefixes.size()) return 0;
    return m_prefixes[static_cast<size_t>(i)].flag;
}

}  // namespace mapclip
