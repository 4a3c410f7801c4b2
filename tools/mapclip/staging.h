// Where a cut is written before it takes its place. The library writes into
// a fresh folder beside the target (same file system, so the files can be
// renamed into place); only a cut it finished is moved into the target's
// folder, so an earlier cut survives every run that fails or is cancelled.
// The target's lock is held by the host for the whole of it, so another
// run (of mapclip or of any host of the library) cannot write the same
// target meanwhile.
//
// Moving a cut into place is made recoverable as a database makes a
// commit: before the first rename a small journal is written in the
// staging folder and flushed, naming every file that goes where. A run
// killed in the middle leaves the journal; the next run in that folder, and
// info and check of the target, find it and finish the placement (or, when
// the new cut is no longer whole, roll it back), and say which.
//
// Layout of a staging folder:
//   .mapclip-XXXXXX/
//     mapclip-run-lock   held by the run for its whole life (a live run's
//                        folder is never touched by another)
//     mapclip-journal    only while the cut is being placed:
//                          mapclip placement journal 1
//                          target NAME
//                          old FILE      (a file set aside into replaced/)
//                          new FILE      (a file moved into the folder)
//                          end
//                        names with bytes below 0x20, 0x7F and '%' as %XX
//     replaced/          the old cut's files while the new one moves in
//     NAME.*             the new cut, as the library wrote it
// None of these names can be a file of the library's (NAME + a suffix that
// begins with a dot) or a side file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/platform.h"
#include "mapclip/host_folder.h"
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

    // Creates a new folder in parent, held open, and takes its run lock.
    // parent must stay open while this folder lives. False, naming the
    // folder and the system's reason, when it cannot be made.
    bool Create(host::CFolder& parent, std::string& error);
    // The same in the folder at a path (empty: the current folder).
    bool Create(const std::string& parent, std::string& error);
    // The folder, ending in a separator; empty before Create.
    const std::string& Path() const { return m_folder.Path(); }
    const std::string& Name() const { return m_name; }
    host::CFolder& Folder() { return m_folder; }
    host::CFolder& Parent() { return *m_parent; }
    // Removes the folder with everything in it (links are removed, never
    // followed). False, with the reason, when something stays.
    bool Remove(std::string& error);
    // Leaves the folder as it is, as a killed run would.
    void Abandon();

private:
    std::unique_ptr<host::CFolder> m_ownParent;
    host::CFolder* m_parent = nullptr;
    host::CFolder m_folder;
    std::string m_name;
    os::Handle m_lock = os::kNoHandle;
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
    // written). The folder must stay open while the lock is held.
    bool Acquire(host::CFolder& folder, const MapPath& target, std::string& error);
    bool Acquire(const MapPath& target, std::string& error);
    void Release();
    // After a failed Acquire: true when another run held the lock.
    bool Busy() const { return m_busy; }

private:
    std::unique_ptr<host::CFolder> m_ownFolder;
    bool m_busy = false;
    host::CFolder* m_folder = nullptr;
    std::string m_name;
    os::Handle m_handle = os::kNoHandle;
};

// True when another run holds the target's lock now.
bool TargetLockHeld(const MapPath& target);

// The lock of a folder's side files (FOLDER/.mapclip-side-files.lock),
// held while a cut is moved into place there: runs of several targets in
// one folder each bring their copies of the same side files. Waits while
// another run holds it, kSideFileLockWaitSeconds at most; false with the reason.
inline constexpr int kSideFileLockWaitSeconds = 120;
bool AcquireSideFileLock(host::CFolder& folder, CTargetLock& lock, std::string& error);

// What moving a finished cut into place did.
struct PlacedCut {
    std::vector<std::string> placed;   // the files now in the target's folder, as the new cut has them
    std::vector<std::string> removed;  // files of the old cut that the new one does not have
    std::vector<std::string> dropped;  // staged side files not moved: the source's own, already in place
    bool stopped = false;              // the test stop below ended it: the folder is left as a kill leaves it
};

// A side file's name (or path): it ends in .tma or .tst, in any case.
bool IsSideFileName(const std::string& name);

// Moves every file of the staging folder into the target's folder (the
// staging folder's parent). The journal is written first; then the files of
// the old cut are set aside inside the staging folder, and the new ones
// moved in; every file of the map's names (MapFiles) that the new cut does
// not have goes with the old cut, so that what the target holds afterwards
// is the new cut alone. Side files (*.tma, *.tst) belong to the folder, not
// to one map: those the new cut brings replace their old copies, others are
// left alone. When sideFilesInPlace (the target lies in the source's
// folder) the staged side files are the source's own and are not moved. On
// any failure every file is put back where it was and false is returned
// with the reason: the old cut is then unchanged.
bool PlaceCut(CStagingFolder& staging, const MapPath& target, bool sideFilesInPlace, PlacedCut& placed,
              std::string& error);

// For tests: PlaceCut stops after this many renames (0: after the journal),
// leaving everything as a kill at that moment would. -1: never.
void StopPlacingAfterForTest(int renames);

// Looks at every staging folder in folder that no live run holds: an
// interrupted placement is finished or rolled back, a folder left by a run
// that was stopped before placing is removed. Each finding is one line of
// notes, for the user. heldTarget: the base name of a target whose lock
// the caller holds itself (its journal is taken as locked).
void TidyStagingFolders(host::CFolder& folder, std::vector<std::string>& notes,
                        const std::string& heldTarget = {});
// The same for the folder of a map given by its path (info and check).
void TidyStagingFolders(const MapPath& map, std::vector<std::string>& notes);

}  // namespace mapclip::cli
