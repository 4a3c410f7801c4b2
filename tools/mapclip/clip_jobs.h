// The regions of a regions file, each cut by a copy of this program in a
// process of its own, up to --jobs of them at a time. The library's
// module-wide state (among it the phase counter its error file shows) is
// then never shared between two runs, and runs go side by side.
//
// The child is `mapclip clip SOURCE TARGET` for one region, with the
// hidden --job-report: it cuts as a single clip does, writes to standard
// error what the regions file's clip would write there for that region,
// and ends with one JSON object on standard output:
//   {"line": "<the region's summary line>" or null, "cut": {<as clip --json
//    has it>}, "exit_code": N}
// The parent prints each region's line as the region ends (stderr first),
// gathers the cuts for --json, and names the regions that failed.
#pragma once

#include <string>
#include <vector>

#include "mapclip/clip_run.h"
#include "mapclip/commands.h"

namespace mapclip::cli {

// The parent's side: requests checked and their targets prepared. Returns
// the exit code: 130 when cancelled, 1 when any region failed, else 0.
int RunClipJobs(const std::vector<ClipRequest>& requests, const MapPath& source, const ClipOptions& options,
                Console& console);

// The child's side: one request, cut and reported as above.
int ReportJobClip(ClipMapFunction clipMap, const ClipRequest& request, const SourceFacts& facts,
                  const ClipOptions& options, Console& console);

// The child's command line for one request (program name first).
std::vector<std::string> JobArguments(const ClipRequest& request, const ClipOptions& options, bool verbose);

}  // namespace mapclip::cli
