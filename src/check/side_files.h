// The files derived from a level that lie beside it: the row index (".c"),
// the lexicon (".lex") and the postal-code index (".pc", or ".pcl" when some
// code is not a number), each judged against the level as the library
// judges it before it uses one.
//
// A derived file agrees with its level when it holds what the library would
// build from the level (for the postal-code files: up to the order of towns
// with equal codes, which the format leaves open). One that does not is
// stale: the library leaves it as it is and works with the table it builds
// in memory, but any other reader of the map would trust it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/report.h"
#include "source/map_source.h"

namespace mapclip::check {

class CLevelScan;

enum class SideFileState {
    Missing,     // no file (a folder there counts as none: it cannot be read as one)
    Agrees,      // the file holds what the level gives
    Stale,       // the file does not agree with the level
    Unreadable,  // the file lies there but cannot be read
};

struct SideFileVerdict {
    std::wstring path;
    std::string suffix;  // ".c", ".lex", ".pc", ".pcl"
    const char* what;    // "row index file", "lexicon file", ...
    SideFileState state = SideFileState::Missing;
    // Stale: what disagrees, the first difference found (with a count of
    // the others where the file is a table of values).
    std::string disagreement;
    // Where in the file the disagreement lies, and the value the level gives
    // there and the one the file holds, when the judgement knows them.
    std::optional<uint64_t> offset;
    FindingValue expected, found;
    // The file is the index of the other postal-code form than the level's
    // (a .pcl beside a level whose codes are all numbers, or the reverse).
    bool otherForm = false;
};

// The verdicts on the files beside the level at levelPath, opened in level:
// the row index (when the header's bounds give one), and with indexes the
// lexicon and the postal-code index of the level's form, and the file of the
// other form when one lies there.
std::vector<SideFileVerdict> JudgeSideFiles(const CMapSource& level, const std::wstring& levelPath,
                                            bool indexes);

// The report's sentence for a stale file: what disagrees and what the
// library does with it.
std::string StaleFileMessage(const SideFileVerdict& verdict);
// That sentence as a finding, with the file, offset and values it knows.
Finding StaleFileFinding(const SideFileVerdict& verdict);

// The lexicon and postal-code files beside an overview level: the clip
// writes none beside a cut-out's overview levels, and the library builds
// them beside a source's the first time it uses the map, so only those that
// lie there are checked.
void CheckOverviewIndexes(CLevelScan& level, Report& report);

}  // namespace mapclip::check
