// A test host: the two callbacks a host hands to ClipMap, driven by a
// script of answers, and the record of what the library asked and reported.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clip/error_file.h"
#include "mapclip.h"

namespace mapclip::test {

struct HostScript {
    // The answer for a tile rectangle; default: take every tile whole.
    std::function<int32_t(const ClipRect&)> answer;
    // False for the figure cancels; default: go on.
    std::function<bool(int32_t)> goOn;
};

struct HostRecord {
    std::vector<ClipRect> tiles;
    std::vector<int32_t> figures;
};

// The script of the current call and what it saw; ClipMap runs one call at
// a time, so the callbacks reach them through module state.
HostScript& Script();
HostRecord& Record();
void ResetHost();

int32_t MAPCLIP_CDECL HostTile(int32_t left, int32_t top, int32_t right, int32_t bottom);
MapClipBool MAPCLIP_CDECL HostProgress(int32_t figure);

// An error file's code and step as "code C in step S", read through the
// hosts' reader; "no error file" for a text that holds none.
inline std::string CodeAndStep(const std::string& text) {
    ErrorRecord record;
    if (ParseErrorFile(text, record) < 2) return "no error file";
    return "code " + std::to_string(record.code) + " in step " + std::to_string(record.step);
}
inline std::string CodeAndStep(int32_t code, RunStep step) {
    return "code " + std::to_string(code) + " in step " + std::to_string(static_cast<int32_t>(step));
}

}  // namespace mapclip::test
