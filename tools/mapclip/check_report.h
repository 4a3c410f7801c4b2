// The map checker as the commands use it: a check of a map's files (on
// their own, or against the map they were cut from) and its findings
// printed one a line. mapclip check, clip --verify and demo all print
// through here, so a problem reads the same wherever it is found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "check/clip_check.h"
#include "check/progress.h"
#include "check/report.h"
#include "mapclip/map_files.h"

namespace mapclip::cli {

// Checks a map's files and, with source, the map against the one it was
// cut from (with the class threshold the clip was given, when known);
// progress, when given, hears how far the check has come.
check::Report RunMapCheck(const MapPath& map, const MapPath* source,
                          const check::ProgressCallback& progress = {},
                          int32_t threshold = check::kUnknownThreshold);

// Every problem a line, then the notes, each marked as such.
void PrintCheckReport(const check::Report& report, std::ostream& out);

// The report as one JSON document: the map (and source), the kind of map
// it was held to be, the verdict, and every problem and note with its file,
// byte offset, expected and found value (null where the check has none).
void PrintCheckReportJson(const MapPath& map, const MapPath* source, const check::Report& report,
                          std::ostream& out);

// When map's descriptor names a parent whose sizes are not those of
// source's .bin and .tns, a sentence that says so (naming both); empty
// when they agree or the descriptor does not tell.
std::string SourceMismatchWords(const MapPath& map, const MapPath& source);

// The number of notes, those only counted included.
size_t NoteCount(const check::Report& report);

// Checks and prints; returns the number of problems.
size_t CheckMapFiles(const MapPath& map, const MapPath* source, std::ostream& out);

}  // namespace mapclip::cli
