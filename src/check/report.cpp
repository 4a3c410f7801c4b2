/*
 * Stores findings up to a cap for each list and only counts the rest.
 */
#include "check/report.h"

namespace mapclip::check {

Finding& Report::Add(Finding error) {
    // The reference points into the vector, and a later Add may move its elements, so fill in the
    // details at once.
    if (errors.size() < kMaxMessages) return errors.emplace_back(std::move(error));
    ++moreErrors;
    // Callers can still chain setters; the next dropped finding overwrites this one.
    m_dropped = std::move(error);
    return m_dropped;
}

Finding& Report::Note(Finding note) {
    if (notes.size() < kMaxMessages) return notes.emplace_back(std::move(note));
    ++moreNotes;
    m_dropped = std::move(note);
    return m_dropped;
}

bool Report::Mentions(std::string_view text) const {
    for (const Finding& e : errors) {
        if (e.message.find(text) != std::string::npos) return true;
    }
    return false;
}

std::string Report::Text() const {
    std::string out;
    for (const Finding& e : errors) out.append(e.message).push_back('\n');
    if (moreErrors) out.append(Say("... and ", moreErrors, " more errors\n"));
    return out;
}

}  // namespace mapclip::check
