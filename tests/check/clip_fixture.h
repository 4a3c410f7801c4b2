// A source level made with the map builder, clipped by a level writer as the
// clip run drives it, for the checker tests: the test names the tiles to
// offer and whether each lies wholly in the region.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/level_check.h"
#include "level/level_writer.h"
#include "mapgen/level_builder.h"
#include "source/map_source.h"
#include "support/place_level.h"
#include "support/temp_dir.h"

namespace mapclip::test {

struct OfferedTile {
    uint32_t handle;  // the builder's tile handle
    bool whole;
};

class ClipFixture : public ::testing::Test {
protected:
    // Builds and writes the source as src + ext (with its row index), clips
    // the offered tiles (in ascending TileId order) into dst + ext.
    void Clip(const mapgen::CLevelBuilder& builder, const std::vector<OfferedTile>& tiles,
              int32_t threshold = 3, int32_t scale = 1, const char* ext = ".bin") {
        std::string error;
        ASSERT_TRUE(builder.Build(m_level, &error)) << error;
        m_scale = scale;
        m_threshold = threshold;
        m_src = m_dir.Path(std::string("src") + ext);
        m_dst = m_dir.Path(std::string("dst") + ext);
        ASSERT_TRUE(mapgen::WriteLevel(m_level, Wide(m_src), true, &error)) << error;
        CMapSource source;
        ASSERT_EQ(source.Open(Wide(m_src).c_str(), scale, true), 0);
        CLevelWriter writer(threshold);
        ASSERT_EQ(writer.Prepare(Wide(m_dst).c_str(), &source, scale), 0);
        ASSERT_EQ(writer.AttachHeader(source.Header()), 0);
        ASSERT_EQ(writer.CopyPrefixTable(), 0);
        ASSERT_EQ(writer.CopyNameTexts(), 0);
        ASSERT_EQ(writer.CopyTownIndex(), 0);
        ASSERT_EQ(writer.CopyStreetIndex(), 0);
        m_pairs.clear();
        m_keptBytes.clear();
        for (const OfferedTile& t : tiles) {
            PositionPairs pairs;
            ASSERT_EQ(writer.ProcessTile(m_level.layout.tileIds[t.handle], t.whole,
                                         scale == 1 && !t.whole ? &pairs : nullptr),
                      0);
            m_pairs.push_back(pairs);
            // What the clip run hands the tns writer for a whole tile: how
            // much of it the base level kept (-1: all of it).
            m_keptBytes.push_back(writer.LastTileEntire() ? -1 : std::max(0, writer.LastTileBytes()));
        }
        ASSERT_EQ(writer.Finalise(), 0);
        writer.Release();
        ASSERT_TRUE(test::PlaceFinishedLevel(writer));
    }

    check::Report CheckClip() const {
        check::Report report;
        check::CheckClippedLevel(Wide(m_src), Wide(m_dst), m_scale, report, m_threshold);
        return report;
    }

    CTempDir m_dir;
    mapgen::BuiltLevel m_level;
    std::string m_src, m_dst;
    int32_t m_scale = 1;
    int32_t m_threshold = 3;
    // Per offered tile: the record position pairs the writer reported (none
    // for a whole tile).
    std::vector<PositionPairs> m_pairs;
    std::vector<int32_t> m_keptBytes;
};

// The report's errors and notes, for failure messages.
inline std::string Describe(const check::Report& r) {
    std::string out = r.Text();
    for (const check::Finding& n : r.notes) out += "note: " + n.message + "\n";
    return out;
}

}  // namespace mapclip::test
