// The run's steps and the error file that names them.
//
// A failed run leaves one record beside its target, two lines of text:
//
//   Fehlercode: C,  linf: S,  lstep: T,   lrep: A,   tid: TILE
//   m_errorInfo=P
//
// C  the failing status as a signed 16-bit number
// S  the run's step (RunStep below)
// T  the part of the tile the sweep was at (TilePart below), -1 before it
// A  the host's last tile answer, -1 before the first
// P  the network writer's phase (1 its tiles, 2 to 10 its sections)
//
// The spacing is the file's own and stays as it is. The run writes it
// through FormatErrorFile; hosts and tests read it with ParseErrorFile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mapclip {

// The run's steps, by the number the error file shows. The levels are taken
// coarsest first (overview 1, overview 2, base), so a step that goes
// through the three has three numbers, and the copy passes twelve.
enum class RunStep : int32_t {
    kSetUp = 0,          // opening the source, then preparing the target's files
    kCutOutTest = 1,     // whether the source is itself a cut-out map
    kFirstHeader = 2,    // 2 to 4: a level's header
    kFirstCopyPass = 5,  // 5 to 16: a level's four copy passes
    kLastCopyPass = 16,  // the base level's street index, and the sweep after it
    kFirstFinish = 17,   // 17 to 19: finishing a level, and placing its files
    kNetwork = 20,       // writing the network file, and placing it
    kClose = 21,         // closing the files
    kDescriptor = 22,    // writing the descriptor
    kSideFiles = 23,     // copying the side files
};

inline constexpr int32_t kCopyPassesPerLevel = 4;

// The step of the nth level of the run (0 to 2) in a step that takes each.
constexpr RunStep HeaderStep(size_t n) {
    return static_cast<RunStep>(static_cast<int32_t>(RunStep::kFirstHeader) + static_cast<int32_t>(n));
}
constexpr RunStep CopyPassStep(size_t n, int32_t pass) {
    return static_cast<RunStep>(static_cast<int32_t>(RunStep::kFirstCopyPass) +
                                static_cast<int32_t>(n) * kCopyPassesPerLevel + pass);
}
constexpr RunStep FinishStep(size_t n) {
    return static_cast<RunStep>(static_cast<int32_t>(RunStep::kFirstFinish) + static_cast<int32_t>(n));
}

// The part of a tile the sweep is at.
enum class TilePart : int32_t {
    kNone = -1,      // no tile taken yet
    kOverview1 = 1,  // its overview 1 tile, whole
    kOverview2 = 2,  // its overview 2 tile, whole
    kBase = 3,       // the base tile
    kNetwork = 4,    // its network
    kDone = 5,       // all of it
};

// One error file's record.
struct ErrorRecord {
    int32_t code = 0;
    int32_t step = static_cast<int32_t>(RunStep::kSetUp);
    int32_t tilePart = static_cast<int32_t>(TilePart::kNone);
    int32_t answer = -1;
    int32_t tile = 0;
    int32_t errorInfo = 0;

    void Enter(RunStep s) { step = static_cast<int32_t>(s); }
    void Enter(TilePart part) { tilePart = static_cast<int32_t>(part); }
    // Whether the sweep had begun: a tile was asked about or taken.
    bool InSweep() const { return answer != -1 || tilePart != static_cast<int32_t>(TilePart::kNone); }
};

inline std::string FormatErrorFile(const ErrorRecord& r) {
    char text[160];
    const int length = std::snprintf(
        text, sizeof text, "Fehlercode: %i,  linf: %i,  lstep: %i,   lrep: %i,   tid: %i\nm_errorInfo=%li",
        static_cast<int>(r.code), static_cast<int>(r.step), static_cast<int>(r.tilePart),
        static_cast<int>(r.answer), static_cast<int>(r.tile), static_cast<long>(r.errorInfo));
    return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

namespace error_file_detail {

// The integer after key, from where the last one ended; false when the key
// or its number is not there.
inline bool Field(const char*& at, const char* key, int32_t& value) {
    const char* found = std::strstr(at, key);
    if (!found) return false;
    const char* start = found + std::strlen(key);
    char* end = nullptr;
    const long long read = std::strtoll(start, &end, 10);
    if (end == start || read < INT32_MIN || read > INT32_MAX) return false;
    value = static_cast<int32_t>(read);
    at = end;
    return true;
}

}  // namespace error_file_detail

// Reads a record back: the number of its fields read, in their order (6 for
// a whole record, 0 for a text that is no error file). The fields from the
// first that is missing on keep their defaults.
inline int ParseErrorFile(const std::string& text, ErrorRecord& record) {
    record = ErrorRecord{};
    constexpr const char* kFirst = "Fehlercode:";
    if (text.compare(0, std::strlen(kFirst), kFirst) != 0) return 0;
    const struct {
        const char* key;
        int32_t* value;
    } fields[] = {{kFirst, &record.code},    {"linf:", &record.step}, {"lstep:", &record.tilePart},
                  {"lrep:", &record.answer}, {"tid:", &record.tile},  {"m_errorInfo=", &record.errorInfo}};
    const char* at = text.c_str();
    int read = 0;
    for (const auto& field : fields) {
        if (!error_file_detail::Field(at, field.key, *field.value)) break;
        ++read;
    }
    return read;
}

// The words for a step, as a host tells it. Step 16 is both the base level's
// last copy pass and the sweep that follows; inSweep tells them apart.
inline const char* StepWords(int32_t step, bool inSweep) {
    auto is = [step](RunStep s) { return step == static_cast<int32_t>(s); };
    if (is(RunStep::kSetUp)) return "setting up: opening the source map and the target's files";
    if (is(RunStep::kCutOutTest)) return "checking whether the source is a cut-out map";
    if (step >= static_cast<int32_t>(RunStep::kFirstHeader) &&
        step < static_cast<int32_t>(RunStep::kFirstCopyPass))
        return "copying the level headers";
    if (is(RunStep::kLastCopyPass) && inSweep) return "the tile sweep";
    if (step >= static_cast<int32_t>(RunStep::kFirstCopyPass) &&
        step <= static_cast<int32_t>(RunStep::kLastCopyPass))
        return "copying the name texts, prefixes and indexes";
    if (step >= static_cast<int32_t>(RunStep::kFirstFinish) && step < static_cast<int32_t>(RunStep::kNetwork))
        return "finishing the levels";
    if (is(RunStep::kNetwork)) return "writing the network file";
    if (is(RunStep::kClose)) return "closing the files";
    if (is(RunStep::kDescriptor)) return "writing the descriptor";
    if (is(RunStep::kSideFiles)) return "copying the side files";
    return "an unknown step";
}

}  // namespace mapclip
