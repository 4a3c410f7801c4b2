// CLevelScan: the files beside a level, the row index (".c") and, for the
// base level, the lexicon (".lex") and the postal-code index (".pc" or
// ".pcl"), each against what the level itself gives.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "check/level_scan.h"
#include "io/bytes.h"
#include "io/file_helpers.h"
#include "io/platform.h"
#include "lexicon/lexicon_index.h"

namespace mapclip::check {

using namespace level;

namespace {

// Side files are small (the lexicon, the largest, is 256 KiB); one larger
// than this is not read.
constexpr size_t kSideFileLimit = 64u << 20;
// Differences listed one by one before they are only counted.
constexpr int kListedDifferences = 3;

enum class SideFile { Missing, Read, Unreadable, TooLarge };

SideFile ReadSideFile(const std::wstring& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (!FileExists(path.c_str())) return SideFile::Missing;
    std::FILE* in = os::OpenStream(path.c_str(), "rb");
    if (!in) return SideFile::Unreadable;
    std::vector<uint8_t> piece(65536);
    SideFile result = SideFile::Read;
    for (;;) {
        const size_t got = std::fread(piece.data(), 1, piece.size(), in);
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
        if (bytes.size() > kSideFileLimit) {
            result = SideFile::TooLarge;
            break;
        }
        if (got < piece.size()) {
            if (std::ferror(in)) result = SideFile::Unreadable;
            break;
        }
    }
    std::fclose(in);
    return result;
}

// "'A','B'" for the pair of leading bytes a lexicon value stands for.
std::string PairName(size_t s) {
    auto one = [](size_t c) { return c >= 32 && c < 127 ? Say('\'', static_cast<char>(c), '\'') : Say(c); };
    return one(s / 256) + "," + one(s % 256);
}

bool ByteLess(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
    });
}

}  // namespace

void CLevelScan::CheckRowIndex() {
    const std::wstring path = m_path + kRowIndexSuffix;
    const std::string name = os::Narrow(path.c_str());
    const int32_t minX = LoadS32(m_source.View() + kOffMinX), maxX = LoadS32(m_source.View() + kOffMaxX);
    const int64_t rows = static_cast<int64_t>(maxX) - minX + 1;
    if (rows < 1 || rows > static_cast<int64_t>(kTileIdFactor)) {
        Error(Say("the header's x index bounds (", minX, " to ", maxX, ") give no row index"));
        return;
    }
    const auto values = static_cast<uint32_t>(rows + 1);

    // Value k is the position of the first entry whose x index is the
    // first entry's + k or more, or the tile count; value 0 is 0.
    std::vector<uint32_t> expected(values, m_source.TileCount());
    expected[0] = 0;
    const uint32_t count = m_source.TileCount();
    const int64_t firstX = count ? TileX(CMapSource::EntryTileId(m_source.Entry(0))) : 0;
    uint32_t position = 0;
    for (uint32_t k = 1; k < values; ++k) {
        while (position < count && TileX(CMapSource::EntryTileId(m_source.Entry(position))) < firstX + k)
            ++position;
        expected[k] = position;
    }

    std::vector<uint8_t> bytes;
    switch (ReadSideFile(path, bytes)) {
        case SideFile::Missing:
            m_report.Add(name + ": the row index file is missing");
            return;
        case SideFile::Unreadable:
            m_report.Add(name + ": the row index file cannot be read");
            return;
        case SideFile::TooLarge:
            m_report.Add(Say(name, ": the row index file is larger than ", kSideFileLimit, " bytes"));
            return;
        case SideFile::Read:
            break;
    }
    if (bytes.size() != static_cast<size_t>(values) * 4) {
        m_report.Add(Say(name, ": the row index file holds ", bytes.size(), " bytes, not ", values * 4,
                         " (R + 1 = ", values, " values for the header's x index bounds ", minX, " to ", maxX,
                         ")"));
        return;
    }
    int differences = 0;
    for (uint32_t k = 0; k < values; ++k) {
        const uint32_t v = LoadU32(&bytes[4 * static_cast<size_t>(k)]);
        if (v == expected[k]) continue;
        if (++differences <= kListedDifferences)
            m_report.Add(
                Say(name, ": row index value ", k, " is ", v, ", the directory gives ", expected[k]));
    }
    if (differences > kListedDifferences)
        m_report.Add(Say(name, ": ", differences - kListedDifferences, " more row index values differ"));
}

// A source map gets its lexicon and postal-code index the first time the
// library uses it, so their absence is only worth a note there; a cut-out
// map must have them, since the clip writes them.
void CLevelScan::MissingIndex(const std::string& message) {
    if (m_source.IsCutOut()) m_report.Add(message + " (a cut-out map always has it)");
    else m_report.Note(message + "; the library builds it when it first uses the map");
}

// Reads one of the base level's index files for its check; false, with the
// finding reported, when there is none to check.
bool CLevelScan::ReadBaseIndex(const std::wstring& path, const std::string& name, const char* what,
                               std::vector<uint8_t>& bytes) {
    const SideFile state = ReadSideFile(path, bytes);
    if (state == SideFile::Missing) {
        MissingIndex(name + ": the " + what + " is missing");
        return false;
    }
    if (state != SideFile::Read) {
        m_report.Add(name + ": the " + what + " cannot be read");
        return false;
    }
    return true;
}

void CLevelScan::CheckBaseIndexes() {
    // The lexicon.
    {
        const std::wstring path = m_path + kLexSuffix;
        const std::string name = os::Narrow(path.c_str());
        std::vector<uint8_t> bytes;
        if (ReadBaseIndex(path, name, "lexicon file", bytes)) {
            if (bytes.size() != kLexFileSize) {
                m_report.Add(Say(name, ": the lexicon file holds ", bytes.size(), " bytes, not ", kLexFileSize));
            } else {
                const std::vector<uint8_t> expected = ComputeLexicon(m_source);
                int differences = 0;
                for (size_t s = 0; s < kLexValues; ++s) {
                    const int32_t v = LoadS32(&bytes[4 * s]), want = LoadS32(&expected[4 * s]);
                    if (v == want) continue;
                    if (++differences <= kListedDifferences)
                        m_report.Add(Say(name, ": lexicon value ", s, " (pair ", PairName(s), ") is ", v,
                                         ", the town index gives ", want));
                }
                if (differences > kListedDifferences)
                    m_report.Add(
                        Say(name, ": ", differences - kListedDifferences, " more lexicon values differ"));
            }
        }
    }

    // The postal-code index: a .pc when every code is a number, else a .pcl.
    const std::wstring pcPath = m_path + kPostalSuffix;
    const std::wstring pclPath = pcPath + kPostalLexSuffix;
    const std::string pcName = os::Narrow(pcPath.c_str());
    const std::string pclName = os::Narrow(pclPath.c_str());
    const std::vector<PostalTown> towns = CollectPostalTowns(m_source);
    const PostalTown* textual = nullptr;
    for (const PostalTown& t : towns) {
        if (!IsDecimalPostalCode(t.code)) {
            textual = &t;
            break;
        }
    }
    const bool pcExists = FileExists(pcPath.c_str()), pclExists = FileExists(pclPath.c_str());

    if (!textual) {
        if (pclExists)
            m_report.Add(pclName +
                         ": a text postal-code index lies beside the level, but every postal code is a "
                         "number: the level's index is the .pc");
        std::vector<uint8_t> expected;
        ComputePostalTable(m_source, expected);
        std::vector<uint8_t> bytes;
        if (!ReadBaseIndex(pcPath, pcName, "postal-code index", bytes)) return;
        if (bytes.size() != expected.size()) {
            m_report.Add(Say(pcName, ": the postal-code index holds ", bytes.size(), " bytes, not ",
                             expected.size(), " (8 for each of the ", m_source.TownCount(), " towns)"));
            return;
        }
        // Towns of equal value may come in any order: the used records (up
        // to the first of value 0) must ascend by value and hold the same
        // (value, position) pairs as the town index gives.
        using Pair = std::pair<int32_t, int32_t>;
        auto used = [](const std::vector<uint8_t>& table) {
            std::vector<Pair> pairs;
            for (size_t i = 0; i + kPostalRecordSize <= table.size(); i += kPostalRecordSize) {
                const int32_t v = LoadS32(&table[i + kPostalOffValue]);
                if (v == 0) break;
                pairs.emplace_back(v, LoadS32(&table[i + kPostalOffPosition]));
            }
            return pairs;
        };
        std::vector<Pair> want = used(expected), got = used(bytes);
        for (size_t i = 1; i < got.size(); ++i) {
            if (got[i].first < got[i - 1].first) {
                m_report.Add(Say(pcName, ": record ", i, " (value ", got[i].first,
                                 ") follows the larger value ", got[i - 1].first,
                                 ": the records are not in ascending order"));
                return;
            }
        }
        for (size_t i = got.size() * kPostalRecordSize; i < bytes.size(); ++i) {
            if (bytes[i] != 0) {
                m_report.Add(Say(pcName, ": record ", i / kPostalRecordSize, " after the ", got.size(),
                                 " used records (which end at the first of value 0) is not all zero"));
                return;
            }
        }
        if (got.size() != want.size()) {
            m_report.Add(Say(pcName, ": the index lists ", got.size(), " towns, but ", want.size(),
                             " of the town index have a postal code"));
            return;
        }
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        for (size_t i = 0; i < want.size(); ++i) {
            if (got[i] != want[i]) {
                m_report.Add(Say(pcName, ": the index lists (value ", got[i].first, ", town position ",
                                 got[i].second, ") where the town index gives (value ", want[i].first,
                                 ", town position ", want[i].second, ")"));
                return;
            }
        }
        return;
    }

    if (pcExists)
        m_report.Add(Say(pcName, ": a numeric postal-code index lies beside the level, but the code \"",
                         textual->code, "\" of the town at position ", textual->position,
                         " is not a number: the level's index is the .pcl (and readers take a .pc first)"));
    std::vector<uint8_t> bytes;
    if (!ReadBaseIndex(pclPath, pclName, "text postal-code index", bytes)) return;
    if (bytes.size() % kPostalLexEntrySize != 0) {
        m_report.Add(
            Say(pclName, ": the text postal-code index holds ", bytes.size(), " bytes, not a multiple of 4"));
        return;
    }
    // Towns of equal code may come in any order: the entries must list
    // exactly the towns with a code, their codes in non-descending byte
    // order.
    const std::vector<PostalTown> listed = PostalLexTowns(m_source);
    std::map<int32_t, const std::string*> codes;
    for (const PostalTown& t : listed) codes.emplace(t.position, &t.code);
    const size_t entries = bytes.size() / kPostalLexEntrySize;
    if (entries != listed.size())
        m_report.Add(Say(pclName, ": the text postal-code index has ", entries, " entries, but ",
                         listed.size(), " towns of the town index have a postal code"));
    std::vector<int32_t> seen;
    const std::string* previous = nullptr;
    for (size_t i = 0; i < entries; ++i) {
        const int32_t position = LoadS32(&bytes[i * kPostalLexEntrySize]);
        auto it = codes.find(position);
        if (it == codes.end()) {
            m_report.Add(Say(pclName, ": entry ", i, " holds ", position,
                             ", which is not the position of a town with a postal code"));
            return;
        }
        if (previous && ByteLess(*it->second, *previous)) {
            m_report.Add(Say(pclName, ": entry ", i, " (code \"", *it->second, "\") follows the code \"",
                             *previous, "\": the entries are not in the byte order of their codes"));
            return;
        }
        previous = it->second;
        seen.push_back(position);
    }
    std::sort(seen.begin(), seen.end());
    const auto twice = std::adjacent_find(seen.begin(), seen.end());
    if (twice != seen.end())
        m_report.Add(Say(pclName, ": the town at position ", *twice, " is listed more than once"));
}

}  // namespace mapclip::check
