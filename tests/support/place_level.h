// Gives the files a level writer's Finalise left under part names their own
// names, as the clip run does once every file of the map is complete.
#pragma once

#include "io/file_system.h"
#include "io/platform.h"
#include "level/level_writer.h"

namespace mapclip::test {

inline bool PlaceFinishedLevel(const CLevelWriter& writer) {
    bool placed = true;
    for (const FinishedFile& file : writer.FinishedFiles()) {
        if (os::InspectPath(file.part) == os::PathKind::Missing) continue;
        placed = Files().Rename(file.part.c_str(), file.placed.c_str()) && placed;
    }
    return placed;
}

}  // namespace mapclip::test
