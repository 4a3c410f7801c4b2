/* A minimal mapclip host: cuts the base tiles of one host rectangle out of
 * a map. Tiles wholly inside the rectangle are taken whole, tiles that
 * cross its edge are clipped, the rest are skipped.
 *
 *   minimal_host SOURCE_DIR/ SOURCE_NAME TARGET_DIR/ TARGET_NAME L T R B
 */
#include <stdio.h>
#include <stdlib.h>

#include "mapclip.h"

static ClipRect g_region;

static int32_t MAPCLIP_CDECL OnTile(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (right <= g_region.left || left >= g_region.right || top <= g_region.bottom || bottom >= g_region.top)
        return 3; /* outside: skip */
    if (left >= g_region.left && right <= g_region.right && bottom >= g_region.bottom && top <= g_region.top)
        return 0; /* inside: take whole */
    return 1;     /* crossing the edge: clip */
}

static MapClipBool MAPCLIP_CDECL OnProgress(int32_t figure) {
    fprintf(stderr, "\r%3d%%", figure);
    return 1; /* go on */
}

int main(int argc, char** argv) {
    if (argc != 9) {
        fprintf(stderr, "usage: %s SOURCE_DIR/ SOURCE_NAME TARGET_DIR/ TARGET_NAME LEFT TOP RIGHT BOTTOM\n",
                argv[0]);
        return 2;
    }
    g_region.left = atoi(argv[5]);
    g_region.top = atoi(argv[6]);
    g_region.right = atoi(argv[7]);
    g_region.bottom = atoi(argv[8]);
    const int32_t result =
        ClipMap(argv[1], argv[2], argv[3], argv[4], argv[4], 3, &g_region, 0, 0, OnTile, OnProgress);
    fprintf(stderr, "\nClipMap returned %d\n", result);
    return result == 0 ? 0 : 1;
}
