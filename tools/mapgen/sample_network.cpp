/*
 * Turns the pieces of roads into nodes and links grouped by tile, either all at once or tile by
 * tile. Both ways run the same helpers in the same order: mark how roads use each point, plan the
 * connectors, number the nodes as records first reach them, add links and count references, and
 * only then draw node values and turn pairs. A later step reads what an earlier one left in the
 * use table and the reference counts, so the steps can't be swapped. Node and link order must
 * agree between the two ways for their results to match.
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

// Local numbers run from 0 to the mask, hence the plus one.
constexpr uint32_t kMaxNodesPerTile = tns::kLinkNodeLocalMask + 1;
constexpr uint32_t kMaxRecordRef = 0xFFFF;
constexpr uint32_t kMaxLength = 0x3FF;  // 10 bits
constexpr uint32_t kMaxNodeValue = tns::kNodeValueMask;
constexpr uint32_t kMaxPairPositions = tns::kMaxPairPosition + 1;
// A pair list may start at most here, since an offset equal to kNoPairList could not be told from
// having no list.
constexpr uint32_t kMaxPairListOffset = tns::kNoPairList - 1;

// Carried bits of a link.
constexpr unsigned kDirectionShift = 14;  // word at 2
constexpr uint16_t kOneWay = 1;
constexpr unsigned kLengthShift = 2;  // word at 6
constexpr uint16_t kNamedBit = 0x8000;

// The towns whose centre gets a link that stands for no record, in percent;
// the streets of class 5 and 6 that are one-way; the junctions with turn
// pairs.
constexpr uint32_t kConnectorPercent = 30;
constexpr uint32_t kOneWayPercent = 15;
constexpr uint32_t kTurnPairPercent = 50;

constexpr uint8_t kMaxLinkClass = 7;
constexpr uint8_t kMajorConnectorClass = 2;
constexpr uint8_t kMinorConnectorClass = 6;

// C++ division truncates towards zero, so a negative n with a remainder needs one less:
// FloorDiv(-1, 4) has q = 0 and remainder -1 and gives -1, while FloorDiv(-4, 4) stays -1.
int64_t FloorDiv(int64_t n, int64_t d) {  // d > 0
    const int64_t q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

// Moves a multiple of the tile span up by one and leaves other values alone. Code that looks up a
// road's corner must apply the same shift as CutRoad, or the keys won't match.
int64_t OffEdge(int64_t v) {
    return v % kSpan == 0 ? v + 1 : v;
}

// Packs x into the high half and y into the low half. The cast of y to 32 bits keeps the sign bits
// of a negative y out of x's half. Points stay distinct as long as both coordinates fit 32 bits.
uint64_t Key(LevelPoint p) {
    return (static_cast<uint64_t>(p.x) << 32) | static_cast<uint32_t>(p.y);
}

uint32_t TileIdAt(int64_t x, int64_t y) {
    return level::TileIdOf(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

// The tile that holds a node at base level position p: the lowest-left of
// the tiles whose closed square holds p.
uint32_t NodeTile(LevelPoint p) {
    // Subtracting 1 before the division sends a point on an edge to the tile before it: x = 2 *
    // kSpan gives column 1, while x = 2 * kSpan + 1 gives column 2.
    return TileIdAt(FloorDiv(p.x - 1, kSpan), FloorDiv(p.y - 1, kSpan));
}

// Piece points count from their tile's corner. Converting them back to level coordinates gives the
// two pieces that meet at a tile edge the same point, so the same key and one common node.
LevelPoint At(const TilePiece& piece, size_t k) {
    return LevelPoint{static_cast<int64_t>(piece.tileX) * kSpan + piece.points[k].x,
                      static_cast<int64_t>(piece.tileY) * kSpan + piece.points[k].y};
}

// The square root rounded down, found one binary digit at a time. For n = 10 the first bit that
// fits is 4, leaving n = 6 and r = 4; then bit 1 fits (6 >= 5) and r becomes 2 + 1 = 3.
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
    // A link reaches only its own tile and smaller TileIds, so the caller must put the link in the
    // larger of the two nodes' tiles.
    if (nodeTile == linkTile) return tns::kCodeSelf;
    if (nodeTile == linkTile - tns::kTileIdFactor) return tns::kCodeX;
    if (nodeTile == linkTile - tns::kTileIdDiagonal) return tns::kCodeDiagonal;
    if (nodeTile == linkTile - 1) return tns::kCodeAdjacent;
    return -1;
}

using Use = NetworkUse;
using Connector = NetworkConnector;

// Working data of one node while the whole network is built; its index in the vector is the node's
// number in the order of first reach.
struct Node {
    uint32_t tile = 0;   // index in the network's tiles
    uint32_t local = 0;  // in its tile
    // Counts link ends, so a link from a node back to itself adds two. Final only once all links
    // are in.
    uint32_t references = 0;
};

// The first road to touch a point owns its entry, and a different road sets shared. A road that
// passes its own point again does not, so a road crossing itself makes no node there. The flags
// come out the same whichever road is marked first.
void MarkUses(std::unordered_map<uint64_t, Use>& uses, uint32_t road, const TilePiece& piece) {
    for (size_t k = 0; k < piece.points.size(); ++k) {
        const auto [it, added] = uses.try_emplace(Key(At(piece, k)), Use{road});
        if (!added && it->second.road != road) it->second.shared = true;
        if (k == 0 || k + 1 == piece.points.size()) it->second.end = true;
    }
}

// Links that stand for no record: from a town's centre (where its main
// street passes) to the start of its second street, when a link in one of
// the two nodes' tiles reaches the other. Marks their ends as nodes.
std::vector<Connector> PlanConnectors(const SampleMapOptions& o, const World& w,
                                      const std::vector<std::vector<TilePiece>>& pieces,
                                      std::unordered_map<uint64_t, Use>& uses) {
    // -1 marks a town for which no street has been seen yet.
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
        // The generator is keyed by the town's index, so one town's draw doesn't depend on the
        // others.
        CSplitMix64 rng(o.seed, kConnectorStream, i);
        if (!rng.Percent(kConnectorPercent) || streetCount[i] < 2) continue;
        // Takes the road right after the town's first one as its second street, which relies on a
        // town's streets standing next to each other in w.roads and on pieces having the same
        // numbering as w.roads.
        const auto& second = pieces[static_cast<size_t>(firstStreet[i]) + 1];
        if (second.empty()) continue;
        // The same shift CutRoad applies at scale 1; without it a centre on a tile edge would not
        // be found in uses.
        const LevelPoint centre{OffEdge(w.towns[i].at.x), OffEdge(w.towns[i].at.y)};
        const LevelPoint start = At(second.front(), 0);
        const auto found = uses.find(Key(centre));
        // No road passes the centre, or both ends are one point and the link would join a node to
        // itself.
        if (found == uses.end() || centre == start) continue;
        const uint32_t a = NodeTile(centre), b = NodeTile(start);
        // Codes only point backwards, so the link goes to the larger TileId. Tiles 300005 and
        // 200005 work, being 100000 apart; 300004 and 200005 differ by 99999, which has no code,
        // and the town gets no connector.
        const uint32_t tileId = std::max(a, b);
        if (CodeTo(tileId, std::min(a, b)) < 0) continue;
        // Only the centre needs the mark: the street's start is the first point of a piece, which
        // MarkUses has already flagged as an end.
        found->second.forced = true;
        const uint8_t cls = w.towns[i].size <= TownSize::Town ? kMajorConnectorClass : kMinorConnectorClass;
        connectors.push_back(Connector{Key(centre), Key(start), tileId, cls});
    }
    return connectors;
}

// The links along one line record, stretch by stretch from node to node:
// addLink(from, to, link) with the nodes that nodeAt(key) finds.
template <typename NodeAt, typename AddLink>
void AddRecordLinks(const SampleMapOptions& o, const Road& road, uint32_t roadIndex, const TilePiece& piece,
                    uint32_t position, NodeAt nodeAt, AddLink addLink) {
    // Walks the points, adding up length, and closes a link at each node: with nodes at points 0,
    // 2 and 4 it adds 0 to 2 and 2 to 4. The first and last points of a piece must be nodes,
    // otherwise the lookup of the starting node has no value and the last stretch is lost. The
    // node type is left to the caller, as the two builders refer to nodes differently.
    TnsLink link;
    // 0 stands for no record. A position too large for 16 bits is also stored as 0, and its links
    // are then counted among the links without a record.
    link.recordRef = position <= kMaxRecordRef ? static_cast<uint16_t>(position) : 0;
    link.linkClass = std::min(road.recordClass, kMaxLinkClass);
    // Drawn per road rather than per piece, so every piece of a road gets the same direction, and
    // both builders agree as long as they pass the same road number.
    const bool oneWay = road.recordClass >= 5 && road.town >= 0 &&
                        CSplitMix64(o.seed, kDirectionStream, roadIndex).Percent(kOneWayPercent);
    link.carriedEndA = static_cast<uint16_t>((oneWay ? kOneWay : 0) << kDirectionShift);
    link.carriedEndB = road.kind & tns::kLinkEndBCarriedMask;
    size_t from = 0;
    uint64_t length = 0;
    for (size_t k = 1; k < piece.points.size(); ++k) {
        const LevelPoint p = At(piece, k), q = At(piece, k - 1);
        // Each segment is rounded down before adding: a step of 3 by 4 adds 5, a step of 1 by 1
        // adds 1.
        length += ISqrt(static_cast<uint64_t>((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y)));
        const auto node = nodeAt(Key(p));
        if (!node) continue;
        // The cap keeps the length within its 10 bits, so that it can't run into the named bit. A
        // named stretch of length 5 becomes 0x8000 | 20 = 0x8014.
        const uint32_t capped = static_cast<uint32_t>(std::min<uint64_t>(length, kMaxLength));
        link.carriedEndBTile = static_cast<uint16_t>((capped << kLengthShift) | (road.named ? kNamedBit : 0));
        addLink(*nodeAt(Key(At(piece, from))), *node, link);
        from = k;
        length = 0;
    }
}

// A node's value and, at some junctions, its turn pairs; use counts the
// pair bytes of the node's tile so far. True when it got pairs.
bool DrawNode(const SampleMapOptions& o, uint64_t key, uint32_t references, uint32_t& use, TnsNode& node) {
    // Needs the final reference count, so it may run only after every link that touches this node
    // has been added.
    node.value = static_cast<uint8_t>(std::min(references, kMaxNodeValue));
    if (references < 3) return false;
    // Keyed by the point and not by the node's number, so the draw doesn't depend on the order in
    // which nodes were made.
    CSplitMix64 rng(o.seed, kNodeStream, key);
    if (!rng.Percent(kTurnPairPercent)) return false;
    const uint32_t positions = std::min(references, kMaxPairPositions);
    const uint32_t count = static_cast<uint32_t>(rng.Range(1, 3));
    // Once the tile's pair bytes pass the largest offset, further junctions keep their value but
    // get no pairs.
    if (use > kMaxPairListOffset) return false;
    TnsBytes pairs;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t from = rng.Below(positions);
        // Draws from one value fewer and steps over from, so the two positions always differ. With
        // 4 positions and from = 1, the draws 0, 1, 2 become 0, 2, 3.
        uint32_t to = rng.Below(positions - 1);
        if (to >= from) ++to;
        pairs.push_back(static_cast<uint8_t>(from | (to << tns::kPairSecondShift)));
    }
    // A list takes one byte more than its pairs, so 3 pairs advance the offset by 4.
    use += 1 + count;
    node.pairs = std::move(pairs);
    return true;
}

std::string TooManyNodes(uint32_t tileId) {
    return "the network's tile " + std::to_string(tileId) + " holds more than " +
           std::to_string(kMaxNodesPerTile) + " nodes";
}

}  // namespace

// Scaling comes before the shift because the tile edges are multiples of the span in level units,
// not in the road's own units.
std::vector<TilePiece> CutRoad(const Road& road, int64_t scale) {
    std::vector<LevelPoint> line;
    line.reserve(road.points.size());
    for (const LevelPoint& p : road.points)
        line.push_back(LevelPoint{OffEdge(p.x / scale), OffEdge(p.y / scale)});
    return SplitAtTileEdges(line, kMaxSampleLinePoints);
}

// Works on the first and last point of each piece, as corners inside a piece were moved off the
// edges by CutRoad. A line through the corner (2 * kSpan, 3 * kSpan) from tile (1, 3) to tile (2,
// 2) has its node in tile (1, 2), which holds no piece of it.
void AddNodeTiles(World& world, const std::vector<std::vector<TilePiece>>& pieces) {
    std::unordered_set<uint32_t> pieceTiles;
    for (const auto& road : pieces)
        for (const TilePiece& piece : road) pieceTiles.insert(TileIdAt(piece.tileX, piece.tileY));
    for (const auto& road : pieces) {
        for (const TilePiece& piece : road) {
            for (size_t k : {size_t{0}, piece.points.size() - 1}) {
                const uint32_t tile = NodeTile(At(piece, k));
                if (pieceTiles.count(tile)) continue;
                // The land grid is stored row by row, counted from the world's first tile; node
                // tiles outside it are left out.
                const int64_t x = level::TileX(tile) - world.x0, y = level::TileY(tile) - world.y0;
                if (x >= 0 && y >= 0 && x < world.tilesW && y < world.tilesH)
                    world.land[static_cast<size_t>(y * world.tilesW + x)] = 1;
            }
        }
    }
}

TnsNetwork SampleNetworkForm(const SampleMapOptions& o) {
    TnsNetwork net;
    const bool full = o.tnsLayout == TnsLayout::Full;
    net.versionA = net.versionB = full ? tns::kFullLayoutVersion : tns::kFullLayoutVersion - 1;
    net.header.assign(tns::kHeaderSizeFull, 0);
    const std::string mark = "mapclip net";
    std::copy(mark.begin(), mark.end(), net.header.begin());
    // The seed is split into its low and high 32 bits; a seed of 0x100000002 is stored as 2, then
    // 1. In the other layout the trailer is not set.
    if (full) net.trailer = {o.towns, static_cast<uint32_t>(o.seed), static_cast<uint32_t>(o.seed >> 32)};
    return net;
}

// Keeps the whole network in memory. When it returns false, net is partly filled and must not be
// used.
bool BuildSampleNetwork(const SampleMapOptions& o, const World& w,
                        const std::vector<std::vector<TilePiece>>& pieces,
                        const std::vector<RoadRecord>& records, const LevelLayout& base, TnsNetwork& net,
                        SampleNetworkStats& stats, std::string& error) {
    net = SampleNetworkForm(o);
    stats = SampleNetworkStats{};

    // Records in the base level's order: tiles in TileId order (the order of
    // their handles), records in tile order.
    std::vector<const RoadRecord*> ordered;
    ordered.reserve(records.size());
    for (const RoadRecord& r : records) ordered.push_back(&r);
    // Node numbers follow this order, so it must be the one in which the stream receives its tiles
    // and records.
    std::sort(ordered.begin(), ordered.end(), [](const RoadRecord* a, const RoadRecord* b) {
        return a->tile != b->tile ? a->tile < b->tile : a->record < b->record;
    });
    auto pieceOf = [&](const RoadRecord& r) -> const TilePiece& { return pieces[r.road][r.piece]; };

    // Which points are nodes.
    size_t points = 0;
    for (const RoadRecord* r : ordered) points += pieceOf(*r).points.size();
    std::unordered_map<uint64_t, Use> uses;
    uses.reserve(points);
    for (const RoadRecord* r : ordered) MarkUses(uses, r->road, pieceOf(*r));

    // Must come before the nodes are numbered, because it can turn a town's centre into a node.
    const std::vector<Connector> connectors = PlanConnectors(o, w, pieces, uses);

    // Nodes, in the order the records first reach them; their tiles.
    std::unordered_map<uint64_t, uint32_t> nodeAt;
    nodeAt.reserve(points);
    std::vector<uint32_t> nodeTileIds;
    std::vector<uint32_t> tileIds;
    for (const RoadRecord* r : ordered) {
        const TilePiece& piece = pieceOf(*r);
        // The record's own tile is listed even if all its nodes belong to neighbours, since the
        // links are stored there.
        tileIds.push_back(TileIdAt(piece.tileX, piece.tileY));
        for (size_t k = 0; k < piece.points.size(); ++k) {
            const LevelPoint p = At(piece, k);
            if (!uses.at(Key(p)).IsNode()) continue;
            // The insertion succeeds only the first time a point is met, so a point reached by
            // several records keeps one number.
            if (nodeAt.try_emplace(Key(p), static_cast<uint32_t>(nodeTileIds.size())).second) {
                nodeTileIds.push_back(NodeTile(p));
                tileIds.push_back(nodeTileIds.back());
            }
        }
    }
    std::sort(tileIds.begin(), tileIds.end());
    tileIds.erase(std::unique(tileIds.begin(), tileIds.end()), tileIds.end());
    // A binary search over the sorted list without duplicates; the id must be in that list, as no
    // check is made.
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
        if (nodes[n].local >= kMaxNodesPerTile) {
            error = TooManyNodes(tileIds[nodes[n].tile]);
            return false;
        }
        tile.nodes.emplace_back();
    }

    // A link from node a to node b in the tile of TileId tileId.
    auto addLink = [&](uint32_t tileId, uint32_t a, uint32_t b, TnsLink link) {
        link.codeA = CodeTo(tileId, nodeTileIds[a]);
        link.codeB = CodeTo(tileId, nodeTileIds[b]);
        link.nodeA = static_cast<uint16_t>(nodes[a].local);
        link.nodeB = static_cast<uint16_t>(nodes[b].local);
        ++nodes[a].references;
        ++nodes[b].references;
        if (link.recordRef == 0) ++stats.noRecordLinks;
        net.tiles[tileIndex(tileId)].links.push_back(link);
    };

    // Links along the records, stretch by stretch from node to node.
    auto nodeOf = [&](uint64_t key) -> std::optional<uint32_t> {
        const auto found = nodeAt.find(key);
        return found == nodeAt.end() ? std::nullopt : std::optional<uint32_t>(found->second);
    };
    for (const RoadRecord* r : ordered) {
        const TilePiece& piece = pieceOf(*r);
        // The plus one keeps 0 free for no record: a tile at offset 5000 with a record at 5120
        // gives 121.
        const uint32_t position = base.recordOffsets[r->tile][r->record] - base.tileOffsets[r->tile] + 1;
        const uint32_t tileId = TileIdAt(piece.tileX, piece.tileY);
        AddRecordLinks(o, w.roads[r->road], r->road, piece, position, nodeOf,
                       [&](uint32_t a, uint32_t b, const TnsLink& link) { addLink(tileId, a, b, link); });
    }
    // Added after all the record links, so in each tile the connectors come last, in town order.
    for (const Connector& c : connectors) {
        TnsLink link;
        link.linkClass = c.linkClass;
        addLink(c.tileId, nodeAt.at(c.centre), nodeAt.at(c.street), link);
    }

    // Node values and the turn pairs of junctions.
    std::vector<uint32_t> pairUse(net.tiles.size(), 0);
    std::vector<uint64_t> keyOf(nodes.size());
    // Turns the map round, from node number to point. The map's own iteration order is arbitrary
    // but has no effect here, since each key goes to its node's slot.
    for (const auto& [key, n] : nodeAt) keyOf[n] = key;
    // Goes by node number, which within a tile is also the local order, so the pair offsets of a
    // tile grow in the order of its nodes.
    for (size_t n = 0; n < nodes.size(); ++n) {
        TnsNode& node = net.tiles[nodes[n].tile].nodes[nodes[n].local];
        if (DrawNode(o, keyOf[n], nodes[n].references, pairUse[nodes[n].tile], node)) ++stats.pairLists;
    }

    stats.tiles = static_cast<uint32_t>(net.tiles.size());
    stats.nodes = static_cast<uint32_t>(nodes.size());
    for (const TnsTile& t : net.tiles) stats.links += static_cast<uint32_t>(t.links.size());
    return true;
}

// Marks all the world's roads before the first tile, because a point may be shared with a road
// whose tile comes later. The options and the output stream are held by reference and must outlive
// this object.
CSampleNetworkStream::CSampleNetworkStream(const SampleMapOptions& o, const World& w,
                                           const std::vector<std::vector<TilePiece>>& pieces, CTnsStream& out)
    : m_options(o), m_out(out), m_worldRoads(static_cast<uint32_t>(w.roads.size())) {
    for (uint32_t road = 0; road < pieces.size(); ++road)
        for (const TilePiece& piece : pieces[road]) MarkUses(m_uses, road, piece);
    m_connectors = PlanConnectors(o, w, pieces, m_uses);
    // AddTile takes connectors from the front as TileIds grow. The stable sort keeps town order
    // within a tile, matching the link order of BuildSampleNetwork.
    std::stable_sort(m_connectors.begin(), m_connectors.end(),
                     [](const Connector& a, const Connector& b) { return a.tileId < b.tileId; });
}

// Creates the tile on first request, and a created tile is later emitted even if it has no nodes.
// Being a std::map, it keeps references to other tiles valid when one is added, and holds them in
// TileId order.
CSampleNetworkStream::WorkTile& CSampleNetworkStream::Work(uint32_t tileId) {
    const auto [it, added] = m_work.try_emplace(tileId);
    if (added) {
        it->second.tile.x = level::TileX(tileId);
        it->second.tile.y = level::TileY(tileId);
    }
    return it->second;
}

// Emits the leading tiles whose column is below beforeColumn. Values and pairs are drawn only
// here, when no more links can add references to these nodes.
bool CSampleNetworkStream::Emit(uint32_t beforeColumn, std::string& error) {
    while (!m_work.empty() && level::TileX(m_work.begin()->first) < beforeColumn) {
        WorkTile& work = m_work.begin()->second;
        uint32_t use = 0;
        for (size_t j = 0; j < work.tile.nodes.size(); ++j) {
            if (DrawNode(m_options, work.keys[j], work.references[j], use, work.tile.nodes[j]))
                ++m_stats.pairLists;
        }
        // The counts are taken before the tile is moved out, after which its vectors can't be
        // relied on.
        ++m_stats.tiles;
        m_stats.nodes += static_cast<uint32_t>(work.tile.nodes.size());
        m_stats.links += static_cast<uint32_t>(work.tile.links.size());
        if (!m_out.AddTile(std::move(work.tile), error)) return false;
        m_work.erase(m_work.begin());
    }
    return true;
}

bool CSampleNetworkStream::AddLink(uint32_t tileId, NodeRef a, NodeRef b, TnsLink link) {
    link.codeA = CodeTo(tileId, a.tile);
    link.codeB = CodeTo(tileId, b.tile);
    // Checked before Work is called, which would otherwise create a tile for a node out of reach.
    if (link.codeA < 0 || link.codeB < 0) return false;
    link.nodeA = static_cast<uint16_t>(a.local);
    link.nodeB = static_cast<uint16_t>(b.local);
    ++Work(a.tile).references[a.local];
    ++Work(b.tile).references[b.local];
    if (link.recordRef == 0) ++m_stats.noRecordLinks;
    Work(tileId).tile.links.push_back(link);
    return true;
}

// Must be called with growing TileIds. It first emits finished columns, then marks uses, numbers
// new nodes, and adds links, so each step finds the results of the one before.
bool CSampleNetworkStream::AddTile(uint32_t tileId, const std::vector<LineRecord>& records,
                                   std::string& error) {
    // Tiles two columns back are complete: no record of this column reaches
    // their nodes.
    const uint32_t column = level::TileX(tileId);
    // At column 7 this emits columns up to 5 and keeps 6 and 7. The test also keeps column 0 from
    // wrapping round in the subtraction and emitting everything.
    if (column >= 2 && !Emit(column - 1, error)) return false;

    // The points of this tile's records. Those of the world's roads are
    // looked up once in the world's table; the lanes' points lie inside the
    // tile, so only this tile's records share them.
    m_tileWorld.clear();
    m_tileUses.clear();
    m_tileNodes.clear();
    for (const LineRecord& r : records) {
        if (r.roadIndex >= m_worldRoads) continue;
        for (size_t k = 0; k < r.piece->points.size(); ++k) {
            const uint64_t key = Key(At(*r.piece, k));
            // The lookup throws if the point isn't in the table, so the pieces must be those given
            // to the constructor. The stored pointers stay valid because m_uses gets no new
            // entries and elements of an unordered_map don't move.
            if (!m_tileWorld.count(key)) m_tileWorld.emplace(key, &m_uses.at(key));
        }
    }
    for (const LineRecord& r : records) {
        if (r.roadIndex < m_worldRoads) continue;
        const TilePiece& piece = *r.piece;
        for (size_t k = 0; k < piece.points.size(); ++k) {
            const uint64_t key = Key(At(piece, k));
            const bool end = k == 0 || k + 1 == piece.points.size();
            // A lane meeting a world road's point updates the world's entry directly and gets none
            // of its own, so each point belongs to exactly one table.
            const auto world = m_tileWorld.find(key);
            if (world != m_tileWorld.end()) {
                if (world->second->road != r.roadIndex) world->second->shared = true;
                if (end) world->second->end = true;
                continue;
            }
            const auto [it, added] = m_tileUses.try_emplace(key, Use{r.roadIndex});
            if (!added && it->second.road != r.roadIndex) it->second.shared = true;
            if (end) it->second.end = true;
        }
    }
    auto useOf = [&](uint64_t key, bool& world) -> const Use* {
        const auto found = m_tileWorld.find(key);
        world = found != m_tileWorld.end();
        if (world) return found->second;
        const auto local = m_tileUses.find(key);
        return local == m_tileUses.end() ? nullptr : &local->second;
    };
    // A world point is looked up in the lasting table, where a node made by an earlier tile is
    // found again; a lane's point only in the table cleared for each tile.
    auto nodeOf = [&](uint64_t key) -> std::optional<NodeRef> {
        if (m_tileWorld.count(key)) {
            const auto found = m_nodeAt.find(key);
            return found == m_nodeAt.end() ? std::nullopt : std::optional<NodeRef>(found->second);
        }
        const auto local = m_tileNodes.find(key);
        return local == m_tileNodes.end() ? std::nullopt : std::optional<NodeRef>(local->second);
    };

    // Nodes, in the order the records first reach them.
    if (!records.empty()) Work(tileId);
    for (const LineRecord& r : records) {
        const TilePiece& piece = *r.piece;
        for (size_t k = 0; k < piece.points.size(); ++k) {
            const LevelPoint p = At(piece, k);
            const uint64_t key = Key(p);
            bool world = false;
            const Use* use = useOf(key, world);
            if (!use || !use->IsNode() || nodeOf(key)) continue;
            const uint32_t nodeTile = NodeTile(p);
            WorkTile& work = Work(nodeTile);
            const NodeRef node{nodeTile, static_cast<uint32_t>(work.tile.nodes.size())};
            if (node.local >= kMaxNodesPerTile) {
                error = TooManyNodes(nodeTile);
                return false;
            }
            // The three vectors grow together, so a local number indexes all of them.
            work.tile.nodes.emplace_back();
            work.references.push_back(0);
            work.keys.push_back(key);
            (world ? m_nodeAt : m_tileNodes).emplace(key, node);
        }
    }

    // Links along the records, then those that stand for no record (whose
    // ends are points of the world's roads, in this tile or the ones before).
    auto worldNode = [&](uint64_t key) -> std::optional<NodeRef> {
        const auto found = m_nodeAt.find(key);
        return found == m_nodeAt.end() ? std::nullopt : std::optional<NodeRef>(found->second);
    };
    bool reached = true;
    for (const LineRecord& r : records) {
        AddRecordLinks(m_options, *r.road, r.roadIndex, *r.piece, r.position, nodeOf,
                       [&](NodeRef a, NodeRef b, const TnsLink& link) {
                           // AddLink stands first so that it still runs after an earlier failure;
                           // the other order would skip it.
                           reached = AddLink(tileId, a, b, link) && reached;
                       });
    }
    // Both ends were moved off the tile edges, so their records lie in the nodes' own tiles,
    // neither later than the connector's tile, and the nodes exist by now. The index carries on
    // from call to call, so each connector is handled once.
    for (; m_nextConnector < m_connectors.size() && m_connectors[m_nextConnector].tileId <= tileId;
         ++m_nextConnector) {
        const Connector& c = m_connectors[m_nextConnector];
        const auto centre = worldNode(c.centre), street = worldNode(c.street);
        TnsLink link;
        link.linkClass = c.linkClass;
        reached = centre && street && AddLink(c.tileId, *centre, *street, link) && reached;
    }
    if (!reached) {
        error = "the network's tile " + std::to_string(tileId) + " has a link to a node out of its reach";
        return false;
    }
    return true;
}

// Needed after the last AddTile, since the last columns are still held back; the bound lies above
// their column numbers. It adds tiles to the output stream but does not close it.
bool CSampleNetworkStream::Finish(std::string& error) {
    return Emit(UINT32_MAX, error);
}

}  // namespace mapclip::mapgen
