// Times the phases of a whole-map clip through the exported ClipMap: every
// change of the progress figure is printed with the seconds since the call
// began, so the sweep (up to 76), the level finalisations (77, 78, 79), the
// network file's tiles (80 to 97), its references (98) and its sections
// (99) can be told apart.
//
//   phase_times SOURCE_DIR/ SOURCE_NAME TARGET_DIR/ TARGET_NAME
#include <chrono>
#include <cstdio>

#include "mapclip.h"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_start;
int32_t g_lastFigure = -1;
double g_lastTime = 0;
long long g_tilesAsked = 0;

double Now() {
    return std::chrono::duration<double>(Clock::now() - g_start).count();
}

// Every tile of the map is taken whole.
int32_t MAPCLIP_CDECL OnTile(int32_t, int32_t, int32_t, int32_t) {
    ++g_tilesAsked;
    return 0;
}

MapClipBool MAPCLIP_CDECL OnProgress(int32_t figure) {
    if (figure != g_lastFigure) {
        const double t = Now();
        std::printf("%3d at %7.3f s (+%.3f)\n", static_cast<int>(figure), t, t - g_lastTime);
        g_lastFigure = figure;
        g_lastTime = t;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: phase_times SOURCE_DIR/ SOURCE_NAME TARGET_DIR/ TARGET_NAME\n");
        return 2;
    }
    g_start = Clock::now();
    const int32_t result =
        ClipMap(argv[1], argv[2], argv[3], argv[4], argv[4], 3, nullptr, 0, 0, OnTile, OnProgress);
    const double t = Now();
    std::printf("end at %7.3f s (+%.3f), result %d, %lld tiles asked\n", t, t - g_lastTime,
                static_cast<int>(result), g_tilesAsked);
    return result == 0 ? 0 : 1;
}
