// What `mapclip info` tells about a map: each level's header, counts and
// the files beside it, the network file's layout and counts, the side
// files and the descriptor. Everything is read through bounds-checked
// views; what does not fit is reported, never followed.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "mapclip.h"
#include "mapclip/map_files.h"

namespace mapclip {
class CMapSource;
}

namespace mapclip::cli {

struct BesideFile {
    std::string suffix;  // ".c", ".lex", ".pc", ".pcl"
    bool present = false;
    uint64_t size = 0;
    // Empty when the file agrees with its level (or is missing); else what
    // is wrong with it: it is stale, unreadable, or of the other form.
    std::string problem;
};

struct LevelInfo {
    std::string suffix;
    int32_t scale = 0;
    bool present = false;
    bool readable = false;
    uint64_t fileSize = 0;
    // Header.
    uint32_t headerSize = 0;
    std::string supplier;  // "NAVTEQ", or "tag 7"
    bool cutOut = false;
    double originX = 0, originY = 0;
    uint32_t headerScale = 0;
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;  // tile index bounds of the header
    uint32_t prefixes = 0;
    bool prefixTable = false;
    // Contents.
    uint32_t tiles = 0, emptyTiles = 0;
    uint32_t towns = 0, townsWithPoint = 0;
    uint32_t streetGroups = 0, streetRefs = 0;
    uint32_t areas = 0, points = 0, namedPoints = 0, lines = 0, namedLines = 0;
    uint32_t recordsByClass[16] = {};
    uint32_t unreadTiles = 0;  // tiles whose records could not all be walked
    std::vector<BesideFile> beside;
};

struct TnsSection {
    const char* name;
    uint32_t offset = 0;
    uint64_t length = 0;  // up to the next section (or the end of the file)
    bool inFile = true;
};

struct TnsInfo {
    bool present = false;
    uint64_t fileSize = 0;
    std::string problem;  // the header does not fit, ...
    bool fullLayout = false;
    uint16_t versionA = 0, versionB = 0;
    uint32_t tiles = 0, nodes = 0, links = 0, pairBytes = 0, nodeAttributeBytes = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::vector<TnsSection> sections;
    uint32_t trailerCount = 0, trailerOffset = 0;
};

struct MapInfo {
    MapPath map;
    LevelInfo levels[3];  // .bin, .ov2, .ov1
    TnsInfo tns;
    // The side files (*.tma, *.tst) of the map's folder. A clip copies every
    // one of them; those whose name is the map's base name are its own, the
    // others only lie in the folder (another map's, most likely).
    struct SideFile {
        std::string path;
        uint64_t size = 0;
        bool own = false;
    };
    std::vector<SideFile> sideFiles;
    std::vector<std::pair<std::string, std::string>> descriptor;  // "section.key", value
    bool errorFile = false;
};

// What a level's town index holds: the towns whose named point is set,
// the street groups (each counted once, however many towns name it, so that
// a damaged index cannot make the count run long) and their references to
// lines. Read through checked views; it stops where the index does not fit.
struct TownIndexCounts {
    uint32_t townsWithPoint = 0;
    uint32_t streetGroups = 0;
    uint32_t streetRefs = 0;
};
TownIndexCounts CountTownIndex(const CMapSource& level);

// The host rectangle a level's header bounds cover (its tiles in base tiles
// of the base level's grid, with the base level's origin), and that of one
// base tile; false when the base level gives no origin to place them by.
bool LevelHostExtent(const MapInfo& info, const LevelInfo& level, ClipRect& rect);
bool BaseTileHostRect(const MapInfo& info, int32_t x, int32_t y, ClipRect& rect);

void ReadMapInfo(const MapPath& map, MapInfo& info);
// The descriptor's values ("section.key", value) in the order of its
// lines; empty when there is none (or it is larger than 1 MiB).
std::vector<std::pair<std::string, std::string>> ReadDescriptorValues(const MapPath& map);
// The network file alone: its layout and whether its sections fit it.
void ReadTnsInfo(const MapPath& map, TnsInfo& info);
void PrintMapInfo(const MapInfo& info, std::ostream& out);
void PrintMapInfoJson(const MapInfo& info, std::ostream& out);

}  // namespace mapclip::cli
