// mapclip info, check and render.
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "io/platform.h"
#include "mapclip/check_report.h"
#include "mapclip/clip_run.h"
#include "mapclip/commands.h"
#include "mapclip/host.h"
#include "mapclip/map_info.h"
#include "mapclip/progress.h"
#include "mapclip/region.h"
#include "mapclip/region_options.h"
#include "mapclip/staging.h"
#include "mapclip/svg_render.h"
#include "mapclip/text.h"
#include "source/map_source.h"

namespace mapclip::cli {
namespace {

int Fail(Console& c, const char* command, int code, const std::string& message) {
    c.err << "mapclip " << command << ": " << message << "\n";
    return code;
}

// The picture format other than SVG that a file name's extension names
// ("PNG"), or empty.
std::string OtherPictureFormat(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return {};
    std::string extension = path.substr(dot + 1);
    for (char& ch : extension) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    for (const char* known :
         {"png", "jpg", "jpeg", "gif", "webp", "bmp", "tif", "tiff", "pdf", "eps", "ps"}) {
        if (extension != known) continue;
        for (char& ch : extension) ch = static_cast<char>(ch - 'a' + 'A');
        return extension;
    }
    return {};
}

}  // namespace

int RunInfoCommand(const InfoOptions& o, Console& c) {
    std::string error;
    MapPath map;
    if (!ParseMapArgument(o.map, true, map, error)) return Fail(c, "info", kExitFailed, error);
    MapInfo info;
    ReadMapInfo(map, info);
    if (!o.tileRect.empty()) {
        // Two whole numbers, as a tile range of one tile is written.
        TileRange tile;
        if (!ParseTileRange(o.tileRect + "," + o.tileRect, tile, error) || tile.x0 != tile.x1 ||
            tile.y0 != tile.y1)
            return Fail(c, "info", kExitUsage,
                        "--tile-rect: \"" + o.tileRect + "\" is not X,Y (two tile indices)");
        ClipRect rect{};
        if (!BaseTileHostRect(info, tile.x0, tile.y0, rect))
            return Fail(c, "info", kExitFailed,
                        map.DisplayFile(".bin") + ": the base level gives no origin to place tiles by");
        if (o.json) {
            const nlohmann::ordered_json doc = {
                {"tile", {tile.x0, tile.y0}},
                {"host_rect",
                 {{"left", rect.left}, {"top", rect.top}, {"right", rect.right}, {"bottom", rect.bottom}}}};
            c.out << doc.dump(2) << "\n";
        } else
            c.out << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom << "\n";
        return kExitDone;
    }
    if (o.json)
        PrintMapInfoJson(info, c.out);
    else
        PrintMapInfo(info, c.out);
    // A map that lacks a part or cannot be read is reported as failed data.
    bool complete = info.tns.present && info.tns.problem.empty();
    for (const LevelInfo& l : info.levels) complete = complete && l.readable;
    return complete ? kExitDone : kExitFailed;
}

int RunCheckCommand(const CheckOptions& o, Console& c) {
    std::string error;
    MapPath map, source;
    if (!ParseMapArgument(o.map, true, map, error)) return Fail(c, "check", kExitFailed, error);
    if (!o.source.empty() && !ParseMapArgument(o.source, true, source, error))
        return Fail(c, "check", kExitFailed, "--source: " + error);
    check::Report report;
    {
        CProgressBar bar(c.err, c.progress, "");
        report = RunMapCheck(map, o.source.empty() ? nullptr : &source,
                             [&](int figure, const char* stage) { bar.Show(figure, stage); });
    }
    const size_t problems = report.ErrorCount();
    if (o.json) {
        PrintCheckReportJson(map, o.source.empty() ? nullptr : &source, report, c.out);
        return problems == 0 ? kExitDone : kExitFailed;
    }
    PrintCheckReport(report, c.out);
    const std::string against = o.source.empty() ? "" : " (against " + source.Display() + ")";
    if (problems == 0) {
        c.out << map.Display()
              << ": no problems found in the three levels, their row indexes, the lexicon and "
                 "postal codes, and the network file"
              << against << "\n";
        return kExitDone;
    }
    c.out << map.Display() << ": " << problems << (problems == 1 ? " problem" : " problems") << against
          << "\n";
    return kExitFailed;
}

int RunRenderCommand(const RenderOptionsCli& o, Console& c) {
    RenderOptions render;
    render.width = o.width;
    if (o.level == "bin")
        render.level = 0;
    else if (o.level == "ov2")
        render.level = 1;
    else if (o.level == "ov1")
        render.level = 2;
    else
        return Fail(c, "render", kExitUsage, "--level must be bin, ov2 or ov1, not '" + o.level + "'");
    if (o.width < kMinRenderWidth || o.width > kMaxRenderWidth) {
        return Fail(c, "render", kExitUsage,
                    "--width must lie between " + std::to_string(kMinRenderWidth) + " and " +
                        std::to_string(kMaxRenderWidth) + " pixels");
    }
    std::string error;
    RegionInput input;
    const int regions = o.region.Chosen(input);
    if (regions > 1)
        return Fail(c, "render", kExitUsage, "give at most one of --rect, --bbox, --tiles and --polygon");
    // The picture is SVG; a name that promises another format is refused
    // rather than given SVG bytes.
    if (const std::string other = OtherPictureFormat(o.output); !other.empty())
        return Fail(c, "render", kExitUsage,
                    host::DisplayPath(o.output) + ": render writes SVG, not " + other +
                        "; give a name ending in .svg and convert it (rsvg-convert FILE.svg -o FILE.png, "
                        "Debian's librsvg2-bin)");
    if (!o.overwrite && FileExists(o.output))
        return Fail(c, "render", kExitUsage,
                    host::DisplayPath(o.output) + " exists; give --overwrite to replace it");
    // The picture's folder is made when missing, and a path that cannot
    // take the picture is told before the map is read.
    if (const std::string kind = NotAFileWords(o.output); !kind.empty())
        return Fail(c, "render", kExitFailed,
                    host::DisplayPath(o.output) + " is " + kind + "; give a file name");
    if (!MakeFolder(FolderOf(o.output), error) || !CanWriteIn(FolderOf(o.output), error))
        return Fail(c, "render", kExitFailed, error);

    MapPath map, source;
    if (!ParseMapArgument(o.map, true, map, error)) return Fail(c, "render", kExitFailed, error);
    if (!o.source.empty()) {
        if (!ParseMapArgument(o.source, true, source, error))
            return Fail(c, "render", kExitFailed, "--source: " + error);
        render.source = &source;
    }
    CRegion region;
    if (regions == 1) {
        // A region is placed on the grid of the map it is cut from.
        const MapPath& grid = render.source ? source : map;
        CMapSource base(true);
        if (base.Open(os::Widen(grid.File(".bin").c_str()).c_str(), 1, false) != kSourceOk)
            return Fail(c, "render", kExitFailed, grid.DisplayFile(".bin") + ": not a readable level file");
        int32_t originX = 0, originY = 0;
        base.Origin(originX, originY);
        if (!BuildRegion(input, originX, originY, region, render.regionText, error))
            return Fail(c, "render", input.kind == RegionKind::Polygon ? kExitFailed : kExitUsage, error);
        render.region = &region;
        render.wholeTiles = o.region.wholeTiles;
    }
    std::string svg;
    RenderStats stats;
    if (c.verbose)
        c.err << "mapclip render: drawing " << map.DisplayFile(kLevels[render.level].suffix) << "\n";
    if (!RenderMapSvg(map, render, svg, stats, error)) return Fail(c, "render", kExitFailed, error);
    if (!WriteWholeFile(o.output, svg, error)) return Fail(c, "render", kExitFailed, error);
    c.out << "drew " << map.DisplayFile(kLevels[render.level].suffix) << " into "
          << host::DisplayPath(o.output) << " (" << HumanSize(svg.size()) << "): " << stats.tiles
          << (stats.tiles == 1 ? " tile, " : " tiles, ") << stats.towns
          << (stats.towns == 1 ? " town (" : " towns (") << stats.labels << " labelled), " << stats.areas
          << (stats.areas == 1 ? " area, " : " areas, ") << stats.lines
          << (stats.lines == 1 ? " line" : " lines")
          << (render.source ? ", inside the frame of " + source.Display() : "") << "\n";
    if (render.region) {
        c.out << "  region " << render.regionText << ": " << stats.wholeTiles << " base tiles taken whole, "
              << stats.clippedTiles << (o.region.wholeTiles ? " crossing its edge left out" : " clipped")
              << "\n";
    }
    return kExitDone;
}

}  // namespace mapclip::cli
