// The checks a source network file passes at set-up, before a run writes
// anything: its header fits the file (104 or 240 bytes by the version
// fields), every section the header places fits it, no two sections that
// hold bytes overlap, and the tile table is sorted, numbers its nodes and
// links from 0 without decreasing and closes with the totals. A network
// that fails is malformed: the run refuses it as a source that does not
// fit its offsets.
#pragma once

#include "source/checked_bytes.h"

namespace mapclip {

bool ValidateTns(CCheckedBytes& bytes);

}  // namespace mapclip
