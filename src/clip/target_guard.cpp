// CClipJob::TargetIsSafe: what already lies in the target and the source
// folders is outside input. A run writes only its own target files: never
// through a link, never into a file that is not a regular one, never over
// a file it reads from the source.
#include <algorithm>

#include "clip/clip_job.h"
#include "io/file_helpers.h"
#include "io/platform.h"

namespace mapclip {

namespace {

// Beside each level: its row index, lexicon and postal-code indexes.
constexpr const wchar_t* kLevelIndexSuffixes[] = {L".c", L".lex", L".pc", L".pcl"};

// The three level files of folder + name and the index files beside each.
void AddLevelPaths(const std::string& base, std::vector<std::wstring>& paths) {
    for (const grid::LevelFile& level : grid::kLevels) {
        const std::wstring path = os::Widen((base + level.suffix).c_str());
        paths.push_back(path);
        for (const wchar_t* index : kLevelIndexSuffixes) paths.push_back(path + index);
    }
}

}  // namespace

std::vector<std::wstring> CClipJob::WrittenPaths() const {
    std::vector<std::wstring> paths;
    AddLevelPaths(TargetPath(""), paths);
    for (const std::wstring& part : PartPaths()) paths.push_back(part);
    for (const char* extension : {".tns", ".ini", ".err", ".lock"})
        paths.push_back(os::Widen(TargetPath(extension).c_str()));
    const std::wstring sourceDir = os::Widen(m_sourceDir), targetDir = os::Widen(m_targetDir);
    for (const wchar_t* suffix : kSideFileSuffixes) {
        for (const std::wstring& name : os::ListFiles(sourceDir, suffix)) {
            const wchar_t* file = FileNamePart(name.c_str());
            // A target folder that is the source folder already holds the
            // file; the copy leaves it alone.
            if (os::SameFile(sourceDir + file, targetDir + file)) continue;
            paths.push_back(targetDir + file);
        }
    }
    return paths;
}

std::vector<os::FileId> CClipJob::SourceFileIds() const {
    std::vector<std::wstring> paths;
    AddLevelPaths(SourcePath(""), paths);
    paths.push_back(os::Widen(SourcePath(".tns").c_str()));
    const std::wstring sourceDir = os::Widen(m_sourceDir);
    for (const wchar_t* suffix : kSideFileSuffixes) {
        for (const std::wstring& name : os::ListFiles(sourceDir, suffix)) paths.push_back(sourceDir + name);
    }
    std::vector<os::FileId> ids;
    for (const std::wstring& path : paths) {
        os::FileId id;
        if (os::IdentifyFile(path, id)) ids.push_back(id);
    }
    return ids;
}

bool CClipJob::TargetIsSafe(const os::CHeldFolder* folder) const {
    // The source map itself, however its folder is written: the folders by
    // identity (the one the run holds), then the base names.
    const std::wstring source = os::Widen(SourcePath("").c_str()), target = os::Widen(TargetPath("").c_str());
    const std::wstring sourceFolder = os::FolderPart(source), targetFolder = os::FolderPart(target);
    os::FileId sourceId, targetId;
    const bool sameFolder = folder ? folder->Identify(targetId) && os::IdentifyFile(sourceFolder, sourceId) &&
                                         sourceId == targetId
                                   : os::SameFile(sourceFolder, targetFolder);
    if (sameFolder && os::SameName(source.substr(sourceFolder.size()), target.substr(targetFolder.size())))
        return false;
    // The source's identities are read only when the target holds a file
    // to compare them with: a fresh target folder needs none.
    std::vector<os::FileId> sources;
    bool sourcesRead = false;
    for (const std::wstring& path : WrittenPaths()) {
        switch (os::InspectPath(path)) {
            case os::PathKind::Missing:
                continue;
            case os::PathKind::Regular:
                break;
            default:
                // A link, dangling or not, leads elsewhere; a folder, a FIFO
                // or a device is no file to replace.
                return false;
        }
        os::FileId id;
        if (!os::IdentifyFile(path, id)) return false;
        if (!sourcesRead) sources = SourceFileIds(), sourcesRead = true;
        if (std::find(sources.begin(), sources.end(), id) != sources.end()) return false;
    }
    return true;
}

}  // namespace mapclip
