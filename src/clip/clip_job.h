// CClipJob: everything one ClipMap call needs, and the run.
//
// The job copies the call's arguments and holds by value the three source
// readers, the three level writers and the tns writer. Run sets them up,
// lets the writers copy their parts, sweeps the base level's tiles asking
// the host about each, finalises the three levels and the .tns file,
// closes everything, writes the descriptor and copies the side files. A
// failure anywhere is caught in Run, reported in an error file beside the
// target and turned into the result -1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clip/error_file.h"
#include "io/platform.h"
#include "io/status.h"
#include "level/level_writer.h"
#include "mapclip.h"
#include "source/map_grid.h"
#include "source/map_source.h"
#include "tns/tns_writer.h"

namespace mapclip {

// A network file larger than its 32-bit offsets can address, or one that
// does not fit its own offsets: refused at set-up as a source that does not
// fit, with the code of a source level that cannot be opened.
inline constexpr Status kNetworkDoesNotFit{3, StatusPlace::kRun};

// Results of a run.
inline constexpr int32_t kClipDone = 0;
inline constexpr int32_t kClipStopped = 1;
inline constexpr int32_t kClipNoDescriptor = 13;
inline constexpr int32_t kClipFailed = -1;

// Sizes of the job's text fields and path buffers.
inline constexpr size_t kPathBuffer = 1024;
inline constexpr size_t kVisibleNameBuffer = 64;
// The longest extension the run appends to a folder and base name.
inline constexpr size_t kLongestExtension = 4;

// The side files a clip copies from the source folder into the target's.
inline constexpr const wchar_t* kSideFileSuffixes[] = {L".tma", L".tst"};

// The descriptor is written under its name + this and then takes its name.
inline constexpr const wchar_t* kDescriptorPartSuffix = L".part";

// The run takes the levels coarsest first: every step that goes through
// all three meets overview level 1, then overview level 2, then the base
// level.
inline constexpr int kRunOrder[] = {grid::kOverview1, grid::kOverview2, grid::kBaseLevel};

struct GridRange {
    int32_t firstI = 0;
    int32_t lastJ = 0;
    int32_t lastI = 0;
    int32_t firstJ = 0;
};

class CClipJob {
public:
    CClipJob(const char* sourceDir, const char* sourceName, const char* targetDir, const char* targetName,
             const char* visibleName, int32_t classThreshold, const ClipRect* region, bool rectMode,
             int32_t reserved, TileCallback tileCallback, ProgressCallback progressCallback);
    ~CClipJob();

    CClipJob(const CClipJob&) = delete;
    CClipJob& operator=(const CClipJob&) = delete;

    // True when the arguments fit the job's fields and paths and can be
    // written into the descriptor as they are: no base name is empty, and
    // neither the display name nor the source's folder and name hold a
    // control character (each would begin a line of its own in the .ini).
    // A job that does not is refused before anything is written.
    static bool ArgumentsFit(const char* sourceDir, const char* sourceName, const char* targetDir,
                             const char* targetName, const char* visibleName);

    // True when the run may write every path it will write: none is a
    // symbolic link (on Windows a reparse point), a folder or anything else
    // that is not a regular file, and none is a file the run reads from
    // the source (by identity, so hard links count), nor is the target the
    // source map itself under another spelling. What lies in the folders
    // is outside input: a run that is refused writes nothing. folder: the
    // target's folder as the run holds it, whose identity is compared with
    // the source's folder (by name when none is given).
    bool TargetIsSafe(const os::CHeldFolder* folder = nullptr) const;
    // Every path of the target the run may create or replace: the levels,
    // their part and index files, the network, the descriptor, the error
    // file, the lock and the side files.
    std::vector<std::wstring> WrittenPaths() const;
    // The part names the run writes the map's files under before it places
    // them (a subset of WrittenPaths).
    std::vector<std::wstring> PartPaths() const;

    int32_t Run();
    // Opens the three source levels: the status of the first that cannot
    // be opened, or the refusal of a network file too large for its
    // offsets. A row index that could not be written beside the source is
    // no failure: the reader uses the one it built.
    Status OpenSourceLevels();
    // The set-up checks of the source network file, when there is one: the
    // refusal of one that does not fit its offsets.
    Status ValidateSourceNetwork() const;
    // Prepares the level writers and opens the tns writer, which creates
    // the target .tns file: the first failing status, or the network
    // writer's when the target could not be created.
    Status PrepareWriters();
    void CloseAll();
    // Removes the part files an earlier run of the target left (one that
    // failed, was stopped or cancelled).
    void RemoveStaleParts() const;
    // Gives every finished file of the map its own name, the levels
    // coarsest first (each with its derived files), then the network. On a
    // failure: the status the error file shows, with the record's step that
    // of the level or network whose file could not be placed.
    Status PlaceFinishedFiles(ErrorRecord& at);
    ClipRect TileRect(uint32_t tileId) const;
    GridRange GridRect(const ClipRect* rect) const;
    int32_t WriteDescriptor();
    int32_t CopySideFiles();

    void SetOrigin(int32_t x, int32_t y) {
        m_originX = x;
        m_originY = y;
    }

private:
    // Paths of the run: folder + name + extension, narrow and widened.
    std::string SourcePath(const char* extension) const;
    std::string TargetPath(const char* extension) const;
    bool Report(int32_t figure);
    // Identities of every file the run reads from the source folder.
    std::vector<os::FileId> SourceFileIds() const;
    // Writes the error file of a failed run: where it was, and last.
    void WriteErrorFile(Status last, ErrorRecord record);
    // Renames a finished file into place; one that is not required and was
    // not written removes the placed name instead. False on failure.
    static bool PlaceFile(const FinishedFile& file, bool required);

    int32_t m_originX = 0;
    int32_t m_originY = 0;
    char m_sourceDir[kPathBuffer] = {};
    char m_sourceName[kPathBuffer] = {};
    char m_targetDir[kPathBuffer] = {};
    char m_targetName[kPathBuffer] = {};
    char m_visibleName[kVisibleNameBuffer] = {};
    const ClipRect* m_region = nullptr;
    bool m_rectMode = false;
    TileCallback m_tileCallback = nullptr;
    ProgressCallback m_progressCallback = nullptr;
    int32_t m_lastProgress = 0;
    // The source levels and their writers, by the level table's order.
    CMapSource m_sources[grid::kLevelCount];
    CLevelWriter m_writers[grid::kLevelCount];
    CTnsWriter m_tnsWriter;

    bool m_cancelled = false;
};

}  // namespace mapclip
