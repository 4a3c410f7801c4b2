#include "mapclip/cut_counts.h"

#include "io/platform.h"
#include "mapclip/map_info.h"
#include "source/level_format.h"
#include "source/map_source.h"

namespace mapclip::cli {
namespace {

uint16_t CountRecord(RecordCursor* cursor) {
    ++*static_cast<uint32_t*>(cursor->context);
    cursor->position = cursor->recordEnd;
    return 0;
}

void CountLevel(const MapPath& map, const LevelKind& kind, LevelCounts& counts,
                std::vector<std::string>& problems) {
    const std::string path = map.File(kind.suffix);
    if (!FileExists(path)) {
        problems.push_back(map.DisplayFile(kind.suffix) + ": missing");
        return;
    }
    CMapSource level(true);
    if (level.Open(os::Widen(path.c_str()).c_str(), kind.scale, false) != kSourceOk) {
        problems.push_back(map.DisplayFile(kind.suffix) + ": cannot be read back as a level file");
        return;
    }
    counts.readable = true;
    counts.tiles = level.TileCount();
    counts.towns = level.TownCount();
    for (uint32_t i = 0; i < level.TileCount(); ++i)
        level.ForEachRecord(level.Entry(i), 15, &counts.records, CountRecord, CountRecord, CountRecord);

    const TownIndexCounts towns = CountTownIndex(level);
    counts.townsWithPoint = towns.townsWithPoint;
    counts.streetRefs = towns.streetRefs;
}

}  // namespace

MapCounts CountMap(const MapPath& map) {
    MapCounts counts;
    for (int k = 0; k < 3; ++k) CountLevel(map, kLevels[k], counts.levels[k], counts.problems);
    TnsInfo tns;
    ReadTnsInfo(map, tns);
    if (!tns.present) {
        counts.problems.push_back(map.DisplayFile(".tns") + ": missing");
    } else if (!tns.problem.empty()) {
        counts.problems.push_back(map.DisplayFile(".tns") + ": " + tns.problem);
    } else {
        counts.network.readable = true;
        counts.network.tiles = tns.tiles;
        counts.network.nodes = tns.nodes;
        counts.network.links = tns.links;
    }
    return counts;
}

}  // namespace mapclip::cli
