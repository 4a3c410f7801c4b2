// mapclip demo: the whole road in one command. It generates the sample
// map, writes a polygon region over part of it (concave, with a hole),
// clips the region out through ClipMap, checks the cut-out against its
// source and draws both maps.
#include <cmath>
#include <sstream>
#include <vector>

#include "io/platform.h"
#include "mapclip/check_report.h"
#include "mapclip/clip_run.h"
#include "mapclip/commands.h"
#include "mapclip/host.h"
#include "mapclip/region_options.h"
#include "mapclip/svg_render.h"
#include "mapclip/text.h"
#include "mapgen/sample_map.h"

namespace mapclip::cli {
namespace {

int Fail(Console& c, int code, const std::string& message) {
    c.err << "mapclip demo: " << message << "\n";
    return code;
}

// The region, in parts of the map's width and height: a hook-shaped ring
// with a notch (so that it is concave) and a square hole.
struct Fraction2 {
    double u, v;
};
const std::vector<Fraction2> kOuter = {{0.12, 0.10}, {0.86, 0.16}, {0.80, 0.58},
                                       {0.52, 0.46}, {0.44, 0.88}, {0.16, 0.80}};
const std::vector<Fraction2> kHole = {{0.22, 0.24}, {0.36, 0.24}, {0.36, 0.38}, {0.22, 0.38}};

std::string PolygonText(const SourceFacts& facts) {
    // The host rectangle over the base level's tiles.
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    for (uint32_t id : facts.tileIds) {
        const ClipRect r = TileHostRect(static_cast<int32_t>(id / 100000), static_cast<int32_t>(id % 100000),
                                        facts.originX, facts.originY);
        minX = std::min<int64_t>(minX, r.left);
        maxX = std::max<int64_t>(maxX, r.right);
        minY = std::min<int64_t>(minY, r.bottom);
        maxY = std::max<int64_t>(maxY, r.top);
    }
    auto ring = [&](const std::vector<Fraction2>& points) {
        std::string text;
        for (const Fraction2& p : points) {
            const auto x = minX + std::llround(p.u * static_cast<double>(maxX - minX));
            const auto y = minY + std::llround(p.v * static_cast<double>(maxY - minY));
            text += std::to_string(x) + "," + std::to_string(y) + "\n";
        }
        return text;
    };
    return "# The demo's region, in host coordinates: one point x,y a line.\n"
           "# The first ring is the outline, the second (after the blank line) a hole:\n"
           "# a point is inside when a ray from it crosses the rings an odd number of times.\n" +
           ring(kOuter) + "\n" + ring(kHole);
}

std::string Count(uint32_t n, const char* thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

}  // namespace

int RunDemoCommand(const DemoOptions& o, Console& c) {
    std::string folder = o.folder;
    if (folder.empty()) return Fail(c, kExitUsage, "the folder must not be empty");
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
        return Fail(c, kExitUsage,
                    "the folder " + host::DisplayPath(folder) + " holds an earlier demo (" +
                        host::DisplayPath(existing.front()) + ", ...); give --overwrite to replace it");
    }
    std::string error;
    const ClipMapFunction clipMap = c.loadClipMap ? c.loadClipMap(error) : nullptr;
    if (!clipMap) return Fail(c, kExitFailed, "cannot reach the library's ClipMap: " + error);
    if (!MakeFolder(source.folder, error) || !MakeFolder(cut.folder, error))
        return Fail(c, kExitFailed, error);

    // 1. The sample map, in place of any earlier one and what was built
    // beside it.
    mapgen::SampleMapOptions options;
    if (!RemoveFiles(MapFiles(source), error)) return Fail(c, kExitFailed, error);
    if (!mapgen::GenerateSampleMap(options, os::Widen(source.folder.c_str()), os::Widen(source.name.c_str()),
                                   &error)) {
        return Fail(c, kExitFailed, "generating the sample map: " + error);
    }
    c.out << "1. generated the sample map " << source.Display() << " (" << options.towns << " towns)\n";

    // 2. The region.
    SourceFacts facts;
    if (!ReadSourceFacts(source, facts, error)) return Fail(c, kExitFailed, error);
    if (facts.tileIds.empty())
        return Fail(c, kExitFailed, source.DisplayFile(".bin") + ": the level holds no tiles");
    if (!WriteWholeFile(polygon, PolygonText(facts), error)) return Fail(c, kExitFailed, error);
    ClipRequest request;
    request.source = source;
    request.target = cut;
    request.visibleName = "mapclip demo";
    if (!BuildRegion({RegionKind::Polygon, polygon}, facts.originX, facts.originY, request.region,
                     request.regionText, error)) {
        return Fail(c, kExitFailed, error);
    }
    c.out << "2. wrote the region " << host::DisplayPath(polygon) << ": a concave ring with a hole\n";

    // 3. The clip.
    const int check = CheckClipRequest(request, facts, true, error);
    if (check != kExitDone) return Fail(c, check, error);
    c.out << "3. ";
    CProgressBar bar(c.err, c.progress, "");
    const ClipResult result = RunClip(clipMap, request, facts, bar);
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
        return Fail(c, kExitFailed, error);
    RenderOptions plain;
    if (!RenderMapSvg(cut, plain, svg, targetStats, error) || !WriteWholeFile(targetSvg, svg, error))
        return Fail(c, kExitFailed, error);
    c.out << "5. drew the pictures:\n"
          << "   " << host::DisplayPath(sourceSvg) << "  the sample map (" << Count(sourceStats.tiles, "tile")
          << ", " << Count(sourceStats.towns, "town") << ") with the region: " << sourceStats.wholeTiles
          << " tiles taken whole, " << sourceStats.clippedTiles << " clipped\n"
          << "   " << host::DisplayPath(targetSvg) << "  the cut-out (" << Count(targetStats.tiles, "tile")
          << ", " << Count(targetStats.towns, "town") << ")\n";
    return problems == 0 ? kExitDone : kExitFailed;
}

}  // namespace mapclip::cli
