// The files of mapclip serve's page, built into the program (its own page
// and script, Leaflet and its drawing plugin as set-up fetched them), so
// that serving needs no network and no files beside the program.
#pragma once

#include <cstddef>
#include <string_view>

namespace mapclip::cli {

struct ServeAsset {
    const char* path;  // "index.html", "leaflet.js", "images/layers.png"
    const char* type;  // its Content-Type
    const unsigned char* data;
    size_t size;
};

// The asset at path, or null.
const ServeAsset* FindServeAsset(std::string_view path);

}  // namespace mapclip::cli
