// Town search: the towns whose names begin with a key, found through the
// lexicon and narrowed by binary search, in the order of CompareResults.
#include <algorithm>
#include <cstring>

#include "io/collation.h"
#include "io/file_helpers.h"
#include "io/safe_sort.h"
#include "lexicon/lexicon_index.h"
#include "lexicon/town_index.h"
#include "source/records.h"

namespace mapclip {

using namespace level;

// Copies at most kSearchKeyMax bytes, then trims and uppercases the copy. A null key reads as
// empty. The length is measured again at the end because trimming shortens the text.
size_t PrepareSearchKey(const char* key, char (&buffer)[kSearchKeyMax + 1]) {
    const size_t length = key ? strnlen(key, kSearchKeyMax) : 0;
    if (length) std::memcpy(buffer, key, length);
    buffer[length] = 0;
    TrimLeadingBlanks(buffer);
    UpperName(buffer);
    return std::strlen(buffer);
}

namespace {

constexpr int kDefaultTownResults = 512;

// The name of the record at number i; a record without a town reads as the
// empty text (the binary phases never compare one, see TownNear).
const char* NameAt(const CMapSource& source, int64_t i) {
    const uint8_t* record = TownRecordAt(source, i * static_cast<int64_t>(kTownRecordSize));
    const char* name = record ? TownNameText(source, record) : nullptr;
    return name ? name : "";
}

// True when record i holds a town (the walks step over those that do not).
bool HasTown(const CMapSource& source, int64_t i) {
    const uint8_t* record = TownRecordAt(source, i * static_cast<int64_t>(kTownRecordSize));
    return record && TownNameText(source, record) != nullptr;
}

// The record the binary phases compare in place of record m of the open
// range (i, j): m itself when it holds a town, else the nearest record
// with one after it, else before it; -1 when no record between i and j
// holds a town. A record without a town has no name to order it, and a
// cut-out map keeps the records of the towns it dropped in their places:
// taking one for a name before or after the key would move a phase past
// the towns it looks for.
int64_t TownNear(const CMapSource& source, int64_t m, int64_t i, int64_t j) {
    for (int64_t k = m; k < j; ++k) {
        if (HasTown(source, k)) return k;
    }
    for (int64_t k = m - 1; k > i; --k) {
        if (HasTown(source, k)) return k;
    }
    return -1;
}

// The name compared with the key over the bytes before the name's first '['
// (no limit when it has none).
int CompareToBracket(const char* name, const char* key) {
    const char* bracket = std::strchr(name, '[');
    return CompareNamesN(name, key, bracket ? static_cast<uint32_t>(bracket - name) : kNoLimit);
}

int CompareBytes(const char* a, const char* b) {
    return std::strcmp(a, b);  // strcmp compares as unsigned char
}

}  // namespace

Status CLexiconIndex::SearchTowns(const char* key, std::vector<SearchResult>& results, bool skipAlternatives,
                                  bool dedupe, int maxResults, ContinueFn continueFn, bool firstMatch) {
    results.clear();
    char upper[kSearchKeyMax + 1];
    const size_t length = PrepareSearchKey(key, upper);
    if (length == 0) return kLexEmptyKey;
    CheckLexicon();
    if (!m_source || !m_source->IsOpen() || !m_lexTable) return kLexOk;
    const auto c0 = static_cast<uint8_t>(upper[0]);
    const auto c1 = static_cast<uint8_t>(upper[1]);

    int64_t lo = 0, hi = 0;
    if (length == 1 || c1 == '[') {
        lo = LexValue(256u * c0);
        hi = static_cast<int64_t>(LexValue(256u * c0 + 256)) - 1;
    } else {
        lo = LexValue(256u * c0 + c1);
        hi = static_cast<int64_t>(LexValue(256u * c0 + c1 + 1)) - 1;
        if (length > 2) {
            if (firstMatch) {
                lo = FindFirstPrefix(lo, upper, length);
                hi = lo + 1;
            } else {
                lo = NarrowLow(lo, hi, upper, length);
                if (lo >= 0) hi = NarrowHigh(lo, hi, upper, length);
            }
        }
    }

    results.reserve(static_cast<size_t>(maxResults > 0 ? maxResults : kDefaultTownResults));
    if (lo >= 0) {
        for (int64_t q = lo; q <= hi; q += static_cast<int64_t>(kTownRecordSize)) {
            if (static_cast<int64_t>(results.size()) >= maxResults) break;
            if (continueFn && !continueFn(0, 0)) break;
            const uint8_t* town = TownRecordAt(*m_source, q);
            if (!town) break;  // past the town index
            SearchResult r;
            if (!MakeTownResult(town, r)) continue;
            if (skipAlternatives && std::strchr(r.text, kTextAlternative)) continue;
            AddResult(results, r, dedupe);
        }
    }
    if (!results.empty()) SafeSort(results, CompareResults, m_sortScratch);
    return kLexOk;
}

bool CLexiconIndex::MakeTownResult(const uint8_t* town, SearchResult& r) const {
    const char* name = TownNameText(*m_source, town);
    if (!name) return false;
    const TownPoint point = TownPointRecord(*m_source, town);
    const RecordHead head = ReadRecordHead(point.bytes);
    r = SearchResult{};
    r.type = kResultTown;
    r.text = name;
    r.record = point.offset;
    r.country = TownCountry(town);
    r.recordClass = head.recordClass;
    r.kindNibble = head.kind;
    const int32_t group = TownGroupOffset(town);
    r.link = group == -1 ? 0 : group;
    r.ref = town;
    return true;
}

int32_t CLexiconIndex::FindFirstPrefix(int64_t lo, const char* key, size_t length) const {
    // From lo to the last town record: the end of the key's two-letter block
    // is no limit.
    if (lo < 0) return -1;
    for (int64_t q = lo; const uint8_t* town = TownRecordAt(*m_source, q); q += kTownRecordSize) {
        const char* name = TownNameText(*m_source, town);
        if (!name) continue;
        // Compares over the shorter of the two, so a name that is only the beginning of the key
        // matches too: BERLIN finds a town called BER.
        const size_t n = std::min(length, std::strlen(name));
        if (CompareNamesN(name, key, static_cast<uint32_t>(n)) == 0) return static_cast<int32_t>(q);
    }
    return -1;
}

namespace {
// Town records are numbered from 0 and addressed by byte position.
constexpr int64_t kRecord = static_cast<int64_t>(level::kTownRecordSize);
}  // namespace

int64_t CLexiconIndex::NarrowLow(int64_t lo, int64_t hi, const char* key, size_t length) const {
    const CMapSource& s = *m_source;
    const int64_t last = static_cast<int64_t>(s.TownCount()) - 1;
    const auto n = static_cast<uint32_t>(length);
    int64_t i = std::max<int64_t>(0, lo / kRecord);
    int64_t j = std::min(last, hi / kRecord);
    while (j - i >= 2) {
        const int64_t m = TownNear(s, (i + j) / 2, i, j);
        if (m < 0) break;
        if (CompareToBracket(NameAt(s, m), key) < 0)
            i = m;
        else
            j = m;
    }
    if (!s.HasNamedSupplier()) {
        for (int64_t k = i; k <= last; ++k) {
            if (!HasTown(s, k)) continue;
            if (CompareNamesN(NameAt(s, k), key, n) >= 0) return k * kRecord;
        }
        return -1;
    }
    if (i > hi / kRecord) return -1;
    for (int64_t k = i; k <= std::min(last, hi / kRecord); ++k) {
        if (!HasTown(s, k)) continue;
        const char* name = NameAt(s, k);
        const int c = CompareToBracket(name, key);
        if (c == 0) {
            if (length <= BaseLength(name)) return k * kRecord;
        } else if (c > 0) {
            return CompareNamesN(key, name, n) == 0 ? k * kRecord : -1;
        }
    }
    return -1;
}

int64_t CLexiconIndex::NarrowHigh(int64_t lo, int64_t hi, const char* key, size_t length) const {
    const CMapSource& s = *m_source;
    const int64_t last = static_cast<int64_t>(s.TownCount()) - 1;
    const auto n = static_cast<uint32_t>(length);
    int64_t i = std::max<int64_t>(0, lo / kRecord);
    int64_t j = std::min(last, hi / kRecord);
    int64_t m = (i + j) / 2;
    if (!s.HasNamedSupplier()) {
        while (j - i >= 2) {
            const int64_t t = TownNear(s, m, i, j);
            // No town between i and j: the walk starts at i, as it does
            // once the range has shrunk to it.
            if (t < 0) {
                m = i;
                break;
            }
            const char* name = NameAt(s, t);
            const int c = CompareToBracket(name, key);
            if (c > 0)
                j = t;
            else if (c == 0)
                (length > BaseLength(name) ? j : i) = t;
            else
                i = t;
            m = (i + j) / 2;
        }
        int64_t lastMatch = -1;
        for (int64_t k = m; k <= last; ++k) {
            if (!HasTown(s, k)) continue;
            if (CompareNamesN(NameAt(s, k), key, n) != 0) break;
            lastMatch = k;
        }
        return lastMatch >= 0 ? lastMatch * kRecord : std::min(lo - kRecord, m * kRecord - kRecord);
    }
    while (j - i >= 2) {
        const int64_t t = TownNear(s, m, i, j);
        if (t < 0) {
            m = i;
            break;
        }
        if (CompareNamesN(NameAt(s, t), key, n) > 0)
            j = t;
        else
            i = t;
        m = (i + j) / 2;
    }
    if (m >= last) return m * kRecord;
    for (int64_t k = m; k <= last; ++k) {
        if (!HasTown(s, k)) continue;
        if (CompareNamesN(NameAt(s, k), key, n) > 0) return (k - 1) * kRecord;
    }
    return last * kRecord;
}

// With dedupe, towns that share a street group become one result, and the lowest record class
// stays. Classes 5 then 3 replace the entry in its place; on equal classes the earlier one is
// kept. Towns with link 0 are not merged, as they share no group.
void CLexiconIndex::AddResult(std::vector<SearchResult>& results, const SearchResult& r, bool dedupe) {
    if (dedupe && r.link != 0) {
        for (size_t i = results.size(); i-- > 0;) {
            if (results[i].link != r.link) continue;
            if (results[i].recordClass > r.recordClass) results[i] = r;
            return;
        }
    }
    results.push_back(r);
}

// Orders by country code, then by name. When both names have a bracket, the parts before it are
// compared first, and the bracket text only decides between equal ones.
int CLexiconIndex::CompareResults(const SearchResult& a, const SearchResult& b) {
    int c = CompareBytes(CountryCode(a.country), CountryCode(b.country));
    if (c != 0) return c;
    const char* bracketA = std::strchr(a.text, '[');
    const char* bracketB = std::strchr(b.text, '[');
    if (!bracketA || !bracketB) return CompareNames(a.text, b.text);
    const size_t la = BaseLength(a.text);
    const size_t lb = BaseLength(b.text);
    c = CompareNamesN(a.text, b.text, static_cast<uint32_t>(std::min(la, lb)));
    if (c != 0) return c;
    // The names agree over the shorter length, so the shorter base comes first.
    c = Sign(static_cast<int32_t>(la) - static_cast<int32_t>(lb));
    if (c != 0) return c;
    if (!std::strchr(bracketA, ']') || !std::strchr(bracketB, ']')) return 0;
    return CompareBytes(bracketA + 1, bracketB + 1);
}

Status CLexiconIndex::FreeResults(std::vector<SearchResult>& results) {
    results.clear();
    return kLexOk;
}

}  // namespace mapclip
