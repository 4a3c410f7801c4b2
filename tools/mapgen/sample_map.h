// The sample-map generator: a synthetic road map of a chosen size, the same
// bytes for the same options on every platform.
//
// The map is a square of base tiles made of cells of 2 x 2 tiles; each town
// sits in its own cell, the other cells are countryside, and for maps of
// some size a round bay of sea (no tiles) takes one corner. It holds:
//   - motorways (class 0, "A 7", most with attached bytes such as "E45"),
//     federal roads between the larger towns (class 1, "B 27"), roads
//     between neighbouring towns (class 2 "L 123", class 3 "K 4567" or
//     unnamed, some with negative references);
//   - the streets of each town (classes 4 to 6) around its named point (the
//     town name with its postal code, "Lindenbach [49123]", classes 0 to 6),
//     listed in the town's street group; some with prefixes ("Am " + "Markt")
//     and, in towns of two languages, alternatives ("Hauptstraße/Via
//     Principale"), and its places (named points of class 6);
//   - forests and lakes (areas), and the minor detail: tracks and paths
//     (classes 7 to 9) and unnamed spots (class 9), above the classes any
//     cut keeps, so that a cut drops them (a walk of a tile ends at its
//     first point or line record above class 6);
//   - empty tiles where nothing lies.
// Lines are cut at tile edges. The overview levels hold the roads of class 0
// to 3 (.ov2, scale 10) and 0 to 1 (.ov1, scale 100), the towns of class up
// to 4 and 2 (in their town index, without street groups), and .ov2 the
// lakes. Every level has the supplier name "NAVTEQ" and the same prefix table.
//
// The network (.tns) follows the base level's roads: a node wherever a line
// record ends (at a tile edge too) and wherever two roads share a point, a
// link for each stretch of a line record between two nodes, standing for
// that record, and links that stand for no record joining some towns'
// centres to one of their streets (sample_network.h).
#pragma once

#include <cstdint>
#include <string>

#include "mapgen/level_builder.h"

namespace mapclip::mapgen {

inline constexpr uint32_t kMaxSampleTowns = 100000;
inline constexpr uint32_t kMaxSampleLanesPerTile = 200;

// The .tns file's layout: the full one (240-byte header, version fields 3,
// a trailer) or the short one (104-byte header, version fields 2, none).
enum class TnsLayout { Full, Short };

struct SampleMapOptions {
    uint32_t towns = 12;  // 1 to kMaxSampleTowns
    uint64_t seed = 1;
    // Base tile indices of the map's first column and row.
    uint32_t firstTileX = 2000;
    uint32_t firstTileY = 5000;
    double originX = 0;
    double originY = 0;
    std::string dataSetName = "mapclip sample";  // the prefix table's name (32 bytes at most)
    TnsLayout tnsLayout = TnsLayout::Full;
    // Density for large test maps: this many named lanes more in every land
    // tile (0 to kMaxSampleLanesPerTile), each a winding line of 50 to 100
    // points that stays inside its tile; streets of class 5 and 6 in the
    // cells of towns (not listed in the town's street group), tracks of
    // class 7 to 9 in the countryside. Drawn from a stream of their own, so
    // 0 gives the same bytes as a map without them.
    uint32_t lanesPerTile = 0;
    // Motorways with attached bytes ("E45"). A reference with the attached
    // mark (1000000000 + the text's offset) reaches name texts up to about
    // 1.07 GiB into the level only, so a base level larger than that has
    // none; without them the map is the same but for those bytes.
    bool attachedBytes = true;
    // Names: of towns, places, roads, streets and lanes. Every name
    // reference (the attached mark aside) reaches texts up to 1000000000
    // bytes into its level only, and the texts follow the tiles, so a base
    // level larger than that has no names: its records are unnamed points
    // and lines and its town index is empty; the map is otherwise the same.
    bool names = true;
    // The largest file the streaming generator writes: the format's limit
    // (offsets are signed 32-bit); a map with a larger file is refused
    // before it is written. Smaller only to test that refusal.
    uint64_t maxFileBytes = 0x7FFFFFFF;
};

// What one level holds.
struct SampleLevelStats {
    uint32_t tiles = 0;
    uint32_t emptyTiles = 0;
    uint32_t records = 0;
    uint32_t towns = 0;
    uint32_t streetRefs = 0;
};

// What the network holds.
struct SampleNetworkStats {
    uint32_t tiles = 0;
    uint32_t nodes = 0;
    uint32_t links = 0;
    uint32_t noRecordLinks = 0;  // links with record reference 0
    uint32_t pairLists = 0;
};

struct SampleMap {
    BuiltLevel bin;  // scale 1
    BuiltLevel ov2;  // scale 10
    BuiltLevel ov1;  // scale 100
    Bytes tns;       // the network
    Bytes tma;       // the side files' contents
    Bytes tst;
    SampleLevelStats stats[3];  // bin, ov2, ov1
    SampleNetworkStats network;
};

// The contents of the side files (.tma, .tst).
void SampleSideFiles(const SampleMapOptions& options, Bytes& tma, Bytes& tst);

// Generates the map in memory. False, with the reason in *error, when the
// options are out of range.
bool BuildSampleMap(const SampleMapOptions& options, SampleMap& map, std::string* error = nullptr);

// Writes folder + name + ".bin", ".ov2", ".ov1" (with their row index files
// when rowIndex), ".tns", ".tma" and ".tst". folder may end in a separator
// or not.
bool WriteSampleMap(const SampleMap& map, const std::wstring& folder, const std::wstring& name,
                    bool rowIndex = true, std::string* error = nullptr);

// Both in one.
bool GenerateSampleMap(const SampleMapOptions& options, const std::wstring& folder, const std::wstring& name,
                       std::string* error = nullptr);

}  // namespace mapclip::mapgen
