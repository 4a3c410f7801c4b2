// A held folder on POSIX: every operation is relative to its descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "mapclip/host_folder.h"

namespace mapclip::cli::host {
namespace {

int Fd(os::Handle h) {
    return static_cast<int>(h);
}

}  // namespace

CFolder::~CFolder() {
    Close();
}

// Closes the old folder first, so a failed open leaves the object closed. Path() still has the
// earlier path then and means something only while IsOpen() is true.
bool CFolder::Open(const std::string& path) {
    Close();
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        m_error = static_cast<uint32_t>(errno);
        return false;
    }
    m_handle = fd;
    m_path = path;
    // "out" becomes "out/", while "/" and the empty path stay as they are, so a name can be
    // appended directly in each case.
    if (!m_path.empty() && m_path.back() != '/') m_path += '/';
    return true;
}

// The parent must be open and must not be this same object, whose handle is closed before the
// parent's is used.
bool CFolder::OpenIn(const CFolder& parent, const std::string& name) {
    Close();
    const int fd =
        ::openat(Fd(parent.m_handle), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        m_error = static_cast<uint32_t>(errno);
        return false;
    }
    m_handle = fd;
    m_path = parent.m_path + name + "/";
    return true;
}

// Resetting the handle makes a second call harmless, as when the destructor follows an explicit
// Close. The path and the last error are kept.
void CFolder::Close() {
    if (m_handle != os::kNoHandle) ::close(Fd(m_handle));
    m_handle = os::kNoHandle;
}

// Asks the descriptor, not the path, so the answer stays that of the opened folder even after its
// name has gone to another.
bool CFolder::Identity(os::FileId& id) {
    struct stat st;
    if (::fstat(Fd(m_handle), &st) != 0) {
        m_error = static_cast<uint32_t>(errno);
        return false;
    }
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    return true;
}

std::optional<os::PathKind> CFolder::Kind(const std::string& name) {
    struct stat st;
    if (::fstatat(Fd(m_handle), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing name is an answer, not a failure, so the error code is left alone.
        if (errno == ENOENT) return os::PathKind::Missing;
        m_error = static_cast<uint32_t>(errno);
        return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) return os::PathKind::Link;
    if (S_ISREG(st.st_mode)) return os::PathKind::Regular;
    if (S_ISDIR(st.st_mode)) return os::PathKind::Directory;
    return os::PathKind::Other;
}

// Gives nullopt for a link or a folder as well as for a missing name, and leaves Error() as it
// was.
std::optional<uint64_t> CFolder::Size(const std::string& name) {
    struct stat st;
    if (::fstatat(Fd(m_handle), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

bool CFolder::IdentifyEntry(const std::string& name, os::FileId& id) {
    struct stat st;
    if (::fstatat(Fd(m_handle), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        m_error = static_cast<uint32_t>(errno);
        return false;
    }
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    return true;
}

// Anything already at the name, even a dangling link, makes this fail with EEXIST. The process's
// umask narrows the mode.
bool CFolder::MakeFolder(const std::string& name) {
    if (::mkdirat(Fd(m_handle), name.c_str(), 0777) == 0) return true;
    m_error = static_cast<uint32_t>(errno);
    return false;
}

// The replacement is atomic, but both folders must lie on one file system, else it fails with
// EXDEV. Sync on the folder makes the new name last through a crash.
bool CFolder::Rename(const std::string& name, CFolder& to, const std::string& toName) {
    if (::renameat(Fd(m_handle), name.c_str(), Fd(to.m_handle), toName.c_str()) == 0) return true;
    m_error = static_cast<uint32_t>(errno);
    return false;
}

bool CFolder::RemoveFile(const std::string& name) {
    if (::unlinkat(Fd(m_handle), name.c_str(), 0) == 0) return true;
    m_error = static_cast<uint32_t>(errno);
    return false;
}

bool CFolder::RemoveFolder(const std::string& name) {
    if (::unlinkat(Fd(m_handle), name.c_str(), AT_REMOVEDIR) == 0) return true;
    m_error = static_cast<uint32_t>(errno);
    return false;
}

bool CFolder::List(std::vector<std::string>& names) {
    names.clear();
    // The listing reads through a descriptor of its own: closedir closes it.
    const int fd = ::openat(Fd(m_handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Opening "." anew also gives the listing its own read position, so each call starts at the
    // first entry. When fdopendir fails the descriptor is still ours to close, after errno has
    // been saved.
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        m_error = static_cast<uint32_t>(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before and saved ahead of closedir, which may change it.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        m_error = static_cast<uint32_t>(readError);
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

// O_EXCL makes the call fail when anything has the name, a link included. A write that fails
// midway leaves the partial file there for the caller to remove.
bool CFolder::WriteNewFile(const std::string& name, const std::string& bytes) {
    const int fd =
        ::openat(Fd(m_handle), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        m_error = static_cast<uint32_t>(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // One write may take only part: if 4096 of 10000 bytes go out, the next call starts at
        // 4096 with 5904 left.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    if (!ok) m_error = static_cast<uint32_t>(errno ? errno : EIO);
    ::close(fd);
    return ok;
}

bool CFolder::ReadFile(const std::string& name, size_t limit, std::string& bytes) {
    bytes.clear();
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the check for a regular
    // file below then turns it away.
    const int fd = ::openat(Fd(m_handle), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_error = static_cast<uint32_t>(errno);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char piece[4096];
    while (ok) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        bytes.append(piece, static_cast<size_t>(n));
        // The limit is tested after each piece. With a limit of 5000, a file of 5000 bytes passes
        // as 4096 and 904, while one of 5001 fails at its second piece.
        ok = bytes.size() <= limit;
    }
    if (!ok) m_error = static_cast<uint32_t>(errno ? errno : EINVAL);
    ::close(fd);
    return ok;
}

void CFolder::Sync() {
    ::fsync(Fd(m_handle));
}

os::Handle CFolder::Lock(const std::string& name) {
    // As os::AcquireLock: the holder before removes the file when it ends,
    // and a lock on a file no longer at the name is dropped.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = ::openat(Fd(m_handle), name.c_str(),
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            m_error = static_cast<uint32_t>(errno);
            return os::kNoHandle;
        }
        struct stat held, named;
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            m_error = static_cast<uint32_t>(EINVAL);
            ::close(fd);
            return os::kNoHandle;
        }
        // Does not wait: a lock held elsewhere fails at once with EWOULDBLOCK, which IsLockBusy
        // recognises.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            m_error = static_cast<uint32_t>(errno);
            ::close(fd);
            return os::kNoHandle;
        }
        // Say run A holds the lock and B has opened the file when A removes it and ends. B then
        // locks a file without a name, while C can create and lock a new one. Comparing device and
        // inode shows B that its file is no longer the named one, and it tries again.
        if (::fstatat(Fd(m_handle), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    // Four files lost in a row mean that others are busy with the lock, so it is reported as held.
    m_error = static_cast<uint32_t>(EWOULDBLOCK);
    return os::kNoHandle;
}

// The folder must still be open, since the lock file is removed through its descriptor. The result
// of a failed Lock may be passed and does nothing.
void CFolder::Unlock(os::Handle lock, const std::string& name) {
    if (lock == os::kNoHandle) return;
    // Removed while still held, so that no other run takes a lock on a
    // file that is about to go.
    ::unlinkat(Fd(m_handle), name.c_str(), 0);
    ::close(Fd(lock));
}

// POSIX lets the two codes differ, though on many systems they are the same number.
bool IsLockBusy(uint32_t code) {
    return code == static_cast<uint32_t>(EWOULDBLOCK) || code == static_cast<uint32_t>(EAGAIN);
}

}  // namespace mapclip::cli::host
