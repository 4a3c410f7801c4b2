/*
 * Turns a status into text for messages: the signed error-file value, then the name of its place
 * in brackets.
 */
#include "io/status.h"

#include <ostream>

namespace mapclip {

const char* PlaceName(StatusPlace place) {
    switch (place) {
        case StatusPlace::kNone:
            return "none";
        case StatusPlace::kSourceLevel:
            return "source level";
        case StatusPlace::kRowIndex:
            return "row index";
        case StatusPlace::kLexicon:
            return "lexicon";
        case StatusPlace::kPostalIndex:
            return "postal-code index";
        case StatusPlace::kLevelWriter:
            return "level writer";
        case StatusPlace::kNetwork:
            return "network writer";
        case StatusPlace::kRun:
            return "run";
    }
    // Reached only by a value outside the enumeration, since every enumerator returns above.
    return "unknown";
}

// Code 0xF001 from the network writer prints as "-4095 (network writer)".
std::ostream& operator<<(std::ostream& out, Status status) {
    return out << status.ErrorFileValue() << " (" << PlaceName(status.Place()) << ")";
}

}  // namespace mapclip
