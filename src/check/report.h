// What a check of map files found: errors (the files are wrong), notes
// (worth knowing, not wrong) and the references a clip lost. Each finding
// holds its message and, where the check knows them, the file, the byte
// offset and the values it expected and found there.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mapclip::check {

// A value a finding names: a whole number, a text, or none.
class FindingValue {
public:
    FindingValue() = default;
    template <std::integral T>
    FindingValue(T number) : m_kind(Kind::Number), m_number(static_cast<int64_t>(number)) {}
    FindingValue(std::string text) : m_kind(Kind::Text), m_text(std::move(text)) {}
    FindingValue(const char* text) : m_kind(Kind::Text), m_text(text) {}

    bool IsNumber() const { return m_kind == Kind::Number; }
    bool IsText() const { return m_kind == Kind::Text; }
    int64_t Number() const { return m_number; }
    const std::string& Text() const { return m_text; }

private:
    enum class Kind { None, Number, Text };
    Kind m_kind = Kind::None;
    int64_t m_number = 0;
    std::string m_text;
};

struct Finding {
    Finding() = default;
    explicit Finding(std::string text) : message(std::move(text)) {}

    std::string message;             // the line the text report prints
    std::string file;                // the file it concerns; empty when none is
    std::optional<uint64_t> offset;  // the byte of that file, when known
    FindingValue expected;           // what the check wanted there
    FindingValue found;              // what it found instead

    // The setters return the finding, so that one call adds the finding
    // and says all it knows: Error(...).At(offset).Compare(want, have).
    Finding& In(std::string path) {
        file = std::move(path);
        return *this;
    }
    Finding& At(uint64_t byte) {
        offset = byte;
        return *this;
    }
    Finding& Compare(FindingValue want, FindingValue have) {
        expected = std::move(want);
        found = std::move(have);
        return *this;
    }
    Finding& Expected(FindingValue want) {
        expected = std::move(want);
        return *this;
    }
    Finding& Found(FindingValue have) {
        found = std::move(have);
        return *this;
    }
};

// A finding of another report passed on, its message behind prefix.
inline Finding PassedOn(const std::string& prefix, Finding finding) {
    finding.message.insert(0, prefix);
    return finding;
}

struct Report {
    // A badly damaged file could produce a finding for every record; past
    // this many, findings are only counted.
    static constexpr size_t kMaxMessages = 500;

    std::vector<Finding> errors;
    std::vector<Finding> notes;
    size_t moreErrors = 0;  // errors found but not stored
    size_t moreNotes = 0;

    // Named records the clip kept whose town entry (named points) or street
    // slot (named lines) holds -1, so that no search finds them through the
    // indexes any more.
    size_t lostTownPoints = 0;
    size_t lostStreetLines = 0;

    bool Ok() const { return errors.empty() && moreErrors == 0; }
    size_t ErrorCount() const { return errors.size() + moreErrors; }
    // Store a finding and return it for its details; past the cap, what they
    // return is a scratch finding that is then dropped.
    Finding& Add(std::string error) { return Add(Finding{std::move(error)}); }
    Finding& Add(Finding error);
    Finding& Note(std::string note) { return Note(Finding{std::move(note)}); }
    Finding& Note(Finding note);

    // True when some stored error contains text.
    bool Mentions(std::string_view text) const;
    // The stored errors, one a line, and a last line with the number of
    // those not stored.
    std::string Text() const;

private:
    Finding m_dropped;
};

// Concatenates the arguments as an output stream writes them; the checker's
// messages are built with it.
template <typename... Args>
std::string Say(const Args&... args) {
    std::ostringstream out;
    (out << ... << args);
    return out.str();
}

}  // namespace mapclip::check
