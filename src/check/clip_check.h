// The comparison of a level written by the level writer with its source
// level; both scans must be open and their structure walked.
#pragma once

#include "check/level_scan.h"
#include "check/report.h"

namespace mapclip::check {

void CompareClip(CLevelScan& source, CLevelScan& target, Report& report);

}  // namespace mapclip::check
