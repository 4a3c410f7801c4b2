// A folder held open for the whole of a run, and every file operation in it
// made through that handle. A check of the folder's identity then holds
// for everything done afterwards: a folder swapped or renamed after the
// check (a link put in its place, its name exchanged with another's) is
// never written, since no later step looks its name up again. On POSIX
// the operations are openat, mkdirat, renameat and unlinkat on the folder's
// descriptor; on Windows the folder is held without delete sharing, so it
// cannot be renamed or replaced while it is open, and the operations name
// files below its path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/platform.h"

namespace mapclip::cli::host {

class CFolder {
public:
    CFolder() = default;
    ~CFolder();
    CFolder(const CFolder&) = delete;
    CFolder& operator=(const CFolder&) = delete;

    // Opens the folder at path (empty: the current folder), following links
    // on the way as any path does. False with the system's code in Error().
    bool Open(const std::string& path);
    // Opens the folder name inside parent; a link there is not followed.
    bool OpenIn(const CFolder& parent, const std::string& name);
    void Close();
    bool IsOpen() const { return m_handle != os::kNoHandle; }
    // The folder's path as it was opened, ending in a separator (empty for
    // the current folder); for messages and for the library's calls.
    const std::string& Path() const { return m_path; }
    // The system's code of the last failure.
    uint32_t Error() const { return m_error; }

    // Device and inode, or volume serial and file index, as
    // os::IdentifyFile has them.
    bool Identity(os::FileId& id);

    // What lies at name, a link not followed; nullopt when that cannot be
    // told (a folder without search permission), with Error() set.
    std::optional<os::PathKind> Kind(const std::string& name);
    std::optional<uint64_t> Size(const std::string& name);
    // The identity of the file at name (a link not followed).
    bool IdentifyEntry(const std::string& name, os::FileId& id);

    // Makes the folder name; false when it exists or cannot be made.
    bool MakeFolder(const std::string& name);
    // Renames name to toName in folder to (this one or another), replacing
    // a file of that name.
    bool Rename(const std::string& name, CFolder& to, const std::string& toName);
    // Removes the file (or link) name; on Windows a read-only file too.
    bool RemoveFile(const std::string& name);
    // Removes the empty folder name.
    bool RemoveFolder(const std::string& name);
    // Every name in the folder but "." and "..", sorted; false when the
    // folder cannot be listed.
    bool List(std::vector<std::string>& names);

    // Writes a new file name (never an existing one, never through a link)
    // and flushes it to the disk before it returns.
    bool WriteNewFile(const std::string& name, const std::string& bytes);
    // Reads the regular file name, limit bytes at most.
    bool ReadFile(const std::string& name, size_t limit, std::string& bytes);
    // Flushes the folder's own entries (the renames in it) to the disk.
    void Sync();

    // Takes the exclusive lock file name, as os::AcquireLock does at the
    // same path (the two exclude each other); kNoHandle when another holder
    // has it or it cannot be made, with Error() set.
    os::Handle Lock(const std::string& name);
    void Unlock(os::Handle lock, const std::string& name);

private:
    os::Handle m_handle = os::kNoHandle;
    std::string m_path;
    uint32_t m_error = 0;
};

// True when code says that a lock is held by another (the loser of a race
// for it).
bool IsLockBusy(uint32_t code);

}  // namespace mapclip::cli::host
