#include "mapclip/cut_counts.h"

#include <unordered_set>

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

    // Each town's named point and street group; a group that several towns
    // name is counted once.
    const ByteView bytes = level.Bytes();
    const size_t townIndex = bytes.OffsetOf(level.TownIndex());
    std::unordered_set<int32_t> groups;
    for (uint32_t t = 0; t < level.TownCount(); ++t) {
        int32_t point = -1, group = -1;
        const size_t at = townIndex + static_cast<size_t>(t) * level::kTownRecordSize;
        if (!bytes.ReadS32(at + level::kTownOffPoint, point) ||
            !bytes.ReadS32(at + level::kTownOffGroup, group))
            break;
        if (point >= 0) ++counts.townsWithPoint;
        uint16_t n = 0;
        if (group < 0 || !bytes.ReadU16(static_cast<size_t>(group), n) || !groups.insert(group).second)
            continue;
        for (uint16_t k = 0; k < n; ++k) {
            int32_t ref = -1;
            if (!bytes.ReadS32(
                    static_cast<size_t>(group) + level::kStreetGroupHeadSize + k * level::kStreetRefSize,
                    ref))
                break;
            if (ref != -1) ++counts.streetRefs;
        }
    }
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
