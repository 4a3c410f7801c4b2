// The operating-system surface of the library.
//
// Everything the library asks of the system goes through these functions
// and the file system of file_system.h, implemented once per platform in
// platform_win32.cpp (the Win32 calls) and platform_posix.cpp
// (open/fstat/mmap, stat, opendir, dladdr). The portable code never tests
// for the platform itself. Opening, mapping, writing, copying, renaming and
// removing files belongs to the file system; the functions here ask about
// paths and folders, and serve the rest.
//
// What differs on POSIX:
// - Share modes are advisory there: a read-only open does not fail because
//   another process writes the file, and a read/write open does not keep
//   other openers out.
// - There is no mapping object separate from the view: CreateMapping only
//   checks that the file can be mapped (a zero-length file cannot, as on
//   Windows) and MapView calls mmap.
// - The "last error" is errno and its text strerror's; the debugger output
//   goes to the standard error stream.
// - Wide paths (wchar_t, 32-bit there) are turned into UTF-8 bytes for the
//   system; bytes of a narrow path that are not valid UTF-8 travel through
//   the wide form as U+DC80..U+DCFF and come back unchanged.
// - There is no message queue: PumpMessages returns at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mapclip::os {

// A system handle (Win32 HANDLE or POSIX file descriptor); kNoHandle when
// none is held.
using Handle = intptr_t;
inline constexpr Handle kNoHandle = -1;

// What a size query answers when it fails.
inline constexpr uint64_t kUnknownSize = ~uint64_t{0};

// True when path names an existing file that is not a directory.
bool PathIsFile(const wchar_t* path);

// Size of a named regular file, or -1 when it cannot be opened for reading
// with read sharing or its size cannot be read.
int64_t FileSizeByName(const wchar_t* path);

// The calling thread's last error code, and the system's text for a code
// (empty when the system has none).
uint32_t LastError();
std::wstring ErrorText(uint32_t code);

// Sends one text to the debugger output.
void DebugOutput(const std::wstring& text);

// Converts a narrow path or text to wide characters (system code page on
// Windows, UTF-8 on POSIX) and back.
std::wstring Widen(const char* text);
std::string Narrow(const wchar_t* text);

// Asks for the whole pages of a fresh private buffer that is about to be
// written throughout to be put in place at once rather than one fault each.
// Only advice: it may do nothing.
void PrefaultForWriting(void* data, size_t bytes);

// Dispatches the calling thread's waiting window messages until the queue is
// empty or more than 30 ms have passed. Looking at an empty queue is a call
// into the system, and the run pumps once per tile: so the queue is looked
// at only when kPumpIntervalMs have passed since it last was, unless always
// is set (after each level's finalisation, before the network's tile loop).
// A host window hears its messages within about that interval of run time.
inline constexpr int kPumpIntervalMs = 5;
void PumpMessages(bool always = false);

// The library's own module: DllMain keeps its handle on Windows; on POSIX
// the module is found from an address inside it.
void SetModuleHandle(void* handle);
// Full path of the library's module file; empty when it cannot be read.
std::wstring ModulePath();
// The four 16-bit parts of the module's file version, most significant
// first; false when the version cannot be read.
bool ModuleVersion(const std::wstring& modulePath, uint16_t parts[4]);

// Names (without folder) of the files in folder whose names end in suffix
// (compared without regard to case, as the Windows directory search does),
// in the order the system lists them.
std::vector<std::wstring> ListFiles(const std::wstring& folder, const wchar_t* suffix);
// True when both paths name the same existing file or folder (also through
// a different spelling or a link).
bool SameFile(const std::wstring& a, const std::wstring& b);
// True when the file system takes the two file names for the same name
// (without regard to case on Windows, byte for byte on POSIX).
bool SameName(const std::wstring& a, const std::wstring& b);

// What a path names, its last component not followed: a symbolic link (on
// Windows any reparse point) is a Link whatever it points to, and anything
// that is neither a regular file, a folder nor a link (a FIFO, a device) is
// Other.
enum class PathKind { Missing, Regular, Directory, Link, Other };
PathKind InspectPath(const std::wstring& path);

// The identity of an existing file, links followed: device and inode, or
// volume serial and file index. Two names (hard links included) of one
// file have the same identity.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};
bool IdentifyFile(const std::wstring& path, FileId& id);

// The text of path up to and including its last separator ('/' on POSIX,
// '/' or '\\' on Windows): the folder its last component lies in, as
// written; empty when path has no separator.
std::wstring FolderPart(const std::wstring& path);

// The folder a run writes into, held open from before the run's checks to
// its end, so that the folder the checks judged is the one written into
// whatever happens to its name meanwhile (a folder swapped for a link to
// another one). While one is held, every path that names an entry directly
// inside it (the folder's text exactly as given, then a name without a
// separator) is resolved relative to the held folder on POSIX (openat,
// renameat, unlinkat, fstatat), by every file operation and path question
// of this layer. On Windows the folder is held open without delete
// sharing, so it cannot be renamed or replaced while the run goes on, and
// paths keep their names. One folder is held at a time (one run per
// process).
class CHeldFolder {
public:
    // Holds the folder the last component of path lies in (the current
    // folder when path has no separator).
    explicit CHeldFolder(const std::wstring& path);
    ~CHeldFolder();
    CHeldFolder(const CHeldFolder&) = delete;
    CHeldFolder& operator=(const CHeldFolder&) = delete;

    // False when the folder could not be opened, or another is held.
    bool Held() const { return m_handle != kNoHandle; }
    // The identity of the held folder itself.
    bool Identify(FileId& id) const;

private:
    Handle m_handle = kNoHandle;
};

// Takes an exclusive lock on the file at path, creating it when missing.
// The lock is the system's and dies with the process that holds it, so a
// killed run leaves no lock behind that blocks the next. kNoHandle when
// another holder has it or the file cannot be made (a link is not
// followed).
Handle AcquireLock(const std::wstring& path);
// Removes the lock file and lets the lock go.
void ReleaseLock(Handle lock, const std::wstring& path);

}  // namespace mapclip::os
