// The region options of clip and render (--rect, --tiles, --polygon) and
// the regions file of --config, turned into a CRegion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mapclip/region.h"

namespace mapclip::cli {

// Around: a circle around a town, which only the map can place
// (around_region.h).
// Bbox: a rectangle written as min x, min y, max x, max y.
enum class RegionKind { Rect, Tiles, Polygon, Around, Bbox };

struct RegionInput {
    RegionKind kind = RegionKind::Rect;
    std::string
        value;  // "L,T,R,B", "X0,Y0,X1,Y1", the polygon file's path, the town's name or "MINX,MINY,MAXX,MAXY"
    std::string radius;  // of Around: "15000" or "12t"
};

// Builds the region of a rectangle, tiles or a polygon; tile indices are
// placed with the base level's origin.
// text receives how the region reads in a summary ("polygon city.poly, 2
// rings"). False with a message naming the option or file otherwise.
bool BuildRegion(const RegionInput& input, int32_t originX, int32_t originY, CRegion& region,
                 std::string& text, std::string& error);

// One line of a regions file:
//   TARGET  rect|bbox|tiles|polygon  VALUE  [DISPLAY NAME]
//   TARGET  around  NAME  RADIUS  [DISPLAY NAME]
// '#' starts a comment; a token holding spaces is written in double quotes;
// the display name is the rest of the line. Polygon files are found
// relative to the regions file's folder.
struct ConfigEntry {
    std::string target;
    RegionInput region;
    std::string name;  // empty: the target's base name
    size_t line = 0;
};

// A line that is wrong: its number (0 for the file as a whole) and the
// message, which begins with the file's name and the line's number.
struct ConfigProblem {
    size_t line = 0;
    std::string message;
};

// A regions file's text as the narrow text of the command line: one that
// begins with UTF-8's byte-order mark, or is valid UTF-8 and holds bytes
// outside ASCII, is taken as UTF-8 and converted (the ANSI code page on
// Windows; on Linux it stays as it is, without the mark). Any other text
// is taken as narrow text already. False, with a problem for each line
// that holds a character the code page lacks, otherwise.
bool RegionsFileToNarrow(std::string& text, const std::string& fileName, std::vector<ConfigProblem>& errors);

// Every line is read: errors receives one problem for each line that is
// wrong; false when there is any, or when the file names no region.
bool ParseConfigText(std::string_view text, const std::string& fileName, const std::string& folder,
                     std::vector<ConfigEntry>& entries, std::vector<ConfigProblem>& errors);

// Polygon and regions files larger than this are refused.
inline constexpr size_t kMaxRegionFileBytes = 64u << 20;

}  // namespace mapclip::cli
