// Shared parts of the fuzz targets: a private scratch folder and writing
// the input to a file there (the library reads every file through a
// mapping, so an input must be a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mapgen/sample_map.h"

namespace mapclip::fuzz {

// The scratch folder of this process, ending in a separator; made on first
// use on the memory file system (/dev/shm) where there is one, else in the
// temp folder, and removed with everything in it when the process exits.
// Folders left by processes that ended without cleaning up (a crash) are
// removed on the way.
const std::string& ScratchDir();

// Writes size bytes to path, replacing the file.
void WriteInput(const std::string& path, const uint8_t* data, size_t size);

// Removes a file if it exists.
void RemoveFile(const std::string& path);

// The sample map the whole-clip target cuts and its seeds come from: one
// town, so a run touches a handful of tiles.
inline mapgen::SampleMapOptions SmallMapOptions() {
    mapgen::SampleMapOptions options;
    options.towns = 1;
    options.seed = 8;
    return options;
}

// The map the checker target checks, and its clip: three towns, so that
// the network has pair lists and the clip keeps one, and the clip's
// comparison of pair lists has something to compare.
inline mapgen::SampleMapOptions CheckMapOptions() {
    mapgen::SampleMapOptions options;
    options.towns = 3;
    options.seed = 22;
    return options;
}

// Generates the small sample map once into the scratch folder as
// folder + "seed.*" and returns the folder.
const std::string& SampleMapDir();

std::wstring Wide(const std::string& path);

}  // namespace mapclip::fuzz
