// CClipJob's placing of the finished map: a run writes every file of the
// cut-out map under a part name and gives the files their own names only
// once all of them are complete, in one fixed order, the descriptor last.
// A run that fails, is stopped or cancelled before that leaves an earlier
// cut as it was; the part files it leaves are removed by the next run over
// the target.
#include "clip/clip_job.h"
#include "io/file_system.h"
#include "io/platform.h"

namespace mapclip {

namespace {

bool Present(const std::wstring& path) {
    return os::InspectPath(path) != os::PathKind::Missing;
}

}  // namespace

std::vector<std::wstring> CClipJob::PartPaths() const {
    std::vector<std::wstring> paths;
    for (const grid::LevelFile& level : grid::kLevels) {
        const std::wstring path = os::Widen(TargetPath(level.suffix).c_str());
        for (const wchar_t* part : kPartSuffixes) paths.push_back(path + part);
        // The finished level lies under the tile part's name, with the files
        // derived from it beside it.
        const std::wstring joined = path + kPartSuffixes[kPartTiles];
        paths.push_back(joined + level::kRowIndexSuffix);
        for (const wchar_t* index : kNewLevelIndexSuffixes) paths.push_back(joined + index);
    }
    const std::wstring network = os::Widen(TargetPath(".tns").c_str());
    paths.push_back(network + CTnsWriter::kPartSuffix);
    for (int i = 0; i < CTnsWriter::kSectionParts; ++i)
        paths.push_back(network + CTnsWriter::kSectionSuffixes[i]);
    paths.push_back(os::Widen(TargetPath(".ini").c_str()) + kDescriptorPartSuffix);
    return paths;
}

void CClipJob::RemoveStaleParts() const {
    // A removal that fails leaves the file: each part is created anew when
    // the run writes it, and a derived file beside a part is removed again
    // before it is written.
    for (const std::wstring& path : PartPaths()) {
        if (os::InspectPath(path) == os::PathKind::Regular) Files().Remove(path.c_str());
    }
}

bool CClipJob::PlaceFile(const FinishedFile& file, bool required) {
    if (Present(file.part)) return Files().Rename(file.part.c_str(), file.placed.c_str());
    if (required) return false;
    // The new map has no such file: one of an earlier cut would stand
    // beside a level it does not belong to. Every reader checks a derived
    // file against its level before it uses it, so one that cannot be
    // removed leaves the map sound.
    if (Present(file.placed)) Files().Remove(file.placed.c_str());
    return true;
}

Status CClipJob::PlaceFinishedFiles(ErrorRecord& at) {
    // The levels coarsest first, each with the files derived from it, then
    // the network; the error file's step names the level or the network
    // whose file could not be placed.
    for (size_t n = 0; n < std::size(kRunOrder); ++n) {
        at.Enter(FinishStep(n));
        bool first = true;
        for (const FinishedFile& file : m_writers[kRunOrder[n]].FinishedFiles()) {
            if (!PlaceFile(file, first)) return file.failure;
            first = false;
        }
    }
    at.Enter(RunStep::kNetwork);
    const FinishedFile network{m_tnsWriter.GetPartPath(), m_tnsWriter.GetTargetPath(),
                               kTnsLinksOrTrailerPosition};
    return PlaceFile(network, true) ? kSourceOk : network.failure;
}

}  // namespace mapclip
