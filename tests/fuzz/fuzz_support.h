// Shared parts of the fuzz targets: a private scratch folder and writing
// the input to a file there (the library reads every file through a
// mapping, so an input must be a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mapclip::fuzz {

// The scratch folder of this process, ending in a separator; made on first
// use.
const std::string& ScratchDir();

// Writes size bytes to folder + name, replacing the file.
void WriteInput(const std::string& path, const uint8_t* data, size_t size);

// Removes a file if it exists.
void RemoveFile(const std::string& path);

// Generates the small sample map once into the scratch folder as
// folder + "seed.*" and returns the folder.
const std::string& SampleMapDir();

std::wstring Wide(const std::string& path);

}  // namespace mapclip::fuzz
