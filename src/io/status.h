// Status: what every operation of the library returns.
//
// A status is two small values and no heap: the numeric code that the
// error file shows (0 for success) and the place it arose, so that two
// places that share a value ("4" of the row index and "4" of the lexicon)
// stay apart inside the library while the error file prints the value as
// it always has. The code is the low 16 bits of a 32-bit result; the
// network writer's codes (0xF0xx) print as negative numbers.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <type_traits>

namespace mapclip {

// Where a status arose: the reader or writer, or the step, that set it.
enum class StatusPlace : uint8_t {
    kNone,         // success
    kSourceLevel,  // reading a level file
    kRowIndex,     // a level's row index file
    kLexicon,      // a level's lexicon, or the town and street search
    kPostalIndex,  // a level's postal-code index
    kLevelWriter,  // writing a level file of the cut-out map
    kNetwork,      // the network (.tns) writer
    kRun,          // the run itself: its set-up, its sweep
};

// A static text naming the place, for messages.
const char* PlaceName(StatusPlace place);

class Status {
public:
    constexpr Status() = default;
    // Code 0 is success wherever it comes from.
    constexpr Status(uint16_t code, StatusPlace place)
        : m_code(code), m_place(code ? place : StatusPlace::kNone) {}

    constexpr bool Ok() const { return m_code == 0; }
    constexpr uint16_t Code() const { return m_code; }
    constexpr StatusPlace Place() const { return m_place; }
    // The value the error file prints: the code as a signed 16-bit number.
    constexpr int32_t ErrorFileValue() const { return static_cast<int16_t>(m_code); }

    // Two statuses are the same when code and place agree.
    friend constexpr bool operator==(Status a, Status b) = default;
    // A status compared with a bare number compares its code.
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
    friend constexpr bool operator==(Status a, T code) {
        return static_cast<int64_t>(a.m_code) == static_cast<int64_t>(code);
    }

private:
    uint16_t m_code = 0;
    StatusPlace m_place = StatusPlace::kNone;
};

inline constexpr Status kStatusOk{};

// "code (place)", for test output and messages.
std::ostream& operator<<(std::ostream& out, Status status);

}  // namespace mapclip
