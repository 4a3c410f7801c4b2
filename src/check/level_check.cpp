#include "check/level_check.h"

#include "check/side_files.h"

namespace mapclip::check {

std::string FirstError(const Report& report, size_t from) {
    return from < report.errors.size() ? report.errors[from].message : std::string("it cannot be read");
}

std::unique_ptr<CLevelScan> ScanLevel(const std::wstring& path, int32_t scale, bool baseLevel,
                                      std::optional<MapKind> kind, Report& report, CCheckProgress* progress) {
    auto level = std::make_unique<CLevelScan>(path, report);
    level->SetProgress(progress);
    if (!level->Open(scale, kind)) return nullptr;
    level->CheckStructure();
    level->CheckBounds(nullptr);
    level->CheckRowIndex();
    if (baseLevel)
        level->CheckBaseIndexes();
    else
        CheckOverviewIndexes(*level, report);
    return level;
}

void CheckLevel(const std::wstring& path, int32_t scale, bool baseLevel, Report& report) {
    ScanLevel(path, scale, baseLevel, std::nullopt, report);
}

void CheckClippedLevel(const std::wstring& sourcePath, const std::wstring& targetPath, int32_t scale,
                       Report& report, int32_t threshold) {
    ClippedLevelScans scans;
    const MapKind sourceKind = KindOfMap(sourcePath);
    CheckClippedLevel(sourcePath, targetPath, scale, sourceKind, report, scans, false, nullptr, threshold);
}

void CheckClippedLevel(const std::wstring& sourcePath, const std::wstring& targetPath, int32_t scale,
                       MapKind sourceKind, Report& report, ClippedLevelScans& scans, bool keepRecords,
                       CCheckProgress* progress, int32_t threshold) {
    // Faults of the source are not the target's; they are passed on as
    // notes, as they may explain findings on the target.
    auto source = std::make_unique<CLevelScan>(sourcePath, scans.sourceReport);
    source->SetProgress(progress);
    const bool sourceOpen = source->Open(scale, sourceKind);
    if (sourceOpen) source->CheckStructure();
    for (const Finding& e : scans.sourceReport.errors) {
        if (sourceOpen)
            report.Note(PassedOn("in the source level: ", e));
        else
            report.Add(PassedOn("the clip cannot be compared with its source: ", e));
    }
    // A stale file beside the source did not shape the clip (the library
    // used what it built from the level instead), but is worth knowing.
    if (sourceOpen) {
        for (const SideFileVerdict& v : JudgeSideFiles(source->Source(), sourcePath, true)) {
            if (v.state == SideFileState::Stale)
                report.Note(PassedOn("beside the source: ", StaleFileFinding(v)));
        }
    }
    if (sourceOpen)
        scans.source = std::move(source);
    else
        scans.sourceWhy = FirstError(scans.sourceReport, 0);

    // Whatever its header says, a level the clip wrote is held to the
    // writer's rules.
    auto target = std::make_unique<CLevelScan>(targetPath, report);
    target->SetProgress(progress);
    const size_t before = report.errors.size();
    if (!target->Open(scale, MapKind::CutOut)) {
        scans.targetWhy = FirstError(report, before);
        return;
    }
    target->CheckStructure();
    target->CheckBounds(scans.source.get());
    target->CheckRowIndex();
    if (scale == 1)
        target->CheckBaseIndexes();
    else
        CheckOverviewIndexes(*target, report);
    if (scans.source)
        CompareClip(*scans.source, *target, report, keepRecords ? &scans.kept : nullptr, threshold);
    scans.target = std::move(target);
}

}  // namespace mapclip::check
