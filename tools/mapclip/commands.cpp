// What the subcommands share: their failure message, the region options,
// --no-progress and the tidying of earlier runs' staging folders.
#include "mapclip/commands.h"

#include <CLI/CLI.hpp>
#include <vector>

#include "mapclip/staging.h"

namespace mapclip::cli {

// The line break is added here, so message comes without one. Handing code back lets a caller
// report and leave in one statement: with code 2 the text goes to err and 2 is returned.
int Fail(Console& c, const char* command, int code, const std::string& message) {
    c.err << "mapclip " << command << ": " << message << "\n";
    return code;
}

// CLI11 keeps references to the fields of r and fills them while parsing, so r must outlive the
// parse. The values stay raw text here, and RegionOptions::Chosen later counts how many were
// given.
void AddRegionOptions(CLI::App& command, RegionOptions& r) {
    command
        .add_option("--rect", r.rect,
                    "the region as a rectangle in host coordinates, LEFT,TOP,RIGHT,BOTTOM (top above bottom)")
        ->type_name("L,T,R,B");
    // For example, --bbox 10,20,30,40 means the same as --rect 10,40,30,20.
    command
        .add_option("--bbox", r.bbox,
                    "the region as a bounding box in host coordinates, MINX,MINY,MAXX,MAXY, as map tools "
                    "write one: the same rectangle as --rect MINX,MAXY,MAXX,MINY")
        ->type_name("MINX,MINY,MAXX,MAXY");
    command
        .add_option("--tiles", r.tiles, "the region as base tiles X0..X1 by Y0..Y1, both ranges inclusive")
        ->type_name("X0,Y0,X1,Y1");
    command
        .add_option(
            "--polygon", r.polygon,
            "the region as closed rings of host coordinates: one x,y a line, rings separated by a blank "
            "line, '#' comments; or a GeoJSON file (it begins with '{'): a Polygon, MultiPolygon, or a "
            "Feature or FeatureCollection of them, positions in host coordinates. Inside by the even-odd "
            "rule over all rings, so inner rings are holes")
        ->type_name("FILE");
    // Neither Given nor Chosen looks at this flag, so alone it names no region.
    command.add_flag(
        "--whole-tiles", r.wholeTiles,
        "take only the tiles wholly inside the region (the library's rectangle mode over the part of the "
        "region's bounding rectangle that the map covers); by default tiles crossing its edge are clipped");
}

void AddNoProgress(CLI::App& command, CommonFlags& flags) {
    command.add_flag("--no-progress", flags.noProgress, "draw no progress bar, also on a terminal");
}

void TidyBeside(const std::string& argument, const char* command, Console& c) {
    std::vector<std::string> notes;
    // Only the folder of argument is passed on, not the map's name. The notes go to err, which
    // keeps a report on out unmixed.
    TidyStagingFolders(MapPath{FolderOf(argument), {}}, notes);
    for (const std::string& n : notes) c.err << "mapclip " << command << ": note: " << n << "\n";
}

}  // namespace mapclip::cli
