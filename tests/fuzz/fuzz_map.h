// The generated map the whole-map targets work on, and the files of it a
// run replaces with its input and puts back afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mapgen/sample_map.h"

namespace mapclip::fuzz {

// A file as it was before any mutation; absent when there was no such file.
struct Pristine {
    std::string path;
    std::optional<std::vector<uint8_t>> bytes;

    // Writes the saved bytes back, or removes the file that was not there.
    void Restore() const;
};

// The bytes of a regular file; nothing when there is none at path.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path);

inline Pristine Keep(const std::string& path) {
    return {path, ReadFile(path)};
}

// Removes the files in a folder (a clip writes no folders), one unlink each.
void ClearFolder(const std::string& dir);

// Clips sourceDir + "map" into targetDir + "cut" with class threshold
// kClipThreshold, answering the tile callback whole, clipped and skipped in
// turn, and stopping the sweep after a bounded number of tiles (a mutated
// header may claim a grid of billions). Folders end in '/'. Returns what
// ClipMap returns.
inline constexpr int32_t kClipThreshold = 3;
int32_t ClipSample(const std::string& sourceDir, const std::string& targetDir);

// A sample map generated into the scratch folder as dir + "map.*", clipped
// once by ClipSample into out + "cut.*", which leaves the row, lexicon and
// postal indexes beside the source levels. Made on the first call, once per
// process, from the options of that call; the map is whole, so the clip
// must succeed.
struct ClippedSample {
    std::string dir, out;
};
const ClippedSample& SampleClip(const mapgen::SampleMapOptions& options);

// A map's level files, in the order base level, overview 2, overview 1.
inline constexpr const char* kLevelFiles[] = {".bin", ".ov2", ".ov1"};
inline constexpr const char* kNetworkFile = ".tns";
// The files derived from a level that lie beside it, after the level's name.
inline constexpr const char* kIndexSuffixes[] = {".c", ".lex", ".pc", ".pcl"};

}  // namespace mapclip::fuzz
