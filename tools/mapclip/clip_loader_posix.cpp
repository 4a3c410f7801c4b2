// On Linux the program is linked against libmapclip.so and calls its
// exported ClipMap.
#include "mapclip/clip_loader.h"

namespace mapclip::cli {

ClipMapFunction LoadClipMap(std::string& /*error*/) {
    return &::ClipMap;
}

}  // namespace mapclip::cli
