// What a clip tells its user: the full summary of one clip, the one line of
// a clip among several, and the same facts as JSON. The counts come from
// the files the cut-out holds, read back after the run; the tile answers
// are told beside them as what the region asked for.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "mapclip/clip_run.h"

namespace mapclip::cli {

// "L,T,R,B".
std::string RectWords(const ClipRect& r);
// How the region was given, with its bounds when it is no rectangle.
std::string RegionWords(const ClipRequest& request);

// The full summary of one clip (to out when it is done, else what went
// wrong to err), and the one line of a clip among several. Both end with
// the check's verdict when the cut-out was checked. Warnings and files
// that cannot be read back go to err.
void PrintClipSummary(const ClipRequest& request, const ClipResult& result, std::ostream& out,
                      std::ostream& err);
std::string ClipLine(const ClipRequest& request, const ClipResult& result);
// The warnings and read-back problems of a run that was done, to err.
void PrintClipWarnings(const ClipRequest& request, const ClipResult& result, std::ostream& err);
// The problems the check of the cut-out found, to err, as mapclip check
// prints them, after a line naming the cut-out; nothing when it found none.
void PrintCheckProblems(const ClipRequest& request, const ClipResult& result, std::ostream& err);

// One clip of a command, for the JSON report: its request and, when it
// ran, its result.
struct ClipReportEntry {
    const ClipRequest* request = nullptr;
    const ClipResult* result = nullptr;  // null: not cut (an earlier one was cancelled)
};

// The whole command's clips as one JSON document (written with
// nlohmann-json, as info's is): {"source": ..., "cuts": [{...}, ...],
// "exit_code": N}.
void PrintClipJson(const MapPath& source, const std::vector<ClipReportEntry>& entries, int exitCode,
                   std::ostream& out);

// One cut of that document, and the document made of cuts already built
// (by the child processes that cut them).
using ReportJson = nlohmann::ordered_json;
ReportJson ClipCutJson(const ClipRequest& request, const ClipResult* result);
void PrintClipJson(const MapPath& source, const std::vector<ReportJson>& cuts, int exitCode,
                   std::ostream& out);

}  // namespace mapclip::cli
