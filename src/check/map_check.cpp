#include "check/map_check.h"

#include "check/level_check.h"
#include "check/tns_check.h"

namespace mapclip::check {
namespace {

struct LevelFile {
    const wchar_t* suffix;
    int32_t scale;
};
constexpr LevelFile kLevels[] = {{L".bin", 1}, {L".ov2", 10}, {L".ov1", 100}};
constexpr const wchar_t* kBaseLevel = L".bin";
constexpr const wchar_t* kNetwork = L".tns";

}  // namespace

void CheckMap(const std::wstring& map, Report& report) {
    for (const LevelFile& level : kLevels)
        CheckLevel(map + level.suffix, level.scale, level.scale == 1, report);
    CheckTns(map + kNetwork, map + kBaseLevel, report);
}

void CheckClippedMap(const std::wstring& sourceMap, const std::wstring& targetMap, Report& report) {
    for (const LevelFile& level : kLevels)
        CheckClippedLevel(sourceMap + level.suffix, targetMap + level.suffix, level.scale, report);
    CheckClippedTns(sourceMap + kNetwork, targetMap + kNetwork, sourceMap + kBaseLevel,
                    targetMap + kBaseLevel, report);
}

}  // namespace mapclip::check
