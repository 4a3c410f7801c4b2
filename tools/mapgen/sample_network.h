// The sample map's network (.tns), laid over the base level's roads.
//
// Nodes: every end of a road's line record on the base level (a line cut at
// a tile edge ends there in both tiles, and the two pieces share the node),
// and every point that two roads share (a town's centre, where its roads
// meet). Links: each stretch of a line record from one node to the next,
// standing for that record (its 1-based byte position within its tile), in
// the record's tile; and, for some towns, a link standing for no record
// from the town's centre to the start of its second street.
//
// A node lies in the tile that holds its point; a point on a tile edge or
// corner lies in up to four tiles, and the node goes to the lowest-left of
// them (the smallest x and y index), since a link can only reach nodes in
// its own tile and in the three tiles before it: TileId - 100000 (left),
// TileId - 100001 (lower left) and the record before it (below, TileId - 1,
// which holds the node and so has a record).
//
// Class of a link: the road's class up to 7. Carried bits: the direction
// (bits 14-15 of the word at 2: 0 both ways, 1 only from end A to end B),
// the road's kind nibble (bits 0-3 of the word at 4), the stretch's length
// in base units up to 1023 (bits 2-11 of the word at 6) and whether the road
// is named (bit 15 of the word at 6). Node value: the number of the node's
// references up to 15. Junctions of three or more references draw turn
// pairs (positions up to 15).
//
// Everything is drawn from the generator's own random streams, keyed by
// road, town and point, with integer arithmetic only, so the same options
// give the same bytes on every platform.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapgen/sample_map.h"
#include "mapgen/sample_world.h"
#include "mapgen/tile_split.h"
#include "mapgen/tns_builder.h"
#include "mapgen/tns_stream.h"

namespace mapclip::mapgen {

// Lines have at most this many points per record.
inline constexpr size_t kMaxSampleLinePoints = 100;

// A road cut into the line records of a level of the given scale: points in
// level units, corners moved off tile edges by one unit (so that a line end
// on an edge is always where the line goes on in the next tile), then split
// at tile edges.
std::vector<TilePiece> CutRoad(const Road& road, int64_t scale);

// One line record of a road on the base level, as the level builder placed
// it.
struct RoadRecord {
    uint32_t road = 0;    // in World::roads
    uint32_t piece = 0;   // in the road's base level pieces
    uint32_t tile = 0;    // the level builder's tile handle
    uint32_t record = 0;  // the record's number in its tile
};

// Marks as land the base tiles that hold a node but no piece of a line (a
// road that crosses a tile corner diagonally leaves its node in a corner
// tile it does not enter), so that every tile of the network is a tile of
// the base level.
void AddNodeTiles(World& world, const std::vector<std::vector<TilePiece>>& pieces);

// The network over the base level. pieces: per road, its base level pieces;
// records: every piece's record; base: the base level's layout. False, with
// the reason in error, when the network does not fit the layout's limits.
bool BuildSampleNetwork(const SampleMapOptions& options, const World& world,
                        const std::vector<std::vector<TilePiece>>& pieces,
                        const std::vector<RoadRecord>& records, const LevelLayout& base, TnsNetwork& network,
                        SampleNetworkStats& stats, std::string& error);

// The network's layout, carried header bytes and trailer (no tiles).
TnsNetwork SampleNetworkForm(const SampleMapOptions& options);

// How a point is used by the roads: by which road first, whether another
// road uses it too, whether a record ends there, whether a link that stands
// for no record ends there.
struct NetworkUse {
    uint32_t road = 0;
    bool shared = false;
    bool end = false;
    bool forced = false;
    bool IsNode() const { return shared || end || forced; }
};

// A link that stands for no record, from a town's centre to a street.
struct NetworkConnector {
    uint64_t centre = 0;
    uint64_t street = 0;
    uint32_t tileId = 0;  // the link's tile
    uint8_t linkClass = 0;
};

// One line record of a base tile, as the streaming level writer placed it.
struct LineRecord {
    uint32_t roadIndex = 0;  // the world's roads, then the lanes, each its own number
    const Road* road = nullptr;
    const TilePiece* piece = nullptr;
    uint32_t position = 0;  // 1-based byte position of the record within its tile
};

// The same network as BuildSampleNetwork, built tile by tile while the base
// level is written and handed to a CTnsStream. It keeps what every tile may
// need (the points of the world's roads, which of them are nodes, the links
// that stand for no record) and the tiles of the last two columns; the
// points of a tile's lanes live only while the tile is added.
class CSampleNetworkStream {
public:
    // pieces: every road of the world (the lanes not among them) cut for
    // the base level.
    CSampleNetworkStream(const SampleMapOptions& options, const World& world,
                         const std::vector<std::vector<TilePiece>>& pieces, CTnsStream& out);
    // Every base tile in TileId order with its line records in record order.
    bool AddTile(uint32_t tileId, const std::vector<LineRecord>& records, std::string& error);
    bool Finish(std::string& error);
    const SampleNetworkStats& Stats() const { return m_stats; }

private:
    struct NodeRef {
        uint32_t tile = 0;  // TileId
        uint32_t local = 0;
    };
    struct WorkTile {
        TnsTile tile;
        std::vector<uint32_t> references;  // per node
        std::vector<uint64_t> keys;        // per node: its point
    };

    WorkTile& Work(uint32_t tileId);
    bool AddLink(uint32_t tileId, NodeRef a, NodeRef b, TnsLink link);
    bool Emit(uint32_t beforeColumn, std::string& error);

    const SampleMapOptions& m_options;
    CTnsStream& m_out;
    uint32_t m_worldRoads = 0;
    std::unordered_map<uint64_t, NetworkUse> m_uses;
    std::unordered_map<uint64_t, NodeRef> m_nodeAt;
    std::unordered_map<uint64_t, NetworkUse*> m_tileWorld;
    std::unordered_map<uint64_t, NetworkUse> m_tileUses;
    std::unordered_map<uint64_t, NodeRef> m_tileNodes;
    std::vector<NetworkConnector> m_connectors;
    size_t m_nextConnector = 0;
    std::map<uint32_t, WorkTile> m_work;
    SampleNetworkStats m_stats;
};

}  // namespace mapclip::mapgen
