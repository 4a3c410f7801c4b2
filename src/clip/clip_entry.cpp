// The library's exported entry, and on Windows its DllMain.
#include <atomic>

#include "clip/clip_job.h"
#include "io/platform.h"
#include "mapclip.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The module-wide state (the case table, the current lexicon, the tns
// phase counter) allows one run at a time; a second call while one runs,
// from a callback or another thread, is refused.
std::atomic<bool> g_running{false};

}  // namespace

extern "C" MAPCLIP_API int32_t MAPCLIP_CDECL ClipMap(const char* sourceDir, const char* sourceName,
                                                     const char* targetDir, const char* targetName,
                                                     const char* visibleName, int32_t classThreshold,
                                                     const ClipRect* region, MapClipBool rectMode,
                                                     int32_t reserved, TileCallback tileCallback,
                                                     ProgressCallback progressCallback) {
    using namespace mapclip;
    if (!tileCallback || !CClipJob::ArgumentsFit(sourceDir, sourceName, targetDir, targetName, visibleName)) {
        return kClipFailed;
    }
    if (g_running.exchange(true)) return kClipFailed;
    int32_t result = kClipFailed;
    // No failure may leave through the C interface into the host.
    try {
        CClipJob job(sourceDir, sourceName, targetDir, targetName, visibleName, classThreshold, region,
                     rectMode != 0, reserved, tileCallback, progressCallback);
        result = job.Run();
    } catch (...) {
        result = kClipFailed;
    }
    g_running.store(false);
    return result;
}

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH)
        mapclip::os::SetModuleHandle(instance);
    else if (reason == DLL_PROCESS_DETACH)
        mapclip::os::SetModuleHandle(nullptr);
    return TRUE;
}
#endif
