// CClipJob::CopySideFiles: every *.tma and *.tst file of the source folder,
// copied unchanged into the target folder.
#include "clip/clip_job.h"
#include "io/file_helpers.h"
#include "io/file_system.h"
#include "io/platform.h"

namespace mapclip {

int32_t CClipJob::CopySideFiles() {
    int32_t result = 0;
    const std::wstring sourceDir = os::Widen(m_sourceDir);
    const std::wstring targetDir = os::Widen(m_targetDir);
    for (const wchar_t* suffix : kSideFileSuffixes) {
        for (const std::wstring& name : os::ListFiles(sourceDir, suffix)) {
            const wchar_t* file = FileNamePart(name.c_str());
            // A target folder that is the source folder already holds the file.
            if (os::SameFile(sourceDir + file, targetDir + file)) continue;
            if (!Files().Copy(sourceDir + file, targetDir + file)) {
                // A failed copy ends this pass; the next pass still runs.
                result = -1;
                break;
            }
        }
    }
    return result;
}

}  // namespace mapclip
