// Where a cut is written before it takes its place. The library writes into
// a fresh folder beside the target (same file system, so the files can be
// renamed into place); only a cut it finished is moved into the target's
// folder, so an earlier cut survives every run that fails or is cancelled.
// The target's lock is held by the host for the whole of it, so another
// run (of mapclip or of any host of the library) cannot write the same
// target meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/platform.h"
#include "mapclip/map_files.h"

namespace mapclip::cli {

// The staging folder's name: this prefix and six letters or digits, chosen
// at random and created exclusively (a name that exists is never reused).
inline constexpr const char* kStagingPrefix = ".mapclip-";
// Its share of a path handed to the library: prefix, six characters and
// the separator.
inline constexpr size_t kStagingPathLength = 16;

class CStagingFolder {
public:
    CStagingFolder() = default;
    ~CStagingFolder();
    CStagingFolder(const CStagingFolder&) = delete;
    CStagingFolder& operator=(const CStagingFolder&) = delete;

    // Creates a new folder in parent (empty: the current folder). False,
    // naming the folder and the system's reason, when it cannot be made.
    bool Create(const std::string& parent, std::string& error);
    // The folder, ending in a separator; empty before Create.
    const std::string& Path() const { return m_path; }
    // Removes the folder with everything in it (links are removed, never
    // followed). False, with the reason, when something stays.
    bool Remove(std::string& error);

private:
    std::string m_path;
};

// True when a file can be made in folder: a staging folder is made there
// and removed again. False with the folder and the system's reason.
bool CanWriteIn(const std::string& folder, std::string& error);

// The lock of a target (TARGET.lock), the same one the library takes for a
// run: while it is held, no other run writes the target.
class CTargetLock {
public:
    CTargetLock() = default;
    ~CTargetLock();
    CTargetLock(const CTargetLock&) = delete;
    CTargetLock& operator=(const CTargetLock&) = delete;

    // False with the reason: another run holds it, or the lock file cannot
    // be made (a link or a folder in its place, a folder that cannot be
    // written).
    bool Acquire(const MapPath& target, std::string& error);
    void Release();

private:
    std::wstring m_path;
    os::Handle m_handle = os::kNoHandle;
};

// True when another run holds the target's lock now.
bool TargetLockHeld(const MapPath& target);

// The lock of a folder's side files (FOLDER/.mapclip-side-files.lock),
// held while a cut is moved into place there: runs of several targets in
// one folder each bring their copies of the same side files. Waits while
// another run holds it, kSideFileLockWaitSeconds at most; false with the reason.
inline constexpr int kSideFileLockWaitSeconds = 120;
bool AcquireSideFileLock(const std::string& folder, CTargetLock& lock, std::string& error);

// What moving a finished cut into place did.
struct PlacedCut {
    std::vector<std::string> placed;   // the files now in the target's folder, as the new cut has them
    std::vector<std::string> removed;  // files of the old cut that the new one does not have
    std::vector<std::string> dropped;  // staged side files not moved: the source's own, already in place
};

// A side file's name (or path): it ends in .tma or .tst, in any case.
bool IsSideFileName(const std::string& name);

// Moves every file of the staging folder into target.folder. The files of
// the old cut are first set aside inside the staging folder; once every new
// file is in place, the old ones go, and with them every file of the map's
// names (MapFiles) that the new cut does not have, so that what the target
// holds afterwards is the new cut alone. Side files (*.tma, *.tst) belong
// to the folder, not to one map: those the new cut brings replace their
// old copies, others are left alone. When sideFilesInPlace (the target
// lies in the source's folder) the staged side files are the source's own
// and are not moved. On any failure every file is put back where it was
// and false is returned with the reason: the old cut is then unchanged.
bool PlaceCut(const CStagingFolder& staging, const MapPath& target, bool sideFilesInPlace, PlacedCut& placed,
              std::string& error);

}  // namespace mapclip::cli
