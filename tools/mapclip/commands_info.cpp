// mapclip info: a map's levels, network file and side files; or the host
// rectangle of one base tile.
#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "mapclip/clip_run.h"
#include "mapclip/commands.h"
#include "mapclip/map_info.h"
#include "mapclip/region.h"
#include "mapclip/region_options.h"

namespace mapclip::cli {
namespace {

struct InfoOptions {
    std::string map;
    bool json = false;
    std::string tileRect;  // "X,Y": only the host rectangle of that base tile
};

void AddInfoOptions(CLI::App& command, InfoOptions& info, CommonFlags&) {
    command.description(
        "Show a map's levels (header, bounds, tile, town, street and record counts), its network file and "
        "side files.");
    command.add_option("MAP", info.map, "the map, as folder and base name")->required();
    command.add_flag("--json", info.json, "write the facts as JSON, for scripts");
    command.add_option("--tile-rect", info.tileRect,
                       "X,Y: print only the host rectangle (left, top, right, bottom) of base tile X,Y, "
                       "to draw a polygon over known tiles");
}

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

}  // namespace

std::unique_ptr<CCommand> MakeInfoCommand() {
    return MakeCommand<InfoOptions>("info", AddInfoOptions, RunInfoCommand);
}

}  // namespace mapclip::cli
