/*
 * Sets up the writer of a cut-out level and copies the source's index sections into part files.
 * Prepare must come first, since the copies take their paths and source from it. Each copy records
 * the bytes it wrote, from which Finalise works out the new level's offsets, and failures gather
 * in m_firstFailure, which Finalise returns.
 */
#include "level/level_writer.h"

#include <cstring>
#include <limits>

#include "io/bytes.h"

namespace mapclip {

using namespace level;

// The bounds start inverted, in the order min x, max y, max x, min y; if the first still holds its
// start value, Finalise writes four zeros.
CLevelWriter::CLevelWriter(int32_t classThreshold)
    : m_classThreshold(classThreshold),
      m_bounds{std::numeric_limits<int32_t>::max(), -std::numeric_limits<int32_t>::max(),
               -std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()} {}

CLevelWriter::~CLevelWriter() = default;

Status CLevelWriter::Prepare(const wchar_t* levelPath, CMapSource* source, int32_t scale) {
    m_levelPath = levelPath ? levelPath : L"";
    for (int i = 0; i < kPartCount; ++i) m_partPaths[i] = m_levelPath + kPartSuffixes[i];
    m_source = source;
    m_scale = scale;
    // One entry more than there are tiles, as Finalise writes m_tileCount + 1 of them: 10 tiles
    // take 11 entries, no source takes one.
    const size_t entries = static_cast<size_t>(source ? source->TileCount() : 0) + 1;
    m_directory.assign(entries * kDirEntrySize, 0);
    if (source && source->IsOpen()) m_lexicon.Attach(source);
    return kWriterOk;
}

Status CLevelWriter::AttachHeader(const uint8_t* sourceHeader) {
    // Without a source header, m_header and m_partTable stay as they are.
    if (!sourceHeader) return kWriterOk;
    std::memcpy(m_header, sourceHeader, kHeaderSize);
    std::memcpy(m_partTable, sourceHeader + kPartTableOffset, kPartTableSize);
    return kWriterOk;
}

// Keeps the first failure and hands the status back, so callers can return it directly;
// kWriterNoSuchTile is passed on but not kept.
Status CLevelWriter::NoteFailure(Status status) {
    if (m_firstFailure == kWriterOk && status != kWriterNoSuchTile) m_firstFailure = status;
    return status;
}

// An empty or null range still creates its file, because AssembleLevelFile fails when it cannot
// open a part. After a short write, size holds what was really written.
Status CLevelWriter::CopyPart(PartFile part, const uint8_t* begin, const uint8_t* end, Status shortStatus,
                              int32_t& size) {
    size = 0;
    COutFile& file = m_partFiles[part];
    if (!file.Create(m_partPaths[part].c_str())) return NoteFailure(kWriterPartFile);
    Status status = kWriterOk;
    if (begin && end > begin) {
        const auto length = static_cast<size_t>(end - begin);
        const size_t written = file.Write(begin, length);
        size = static_cast<int32_t>(written);
        if (written != length) status = shortStatus;
    }
    if (!file.Close() && status == kWriterOk) status = shortStatus;
    return NoteFailure(status);
}

Status CLevelWriter::CopyPrefixTable() {
    if (!m_source || !m_source->IsOpen())
        return CopyPart(kPartPrefixes, nullptr, nullptr, kWriterWriteShort, m_prefixTableSize);
    // A section has no stored length here: it ends where the next one starts.
    return CopyPart(kPartPrefixes, m_source->DirectoryEnd(), m_source->NameTexts(), kWriterWriteShort,
                    m_prefixTableSize);
}

Status CLevelWriter::CopyNameTexts() {
    if (!m_source || !m_source->IsOpen())
        return CopyPart(kPartNames, nullptr, nullptr, kWriterWriteShort, m_nameTextsSize);
    return CopyPart(kPartNames, m_source->NameTexts(), m_source->TownIndex(), kWriterWriteShort,
                    m_nameTextsSize);
}

Status CLevelWriter::CopyTownIndex() {
    if (!m_source || !m_source->IsOpen())
        return CopyPart(kPartTowns, nullptr, nullptr, kWriterTownIndexShort, m_townIndexSize);
    return CopyPart(kPartTowns, m_source->TownIndex(), m_source->StreetIndex(), kWriterTownIndexShort,
                    m_townIndexSize);
}

Status CLevelWriter::CopyStreetIndex() {
    if (!m_source || !m_source->IsOpen()) {
        return CopyPart(kPartStreets, nullptr, nullptr, kWriterStreetIndexShort, m_streetIndexSize);
    }
    const ByteView bytes = m_source->IndexBytes();
    // No section follows the street index, so it runs to the end of the index bytes.
    return CopyPart(kPartStreets, m_source->StreetIndex(), bytes.Data() + bytes.Size(),
                    kWriterStreetIndexShort, m_streetIndexSize);
}

Status CLevelWriter::Release() {
    m_lexicon.Release();
    m_directory.clear();
    m_directory.shrink_to_fit();
    m_lastFound = nullptr;
    // Swapping with an empty vector gives the memory back, which clear() alone would not.
    std::vector<uint32_t>().swap(m_overviewTiles);
    m_overviewOutOfOrder = false;
    // A run that stops before finalisation leaves the part files on disk;
    // their streams and mappings are closed here all the same.
    m_partFiles[kPartTiles].Close();
    m_townIndexCopy.Close();
    m_streetIndexCopy.Close();
    return kWriterOk;
}

}  // namespace mapclip
