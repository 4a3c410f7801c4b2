// Maps on disk as the command-line host names them: "maps/europe" is the
// folder "maps/" and the base name "europe", and the map is every file
// folder + name + a suffix of MapFileSuffixes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/platform.h"
#include "source/map_grid.h"

namespace mapclip::cli {

struct MapPath {
    std::string folder;  // ends in a separator; empty: the current folder
    std::string name;

    std::string Base() const { return folder + name; }
    std::string File(const std::string& suffix) const { return folder + name + suffix; }
    // For messages.
    std::string Display() const;
    std::string DisplayFile(const std::string& suffix) const;
};

// Splits a SOURCE, TARGET or MAP argument. For a map that must exist, a
// level or network file named by mistake ("maps/europe.bin") is taken as
// the map it belongs to when that map's base level exists. A target may
// not carry such a suffix: it would become part of the base name.
bool ParseMapArgument(const std::string& text, bool mustExist, MapPath& path, std::string& error);

// Every file a map is made of, or that a run of the library leaves beside
// it (the error file, the part files of a stopped run).
const std::vector<std::string>& MapFileSuffixes();
// The three levels and their scales.
using LevelKind = grid::LevelFile;
using grid::kLevels;

// The operating system's text for its last error (errno, or GetLastError
// on Windows), without a closing line end or full stop.
std::string SystemReason();
std::string SystemReason(uint32_t code);

// What lies at a path the run is to write, in words ("a symbolic link",
// "a folder", ...); empty when the path is missing or a regular file.
std::string NotAFileWords(const std::string& path);

// The folder part of a path, separator included (empty: the current one).
std::string FolderOf(const std::string& path);

bool FileExists(const std::string& path);
std::optional<uint64_t> FileSize(const std::string& path);
// Names (without folder) of the files of folder ending in ".tma" or
// ".tst", compared without regard to case, sorted.
std::vector<std::string> SideFileNames(const std::string& folder);
// True when both name the same existing folder (empty: the current one),
// or the same existing file, also through another spelling or a link.
bool SameFolder(const std::string& a, const std::string& b);
bool SameFile(const std::string& a, const std::string& b);
// What names a target whatever its spelling: the identity of the nearest
// folder of its path that exists, the rest of the path (folders still to
// be made) without "." and doubled separators, and the base name. Two
// targets with equal keys (compared with SameTargetKey) are one.
struct TargetKey {
    bool identified = false;
    os::FileId folder;
    std::string rest;  // the folders still to be made, '/' after each
    std::string name;
};
TargetKey TargetKeyOf(const MapPath& target);
bool SameTargetKey(const TargetKey& a, const TargetKey& b);
// True when both files exist and hold the same bytes.
bool SameContent(const std::string& a, const std::string& b);
// Creates folder (and its parents) when missing.
bool MakeFolder(const std::string& folder, std::string& error);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);
// Reads a whole file of at most limit bytes (also a pipe); false with the
// reason, naming the file, otherwise.
bool ReadTextFile(const std::string& path, size_t limit, std::string& bytes, std::string& error);
// Writes a whole file anew; never through a link, and only in place of a
// regular file. False with the path and the system's reason otherwise.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error);

// Removes the files of paths that exist; false, naming the first that
// cannot be removed, otherwise.
bool RemoveFiles(const std::vector<std::string>& paths, std::string& error);

// Every file of MapFileSuffixes for the map, in that order.
std::vector<std::string> MapFiles(const MapPath& map);
std::vector<std::string> ExistingFiles(const std::vector<std::string>& paths);
// "the target exists: out/x.bin and 9 more files would be replaced; give
// --overwrite to replace them", for the files ExistingFiles found.
std::string ReplacedFilesWords(const std::vector<std::string>& existing);

}  // namespace mapclip::cli
