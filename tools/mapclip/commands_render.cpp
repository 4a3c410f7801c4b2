// mapclip render: a map drawn as an SVG picture, a cut-out inside the
// frame of its source when given.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "io/platform.h"
#include "mapclip/around_region.h"
#include "mapclip/check_report.h"
#include "mapclip/clip_run.h"
#include "mapclip/commands.h"
#include "mapclip/host.h"
#include "mapclip/map_info.h"
#include "mapclip/region.h"
#include "mapclip/region_options.h"
#include "mapclip/staging.h"
#include "mapclip/svg_render.h"
#include "mapclip/text.h"
#include "source/map_source.h"

namespace mapclip::cli {
namespace {

struct RenderOptionsCli {
    std::string map, output, level = "auto";  // auto: chosen by the picture's scale
    std::string source;                       // the map MAP was cut from, drawn beneath it
    RegionOptions region;
    std::string view;   // "L,T,R,B", "tiles:X0,Y0,X1,Y1" or "NAME[@CODE]:RADIUS": only that part
    int maxClass = 15;  // lines above this class are not drawn
    bool maxClassGiven = false;
    double maxSizeMiB = 4;  // a larger picture is simplified; 0: never
    int width = 1200;
    bool overwrite = false;
};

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

void AddRenderOptions(CLI::App& command, RenderOptionsCli& render, CommonFlags&) {
    command.description(
        "Draw a map as an SVG picture: areas, roads by class, towns (labelled as space allows, the most "
        "important first), the tile grid and, when given, a region with the tiles it takes whole or clips; "
        "a title, axis ticks in host coordinates, a scale bar and a legend. With --source, a cut-out is "
        "drawn inside the frame of the map it was cut from.");
    command.add_option("MAP", render.map, "the map, as folder and base name")->required();
    command.add_option("-o,--output", render.output, "the SVG file to write")
        ->required()
        ->type_name("FILE.svg");
    command
        .add_option("--level", render.level,
                    "the level to draw; auto: the overview levels when a base tile would be less than 8 "
                    "pixels wide, as maps choose by scale, else the base level")
        ->check(CLI::IsMember({"auto", "bin", "ov2", "ov1"}))
        ->capture_default_str();
    command
        .add_option("--view", render.view,
                    "draw only this part: a host rectangle L,T,R,B, base tiles tiles:X0,Y0,X1,Y1, or a place "
                    "and a radius NAME[@POSTALCODE]:RADIUS (as --around and --radius take them)")
        ->type_name("VIEW");
    CLI::Option* maxClass =
        command.add_option("--max-class", render.maxClass, "draw no line above this class (0 to 15)")
            ->check(CLI::Range(0, 15))
            ->type_name("N");
    command
        .add_option(
            "--max-size", render.maxSizeMiB,
            "keep the picture below this many MiB: when it would be larger, minor lines, the shading "
            "of the region's tiles, the tile grid and the dots of unlabelled towns are left out, in that "
            "order, and the summary says so; 0: draw everything")
        ->type_name("MIB")
        ->capture_default_str();
    command
        .add_option(
            "--source", render.source,
            "the map MAP was cut from: drawn beneath it, veiled, in a frame that covers both, so that "
            "what the cut kept and what it left out show; the region is placed on its grid")
        ->type_name("SOURCE");
    AddRegionOptions(command, render.region);
    command
        .add_option("--width", render.width,
                    "the map panel's width in pixels; the title, axes and legend lie around it")
        ->capture_default_str();
    command.add_flag("-O,--overwrite", render.overwrite, "replace an existing picture");
    command.callback([&render, maxClass] { render.maxClassGiven = maxClass->count() > 0; });
}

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

}  // namespace

std::unique_ptr<CCommand> MakeRenderCommand() {
    return MakeCommand<RenderOptionsCli>("render", AddRenderOptions, RunRenderCommand);
}

}  // namespace mapclip::cli
