// Whether a postal-code file beside a level agrees with the level.
//
// The two tables leave the order of towns with equal values (.pc) or equal
// codes (.pcl) open, so a file written by another program may differ from
// the builder's bytes and still be right. A file agrees when it holds the
// builder's table up to such reorderings; bytes equal to the builder's are
// the common case and are recognised first.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/bytes.h"
#include "lexicon/lexicon_index.h"

namespace mapclip {
namespace {

using Pair = std::pair<int32_t, int32_t>;  // value, town record position

// The used records of a numeric table: those before the first of value 0.
std::vector<Pair> UsedRecords(const uint8_t* bytes, size_t size) {
    std::vector<Pair> pairs;
    for (size_t i = 0; i + kPostalRecordSize <= size; i += kPostalRecordSize) {
        const int32_t v = LoadS32(bytes + i + kPostalOffValue);
        if (v == 0) break;
        pairs.emplace_back(v, LoadS32(bytes + i + kPostalOffPosition));
    }
    return pairs;
}

bool ByteLess(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
    });
}

std::string Number(int64_t v) {
    return std::to_string(v);
}

}  // namespace

std::string PostalTableDisagreement(const std::vector<uint8_t>& expected, const uint8_t* bytes, size_t size) {
    if (size != expected.size())
        return "the postal-code index holds " + Number(static_cast<int64_t>(size)) + " bytes, not " +
               Number(static_cast<int64_t>(expected.size())) + " (8 for each of the " +
               Number(static_cast<int64_t>(expected.size() / kPostalRecordSize)) + " towns)";
    if (size == 0 || std::memcmp(bytes, expected.data(), size) == 0) return std::string();

    // The used records must ascend by value, the rest be zero, and the used
    // ones hold the same (value, position) pairs as the level gives.
    std::vector<Pair> got = UsedRecords(bytes, size), want = UsedRecords(expected.data(), expected.size());
    for (size_t i = 1; i < got.size(); ++i) {
        if (got[i].first < got[i - 1].first)
            return "record " + Number(static_cast<int64_t>(i)) + " (value " + Number(got[i].first) +
                   ") follows the larger value " + Number(got[i - 1].first) +
                   ": the records are not in ascending order";
    }
    for (size_t i = got.size() * kPostalRecordSize; i < size; ++i) {
        if (bytes[i] != 0)
            return "record " + Number(static_cast<int64_t>(i / kPostalRecordSize)) + " after the " +
                   Number(static_cast<int64_t>(got.size())) +
                   " used records (which end at the first of value 0) is not all zero";
    }
    if (got.size() != want.size())
        return "the index lists " + Number(static_cast<int64_t>(got.size())) + " towns, but " +
               Number(static_cast<int64_t>(want.size())) + " of the town index have a postal code";
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    for (size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i])
            return "the index lists (value " + Number(got[i].first) + ", town position " +
                   Number(got[i].second) + ") where the town index gives (value " + Number(want[i].first) +
                   ", town position " + Number(want[i].second) + ")";
    }
    return std::string();
}

std::string PostalLexTableDisagreement(const std::vector<PostalTown>& listed, const uint8_t* bytes,
                                       size_t size) {
    if (size % kPostalLexEntrySize != 0)
        return "the text postal-code index holds " + Number(static_cast<int64_t>(size)) +
               " bytes, not a multiple of 4";
    const size_t entries = size / kPostalLexEntrySize;
    if (entries != listed.size())
        return "the text postal-code index has " + Number(static_cast<int64_t>(entries)) + " entries, but " +
               Number(static_cast<int64_t>(listed.size())) + " towns of the town index have a postal code";
    bool same = true;
    for (size_t i = 0; i < entries && same; ++i)
        same = LoadS32(bytes + i * kPostalLexEntrySize) == listed[i].position;
    if (same) return std::string();

    // The entries must list exactly the towns with a code, their codes in
    // non-descending byte order.
    std::unordered_map<int32_t, const std::string*> codes;
    for (const PostalTown& t : listed) codes.emplace(t.position, &t.code);
    std::vector<int32_t> seen;
    seen.reserve(entries);
    const std::string* previous = nullptr;
    for (size_t i = 0; i < entries; ++i) {
        const int32_t position = LoadS32(bytes + i * kPostalLexEntrySize);
        const auto it = codes.find(position);
        if (it == codes.end())
            return "entry " + Number(static_cast<int64_t>(i)) + " holds " + Number(position) +
                   ", which is not the position of a town with a postal code";
        if (previous && ByteLess(*it->second, *previous))
            return "entry " + Number(static_cast<int64_t>(i)) + " (code \"" + *it->second +
                   "\") follows the code \"" + *previous +
                   "\": the entries are not in the byte order of their codes";
        previous = it->second;
        seen.push_back(position);
    }
    std::sort(seen.begin(), seen.end());
    const auto twice = std::adjacent_find(seen.begin(), seen.end());
    if (twice != seen.end()) return "the town at position " + Number(*twice) + " is listed more than once";
    return std::string();
}

}  // namespace mapclip
