// mapclip demo: the whole road in one command. It generates the sample
// map across the boundaries of the overview grids, writes a polygon region
// over part of it (concave, with a hole) that makes the sweep offer
// overview tiles out of order, clips the region out through ClipMap,
// checks the cut-out against its source and draws both maps.
#include <CLI/CLI.hpp>
#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/platform.h"
#include "mapclip/check_report.h"
#include "mapclip/clip_report.h"
#include "mapclip/clip_run.h"
#include "mapclip/commands.h"
#include "mapclip/host.h"
#include "mapclip/region_options.h"
#include "mapclip/svg_render.h"
#include "mapclip/text.h"
#include "mapgen/sample_map.h"
#include "source/level_format.h"

namespace mapclip::cli {
namespace {

// Where the sample map lies: its 8 x 8 base tiles begin four tiles before
// a multiple of 100 both ways, so they straddle the boundaries of both
// overview grids (overview-2 tiles 199 and 200 by 499 and 500, overview-1
// tiles 19 and 20 by 49 and 50).
constexpr uint32_t kFirstTileX = 1996, kFirstTileY = 4996;

// The region, in base tiles east and north of the map's south-west corner:
// a ring whose southern edge stays north of the overview rows' boundary
// in the first column of each overview column and then falls far south
// (two teeth, so it is concave), with a square hole. The sweep walks the grid
// column by column, each from south to north, so the second column of each
// overview column offers an overview tile south of the only one the column
// before it offered.
struct TilePoint {
    double x, y;
};
const std::vector<TilePoint> kOuter = {{0.4, 4.4}, {1.0, 4.2}, {2.5, 0.4}, {3.8, 4.4}, {5.0, 4.1},
                                       {5.2, 2.0}, {7.7, 0.5}, {7.6, 7.0}, {4.2, 7.6}, {0.4, 7.4}};
const std::vector<TilePoint> kHole = {{1.5, 5.5}, {2.5, 5.5}, {2.5, 6.5}, {1.5, 6.5}};

std::string PolygonText(const SourceFacts& facts) {
    const ClipRect& map = facts.extent;
    auto ring = [&](const std::vector<TilePoint>& points) {
        std::string text;
        for (const TilePoint& p : points) {
            const auto x = map.left + std::llround(p.x * kHostTileSize);
            const auto y = map.bottom + std::llround(p.y * kHostTileSize);
            text += std::to_string(x) + "," + std::to_string(y) + "\n";
        }
        return text;
    };
    return "# The demo's region, in host coordinates: one point x,y a line.\n"
           "# The first ring is the outline, the second (after the blank line) a hole:\n"
           "# a point is inside when a ray from it crosses the rings an odd number of times.\n" +
           ring(kOuter) + "\n" + ring(kHole);
}

// How many tiles of an overview grid (factor 10: overview 2, 100: overview
// 1) the sweep first offers after one with a greater TileId: it walks the
// base level's tile bounds column by column, each from south to north, and
// every base tile the region takes (answer 0 or 1) offers its overview
// tiles.
uint32_t OverviewTilesOutOfOrder(const CRegion& region, const SourceFacts& facts, int32_t factor) {
    const TileRange& r = facts.tileRange;
    std::set<uint32_t> offered;
    uint32_t highest = 0, late = 0;
    for (int32_t i = r.x0; i <= r.x1; ++i) {
        for (int32_t j = r.y0; j <= r.y1; ++j) {
            const int32_t answer = region.Classify(TileHostRect(i, j, facts.originX, facts.originY));
            if (answer != kTileWhole && answer != kTileCrossing) continue;
            const uint32_t id =
                level::TileIdOf(static_cast<uint32_t>(i / factor), static_cast<uint32_t>(j / factor));
            if (!offered.insert(id).second) continue;
            if (id < highest)
                ++late;
            else
                highest = id;
        }
    }
    return late;
}

std::string Count(uint32_t n, const char* thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

struct DemoOptions {
    std::string folder = "mapclip-demo";
    bool overwrite = false;
};

void AddDemoOptions(CLI::App& command, DemoOptions& demo, CommonFlags& flags) {
    command.description(
        "Generate the sample map, clip a polygon region out of it, check the cut-out and draw both as SVG.");
    command.add_option("DIR", demo.folder, "the folder to work in")->capture_default_str();
    command.add_flag("-O,--overwrite", demo.overwrite, "replace an earlier demo in DIR");
    AddNoProgress(command, flags);
}

int RunDemoCommand(const DemoOptions& o, Console& c) {
    std::string folder = o.folder;
    if (folder.empty()) return Fail(c, "demo", kExitUsage, "the folder must not be empty");
    if (!host::IsSeparator(folder.back())) folder += host::PreferredSeparator();
    // The map and its cut-out each in a folder of their own: a clip copies
    // the side files of the source's folder into the target's.
    const char sep = host::PreferredSeparator();
    const MapPath source{folder + "sample" + sep, "sample"}, cut{folder + "cut" + sep, "cut"};
    const std::string polygon = folder + "region.poly";
    const std::string sourceSvg = folder + "sample.svg", targetSvg = folder + "cut.svg";

    std::vector<std::string> files = MapFiles(source);
    for (const std::string& f : MapFiles(cut)) files.push_back(f);
    for (const std::string& f :
         {source.File(".tma"), source.File(".tst"), cut.File(".tma"), cut.File(".tst"),
          cut.folder + "sample.tma", cut.folder + "sample.tst", polygon, sourceSvg, targetSvg})
        files.push_back(f);
    const std::vector<std::string> existing = ExistingFiles(files);
    if (!o.overwrite && !existing.empty()) {
        return Fail(c, "demo", kExitUsage,
                    "the folder " + host::DisplayPath(folder) + " holds an earlier demo (" +
                        host::DisplayPath(existing.front()) + ", ...); give --overwrite to replace it");
    }
    std::string error;
    const ClipMapFunction clipMap = c.loadClipMap ? c.loadClipMap(error) : nullptr;
    if (!clipMap) return Fail(c, "demo", kExitFailed, "cannot reach the library's ClipMap: " + error);
    if (!MakeFolder(source.folder, error) || !MakeFolder(cut.folder, error))
        return Fail(c, "demo", kExitFailed, error);

    // 1. The sample map, in place of any earlier one and what was built
    // beside it.
    mapgen::SampleMapOptions options;
    options.firstTileX = kFirstTileX;
    options.firstTileY = kFirstTileY;
    if (!RemoveFiles(MapFiles(source), error)) return Fail(c, "demo", kExitFailed, error);
    if (!mapgen::GenerateSampleMap(options, os::Widen(source.folder.c_str()), os::Widen(source.name.c_str()),
                                   &error)) {
        return Fail(c, "demo", kExitFailed, "generating the sample map: " + error);
    }
    c.out << "1. generated the sample map " << source.Display() << " (" << options.towns
          << " towns), across the boundaries of both overview grids\n";

    // 2. The region.
    SourceFacts facts;
    if (!ReadSourceFacts(source, facts, error)) return Fail(c, "demo", kExitFailed, error);
    if (facts.tileIds.empty() || !facts.hasExtent)
        return Fail(c, "demo", kExitFailed, source.DisplayFile(".bin") + ": the level holds no tiles");
    if (!WriteWholeFile(polygon, PolygonText(facts), error)) return Fail(c, "demo", kExitFailed, error);
    ClipRequest request;
    request.source = source;
    request.target = cut;
    request.visibleName = "mapclip demo";
    if (!BuildRegion({RegionKind::Polygon, polygon, {}}, facts.originX, facts.originY, request.region,
                     request.regionText, error)) {
        return Fail(c, "demo", kExitFailed, error);
    }
    c.out << "2. wrote the region " << host::DisplayPath(polygon)
          << ": a concave ring with a hole; sweeping column by column, each from south to north, "
          << OverviewTilesOutOfOrder(request.region, facts, 10) << " overview-2 and "
          << OverviewTilesOutOfOrder(request.region, facts, 100)
          << " overview-1 tiles are first offered after one north of them\n";

    // 3. The clip.
    const int check = CheckClipRequest(request, facts, true, error);
    if (check != kExitDone) return Fail(c, "demo", check, error);
    c.out << "3. ";
    CProgressBar bar(c.err, c.progress, "");
    const ClipResult result = RunClip(clipMap, request, facts, bar, c.verbose ? &c.err : nullptr);
    PrintClipSummary(request, result, c.out, c.err);
    if (ExitCodeOf(result) != kExitDone) {
        c.out << "\n";
        return kExitFailed;
    }

    // 4. The check.
    c.out << "4. checked " << cut.Display() << " against " << source.Display() << ":\n";
    std::stringstream findings;
    const size_t problems = CheckMapFiles(cut, &source, findings);
    for (std::string line; std::getline(findings, line);) c.out << "   " << line << "\n";
    c.out << "   "
          << (problems == 0 ? std::string("no problems found")
                            : std::to_string(problems) + (problems == 1 ? " problem" : " problems"))
          << "\n";

    // 5. The pictures.
    RenderOptions render;
    render.region = &request.region;
    render.regionText = request.regionText;
    RenderStats sourceStats, targetStats;
    std::string svg;
    if (!RenderMapSvg(source, render, svg, sourceStats, error) || !WriteWholeFile(sourceSvg, svg, error))
        return Fail(c, "demo", kExitFailed, error);
    // The cut-out inside its source's frame, with the region's outline.
    RenderOptions framed = render;
    framed.source = &source;
    if (!RenderMapSvg(cut, framed, svg, targetStats, error) || !WriteWholeFile(targetSvg, svg, error))
        return Fail(c, "demo", kExitFailed, error);
    c.out << "5. drew the pictures:\n"
          << "   " << host::DisplayPath(sourceSvg) << "  the sample map (" << Count(sourceStats.tiles, "tile")
          << ", " << Count(sourceStats.towns, "town") << ") with the region: " << sourceStats.wholeTiles
          << " tiles taken whole, " << sourceStats.clippedTiles << " clipped\n"
          << "   " << host::DisplayPath(targetSvg) << "  the cut-out (" << Count(targetStats.tiles, "tile")
          << ", " << Count(targetStats.towns, "town") << ") inside the sample map's frame, with the region\n";
    return problems == 0 ? kExitDone : kExitFailed;
}

}  // namespace

std::unique_ptr<CCommand> MakeDemoCommand() {
    return MakeCommand<DemoOptions>("demo", AddDemoOptions, RunDemoCommand);
}

}  // namespace mapclip::cli
