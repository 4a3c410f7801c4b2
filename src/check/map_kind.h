// The two kinds of map the checker meets, and the two kinds of rule it
// holds them to.
//
// Every map keeps the rules of the formats: what a reader relies on to find
// and read each part (counts and offsets that fit the file, parts that do
// not overlap, sorted directories and tile tables, records that end inside
// their tiles, references that land on what they name, steps, codes,
// reference lists, pair lists, bounds that enclose the tiles).
//
// A cut-out map, which the clip wrote, also keeps the rules of the writer:
// everything the writer lays out or computes the same way every time, which
// a map from elsewhere may do otherwise (its parts one directly after the
// other from where the writer starts them, with the writer's padding, the
// file ending where the writer ends it, header fields the writer fills in or
// clears, bounds exactly as the writer computes them, and the files the
// clip writes beside it). A source map as delivered is held to the formats
// only.
//
// The base level tells which kind a map is: a cut-out carries the cut-out
// mark (byte 201 is 1) or the supplier tag 2.
#pragma once

#include <string>

namespace mapclip::check {

enum class MapKind { Source, CutOut };

// The kind of the map whose base level lies at basePath, from its header;
// a base level too short to say, or missing, counts as a source (the laxer
// rules: its faults are reported all the same).
MapKind KindOfMap(const std::wstring& basePath);

}  // namespace mapclip::check
