// Postal-code search: the towns whose code begins with a text, found by
// binary search in the level's postal-code index.
//
// The numeric table (.pc) holds each code as its value scaled to at least
// five digits (01067 and 1067 are both 10670), so a text key is turned into
// the ranges of values its codes can have, and each town found in them is
// compared with the key by its own code text. The text table (.pcl) is in
// the byte order of the codes, so the key's towns are one run of it.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "io/bytes.h"
#include "io/collation.h"
#include "lexicon/lexicon_index.h"
#include "lexicon/town_index.h"

namespace mapclip {

namespace {

constexpr int64_t kLargestValue = std::numeric_limits<int32_t>::max();
// Values of the numeric table are scaled up to at least this.
constexpr int64_t kFiveDigits = 10000;

bool AllDigits(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool BeginsWith(const std::string& text, const std::string& key) {
    return text.size() >= key.size() && text.compare(0, key.size(), key) == 0;
}

}  // namespace

Status CLexiconIndex::SearchPostalCode(const char* code, std::vector<SearchResult>& results, int maxResults) {
    results.clear();
    char buffer[kSearchKeyMax + 1];
    const size_t length = code ? strnlen(code, kSearchKeyMax) : 0;
    if (length) std::memcpy(buffer, code, length);
    buffer[length] = 0;
    TrimLeadingBlanks(buffer);
    std::string key(buffer);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key.empty()) return kLexEmptyKey;
    CheckPostalIndex();
    if (!m_source || !m_source->IsOpen()) return kLexOk;
    // Codes are cut to kPostalCodeMax characters in the index.
    if (key.size() > kPostalCodeMax) return kLexOk;
    if (m_postalTable)
        SearchPostalTable(key, results, maxResults);
    else if (m_postalLexTable)
        SearchPostalLexTable(key, results, maxResults);
    return kLexOk;
}

bool CLexiconIndex::AddPostalTown(int32_t position, const std::string& key,
                                  std::vector<SearchResult>& results, int maxResults) const {
    if (maxResults > 0 && static_cast<int>(results.size()) >= maxResults) return false;
    const uint8_t* town = TownRecordAt(*m_source, position);
    SearchResult r;
    std::string code;
    if (town && MakeTownResult(town, r) && TownPostalCode(r.text, code) && BeginsWith(code, key))
        results.push_back(r);
    return maxResults <= 0 || static_cast<int>(results.size()) < maxResults;
}

void CLexiconIndex::SearchPostalTable(const std::string& key, std::vector<SearchResult>& results,
                                      int maxResults) const {
    // Every code of a numeric table is a number.
    if (!AllDigits(key)) return;
    const uint8_t* table = m_postalTable;
    // The used records come first, ascending by value; a value of 0 ends them.
    const auto valueAt = [table](size_t i) {
        return LoadS32(table + i * kPostalRecordSize + kPostalOffValue);
    };
    size_t used = 0;
    {
        size_t lo = 0, hi = m_postalTableRecords;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (valueAt(mid) != 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        used = lo;
    }
    // Towns in [low, high] of value, in table order, compared by their code.
    const auto walk = [&](int64_t low, int64_t high) {
        size_t lo = 0, hi = used;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (valueAt(mid) < low)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (size_t i = lo; i < used && valueAt(i) <= high; ++i) {
            const int32_t position = LoadS32(table + i * kPostalRecordSize + kPostalOffPosition);
            if (!AddPostalTown(position, key, results, maxResults)) return false;
        }
        return true;
    };

    // Leading zeros do not count in a code's value; a key of zeros alone
    // can begin a code of any value.
    const size_t first = key.find_first_not_of('0');
    if (first == std::string::npos) {
        walk(0, kLargestValue);
        return;
    }
    const std::string digits = key.substr(first);
    int64_t q = 0;
    for (char c : digits) q = std::min(q * 10 + (c - '0'), kLargestValue + 1);
    // A code that begins with these digits and has r more has a value in
    // [q 10^r, (q + 1) 10^r), scaled by ten until it has five digits: the
    // ranges [q 10^t, (q + 1) 10^t) for t from the scaling on, ascending and
    // apart. Values above the largest s32 are held at it.
    int64_t scale = 1;
    for (size_t d = digits.size(); d < 5; ++d) scale *= 10;
    while (q * scale <= kLargestValue) {
        const int64_t high = std::min((q + 1) * scale - 1, kLargestValue);
        if (!walk(std::max(q * scale, kFiveDigits), high)) return;
        if (high == kLargestValue) return;
        scale *= 10;
    }
    walk(kLargestValue, kLargestValue);
}

void CLexiconIndex::SearchPostalLexTable(const std::string& key, std::vector<SearchResult>& results,
                                         int maxResults) const {
    const uint8_t* table = m_postalLexTable;
    const size_t entries = m_postalLexEntries;
    const auto codeAt = [&](size_t i) {
        const uint8_t* town = TownRecordAt(*m_source, LoadS32(table + i * kPostalLexEntrySize));
        std::string code;
        if (town) TownPostalCode(TownNameText(*m_source, town), code);
        return code;
    };
    // Byte order, unsigned, as the table is ordered.
    const auto before = [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
        });
    };
    size_t lo = 0, hi = entries;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (before(codeAt(mid), key))
            lo = mid + 1;
        else
            hi = mid;
    }
    for (size_t i = lo; i < entries && BeginsWith(codeAt(i), key); ++i) {
        if (!AddPostalTown(LoadS32(table + i * kPostalLexEntrySize), key, results, maxResults)) return;
    }
}

}  // namespace mapclip
