/*
 * Builds sample maps from a town count and a seed and holds the results against rules the
 * generator has to keep. Where levels are read back through CCheckedLevel, its error text must be
 * empty before the scanned records are looked at. Two helpers walk those records, one for line
 * ends on tile edges and one for class order; each returns a text that is empty when the rule
 * holds. Further tests compare whole outputs with a second build, a fixed digest or the files on
 * disk.
 */
#include "mapgen/sample_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "checked_level.h"
#include "io/bytes.h"
#include "mapgen/sample_world.h"
#include "source/level_format.h"
#include "source/records.h"
#include "support/temp_dir.h"

namespace mapclip::mapgen {
namespace {

using namespace level;
using check::ScannedRecord;
using test::CCheckedLevel;

// Uses EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
// void. A failed build is reported and the caller goes on with whatever the map then holds.
SampleMap Generate(uint32_t towns, uint64_t seed, uint32_t lanesPerTile = 0) {
    SampleMapOptions options;
    options.towns = towns;
    options.seed = seed;
    options.lanesPerTile = lanesPerTile;
    SampleMap map;
    std::string error;
    EXPECT_TRUE(BuildSampleMap(options, map, &error)) << error;
    return map;
}

// Folds the bytes into a running FNV-1a hash, whose product wraps modulo 2^64. The hash comes in
// as a parameter so that several buffers can be chained into one digest.
uint64_t Fnv1a(uint64_t hash, const Bytes& bytes) {
    for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
    return hash;
}

// The highest class a cut keeps.
constexpr int kCutClassMax = 6;

// Apart from its sign, count is the number of points, so 3 and -3 are both lines of three points.
// 0 (an area), 1 and -1 (points) are not lines.
bool IsLine(const ScannedRecord& r) {
    return r.count >= 2 || r.count <= -2;
}

// Line ends on a tile edge must be where another piece of the same line
// (same class and reference) ends or starts, in another tile.
std::string CheckEdgeEnds(const Bytes& f, const CCheckedLevel& scan) {
    using Key = std::tuple<uint8_t, int32_t, uint32_t, uint32_t>;
    // Holds the ends of every line, on an edge or not, with the tiles they were seen in. The key
    // uses coordinates across the whole grid, so both sides of an edge meet in one key: x = 250 in
    // tile column 12 and x = 0 in column 13 both give 3250.
    std::map<Key, std::set<uint32_t>> tilesOfEnd;
    std::vector<std::pair<Key, uint32_t>> edgeEnds;
    for (const ScannedRecord& r : scan.Records()) {
        if (!IsLine(r)) continue;
        const int points = std::abs(static_cast<int>(r.count));
        const uint32_t first = scan.PointsOffset(r), tileId = scan.TileIdOf(r);
        for (uint32_t at : {first, first + 2u * static_cast<uint32_t>(points - 1)}) {
            const uint8_t x = f[at], y = f[at + 1];
            const Key key{r.recordClass, scan.RefOf(r), TileX(tileId) * 250 + x, TileY(tileId) * 250 + y};
            tilesOfEnd[key].insert(tileId);
            if (x == 0 || x == 250 || y == 0 || y == 250) edgeEnds.push_back({key, r.offset});
        }
    }
    // The edge ends can be judged only after the whole scan, since the piece in the next tile may
    // come later in the file.
    for (const auto& [key, offset] : edgeEnds) {
        if (tilesOfEnd[key].size() < 2) return "line at " + std::to_string(offset) + " ends on an edge alone";
    }
    return {};
}

// Point and line records of a tile come in ascending class order, and no
// point stops the reading of its tile.
std::string CheckClassOrder(const CCheckedLevel& scan, int maxClass) {
    uint32_t tile = 0;
    int last = -1;
    for (const ScannedRecord& r : scan.Records()) {
        // A new tile starts the order afresh, with -1 below every class. The first tile needs no
        // reset even if its number is 0, as last already is -1.
        if (r.tile != tile) tile = r.tile, last = -1;
        if (r.count == 0) continue;
        if (r.recordClass < last) return "classes descend at " + std::to_string(r.offset);
        if (r.recordClass > maxClass) return "class above the level's limit at " + std::to_string(r.offset);
        // Only an unnamed point, with count 1, is refused here; a named point or a line of this
        // class is not caught by this test.
        if (r.recordClass == kPointClassStop && r.count == 1)
            return "stop point at " + std::to_string(r.offset);
        last = r.recordClass;
    }
    return {};
}

TEST(SampleMap, SameSeedSameBytesOtherSeedOtherBytes) {
    const SampleMap a = Generate(40, 7), b = Generate(40, 7), c = Generate(40, 8);
    EXPECT_EQ(a.bin.bytes, b.bin.bytes);
    EXPECT_EQ(a.ov2.bytes, b.ov2.bytes);
    EXPECT_EQ(a.ov1.bytes, b.ov1.bytes);
    EXPECT_EQ(a.bin.rowIndex, b.bin.rowIndex);
    EXPECT_EQ(a.tns, b.tns);
    EXPECT_EQ(a.tma, b.tma);
    EXPECT_EQ(a.tst, b.tst);
    EXPECT_NE(a.bin.bytes, c.bin.bytes);
    EXPECT_NE(a.ov2.bytes, c.ov2.bytes);
    EXPECT_NE(a.tns, c.tns);
}

// The same digest natively and as the 32-bit Windows build: the generator
// draws no number the platform could change. A deliberate change to the
// generator changes the digest; update it then.
TEST(SampleMap, BytesAreTheSameOnEveryPlatform) {
    const SampleMap map = Generate(60, 3);
    // The standard 64-bit start value of FNV-1a. The buffers are hashed in the listed order, so
    // reordering them changes the digest even when no byte of the map does.
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const Bytes* b : {&map.bin.bytes, &map.ov2.bytes, &map.ov1.bytes, &map.tns, &map.tma, &map.tst})
        hash = Fnv1a(hash, *b);
    EXPECT_EQ(hash, 0xF1D175FF0D861029ull) << std::hex << hash;
}

TEST(SampleMap, LevelsAreConsistentAtEverySize) {
    struct Case {
        uint32_t towns;
        uint64_t seed;
        uint32_t lanesPerTile;
    };
    for (const Case c : {Case{1, 1, 0}, Case{5, 2, 0}, Case{200, 3, 0}, Case{2000, 4, 0}, Case{40, 6, 20}}) {
        SCOPED_TRACE(testing::Message() << c.towns << " towns, " << c.lanesPerTile << " lanes");
        const SampleMap map = Generate(c.towns, c.seed, c.lanesPerTile);
        const BuiltLevel* levels[3] = {&map.bin, &map.ov2, &map.ov1};
        const int32_t scales[3] = {1, 10, 100};
        const int maxClass[3] = {9, 4, 2};
        std::vector<std::unique_ptr<CCheckedLevel>> scans;
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(scales[k]);
            const Bytes& f = levels[k]->bytes;
            scans.push_back(std::make_unique<CCheckedLevel>(f, scales[k]));
            const CCheckedLevel& scan = *scans.back();
            // The later checks follow offsets and references read from the level, so a level with
            // errors ends the whole test here, the remaining sizes included.
            ASSERT_EQ(scan.Errors(), "");
            EXPECT_EQ(scan.Scan().HeaderScale(), scales[k]);
            EXPECT_EQ(scan.Scan().Layout().counts, kOffCountsDefault);
            EXPECT_EQ(scan.Scan().Layout().supplierCode, kNamedSupplierCode);
            EXPECT_TRUE(scan.Scan().Layout().prefixTable);
            EXPECT_EQ(CheckClassOrder(scan, maxClass[k]), "");
            EXPECT_EQ(CheckEdgeEnds(f, scan), "");
            EXPECT_EQ(levels[k]->layout.fileSize, f.size());
        }
        const CCheckedLevel& base = *scans[0];
        EXPECT_EQ(base.Scan().TownCount(), c.towns);
        EXPECT_EQ(map.stats[0].towns, c.towns);

        // Above the classes a cut keeps lies only minor detail: tracks and
        // field paths, and unnamed spots.
        for (const ScannedRecord& r : base.Records()) {
            if (r.count == 0 || r.recordClass <= kCutClassMax) continue;
            const uint8_t kind = map.bin.bytes[r.offset] & 0x0F;
            // The conditional takes in the whole rest of the expression: a line has to be a track,
            // and anything else an unnamed point that is a spot. A named point above the limit
            // fails.
            EXPECT_TRUE(IsLine(r) ? kind == kKindTrack : r.count == 1 && kind == kKindSpot) << r.offset;
        }

        // Each overview tile covers 10 x 10 (100 x 100) tiles of the level below.
        for (int k = 1; k < 3; ++k) {
            // Integer division gives the overview tile over a base tile: column 2047 falls in
            // column 204 at scale 10 and in column 20 at scale 100. An overview tile over no base
            // tile fails just as a missing one does.
            std::set<uint32_t> covered;
            for (uint32_t id : base.TileIds())
                covered.insert(TileIdOf(TileX(id) / static_cast<uint32_t>(scales[k]),
                                        TileY(id) / static_cast<uint32_t>(scales[k])));
            const std::vector<uint32_t> ids = scans[k]->TileIds();
            EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()), covered);
        }

        // A town's streets lie near its named point, and the names carry
        // postal codes.
        uint32_t withCode = 0;
        for (uint32_t i = 0; i < base.Scan().TownCount(); ++i) {
            const uint8_t* rec = base.Scan().TownRecord(i);
            const ScannedRecord* point = base.TownPoint(i);
            ASSERT_NE(point, nullptr);
            const std::string name = base.NameOf(*point);
            EXPECT_LE(point->recordClass, kCutClassMax) << name;
            const size_t open = name.find('[');
            if (open != std::string::npos && name.find(']', open) != std::string::npos) ++withCode;
            const std::vector<int32_t> group = base.GroupAt(LoadS32(rec + kTownOffGroup));
            EXPECT_FALSE(group.empty()) << name;
            const uint32_t pointTile = base.TileIdOf(*point);
            for (int32_t ref : group) {
                const ScannedRecord* street = base.Scan().RecordAt(ref);
                ASSERT_NE(street, nullptr);
                const uint32_t streetTile = base.TileIdOf(*street);
                // Widened to signed 64 bits before the subtraction, so that column 3 less column 5
                // gives -2 and not a wrapped unsigned number.
                const int64_t dx = std::abs(static_cast<int64_t>(TileX(streetTile)) - TileX(pointTile));
                const int64_t dy = std::abs(static_cast<int64_t>(TileY(streetTile)) - TileY(pointTile));
                EXPECT_TRUE(dx <= 5 && dy <= 5) << name << ": street " << ref << " lies far away";
            }
        }
        // At least nine towns in ten, reckoned in whole numbers: of 200 towns 180 must have a
        // code, and of 5 towns all 5, since 4 * 10 is less than 45.
        EXPECT_GE(withCode * 10, base.Scan().TownCount() * 9);
    }
}

TEST(SampleMap, HoldsEveryKindOfContent) {
    const SampleMap map = Generate(300, 5);
    const CCheckedLevel scan(map.bin.bytes);
    ASSERT_EQ(scan.Errors(), "");
    std::set<int> lineClasses;
    uint32_t areas = 0, points = 0, namedPoints = 0, attached = 0, negativeRefs = 0;
    for (const ScannedRecord& r : scan.Records()) {
        const int32_t ref = scan.RefOf(r);
        if (r.count == 0) ++areas;
        if (r.count == 1) ++points;
        if (r.count == -1) ++namedPoints;
        if (IsLine(r)) lineClasses.insert(r.recordClass);
        if (r.count <= -2 && ref < -1) ++negativeRefs;
        if (r.count <= -2 && RefHasAttached(ref)) ++attached;
    }
    EXPECT_EQ(lineClasses, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_GT(areas, 0u);
    EXPECT_GT(points, 0u);
    EXPECT_GT(namedPoints, 300u);
    EXPECT_GT(attached, 0u);
    EXPECT_GT(negativeRefs, 0u);
    EXPECT_GT(map.stats[0].emptyTiles, 0u);
    const size_t prefixCount = scan.Scan().Source().Prefixes().size();
    EXPECT_EQ(prefixCount, 10u);

    // Texts with a prefix number, with alternatives, and five-digit codes.
    uint32_t prefixed = 0, alternatives = 0, fiveDigits = 0;
    // The texts stand one after another up to the town index, each ended by a zero byte. The step
    // at the end of the loop is the length plus one, so it moves on even past an empty text.
    for (size_t p = scan.Scan().NameTextsOffset(); p < scan.Scan().TownIndexOffset();) {
        const char* at = scan.Scan().NameText(static_cast<int64_t>(p));
        ASSERT_NE(at, nullptr) << p;
        const std::string text = at;
        const size_t mark = text.find('\x02');
        if (mark != std::string::npos) {
            ++prefixed;
            // The prefix number follows the mark in the same text. Numbers start at 1: a 0 would
            // end the C string right after the mark, and this length check catches that before the
            // byte is read.
            ASSERT_GE(text.size(), mark + 2);
            const uint8_t number = static_cast<uint8_t>(text[mark + 1]);
            EXPECT_TRUE(number >= 1 && number <= prefixCount) << text;
        }
        if (text.find('/') != std::string::npos) ++alternatives;
        const size_t open = text.find('[');
        // The two brackets and the five characters between them make 7: in "Ort [12345]" the
        // bracket is at 4 and the size is 11.
        if (open != std::string::npos && text.size() == open + 7 && text.back() == ']') ++fiveDigits;
        p += text.size() + 1;
    }
    EXPECT_GT(prefixed, 0u);
    EXPECT_GT(alternatives, 0u);
    EXPECT_GT(fiveDigits, 200u);
}

TEST(SampleMap, WritesTheMapFiles) {
    test::CTempDir dir;
    SampleMapOptions options;
    options.towns = 8;
    std::string error;
    ASSERT_TRUE(GenerateSampleMap(options, test::Wide(dir.Dir()), L"demo", &error)) << error;
    const SampleMap map = Generate(8, options.seed);
    EXPECT_EQ(test::ReadBytes(dir.Path("demo.bin")), map.bin.bytes);
    EXPECT_EQ(test::ReadBytes(dir.Path("demo.ov2")), map.ov2.bytes);
    EXPECT_EQ(test::ReadBytes(dir.Path("demo.ov1")), map.ov1.bytes);
    EXPECT_EQ(test::ReadBytes(dir.Path("demo.bin.c")), map.bin.rowIndex);
    EXPECT_EQ(test::ReadBytes(dir.Path("demo.ov1.c")), map.ov1.rowIndex);
    EXPECT_EQ(test::ReadBytes(dir.Path("demo.tns")), map.tns);
    EXPECT_EQ(test::ReadBytes(dir.Path("demo.tma")), map.tma);
    EXPECT_EQ(test::ReadBytes(dir.Path("demo.tst")), map.tst);
    EXPECT_FALSE(map.tns.empty());
    EXPECT_FALSE(map.tma.empty());
    EXPECT_FALSE(map.tst.empty());
}

// Without attached bytes the map is the same but for them: the same tiles
// and records, no reference with the attached mark, the motorways' bytes
// shorter by theirs.
TEST(SampleMap, WithoutAttachedBytesOnlyThoseBytesGo) {
    SampleMapOptions options;
    options.towns = 900;
    SampleMap with, without;
    ASSERT_TRUE(BuildSampleMap(options, with));
    options.attachedBytes = false;
    ASSERT_TRUE(BuildSampleMap(options, without));
    const CCheckedLevel a(with.bin.bytes), b(without.bin.bytes);
    ASSERT_EQ(a.Errors(), "");
    ASSERT_EQ(b.Errors(), "");
    EXPECT_EQ(a.TileIds(), b.TileIds());
    ASSERT_EQ(a.Records().size(), b.Records().size());
    size_t marked = 0;
    for (size_t i = 0; i < a.Records().size(); ++i) {
        const ScannedRecord &ra = a.Records()[i], &rb = b.Records()[i];
        // The mark shows in the size of the reference, whatever its sign. Widening to 64 bits
        // comes first because the absolute value of the smallest 32-bit number does not fit in 32
        // bits.
        const bool hadMark = std::abs(static_cast<int64_t>(a.RefOf(ra))) >= kAttachedMark;
        marked += hadMark;
        EXPECT_LT(std::abs(static_cast<int64_t>(b.RefOf(rb))), kAttachedMark);
        EXPECT_EQ(ra.recordClass, rb.recordClass);
        EXPECT_EQ(ra.count, rb.count);
        // Marked lines are shorter without their attached bytes, so the sizes have to match only
        // for the other records.
        if (!hadMark) {
            EXPECT_EQ(ra.size, rb.size);
        }
    }
    EXPECT_GT(marked, 0u);
    EXPECT_EQ(with.network.links, without.network.links);
}

TEST(SampleMap, RefusesOptionsOutOfRange) {
    struct Case {
        SampleMapOptions options;
        const char* expected;
    };
    // Each set of options breaks a single rule: no towns, one town above the maximum, a first tile
    // column far out, and a name one byte over the 32 allowed.
    SampleMapOptions none, tooMany, farOut, longName;
    none.towns = 0;
    tooMany.towns = kMaxSampleTowns + 1;
    farOut.firstTileX = 99999;
    longName.dataSetName = std::string(33, 'x');
    for (const Case& c : {Case{none, "number of towns"}, Case{tooMany, "number of towns"},
                          Case{farOut, "99999"}, Case{longName, "32 bytes"}}) {
        SampleMap map;
        std::string error;
        EXPECT_FALSE(BuildSampleMap(c.options, map, &error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace mapclip::mapgen
