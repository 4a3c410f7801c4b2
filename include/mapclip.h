/*
 * mapclip: cut a region out of a tiled road-map database.
 *
 * The library exports one function, ClipMap. A host calls it once per cut
 * with the source map's folder and base name, the target's folder and base
 * name, a display name, a record class threshold, an optional region and
 * two callbacks. See README.md for the meaning of each result.
 *
 * Usable from C and C++. On Windows every function here uses the C calling
 * convention (__cdecl: arguments pushed last to first, removed by the caller).
 */
#ifndef MAPCLIP_H
#define MAPCLIP_H

#include <stdint.h>

#if defined(_WIN32)
#define MAPCLIP_CDECL __cdecl
#else
#define MAPCLIP_CDECL
#endif

#if defined(MAPCLIP_BUILDING_LIBRARY)
#if defined(_WIN32)
/* Exported by name with ordinal 1 through the library's .def file. */
#define MAPCLIP_API
#else
#define MAPCLIP_API __attribute__((visibility("default")))
#endif
#else
#if defined(_WIN32)
#define MAPCLIP_API __declspec(dllimport)
#else
#define MAPCLIP_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A one-byte boolean, as passed in a 4-byte argument slot: only the low
 * byte is read (nonzero is true), so a host that declares it `bool` and a
 * host that passes an int both work. */
typedef unsigned char MapClipBool;

/* A rectangle in host coordinates (five times finer than base level units;
 * one base tile is 1250 units square). Top is greater than bottom. */
typedef struct ClipRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} ClipRect;

/* Asked once for every base tile of the swept grid with the tile's host
 * rectangle. Answers: 0 take the tile whole, 1 the tile is partly inside
 * the region (clipped), 2 stop the run; any other value skips the tile. */
typedef int32_t(MAPCLIP_CDECL* TileCallback)(int32_t left, int32_t top, int32_t right, int32_t bottom);

/* Told each progress figure (1 to 99); answers nonzero to go on, zero to
 * cancel. */
typedef MapClipBool(MAPCLIP_CDECL* ProgressCallback)(int32_t figure);

/* Cuts the map sourceDir + sourceName into targetDir + targetName.
 * Folders end in a path separator; names carry no extension; paths are
 * formed by plain concatenation. Results: 0 done, 1 stopped during the
 * sweep (or the source is itself a cut-out map), 13 the descriptor could
 * not be written, -1 the run failed (see targetDir + targetName + ".err").
 */
MAPCLIP_API int32_t MAPCLIP_CDECL ClipMap(const char* sourceDir, const char* sourceName,
                                          const char* targetDir, const char* targetName,
                                          const char* visibleName, int32_t classThreshold,
                                          const ClipRect* region, MapClipBool rectMode, int32_t reserved,
                                          TileCallback tileCallback, ProgressCallback progressCallback);

/* The type of ClipMap, for hosts that load the library at run time. */
typedef int32_t(MAPCLIP_CDECL* ClipMapFunction)(const char*, const char*, const char*, const char*,
                                                const char*, int32_t, const ClipRect*, MapClipBool, int32_t,
                                                TileCallback, ProgressCallback);

#ifdef __cplusplus
}
#endif

#endif /* MAPCLIP_H */
