// CLexiconIndex: the search aids of one level file and the town and street
// search built on them.
//
// Attached to a level reader, the index maps the level's lexicon (.lex) and
// postal-code index (.pc, or .pcl when some code is not a number), or builds
// them from the town index and writes them beside the level when they are
// missing. The searches answer which towns begin with a text, which streets
// of a town begin with a text, and which town near a position has a street
// of a given name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/mem_mapped_file.h"
#include "source/map_source.h"

namespace mapclip {

// Statuses of the index and its searches.
inline constexpr Status kLexOk{};
inline constexpr Status kLexNoTown{3, StatusPlace::kLexicon};      // a street query without a town
inline constexpr Status kLexNotWritten{4, StatusPlace::kLexicon};  // the lexicon file could not be written
inline constexpr Status kLexEmptyKey{6, StatusPlace::kLexicon};  // a blank key, or a query of the wrong type
inline constexpr Status kLexNoStreetGroup{8, StatusPlace::kLexicon};  // the town has no street group
inline constexpr Status kLexPostalNotWritten{
    10, StatusPlace::kPostalIndex};  // a postal-code file could not be written
inline constexpr Status kLexPostalNotNumeric{11, StatusPlace::kPostalIndex};  // a postal code is not a number
inline constexpr Status kLexNoName{16, StatusPlace::kLexicon};                // the lines carry no name

// The lexicon: 65536 s32 values, one per pair of leading upper-case bytes.
inline constexpr size_t kLexValues = 65536;
inline constexpr size_t kLexFileSize = kLexValues * 4;
inline constexpr int32_t kLexLastFilled = 0xFE01;  // values up to here are filled

// The files beside a level: level file name + ".lex", + ".pc", and the .pc
// name + "l".
inline constexpr wchar_t kLexSuffix[] = L".lex";
inline constexpr wchar_t kPostalSuffix[] = L".pc";
inline constexpr wchar_t kPostalLexSuffix = L'l';

// Numeric postal-code records (.pc) and text postal-code entries (.pcl).
inline constexpr size_t kPostalRecordSize = 8;
inline constexpr size_t kPostalOffValue = 0;
inline constexpr size_t kPostalOffPosition = 4;
inline constexpr size_t kPostalLexEntrySize = 4;

// Longest search key, and the buffers the builders copy names and codes to.
inline constexpr size_t kSearchKeyMax = 127;
inline constexpr size_t kLexNameBuffer = 150;
inline constexpr size_t kPostalCodeMax = 11;

// Copies at most kSearchKeyMax bytes of a search key (null: empty), trims
// its leading blanks and upper-cases it; returns its length.
size_t PrepareSearchKey(const char* key, char (&buffer)[kSearchKeyMax + 1]);

// Result types.
inline constexpr int32_t kResultTown = 0;
inline constexpr int32_t kResultStreet = 2;
inline constexpr int32_t kResultPosition = 3;
inline constexpr int32_t kResultTilePoint = 6;

// Query types.
inline constexpr int32_t kQueryStreet = 2;
inline constexpr int32_t kQueryPosition = 5;

struct SearchResult {
    int32_t type = 0;
    const char* text = nullptr;  // the name text, inside the level file
    int64_t record = -1;         // file offset of the named point or named line record
    uint8_t country = 0;         // byte 8 of the town record
    uint8_t recordClass = 0;
    uint8_t kindNibble = 0;
    int32_t link = 0;              // town: street index position (0 for none); street: 7 with attached bytes
    const uint8_t* ref = nullptr;  // town: its town record; street: its slot in the town's group
    int32_t x = 0;
    int32_t y = 0;
};

struct SearchQuery {
    const char* text = nullptr;          // street name (street query)
    const int32_t* position = nullptr;   // x and y in level units (position query)
    const SearchResult* town = nullptr;  // town whose streets are searched (street query)
    int32_t type = 0;
};

// Asked with (0, 0) during a search; false ends it early.
using ContinueFn = bool (*)(int, int);

struct PostalTown;

class CLexiconIndex {
public:
    CLexiconIndex();
    ~CLexiconIndex();

    CLexiconIndex(const CLexiconIndex&) = delete;
    CLexiconIndex& operator=(const CLexiconIndex&) = delete;

    // Attaches the index to the level: a lexicon or postal-code index that
    // is missing beside the level is built and written at once. One that
    // lies there is used only when it agrees with the level; that takes a
    // pass over every town, so it is checked when the table is first used
    // (a clip never searches the source's towns). One that disagrees is
    // left as it is and the table built in memory serves; LexiconState and
    // PostalState tell which. Returns the postal-code step's status (0 or
    // 10); the lexicon step's (0 or 4) is kept apart, for a caller that
    // needs the file written.
    Status Attach(CMapSource* source);
    Status LexiconStatus() const { return m_lexiconStatus; }
    // These, the searches and the table accessors below check a file that
    // lies beside the level first, when it has not been checked yet.
    DerivedState LexiconState() {
        CheckLexicon();
        return m_lexiconState;
    }
    DerivedState PostalState() {
        CheckPostalIndex();
        return m_postalState;
    }
    // Frees or unmaps the tables; the attached reader is kept.
    Status Release();

    Status OpenOrBuildLexicon();
    Status BuildLexicon(const std::wstring& name);
    Status OpenOrBuildPostalIndex();

    // Searches. Results are cleared first; their capacity is kept between
    // calls, so a caller that reuses its arrays does not allocate.
    Status SearchTowns(const char* key, std::vector<SearchResult>& results, bool skipAlternatives,
                       bool dedupe, int maxResults, ContinueFn continueFn, bool firstMatch);
    Status SearchStreetsInTown(const SearchQuery& query, std::vector<SearchResult>& results, int maxResults,
                               bool stripPrefix, int32_t& prefixNumber, ContinueFn continueFn);
    Status SearchStreet(const SearchQuery& query, std::vector<SearchResult>& results, int maxResults,
                        ContinueFn continueFn);
    Status FindNearestTown(const SearchQuery& query, int32_t& found, SearchResult* result,
                           const LineDescriptor* lines, int lineCount, bool firstWins, ContinueFn continueFn);
    Status ScanTilePoints(const uint8_t* entry, int classLimit, std::vector<SearchResult>& results);
    // The towns whose postal code begins with code, through the postal-code
    // index: in the order of the numeric table (by value) or of the text
    // table (by the codes' bytes). At most maxResults (no limit when 0 or
    // less). Status 0, or 6 when code is empty after trimming.
    Status SearchPostalCode(const char* code, std::vector<SearchResult>& results, int maxResults);
    void ResultPosition(const SearchResult& result, int32_t& x, int32_t& y);
    static Status FreeResults(std::vector<SearchResult>& results);

    // Town result order: country code, then name, then the bracket text.
    static int CompareResults(const SearchResult& a, const SearchResult& b);

    // State.
    CMapSource* Source() const { return m_source; }
    // Lexicon value s, or -1 when there is no lexicon.
    int32_t LexValue(size_t s);
    bool LexiconMapped() {
        CheckLexicon();
        return m_lexView != nullptr;
    }
    bool HasPostalTable() {
        CheckPostalIndex();
        return m_hasPostalTable;
    }
    // The numeric table (.pc layout: s32 value, s32 position), its record
    // count, and the text table (.pcl: s32 positions), each null when absent.
    const uint8_t* PostalTable() {
        CheckPostalIndex();
        return m_postalTable;
    }
    size_t PostalTableRecords() {
        CheckPostalIndex();
        return m_postalTableRecords;
    }
    const uint8_t* PostalLexTable() {
        CheckPostalIndex();
        return m_postalLexTable;
    }
    size_t PostalLexEntries() {
        CheckPostalIndex();
        return m_postalLexEntries;
    }

private:
    // Compare a file found beside the level at Attach with the table the
    // level gives, and use the one or the other.
    void CheckLexicon();
    void CheckPostalIndex();
    Status UseBuiltLexicon(const std::wstring& name, std::vector<uint8_t> built);
    // Use a table built from the level, and write it as name when no file
    // of either form (name, otherForm) lies beside the level.
    Status UseBuiltPostalTable(const std::wstring& name, std::vector<uint8_t> table,
                               const std::wstring& otherForm);
    Status UseBuiltPostalLexTable(const std::wstring& name, const std::vector<PostalTown>& listed,
                                  const std::wstring& otherForm);
    int32_t FindFirstPrefix(int64_t lo, const char* key, size_t length) const;
    int64_t NarrowLow(int64_t lo, int64_t hi, const char* key, size_t length) const;
    int64_t NarrowHigh(int64_t lo, int64_t hi, const char* key, size_t length) const;
    static void AddResult(std::vector<SearchResult>& results, const SearchResult& r, bool dedupe);
    // The town result of a town record; false when the record has no town.
    bool MakeTownResult(const uint8_t* town, SearchResult& r) const;
    // Appends the town at a town index position when its code begins with
    // key; false once maxResults are there.
    bool AddPostalTown(int32_t position, const std::string& key, std::vector<SearchResult>& results,
                       int maxResults) const;
    void SearchPostalTable(const std::string& key, std::vector<SearchResult>& results, int maxResults) const;
    void SearchPostalLexTable(const std::string& key, std::vector<SearchResult>& results,
                              int maxResults) const;
    void SortStreetResults(std::vector<SearchResult>& results);

    CMapSource* m_source = nullptr;
    std::unique_ptr<CMemMappedFile> m_lexFile;
    const uint8_t* m_lexView = nullptr;
    std::unique_ptr<CMemMappedFile> m_postalFile;
    const uint8_t* m_postalView = nullptr;
    const uint8_t* m_lexTable = nullptr;  // 65536 little-endian s32
    const uint8_t* m_postalTable = nullptr;
    const uint8_t* m_postalLexTable = nullptr;
    bool m_hasPostalTable = false;
    Status m_lexiconStatus = kLexOk;
    DerivedState m_lexiconState = DerivedState::None;
    DerivedState m_postalState = DerivedState::None;

    // Tables built in memory, and the sizes of the postal tables.
    std::vector<uint8_t> m_lexArray;
    std::vector<uint8_t> m_postalArray;
    size_t m_postalTableRecords = 0;
    size_t m_postalLexEntries = 0;

    // Scratch arrays of FindNearestTown, kept so that repeated calls do not
    // allocate.
    std::vector<SearchResult> m_points;
    std::vector<SearchResult> m_towns;
    std::vector<SearchResult> m_streets;
    std::vector<SearchResult> m_secondPass;
    std::vector<SearchResult> m_sortScratch;
    std::vector<char> m_sortKeys;  // expanded street names, kNameBufferSize bytes each
    std::vector<uint32_t> m_order;
    std::vector<uint32_t> m_orderScratch;
};

// The search aids as the builders compute them from a level's town index,
// without writing anything: the map checker compares the files beside a
// level with these, and the builders write them.

// The lexicon: kLexValues little-endian s32 values (kLexFileSize bytes).
std::vector<uint8_t> ComputeLexicon(const CMapSource& source);

// A town the postal-code indexes list: the byte position of its record in
// the town index and the code text between its brackets, cut to
// kPostalCodeMax characters.
struct PostalTown {
    int32_t position = 0;
    std::string code;
};

// The postal code of a town name: the text between its first '[' and the
// first ']' after it, cut to kPostalCodeMax characters; false when the name
// has no such brackets.
bool TownPostalCode(const char* name, std::string& code);

// The towns with a bracketed postal code, in town index order.
std::vector<PostalTown> CollectPostalTowns(const CMapSource& source);

// True when every character of code is a decimal digit (an empty code is).
bool IsDecimalPostalCode(const std::string& code);

// The numeric table (.pc): town count records of 8 bytes (s32 value, s32
// position), the listed towns ascending by value, then zero records. False,
// with table empty, when some code is not a number: the level's index is
// then the text table.
bool ComputePostalTable(const CMapSource& source, std::vector<uint8_t>& table);

// The listed towns of the text table (.pcl) in its order: those with a
// non-empty code, by the codes' byte order, equal codes in index order.
std::vector<PostalTown> PostalLexTowns(const CMapSource& source);

// Whether a postal-code file agrees with its level: the bytes hold the
// table the level gives, towns of equal value (or code) in any order. Each
// returns what is the first to disagree, as a sentence, or an empty text
// when the file agrees. expected: the table of ComputePostalTable; listed:
// the towns of PostalLexTowns.
std::string PostalTableDisagreement(const std::vector<uint8_t>& expected, const uint8_t* bytes, size_t size);
std::string PostalLexTableDisagreement(const std::vector<PostalTown>& listed, const uint8_t* bytes,
                                       size_t size);

struct CountryRecord {
    int32_t number;
    const char* code;
    const char* code2;
    const char* code3;
    const char* nameGerman;
    const char* nameEnglish;
    const char* nameLocal;
};
extern const CountryRecord CountryTable[53];

// The record of a country number; null when unknown.
const CountryRecord* FindCountry(int number);
// Country number to the code that orders town results; empty when unknown.
const char* CountryCode(int number);

}  // namespace mapclip
