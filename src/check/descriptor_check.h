// The check of a cut-out map's descriptor (.ini) against the files beside
// it: the sizes it gives for the three levels and the network are those of
// the files. A run writes the descriptor last, once every file of the map is
// in place, so sizes that disagree mean files of different cuts: a
// placement that was interrupted, or a file changed or replaced since.
#pragma once

#include <string>

#include "check/report.h"

namespace mapclip::check {

// A missing descriptor is no finding (a run that could not write it says
// so, and a cancelled one writes none), nor is a size it does not give; one
// that cannot be read is.
void CheckDescriptor(const std::wstring& map, Report& report);

}  // namespace mapclip::check
