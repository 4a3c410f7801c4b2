#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "io/platform.h"
#include "mapgen/sample_map.h"

namespace mapclip::fuzz {

const std::string& ScratchDir() {
    static const std::string dir = [] {
        const std::filesystem::path p =
            std::filesystem::temp_directory_path() / ("mapclip-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p.string() + "/";
    }();
    return dir;
}

void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

void RemoveFile(const std::string& path) { std::remove(path.c_str()); }

std::wstring Wide(const std::string& path) { return os::Widen(path.c_str()); }

const std::string& SampleMapDir() {
    static const std::string dir = [] {
        const std::string d = ScratchDir() + "sample/";
        std::filesystem::create_directories(d);
        mapgen::SampleMapOptions options;
        options.towns = 4;
        std::string error;
        if (!mapgen::GenerateSampleMap(options, Wide(d), L"seed", &error)) std::abort();
        return d;
    }();
    return dir;
}

}  // namespace mapclip::fuzz
