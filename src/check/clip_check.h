// The comparison of a level written by the level writer with its source
// level; both scans must be open and their structure walked.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "check/level_scan.h"
#include "check/report.h"

namespace mapclip::check {

// For every record the level writer kept: the source record's file offset
// and that of its copy in the target.
using KeptRecords = std::unordered_map<uint32_t, uint32_t>;

// kept, when given, receives the records found kept.
void CompareClip(CLevelScan& source, CLevelScan& target, Report& report, KeptRecords* kept = nullptr);

}  // namespace mapclip::check
