// The comparison of a level written by the level writer with its source
// level; both scans must be open and their structure walked.
#pragma once

#include <cstdint>
#include <vector>

#include "check/level_scan.h"
#include "check/report.h"

namespace mapclip::check {

// For every record of the source level, by its place in the source scan's
// Records(): the file offset of the copy the level writer kept of it in the
// target, or kNotKept.
struct KeptRecords {
    static constexpr uint32_t kNotKept = UINT32_MAX;
    std::vector<uint32_t> copies;

    // record: a place in Records(), or -1 for none.
    uint32_t CopyOf(int64_t record) const {
        return record >= 0 && static_cast<uint64_t>(record) < copies.size()
                   ? copies[static_cast<size_t>(record)]
                   : kNotKept;
    }
};

// The class threshold of a clip not known to the check.
inline constexpr int32_t kUnknownThreshold = -1;

// kept, when given, receives the records found kept. threshold, when known,
// is the class threshold the clip was given: a base tile the region clips
// keeps the points and lines of that class and below that the writer's walk
// reaches, and no others.
void CompareClip(CLevelScan& source, CLevelScan& target, Report& report, KeptRecords* kept = nullptr,
                 int32_t threshold = kUnknownThreshold);

}  // namespace mapclip::check
