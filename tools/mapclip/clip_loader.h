// How the mapclip program reaches the library's ClipMap: through the shared
// library, as every host does (linked on Linux, loaded at run time on
// Windows). Only the program links this; the tests hand the commands a
// function of their own.
#pragma once

#include <string>

#include "mapclip.h"

namespace mapclip::cli {

// ClipMap of the shared library, or null with the reason in error.
ClipMapFunction LoadClipMap(std::string& error);

}  // namespace mapclip::cli
