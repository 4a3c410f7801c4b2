// The network checks: a valid file passes in both layouts; each kind of
// damage is caught with a message that says what and where; damaged and
// truncated files never crash the checker; record references against the
// base level; a network written by the tns writer against its source.
#include "check/tns_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "clip_fixture.h"
#include "io/bytes.h"
#include "mapgen/level_builder.h"
#include "mapgen/tns_builder.h"
#include "tns/tns_format.h"
#include "tns/tns_writer.h"

namespace mapclip {
namespace {

using namespace tns;
using mapgen::BuiltTns;
using mapgen::TnsBytes;
using mapgen::TnsNetwork;
using mapgen::TnsTile;
using mapgen::TnsTileId;

// Four base tiles in a square,
//
//     B (10,21)   D (11,21)
//     A (10,20)   C (11,20)
//
// each with line records of classes 1, 2 and 5 and a point of class 4 (C
// an area first), and a class-7 line at the end of D.
struct Base {
    mapgen::CLevelBuilder b;
    uint32_t tile[4] = {};
    uint32_t l1[4] = {}, l2[4] = {}, point[4] = {}, l5[4] = {}, l7 = 0;

    Base() {
        const std::pair<uint32_t, uint32_t> at[4] = {{10, 20}, {10, 21}, {11, 20}, {11, 21}};
        for (int t = 0; t < 4; ++t) {
            tile[t] = b.AddTile(at[t].first, at[t].second);
            if (t == 2) b.AddArea(tile[t], 3, 1, {{10, 10}, {20, 10}, {15, 30}});
            l1[t] = b.AddLine(tile[t], 1, 1, {{10, 10}, {200, 20}});
            l2[t] = b.AddLine(tile[t], 2, 1, {{10, 30}, {90, 90}, {200, 40}});
            point[t] = b.AddPoint(tile[t], 4, 1, {50, 50});
            l5[t] = b.AddLine(tile[t], 5, 1, {{5, 5}, {6, 6}});
        }
        l7 = b.AddLine(tile[3], 7, 5, {{1, 1}, {2, 2}});
    }
};

enum { A, B, C, D };

uint16_t RefOf(const mapgen::LevelLayout& layout, uint32_t tile, uint32_t record) {
    return static_cast<uint16_t>(layout.recordOffsets[tile][record] - layout.tileOffsets[tile] + 1);
}

// Links inside tiles and across every kind of edge (codes 1, 2, 3), seven
// nodes (an odd count), two pair lists of five bytes in all, two parallel
// links between the same two nodes and one trailer entry. The links stand
// for the base records given in the comments.
TnsNetwork Network(const Base& base, const mapgen::LevelLayout& layout, uint16_t version = 3) {
    auto ref = [&](int t, uint32_t record) { return RefOf(layout, base.tile[t], record); };
    TnsNetwork net;
    net.versionA = net.versionB = version;
    TnsTile a{10, 20, {{1, {}}, {2, TnsBytes{0x10}}}, {}};
    a.links = {{ref(A, base.l1[A]), 0, 0, 0, 1, 1, 0}};  // a0-a1
    TnsTile b{10, 21, {{3, {}}}, {}};
    b.links = {{ref(B, base.l2[B]), 3, 1, 0, 0, 2, 0}};  // a1-b0
    TnsTile c{11, 20, {{4, {}}, {5, TnsBytes{0x01, 0x10}}}, {}};
    c.links = {{ref(C, base.l5[C]), 1, 0, 0, 0, 5, 0},   // a0-c0
               {ref(C, base.l1[C]), 0, 0, 0, 1, 0, 0},   // c0-c1
               {ref(C, base.l2[C]), 0, 1, 0, 0, 2, 0}};  // c1-c0
    TnsTile d{11, 21, {{6, {}}, {7, {}}}, {}};
    d.links = {{ref(D, base.l1[D]), 1, 0, 0, 0, 4, 0},        // b0-d0
               {0, 2, 1, 0, 1, 1, 0},                         // a1-d1, no record
               {ref(D, base.l2[D]), 0, 0, 0, 1, 2, 0xFFFF}};  // d0-d1
    net.tiles = {a, b, c, d};
    net.trailer = {0xDEADBEEF};
    return net;
}

BuiltTns Build(const TnsNetwork& net) {
    BuiltTns built;
    std::string error;
    EXPECT_TRUE(mapgen::BuildTns(net, built, &error)) << error;
    return built;
}

class TnsCheckTest : public test::ClipFixture {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_base.b.Build(m_level, &error)) << error;
        ASSERT_TRUE(mapgen::WriteLevel(m_level, m_dir.WidePath("base.bin"), true, &error)) << error;
    }

    check::Report CheckBytes(const TnsBytes& bytes, bool withBase = false) {
        test::WriteBytes(m_dir.Path("net.tns"), bytes);
        check::Report report;
        if (withBase)
            check::CheckTns(m_dir.WidePath("net.tns"), m_dir.WidePath("base.bin"), report);
        else
            check::CheckTns(m_dir.WidePath("net.tns"), check::MapKind::CutOut, report);
        return report;
    }

    Base m_base;
};

TEST_F(TnsCheckTest, AValidNetworkPassesInBothLayouts) {
    for (const uint16_t version : {uint16_t{3}, uint16_t{2}}) {
        SCOPED_TRACE(version);
        const BuiltTns built = Build(Network(m_base, m_level.layout, version));
        const check::Report report = CheckBytes(built.bytes, true);
        EXPECT_TRUE(report.Ok()) << test::Describe(report);
        // Without tiles: no tile table, no trailer; a short one shorter than
        // 240 bytes, also with the header template's tail the writer leaves.
        TnsNetwork none;
        none.versionA = none.versionB = version;
        const BuiltTns empty = Build(none);
        EXPECT_TRUE(CheckBytes(empty.bytes).Ok()) << test::Describe(CheckBytes(empty.bytes));
        if (version < 3) {
            TnsBytes template240 = empty.bytes;
            template240.resize(kHeaderSizeFull, 0x55);
            EXPECT_TRUE(CheckBytes(template240).Ok()) << test::Describe(CheckBytes(template240));
        }
    }
}

struct Damage {
    const char* what;
    std::function<void(TnsBytes&, const BuiltTns&)> patch;
    const char* expected;  // a part of the message that must be reported
};

TEST_F(TnsCheckTest, EachDamageIsCaughtWithAClearMessage) {
    auto u32 = [](size_t at, uint32_t v) {
        return [=](TnsBytes& b, const BuiltTns&) { StoreU32(&b[at], v); };
    };
    const Damage cases[] = {
        // Header and layout.
        {"tile table copy", u32(kOffTileTableCopy, 12), "the tile table offset copy (at 16) is 12"},
        {"node attribute bytes", u32(kOffNodeAttributeBytes, 7),
         "node attribute bytes (at 20) are 7, not 2 x 7"},
        {"a section offset",
         [](TnsBytes& b, const BuiltTns& t) { StoreU32(&b[kOffLinkSection], t.links + 4); },
         "the link section offset (at 68) is"},
        {"sections past the end", u32(kOffLinkCount, 0x10000000), "does not fit the file"},
        {"cleared byte", [](TnsBytes& b, const BuiltTns&) { b[kOffCleared] = 1; }, "header byte 176 is 1"},
        {"edge", u32(kOffLeft, 0), "the left edge (at 40) is 0, the tile table gives 2500"},
        {"pair bytes", u32(kOffPairBytes, 4), "the pair bytes (at 32) are 4, but the pair lists hold 3"},
        {"\"##\"", [](TnsBytes& b, const BuiltTns& t) { b[t.attributes + 14] = 'x'; }, "are not \"##\""},
        {"'#' padding", [](TnsBytes& b, const BuiltTns& t) { b[t.pairs + 6] = 0; }, "is not all '#'"},
        // Tile table.
        {"unsorted tiles", [](TnsBytes& b, const BuiltTns& t) { StoreU32(&b[t.Record(1)], TnsTileId(9, 1)); },
         "not sorted by ascending TileId: record 1"},
        {"closing record",
         [](TnsBytes& b, const BuiltTns& t) { StoreU32(&b[t.Record(4) + kRecOffFirstNode], 6); },
         "the closing tile record (record 4"},
        {"first nodes decreasing",
         [](TnsBytes& b, const BuiltTns& t) { StoreU32(&b[t.Record(2) + kRecOffFirstNode], 0); },
         "first nodes and first links must not decrease"},
        {"a wrong step", [](TnsBytes& b, const BuiltTns& t) { StoreU16(&b[t.Record(3) + kRecOffBackX], 1); },
         "tile record 3 (tile 1100021 (x 11, y 21)): its back x step is 1, but the record of tile 1000021"},
        {"a step to no tile",
         [](TnsBytes& b, const BuiltTns& t) { StoreU16(&b[t.Record(0) + kRecOffBackX], 1); },
         "its back x step is 1, but the table holds no record of tile 900020"},
        // Links and references.
        {"a link end past its tile's nodes",
         [](TnsBytes& b, const BuiltTns& t) { StoreU16(&b[t.links + 8 * 3 + kLinkOffEndB], 9 << 4); },
         "link 3 (1 in tile 1100020 (x 11, y 20)): end B names node 9 of tile 1100020"},
        {"a link end code reaching no tile",
         [](TnsBytes& b, const BuiltTns& t) { b[t.links + kLinkOffEndA] |= 1; },
         "link 0 (0 in tile 1000020 (x 10, y 20)): end A has the code 1"},
        {"a reference to the wrong link",
         [](TnsBytes& b, const BuiltTns& t) {
             StoreU16(&b[t.references + 2 * t.referenceBegin[0]], 3 << 14);
         },
         "node 0 (0 in tile 1000020 (x 10, y 20)), reference 0 (at 240): it names link 1 (0 in tile 1000021 "
         "(x "
         "10, y 21)), whose ends are the nodes 1 and 2, not this node"},
        {"a link its node does not name",
         [](TnsBytes& b, const BuiltTns& t) {
             StoreU16(&b[t.references + 2 * t.referenceBegin[0]], 3 << 14);
         },
         "link 0 (0 in tile 1000020 (x 10, y 20)): the reference list of its end A node (node 0) does not "
         "name it"},
        {"references out of order",
         [](TnsBytes& b, const BuiltTns& t) {
             uint8_t* r = &b[t.references + 2 * t.referenceBegin[1]];
             std::swap_ranges(r, r + 2, r + 2);
         },
         "a node's references are ordered by the node at the other end"},
        {"a broken reference start",
         [](TnsBytes& b, const BuiltTns& t) { StoreU32(&b[t.referenceStarts + 4 * 3], 2); },
         "reference start entry 3 (at 284) is 2, below entry 2 (6): the entries must not decrease"},
        {"a wrong closing reference start",
         [](TnsBytes& b, const BuiltTns& t) { StoreU32(&b[t.referenceStarts + 4 * 7], 16); },
         "the closing reference start entry (entry 7 at 300) is 16, not the number of references + 1 (17)"},
        // Pair lists.
        {"a pair position past the list",
         [](TnsBytes& b, const BuiltTns& t) { b[static_cast<size_t>(t.pairList[1]) + 1] = 0x50; },
         "node 1 (1 in tile 1000020 (x 10, y 20)): pair byte 0 (at 385) names the positions 0 and 5, but the "
         "node's reference list holds 3 references"},
        {"a pair list not at its tile's start",
         [](TnsBytes& b, const BuiltTns& t) { StoreU16(&b[t.attributes + 2 * 1], (1 << 4) | 2); },
         "the first pair list of its tile has the offset 1, not 0"},
        {"a pair list past the section",
         [](TnsBytes& b, const BuiltTns& t) { b[static_cast<size_t>(t.pairList[4])] = 200; },
         "runs past the pair section"},
        // Trailer.
        {"a bad trailer offset",
         [](TnsBytes& b, const BuiltTns& t) { StoreU32(&b[kOffTrailerOffset], t.trailer + 4); },
         "the trailer offset (at 108) is"},
        {"a bad trailer self-offset", [](TnsBytes& b, const BuiltTns&) { StoreU32(&b[b.size() - 4], 7); },
         "the trailer's last field"},
        {"no mark", [](TnsBytes& b, const BuiltTns& t) { b[t.trailer + 4] = 'S'; },
         "does not hold \"schnulli\""},
        {"bytes after the trailer", [](TnsBytes& b, const BuiltTns&) { b.push_back(0); },
         "but its trailer ends at"},
    };
    const BuiltTns clean = Build(Network(m_base, m_level.layout));
    ASSERT_TRUE(CheckBytes(clean.bytes).Ok());
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        TnsBytes bytes = clean.bytes;
        c.patch(bytes, clean);
        const check::Report report = CheckBytes(bytes);
        EXPECT_TRUE(report.Mentions(c.expected)) << test::Describe(report);
        EXPECT_TRUE(report.Mentions("net.tns: ")) << test::Describe(report);
    }
}

// Cut short at every length and with every byte inverted in turn: the
// checker reads nothing outside the file (the sanitizer build watches) and
// reports a short file, by the rules of a source (its base level is one)
// and by those of a cut-out.
TEST_F(TnsCheckTest, DamagedFilesNeverCrashTheChecker) {
    for (const uint16_t version : {uint16_t{3}, uint16_t{2}}) {
        SCOPED_TRACE(version);
        const BuiltTns clean = Build(Network(m_base, m_level.layout, version));
        for (size_t length = 0; length < clean.bytes.size(); ++length) {
            const TnsBytes cut(clean.bytes.begin(), clean.bytes.begin() + static_cast<ptrdiff_t>(length));
            EXPECT_FALSE(CheckBytes(cut, true).Ok()) << length;
            EXPECT_FALSE(CheckBytes(cut).Ok()) << length;
        }
        for (size_t i = 0; i < clean.bytes.size(); ++i) {
            TnsBytes bytes = clean.bytes;
            bytes[i] ^= 0xFF;
            CheckBytes(bytes, true);
            CheckBytes(bytes);
        }
    }
}

TEST_F(TnsCheckTest, RecordReferencesAgainstTheBaseLevel) {
    const BuiltTns clean = Build(Network(m_base, m_level.layout));
    const uint32_t cBegin = m_level.layout.tileOffsets[m_base.tile[C]];
    auto setRef = [](size_t link, uint32_t ref) {
        return [=](TnsBytes& b, const BuiltTns& t) {
            StoreU16(&b[t.links + 8 * link], static_cast<uint16_t>(ref));
        };
    };
    const uint16_t pointRef = RefOf(m_level.layout, m_base.tile[C], m_base.point[C]);
    const uint16_t tileSize = static_cast<uint16_t>(m_level.layout.tileEnds[m_base.tile[C]] - cBegin);
    const uint32_t inside = RefOf(m_level.layout, m_base.tile[C], m_base.l1[C]) + 1u;
    const std::string insideText = "link 3 (1 in tile 1100020 (x 11, y 20)): its record reference " +
                                   std::to_string(inside) + " lands on the middle of the line record at";
    const Damage cases[] = {
        {"inside a line", setRef(3, inside), insideText.c_str()},
        {"a point", setRef(3, pointRef), "lands on the point record at"},
        {"past the tile", setRef(3, tileSize + 1u), "but the tile holds"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        TnsBytes bytes = clean.bytes;
        c.patch(bytes, clean);
        const check::Report report = CheckBytes(bytes, true);
        EXPECT_TRUE(report.Mentions(c.expected)) << test::Describe(report);
        EXPECT_EQ(report.ErrorCount(), 1u) << test::Describe(report);
    }

    // A base level without tile D, and none at all.
    mapgen::CLevelBuilder three;
    for (int t = 0; t < 3; ++t) three.AddTile(10 + t / 2, 20 + t % 2);
    mapgen::BuiltLevel level;
    std::string error;
    ASSERT_TRUE(three.Build(level, &error)) << error;
    ASSERT_TRUE(mapgen::WriteLevel(level, m_dir.WidePath("base.bin"), true, &error)) << error;
    EXPECT_TRUE(CheckBytes(clean.bytes, true).Mentions("but the base level"))
        << test::Describe(CheckBytes(clean.bytes, true));
    std::remove(m_dir.Path("base.bin").c_str());
    EXPECT_TRUE(CheckBytes(clean.bytes, true).Mentions("cannot be checked against the base level"));
}

// The clip run's writers on the hand-made map: A, B and D whole, C clipped
// (records up to class 3, links up to class 2). The network they write is
// a clip of its source; each kind of damage to it is caught.
class TnsClipCheckTest : public TnsCheckTest {
protected:
    // Writes the source network and clips levels and network into dst.
    void ClipNetwork(const TnsNetwork& source) {
        Clip(m_base.b, {{m_base.tile[A], true},
                        {m_base.tile[B], true},
                        {m_base.tile[C], false},
                        {m_base.tile[D], true}});
        m_source = Build(source);
        test::WriteBytes(m_dir.Path("src.tns"), m_source.bytes);
        CMapSource base;
        ASSERT_EQ(base.Open(m_dir.WidePath("src.bin").c_str(), 1, true), 0);
        CTnsWriter writer;
        ASSERT_EQ(writer.Open(m_dir.WidePath("src.tns").c_str(), m_dir.WidePath("dst.tns").c_str(), &base, 3),
                  0);
        for (size_t k = 0; k < 4; ++k) {
            const PositionPairs& p = m_pairs[k];
            const uint32_t id = m_level.layout.tileIds[m_base.tile[k]];
            ASSERT_EQ(writer.AddTile(id, k != C, p.count, p.count ? p.source.data() : nullptr,
                                     p.count ? p.target.data() : nullptr, m_keptBytes[k]),
                      0);
        }
        ASSERT_EQ(writer.Finalise(nullptr, 80), 0);
        writer.Close();
        // The run places the finished file; here the test does.
        std::filesystem::rename(m_dir.Path("dst.tns.part"), m_dir.Path("dst.tns"));
        m_target = test::ReadBytes(m_dir.Path("dst.tns"));
    }

    check::Report CheckTarget(const TnsBytes& bytes) {
        test::WriteBytes(m_dir.Path("dst.tns"), bytes);
        check::Report report;
        check::CheckClippedTns(m_dir.WidePath("src.tns"), m_dir.WidePath("dst.tns"),
                               m_dir.WidePath("src.bin"), m_dir.WidePath("dst.bin"), report);
        return report;
    }

    BuiltTns m_source;
    TnsBytes m_target;
};

TEST_F(TnsClipCheckTest, AClipPassesAndEachDamageIsCaught) {
    ClipNetwork(Network(m_base, m_level.layout));
    ASSERT_TRUE(CheckTarget(m_target).Ok()) << test::Describe(CheckTarget(m_target));

    // The clip keeps 7 links: A0, B0, C1, C2 (renumbered C0, C1), D0, D1, D2.
    const uint32_t links = LoadU32(&m_target[kOffLinkSection]);
    const uint32_t attributes = LoadU32(&m_target[kOffNodeAttributeSection]);
    const uint32_t pairs = LoadU32(&m_target[kOffPairSection]);
    ASSERT_EQ(LoadU32(&m_target[kOffLinkCount]), 7u);
    auto at = [](uint32_t offset, auto change) {
        return [=](TnsBytes& b, const BuiltTns&) { change(&b[offset]); };
    };
    const Damage cases[] = {
        {"a carried bit", at(links + 8 * 6 + kLinkOffEndBTile, [](uint8_t* p) { p[1] ^= 0x80; }),
         "link 6 (2 in tile 1100021 (x 11, y 21)) is no link of the source tile"},
        {"another record",
         at(links + 8 * 3 + kLinkOffRecordRef, [](uint8_t* p) { StoreU16(p, LoadU16(p - 8)); }),
         "link 3 (1 in tile 1100020 (x 11, y 20)) (the source's link 4) holds the record reference"},
        {"a node value", at(attributes + 2 * 6, [](uint8_t* p) { p[0] ^= 0x3; }),
         "has the node value 4, the source's 7"},
        {"a pair that names other links", at(pairs + 3, [](uint8_t* p) { p[0] = 0x00; }),
         "which the source node's list (node 4) does not pair"},
        {"a lost pair", at(pairs + 3, [](uint8_t* p) { p[0] = 0x00; }),
         "lost the pair of the source's links 4 and 3"},
        {"a trailer entry", [](TnsBytes& b, const BuiltTns&) { b[LoadU32(&b[kOffTrailerOffset])] ^= 1; },
         "trailer entry 0 is"},
        {"a carried header byte", [](TnsBytes& b, const BuiltTns&) { b[5] ^= 1; }, "header byte 5 is"},
        {"a tile the source lacks",
         [](TnsBytes& b, const BuiltTns&) {
             StoreU32(&b[LoadU32(&b[kOffTileTable]) + 24 * 3], TnsTileId(11, 25));
         },
         "tile record 3: tile 1100025 (x 11, y 25) is not in the source network"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        TnsBytes bytes = m_target;
        c.patch(bytes, m_source);
        const check::Report report = CheckTarget(bytes);
        EXPECT_TRUE(report.Mentions(c.expected)) << test::Describe(report);
        EXPECT_TRUE(report.Mentions("dst.tns: ")) << test::Describe(report);
    }
}

// A whole tile's link that stands for a record above class 6, which the base
// level writer does not copy even in a whole tile (its walk ends there): the
// link stands for no record in the clip. Keeping its reference, which lands
// past the tile's data, is caught, and the message says why.
TEST_F(TnsClipCheckTest, ALinkWhoseRecordTheLevelWriterDroppedStandsForNoRecord) {
    TnsNetwork net = Network(m_base, m_level.layout);
    const uint16_t ref = RefOf(m_level.layout, m_base.tile[D], m_base.l7);
    net.tiles[D].links[1].recordRef = ref;
    ClipNetwork(net);
    ASSERT_TRUE(CheckTarget(m_target).Ok()) << test::Describe(CheckTarget(m_target));

    const uint32_t links = LoadU32(&m_target[kOffLinkSection]);
    ASSERT_EQ(LoadU16(&m_target[links + 8 * 5 + kLinkOffRecordRef]), 0);
    TnsBytes bytes = m_target;
    StoreU16(&bytes[links + 8 * 5 + kLinkOffRecordRef], ref);
    const check::Report report = CheckTarget(bytes);
    EXPECT_TRUE(
        report.Mentions("link 5 (1 in tile 1100021 (x 11, y 21)) (the source's link 6) holds the record "
                        "reference " +
                        std::to_string(ref) + ", not 0"))
        << test::Describe(report);
    EXPECT_TRUE(report.Mentions("the base level writer did not keep the source's line record at"))
        << test::Describe(report);
    EXPECT_EQ(report.ErrorCount(), 1u) << test::Describe(report);
}

}  // namespace
}  // namespace mapclip
