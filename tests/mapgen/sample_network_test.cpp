// The sample map's network: a valid .tns file over the base level at every
// size and in both layouts, following the base level's roads.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "check/level_scan.h"
#include "check/tns_check.h"
#include "check/tns_scan.h"
#include "io/bytes.h"
#include "mapgen/sample_map.h"
#include "support/temp_dir.h"
#include "tns/tns_format.h"

namespace mapclip::mapgen {
namespace {

using namespace tns;

SampleMap Generate(uint32_t towns, uint64_t seed, TnsLayout layout = TnsLayout::Full) {
    SampleMapOptions options;
    options.towns = towns;
    options.seed = seed;
    options.tnsLayout = layout;
    SampleMap map;
    std::string error;
    EXPECT_TRUE(BuildSampleMap(options, map, &error)) << error;
    return map;
}

// The map's base level and network written to a folder, for the checker.
struct Written {
    test::CTempDir dir;
    std::wstring bin, tns;
    explicit Written(const SampleMap& map) : bin(dir.WidePath("m.bin")), tns(dir.WidePath("m.tns")) {
        std::string error;
        EXPECT_TRUE(WriteLevel(map.bin, bin, true, &error)) << error;
        EXPECT_TRUE(WriteFileBytes(tns, map.tns, &error)) << error;
    }
};

TEST(SampleNetwork, PassesTheCheckerAtEverySizeAndInBothLayouts) {
    struct Case {
        uint32_t towns;
        uint64_t seed;
        TnsLayout layout;
    };
    for (const Case c :
         {Case{1, 1, TnsLayout::Full}, Case{5, 2, TnsLayout::Short}, Case{200, 3, TnsLayout::Full},
          Case{200, 3, TnsLayout::Short}, Case{2000, 4, TnsLayout::Full}}) {
        SCOPED_TRACE(std::to_string(c.towns) + (c.layout == TnsLayout::Full ? " full" : " short"));
        const SampleMap map = Generate(c.towns, c.seed, c.layout);
        const Written files(map);
        check::Report report;
        check::CheckTns(files.tns, files.bin, report);
        EXPECT_TRUE(report.Ok()) << report.Text();

        const uint8_t* h = map.tns.data();
        const uint16_t version = c.layout == TnsLayout::Full ? 3 : 2;
        EXPECT_EQ(LoadU16(h + kOffVersionA), version);
        EXPECT_EQ(LoadU16(h + kOffVersionB), version);
        EXPECT_EQ(LoadU32(h + kOffTileCount), map.network.tiles);
        EXPECT_EQ(LoadU32(h + kOffNodeCount), map.network.nodes);
        EXPECT_EQ(LoadU32(h + kOffLinkCount), map.network.links);
        EXPECT_GT(map.network.links, 0u);
    }
}

// Every line record of the base level is stood for by a link of its tile
// of the road's class (up to 7); the links cross tile edges by every kind
// of code; there are links standing for no record, junctions with turn
// pairs, and every link class.
TEST(SampleNetwork, FollowsTheBaseLevelsRoads) {
    const SampleMap map = Generate(300, 5);
    const Written files(map);
    check::Report report;
    check::CLevelScan base(files.bin, report);
    ASSERT_TRUE(base.Open(1));
    base.CheckStructure();
    check::CTnsScan tns(files.tns, report);
    ASSERT_TRUE(tns.Check());
    ASSERT_TRUE(tns.Decoded());
    ASSERT_TRUE(report.Ok()) << report.Text();

    std::set<uint32_t> stoodFor;  // file offsets of the records links stand for
    std::set<int> codes, classes;
    uint32_t noRecord = 0;
    for (const check::TnsLinkRecord& l : tns.Links()) {
        codes.insert(l.codeA);
        codes.insert(l.codeB);
        classes.insert(l.linkClass);
        if (l.recordRef == 0) {
            ++noRecord;
            continue;
        }
        const check::ScannedTile* tile = base.TileOf(tns.Tiles()[l.tile].tileId);
        ASSERT_NE(tile, nullptr);
        const check::ScannedRecord* record = base.RecordAt(int64_t{tile->begin} + l.recordRef - 1);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(l.linkClass, std::min<int>(record->recordClass, 7));
        stoodFor.insert(record->offset);
    }
    for (const check::ScannedRecord& r : base.Records()) {
        if (r.count >= 2 || r.count <= -2) {
            EXPECT_TRUE(stoodFor.count(r.offset)) << "line at " << r.offset;
        }
    }
    EXPECT_EQ(codes, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(classes, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(noRecord, map.network.noRecordLinks);
    EXPECT_GT(noRecord, 0u);

    uint32_t pairLists = 0, junctions = 0;
    for (uint32_t g = 0; g < tns.Nodes().size(); ++g) {
        const check::TnsNodeRecord& n = tns.Nodes()[g];
        if (n.refEnd - n.refBegin >= 3) ++junctions;
        EXPECT_EQ(n.attribute & kNodeValueMask, std::min<uint32_t>(n.refEnd - n.refBegin, 15));
        if (n.pairList >= 0) ++pairLists;
    }
    EXPECT_EQ(pairLists, map.network.pairLists);
    EXPECT_GT(pairLists, 0u);
    EXPECT_GT(junctions, pairLists);
}

// The same options in the other layout give the same network: the same
// sections after the other header, and the trailer only in the full one.
TEST(SampleNetwork, BothLayoutsHoldTheSameNetwork) {
    const SampleMap full = Generate(40, 9, TnsLayout::Full);
    const SampleMap shortLayout = Generate(40, 9, TnsLayout::Short);
    EXPECT_EQ(full.bin.bytes, shortLayout.bin.bytes);
    const auto tableEnd = [](const SampleMap& m) {
        return LoadU32(&m.tns[kOffTileTable]) + kTileRecordSize * (LoadU32(&m.tns[kOffTileCount]) + 1);
    };
    const size_t fullEnd = tableEnd(full), shortEnd = tableEnd(shortLayout);
    ASSERT_EQ(fullEnd - kHeaderSizeFull, shortEnd - kHeaderSizeShort);
    EXPECT_TRUE(std::equal(full.tns.begin() + kHeaderSizeFull,
                           full.tns.begin() + static_cast<ptrdiff_t>(fullEnd),
                           shortLayout.tns.begin() + kHeaderSizeShort));
    EXPECT_EQ(shortLayout.tns.size(), shortEnd);
    // The trailer: the towns and the seed, the mark and its self-offset.
    ASSERT_EQ(LoadU32(&full.tns[kOffTrailerCount]), 3u);
    EXPECT_EQ(LoadU32(&full.tns[fullEnd]), 40u);
    EXPECT_EQ(LoadU32(&full.tns[fullEnd + 4]), 9u);
    EXPECT_EQ(full.tns.size(), fullEnd + 12 + 13);
}

}  // namespace
}  // namespace mapclip::mapgen
