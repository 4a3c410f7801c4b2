// The map checker for .tns network files: every property the layout gives
// a network file, its record references against the base level, and every
// property a network written by the tns writer must have towards the
// source network it was cut from.
//
// Like the level checks, these only read, through bounds-checked views: a
// damaged file gives findings, never a crash. Every error names the file
// and says what is wrong and where (tile, node or link number, file offset).
#pragma once

#include <string>

#include "check/level_check.h"
#include "check/map_kind.h"
#include "check/progress.h"
#include "check/report.h"

namespace mapclip::check {

// A network file on its own, held to the rules of kind (a network file does
// not say which kind of map it belongs to). The rules of the format: the
// sections fit the file and do not overlap, the tile table (ascending, its
// closing record, first nodes and links, the four steps of every record),
// every link's ends, every node's reference list (each reference names a
// link that ends at the node, in the order of the other ends; each link is
// named once from each of its ends), the reference starts, the pair lists
// (where they lie, the positions they name) and, in the full layout, the
// trailer's entries, mark and last field. A cut-out also keeps the
// writer's: the sections one directly after the other from the header on,
// with the "##" and '#' padding, the fields at 16, 20 and 32, the
// rectangle at 40 to 52, byte 176 cleared, the trailer right after the
// tile table and the file ending where the writer ends it.
void CheckTns(const std::wstring& path, MapKind kind, Report& report);

// The same, of the kind the base level at basePath tells, and every nonzero
// record reference against that base level: the 1-based start of a line
// record in the link's tile there.
void CheckTns(const std::wstring& path, const std::wstring& basePath, Report& report);

// The same with the base level scanned already: null when it cannot be
// read, why then says why.
void CheckTns(const std::wstring& path, MapKind kind, const CLevelScan* base, const std::string& why,
              Report& report, CCheckProgress* progress = nullptr);

// A network the tns writer wrote from sourcePath, with the base levels the
// clip read and wrote: everything CheckTns checks on the target (against
// targetBasePath), held to the writer's rules, and against the source: the
// carried header and trailer, every tile a tile of the source, every kept
// link a link of the source tile in order (the same class, carried bits and
// end tiles, and nodes that are the source link's nodes, kept in order with
// their values), every record reference the position of the copy the base
// level writer kept of the source link's record (0 when it kept none), and
// every pair of a kept node a pair of the source node, with no source pair
// lost whose two links were kept. Faults of the source are passed on as
// notes.
void CheckClippedTns(const std::wstring& sourcePath, const std::wstring& targetPath,
                     const std::wstring& sourceBasePath, const std::wstring& targetBasePath, Report& report);

// The same with the base levels scanned and compared already (as
// CheckClippedLevel leaves them, with the kept records).
void CheckClippedTns(const std::wstring& sourcePath, const std::wstring& targetPath, MapKind sourceKind,
                     const ClippedLevelScans& base, Report& report, CCheckProgress* progress = nullptr);

}  // namespace mapclip::check
