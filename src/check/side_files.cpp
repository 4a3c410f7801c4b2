// CLevelScan: the files beside a level, the row index (".c") and the
// lexicon (".lex") and postal-code index (".pc" or ".pcl"), each against
// what the level itself gives, as the library judges them before it uses
// one.
#include "check/side_files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "check/level_layout.h"
#include "check/level_scan.h"
#include "io/bytes.h"
#include "io/file_helpers.h"
#include "io/file_system.h"
#include "io/platform.h"
#include "lexicon/lexicon_index.h"

namespace mapclip::check {

using namespace level;

namespace {

// Differences listed one by one before they are only counted.
constexpr size_t kListedDifferences = 1;

enum class SideRead { Missing, Read, Unreadable };

// Reads a side file whole when it is at most limit bytes long; size
// receives its length either way.
SideRead ReadSideFile(const std::wstring& path, size_t limit, std::vector<uint8_t>& bytes, uint64_t& size) {
    bytes.clear();
    size = 0;
    if (!FileExists(path.c_str())) return SideRead::Missing;
    const int64_t length = os::FileSizeByName(path.c_str());
    if (length < 0) return SideRead::Unreadable;
    size = static_cast<uint64_t>(length);
    if (size > limit) return SideRead::Read;
    std::FILE* in = Files().OpenForReading(path.c_str());
    if (!in) return SideRead::Unreadable;
    bytes.resize(static_cast<size_t>(size));
    const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), in);
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) return SideRead::Unreadable;
    // A file whose length changed under the reader is judged by what was
    // read.
    bytes.resize(got);
    size = got;
    return SideRead::Read;
}

// "'A','B'" for the pair of leading bytes a lexicon value stands for.
std::string PairName(size_t s) {
    auto one = [](size_t c) { return c >= 32 && c < 127 ? Say('\'', static_cast<char>(c), '\'') : Say(c); };
    return one(s / 256) + "," + one(s % 256);
}

// The first value of a table of 32-bit values that differs from the level's,
// and how many more do; empty when none does. bytes is as long as expected.
// The verdict receives the first one's offset and values (signed: as s32).
template <typename Describe>
std::string FirstDifference(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& expected,
                            Describe describe, bool signedValues, SideFileVerdict& v) {
    std::string first;
    size_t differences = 0;
    for (size_t at = 0; at + 4 <= expected.size(); at += 4) {
        if (std::memcmp(&bytes[at], &expected[at], 4) == 0) continue;
        const uint32_t got = LoadU32(&bytes[at]), want = LoadU32(&expected[at]);
        if (differences == 0) {
            v.offset = at;
            v.expected = signedValues ? FindingValue(static_cast<int32_t>(want)) : FindingValue(want);
            v.found = signedValues ? FindingValue(static_cast<int32_t>(got)) : FindingValue(got);
        }
        if (++differences <= kListedDifferences) first += describe(at / 4, got, want);
    }
    if (differences > kListedDifferences)
        first += Say(" (and ", differences - kListedDifferences, " more values differ)");
    return first;
}

SideFileVerdict Verdict(const std::wstring& path, const char* suffix, const char* what) {
    SideFileVerdict v;
    v.path = path;
    v.suffix = suffix;
    v.what = what;
    return v;
}

// Reads the file a verdict is about, up to limit bytes; false, with the
// verdict's state set, when it is missing or cannot be read.
bool ReadForVerdict(SideFileVerdict& v, size_t limit, std::vector<uint8_t>& bytes, uint64_t& size) {
    switch (ReadSideFile(v.path, limit, bytes, size)) {
        case SideRead::Missing:
            v.state = SideFileState::Missing;
            return false;
        case SideRead::Unreadable:
            v.state = SideFileState::Unreadable;
            return false;
        case SideRead::Read:
            break;
    }
    return true;
}

// Judges a file that must hold exactly the bytes expected: describe names
// one value that differs.
template <typename Describe>
void JudgeExact(SideFileVerdict& v, const std::vector<uint8_t>& expected, const std::string& sizeNote,
                bool signedValues, Describe describe) {
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    if (!ReadForVerdict(v, expected.size(), bytes, size)) return;
    if (size != expected.size()) {
        v.state = SideFileState::Stale;
        v.disagreement = Say("it holds ", size, " bytes, not ", expected.size(), sizeNote);
        v.expected = expected.size();
        v.found = size;
        return;
    }
    v.disagreement = FirstDifference(bytes, expected, describe, signedValues, v);
    v.state = v.disagreement.empty() ? SideFileState::Agrees : SideFileState::Stale;
}

// Judges a postal-code file with its disagreement function.
template <typename Disagreement>
void JudgePostal(SideFileVerdict& v, size_t limit, Disagreement disagreement) {
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    if (!ReadForVerdict(v, limit, bytes, size)) return;
    // A file longer than the level's index is not read: the disagreement
    // functions look at the bytes only when the length is the level's.
    v.disagreement = size > limit
                         ? disagreement(nullptr, static_cast<size_t>(std::min<uint64_t>(size, SIZE_MAX)))
                         : disagreement(bytes.data(), bytes.size());
    v.state = v.disagreement.empty() ? SideFileState::Agrees : SideFileState::Stale;
}

}  // namespace

std::vector<SideFileVerdict> JudgeSideFiles(const CMapSource& level, const std::wstring& levelPath,
                                            bool indexes) {
    std::vector<SideFileVerdict> verdicts;
    if (!level.IsOpen()) return verdicts;
    // The checker reads the whole level.
    CMemMappedFile whole;
    if (!whole.OpenFile(level.Path().c_str(), true, 0, -1)) return verdicts;

    // The row index as the checker reads the level, not as the reader
    // builds it: a reader that builds it wrong writes it wrong beside every
    // level it writes.
    LevelLayout layout;
    const bool laidOut = ReadLevelLayout(whole.Bytes(), layout).message.empty();
    const std::vector<uint8_t> rowIndex =
        laidOut ? LayoutRowIndex(whole.Bytes(), layout) : std::vector<uint8_t>();
    if (!rowIndex.empty()) {
        SideFileVerdict v = Verdict(levelPath + kRowIndexSuffix, ".c", "row index file");
        const int32_t minX = LoadS32(level.Header() + kOffMinX), maxX = LoadS32(level.Header() + kOffMaxX);
        JudgeExact(v, rowIndex,
                   Say(" (R + 1 = ", rowIndex.size() / 4, " values for the header's x index bounds ", minX,
                       " to ", maxX, ")"),
                   false, [](size_t k, uint32_t got, uint32_t want) {
                       return Say("row index value ", k, " is ", got, ", the directory gives ", want);
                   });
        verdicts.push_back(std::move(v));
    }
    if (!indexes) return verdicts;

    {
        SideFileVerdict v = Verdict(levelPath + kLexSuffix, ".lex", "lexicon file");
        JudgeExact(v, ComputeLexicon(level), "", true, [](size_t s, uint32_t got, uint32_t want) {
            return Say("lexicon value ", s, " (pair ", PairName(s), ") is ", static_cast<int32_t>(got),
                       ", the town index gives ", static_cast<int32_t>(want));
        });
        verdicts.push_back(std::move(v));
    }

    // The postal-code index: a .pc when every code is a number, else a .pcl.
    const std::wstring pcPath = levelPath + kPostalSuffix;
    const std::wstring pclPath = pcPath + kPostalLexSuffix;
    std::vector<uint8_t> numeric;
    const bool isNumeric = ComputePostalTable(level, numeric);
    SideFileVerdict pc = Verdict(pcPath, ".pc", "postal-code index");
    SideFileVerdict pcl = Verdict(pclPath, ".pcl", "text postal-code index");
    if (isNumeric) {
        JudgePostal(pc, numeric.size(),
                    [&](const uint8_t* b, size_t n) { return PostalTableDisagreement(numeric, b, n); });
        pcl.otherForm = true;
        pcl.state = FileExists(pclPath.c_str()) ? SideFileState::Stale : SideFileState::Missing;
        pcl.disagreement = "every postal code of the level is a number: the level's index is the .pc";
    } else {
        const std::vector<PostalTown> listed = PostalLexTowns(level);
        JudgePostal(pcl, listed.size() * kPostalLexEntrySize,
                    [&](const uint8_t* b, size_t n) { return PostalLexTableDisagreement(listed, b, n); });
        // The first code that is not a number, for the message on a .pc.
        PostalTown textual;
        for (const PostalTown& t : CollectPostalTowns(level)) {
            if (!IsDecimalPostalCode(t.code)) {
                textual = t;
                break;
            }
        }
        pc.otherForm = true;
        pc.state = FileExists(pcPath.c_str()) ? SideFileState::Stale : SideFileState::Missing;
        pc.disagreement =
            Say("the code \"", textual.code, "\" of the town at position ", textual.position,
                " is not a number: the level's index is the .pcl (and readers take a .pc first)");
    }
    // The level's own form first; the other only when it lies there.
    SideFileVerdict& own = isNumeric ? pc : pcl;
    SideFileVerdict& other = isNumeric ? pcl : pc;
    verdicts.push_back(std::move(own));
    if (other.state != SideFileState::Missing) verdicts.push_back(std::move(other));
    return verdicts;
}

std::string StaleFileMessage(const SideFileVerdict& v) {
    const std::string name = os::Narrow(v.path.c_str());
    if (v.otherForm)
        return Say(name, ": a ", v.what, " of the other form lies beside the level, but ", v.disagreement,
                   "; the library leaves the file as it is and does not read it");
    return Say(
        name, ": the ", v.what, " is stale, it does not agree with the level: ", v.disagreement,
        "; the library leaves the file as it is and uses what it builds from the level (delete the file "
        "to have it written anew)");
}

Finding StaleFileFinding(const SideFileVerdict& v) {
    Finding f(StaleFileMessage(v));
    f.In(os::Narrow(v.path.c_str())).Compare(v.expected, v.found);
    if (v.offset) f.At(*v.offset);
    return f;
}

namespace {

// Reports one verdict; a missing file is reported by missing (given the
// file's name and the message).
template <typename Missing>
void ReportVerdict(const SideFileVerdict& v, Report& report, Missing missing) {
    const std::string name = os::Narrow(v.path.c_str());
    switch (v.state) {
        case SideFileState::Agrees:
            return;
        case SideFileState::Missing:
            missing(name, name + ": the " + v.what + " is missing");
            return;
        case SideFileState::Unreadable:
            report
                .Add(
                    name + ": the " + v.what +
                    " cannot be read (the library leaves it as it is and uses what it builds from the level)")
                .In(name);
            return;
        case SideFileState::Stale:
            report.Add(StaleFileFinding(v));
            return;
    }
}

}  // namespace

void CLevelScan::CheckRowIndex() {
    const int32_t minX = LoadS32(Bytes().Data() + kOffMinX), maxX = LoadS32(Bytes().Data() + kOffMaxX);
    const std::vector<SideFileVerdict> verdicts = JudgeSideFiles(m_source, m_path, false);
    if (verdicts.empty()) {
        Error(Say("the header's x index bounds (", minX, " to ", maxX, ") give no row index")).At(kOffMinX);
        return;
    }
    ReportVerdict(verdicts.front(), m_report, [&](const std::string& name, const std::string& message) {
        MissingIndex(message).In(name);
    });
}

// A source map gets its row indexes, lexicon and postal-code index the first
// time the library uses it, so their absence is only worth a note there; a
// cut-out map must have them, since the clip writes them.
Finding& CLevelScan::MissingIndex(const std::string& message) {
    if (CutOut()) return m_report.Add(message + " (a cut-out map always has it)");
    return m_report.Note(message + "; the library builds it when it first uses the map");
}

// Kept for callers that read one index file for a check of their own; false,
// with the finding reported, when there is none to check.
bool CLevelScan::ReadBaseIndex(const std::wstring& path, const std::string& name, const char* what,
                               std::vector<uint8_t>& bytes) {
    uint64_t size = 0;
    const SideRead state = ReadSideFile(path, SIZE_MAX, bytes, size);
    if (state == SideRead::Missing) {
        MissingIndex(name + ": the " + what + " is missing").In(name);
        return false;
    }
    if (state != SideRead::Read) {
        m_report.Add(name + ": the " + what + " cannot be read").In(name);
        return false;
    }
    return true;
}

void CLevelScan::CheckBaseIndexes() {
    const std::vector<SideFileVerdict> verdicts = JudgeSideFiles(m_source, m_path, true);
    // While a postal-code index of the other form lies there, the library
    // writes none of the level's form.
    const SideFileVerdict* otherForm = nullptr;
    for (const SideFileVerdict& v : verdicts) {
        if (v.otherForm) otherForm = &v;
    }
    for (const SideFileVerdict& v : verdicts) {
        if (v.suffix == ".c") continue;  // CheckRowIndex's
        if (otherForm && !v.otherForm && (v.suffix == ".pc" || v.suffix == ".pcl") &&
            v.state == SideFileState::Missing) {
            const std::string name = os::Narrow(v.path.c_str());
            const std::string message = name + ": the " + v.what + " is missing";
            if (CutOut())
                m_report.Add(message + " (a cut-out map always has it)").In(name);
            else
                m_report
                    .Note(message + "; the library writes none while " + os::Narrow(otherForm->path.c_str()) +
                          " lies there")
                    .In(name);
            continue;
        }
        ReportVerdict(v, m_report, [&](const std::string& name, const std::string& message) {
            MissingIndex(message).In(name);
        });
    }
}

void CheckOverviewIndexes(CLevelScan& level, Report& report) {
    for (const SideFileVerdict& v : JudgeSideFiles(level.Source(), level.Path(), true)) {
        if (v.suffix == ".c") continue;
        ReportVerdict(v, report, [](const std::string&, const std::string&) {});
    }
}

}  // namespace mapclip::check
