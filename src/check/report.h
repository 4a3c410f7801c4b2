// What a check of map files found: errors (the files are wrong), notes
// (worth knowing, not wrong) and the references a clip lost.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mapclip::check {

struct Report {
    // A badly damaged file could produce a finding for every record; past
    // this many, findings are only counted.
    static constexpr size_t kMaxMessages = 500;

    std::vector<std::string> errors;
    std::vector<std::string> notes;
    size_t moreErrors = 0;  // errors found but not stored
    size_t moreNotes = 0;

    // Named records the clip kept whose town entry (named points) or street
    // slot (named lines) holds -1, so that no search finds them through the
    // indexes any more.
    size_t lostTownPoints = 0;
    size_t lostStreetLines = 0;

    bool Ok() const { return errors.empty() && moreErrors == 0; }
    size_t ErrorCount() const { return errors.size() + moreErrors; }
    void Add(std::string error);
    void Note(std::string note);

    // True when some stored error contains text.
    bool Mentions(std::string_view text) const;
    // The stored errors, one a line, and a last line with the number of
    // those not stored.
    std::string Text() const;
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
