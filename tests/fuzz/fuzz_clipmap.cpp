// ClipMap end to end on a generated map of which one file is replaced by
// the input: the first byte picks the file, the rest is its content.
//
// The map is written once per process, with the row, lexicon and postal
// indexes its levels get on a first clip. A run writes only the chosen file
// (and drops that level's indexes, which would be stale), clips, and puts
// back the pristine bytes afterwards, so the cost of a run is the clip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_map.h"
#include "fuzz_support.h"

namespace {

using mapclip::fuzz::Pristine;

constexpr int kFiles = 4;  // the three levels, then the network

// Per file the input can be: the file, then (levels only) its indexes.
const std::vector<Pristine>* Files() {
    static const std::vector<std::vector<Pristine>> files = [] {
        const mapclip::fuzz::ClippedSample& sample =
            mapclip::fuzz::SampleClip(mapclip::fuzz::SmallMapOptions());
        std::vector<std::vector<Pristine>> f(kFiles);
        for (int k = 0; k < kFiles; ++k) {
            const std::string file =
                sample.dir + "map" + (k < 3 ? mapclip::fuzz::kLevelFiles[k] : mapclip::fuzz::kNetworkFile);
            f[k].push_back(mapclip::fuzz::Keep(file));
            if (k >= 3) continue;
            for (const char* suffix : mapclip::fuzz::kIndexSuffixes)
                f[k].push_back(mapclip::fuzz::Keep(file + suffix));
        }
        return f;
    }();
    return files.data();
}

}  // namespace

// The map and its first clip before the first input, so that what they
// cover is no input's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Files();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const mapclip::fuzz::ClippedSample& sample = mapclip::fuzz::SampleClip(mapclip::fuzz::SmallMapOptions());
    const std::vector<Pristine>& chosen = Files()[data[0] % kFiles];
    mapclip::fuzz::WriteInput(chosen[0].path, data + 1, size - 1);
    for (size_t i = 1; i < chosen.size(); ++i) mapclip::fuzz::RemoveFile(chosen[i].path);
    // Each run starts from an empty target folder, as a first cut does.
    mapclip::fuzz::ClearFolder(sample.out);
    mapclip::fuzz::ClipSample(sample.dir, sample.out);
    for (const Pristine& file : chosen) file.Restore();
    return 0;
}
