// A 32-bit host that holds most of its 2 GB address space before it loads
// the library clips a map of more than 100 MB whole, into the bytes of the
// same clip in a host with room to spare. The library sees every file
// through views of bounded size, so it needs no free range as long as a
// file. (Windows only: the address space is that of a 32-bit process.)
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../cli/run_program.h"
#include "mapclip.h"
#include "mapgen/sample_stream.h"
#include "support/temp_dir.h"

namespace mapclip {
namespace {

using test::CTempDir;

int32_t MAPCLIP_CDECL Whole(int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
MapClipBool MAPCLIP_CDECL GoOn(int32_t) {
    return 1;
}

// The host program beside the test program.
std::string HostProgram() {
    std::string self = test::MapclipProgram();
    return self.substr(0, self.find_last_of("\\/") + 1) + "reserve_host.exe";
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
        if (fa.gcount() == 0) return true;
    }
}

TEST(ReservedHostTest, AHostHoldingMostOfItsAddressSpaceClipsALargeMapWhole) {
    CTempDir src, room, held;
    mapgen::SampleMapOptions options;
    options.towns = 4000;
    options.lanesPerTile = 24;
    mapgen::SampleMapStats stats;
    std::string error;
    ASSERT_TRUE(mapgen::StreamSampleMap(options, test::Wide(src.Path("big")), stats, {}, &error)) << error;
    uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(src.Dir())) total += entry.file_size();
    ASSERT_GE(total, 100u * 1000 * 1000);

    // The clip with room to spare, in this process.
    ASSERT_EQ(
        ClipMap(src.Dir().c_str(), "big", room.Dir().c_str(), "cut", "cut", 3, nullptr, 0, 0, Whole, GoOn),
        0);

    // The host leaves 320 MB of its address space free, in pieces of 16 MiB
    // apart from each other: room for the view budget (128 MiB), the
    // private memory and the threads' stacks, and no free range as long as
    // the network file (a reader that maps it whole fails).
    const test::ProgramRun run = test::RunProgram(
        HostProgram(), {"all-but-320", src.Dir(), "big", held.Dir(), "cut", "whole", "0", "0", "0", "0"},
        held.Path("host.log"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("result 0"), std::string::npos) << run.output;

    size_t compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(room.Dir())) {
        const std::string name = entry.path().filename().string();
        // The descriptor names its run's target folder.
        if (name == "cut.ini") continue;
        EXPECT_TRUE(SameFile(entry.path(), std::filesystem::path(held.Dir()) / name)) << name;
        ++compared;
    }
    EXPECT_GE(compared, 10u);
}

}  // namespace
}  // namespace mapclip
