// The map checker on a generated map (CheckMapOptions) and its clip of
// which one file is replaced by the input: the first byte picks the file
// (its low five bits), whether the check knows the clip's class threshold
// (bit 5) and whether the file is missing instead (bit 6); the rest is the
// file's content.
//
// The files an input can be: per map (the source, then its clip), each
// level, its row index, lexicon and postal-code indexes (both forms), and
// the network. A file that is not there in the pristine map is created by
// the input and removed afterwards. A run checks the map the file belongs
// to on its own, then the clip against its source, and puts back the
// pristine bytes.
//
// Besides libFuzzer's own oracles (crash, sanitizer report, leak, timeout,
// out-of-memory) a run aborts where the check breaks what its callers rely
// on: every error names the file it concerns, and the progress figure stays
// within 0 to 100 and never goes back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "check/map_check.h"
#include "check/report.h"
#include "fuzz_map.h"
#include "fuzz_support.h"

namespace {

using mapclip::fuzz::Pristine;

constexpr size_t kFilesPerMap = 3 * 5 + 1;
constexpr uint8_t kFileMask = 31;
constexpr uint8_t kThresholdKnown = 32;
constexpr uint8_t kFileMissing = 64;

struct Maps {
    std::wstring source, cut;
    std::vector<Pristine> files;  // kFilesPerMap of the source, then as many of the cut
};

void AddMapFiles(const std::string& base, std::vector<Pristine>& files) {
    for (const char* level : mapclip::fuzz::kLevelFiles) {
        files.push_back(mapclip::fuzz::Keep(base + level));
        for (const char* suffix : mapclip::fuzz::kIndexSuffixes)
            files.push_back(mapclip::fuzz::Keep(base + level + suffix));
    }
    files.push_back(mapclip::fuzz::Keep(base + mapclip::fuzz::kNetworkFile));
}

// Stops the process on a finding of no file or a progress figure out of
// order: these are faults of the check, whatever the input.
void Judge(const mapclip::check::Report& report, const char* what) {
    for (const mapclip::check::Finding& error : report.errors) {
        if (error.file.empty()) {
            std::fprintf(stderr, "fuzz_check: %s: an error names no file: %s\n", what, error.message.c_str());
            std::abort();
        }
    }
    (void)report.Text();
}

struct ProgressOrder {
    int last = -1;
    void operator()(int figure, const char*) {
        if (figure < 0 || figure > 100 || figure < last) {
            std::fprintf(stderr, "fuzz_check: progress %d after %d\n", figure, last);
            std::abort();
        }
        last = figure;
    }
};

void CheckBoth(const Maps& maps, bool cutChanged, int32_t threshold) {
    {
        mapclip::check::Report report;
        ProgressOrder order;
        mapclip::check::CheckMap(cutChanged ? maps.cut : maps.source, report, std::ref(order));
        Judge(report, "map");
    }
    {
        mapclip::check::Report report;
        ProgressOrder order;
        mapclip::check::CheckClippedMap(maps.source, maps.cut, report, std::ref(order), threshold);
        Judge(report, "clip");
    }
}

const Maps& Files() {
    static const Maps maps = [] {
        const mapclip::fuzz::ClippedSample& sample =
            mapclip::fuzz::SampleClip(mapclip::fuzz::CheckMapOptions());
        Maps m;
        m.source = mapclip::fuzz::Wide(sample.dir + "map");
        m.cut = mapclip::fuzz::Wide(sample.out + "cut");
        // The lexicon and postal indexes the first clip left beside the
        // source's overview levels are checked only where they lie; without
        // them a run compares half as many lexicons (most of its cost), and
        // an input in their place still brings one.
        for (const char* level : {".ov2", ".ov1"})
            for (const char* suffix : {".lex", ".pc", ".pcl"})
                mapclip::fuzz::RemoveFile(sample.dir + "map" + level + suffix);
        AddMapFiles(sample.dir + "map", m.files);
        AddMapFiles(sample.out + "cut", m.files);
        // The pristine map and its clip are whole: a check that finds fault
        // with them would cast doubt on every finding on a mutation.
        mapclip::check::Report source, clip;
        mapclip::check::CheckMap(m.source, source);
        mapclip::check::CheckClippedMap(m.source, m.cut, clip, {}, mapclip::fuzz::kClipThreshold);
        if (!source.Ok() || !clip.Ok()) {
            std::fprintf(stderr, "fuzz_check: the pristine map does not check clean:\n%s%s",
                         source.Text().c_str(), clip.Text().c_str());
            std::abort();
        }
        return m;
    }();
    return maps;
}

}  // namespace

// The map, its clip and their first check before the first input, so that
// what they cover is no input's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Files();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Maps& maps = Files();
    const size_t slot = data[0] & kFileMask;
    if (slot >= maps.files.size()) return 0;
    const Pristine& chosen = maps.files[slot];
    if (data[0] & kFileMissing) {
        mapclip::fuzz::RemoveFile(chosen.path);
    } else {
        mapclip::fuzz::WriteInput(chosen.path, data + 1, size - 1);
    }
    const int32_t threshold =
        (data[0] & kThresholdKnown) ? mapclip::fuzz::kClipThreshold : mapclip::check::kUnknownThreshold;
    CheckBoth(maps, slot >= kFilesPerMap, threshold);
    chosen.Restore();
    return 0;
}
