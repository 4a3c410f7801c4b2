/*
 * Plans a whole sample map in memory, then writes its level files, network file and side files.
 * PlanLevel stages and sizes the three levels first, so a level that grows too large fails before
 * any output; WriteLevelStream then makes the records again, tile by tile, and checks that the
 * bytes match the plan. Both passes share LevelPlanned, whose text ids and offsets are settled by
 * the first pass and looked up by the second. The base level is written first, because its pass
 * also feeds the network stream.
 */
#include "mapgen/sample_stream.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_map>

#include "io/bytes.h"
#include "io/out_file.h"
#include "io/platform.h"
#include "mapgen/sample_levels.h"
#include "mapgen/sample_names.h"
#include "mapgen/sample_network.h"
#include "mapgen/tns_stream.h"
#include "source/level_format.h"

namespace mapclip::mapgen {
namespace {

using namespace level;

// Offsets are capped here before they are narrowed to 32 bits. The running sum itself stays 64
// bits wide, and it is that sum PlanLevel holds against the option's limit.
constexpr uint64_t kMaxFileBytes = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
// Leaves room for the mark to be added to an offset within a signed 32-bit value.
constexpr int64_t kMaxMarkedTextOffset = std::numeric_limits<int32_t>::max() - kAttachedMark;
// Index k goes with kSampleLevelPlans[k] and levels[k]; index 0 is the base level.
constexpr const wchar_t* kLevelSuffixes[3] = {L".bin", L".ov2", L".ov1"};

// The name texts of a level, each once, in the order of first mention.
struct TextTable {
    // A text's id is its index here, and textOffsets is filled in the same order, so nothing may
    // be moved or removed once an id is handed out.
    std::vector<std::string> texts;
    std::unordered_map<std::string, int32_t> ids;
    // Returns the id of a text and adds it on first sight: with two texts known, a third gets id
    // 2, and asking for it again gives 2 without growing the table.
    int32_t Text(std::string_view text) {
        std::string key(text);
        const auto found = ids.find(key);
        if (found != ids.end()) return found->second;
        const auto id = static_cast<int32_t>(texts.size());
        texts.push_back(key);
        ids.emplace(std::move(key), id);
        return id;
    }
};

// A lane of a tile as a staged record: its pieces (one, unless it has too
// few distinct points).
void StageLanes(const std::vector<Road>& lanes, TextTable& texts, std::vector<std::vector<TilePiece>>& pieces,
                std::vector<Staged>* items) {
    // Cut to this tile's lane count, so that no pieces of an earlier tile linger; a tile without
    // lanes leaves it empty.
    pieces.resize(lanes.size());
    for (size_t k = 0; k < lanes.size(); ++k) {
        const Road& lane = lanes[k];
        pieces[k] = CutRoad(lane, 1);
        // Asked for even when no items are wanted, since collecting the texts is what the planning
        // pass needs.
        const int32_t text = lane.named ? texts.Text(lane.name) : kNoText;
        if (!items) continue;
        for (size_t p = 0; p < pieces[k].size(); ++p) {
            Record r;
            r.type = lane.named ? RecordType::NamedLine : RecordType::Line;
            r.recordClass = lane.recordClass;
            r.kind = lane.kind;
            r.points = pieces[k][p].points;
            r.text = text;
            // The lane number is stored as -2 - k, so lane 0 is -2 and lane 3 is -5. That keeps
            // lanes apart from -1, which means no road, and from the world's roads at 0 and up.
            items->push_back(Staged{static_cast<uint8_t>(1 + lane.recordClass), std::move(r), -1, -1, -1,
                                    -2 - static_cast<int32_t>(k), static_cast<uint32_t>(p)});
        }
    }
}

// One level: its records by tile, its texts and where everything lands.
struct LevelPlanned {
    // Not owned; the plan must outlive this object.
    const LevelPlan* plan = nullptr;
    // WriteLevelStream moves the records out of it, so a planned level can be written only once.
    LevelStage stage;
    TextTable texts;
    // By text id. Complete before the first tile is written, because the records refer to texts
    // that lie behind them in the file.
    std::vector<uint32_t> textOffsets;
    uint32_t tileCount = 0;
    uint32_t townCount = 0;
    LevelCounts counts;
    // Tile data alone, without the header. The directory and text offsets are worked out from it,
    // so the writer must arrive at exactly this size.
    uint64_t dataBytes = 0;
    uint64_t fileBytes = 0;
    SampleLevelStats stats;
};

// Stages a level and sizes it: the lanes (base level only) are made once
// here for their texts and sizes, and again when the tile is written.
bool PlanLevel(const SampleMapOptions& o, const World& w, const LevelPlan& plan,
               const std::vector<std::vector<TilePiece>>* basePieces, LevelPlanned& l,
               const std::wstring& path, std::string& error) {
    l.plan = &plan;
    StageLevel(
        w, plan, basePieces, [&l](std::string_view text) { return l.texts.Text(text); }, l.stage);
    LevelStage& st = l.stage;
    bool marked = false;  // a reference with the attached mark
    bool named = false;   // a reference without it
    for (size_t cell = 0; cell < st.exists.size(); ++cell) {
        if (!st.exists[cell]) continue;
        ++l.tileCount;
        for (const Staged& item : st.staged[cell]) {
            l.dataBytes += EncodedSize(item.record);
            if (item.townPoint >= 0) ++l.townCount;
            const bool line = item.record.type == RecordType::NamedLine && item.record.text != kNoText;
            const bool point = item.record.type == RecordType::NamedPoint && item.record.text != kNoText;
            // The two kinds of reference reach differently far, so only the limits of the kinds
            // this level uses are applied below.
            marked = marked || (line && item.record.hasAttached);
            named = named || point || (line && !item.record.hasAttached);
        }
    }
    // StageLanes never sets attached bytes, so lanes can only add references without the mark.
    named = named || (plan.everything && o.lanesPerTile > 0 && o.names);
    if (plan.everything && o.lanesPerTile > 0) {
        // The lanes' texts follow every other road's, tile by tile, row by row.
        std::vector<Road> lanes;
        std::vector<std::vector<TilePiece>> pieces;
        // This order settles the text ids only. The writer walks column by column and finds each
        // text already in the table.
        for (int64_t ty = 0; ty < w.tilesH; ++ty) {
            for (int64_t tx = 0; tx < w.tilesW; ++tx) {
                TileLanes(o, w, tx, ty, lanes);
                StageLanes(lanes, l.texts, pieces, nullptr);
                // Counts the encoded size without building records: a piece of 50 points takes 106
                // bytes with a name and 102 without. It must agree with what AppendRecord writes,
                // or the check after the tiles fails.
                for (size_t k = 0; k < lanes.size(); ++k)
                    for (const TilePiece& piece : pieces[k])
                        l.dataBytes += (lanes[k].named ? 6 : 2) + 2 * piece.points.size();
            }
        }
    }

    // From here on the sum walks the file in the order in which the writer lays it out, so the two
    // must be changed together.
    uint64_t at = kTileDataStart + l.dataBytes;
    l.counts.tileCount = l.tileCount;
    l.counts.directoryOffset = static_cast<uint32_t>(std::min(at, kMaxFileBytes));
    // Eight bytes per tile and one closing entry: 3 tiles take 32 bytes.
    at += 8 * (uint64_t{l.tileCount} + 1);
    Bytes prefix;
    AppendPrefixTable(prefix, SamplePrefixTable(o.dataSetName));
    at += prefix.size();
    l.textOffsets.reserve(l.texts.texts.size());
    for (const std::string& text : l.texts.texts) {
        l.textOffsets.push_back(static_cast<uint32_t>(std::min(at, kMaxFileBytes)));
        // The extra byte is the closing zero, so a text of 4 characters takes 5 bytes.
        at += text.size() + 1;
    }
    l.counts.townCount = l.townCount;
    l.counts.townIndexOffset = static_cast<uint32_t>(std::min(at, kMaxFileBytes));
    const uint64_t textsEnd = at;
    // The end of the texts stands in for the start of the last one, which is slightly strict but
    // needs no search. A level without references passes whatever its size.
    const bool textsFit = (!marked || at <= static_cast<uint64_t>(kMaxMarkedTextOffset)) &&
                          (!named || at <= static_cast<uint64_t>(kAttachedMark));
    at += kTownRecordSize * uint64_t{l.townCount};
    if (plan.everything) {
        // Each town with a point has a group: its count and its streets.
        std::vector<uint8_t> hasPoint(w.towns.size(), 0);
        // A pass of its own, because a street may be staged in an earlier cell than its town's
        // point.
        for (const auto& items : st.staged)
            for (const Staged& item : items)
                if (item.townPoint >= 0) hasPoint[static_cast<size_t>(item.townPoint)] = 1;
        // Two bytes are due even for a town without streets; with 3 streets its group takes 2 + 3
        // * 4 = 14 bytes.
        for (size_t t = 0; t < w.towns.size(); ++t) at += hasPoint[t] ? 2 : 0;
        // The town of the road is used as an index here, so a road staged as a street must have a
        // town.
        for (const auto& items : st.staged)
            for (const Staged& item : items)
                if (item.street >= 0 &&
                    hasPoint[static_cast<size_t>(w.roads[static_cast<size_t>(item.street)].town)])
                    at += 4;
    }
    l.fileBytes = at;
    // A level of exactly the limit still passes.
    if (at > o.maxFileBytes) {
        error = os::Narrow(path.c_str()) + " would be " + std::to_string(at) +
                " bytes, more than a level file can address (2 GiB)";
        return false;
    }
    if (!textsFit) {
        error = os::Narrow(path.c_str()) + ": the name texts would reach " + std::to_string(textsEnd) +
                " bytes into the level, beyond what a name reference addresses (" +
                std::to_string(kAttachedMark) + " bytes, " + std::to_string(kMaxMarkedTextOffset) +
                " with attached bytes); make the map with fewer lanes, or without names";
        return false;
    }
    // The bounds start inverted, so that the first existing cell sets all four. A level without
    // tiles keeps the defaults.
    if (l.tileCount) {
        LevelCounts& c = l.counts;
        c.minX = c.minY = std::numeric_limits<int32_t>::max();
        c.maxX = c.maxY = std::numeric_limits<int32_t>::min();
        for (int64_t x = 0; x < st.width; ++x) {
            for (int64_t y = 0; y < st.height; ++y) {
                if (!st.exists[st.Cell(x, y)]) continue;
                // lx0 and ly0 turn a cell's place in the stage into its tile index: column 3 with
                // lx0 at 100 is tile 103.
                c.minX = std::min(c.minX, static_cast<int32_t>(st.lx0 + x));
                c.maxX = std::max(c.maxX, static_cast<int32_t>(st.lx0 + x));
                c.minY = std::min(c.minY, static_cast<int32_t>(st.ly0 + y));
                c.maxY = std::max(c.maxY, static_cast<int32_t>(st.ly0 + y));
            }
        }
    }
    return true;
}

// Sets the message and returns false in one step, so that callers can return its result directly.
bool Failed(std::string& error, const std::wstring& path) {
    error = "cannot write " + os::Narrow(path.c_str());
    return false;
}

// Writes a planned level tile by tile; the base level hands its line
// records to the network.
bool WriteLevelStream(const SampleMapOptions& o, const World& w,
                      const std::vector<std::vector<TilePiece>>& basePieces, LevelPlanned& l,
                      CSampleNetworkStream* network, const std::wstring& path, uint64_t& done, uint64_t total,
                      const SampleProgress& progress, std::string& error) {
    LevelStage& st = l.stage;
    COutFile file;
    if (!file.Create(path.c_str())) {
        error = "cannot create " + os::Narrow(path.c_str());
        return false;
    }
    // The header goes out complete before any tile; the plan already holds its counts and offsets,
    // so nothing is patched in afterwards.
    Bytes header(kTileDataStart, 0);
    LevelHeaderFields fields;
    fields.n = static_cast<uint32_t>(kHeaderSize);
    fields.m = static_cast<uint32_t>(kOffCountsDefault);
    // One more than the length takes the closing zero along.
    fields.supplierTag.assign(kSampleSupplier,
                              kSampleSupplier + std::char_traits<char>::length(kSampleSupplier) + 1);
    fields.originX = o.originX;
    fields.originY = o.originY;
    fields.scale = static_cast<uint32_t>(l.plan->scale);
    WriteLevelHeader(header, fields);
    WriteLevelCounts(header, static_cast<uint32_t>(kOffCountsDefault), l.counts);
    const std::string mark = kSampleLevelMark;
    std::copy(mark.begin(), mark.end(), header.begin() + kSampleLevelMarkAt);
    if (!file.WriteAll(header.data(), header.size())) return Failed(error, path);

    // hasPoint tells which entries of townPoints are set; streets uses -1 for the same purpose.
    std::vector<uint32_t> townPoints(w.towns.size(), 0);
    std::vector<uint8_t> hasPoint(w.towns.size(), 0);
    std::vector<int32_t> streets(w.roads.size(), -1);
    // Tile id and data offset in turn, two values per tile.
    std::vector<uint32_t> directory;
    directory.reserve(2 * (size_t{l.tileCount} + 1));
    uint64_t at = kTileDataStart;
    std::vector<Road> lanes;
    std::vector<std::vector<TilePiece>> lanePieces;
    std::vector<LineRecord> lines;
    Bytes bytes;
    // Lanes are numbered on from the world's roads: with 500 roads, lane 2 of a tile is 502. The
    // count starts anew in each tile, so such a number is unique only within its tile.
    const auto worldRoads = static_cast<uint32_t>(w.roads.size());
    for (int64_t x = 0; x < st.width; ++x) {
        for (int64_t y = 0; y < st.height; ++y) {
            const size_t cell = st.Cell(x, y);
            if (!st.exists[cell]) continue;
            // Moving the records out and emptying the cell lets the staged memory shrink as the
            // file grows.
            std::vector<Staged> items = std::move(st.staged[cell]);
            st.staged[cell] = {};
            if (l.plan->everything && o.lanesPerTile > 0) {
                // TileLanes counts tiles from the world's first one, so the level's tile index is
                // taken back to that origin.
                TileLanes(o, w, st.lx0 + x - w.x0, st.ly0 + y - w.y0, lanes);
                // Planning has entered all these texts, so the table does not grow here and
                // textOffsets still covers each id.
                StageLanes(lanes, l.texts, lanePieces, &items);
            }
            // Stable, so that records with equal keys stay in staging order, the world's before
            // the lanes.
            std::stable_sort(items.begin(), items.end(),
                             [](const Staged& a, const Staged& b) { return a.key < b.key; });
            const auto tileId =
                TileIdOf(static_cast<uint32_t>(st.lx0 + x), static_cast<uint32_t>(st.ly0 + y));
            // A tile without records gets an entry too, with the same offset as the tile after it.
            directory.push_back(tileId);
            directory.push_back(static_cast<uint32_t>(at));
            ++l.stats.tiles;
            if (items.empty()) ++l.stats.emptyTiles;
            bytes.clear();
            lines.clear();
            for (const Staged& item : items) {
                const auto offset = static_cast<uint32_t>(at + bytes.size());
                if (item.townPoint >= 0) {
                    townPoints[static_cast<size_t>(item.townPoint)] = offset;
                    hasPoint[static_cast<size_t>(item.townPoint)] = 1;
                }
                // One offset is kept per road, while planning counted 4 bytes per staged street
                // item. The sizes agree only if a level stages a road as a street at most once.
                if (item.street >= 0)
                    streets[static_cast<size_t>(item.street)] = static_cast<int32_t>(offset);
                if (network && item.road != -1) {
                    const bool lane = item.road < -1;
                    const auto k = static_cast<size_t>(lane ? -2 - item.road : item.road);
                    // The pointers to lanes and their pieces hold only until the next tile refills
                    // both vectors, so AddTile must not keep them. The last value is the record's
                    // place in the tile counted from 1.
                    lines.push_back(
                        LineRecord{lane ? worldRoads + static_cast<uint32_t>(k) : static_cast<uint32_t>(k),
                                   lane ? &lanes[k] : &w.roads[k],
                                   lane ? &lanePieces[k][item.piece] : &basePieces[k][item.piece],
                                   static_cast<uint32_t>(bytes.size() + 1)});
                }
                // Appended last, because the offsets above are taken from the size before this
                // record.
                AppendRecord(bytes, item.record,
                             HasReference(item.record) ? RecordReference(item.record, l.textOffsets) : 0);
                ++l.stats.records;
            }
            if (!bytes.empty() && !file.WriteAll(bytes.data(), bytes.size())) return Failed(error, path);
            at += bytes.size();
            if (network && !network->AddTile(tileId, lines, error)) return false;
        }
        // Progress counts columns of cells, with or without tiles in them; total is the sum of the
        // three widths.
        done += 1;
        if (progress && !progress(done, total)) {
            error = "stopped";
            return false;
        }
    }
    // The header and the records already written hold offsets that rest on the planned size, so
    // any difference would make them point to the wrong bytes.
    if (at != kTileDataStart + l.dataBytes) {
        error = os::Narrow(path.c_str()) + ": the tiles came out at another size than planned";
        return false;
    }

    // Directory, prefix table, texts, town index and street groups.
    Bytes tail;
    for (uint32_t v : directory) {
        tail.resize(tail.size() + 4);
        StoreU32(&tail[tail.size() - 4], v);
    }
    // The closing entry holds the end of the last tile's data, so each tile ends where the next
    // entry's offset begins.
    tail.resize(tail.size() + 8);
    StoreU32(&tail[tail.size() - 8], kClosingTileId);
    StoreU32(&tail[tail.size() - 4], l.counts.directoryOffset);
    AppendPrefixTable(tail, SamplePrefixTable(o.dataSetName));
    for (const std::string& text : l.texts.texts) {
        tail.insert(tail.end(), text.begin(), text.end());
        tail.push_back(0);
    }
    std::vector<IndexedTown> towns(w.towns.size());
    for (size_t i = 0; i < w.roads.size(); ++i) {
        if (streets[i] < 0) continue;
        IndexedStreet street;
        street.offset = streets[i];
        street.rank = w.roads[i].named ? 0 : 1;
        if (w.roads[i].named) street.name = &w.roads[i].name;
        towns[static_cast<size_t>(w.roads[i].town)].streets.push_back(street);
    }
    std::vector<IndexedTown> indexed;
    indexed.reserve(l.townCount);
    // Towns without a point are dropped together with their streets, just as planning left their
    // groups out of the size.
    for (size_t i = 0; i < w.towns.size(); ++i) {
        if (!hasPoint[i]) continue;
        IndexedTown& town = towns[i];
        town.pointOffset = static_cast<int32_t>(townPoints[i]);
        town.name = &w.towns[i].name;
        town.hasGroup = l.plan->everything;
        town.carried = w.towns[i].country;
        l.stats.streetRefs += static_cast<uint32_t>(town.streets.size());
        ++l.stats.towns;
        indexed.push_back(std::move(town));
    }
    // at has not moved since the last tile, so it is the file offset where tail begins.
    AppendTownIndex(tail, static_cast<uint32_t>(at), indexed, nullptr, nullptr);
    if (!file.WriteAll(tail.data(), tail.size())) return Failed(error, path);
    at += tail.size();
    if (!file.Close()) return Failed(error, path);
    if (at != l.fileBytes) {
        error = os::Narrow(path.c_str()) + ": the level came out at another size than planned";
        return false;
    }

    std::vector<uint32_t> ids;
    ids.reserve(l.tileCount);
    // Every second value, from the first on, is a tile id.
    for (size_t k = 0; k < directory.size(); k += 2) ids.push_back(directory[k]);
    const Bytes rowIndex = RowIndexOf(ids, l.counts.minX, l.counts.maxX);
    if (rowIndex.empty()) {
        error = os::Narrow(path.c_str()) + ": the header's x bounds give no row index";
        return false;
    }
    return WriteFileBytes(path + kRowIndexSuffix, rowIndex, &error);
}

}  // namespace

bool StreamSampleMap(const SampleMapOptions& options, const std::wstring& basePath, SampleMapStats& stats,
                     const SampleProgress& progress, std::string* errorOut) {
    std::string error;
    auto fail = [&] {
        if (errorOut) *errorOut = error;
        return false;
    };
    stats = SampleMapStats{};
    World world;
    // The last argument keeps the lanes out of the world; TileLanes draws them when a tile needs
    // them.
    if (!PlanWorld(options, world, error, false)) return fail();
    std::vector<std::vector<TilePiece>> basePieces;
    basePieces.reserve(world.roads.size());
    // basePieces[i] must stay the pieces of world.roads[i], since both are looked up by one index.
    for (const Road& road : world.roads) basePieces.push_back(CutRoad(road, 1));
    AddNodeTiles(world, basePieces);

    // Every level planned and sized before anything is written.
    auto levels = std::make_unique<LevelPlanned[]>(3);
    uint64_t total = 0;
    for (int k = 0; k < 3; ++k) {
        if (!PlanLevel(options, world, kSampleLevelPlans[k], k == 0 ? &basePieces : nullptr, levels[k],
                       basePath + kLevelSuffixes[k], error))
            return fail();
        total += static_cast<uint64_t>(levels[k].stage.width);
        stats.levelBytes[k] = levels[k].fileBytes;
    }

    // Every level holds its records now: the roads' and areas' points in
    // level units are no longer needed.
    for (Road& road : world.roads) std::vector<LevelPoint>().swap(road.points);
    for (Area& area : world.areas) std::vector<LevelPoint>().swap(area.points);

    uint64_t done = 0;
    {
        // The network refers to tns and is declared after it, so it is destroyed first. Both are
        // gone before the next levels are written.
        CTnsStream tns;
        if (!tns.Open(basePath + L".tns", SampleNetworkForm(options), options.maxFileBytes, error))
            return fail();
        CSampleNetworkStream network(options, world, basePieces, tns);
        // The first failure ends the chain: the network must have its last tile before it is
        // finished, and the file beneath it is finished last.
        if (!WriteLevelStream(options, world, basePieces, levels[0], &network, basePath + kLevelSuffixes[0],
                              done, total, progress, error) ||
            !network.Finish(error) || !tns.Finish(error))
            return fail();
        stats.network = network.Stats();
    }
    for (int k = 1; k < 3; ++k) {
        if (!WriteLevelStream(options, world, basePieces, levels[k], nullptr, basePath + kLevelSuffixes[k],
                              done, total, progress, error))
            return fail();
    }
    // Copied only now, because WriteLevelStream does the counting.
    for (int k = 0; k < 3; ++k) stats.levels[k] = levels[k].stats;
    Bytes tma, tst;
    SampleSideFiles(options, tma, tst);
    if (!WriteFileBytes(basePath + L".tma", tma, &error) || !WriteFileBytes(basePath + L".tst", tst, &error))
        return fail();
    return true;
}

}  // namespace mapclip::mapgen
