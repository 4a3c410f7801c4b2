#include "check/level_check.h"

#include "check/clip_check.h"
#include "check/level_scan.h"

namespace mapclip::check {

void CheckLevel(const std::wstring& path, int32_t scale, bool baseLevel, Report& report) {
    CLevelScan level(path, report);
    if (!level.Open(scale)) return;
    level.CheckStructure();
    level.CheckBounds(nullptr);
    level.CheckRowIndex();
    if (baseLevel) level.CheckBaseIndexes();
}

void CheckClippedLevel(const std::wstring& sourcePath, const std::wstring& targetPath, int32_t scale,
                       Report& report) {
    // Faults of the source are not the target's; they are passed on as
    // notes, as they may explain findings on the target.
    Report sourceReport;
    CLevelScan source(sourcePath, sourceReport);
    const bool sourceOpen = source.Open(scale);
    if (sourceOpen) source.CheckStructure();
    for (const std::string& e : sourceReport.errors) {
        if (sourceOpen)
            report.Note("in the source level: " + e);
        else
            report.Add("the clip cannot be compared with its source: " + e);
    }

    CLevelScan target(targetPath, report);
    if (!target.Open(scale)) return;
    target.CheckStructure();
    target.CheckBounds(sourceOpen ? &source : nullptr);
    target.CheckRowIndex();
    if (scale == 1) target.CheckBaseIndexes();
    if (sourceOpen) CompareClip(source, target, report);
}

}  // namespace mapclip::check
