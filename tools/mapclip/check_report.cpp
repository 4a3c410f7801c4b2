/*
 * Runs the map checker on a map named by its base path and prints the report it fills, problems
 * first and notes after; CheckMapFiles does both in one call.
 */
#include "mapclip/check_report.h"

#include "check/map_check.h"
#include "io/platform.h"
#include "mapclip/host.h"
#include "mapclip/text.h"

namespace mapclip::cli {

check::Report RunMapCheck(const MapPath& map, const MapPath* source,
                          const check::ProgressCallback& progress) {
    check::Report report;
    const std::wstring base = os::Widen(map.Base().c_str());
    // Without a source the map is checked on its own; with one, the source's base goes first and
    // the cut-out's second.
    if (source)
        check::CheckClippedMap(os::Widen(source->Base().c_str()), base, report, progress);
    else
        check::CheckMap(base, report, progress);
    return report;
}

// The checker's findings name files as narrow paths (the ANSI code page on
// Windows), shown as every other path is.
void PrintCheckReport(const check::Report& report, std::ostream& out) {
    for (const std::string& e : report.errors) out << ValidUtf8(host::DisplayPath(e)) << "\n";
    if (report.moreErrors) out << "... and " << report.moreErrors << " more problems\n";
    for (const std::string& n : report.notes) out << "note: " << ValidUtf8(host::DisplayPath(n)) << "\n";
    if (report.moreNotes) out << "note: ... and " << report.moreNotes << " more notes\n";
    if (report.lostTownPoints)
        out << "note: " << report.lostTownPoints << " kept named points lost their town entry\n";
    if (report.lostStreetLines)
        out << "note: " << report.lostStreetLines << " kept named lines lost their street entry\n";
}

// With 2 notes listed and moreNotes at 5 this gives 7. The lost town and street entries, which
// PrintCheckReport also prints as notes, are not added here.
size_t NoteCount(const check::Report& report) {
    return report.notes.size() + report.moreNotes;
}

size_t CheckMapFiles(const MapPath& map, const MapPath* source, std::ostream& out) {
    const check::Report report = RunMapCheck(map, source);
    PrintCheckReport(report, out);
    return report.ErrorCount();
}

}  // namespace mapclip::cli
