/*
 * Errors and notes fill separate lists, each with its own cap and overflow counter: after 503
 * errors, Text() gives 500 lines and "... and 3 more errors".
 */
#include "check/report.h"

namespace mapclip::check {

void Report::Add(std::string error) {
    if (errors.size() < kMaxMessages)
        errors.push_back(std::move(error));
    else
        ++moreErrors;
}

void Report::Note(std::string note) {
    if (notes.size() < kMaxMessages)
        notes.push_back(std::move(note));
    else
        ++moreNotes;
}

// Once moreErrors is above 0, false no longer proves that no such error was found.
bool Report::Mentions(std::string_view text) const {
    for (const std::string& e : errors) {
        if (e.find(text) != std::string::npos) return true;
    }
    return false;
}

std::string Report::Text() const {
    std::string out;
    for (const std::string& e : errors) out.append(e).push_back('\n');
    if (moreErrors) out.append(Say("... and ", moreErrors, " more errors\n"));
    return out;
}

}  // namespace mapclip::check
