// A whole clip of a generated sample map: since the generator writes each
// tile's point and line records in ascending class order, the base level's
// walk (which ends a whole tile at the first record above class 6) keeps
// every record of class 6 and below. The towns' points, roads and streets
// all lie there, so the cut keeps every town; only the minor detail of
// classes 7 to 9 is left behind.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "checked_level.h"
#include "e2e/sample_fixture.h"
#include "source/level_format.h"
#include "support/temp_dir.h"

namespace mapclip::mapgen {
namespace {

using namespace level;
using check::ScannedRecord;
using test::CCheckedLevel;

constexpr int kWholeTileClassLimit = 6;

// Per tile, the class, count and size of each record, in file order.
using TileRecords = std::map<uint32_t, std::vector<std::tuple<int, int, uint32_t>>>;

TileRecords RecordsOf(const CCheckedLevel& scan, bool keptOnly) {
    TileRecords tiles;
    for (const ScannedRecord& r : scan.Records()) {
        if (keptOnly && r.count != 0 && r.recordClass > kWholeTileClassLimit) continue;
        tiles[scan.TileIdOf(r)].emplace_back(r.recordClass, r.count, r.size);
    }
    return tiles;
}

// The name text of the named point that town i designates; "" for none.
std::string TownPointName(const CCheckedLevel& scan, uint32_t i) {
    const ScannedRecord* point = scan.TownPoint(i);
    return point ? scan.NameOf(*point) : std::string();
}

class SampleWholeClip : public test::SampleClipFixture {
protected:
    SampleWholeClip() : SampleClipFixture(60) {}
};

TEST_F(SampleWholeClip, KeepsEveryRecordUpToClassSixAndTheirTowns) {
    ASSERT_EQ(Clip(), 0) << Text(Target(".err"));
    const CCheckedLevel from(test::ReadBytes(m_source + "sample.bin")), to(test::ReadBytes(Target(".bin")));
    ASSERT_EQ(from.Errors(), "");
    ASSERT_EQ(to.Errors(), "");

    // Areas come first and the classes ascend, so a tile loses exactly its
    // records above the limit; a tile left with nothing has no entry.
    const TileRecords expected = RecordsOf(from, true);
    EXPECT_EQ(RecordsOf(to, false), expected);
    EXPECT_EQ(to.TileIds().size(), expected.size());

    // Minor detail above the limit is there to be dropped, and none of it
    // lies above class 9.
    size_t above = 0;
    for (const ScannedRecord& r : from.Records()) {
        if (r.count == 0 || r.recordClass <= kWholeTileClassLimit) continue;
        EXPECT_LE(r.recordClass, 9) << r.offset;
        ++above;
    }
    EXPECT_GT(above, 0u);

    // The town index keeps its order, and every town keeps its named point.
    ASSERT_EQ(to.Scan().TownCount(), from.Scan().TownCount());
    for (uint32_t i = 0; i < from.Scan().TownCount(); ++i) {
        const std::string name = TownPointName(from, i);
        EXPECT_NE(name, "") << i;
        EXPECT_EQ(TownPointName(to, i), name) << i;
    }

    // Town streets are of class 4 to 6: every street reference stays set.
    auto setRefs = [](const CCheckedLevel& scan) {
        size_t n = 0;
        for (const auto& g : scan.Groups())
            for (int32_t ref : g) n += ref != kNoName;
        return n;
    };
    EXPECT_EQ(setRefs(to), setRefs(from));
}

}  // namespace
}  // namespace mapclip::mapgen
