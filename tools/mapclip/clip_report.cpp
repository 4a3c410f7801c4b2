/*
 * Turns the outcome of a clip into text for people and JSON for programs. The word helpers at the
 * top build phrases that the full summary and the one-line form share, so both count and name
 * things alike. Each JSON cut comes from CutJson, whether it goes straight into a document, into a
 * child's report or into the parent's list for a region with no child report. The functions keep
 * no state: they read the request and the result, and write to the streams the caller hands in. A
 * finished cut is told on the output stream with its warnings on the error stream, while one that
 * is not done writes to the error stream alone.
 */
#include "mapclip/clip_report.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mapclip/check_report.h"
#include "mapclip/host.h"
#include "mapclip/staging.h"
#include "mapclip/text.h"

namespace mapclip::cli {
namespace {

// Indexed like the levels of the counts and like kLevels, so the three must keep one order. The
// summary pads each label to 18 characters by subtracting its length, and the longest here has 16;
// a label over 18 would make that unsigned subtraction wrap to a huge count.
const char* const kLevelLabels[3] = {"base level", "overview level 2", "overview level 1"};

// Only exactly 1 takes the singular, so zero reads "0 tiles".
std::string Count(uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The second number depends on the mode: 12 whole and 5 clipped give "12 tiles taken whole, 5
// clipped", while a whole-tiles run that left out 5 gives "12 tiles taken whole, 5 crossing the
// edge left out".
std::string AnswerWords(const ClipRequest& request, const ClipResult& r) {
    std::string words = Count(r.wholePresent, "tile", "tiles") + " taken whole";
    if (request.wholeTiles)
        words += ", " + std::to_string(r.leftOut) + " crossing the edge left out";
    else
        words += ", " + std::to_string(r.clippedPresent) + " clipped";
    return words;
}

// What the cut keeps of the record classes, and what no cut carries.
std::string ClassWords(const ClipRequest& request, const ClipResult& r) {
    std::string words = "kept records up to class " + std::to_string(kCarriedClassLimit) + " in whole tiles";
    // The threshold applies to clipped tiles alone, and a whole-tiles run has none to speak of.
    if (!request.wholeTiles)
        words += ", up to class " + std::to_string(request.threshold) + " in clipped tiles";
    // An absent number adds nothing, whereas a number of zero is still printed, as "0 records ...
    // are not carried by a cut".
    if (r.uncarried)
        words += "; " + Count(*r.uncarried, "record", "records") + " of class " +
                 std::to_string(kCarriedClassLimit + 1) + " and above " + (*r.uncarried == 1 ? "is" : "are") +
                 " not carried by a cut";
    return words;
}

// The numbers of an unreadable level are not printed, since they could be mistaken for those of an
// empty one.
std::string LevelWords(const LevelCounts& l) {
    if (!l.readable) return "cannot be read back";
    return Count(l.tiles, "tile", "tiles") + ", " + Count(l.records, "record", "records") + ", " +
           std::to_string(l.townsWithPoint) + " of " + Count(l.towns, "town", "towns") +
           " with their point, " + Count(l.streetRefs, "street reference", "street references");
}

std::string NetworkWords(const NetworkCounts& n) {
    if (!n.readable) return "cannot be read back";
    return Count(n.tiles, "tile", "tiles") + ", " + Count(n.nodes, "node", "nodes") + ", " +
           Count(n.links, "link", "links");
}

std::string ProblemWords(size_t problems) {
    return problems == 0 ? std::string("no problems")
                         : std::to_string(problems) + (problems == 1 ? " problem" : " problems");
}

// Summed in 64 bits, so that files which together pass 4 GiB do not wrap the total.
uint64_t TotalSize(const ClipResult& r) {
    uint64_t total = 0;
    for (const auto& f : r.written) total += f.second;
    return total;
}

using Json = nlohmann::ordered_json;

// Paths and names are narrow text; the document takes UTF-8.
std::string Text(const std::string& narrow) {
    return ValidUtf8(host::DisplayPath(narrow));
}

// These strings are values in the JSON, so changing one changes what its readers must match. The
// switch has no default, which lets a compiler warn of an outcome not listed; the return after it
// serves a value outside the enumeration. A region without a result gets "not_cut" from CutJson
// instead.
const char* OutcomeName(ClipOutcome outcome) {
    switch (outcome) {
        case ClipOutcome::Done:
            return "done";
        case ClipOutcome::Cancelled:
            return "cancelled";
        case ClipOutcome::Stopped:
            return "stopped";
        case ClipOutcome::SourceIsCutOut:
            return "source_is_cut_out";
        case ClipOutcome::NoDescriptor:
            return "no_descriptor";
        case ClipOutcome::SideFilesFailed:
            return "side_files_failed";
        case ClipOutcome::Failed:
            return "failed";
        case ClipOutcome::Refused:
            return "refused";
        case ClipOutcome::Unexpected:
            return "unexpected";
        case ClipOutcome::NotStarted:
            return "not_started";
        case ClipOutcome::NotPlaced:
            return "not_placed";
    }
    return "unexpected";
}

Json TextList(const std::vector<std::string>& items) {
    Json list = Json::array();
    for (const std::string& item : items) list.push_back(Text(item));
    return list;
}

// Keys appear in the order they are set here, because ordered_json keeps insertion order. A null
// result stands for a region that was never run: the object then ends after the request's own
// fields, the outcome and the message, with no exit_code.
Json CutJson(const ClipRequest& request, const ClipResult* r) {
    Json cut;
    cut["target"] = Text(request.target.Base());
    cut["name"] = Text(request.visibleName);
    cut["region"] = Text(RegionWords(request));
    const ClipRect& b = request.region.Bounds();
    // Pairs that begin with a string make a JSON object, so the bounds are named; the plain
    // numbers given for "swept" below make an array in the order left, top, right, bottom.
    cut["region_bounds"] = {{"left", b.left}, {"top", b.top}, {"right", b.right}, {"bottom", b.bottom}};
    cut["whole_tiles"] = request.wholeTiles;
    cut["threshold"] = request.threshold;
    if (!r) {
        cut["outcome"] = "not_cut";
        cut["message"] = "not cut, the run was cancelled";
        return cut;
    }
    cut["result"] = r->result;
    cut["outcome"] = OutcomeName(r->outcome);
    cut["message"] = Text(r->explanation);
    cut["exit_code"] = ExitCodeOf(*r);
    cut["seconds"] = r->seconds;
    // The library's error text is made valid UTF-8 but does not pass through DisplayPath as the
    // names and paths do. Null says there was no such text.
    cut["error_file"] = r->errorFile.empty() ? Json(nullptr) : Json(ValidUtf8(r->errorFile));
    // Null means that no number is known, which a reader must keep apart from 0.
    cut["uncarried_records"] = r->uncarried ? Json(*r->uncarried) : Json(nullptr);
    cut["answers"] = {{"asked", r->asked},
                      {"whole", r->wholePresent},
                      {"clipped", r->clippedPresent},
                      {"left_out", r->leftOut}};
    // Set only when the sweep was narrowed. The keys "levels", "network", "problems", "notes" and
    // "verified" are likewise left out when there is nothing behind them, so readers must test for
    // them.
    if (r->narrowed) {
        const ClipRect& w = *r->narrowed;
        cut["swept"] = {w.left, w.top, w.right, w.bottom};
    }
    if (r->counts) {
        Json levels = Json::array();
        for (int k = 0; k < 3; ++k) {
            const LevelCounts& l = r->counts->levels[k];
            Json level;
            level["file"] = Text(request.target.File(kLevels[k].suffix));
            level["readable"] = l.readable;
            // An unreadable level keeps its place in the list with its file name and "readable"
            // false, so the array has three entries in the order of kLevels.
            if (l.readable) {
                level["tiles"] = l.tiles;
                level["records"] = l.records;
                level["towns"] = l.towns;
                level["towns_with_point"] = l.townsWithPoint;
                level["street_refs"] = l.streetRefs;
            }
            levels.push_back(std::move(level));
        }
        cut["levels"] = std::move(levels);
        const NetworkCounts& n = r->counts->network;
        Json network;
        network["file"] = Text(request.target.File(".tns"));
        network["readable"] = n.readable;
        if (n.readable) {
            network["tiles"] = n.tiles;
            network["nodes"] = n.nodes;
            network["links"] = n.links;
        }
        cut["network"] = std::move(network);
        cut["problems"] = TextList(r->counts->problems);
    }
    Json files = Json::array();
    for (const auto& [path, size] : r->written) files.push_back({{"file", Text(path)}, {"size", size}});
    cut["files"] = std::move(files);
    cut["removed"] = TextList(r->removed);
    cut["warnings"] = TextList(r->warnings);
    // Unlike "warnings" and "removed", which are written even as empty arrays, this key is missing
    // when there are no notes.
    if (!r->notes.empty()) cut["notes"] = TextList(r->notes);
    if (r->check) cut["verified"] = {{"problems", r->check->ErrorCount()}, {"notes", NoteCount(*r->check)}};
    return cut;
}

}  // namespace

std::string RectWords(const ClipRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The rfind with position 0 is a test for a prefix: it looks at the start of the text and nowhere
// else. Other kinds of region get their bounds added, as in ", bounds 10,50,20,40".
std::string RegionWords(const ClipRequest& request) {
    std::string words = request.regionText;
    if (words.rfind("rectangle", 0) == 0) return words;  // its bounds are the rectangle
    words += ", bounds " + RectWords(request.region.Bounds());
    return words;
}

// Meant for a cut whose outcome is Done, as the line for each problem says that the library
// reported it so. Callers check the outcome first.
void PrintClipWarnings(const ClipRequest& request, const ClipResult& r, std::ostream& err) {
    (void)request;
    for (const std::string& n : r.notes) err << "mapclip clip: note: " << n << "\n";
    for (const std::string& w : r.warnings) err << "mapclip clip: warning: " << w << "\n";
    if (r.counts) {
        for (const std::string& p : r.counts->problems)
            err << "mapclip clip: " << p << " (the library reported the cut as done)\n";
    }
}

// For a cut that is not done nothing goes to out, so ReportJobClip can pass a stream without a
// buffer and still get the full message on err.
void PrintClipSummary(const ClipRequest& request, const ClipResult& r, std::ostream& out, std::ostream& err) {
    if (r.outcome != ClipOutcome::Done) {
        for (const std::string& n : r.notes) err << "mapclip clip: note: " << n << "\n";
        err << "mapclip clip: " << request.source.Display() << " -> " << request.target.Display() << ": "
            << r.explanation << "\n";
        if (!r.errorFile.empty()) {
            size_t start = 0;
            // A last line without a newline ends at the end of the text, and the step past it then
            // stops the loop. For "a\r\nb" the first pass prints "a" and moves to 3, the second
            // prints "b" and moves to 5, beyond the size of 4.
            while (start < r.errorFile.size()) {
                size_t end = r.errorFile.find('\n', start);
                if (end == std::string::npos) end = r.errorFile.size();
                std::string line = r.errorFile.substr(start, end - start);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                err << "    " << ValidUtf8(line) << "\n";
                start = end + 1;
            }
            const std::string words = DescribeErrorFile(r.errorFile, r.cancelled);
            if (!words.empty()) err << "  that is: " << words << "\n";
        }
        return;
    }
    out << "clipped " << request.source.Display() << " into " << request.target.Display() << " in "
        << HumanDuration(r.seconds) << "\n";
    // The name is narrow text, as the descriptor holds it (the ANSI code
    // page on Windows): shown as info shows the descriptor.
    out << "  name      " << ValidUtf8(host::DisplayPath(request.visibleName)) << "\n";
    out << "  region    " << RegionWords(request) << "\n";
    out << "  mode      "
        << (request.wholeTiles
                ? "whole tiles only (tiles crossing the region's edge are left out)"
                : "tiles crossing the region's edge are clipped, keeping records up to class " +
                      std::to_string(request.threshold))
        << "\n";
    out << "  classes   " << ClassWords(request, r) << "\n";
    if (r.narrowed)
        out << "  swept     " << RectWords(*r.narrowed)
            << ", the part of the region's bounds that the map covers\n";
    out << "  answers   " << AnswerWords(request, r) << " (" << r.asked << " grid places asked)\n";
    if (r.counts) {
        for (int k = 0; k < 3; ++k) {
            const std::string label = kLevelLabels[k];
            out << (k == 0 ? "  holds     " : "            ") << label << std::string(18 - label.size(), ' ')
                << LevelWords(r.counts->levels[k]) << "\n";
        }
        out << "            network           " << NetworkWords(r.counts->network) << "\n";
    }
    size_t width = 0;
    // Measured on the displayed path, the same form the next loop prints. Measuring the stored one
    // could leave a path longer than the width, and the unsigned padding would wrap. With paths of
    // 20 and 16 bytes the paddings are 2 and 6.
    for (const auto& f : r.written) width = std::max(width, host::DisplayPath(f.first).size());
    for (size_t i = 0; i < r.written.size(); ++i) {
        const std::string path = host::DisplayPath(r.written[i].first);
        out << (i == 0 ? "  written   " : "            ") << path << std::string(width - path.size() + 2, ' ')
            << HumanSize(r.written[i].second) << "\n";
    }
    out << "            " << r.written.size() << " files, " << HumanSize(TotalSize(r)) << "\n";
    // The library copies every side file of the source's folder, another
    // map's too: say so where they are listed.
    size_t sideFiles = 0;
    for (const auto& f : r.written) sideFiles += IsSideFileName(f.first) ? 1 : 0;
    if (sideFiles > 0)
        out << "            (" << sideFiles << " side " << (sideFiles == 1 ? "file" : "files")
            << ": every .tma and .tst of the source's folder is copied, other maps' too)\n";
    for (size_t i = 0; i < r.removed.size(); ++i)
        out << (i == 0 ? "  removed   " : "            ") << host::DisplayPath(r.removed[i])
            << (i == 0 ? "  (of the old cut, which the new one does not have)" : "") << "\n";
    if (r.check) {
        out << "  verified  " << ProblemWords(r.check->ErrorCount()) << " against "
            << request.source.Display();
        // Notes are no faults; the check command lists them.
        const size_t notes = NoteCount(*r.check);
        // Notes are mentioned only beside a check that is Ok; otherwise the line gives just the
        // number of problems, and PrintCheckProblems lists them.
        if (r.check->Ok() && notes > 0)
            out << " (" << notes << (notes == 1 ? " note" : " notes") << ", which mapclip check lists)";
        out << "\n";
    }
    PrintClipWarnings(request, r, err);
}

// Returned without a line end, since it also travels as the "line" string of a child's report; the
// parent adds the newline when it prints it.
std::string ClipLine(const ClipRequest& request, const ClipResult& r) {
    std::string line = request.target.Display() + ": ";
    if (r.outcome != ClipOutcome::Done) {
        line += r.explanation;
        const std::string words = DescribeErrorFile(r.errorFile, r.cancelled);
        if (!words.empty()) line += " " + words;
        return line;
    }
    line += "done: ";
    // Counts are quoted only if all could be read. The other branch also serves a result that has
    // no counts at all.
    if (r.counts && r.counts->Readable()) {
        const LevelCounts& base = r.counts->levels[0];
        const NetworkCounts& n = r.counts->network;
        line += Count(base.tiles, "tile", "tiles") + " (" + AnswerWords(request, r) + "), " +
                Count(base.records, "record", "records") + ", " + std::to_string(base.townsWithPoint) +
                " of " + Count(base.towns, "town", "towns") + " with their point, " +
                Count(n.nodes, "node", "nodes") + ", " + Count(n.links, "link", "links");
    } else {
        line += AnswerWords(request, r) + ", the files cannot all be read back";
    }
    line += "; " + std::to_string(r.written.size()) + " files (" + HumanSize(TotalSize(r)) + "), " +
            HumanDuration(r.seconds);
    if (r.check) line += "; verified: " + ProblemWords(r.check->ErrorCount());
    return line;
}

// Silent when no check was made or when it found nothing wrong, so callers need not test for
// either.
void PrintCheckProblems(const ClipRequest& request, const ClipResult& r, std::ostream& err) {
    if (!r.check || r.check->Ok()) return;
    err << "mapclip clip: " << request.target.Display() << ": the check against " << request.source.Display()
        << " found " << ProblemWords(r.check->ErrorCount()) << ":\n";
    PrintCheckReport(*r.check, err);
}

// An entry's request must not be null, as it is dereferenced; its result may be, and then reads
// "not_cut". The entries become finished cuts and go through the other overload, so both ways give
// the same document.
void PrintClipJson(const MapPath& source, const std::vector<ClipReportEntry>& entries, int exitCode,
                   std::ostream& out) {
    std::vector<ReportJson> cuts;
    for (const ClipReportEntry& e : entries) cuts.push_back(CutJson(*e.request, e.result));
    PrintClipJson(source, cuts, exitCode, out);
}

ReportJson ClipCutJson(const ClipRequest& request, const ClipResult* result) {
    return CutJson(request, result);
}

void PrintClipJson(const MapPath& source, const std::vector<ReportJson>& cuts, int exitCode,
                   std::ostream& out) {
    Json doc;
    doc["source"] = Text(source.Base());
    doc["cuts"] = cuts;
    // The code of the whole run, beside the one each cut with a result carries: one failed region
    // out of three gives 1 here, while the two good cuts keep 0.
    doc["exit_code"] = exitCode;
    // With the replace handler a byte sequence that is not UTF-8 becomes a replacement character;
    // the default handler would throw and lose the whole document.
    out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

}  // namespace mapclip::cli
