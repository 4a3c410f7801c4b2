// StreamSampleMap: writes the sample map to its files as it is made, the
// same bytes as BuildSampleMap and WriteSampleMap, with memory that does not
// grow with the lanes.
//
// What is kept for the whole run grows with the towns: the world without its
// lanes (towns, roads, areas, places and their pieces), each level's records
// of that world by tile, the name texts, the town index and which points of
// the roads are nodes. The lanes of a tile are made when the tile is written
// (once before, to learn the texts and the level's size), and the network
// holds the tiles of the last columns only.
//
// Every level's size is known before anything is written, so a level file
// that would pass the format's 2 GiB is refused up front; the .tns file's
// size is known once the base level is written, and it is refused then.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mapgen/sample_map.h"

namespace mapclip::mapgen {

struct SampleMapStats {
    SampleLevelStats levels[3];  // bin, ov2, ov1
    SampleNetworkStats network;
    uint64_t levelBytes[3] = {};
    uint64_t tnsBytes = 0;
};

// Progress: done out of total (level bytes written); returns false to stop.
using SampleProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Writes basePath + ".bin", ".ov2", ".ov1" with their row index files,
// ".tns", ".tma" and ".tst" (the .tns file's sections pass through part
// files basePath + ".tns.s0" to ".s5"). False, with the reason, when the
// options are out of range, a file would pass 2 GiB, a file cannot be
// written or progress stopped the run; what was written is then left for
// the caller to remove.
bool StreamSampleMap(const SampleMapOptions& options, const std::wstring& basePath, SampleMapStats& stats,
                     const SampleProgress& progress, std::string* error);

}  // namespace mapclip::mapgen
