// CClipJob::WriteDescriptor: the cut-out map's .ini text descriptor.
#include <cinttypes>

#include "clip/clip_job.h"
#include "io/file_helpers.h"
#include "io/file_system.h"
#include "io/out_file.h"
#include "io/platform.h"

namespace mapclip {

namespace {

// A file's whole size (-1 when it cannot be read): no size wraps.
int64_t Size(const wchar_t* path) {
    return GetFileSizeByName(path);
}

}  // namespace

int32_t CClipJob::WriteDescriptor() {
    // Written under a part name and then renamed: the descriptor of an
    // earlier cut stays until the new one is whole.
    const std::wstring path = os::Widen(TargetPath(".ini").c_str());
    const std::wstring part = path + kDescriptorPartSuffix;
    // A descriptor that cannot be written leaves none: an earlier cut's
    // would describe files that are no longer there.
    const auto fail = [&path] {
        Files().Remove(path.c_str());
        return -1;
    };
    COutFile ini;
    if (!ini.Create(part.c_str(), true)) return fail();

    const std::string sourceBin = SourcePath(".bin");
    ini.Print("[map]\n");
    ini.Print("visiblename=%s\n", m_visibleName);
    ini.Print("bin_size=%" PRId64 "\n", Size(m_writers[grid::kBaseLevel].LevelPath().c_str()));
    ini.Print("ov1_size=%" PRId64 "\n", Size(m_writers[grid::kOverview1].LevelPath().c_str()));
    ini.Print("ov2_size=%" PRId64 "\n", Size(m_writers[grid::kOverview2].LevelPath().c_str()));
    ini.Print("tns_size=%" PRId64 "\n", Size(m_tnsWriter.GetTargetPath().c_str()));
    ini.Print("\n");
    ini.Print("[parent]\n");
    ini.Print("name=%s\n", sourceBin.c_str());
    ini.Print("bin_size=%" PRId64 "\n", Size(os::Widen(sourceBin.c_str()).c_str()));
    ini.Print("tns_size=%" PRId64 "\n", Size(os::Widen(SourcePath(".tns").c_str()).c_str()));
    ini.Print("\n");
    ini.Print("[version]\n");

    const std::wstring module = os::ModulePath();
    if (!module.empty()) {
        ini.Print("Creator=%s\n", os::Narrow(FileNamePart(module.c_str())).c_str());
    } else {
        ini.Print("Creator=unknown\n");
    }
    uint16_t version[4] = {};
    if (!module.empty() && os::ModuleVersion(module, version)) {
        ini.Print("Version=%i.%i.%i.%i\n", version[0], version[1], version[2], version[3]);
    }
    // A descriptor whose writing failed is a descriptor that could not be
    // made, not one reported as written.
    if (!ini.Close()) return fail();
    return Files().Rename(part.c_str(), path.c_str()) ? 0 : fail();
}

}  // namespace mapclip
