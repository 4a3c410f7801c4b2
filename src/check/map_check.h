// The checks of a whole map: its three levels with their side files and its
// network, on their own or as a clip of a source map. A map is named by its
// path without an extension: "maps/europe" stands for maps/europe.bin, .ov2,
// .ov1 and .tns.
#pragma once

#include <string>

#include "check/clip_check.h"
#include "check/map_kind.h"
#include "check/progress.h"
#include "check/report.h"

namespace mapclip::check {

// The level files as CheckLevel checks them (the lexicon and postal-code
// index of the base level included) and the network as CheckTns checks it
// against the base level, all held to the rules of the kind of map the base
// level tells. Each file is read once. progress, when given, hears how far
// the check has come.
void CheckMap(const std::wstring& map, Report& report, const ProgressCallback& progress = {});

// A map the clip wrote from sourceMap: each level as CheckClippedLevel and
// the network as CheckClippedTns check them, the target held to the
// writer's rules, the source to those of the kind its base level tells.
// threshold: the clip's class threshold, when known.
void CheckClippedMap(const std::wstring& sourceMap, const std::wstring& targetMap, Report& report,
                     const ProgressCallback& progress = {}, int32_t threshold = kUnknownThreshold);

}  // namespace mapclip::check
