// CLexiconIndex: attaching to a level, and the builders of the lexicon
// (.lex) and of the postal-code indexes (.pc, .pcl).
//
// Lexicon file (level file name + ".lex"), 65536 s32 values, no header:
//
//   value s = 256 x c0 + c1    byte position in the town index of the first
//                              town whose upper-cased leading pair (c0, c1)
//                              is at or after s
//   after the last town's pair, up to value 65025: the town index size
//   values 65026 .. 65535:     0
//
// Numeric postal-code file (level file name + ".pc"), town count records:
//
//   +0 s32 code value (10000 or more)   +4 s32 town record position
//   ascending by value, then zero records up to the town count
//
// Text postal-code file (level file name + ".pcl"): s32 town record
// positions, one per town with a non-empty code, in byte order of the codes.
#include "lexicon/lexicon_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "io/bytes.h"
#include "io/collation.h"
#include "io/file_helpers.h"
#include "io/file_system.h"
#include "io/out_file.h"
#include "io/platform.h"
#include "lexicon/town_index.h"

namespace mapclip {

namespace {

// Every code value of the .pc is scaled up to at least this, so a value of 0
// can end the used records.
constexpr int64_t kPostalScaleFloor = 10000;
// Point records of this class and above are no towns of the postal indexes.
constexpr uint8_t kPostalClassLimit = 9;

constexpr uint8_t kOpenBracket = '[';
constexpr uint8_t kCloseBracket = ']';

// The .pc value of a decimal code: its number, multiplied by 10 until it has
// at least five digits, held at the largest s32 when it is larger. A code of
// value 0 (empty, or only zeros) has no value and gives 0.
int32_t PostalCodeValue(const std::string& code) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    for (char c : code) value = std::min(value * 10 + (c - '0'), kMax);
    if (value == 0) return 0;
    while (value < kPostalScaleFloor) value *= 10;
    return static_cast<int32_t>(value);
}

// Maps a whole file read-only after closing what the object held; null (and
// nothing held) when it cannot be mapped or is not as long as the table the
// level gives: a file of another length cannot agree, and a stale one may
// be of any length, so it is never mapped.
const uint8_t* MapWhole(CMemMappedFile& file, const std::wstring& name, size_t expectedBytes) {
    file.Close();
    if (os::FileSizeByName(name.c_str()) != static_cast<int64_t>(expectedBytes)) return nullptr;
    const uint8_t* view = file.OpenFile(name.c_str(), true, 0, -1);
    if (!view) file.Close();
    return view;
}

// Writes a whole table to a new file; false when it cannot be created or
// fully written.
bool WriteTable(const std::wstring& name, const std::vector<uint8_t>& bytes, size_t length) {
    COutFile out;
    if (!out.Create(name.c_str())) return false;
    const bool written = out.WriteAll(bytes.data(), length);
    if (out.Close() && written) return true;
    // An incomplete file would be found disagreeing from now on and never be
    // replaced; without it the next use builds the table again.
    Files().Remove(name.c_str());
    return false;
}

// An empty file cannot be mapped; it agrees with a level whose table is
// empty.
bool EmptyFileAgrees(const std::wstring& name, size_t expectedBytes) {
    return expectedBytes == 0 && FileExists(name.c_str()) && os::FileSizeByName(name.c_str()) == 0;
}

}  // namespace

std::vector<uint8_t> ComputeLexicon(const CMapSource& source) {
    std::vector<uint8_t> lexicon(kLexFileSize, 0);
    uint8_t* table = lexicon.data();

    // k is the last value filled; each town fills the values up to its slot
    // with its position, so value s ends up at the first town at or after s.
    int32_t k = -1;
    const int64_t end = TownIndexBytes(source);
    const std::vector<TownPoint> points = AllTownPoints(source);
    for (int64_t p = 0; p < end; p += level::kTownRecordSize) {
        const uint8_t* record = TownRecordAt(source, p);
        if (!record || TownPointOffset(record) == level::kNoName) continue;
        const char* text = TownPointName(source, points[static_cast<size_t>(p / level::kTownRecordSize)]);
        if (!text) continue;

        // At most 149 bytes, so the buffer keeps its NUL.
        char name8[kLexNameBuffer] = {};
        for (size_t i = 0; i + 1 < kLexNameBuffer && text[i]; ++i) name8[i] = text[i];
        UpperName(name8);
        const int c0 = static_cast<uint8_t>(name8[0]);
        const int c1 = c0 ? static_cast<uint8_t>(name8[1]) : 0;

        // The slot is the pair (c0, c1); a one-letter name followed by '['
        // takes the first slot of its letter's block. A town whose slot lies
        // behind k (a town index out of collation order) stores nothing, as
        // a town whose slot was already reached: the values stay ascending
        // and k never passes the last value.
        const int32_t slot = 256 * c0 + (c1 == kOpenBracket ? 0 : c1);
        const bool reached = k / 256 == c0 && (c1 == kOpenBracket || k % 256 == c1);
        if (reached || k >= slot) continue;
        while (k < slot) StoreS32(table + 4 * static_cast<size_t>(++k), static_cast<int32_t>(p));
    }
    while (k < kLexLastFilled) StoreS32(table + 4 * static_cast<size_t>(++k), static_cast<int32_t>(end));
    return lexicon;
}

// A town is taken when its point offset is above 0, its point record lies in
// the file with a class below 9, and its name text holds a '[' and a ']'
// after it. The walk ends at the first record whose point offset is 0.
std::vector<PostalTown> CollectPostalTowns(const CMapSource& source) {
    std::vector<PostalTown> towns;
    const int64_t end = TownIndexBytes(source);
    const std::vector<TownPoint> points = AllTownPoints(source);
    for (int64_t p = 0; p < end; p += level::kTownRecordSize) {
        const uint8_t* record = TownRecordAt(source, p);
        if (!record) break;
        const int32_t point = TownPointOffset(record);
        if (point == 0) break;
        if (point < 0) continue;
        const TownPoint& pointRecord = points[static_cast<size_t>(p / level::kTownRecordSize)];
        if (!pointRecord || (pointRecord.bytes[0] >> 4) >= kPostalClassLimit) continue;
        std::string code;
        if (!TownPostalCode(TownPointName(source, pointRecord), code)) continue;
        towns.push_back({static_cast<int32_t>(p), std::move(code)});
    }
    return towns;
}

bool TownPostalCode(const char* name, std::string& code) {
    code.clear();
    if (!name) return false;
    const char* open = std::strchr(name, kOpenBracket);
    if (!open) return false;
    const char* close = std::strchr(open + 1, kCloseBracket);
    if (!close) return false;
    code.assign(open + 1, std::min(static_cast<size_t>(close - open - 1), kPostalCodeMax));
    return true;
}

bool IsDecimalPostalCode(const std::string& code) {
    return std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ComputePostalTable(const CMapSource& source, std::vector<uint8_t>& table) {
    table.clear();
    const std::vector<PostalTown> towns = CollectPostalTowns(source);
    // An empty code passes as a number.
    for (const PostalTown& town : towns) {
        if (!IsDecimalPostalCode(town.code)) return false;
    }

    // A code of value 0 cannot be scaled to five digits and would read as the
    // end of the used records: such a town is not listed, as an empty code
    // is not listed in a .pcl.
    struct Entry {
        int32_t value;
        int32_t position;
    };
    std::vector<Entry> entries;
    entries.reserve(towns.size());
    for (const PostalTown& town : towns) {
        const int32_t value = PostalCodeValue(town.code);
        if (value != 0) entries.push_back({value, town.position});
    }
    // Towns with equal values keep their index order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.value < b.value; });

    table.assign(static_cast<size_t>(source.TownCount()) * kPostalRecordSize, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* r = table.data() + i * kPostalRecordSize;
        StoreS32(r + kPostalOffValue, entries[i].value);
        StoreS32(r + kPostalOffPosition, entries[i].position);
    }
    return true;
}

std::vector<PostalTown> PostalLexTowns(const CMapSource& source) {
    std::vector<PostalTown> towns = CollectPostalTowns(source);
    towns.erase(
        std::remove_if(towns.begin(), towns.end(), [](const PostalTown& t) { return t.code.empty(); }),
        towns.end());
    // Byte order of the codes, unsigned; towns with equal codes keep their
    // index order.
    std::stable_sort(towns.begin(), towns.end(), [](const PostalTown& a, const PostalTown& b) {
        return std::lexicographical_compare(
            a.code.begin(), a.code.end(), b.code.begin(), b.code.end(),
            [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
    });
    return towns;
}

CLexiconIndex::CLexiconIndex()
    : m_lexFile(std::make_unique<CMemMappedFile>()), m_postalFile(std::make_unique<CMemMappedFile>()) {}

CLexiconIndex::~CLexiconIndex() {
    // The mapped-file objects unmap what they still hold; the built tables
    // free themselves.
}

Status CLexiconIndex::Attach(CMapSource* source) {
    // What an earlier Attach left is given up first, so no table of the
    // previous level survives into this one.
    Release();
    m_source = source;
    m_hasPostalTable = false;
    // Without an open level there is nothing to build from, and no name to
    // write beside.
    if (!source || !source->IsOpen()) {
        m_lexiconStatus = kLexNotWritten;
        return kLexPostalNotWritten;
    }
    m_lexiconStatus = OpenOrBuildLexicon();
    return OpenOrBuildPostalIndex();
}

Status CLexiconIndex::Release() {
    m_lexFile->Close();
    std::vector<uint8_t>().swap(m_lexArray);
    m_lexView = nullptr;
    m_lexTable = nullptr;

    m_postalFile->Close();
    std::vector<uint8_t>().swap(m_postalArray);
    m_postalView = nullptr;
    m_postalTable = nullptr;
    m_postalLexTable = nullptr;
    m_postalTableRecords = 0;
    m_postalLexEntries = 0;
    // A file not checked yet is not checked against a level let go.
    m_lexiconState = DerivedState::None;
    m_postalState = DerivedState::None;
    return kLexOk;
}

int32_t CLexiconIndex::LexValue(size_t s) {
    CheckLexicon();
    if (!m_lexTable || s >= kLexValues) return -1;
    return LoadS32(m_lexTable + 4 * s);
}

Status CLexiconIndex::OpenOrBuildLexicon() {
    m_lexiconState = DerivedState::None;
    if (!m_source) return kLexNotWritten;
    const std::wstring name = m_source->Path() + kLexSuffix;
    if (!FileExists(name.c_str())) return BuildLexicon(name);
    // The file is derived from the level and may have been left by another
    // map or damaged; whether it holds the lexicon the level gives is known
    // only after a pass over every town, which waits for the first use.
    m_lexiconState = DerivedState::Unchecked;
    return kLexOk;
}

void CLexiconIndex::CheckLexicon() {
    if (m_lexiconState != DerivedState::Unchecked || !m_source) return;
    const std::wstring name = m_source->Path() + kLexSuffix;
    std::vector<uint8_t> built = ComputeLexicon(*m_source);
    m_lexView = MapWhole(*m_lexFile, name, kLexFileSize);
    if (m_lexView && m_lexFile->MappedLength() == kLexFileSize &&
        std::memcmp(m_lexView, built.data(), kLexFileSize) == 0) {
        m_lexTable = m_lexView;
        std::vector<uint8_t>().swap(m_lexArray);
        m_lexiconState = DerivedState::FromFile;
        return;
    }
    m_lexFile->Close();
    m_lexView = nullptr;
    // The file stays as it is (or, when it went away meanwhile, is written).
    UseBuiltLexicon(name, std::move(built));
}

Status CLexiconIndex::BuildLexicon(const std::wstring& name) {
    m_lexView = nullptr;
    return UseBuiltLexicon(name,
                           m_source ? ComputeLexicon(*m_source) : std::vector<uint8_t>(kLexFileSize, 0));
}

Status CLexiconIndex::UseBuiltLexicon(const std::wstring& name, std::vector<uint8_t> built) {
    m_lexArray = std::move(built);
    m_lexTable = m_lexArray.data();
    m_lexiconState = DerivedState::NotWritten;
    if (!m_source) return kLexNotWritten;

    // A lexicon file that exists is never replaced, even when it could not
    // be used; the table built here serves instead.
    if (FileExists(name.c_str())) {
        m_lexiconState = DerivedState::Stale;
        return kLexOk;
    }
    // A table built while a view of the level could not be mapped may lack
    // towns: it is not written.
    if (m_source->ViewFailed() || !WriteTable(name, m_lexArray, kLexFileSize)) return kLexNotWritten;
    m_lexiconState = DerivedState::Written;
    return kLexOk;
}

Status CLexiconIndex::OpenOrBuildPostalIndex() {
    m_postalView = nullptr;
    m_postalTable = nullptr;
    m_postalLexTable = nullptr;
    m_postalTableRecords = 0;
    m_postalLexEntries = 0;
    m_hasPostalTable = false;
    m_postalState = DerivedState::None;
    if (!m_source) return kLexPostalNotWritten;

    // The level's index is the .pc when every code is a number, else the
    // .pcl. When neither lies beside the level, the one of its form is
    // built and written. When either does, nothing is written: the files
    // are derived from the level and may have been left by another map or
    // damaged, and whether the one of the level's form lists what the level
    // gives is known only after a pass over every town, which waits for the
    // first use.
    const std::wstring pcName = m_source->Path() + kPostalSuffix;
    const std::wstring pclName = pcName + kPostalLexSuffix;
    if (FileExists(pcName.c_str()) || FileExists(pclName.c_str())) {
        m_postalState = DerivedState::Unchecked;
        return kLexOk;
    }
    std::vector<uint8_t> numeric;
    const Status status = ComputePostalTable(*m_source, numeric)
                              ? UseBuiltPostalTable(pcName, std::move(numeric), pclName)
                              : UseBuiltPostalLexTable(pclName, PostalLexTowns(*m_source), pcName);
    m_hasPostalTable = m_postalTable != nullptr;
    return status;
}

void CLexiconIndex::CheckPostalIndex() {
    if (m_postalState != DerivedState::Unchecked || !m_source) return;
    // The file of the level's form is used when it agrees with the level;
    // one of the other form is never read.
    const std::wstring pcName = m_source->Path() + kPostalSuffix;
    const std::wstring pclName = pcName + kPostalLexSuffix;
    std::vector<uint8_t> numeric;
    if (ComputePostalTable(*m_source, numeric)) {
        if ((m_postalView = MapWhole(*m_postalFile, pcName, numeric.size())) != nullptr &&
            PostalTableDisagreement(numeric, m_postalView, m_postalFile->MappedLength()).empty()) {
            m_postalTable = m_postalView;
            m_postalTableRecords = m_postalFile->MappedLength() / kPostalRecordSize;
            m_postalState = DerivedState::FromFile;
        } else {
            m_postalFile->Close();
            m_postalView = nullptr;
            const bool agrees = EmptyFileAgrees(pcName, numeric.size());
            UseBuiltPostalTable(pcName, std::move(numeric), pclName);
            if (agrees) m_postalState = DerivedState::FromFile;
        }
    } else {
        const std::vector<PostalTown> listed = PostalLexTowns(*m_source);
        if ((m_postalView = MapWhole(*m_postalFile, pclName, listed.size() * kPostalLexEntrySize)) !=
                nullptr &&
            PostalLexTableDisagreement(listed, m_postalView, m_postalFile->MappedLength()).empty()) {
            m_postalLexTable = m_postalView;
            m_postalLexEntries = m_postalFile->MappedLength() / kPostalLexEntrySize;
            m_postalState = DerivedState::FromFile;
        } else {
            m_postalFile->Close();
            m_postalView = nullptr;
            UseBuiltPostalLexTable(pclName, listed, pcName);
            if (EmptyFileAgrees(pclName, listed.size())) m_postalState = DerivedState::FromFile;
        }
    }
    m_hasPostalTable = m_postalTable != nullptr;
}

Status CLexiconIndex::UseBuiltPostalTable(const std::wstring& name, std::vector<uint8_t> table,
                                          const std::wstring& otherForm) {
    const size_t records = m_source->TownCount();
    const size_t bytes = records * kPostalRecordSize;
    m_postalArray = std::move(table);
    // One record more than needed keeps the table present (non-null) for a
    // level without towns; only the town count's records are used.
    m_postalArray.resize(bytes + kPostalRecordSize, 0);
    m_postalTable = m_postalArray.data();
    m_postalTableRecords = records;

    // An existing .pc is never replaced, nor one written beside a .pcl.
    if (FileExists(name.c_str()) || FileExists(otherForm.c_str())) {
        m_postalState = DerivedState::Stale;
        return kLexOk;
    }
    if (m_source->ViewFailed() || !WriteTable(name, m_postalArray, bytes)) {
        m_postalState = DerivedState::NotWritten;
        return kLexPostalNotWritten;
    }
    m_postalState = DerivedState::Written;
    return kLexOk;
}

Status CLexiconIndex::UseBuiltPostalLexTable(const std::wstring& name, const std::vector<PostalTown>& listed,
                                             const std::wstring& otherForm) {
    std::vector<uint8_t> positions(listed.size() * kPostalLexEntrySize);
    for (size_t i = 0; i < listed.size(); ++i)
        StoreS32(&positions[i * kPostalLexEntrySize], listed[i].position);

    // An existing .pcl is never replaced, nor one written beside a .pc; the
    // table built here serves.
    if (FileExists(name.c_str()) || FileExists(otherForm.c_str())) {
        m_postalState = DerivedState::Stale;
        m_postalArray = std::move(positions);
        m_postalLexEntries = listed.size();
        // Present (non-null) also when it lists no town.
        m_postalArray.resize(m_postalArray.size() + kPostalLexEntrySize, 0);
        m_postalLexTable = m_postalArray.data();
        return kLexOk;
    }
    // The text table is used through the mapping of the file just written;
    // it stays absent when none was written.
    if (m_source->ViewFailed() || !WriteTable(name, positions, positions.size())) {
        m_postalState = DerivedState::NotWritten;
        return kLexPostalNotWritten;
    }
    m_postalState = DerivedState::Written;
    if ((m_postalView = MapWhole(*m_postalFile, name, positions.size())) != nullptr) {
        m_postalLexTable = m_postalView;
        m_postalLexEntries = m_postalFile->MappedLength() / kPostalLexEntrySize;
    }
    return kLexOk;
}

}  // namespace mapclip
