// The map checker for level files: every property a level file, its row
// index and (for the base level) its lexicon and postal-code index must
// have, and every property a level written by the level writer must have
// towards the source level it was cut from.
//
// The checker only reads: it never builds a missing row index, lexicon or
// postal-code file, and it reads outside files only through bounds-checked
// views, so a damaged map gives findings, never a crash. Every error names
// the file and says what is wrong and where (tile, file offset).
#pragma once

#include <cstdint>
#include <string>

#include "check/report.h"

namespace mapclip::check {

// A level file on its own: layout, directory, records, name references,
// town and street index, header bounds, the row index file (path + ".c")
// and, for the base level, the lexicon (".lex") and the postal-code index
// (".pc" or ".pcl"). scale: 1, 10 or 100, as the level is opened.
void CheckLevel(const std::wstring& path, int32_t scale, bool baseLevel, Report& report);

// A level the level writer wrote from sourcePath: everything CheckLevel
// checks on the target (the base level when scale is 1), and against the
// source: the carried header, parts and towns, every kept record a copy of
// one of the source tile's records in order, the names, the town and street
// entries of the kept records. Kept named records that lost their town or
// street entry are counted in the report.
void CheckClippedLevel(const std::wstring& sourcePath, const std::wstring& targetPath, int32_t scale,
                       Report& report);

}  // namespace mapclip::check
