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

#include "check/report.h"

namespace mapclip::check {

// A network file on its own: header fields and section offsets against the
// counts (section order and sizes, the "##" and '#' padding), the tile
// table (ascending, its closing record, first nodes and links, the four
// steps of every record), every link's ends, every node's reference list
// (each reference names a link that ends at the node, in the order of the
// other ends; each link is named once from each of its ends), the
// reference starts, the pair lists (where they lie, the positions they
// name) and, in the full layout, the trailer.
void CheckTns(const std::wstring& path, Report& report);

// The same, and every nonzero record reference against the base level at
// basePath: the 1-based start of a line record in the link's tile there.
void CheckTns(const std::wstring& path, const std::wstring& basePath, Report& report);

// A network the tns writer wrote from sourcePath, with the base levels the
// clip read and wrote: everything CheckTns checks on the target (against
// targetBasePath), and against the source: the carried header and trailer,
// every tile a tile of the source, every kept link a link of the source
// tile in order (the same class, carried bits and end tiles, and nodes that
// are the source link's nodes, kept in order with their values), every
// record reference the position of the copy the base level writer kept of
// the source link's record (0 when it kept none), and every pair of a kept
// node a pair of the source node, with no source pair lost whose two links
// were kept. Faults of the source are passed on as notes.
void CheckClippedTns(const std::wstring& sourcePath, const std::wstring& targetPath,
                     const std::wstring& sourceBasePath, const std::wstring& targetBasePath, Report& report);

}  // namespace mapclip::check
