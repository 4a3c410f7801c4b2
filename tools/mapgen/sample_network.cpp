/*
 * Cuts roads into pieces by tile and turns the base level's road records into a network of nodes
 * and links. CutRoad and AddNodeTiles serve before the base level is built, BuildSampleNetwork
 * after it, since links refer to records by their offset in that level. The network is made in
 * passes that depend on each other: mark the points that are nodes, choose the extra links, number
 * the nodes by tile, add links and, last, set values that need the final link counts. Points are
 * matched by exact position, so all passes must move points off tile edges alike.
 */
#include "mapgen/sample_network.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "mapgen/prng.h"
#include "source/level_format.h"
#include "tns/tns_format.h"

namespace mapclip::mapgen {
namespace {

constexpr int64_t kSpan = level::kTileSpan;

// Random streams of the network, apart from those of the world.
enum Stream : uint64_t { kNodeStream = 100, kConnectorStream, kDirectionStream };

// A node's number in its tile must fit the mask, so numbers run from 0 to the mask itself.
constexpr uint32_t kMaxNodesPerTile = tns::kLinkNodeLocalMask + 1;
constexpr uint32_t kMaxRecordRef = 0xFFFF;
constexpr uint32_t kMaxLength = 0x3FF;  // 10 bits
constexpr uint32_t kMaxNodeValue = tns::kNodeValueMask;
constexpr uint32_t kMaxPairPositions = tns::kMaxPairPosition + 1;
// The highest offset is reserved to say that a node has no list.
constexpr uint32_t kMaxPairListOffset = tns::kNoPairList - 1;

// Carried bits of a link.
constexpr unsigned kDirectionShift = 14;  // word at 2
constexpr uint16_t kOneWay = 1;
// The length takes bits 2 to 11: 1023 shifted by 2 is 0x0FFC, clear of kNamedBit.
constexpr unsigned kLengthShift = 2;  // word at 6
constexpr uint16_t kNamedBit = 0x8000;

// The towns whose centre gets a link that stands for no record, in percent;
// the streets of class 5 and 6 that are one-way; the junctions with turn
// pairs.
constexpr uint32_t kConnectorPercent = 30;
constexpr uint32_t kOneWayPercent = 15;
constexpr uint32_t kTurnPairPercent = 50;

// Roads of higher classes, such as the tracks of class 8 and 9, are stored as 7.
constexpr uint8_t kMaxLinkClass = 7;
constexpr uint8_t kMajorConnectorClass = 2;
constexpr uint8_t kMinorConnectorClass = 6;

// Rounds down where plain division rounds towards zero: for -1 and 10, q is 0 with a remainder, so
// the result is -1.
int64_t FloorDiv(int64_t n, int64_t d) {  // d > 0
    const int64_t q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

// Moves a coordinate on a tile edge one unit up, from 3 * kSpan to 3 * kSpan + 1. No corner of a
// road then lies on an edge and no stretch runs along one; only the ends made by cutting do.
int64_t OffEdge(int64_t v) {
    return v % kSpan == 0 ? v + 1 : v;
}

// Packs x into the upper and y into the lower 32 bits: (2, 5) gives 0x0000000200000005. Distinct
// points keep distinct keys as long as both coordinates fit 32 bits.
uint64_t Key(LevelPoint p) {
    return (static_cast<uint64_t>(p.x) << 32) | static_cast<uint32_t>(p.y);
}

uint32_t TileIdAt(int64_t x, int64_t y) {
    return level::TileIdOf(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

// The tile that holds a node at base level position p: the lowest-left of
// the tiles whose closed square holds p.
uint32_t NodeTile(LevelPoint p) {
    // Subtracting 1 sends a coordinate on an edge to the tile before it: 5 * kSpan falls in column
    // 4, 5 * kSpan + 1 in column 5. Pieces on both sides of an edge thus agree on the tile of
    // their common node.
    return TileIdAt(FloorDiv(p.x - 1, kSpan), FloorDiv(p.y - 1, kSpan));
}

// Absolute position of a piece's point. Two pieces that meet on an edge have different local
// numbers there but the same position, and so the same key.
LevelPoint At(const TilePiece& piece, size_t k) {
    return LevelPoint{static_cast<int64_t>(piece.tileX) * kSpan + piece.points[k].x,
                      static_cast<int64_t>(piece.tileY) * kSpan + piece.points[k].y};
}

// Square root rounded down, found bit by bit in integers so that lengths are the same on every
// platform. For 10, bit 4 fits and leaves 6 with r = 4, then bit 1 fits (6 >= 5) and r becomes 2 +
// 1 = 3.
uint32_t ISqrt(uint64_t n) {
    uint64_t r = 0;
    for (uint64_t bit = uint64_t{1} << 62; bit; bit >>= 2) {
        if (n >= r + bit) {
            n -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return static_cast<uint32_t>(r);
}

// The backward tile code from a link's tile to its node's tile, -1 when the
// node lies in none of the tiles a link reaches.
int CodeTo(uint32_t linkTile, uint32_t nodeTile) {
    // A link reaches its own tile and the neighbours one column back, one row back, or both. These
    // are just the tiles NodeTile can give for a point in the closed square of the link's tile.
    if (nodeTile == linkTile) return tns::kCodeSelf;
    if (nodeTile == linkTile - tns::kTileIdFactor) return tns::kCodeX;
    if (nodeTile == linkTile - tns::kTileIdDiagonal) return tns::kCodeDiagonal;
    if (nodeTile == linkTile - 1) return tns::kCodeAdjacent;
    return -1;
}

// How a point is used by the roads: by which road first, whether another
// road uses it too, whether a record ends there, whether a link that stands
// for no record ends there.
struct Use {
    uint32_t road = 0;
    bool shared = false;
    bool end = false;
    bool forced = false;
    bool IsNode() const { return shared || end || forced; }
};

// references counts link ends, so a link from a node to itself adds two.
struct Node {
    uint32_t tile = 0;   // index in the network's tiles
    uint32_t local = 0;  // in its tile
    uint32_t references = 0;
};

// Holds points by key, because nodes have no numbers yet when connectors are chosen.
struct Connector {
    uint64_t centre = 0;
    uint64_t street = 0;
    uint32_t tileId = 0;  // the link's tile
    uint8_t linkClass = 0;
};

}  // namespace

// Scales first and moves points off the edges second: division can put a point onto an edge again.
// The result for scale 1 is what RoadRecord::piece indexes.
std::vector<TilePiece> CutRoad(const Road& road, int64_t scale) {
    std::vector<LevelPoint> line;
    line.reserve(road.points.size());
    for (const LevelPoint& p : road.points)
        line.push_back(LevelPoint{OffEdge(p.x / scale), OffEdge(p.y / scale)});
    return SplitAtTileEdges(line, kMaxSampleLinePoints);
}

// A piece that begins or ends on the lower or left edge of its tile has that node in a
// neighbouring tile, which may have no land or record. Marking it as land makes the base level
// write a tile there too. Positions outside the world's rectangle are passed over.
void AddNodeTiles(World& world, const std::vector<std::vector<TilePiece>>& pieces) {
    std::unordered_set<uint32_t> pieceTiles;
    for (const auto& road : pieces)
        for (const TilePiece& piece : road) pieceTiles.insert(TileIdAt(piece.tileX, piece.tileY));
    for (const auto& road : pieces) {
        for (const TilePiece& piece : road) {
            // Ends are enough: other points are off the edges, so their node tile is the piece's
            // own. Each piece must hold at least one point.
            for (size_t k : {size_t{0}, piece.points.size() - 1}) {
                const uint32_t tile = NodeTile(At(piece, k));
                // Staging a record creates its tile anyway, so only tiles without a piece need the
                // mark.
                if (pieceTiles.count(tile)) continue;
                const int64_t x = level::TileX(tile) - world.x0, y = level::TileY(tile) - world.y0;
                if (x >= 0 && y >= 0 && x < world.tilesW && y < world.tilesH)
                    world.land[static_cast<size_t>(y * world.tilesW + x)] = 1;
            }
        }
    }
}

// pieces and records must be those the base level was built with, and base its finished layout.
// The one failure is a tile with too many nodes; net is then incomplete.
bool BuildSampleNetwork(const SampleMapOptions& o, const World& w,
                        const std::vector<std::vector<TilePiece>>& pieces,
                        const std::vector<RoadRecord>& records, const LevelLayout& base, TnsNetwork& net,
                        SampleNetworkStats& stats, std::string& error) {
    net = TnsNetwork{};
    stats = SampleNetworkStats{};
    const bool full = o.tnsLayout == TnsLayout::Full;
    net.versionA = net.versionB = full ? tns::kFullLayoutVersion : tns::kFullLayoutVersion - 1;
    net.header.assign(tns::kHeaderSizeFull, 0);
    const std::string mark = "mapclip net";
    std::copy(mark.begin(), mark.end(), net.header.begin());
    // The seed goes in as two halves, the low one first: 12 towns and seed 1 give {12, 1, 0}.
    if (full) net.trailer = {o.towns, static_cast<uint32_t>(o.seed), static_cast<uint32_t>(o.seed >> 32)};

    // Records in the base level's order: tiles in TileId order (the order of
    // their handles), records in tile order.
    std::vector<const RoadRecord*> ordered;
    ordered.reserve(records.size());
    for (const RoadRecord& r : records) ordered.push_back(&r);
    std::sort(ordered.begin(), ordered.end(), [](const RoadRecord* a, const RoadRecord* b) {
        return a->tile != b->tile ? a->tile < b->tile : a->record < b->record;
    });
    auto pieceOf = [&](const RoadRecord& r) -> const TilePiece& { return pieces[r.road][r.piece]; };

    // Which points are nodes.
    size_t points = 0;
    // Counts common points more than once, so it is an upper bound for the table sizes reserved
    // from it.
    for (const RoadRecord* r : ordered) points += pieceOf(*r).points.size();
    std::unordered_map<uint64_t, Use> uses;
    uses.reserve(points);
    for (const RoadRecord* r : ordered) {
        const TilePiece& piece = pieceOf(*r);
        for (size_t k = 0; k < piece.points.size(); ++k) {
            // Keeps the first road to reach a point; only a different road makes it shared. A road
            // that crosses itself, or meets its own next piece, does not set the flag.
            const auto [it, added] = uses.try_emplace(Key(At(piece, k)), Use{r->road});
            if (!added && it->second.road != r->road) it->second.shared = true;
            if (k == 0 || k + 1 == piece.points.size()) it->second.end = true;
        }
    }

    // Links that stand for no record: from a town's centre (where its main
    // street passes) to the start of its second street, when a link in one
    // of the two nodes' tiles reaches the other.
    std::vector<int64_t> firstStreet(w.towns.size(), -1);
    std::vector<uint32_t> streetCount(w.towns.size(), 0);
    for (size_t i = 0; i < w.roads.size(); ++i) {
        const int32_t town = w.roads[i].town;
        if (town < 0) continue;
        if (firstStreet[static_cast<size_t>(town)] < 0)
            firstStreet[static_cast<size_t>(town)] = static_cast<int64_t>(i);
        ++streetCount[static_cast<size_t>(town)];
    }
    std::vector<Connector> connectors;
    for (size_t i = 0; i < w.towns.size(); ++i) {
        // A generator per town, so one town's outcome does not shift that of the others.
        CSplitMix64 rng(o.seed, kConnectorStream, i);
        if (!rng.Percent(kConnectorPercent) || streetCount[i] < 2) continue;
        // Takes the road right after the first street as the second one, which requires a town's
        // streets to stand next to each other in w.roads.
        const auto& second = pieces[static_cast<size_t>(firstStreet[i]) + 1];
        if (second.empty()) continue;
        // The same shift as in CutRoad; without it a centre on a tile edge would not be found
        // among the points.
        const LevelPoint centre{OffEdge(w.towns[i].at.x), OffEdge(w.towns[i].at.y)};
        const LevelPoint start = At(second.front(), 0);
        const auto found = uses.find(Key(centre));
        if (found == uses.end() || centre == start) continue;
        const uint32_t a = NodeTile(centre), b = NodeTile(start);
        // Codes only reach back to lower TileIds, so the link must lie in the higher of the two
        // tiles. For tiles T and T - 1 it goes in T, and the other end gets kCodeAdjacent.
        const uint32_t tileId = std::max(a, b);
        if (CodeTo(tileId, std::min(a, b)) < 0) continue;
        // The centre may lie in the middle of a record, and this makes it a node that splits the
        // record's links there. The start needs no flag, being the end of a piece.
        found->second.forced = true;
        const uint8_t cls = w.towns[i].size <= TownSize::Town ? kMajorConnectorClass : kMinorConnectorClass;
        connectors.push_back(Connector{Key(centre), Key(start), tileId, cls});
    }

    // Nodes, in the order the records first reach them; their tiles.
    std::unordered_map<uint64_t, uint32_t> nodeAt;
    nodeAt.reserve(points);
    std::vector<uint32_t> nodeTileIds;
    std::vector<uint32_t> tileIds;
    for (const RoadRecord* r : ordered) {
        const TilePiece& piece = pieceOf(*r);
        // A link's tile is listed even when all its nodes belong to neighbours.
        tileIds.push_back(TileIdAt(piece.tileX, piece.tileY));
        for (size_t k = 0; k < piece.points.size(); ++k) {
            const LevelPoint p = At(piece, k);
            if (!uses.at(Key(p)).IsNode()) continue;
            // The number offered is the position the node's tile is about to take in nodeTileIds;
            // a point seen before keeps its first number.
            if (nodeAt.try_emplace(Key(p), static_cast<uint32_t>(nodeTileIds.size())).second) {
                nodeTileIds.push_back(NodeTile(p));
                tileIds.push_back(nodeTileIds.back());
            }
        }
    }
    std::sort(tileIds.begin(), tileIds.end());
    tileIds.erase(std::unique(tileIds.begin(), tileIds.end()), tileIds.end());
    // Exact only for ids in the list. Every node's tile and every piece's tile is there, and a
    // connector's tile is the tile of one of its nodes.
    auto tileIndex = [&](uint32_t id) {
        return static_cast<uint32_t>(std::lower_bound(tileIds.begin(), tileIds.end(), id) - tileIds.begin());
    };
    net.tiles.resize(tileIds.size());
    for (size_t t = 0; t < tileIds.size(); ++t) {
        net.tiles[t].x = level::TileX(tileIds[t]);
        net.tiles[t].y = level::TileY(tileIds[t]);
    }
    std::vector<Node> nodes(nodeTileIds.size());
    for (size_t n = 0; n < nodes.size(); ++n) {
        nodes[n].tile = tileIndex(nodeTileIds[n]);
        TnsTile& tile = net.tiles[nodes[n].tile];
        nodes[n].local = static_cast<uint32_t>(tile.nodes.size());
        // A higher number would not fit the link's node field, so the map is refused rather than
        // stored with wrong ends.
        if (nodes[n].local >= kMaxNodesPerTile) {
            error = "the network's tile " + std::to_string(tileIds[nodes[n].tile]) + " holds more than " +
                    std::to_string(kMaxNodesPerTile) + " nodes";
            return false;
        }
        tile.nodes.emplace_back();
    }

    // A link from node a to node b in the tile of TileId tileId.
    auto addLink = [&](uint32_t tileId, uint32_t a, uint32_t b, TnsLink link) {
        // Both nodes must be in tiles that tileId reaches, or a code would be -1. link is a copy,
        // which lets the caller reuse its own for the next stretch.
        link.codeA = CodeTo(tileId, nodeTileIds[a]);
        link.codeB = CodeTo(tileId, nodeTileIds[b]);
        link.nodeA = static_cast<uint16_t>(nodes[a].local);
        link.nodeB = static_cast<uint16_t>(nodes[b].local);
        ++nodes[a].references;
        ++nodes[b].references;
        // Also counts stretches whose record lies too far into its tile to be referred to.
        if (link.recordRef == 0) ++stats.noRecordLinks;
        net.tiles[tileIndex(tileId)].links.push_back(link);
    };

    // Links along the records, stretch by stretch from node to node.
    for (const RoadRecord* r : ordered) {
        const TilePiece& piece = pieceOf(*r);
        const Road& road = w.roads[r->road];
        // The record's distance from the start of its tile, plus 1 so that 0 stays free for "no
        // record". With the tile at 400 and the record at 460 it is 61.
        const uint32_t position = base.recordOffsets[r->tile][r->record] - base.tileOffsets[r->tile] + 1;
        TnsLink link;
        link.recordRef = position <= kMaxRecordRef ? static_cast<uint16_t>(position) : 0;
        link.linkClass = std::min(road.recordClass, kMaxLinkClass);
        // Drawn by road and from a new generator each time, so all pieces of a street get the same
        // answer.
        const bool oneWay = road.recordClass >= 5 && road.town >= 0 &&
                            CSplitMix64(o.seed, kDirectionStream, r->road).Percent(kOneWayPercent);
        link.carriedEndA = static_cast<uint16_t>((oneWay ? kOneWay : 0) << kDirectionShift);
        link.carriedEndB = road.kind & tns::kLinkEndBCarriedMask;
        const uint32_t tileId = TileIdAt(piece.tileX, piece.tileY);
        // The node where the current stretch began. Point 0 is always a node, as it ends the
        // record.
        size_t from = 0;
        uint64_t length = 0;
        for (size_t k = 1; k < piece.points.size(); ++k) {
            const LevelPoint p = At(piece, k), q = At(piece, k - 1);
            // Each segment is rounded down before adding: (3, 4) adds 5, (1, 1) adds 1.
            length += ISqrt(static_cast<uint64_t>((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y)));
            const auto node = nodeAt.find(Key(p));
            // A point that only shapes the line; its length stays in the running sum.
            if (node == nodeAt.end()) continue;
            // A longer stretch is stored as 1023 so that it cannot spill into the bits above.
            const uint32_t capped = static_cast<uint32_t>(std::min<uint64_t>(length, kMaxLength));
            link.carriedEndBTile =
                static_cast<uint16_t>((capped << kLengthShift) | (road.named ? kNamedBit : 0));
            addLink(tileId, nodeAt.at(Key(At(piece, from))), node->second, link);
            from = k;
            length = 0;
        }
    }
    // Added last, so they follow the record links in their tile. Both ends are sure to be nodes:
    // the centre was forced, the start ends a piece.
    for (const Connector& c : connectors) {
        TnsLink link;
        link.linkClass = c.linkClass;
        addLink(c.tileId, nodeAt.at(c.centre), nodeAt.at(c.street), link);
    }

    // Node values and the turn pairs of junctions.
    std::vector<uint32_t> pairUse(net.tiles.size(), 0);
    // Turns the map around, indexed by node number, so that the hash table's order cannot affect
    // the output.
    std::vector<uint64_t> keyOf(nodes.size());
    for (const auto& [key, n] : nodeAt) keyOf[n] = key;
    for (size_t n = 0; n < nodes.size(); ++n) {
        TnsNode& node = net.tiles[nodes[n].tile].nodes[nodes[n].local];
        node.value = static_cast<uint8_t>(std::min(nodes[n].references, kMaxNodeValue));
        // Below three link ends there is no choice of turn.
        if (nodes[n].references < 3) continue;
        // Seeded by position, so a junction's draws do not depend on how many nodes come before
        // it.
        CSplitMix64 rng(o.seed, kNodeStream, keyOf[n]);
        if (!rng.Percent(kTurnPairPercent)) continue;
        const uint32_t positions = std::min(nodes[n].references, kMaxPairPositions);
        const uint32_t count = static_cast<uint32_t>(rng.Range(1, 3));
        uint32_t& use = pairUse[nodes[n].tile];
        // use is the offset where this node's list would start. Once it is too large to store,
        // further junctions in the tile go without a list.
        if (use > kMaxPairListOffset) continue;
        TnsBytes pairs;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t from = rng.Below(positions);
            // Draws from one position fewer and steps over from, so the two always differ. With 4
            // positions and from = 1, the draws 0, 1 and 2 become 0, 2 and 3.
            uint32_t to = rng.Below(positions - 1);
            if (to >= from) ++to;
            pairs.push_back(static_cast<uint8_t>(from | (to << tns::kPairSecondShift)));
        }
        // A list takes one byte more than it has pairs, so two pairs move the next list on by 3.
        use += 1 + count;
        node.pairs = std::move(pairs);
        ++stats.pairLists;
    }

    stats.tiles = static_cast<uint32_t>(net.tiles.size());
    stats.nodes = static_cast<uint32_t>(nodes.size());
    // Counted from the tiles, so the connectors are included.
    for (const TnsTile& t : net.tiles) stats.links += static_cast<uint32_t>(t.links.size());
    return true;
}

}  // namespace mapclip::mapgen
