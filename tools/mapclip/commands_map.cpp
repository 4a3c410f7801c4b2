// mapclip info, check and render.
#include <algorithm>
#include <array>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "io/platform.h"
#include "mapclip/around_region.h"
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

// The commands in these functions share this helper, so each passes its own name for the message.
int Fail(Console& c, const char* command, int code, const std::string& message) {
    c.err << "mapclip " << command << ": " << message << "\n";
    return code;
}

// Staging folders that earlier runs left beside the map: an interrupted
// placement finished or rolled back, a stale folder removed, each said.
void TidyBeside(const std::string& argument, const char* command, Console& c) {
    std::vector<std::string> notes;
    TidyStagingFolders(MapPath{FolderOf(argument), {}}, notes);
    for (const std::string& n : notes) c.err << "mapclip " << command << ": note: " << n << "\n";
}

// The picture format other than SVG that a file name's extension names
// ("PNG"), or empty.
std::string OtherPictureFormat(const std::string& path) {
    for (const char* format :
         {"PNG", "JPG", "JPEG", "GIF", "WEBP", "BMP", "TIF", "TIFF", "PDF", "EPS", "PS"}) {
        std::string suffix = ".";
        for (const char* p = format; *p; ++p) suffix += static_cast<char>(*p - 'A' + 'a');
        if (EndsWithNoCase(path, suffix)) return format;
    }
    return {};
}

}  // namespace

int RunInfoCommand(const InfoOptions& o, Console& c) {
    std::string error;
    MapPath map;
    TidyBeside(o.map, "info", c);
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
        // A tile off the map has a rectangle all the same; a polygon drawn
        // over it would take nothing.
        const LevelInfo& base = info.levels[0];
        if (base.readable &&
            (tile.x0 < base.minX || tile.x0 > base.maxX || tile.y0 < base.minY || tile.y0 > base.maxY))
            c.err << "mapclip info: warning: tile " << tile.x0 << "," << tile.y0 << " lies outside "
                  << map.DisplayFile(".bin") << ", whose tiles run x " << base.minX << " to " << base.maxX
                  << ", y " << base.minY << " to " << base.maxY << "\n";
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
    TidyBeside(o.map, "check", c);
    if (!ParseMapArgument(o.map, true, map, error)) return Fail(c, "check", kExitFailed, error);
    if (!o.source.empty() && !ParseMapArgument(o.source, true, source, error))
        return Fail(c, "check", kExitFailed, "--source: " + error);
    // A source that is not the map the cut was made from is said first:
    // every problem that follows may come of it.
    const std::string mismatch = o.source.empty() ? std::string() : SourceMismatchWords(map, source);
    if (!mismatch.empty()) c.err << "mapclip check: warning: " << mismatch << "\n";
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

namespace {

// The view of render: a host rectangle, base tiles, or a place with a
// radius, on the grid of the map given. False with the reason otherwise.
int ParseView(const std::string& text, const MapPath& grid, int32_t originX, int32_t originY, ClipRect& view,
              std::string& error) {
    if (text.rfind("tiles:", 0) == 0) {
        TileRange range;
        if (!ParseTileRange(text.substr(6), range, error)) {
            error = "--view: " + error;
            return kExitUsage;
        }
        view = TileRangeRect(range, originX, originY);
        return kExitDone;
    }
    if (!text.empty() && (text[0] == '-' || text[0] == '+' || (text[0] >= '0' && text[0] <= '9'))) {
        if (!ParseRect(text, view, error)) {
            error = "--view: " + error;
            return kExitUsage;
        }
        return kExitDone;
    }
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        error = "--view: \"" + text +
                "\" is none of L,T,R,B (host coordinates), tiles:X0,Y0,X1,Y1 and NAME[@POSTALCODE]:RADIUS";
        return kExitUsage;
    }
    CRegion circle;
    std::string words;
    const int code =
        BuildAroundRegion(grid, text.substr(0, colon), text.substr(colon + 1), circle, words, error);
    if (code != kExitDone) {
        // Told as the view's, not as --around's.
        if (error.rfind("--around: ", 0) == 0) error.erase(0, 10);
        error = "--view: " + error;
        return code;
    }
    view = circle.Bounds();
    return kExitDone;
}

bool Meets(const ClipRect& a, const ClipRect& b) {
    return a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
}

std::string RectText(const ClipRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The finest level whose tiles are at least this many pixels wide is the
// one a picture of the whole is drawn from, as maps choose by scale.
constexpr double kMinTilePixels = 8;

}  // namespace

int RunRenderCommand(const RenderOptionsCli& o, Console& c) {
    RenderOptions render;
    render.width = o.width;
    render.maxClass = o.maxClass;
    if (o.level == "bin" || o.level == "auto")
        render.level = 0;
    else if (o.level == "ov2")
        render.level = 1;
    else if (o.level == "ov1")
        render.level = 2;
    else
        return Fail(c, "render", kExitUsage, "--level must be auto, bin, ov2 or ov1, not '" + o.level + "'");
    if (o.width < kMinRenderWidth || o.width > kMaxRenderWidth) {
        return Fail(c, "render", kExitUsage,
                    "--width must lie between " + std::to_string(kMinRenderWidth) + " and " +
                        std::to_string(kMaxRenderWidth) + " pixels");
    }
    if (!(o.maxSizeMiB >= 0)) return Fail(c, "render", kExitUsage, "--max-size must be 0 (no limit) or more");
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
        if (const std::string mismatch = SourceMismatchWords(map, source); !mismatch.empty())
            c.err << "mapclip render: warning: " << mismatch << "\n";
    }
    // A region and a view are placed on the grid of the map the picture's
    // frame is: the source, beneath a cut.
    const MapPath& grid = render.source ? source : map;
    MapInfo gridInfo;
    ReadMapInfo(grid, gridInfo);
    ClipRect extent{};
    if (!LevelHostExtent(gridInfo, gridInfo.levels[0], extent))
        return Fail(
            c, "render", kExitFailed,
            grid.DisplayFile(".bin") + ": not a readable level file, or it gives no tiles to place by");
    int32_t originX = 0, originY = 0;
    {
        CMapSource base(true);
        if (base.Open(os::Widen(grid.File(".bin").c_str()).c_str(), 1, false) != kSourceOk)
            return Fail(c, "render", kExitFailed, grid.DisplayFile(".bin") + ": not a readable level file");
        base.Origin(originX, originY);
    }
    const std::string outside = ", whose tiles cover " + RectText(extent) + " in host coordinates";
    ClipRect view{};
    if (!o.view.empty()) {
        if (const int code = ParseView(o.view, grid, originX, originY, view, error); code != kExitDone)
            return Fail(c, "render", code, error);
        if (!Meets(view, extent))
            return Fail(c, "render", kExitFailed,
                        "--view " + RectText(view) + " lies outside the map " + grid.Display() + outside);
        render.view = view;
    }
    CRegion region;
    if (regions == 1) {
        if (!BuildRegion(input, originX, originY, region, render.regionText, error))
            return Fail(c, "render", input.kind == RegionKind::Polygon ? kExitFailed : kExitUsage, error);
        // As clip refuses it: a region off the map would only stretch the
        // frame until the map is a speck.
        if (!Meets(region.Bounds(), extent))
            return Fail(c, "render", kExitFailed,
                        "the region (" + render.regionText + ", bounds " + RectText(region.Bounds()) +
                            ") lies outside the map " + grid.Display() + outside);
        render.region = &region;
        render.wholeTiles = o.region.wholeTiles;
    }
    // The level by scale: the finest whose tiles are wide enough to see.
    std::string chosen;
    if (o.level == "auto") {
        const ClipRect& frame = render.view ? view : extent;
        const double span = std::max(1, frame.right - frame.left);
        for (int k = 0; k < 3; ++k) {
            const double pixels = kHostTileSize * static_cast<double>(kLevels[k].scale) * o.width / span;
            render.level = k;
            if (pixels >= kMinTilePixels) break;
        }
        if (render.level > 0) {
            const double base = kHostTileSize * o.width / span;
            chosen = " (chosen by scale: a base tile would be " + Fixed(base, 1) +
                     " pixels wide; --level bin draws the base level)";
        }
    }

    // A picture too large to look at is simplified, and the summary says
    // what was left out. The lines weigh most: the classes drawn are
    // chosen before drawing, from what each would take, so that the lines
    // take at most three quarters of the limit (the tiles, areas and towns
    // the rest), and lowered further while the picture is too large.
    std::vector<std::string> simplified;
    const auto limit = static_cast<size_t>(o.maxSizeMiB * 1024 * 1024);
    constexpr int kClassSteps[] = {6, 3, 1, 0};
    const auto lowerClass = [&] {
        for (const int cls : kClassSteps) {
            if (cls >= render.maxClass) continue;
            render.maxClass = cls;
            return true;
        }
        return false;
    };
    if (limit > 0 && !o.maxClassGiven) {
        std::array<uint64_t, 16> lineBytes{};
        if (!EstimateLineBytes(map, render, lineBytes, error)) return Fail(c, "render", kExitFailed, error);
        const auto upTo = [&](int cls) {
            uint64_t sum = 0;
            for (int k = 0; k <= cls; ++k) sum += lineBytes[static_cast<size_t>(k)];
            return sum;
        };
        while (upTo(render.maxClass) > limit / 4 * 3 && lowerClass()) {
        }
    }
    std::string svg;
    RenderStats stats;
    if (c.verbose)
        c.err << "mapclip render: drawing " << map.DisplayFile(kLevels[render.level].suffix) << "\n";
    if (!RenderMapSvg(map, render, svg, stats, error)) return Fail(c, "render", kExitFailed, error);
    const auto tooLarge = [&] { return limit > 0 && svg.size() > limit; };
    const auto again = [&](const std::string& what) {
        if (c.verbose && !what.empty())
            c.err << "mapclip render: " << HumanSize(svg.size()) << "; leaving out " << what << "\n";
        if (!what.empty()) simplified.push_back(what);
        return RenderMapSvg(map, render, svg, stats, error);
    };
    while (tooLarge() && !o.maxClassGiven && lowerClass()) {
        if (!again(std::string())) return Fail(c, "render", kExitFailed, error);
    }
    if (render.maxClass < o.maxClass)
        simplified.insert(simplified.begin(), "lines above class " + std::to_string(render.maxClass));
    if (tooLarge() && render.region) {
        render.shadeRegion = false;
        if (!again("the shading of the region's tiles (counted only)"))
            return Fail(c, "render", kExitFailed, error);
    }
    if (tooLarge()) {
        render.drawTileGrid = false;
        if (!again("the tile grid")) return Fail(c, "render", kExitFailed, error);
    }
    if (tooLarge()) {
        render.drawUnlabelledTowns = false;
        if (!again("the dots of the towns without a label")) return Fail(c, "render", kExitFailed, error);
    }
    if (!WriteWholeFile(o.output, svg, error)) return Fail(c, "render", kExitFailed, error);
    c.out << "drew " << map.DisplayFile(kLevels[render.level].suffix) << " into "
          << host::DisplayPath(o.output) << " (" << HumanSize(svg.size()) << "): " << stats.tiles
          << (stats.tiles == 1 ? " tile, " : " tiles, ") << stats.towns
          << (stats.towns == 1 ? " town (" : " towns (") << stats.labels << " labelled), " << stats.areas
          << (stats.areas == 1 ? " area, " : " areas, ") << stats.lines
          << (stats.lines == 1 ? " line" : " lines")
          << (render.source ? ", inside the frame of " + source.Display() : "") << chosen << "\n";
    if (render.view) c.out << "  view " << RectText(view) << "\n";
    if (!simplified.empty()) {
        c.out << "  simplified to stay below " << Fixed(o.maxSizeMiB, o.maxSizeMiB < 1 ? 2 : 0)
              << " MiB: left out ";
        for (size_t k = 0; k < simplified.size(); ++k)
            c.out << (k == 0 ? "" : k + 1 == simplified.size() ? " and " : ", ") << simplified[k];
        c.out << " (--max-size 0 draws everything)\n";
        if (tooLarge())
            c.err << "mapclip render: warning: the picture is still " << HumanSize(svg.size())
                  << "; give a --view to draw a part of the map\n";
    }
    if (render.region) {
        c.out << "  region " << render.regionText << ": " << stats.wholeTiles << " base tiles taken whole, "
              << stats.clippedTiles << (o.region.wholeTiles ? " crossing its edge left out" : " clipped");
        // A cut holds only the tiles that kept something: counted on its
        // own grid the region takes fewer tiles than the clip did.
        if (!render.source && stats.cutOut)
            c.out << ", counted over the tiles the cut holds (--source SOURCE counts them as clip did)";
        if (stats.takenEmpty)
            c.out << "; " << stats.takenEmpty << (stats.takenEmpty == 1 ? " tile" : " tiles")
                  << " taken kept nothing";
        c.out << "\n";
    }
    return kExitDone;
}

}  // namespace mapclip::cli
