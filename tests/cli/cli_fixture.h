// The command line driven in-process: a generated sample map in a
// temporary folder, RunCli with captured output, and a stand-in for
// ClipMap that sweeps a tile grid through the host's callbacks, notes
// what it was given and leaves the files a run would leave (copies of the
// source's levels and network, so that they read back as a map, or with
// garbageLevels stand-ins of four bytes that no reader accepts); tests that
// need a real cut-out use the library's ClipMap.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mapclip.h"
#include "mapclip/cli.h"
#include "mapclip/host.h"
#include "mapclip/region.h"
#include "mapgen/sample_map.h"
#include "support/temp_dir.h"

namespace mapclip::test {

// The sample map's base tiles with the default options: x 2000 to 2007,
// y 5000 to 5007, origin (0, 0).
inline constexpr int32_t kFirstTile = 2000, kLastTileX = 2007, kFirstRow = 5000, kLastRow = 5007;

// A concave outline with two teeth and a square hole, in tiles from the
// sample map's south-west corner.
inline std::vector<cli::Ring> ToothedRegion(int32_t firstX, int32_t firstY) {
    const ClipRect corner = cli::TileHostRect(firstX, firstY, 0, 0);
    const auto ring = [&](std::vector<std::pair<double, double>> points) {
        cli::Ring r;
        for (const auto& [x, y] : points)
            r.push_back({corner.left + std::llround(x * cli::kHostTileSize),
                         corner.bottom + std::llround(y * cli::kHostTileSize)});
        return r;
    };
    return {ring({{0.4, 4.4},
                  {1.0, 4.2},
                  {2.5, 0.4},
                  {3.8, 4.4},
                  {5.0, 4.1},
                  {5.2, 2.0},
                  {7.7, 0.5},
                  {7.6, 7.0},
                  {4.2, 7.6},
                  {0.4, 7.4}}),
            ring({{1.5, 5.5}, {2.5, 5.5}, {2.5, 6.5}, {1.5, 6.5}})};
}

// The same rings as a polygon file holds them: one x,y a line, rings
// separated by a blank line.
inline std::string PolygonText(const std::vector<cli::Ring>& rings) {
    std::string text;
    for (size_t k = 0; k < rings.size(); ++k) {
        if (k > 0) text += "\n";
        for (const cli::HostPoint& p : rings[k])
            text += std::to_string(p.x) + "," + std::to_string(p.y) + "\n";
    }
    return text;
}

struct FakeClip {
    // What the call was given.
    int calls = 0;
    std::string sourceDir, sourceName, targetDir, targetName, visibleName;
    int32_t threshold = -1;
    bool hadRegion = false;
    ClipRect region{};
    int rectMode = -1;
    std::map<uint32_t, int32_t> answers;  // TileId -> tile answer
    std::vector<int32_t> figures;
    // What it does.
    int32_t result = 0;
    bool writeLevels = true;
    bool garbageLevels = false;
    bool writeDescriptor = true;
    std::string errorText;  // written as the error file when not empty
    // Ctrl-C before asking about this many tiles (-1: never), or before the
    // first figure after the sweep.
    int interruptAtTile = -1;
    bool interruptAtFinish = false;
    // A folder made at this path during the call (another program's doing).
    std::string folderAt;
    // Called once the files are written (another program's doing).
    std::function<void()> atEnd;
};

inline FakeClip g_fake;

inline void WriteFake(const std::string& path) {
    WriteText(path, "fake");
}

inline int32_t MAPCLIP_CDECL FakeClipMap(const char* sourceDir, const char* sourceName, const char* targetDir,
                                         const char* targetName, const char* visibleName, int32_t threshold,
                                         const ClipRect* region, MapClipBool rectMode, int32_t,
                                         TileCallback tile, ProgressCallback progress) {
    FakeClip& f = g_fake;
    ++f.calls;
    f.sourceDir = sourceDir;
    f.sourceName = sourceName;
    f.targetDir = targetDir;
    f.targetName = targetName;
    f.visibleName = visibleName;
    f.threshold = threshold;
    f.hadRegion = region != nullptr;
    if (region) f.region = *region;
    f.rectMode = rectMode;
    f.answers.clear();
    f.figures.clear();
    // As the library does: answer 2 or a false progress answer ends the
    // sweep with 1; a false answer after it ends the run with 0 and no
    // descriptor.
    for (int32_t i = kFirstTile; i <= kLastTileX; ++i) {
        for (int32_t j = kFirstRow; j <= kLastRow; ++j) {
            if (static_cast<int>(f.answers.size()) == f.interruptAtTile) cli::host::Interrupt();
            const ClipRect r = cli::TileHostRect(i, j, 0, 0);
            const int32_t answer = tile(r.left, r.top, r.right, r.bottom);
            f.answers[static_cast<uint32_t>(i) * 100000u + static_cast<uint32_t>(j)] = answer;
            if (answer == cli::kTileStop) return 1;
        }
        f.figures.push_back(i - kFirstTile + 1);
        if (!progress(i - kFirstTile + 1)) return 1;
    }
    if (f.interruptAtFinish) cli::host::Interrupt();
    if (!progress(77)) return 0;
    const std::string base = std::string(targetDir) + targetName;
    const std::string sourceBase = std::string(sourceDir) + sourceName;
    if (f.writeLevels) {
        for (const char* ext : {".bin", ".bin.c", ".ov2", ".ov2.c", ".ov1", ".ov1.c", ".tns"}) {
            if (f.garbageLevels)
                WriteFake(base + ext);
            else
                WriteBytes(base + ext, ReadBytes(sourceBase + ext));
        }
    }
    if (f.writeDescriptor) WriteFake(base + ".ini");
    if (!f.errorText.empty()) WriteText(base + ".err", f.errorText);
    if (!f.folderAt.empty()) std::filesystem::create_directories(std::filesystem::path(Wide(f.folderAt)));
    if (f.atEnd) f.atEnd();
    return f.result;
}

inline ClipMapFunction LoadFake(std::string&) {
    return FakeClipMap;
}

// The library's own ClipMap, reached through the shared library as the
// program reaches it.
inline ClipMapFunction LoadLibraryClipMap(std::string&) {
    return &::ClipMap;
}

class CliFixture : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = FakeClip{};
        std::string error;
        std::filesystem::create_directories(std::filesystem::path(Wide(m_dir.Path("maps"))));
        ASSERT_TRUE(mapgen::GenerateSampleMap(mapgen::SampleMapOptions{}, Wide(m_dir.Path("maps")),
                                              Wide("sample"), &error))
            << error;
    }

    std::string Source() const { return m_dir.Path("maps/sample"); }
    std::string Target(const std::string& name = "cut") const { return m_dir.Path("out/" + name); }

    // Runs mapclip with args; out and err collect the output.
    int Run(std::vector<std::string> args, bool progress = false, cli::ClipMapLoader loader = LoadFake) {
        args.insert(args.begin(), "mapclip");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        m_out.str("");
        m_err.str("");
        cli::Console console{m_out, m_err, progress, loader};
        return cli::RunCli(static_cast<int>(argv.size()), argv.data(), console);
    }
    std::string Out() const { return m_out.str(); }
    std::string Err() const { return m_err.str(); }

    CTempDir m_dir;
    std::ostringstream m_out, m_err;
};

}  // namespace mapclip::test
