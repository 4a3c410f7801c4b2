// A source map as delivered is held to the rules of the formats only: what
// the writer lays out or fills in its own way (the derived files beside the
// levels, cleared and computed header fields, sections one directly after
// the other, the file's end) may differ. Each lawful variant of a sample map
// passes; each broken one fails, naming the file and the place. Which rules
// apply is the base level's to say: with the cut-out mark or the supplier
// tag 2 the writer's rules hold too.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "check/clip_fixture.h"
#include "check/map_check.h"
#include "io/bytes.h"
#include "io/file_helpers.h"
#include "lexicon/lexicon_index.h"
#include "mapgen/sample_map.h"
#include "source/level_format.h"
#include "source/map_source.h"
#include "source/records.h"
#include "support/temp_dir.h"
#include "tns/tns_format.h"

namespace mapclip {
namespace {

using mapgen::Bytes;
using mapgen::SampleMap;
using mapgen::TnsLayout;
using test::Describe;

// The level moved gap bytes back behind the part table, every offset into
// it moved along: gap bytes there belong to no tile.
Bytes WithGapBeforeTiles(const mapgen::BuiltLevel& level, uint32_t gap) {
    using namespace level;
    const mapgen::LevelLayout& l = level.layout;
    Bytes b = level.bytes;
    auto move = [&](size_t at) {
        const int32_t v = LoadS32(&b[at]);
        if (v != kNoName) StoreS32(&b[at], v + static_cast<int32_t>(gap));
    };
    for (size_t tile = 0; tile < l.recordOffsets.size(); ++tile) {
        for (const uint32_t r : l.recordOffsets[tile]) {
            const auto count = static_cast<int8_t>(b[r + 1]);
            if (count >= 0) continue;
            const int32_t ref = LoadS32(&b[r + kRecordHeadSize]);
            if (ref == kNoName || (count <= -2 && ref == 2)) continue;
            StoreS32(&b[r + kRecordHeadSize], ref + Sign(ref) * static_cast<int32_t>(gap));
        }
    }
    const uint32_t tiles = LoadU32(&b[kOffCountsDefault + kCountTileCount]);
    for (uint32_t i = 0; i <= tiles; ++i) move(l.directoryOffset + kDirEntrySize * i + kDirOffOffset);
    const uint32_t towns = LoadU32(&b[kOffCountsDefault + kCountTownCount]);
    for (uint32_t t = 0; t < towns; ++t) {
        move(l.townIndexOffset + kTownRecordSize * t + kTownOffPoint);
        move(l.townIndexOffset + kTownRecordSize * t + kTownOffGroup);
    }
    for (size_t g = l.streetIndexOffset; g < b.size();) {
        const uint16_t n = LoadU16(&b[g]);
        for (uint16_t k = 0; k < n; ++k) move(g + kStreetGroupHeadSize + kStreetRefSize * k);
        g += kStreetGroupHeadSize + kStreetRefSize * n;
    }
    move(kOffCountsDefault + kCountDirectoryOffset);
    move(kOffCountsDefault + kCountTownIndexOffset);
    b.insert(b.begin() + kTileDataStart, gap, 0xAA);
    return b;
}

// The network with gap bytes before its tile table (full layout: the
// trailer moves along and keeps its last field).
void GapBeforeTileTable(Bytes& b, uint32_t gap) {
    using namespace tns;
    const uint32_t table = LoadU32(&b[kOffTileTable]);
    StoreU32(&b[kOffTileTable], table + gap);
    if (LoadU16(&b[kOffVersionA]) >= kFullLayoutVersion && LoadU16(&b[kOffVersionB]) >= kFullLayoutVersion) {
        StoreU32(&b[kOffTrailerOffset], LoadU32(&b[kOffTrailerOffset]) + gap);
        StoreU32(&b[b.size() - 4], LoadU32(&b[b.size() - 4]) + gap);
    }
    b.insert(b.begin() + table, gap, '?');
}

// The network's tile table moved to the end of the file, after the trailer.
void TileTableLast(Bytes& b) {
    using namespace tns;
    const uint32_t table = LoadU32(&b[kOffTileTable]);
    const size_t bytes = kTileRecordSize * (LoadU32(&b[kOffTileCount]) + size_t{1});
    const Bytes records(b.begin() + table, b.begin() + static_cast<ptrdiff_t>(table + bytes));
    b.erase(b.begin() + table, b.begin() + static_cast<ptrdiff_t>(table + bytes));
    const auto trailer = static_cast<uint32_t>(LoadU32(&b[kOffTrailerOffset]) - bytes);
    StoreU32(&b[kOffTrailerOffset], trailer);
    StoreU32(&b[b.size() - 4], trailer + kTrailerSelfOffsetAdd);
    StoreU32(&b[kOffTileTable], static_cast<uint32_t>(b.size()));
    b.insert(b.end(), records.begin(), records.end());
}

class SourceMapCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const TnsLayout layout : {TnsLayout::Full, TnsLayout::Short}) {
            mapgen::SampleMapOptions options;
            options.tnsLayout = layout;
            std::string error;
            ASSERT_TRUE(mapgen::BuildSampleMap(options, Sample(layout), &error)) << error;
        }
    }
    static SampleMap& Sample(TnsLayout layout) {
        static SampleMap full, shortLayout;
        return layout == TnsLayout::Full ? full : shortLayout;
    }

    // Writes the sample map as m (with the row indexes when derived), then
    // lets the library build every level's lexicon and postal-code index
    // as it does on first use.
    void Write(const SampleMap& map, bool derived) {
        std::string error;
        ASSERT_TRUE(mapgen::WriteSampleMap(map, test::Wide(m_dir.Dir()), L"m", derived, &error)) << error;
        if (!derived) return;
        for (const auto& [suffix, scale] : {std::pair{".bin", 1}, {".ov2", 10}, {".ov1", 100}}) {
            CMapSource level;
            ASSERT_EQ(level.Open(m_dir.WidePath(std::string("m") + suffix).c_str(), scale, true), 0);
            CLexiconIndex index;
            index.Attach(&level);
            index.Release();
        }
    }

public:
    // Rewrites a file of the map in the test folder.
    void Patch(const char* file, const std::function<void(Bytes&)>& change) {
        const std::string path = m_dir.Path(file);
        Bytes bytes = test::ReadBytes(path);
        change(bytes);
        test::WriteBytes(path, bytes);
    }

protected:
    check::Report Check() const {
        check::Report report;
        check::CheckMap(m_dir.WidePath("m"), report);
        return report;
    }

    test::CTempDir m_dir;
};

struct Variant {
    const char* what;
    TnsLayout layout;
    bool derived;  // the row indexes, lexicons and postal-code indexes lie beside the levels
    std::function<void(SourceMapCheckTest&, const SampleMap&)> change;
};

TEST_F(SourceMapCheckTest, LawfulSourceMapsPass) {
    using namespace tns;
    const Variant variants[] = {
        // The row index rule for a source is changed beside this work: until
        // a missing row index is a note on a source map, this case fails on
        // the three "row index file is missing" findings alone.
        {"as delivered: no derived files, header byte 176 set", TnsLayout::Full, false,
         [](SourceMapCheckTest& t, const SampleMap&) {
             t.Patch("m.tns", [](Bytes& b) { b[kOffCleared] = 193; });
         }},
        {"derived files present", TnsLayout::Full, true, nullptr},
        {"the short network layout", TnsLayout::Short, true, nullptr},
        {"fields the writer fills in or clears hold other values", TnsLayout::Full, true,
         [](SourceMapCheckTest& t, const SampleMap&) {
             t.Patch("m.tns", [](Bytes& b) {
                 b[kOffCleared] = 193;
                 StoreU32(&b[kOffTileTableCopy], 0);
                 StoreU32(&b[kOffNodeAttributeBytes], 1);
                 StoreU32(&b[kOffPairBytes], 7);
                 for (const size_t edge : {kOffLeft, kOffTop, kOffRight, kOffBottom}) StoreS32(&b[edge], -5);
                 b.insert(b.end(), 5, 0);  // and bytes after the trailer
             });
             // Bounds wider than the tiles in y (the row index depends on x).
             t.Patch("m.bin", [](Bytes& b) {
                 StoreS32(&b[level::kOffMinY], LoadS32(&b[level::kOffMinY]) - 3);
                 StoreS32(&b[level::kOffMaxY], LoadS32(&b[level::kOffMaxY]) + 3);
             });
         }},
        {"a gap before the tile table and before the tile data", TnsLayout::Full, true,
         [](SourceMapCheckTest& t, const SampleMap& map) {
             t.Patch("m.tns", [](Bytes& b) { GapBeforeTileTable(b, 7); });
             t.Patch("m.bin", [&](Bytes& b) { b = WithGapBeforeTiles(map.bin, 9); });
         }},
        {"a gap before the tile table of the short layout", TnsLayout::Short, true,
         [](SourceMapCheckTest& t, const SampleMap&) {
             t.Patch("m.tns", [](Bytes& b) { GapBeforeTileTable(b, 6); });
         }},
        {"the tile table after the trailer", TnsLayout::Full, true,
         [](SourceMapCheckTest& t, const SampleMap&) { t.Patch("m.tns", TileTableLast); }},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        const SampleMap& map = Sample(v.layout);
        Write(map, v.derived);
        if (v.change) v.change(*this, map);
        const check::Report report = Check();
        EXPECT_TRUE(report.Ok()) << Describe(report);
        if (!v.change && v.derived) continue;
        // What a source may do otherwise breaks the writer's rules: the same
        // map fails once its base level says it is a cut-out.
        Patch("m.bin", [](Bytes& b) { b[level::kOffCutOutMark] = level::kCutOutMark; });
        EXPECT_FALSE(Check().Ok());
    }
}

TEST_F(SourceMapCheckTest, BrokenSourceMapsFailNamingTheFileAndThePlace) {
    using namespace tns;
    const SampleMap& map = Sample(TnsLayout::Full);
    const mapgen::LevelLayout& bin = map.bin.layout;
    const uint32_t tiles = LoadU32(&map.bin.bytes[level::kOffCountsDefault + level::kCountTileCount]);
    const uint32_t closing = bin.directoryOffset + level::kDirEntrySize * tiles + level::kDirOffOffset;
    const uint32_t starts = LoadU32(&map.tns[kOffReferenceStartSection]);
    const int32_t maxX = LoadS32(&map.bin.bytes[level::kOffMaxX]);
    using check::Say;
    struct Broken {
        const char* what;
        const char* file;
        std::function<void(Bytes&)> change;
        std::vector<std::string> expected;  // each a part of some finding
    };
    const Broken cases[] = {
        {"the last tile runs into the directory",
         "m.bin",
         [&](Bytes& b) { StoreU32(&b[closing], bin.directoryOffset + 8); },
         {Say("m.bin: the tile data runs from 314 to ", bin.directoryOffset + 8, ", past the directory at ",
              bin.directoryOffset)}},
        {"bounds that leave out a column of tiles",
         "m.bin",
         [&](Bytes& b) { StoreS32(&b[level::kOffMaxX], maxX - 1); },
         {Say("m.bin: the header's maximum x index (at 280) is ", maxX - 1,
              ", but the directory holds a tile of x index ", maxX)}},
        {"two sections overlap",
         "m.tns",
         [&](Bytes& b) { StoreU32(&b[kOffLinkSection], starts); },
         {"m.tns: the ", Say(" section (", starts, " to "), ") overlap"}},
        {"a section past the end of the file",
         "m.tns",
         [](Bytes& b) { StoreU32(&b[kOffTileTable], static_cast<uint32_t>(b.size() - 10)); },
         {"m.tns: the tile table at ", "does not fit the file of "}},
        {"with the cut-out mark, the writer's rules hold",
         "m.bin",
         [](Bytes& b) { b[level::kOffCutOutMark] = level::kCutOutMark; },
         {"m.tns: header byte 176 is 193, not 0"}},
        {"with the supplier tag 2, the writer's rules hold",
         "m.bin",
         [](Bytes& b) { StoreS32(&b[level::kOffSupplierTag], level::kCutOutSupplierTag); },
         {"m.tns: header byte 176 is 193, not 0"}},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.what);
        Write(map, true);
        Patch("m.tns", [](Bytes& b) { b[kOffCleared] = 193; });  // lawful in a source
        Patch(c.file, c.change);
        const check::Report report = Check();
        EXPECT_FALSE(report.Ok());
        for (const std::string& e : c.expected)
            EXPECT_TRUE(report.Mentions(e)) << e << "\n" << Describe(report);
    }
}

// The progress figures of a check never go back and end at 100, each with
// the stage it belongs to.
TEST_F(SourceMapCheckTest, ProgressRunsFrom0To100) {
    Write(Sample(TnsLayout::Full), true);
    std::vector<int> figures;
    std::vector<std::string> stages;
    check::Report report;
    check::CheckMap(m_dir.WidePath("m"), report, [&](int figure, const char* stage) {
        figures.push_back(figure);
        if (stages.empty() || stages.back() != stage) stages.emplace_back(stage);
    });
    EXPECT_TRUE(report.Ok()) << Describe(report);
    ASSERT_FALSE(figures.empty());
    EXPECT_TRUE(std::is_sorted(figures.begin(), figures.end()));
    EXPECT_EQ(figures.back(), 100);
    EXPECT_EQ(stages, (std::vector<std::string>{"checking the base level", "checking overview level 2",
                                                "checking overview level 1", "checking the network"}));
}

}  // namespace
}  // namespace mapclip
