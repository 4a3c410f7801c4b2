// A source .tns file from the test builder, a base level that holds its
// tiles, and a writer run over them as the clip run drives it: Open, one
// AddTile per taken tile in ascending order, Finalise, Close.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "io/bytes.h"
#include "io/file_seam.h"
#include "mapclip.h"
#include "mapgen/level_builder.h"
#include "mapgen/tns_builder.h"
#include "source/map_source.h"
#include "support/temp_dir.h"
#include "support/thread_setting.h"
#include "tns/tns_writer.h"

namespace mapclip::test {

using mapgen::BuiltTns;
using mapgen::CarriedHeaderByte;
using mapgen::FirstDifference;
using mapgen::TnsBytes;
using mapgen::TnsLink;
using mapgen::TnsNetwork;
using mapgen::TnsNode;
using mapgen::TnsTile;
using mapgen::TnsTileId;

// The file the builder makes of net; a description the builder refuses
// fails the test.
inline BuiltTns BuildOrFail(const TnsNetwork& net) {
    BuiltTns built;
    std::string error;
    EXPECT_TRUE(mapgen::BuildTns(net, built, &error)) << error;
    return built;
}

// A taken tile: whole, or clipped with the record position pairs the base
// level writer reported for it.
struct Take {
    uint32_t tileId = 0;
    bool whole = true;
    std::vector<int32_t> oldRefs;
    std::vector<int32_t> newRefs;
};

inline std::vector<Take> AllWhole(const TnsNetwork& net) {
    std::vector<Take> takes;
    for (const TnsTile& t : net.tiles) takes.push_back(Take{TnsTileId(t.x, t.y), true, {}, {}});
    return takes;
}

// The progress figures the writer reported, and the call (0-based) to
// answer false; -1: never.
struct ProgressLog {
    static std::vector<int32_t>& Figures() {
        static std::vector<int32_t> figures;
        return figures;
    }
    static int& FalseAt() {
        static int call = -1;
        return call;
    }
    static void Reset(int falseAt = -1) {
        Figures().clear();
        FalseAt() = falseAt;
    }
    static MapClipBool MAPCLIP_CDECL Record(int32_t figure) {
        Figures().push_back(figure);
        return static_cast<int>(Figures().size()) - 1 == FalseAt() ? 0 : 1;
    }
};

class TnsFixture : public ::testing::Test {
protected:
    void TearDown() override { CFileSeam::Reset(); }

    std::string SourcePath() const { return m_dir.Path("src.tns"); }
    std::string TargetPath() const { return m_dir.Path("dst.tns"); }
    std::string PartPath() const { return TargetPath() + ".part"; }

    // Writes the source file; the base level holds baseTiles, or every tile
    // of the network when none are given.
    void MakeSource(const TnsNetwork& net, std::vector<std::pair<uint32_t, uint32_t>> baseTiles = {}) {
        m_built = BuildOrFail(net);
        WriteBytes(SourcePath(), m_built.bytes);
        if (baseTiles.empty())
            for (const TnsTile& t : net.tiles) baseTiles.emplace_back(t.x, t.y);
        MakeBase(baseTiles);
    }

    void MakeBase(const std::vector<std::pair<uint32_t, uint32_t>>& tiles) {
        mapgen::CLevelBuilder b;
        for (const auto& [x, y] : tiles) b.AddTile(x, y);
        mapgen::BuiltLevel level;
        std::string error;
        ASSERT_TRUE(b.Build(level, &error)) << error;
        m_base.Close();
        ASSERT_TRUE(mapgen::WriteLevel(level, m_dir.WidePath("base.bin"), true, &error)) << error;
        ASSERT_EQ(m_base.Open(m_dir.WidePath("base.bin").c_str(), 1, true), 0);
    }

    // Opens a writer on the source, hands it the tiles, finalises, closes
    // and reads what it wrote into m_output: the target when the network
    // was completed, else what its part file holds. armSeam runs just
    // before Finalise (a test chooses a write to fail there). The clip runs
    // on one thread and again on eight, which must give the same results,
    // bytes and phase counter, and with ProgressLog::Record the same
    // figures (another callback hears one run only).
    template <typename Arm>
    Status Clip(const std::vector<Take>& takes, ProgressCallback progress, uint16_t classBound, Arm armSeam) {
        const bool logged = progress == &ProgressLog::Record;
        const int falseAt = ProgressLog::FalseAt();
        Status result;
        {
            const CThreadSetting one{std::string("1")};
            result = ClipOnce(takes, progress, classBound, armSeam);
        }
        if (progress && !logged) return result;
        const TnsBytes output = m_output;
        const std::vector<Status> addResults = m_addResults;
        const Status openResult = m_openResult;
        const int32_t errorInfo = m_errorInfo;
        const std::vector<int32_t> figures = ProgressLog::Figures();
        if (logged) ProgressLog::Reset(falseAt);
        {
            const CThreadSetting eight{std::string("8")};
            EXPECT_EQ(ClipOnce(takes, progress, classBound, armSeam), result) << "on eight threads";
        }
        EXPECT_TRUE(m_output == output)
            << "on eight threads: " << m_output.size() << " bytes, not " << output.size();
        EXPECT_EQ(m_addResults, addResults) << "on eight threads";
        EXPECT_EQ(m_openResult, openResult) << "on eight threads";
        EXPECT_EQ(m_errorInfo, errorInfo) << "on eight threads";
        if (logged) {
            EXPECT_EQ(ProgressLog::Figures(), figures) << "on eight threads";
        }
        return result;
    }
    template <typename Arm>
    Status ClipOnce(const std::vector<Take>& takes, ProgressCallback progress, uint16_t classBound,
                    Arm armSeam) {
        std::remove(TargetPath().c_str());
        std::remove(PartPath().c_str());
        CTnsWriter writer;
        m_openResult =
            writer.Open(Wide(SourcePath()).c_str(), Wide(TargetPath()).c_str(), &m_base, classBound);
        m_addResults.clear();
        for (const Take& t : takes) {
            m_addResults.push_back(writer.AddTile(t.tileId, t.whole, static_cast<int32_t>(t.oldRefs.size()),
                                                  t.oldRefs.empty() ? nullptr : t.oldRefs.data(),
                                                  t.newRefs.empty() ? nullptr : t.newRefs.data()));
        }
        armSeam();
        const Status result = writer.Finalise(progress, 80);
        m_writes = CFileSeam::Count(FileOp::Write);
        writer.Close();
        CFileSeam::Reset();
        const std::string written = PathExists(TargetPath()) ? TargetPath() : PartPath();
        m_output = PathExists(written) ? ReadBytes(written) : TnsBytes{};
        return result;
    }
    Status Clip(const std::vector<Take>& takes, ProgressCallback progress = nullptr,
                uint16_t classBound = 3) {
        return Clip(takes, progress, classBound, [] {});
    }

    // The output compared with what the builder makes of expected.
    void ExpectOutput(const TnsNetwork& expected) {
        const BuiltTns built = BuildOrFail(expected);
        EXPECT_EQ(FirstDifference(m_output, built), "");
    }

    uint32_t OutU32(size_t offset) const {
        return offset + 4 <= m_output.size() ? LoadU32(&m_output[offset]) : 0xDEADDEAD;
    }
    uint16_t OutU16(size_t offset) const {
        return offset + 2 <= m_output.size() ? LoadU16(&m_output[offset]) : 0xDEAD;
    }

    CTempDir m_dir;
    CMapSource m_base;
    BuiltTns m_built;
    TnsBytes m_output;
    Status m_openResult;
    std::vector<Status> m_addResults;
    int m_writes = 0;  // writes counted from the arming of the seam to the end of Finalise
};

// The network most tests start from. Four tiles in a square,
//
//     B (10,21)   D (11,21)
//     A (10,20)   C (11,20)
//
// with links inside tiles and across every kind of edge (codes 1, 2, 3),
// seven nodes (an odd count), two pair lists of five bytes in all, two
// parallel links between the same two nodes and one trailer entry.
inline TnsNetwork SampleNetwork(uint16_t version = 3) {
    TnsNetwork s;
    s.versionA = version;
    s.versionB = version;
    TnsTile a{10, 20, {{1, {}}, {2, TnsBytes{0x10}}}, {}};
    a.links = {{5, 0, 0, 0, 1, 1, 0}};  // A0: a0-a1
    TnsTile b{10, 21, {{3, {}}}, {}};
    b.links = {{9, 3, 1, 0, 0, 2, 0}};  // B0: a1-b0
    TnsTile c{11, 20, {{4, {}}, {5, TnsBytes{0x01, 0x10}}}, {}};
    c.links = {{1, 1, 0, 0, 0, 3, 0},    // C0: a0-c0
               {17, 0, 0, 0, 1, 0, 0},   // C1: c0-c1
               {21, 0, 1, 0, 0, 5, 0}};  // C2: c1-c0
    TnsTile d{11, 21, {{6, {}}, {7, {}}}, {}};
    d.links = {{3, 1, 0, 0, 0, 4, 0},        // D0: b0-d0
               {0, 2, 1, 0, 1, 1, 0},        // D1: a1-d1
               {2, 0, 0, 0, 1, 2, 0xFFFF}};  // D2: d0-d1
    s.tiles = {a, b, c, d};
    s.trailer = {0xDEADBEEF};
    return s;
}

// Columns of 12 tiles, each tile with two nodes, a link between them and
// links to its left and lower neighbours.
inline TnsNetwork Columns(uint32_t columns) {
    TnsNetwork s;
    for (uint32_t x = 10; x < 10 + columns; ++x) {
        for (uint32_t y = 20; y < 32; ++y) {
            TnsTile t{x, y, {{1, {}}, {2, TnsBytes{0x10}}}, {}};
            t.links.push_back({1, 0, 0, 0, 1, 0});
            if (x > 10) t.links.push_back({2, 1, 1, 0, 1, 1});  // left neighbour's node 1
            if (y > 20) t.links.push_back({3, 3, 0, 0, 0, 4});  // lower neighbour's node 0
            s.tiles.push_back(t);
        }
    }
    s.trailer = {7};
    return s;
}

}  // namespace mapclip::test
