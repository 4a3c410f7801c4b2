/*
 * Runs the map checker over a map, alone or against its source, and turns the report into text
 * lines or one JSON document. RunMapCheck yields the report, which the two printers only read.
 * SourceMismatchWords compares the parent sizes in a map's descriptor with the source's files, and
 * the JSON printer includes its sentence. CheckMapFiles joins the check and the text output.
 */
#include "mapclip/check_report.h"

#include <nlohmann/json.hpp>

#include "check/map_check.h"
#include "check/map_kind.h"
#include "io/platform.h"
#include "mapclip/host.h"
#include "mapclip/map_info.h"
#include "mapclip/text.h"

namespace mapclip::cli {

// A source selects the comparison of the two maps; without one the map is checked on its own and
// threshold goes unused. The checker takes wide paths, hence the widened bases.
check::Report RunMapCheck(const MapPath& map, const MapPath* source, const check::ProgressCallback& progress,
                          int32_t threshold) {
    check::Report report;
    const std::wstring base = os::Widen(map.Base().c_str());
    if (source)
        check::CheckClippedMap(os::Widen(source->Base().c_str()), base, report, progress, threshold);
    else
        check::CheckMap(base, report, progress);
    return report;
}

// The checker's findings name files as narrow paths (the ANSI code page on
// Windows), shown as every other path is.
void PrintCheckReport(const check::Report& report, std::ostream& out) {
    for (const check::Finding& e : report.errors) out << ValidUtf8(host::DisplayPath(e.message)) << "\n";
    if (report.moreErrors) out << "... and " << report.moreErrors << " more problems\n";
    for (const check::Finding& n : report.notes)
        out << "note: " << ValidUtf8(host::DisplayPath(n.message)) << "\n";
    if (report.moreNotes) out << "note: ... and " << report.moreNotes << " more notes\n";
    if (report.lostTownPoints)
        out << "note: " << report.lostTownPoints << " kept named points lost their town entry\n";
    if (report.lostStreetLines)
        out << "note: " << report.lostStreetLines << " kept named lines lost their street entry\n";
}

namespace {

using Json = nlohmann::ordered_json;

// Texts of a finding come from the files (names) or name them (paths): shown
// as the text report shows them, and valid UTF-8 whatever they hold.
Json JsonText(const std::string& text) {
    return ValidUtf8(host::DisplayPath(text));
}

// Unlike JsonText this leaves out DisplayPath, so a text value is only made valid UTF-8 and not
// converted as a path.
Json JsonValue(const check::FindingValue& v) {
    if (v.IsNumber()) return v.Number();
    if (v.IsText()) return ValidUtf8(v.Text());
    return nullptr;
}

Json JsonFindings(const std::vector<check::Finding>& findings) {
    // Starts as an array so that an empty list of findings prints as [] and not as null.
    Json list = Json::array();
    for (const check::Finding& f : findings) {
        // The pairs in braces become one object. The offset is tested for presence, so an offset
        // of 0 is printed as 0 and only an absent one as null.
        list.push_back({{"file", f.file.empty() ? Json() : JsonText(f.file)},
                        {"offset", f.offset ? Json(*f.offset) : Json()},
                        {"expected", JsonValue(f.expected)},
                        {"found", JsonValue(f.found)},
                        {"message", JsonText(f.message)}});
    }
    return list;
}

}  // namespace

void PrintCheckReportJson(const MapPath& map, const MapPath* source, const check::Report& report,
                          std::ostream& out) {
    // Against its source a map is held to the writer's rules whatever its
    // header says; on its own its base level tells.
    const bool cutOut =
        source || check::KindOfMap(os::Widen(map.File(".bin").c_str())) == check::MapKind::CutOut;
    const std::string mismatch = source ? SourceMismatchWords(map, *source) : std::string();
    const Json doc = {{"map", ValidUtf8(map.Display())},
                      {"source", source ? Json(ValidUtf8(source->Display())) : Json()},
                      {"source_mismatch", mismatch.empty() ? Json() : Json(mismatch)},
                      {"kind", cutOut ? "cut-out" : "source"},
                      {"ok", report.Ok()},
                      {"problems", report.ErrorCount()},
                      {"errors", JsonFindings(report.errors)},
                      {"more_errors", report.moreErrors},
                      {"notes", JsonFindings(report.notes)},
                      {"more_notes", report.moreNotes},
                      {"lost_town_points", report.lostTownPoints},
                      {"lost_street_lines", report.lostStreetLines}};
    // dump throws on text that is not valid UTF-8, so names and messages have to pass ValidUtf8
    // before they reach doc.
    out << doc.dump(2) << "\n";
}

std::string SourceMismatchWords(const MapPath& map, const MapPath& source) {
    std::string parent, binSize, tnsSize;
    for (const auto& [key, value] : ReadDescriptorValues(map)) {
        if (key == "parent.name") parent = value;
        if (key == "parent.bin_size") binSize = value;
        if (key == "parent.tns_size") tnsSize = value;
    }
    // With neither size recorded there is nothing to compare; a parent name alone does not count
    // as a mismatch.
    if (binSize.empty() && tnsSize.empty()) return {};
    // Sizes are compared as text, and "missing" equals no recorded number, so an absent file
    // counts as a mismatch.
    const auto sizeOf = [](const std::string& path) {
        const auto size = FileSize(path);
        return size ? std::to_string(*size) : std::string("missing");
    };
    const std::string bin = sizeOf(source.File(".bin")), tns = sizeOf(source.File(".tns"));
    // A size that was not recorded cannot disagree: with only a .bin size of 5000 recorded, a
    // source .bin of 5000 bytes is enough.
    if ((binSize.empty() || binSize == bin) && (tnsSize.empty() || tnsSize == tns)) return {};
    return map.DisplayFile(".ini") + " names the map it was cut from: " +
           (parent.empty() ? std::string("its .bin") : ValidUtf8(host::DisplayPath(parent))) + " of " +
           binSize + " bytes and a .tns of " + tnsSize + " bytes; " + source.DisplayFile(".bin") + " has " +
           bin + " and its .tns " + tns + ", so " + source.Display() +
           " is not that map and what follows compares the cut with another map";
}

// The lost point and line counts are left out, though PrintCheckReport prints them as notes: 3
// notes, 2 more and 4 lost points give 5.
size_t NoteCount(const check::Report& report) {
    return report.notes.size() + report.moreNotes;
}

// Passes no threshold, so a comparison with source runs with kUnknownThreshold.
size_t CheckMapFiles(const MapPath& map, const MapPath* source, std::ostream& out) {
    const check::Report report = RunMapCheck(map, source);
    PrintCheckReport(report, out);
    return report.ErrorCount();
}

}  // namespace mapclip::cli
