// The streaming generator writes the bytes of the map built in memory.
#include "mapgen/sample_stream.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "mapgen/sample_map.h"
#include "support/temp_dir.h"

namespace mapclip::mapgen {
namespace {

struct StreamCase {
    const char* name;
    uint32_t towns;
    uint64_t seed;
    uint32_t lanes;
    TnsLayout layout;
    uint32_t firstTileX = 2000;
    uint32_t firstTileY = 5000;
    bool attachedBytes = true;
    bool names = true;
};

// Maps of every shape the options give: with and without the bay of sea, a
// few towns and many, lanes from one to many, both network layouts, a grid
// that starts off the overview tiles' boundaries.
const StreamCase kCases[] = {
    {"one town", 1, 1, 0, TnsLayout::Full},
    {"small", 12, 1, 0, TnsLayout::Full},
    {"medium seed 7", 200, 7, 0, TnsLayout::Full},
    {"lanes", 150, 3, 4, TnsLayout::Full},
    {"short layout with lanes", 90, 11, 2, TnsLayout::Short},
    {"off the overview grid", 60, 5, 3, TnsLayout::Full, 2047, 5093},
    {"many lanes", 20, 9, 40, TnsLayout::Full, 1999, 4999},
    {"without attached bytes", 900, 2, 1, TnsLayout::Full, 2000, 5000, false},
    {"unnamed lines", 300, 4, 3, TnsLayout::Full, 2000, 5000, false, false},
};

TEST(SampleStream, WritesTheBytesOfTheMapBuiltInMemory) {
    for (const StreamCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SampleMapOptions options;
        options.towns = c.towns;
        options.seed = c.seed;
        options.lanesPerTile = c.lanes;
        options.tnsLayout = c.layout;
        options.firstTileX = c.firstTileX;
        options.firstTileY = c.firstTileY;
        options.attachedBytes = c.attachedBytes;
        options.names = c.names;
        test::CTempDir dir;
        std::filesystem::create_directories(dir.Path("memory"));
        std::filesystem::create_directories(dir.Path("stream"));
        SampleMap map;
        std::string error;
        ASSERT_TRUE(BuildSampleMap(options, map, &error)) << error;
        ASSERT_TRUE(WriteSampleMap(map, dir.WidePath("memory"), L"m", true, &error)) << error;
        SampleMapStats stats;
        ASSERT_TRUE(StreamSampleMap(options, dir.WidePath("stream/m"), stats, {}, &error)) << error;

        const test::Folder memory = test::ReadFolder(dir.Path("memory"));
        const test::Folder stream = test::ReadFolder(dir.Path("stream"));
        ASSERT_EQ(memory.size(), 9u);
        ASSERT_EQ(stream.size(), memory.size());  // no part file left behind
        for (const auto& [file, bytes] : memory) {
            ASSERT_TRUE(stream.count(file)) << file;
            EXPECT_TRUE(stream.at(file) == bytes) << file << " differs";
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(stats.levels[k].tiles, map.stats[k].tiles);
            EXPECT_EQ(stats.levels[k].records, map.stats[k].records);
            EXPECT_EQ(stats.levels[k].towns, map.stats[k].towns);
            EXPECT_EQ(stats.levels[k].streetRefs, map.stats[k].streetRefs);
        }
        EXPECT_EQ(stats.levelBytes[0], map.bin.bytes.size());
        EXPECT_EQ(stats.network.nodes, map.network.nodes);
        EXPECT_EQ(stats.network.links, map.network.links);
        EXPECT_EQ(stats.network.pairLists, map.network.pairLists);
        EXPECT_EQ(stats.network.noRecordLinks, map.network.noRecordLinks);
    }
}

TEST(SampleStream, ProgressReachesItsTotalAndCanStopTheRun) {
    SampleMapOptions options;
    options.towns = 40;
    options.lanesPerTile = 1;
    test::CTempDir dir;
    SampleMapStats stats;
    uint64_t last = 0, total = 0, calls = 0;
    std::string error;
    ASSERT_TRUE(StreamSampleMap(
        options, dir.WidePath("m"), stats,
        [&](uint64_t done, uint64_t all) {
            EXPECT_GT(done, last);
            last = done, total = all, ++calls;
            return true;
        },
        &error))
        << error;
    EXPECT_EQ(last, total);
    EXPECT_GT(calls, 2u);

    uint64_t seen = 0;
    EXPECT_FALSE(StreamSampleMap(
        options, dir.WidePath("stopped"), stats, [&](uint64_t, uint64_t) { return ++seen < 3; }, &error));
    EXPECT_EQ(seen, 3u);
    // The .tns file's part files are gone with the run; no .tns was made.
    for (const auto& [file, bytes] : test::ReadFolder(dir.Dir()))
        EXPECT_EQ(file.find("stopped.tns"), std::string::npos) << file;
}

// A level that would pass the limit is refused before any file is made;
// the .tns file, whose size is known once the base level is written, is
// refused before it is made.
TEST(SampleStream, RefusesAFileLargerThanTheLimit) {
    SampleMapOptions options;
    SampleMap map;
    ASSERT_TRUE(BuildSampleMap(options, map));
    const struct {
        uint64_t limit;
        std::string message;
    } cases[] = {
        {map.bin.bytes.size() - 1, "m.bin would be " + std::to_string(map.bin.bytes.size()) + " bytes"},
        {map.tns.size() - 1, "m.tns would be " + std::to_string(map.tns.size()) + " bytes"},
    };
    ASSERT_GT(map.tns.size(), map.bin.bytes.size());  // the second limit passes every level
    for (const auto& c : cases) {
        test::CTempDir dir;
        options.maxFileBytes = c.limit;
        SampleMapStats stats;
        std::string error;
        EXPECT_FALSE(StreamSampleMap(options, dir.WidePath("m"), stats, {}, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        for (const auto& [file, bytes] : test::ReadFolder(dir.Dir())) {
            EXPECT_EQ(file.find(".tns"), std::string::npos) << file;
            if (c.limit < map.bin.bytes.size()) ADD_FAILURE() << file << " written";
        }
    }
}

}  // namespace
}  // namespace mapclip::mapgen
