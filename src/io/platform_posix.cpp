// POSIX implementation of the platform layer.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/file_system.h"
#include "io/platform.h"
#include "io/stream_file.h"

namespace mapclip::os {
namespace {

// Wide texts are UTF-32 here. Bytes that are not part of valid UTF-8 are
// carried as U+DC80..U+DCFF so that any narrow path survives the round trip.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c >= 0xDC80 && c <= 0xDCFF) {
        out += static_cast<char>(c - 0xDC00);
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += '?';
    }
}

std::string PathBytes(const wchar_t* path) {
    return Narrow(path);
}

// The held folder of the run (CHeldFolder): its text as the run writes it
// and its descriptor. Set and read on the run's thread only.
struct HeldFolderState {
    std::string folder;
    int fd = -1;
};
HeldFolderState g_held;

// A path as the *at calls take it: relative to the held folder when it
// names an entry directly inside it, else as it stands.
struct AtPath {
    int dir;
    std::string name;
};

AtPath Resolve(const std::string& path) {
    const std::string& folder = g_held.folder;
    if (g_held.fd >= 0 && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        path.find('/', folder.size()) == std::string::npos)
        return {g_held.fd, path.substr(folder.size())};
    return {AT_FDCWD, path.empty() ? std::string(".") : path};
}

int StatAt(const std::string& path, struct stat& st, bool followLink) {
    const AtPath at = Resolve(path);
    return ::fstatat(at.dir, at.name.c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW);
}

int UnlinkAt(const std::string& path) {
    const AtPath at = Resolve(path);
    return ::unlinkat(at.dir, at.name.c_str(), 0);
}

// Opens path and keeps the descriptor only for a regular file. The open
// does not block: a FIFO in place of a map file would otherwise wait for a
// writer forever.
int OpenRegular(const std::string& path, int flags, mode_t mode = 0666) {
    const AtPath at = Resolve(path);
    const int fd = ::openat(at.dir, at.name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

std::wstring Widen(const char* text) {
    std::wstring out;
    if (!text) return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        const unsigned char b = *s;
        uint32_t c = 0;
        int extra = 0;
        uint32_t minimum = 0;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
            minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
            minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
            minimum = 0x10000;
        } else
            extra = -1;
        bool valid = extra >= 0;
        for (int i = 1; valid && i <= extra; ++i) {
            if ((s[i] & 0xC0) != 0x80)
                valid = false;
            else
                c = (c << 6) | (s[i] & 0x3F);
        }
        if (valid && extra > 0 && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out += static_cast<wchar_t>(0xDC00 + b);
            ++s;
            continue;
        }
        out += static_cast<wchar_t>(c);
        s += extra + 1;
    }
    return out;
}

std::string Narrow(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (; *text; ++text) AppendUtf8(out, static_cast<uint32_t>(*text));
    return out;
}

// Only regular files are opened, so that a FIFO in place of a file neither
// blocks nor is taken for one; a new file is created exclusively.
std::FILE* OpenStream(const wchar_t* path, const char* mode) {
    if (!mode || !*mode) return nullptr;
    const bool update = std::strchr(mode, '+') != nullptr;
    int flags = 0;
    switch (mode[0]) {
        case 'r':
            flags = update ? (O_RDWR | O_NOFOLLOW) : O_RDONLY;
            break;
        case 'w':
            flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW;
            break;
        case 'a':
            flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | O_NOFOLLOW;
            break;
        default:
            return nullptr;
    }
    const std::string bytes = PathBytes(path);
    // Whatever cannot be removed (a folder, a file in a folder the run may
    // not change) stays, and the exclusive creation then fails.
    if (mode[0] == 'w') UnlinkAt(bytes);
    const int fd = OpenRegular(bytes, flags);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, mode);
    if (!stream) ::close(fd);
    return stream;
}

namespace {

class CPosixFileSystem : public CStreamFileSystem {
public:
    Handle OpenForMapping(const wchar_t* path, bool readOnly, OpenFailure& failure) override {
        const std::string bytes = PathBytes(path);
        const int fd = OpenRegular(bytes, readOnly ? O_RDONLY : (O_RDWR | O_CREAT | O_NOFOLLOW));
        if (fd < 0) {
            failure = errno == EEXIST ? OpenFailure::AlreadyExists : OpenFailure::Other;
            return kNoHandle;
        }
        failure = OpenFailure::None;
        return fd;
    }

    uint64_t FileSize(Handle file) override {
        struct stat st;
        if (::fstat(static_cast<int>(file), &st) != 0 || st.st_size < 0) return kUnknownSize;
        return static_cast<uint64_t>(st.st_size);
    }

    Handle CreateMapping(Handle file, bool /*readOnly*/) override {
        // No separate mapping object: the check that Windows makes when it
        // creates one (a file of zero length cannot be mapped) is made here,
        // and the mapping handle is a second descriptor of the file.
        struct stat st;
        if (::fstat(static_cast<int>(file), &st) != 0) return kNoHandle;
        if (st.st_size == 0) {
            errno = EINVAL;
            return kNoHandle;
        }
        const int dup = ::fcntl(static_cast<int>(file), F_DUPFD_CLOEXEC, 0);
        return dup < 0 ? kNoHandle : dup;
    }

    void* MapView(Handle /*file*/, Handle mapping, bool readOnly, uint32_t offset, uint32_t length,
                  size_t& mappedLength) override {
        mappedLength = 0;
        struct stat st;
        if (::fstat(static_cast<int>(mapping), &st) != 0) return nullptr;
        const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
        const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        if (offset % page != 0 || offset >= fileSize) return nullptr;
        uint64_t bytes = length == 0 ? fileSize - offset : length;
        if (bytes > fileSize - offset) return nullptr;
        if (bytes > static_cast<uint64_t>(SIZE_MAX)) return nullptr;
        const int prot = readOnly ? PROT_READ : (PROT_READ | PROT_WRITE);
        void* view = ::mmap(nullptr, static_cast<size_t>(bytes), prot, MAP_SHARED, static_cast<int>(mapping),
                            static_cast<off_t>(offset));
        if (view == MAP_FAILED) return nullptr;
        // A file mapped for writing is one the library has just written and
        // now patches throughout: its pages are made writable in one call
        // rather than one fault each (four times faster on a level of
        // 300 MB). A kernel without it refuses the advice, and the pages
        // fault in as they are met.
        if (!readOnly) PrefaultForWriting(view, static_cast<size_t>(bytes));
        mappedLength = static_cast<size_t>(bytes);
        return view;
    }

    void UnmapView(void* view, size_t mappedLength) override {
        if (view) ::munmap(view, mappedLength);
    }

    void CloseHandle(Handle handle) override {
        if (handle != kNoHandle) ::close(static_cast<int>(handle));
    }

    bool Copy(const std::wstring& source, const std::wstring& target) override {
        std::FILE* in = OpenStream(source.c_str(), "rb");
        if (!in) return false;
        // One operation of the file system, as CopyFileW is on Windows: the
        // pieces are written to the system's stream directly.
        std::FILE* out = OpenStream(target.c_str(), "wb");
        bool ok = out != nullptr;
        std::vector<char> piece(65536);
        while (ok) {
            const size_t got = std::fread(piece.data(), 1, piece.size(), in);
            if (got > 0 && std::fwrite(piece.data(), 1, got, out) != got) ok = false;
            if (got < piece.size()) {
                if (std::ferror(in)) ok = false;
                break;
            }
        }
        std::fclose(in);
        if (out && std::fclose(out) != 0) ok = false;
        return ok;
    }

    bool Rename(const wchar_t* from, const wchar_t* to) override {
        const AtPath a = Resolve(PathBytes(from)), b = Resolve(PathBytes(to));
        return ::renameat(a.dir, a.name.c_str(), b.dir, b.name.c_str()) == 0;
    }

    bool Remove(const wchar_t* path) override { return UnlinkAt(PathBytes(path)) == 0 || errno == ENOENT; }
};

}  // namespace

bool PathIsFile(const wchar_t* path) {
    struct stat st;
    if (StatAt(PathBytes(path), st, true) != 0) return false;
    return !S_ISDIR(st.st_mode);
}

int64_t FileSizeByName(const wchar_t* path) {
    const int fd = OpenRegular(PathBytes(path), O_RDONLY);
    if (fd < 0) return -1;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok) return -1;
    return static_cast<int64_t>(st.st_size);
}

uint32_t LastError() {
    return static_cast<uint32_t>(errno);
}

std::wstring ErrorText(uint32_t code) {
    if (code == 0) return std::wstring();
    const char* text = std::strerror(static_cast<int>(code));
    return text ? Widen(text) : std::wstring();
}

void DebugOutput(const std::wstring& text) {
    std::fprintf(stderr, "%s\n", Narrow(text.c_str()).c_str());
}

void PrefaultForWriting(void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

void PumpMessages(bool /*always*/) {}

void SetModuleHandle(void* /*handle*/) {}

std::wstring ModulePath() {
    Dl_info info{};
    // Any address inside the library names its module.
    if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || !info.dli_fname) return std::wstring();
    return Widen(info.dli_fname);
}

bool ModuleVersion(const std::wstring& /*modulePath*/, uint16_t parts[4]) {
    // The same version the Windows build carries in its resource.
    parts[0] = MAPCLIP_VERSION_MAJOR;
    parts[1] = MAPCLIP_VERSION_MINOR;
    parts[2] = MAPCLIP_VERSION_PATCH;
    parts[3] = MAPCLIP_VERSION_TWEAK;
    return true;
}

std::vector<std::wstring> ListFiles(const std::wstring& folder, const wchar_t* suffix) {
    std::vector<std::wstring> names;
    const std::string path = Narrow(folder.c_str());
    DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
    if (!dir) return names;
    const std::wstring wanted = suffix;
    auto lower = [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    };
    while (const dirent* entry = ::readdir(dir)) {
        const std::wstring name = Widen(entry->d_name);
        if (name.size() < wanted.size()) continue;
        bool match = true;
        for (size_t i = 0; i < wanted.size() && match; ++i)
            match = lower(name[name.size() - wanted.size() + i]) == lower(wanted[i]);
        if (!match) continue;
        struct stat st;
        if (StatAt(path + entry->d_name, st, true) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
    struct stat sa, sb;
    if (StatAt(Narrow(a.c_str()), sa, true) != 0 || StatAt(Narrow(b.c_str()), sb, true) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return a == b;
}

PathKind InspectPath(const std::wstring& path) {
    struct stat st;
    if (StatAt(Narrow(path.c_str()), st, false) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Other;
    if (S_ISLNK(st.st_mode)) return PathKind::Link;
    if (S_ISREG(st.st_mode)) return PathKind::Regular;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

bool IdentifyFile(const std::wstring& path, FileId& id) {
    struct stat st;
    if (StatAt(Narrow(path.c_str()), st, true) != 0) return false;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    return true;
}

Handle AcquireLock(const std::wstring& path) {
    const std::string bytes = Narrow(path.c_str());
    // The holder before removes the file when it ends; one that opened the
    // old file just before that would lock a file no longer at the path.
    // Such a lock is dropped and the file at the path is taken instead.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = OpenRegular(bytes, O_RDWR | O_CREAT | O_NOFOLLOW);
        if (fd < 0) return kNoHandle;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return kNoHandle;
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && StatAt(bytes, named, false) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    return kNoHandle;
}

void ReleaseLock(Handle lock, const std::wstring& path) {
    if (lock == kNoHandle) return;
    // Removed while still held, so that no other run takes a lock on a
    // file that is about to go.
    UnlinkAt(Narrow(path.c_str()));
    ::close(static_cast<int>(lock));
}

std::wstring FolderPart(const std::wstring& path) {
    const size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

CHeldFolder::CHeldFolder(const std::wstring& path) {
    if (g_held.fd >= 0) return;
    const std::string folder = Narrow(FolderPart(path).c_str());
    // Links on the way to the folder are followed once, here; from now on
    // the folder is this one, whatever its name comes to mean.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    g_held.folder = folder;
    g_held.fd = fd;
    m_handle = fd;
}

CHeldFolder::~CHeldFolder() {
    if (m_handle == kNoHandle) return;
    g_held.fd = -1;
    g_held.folder.clear();
    ::close(static_cast<int>(m_handle));
}

bool CHeldFolder::Identify(FileId& id) const {
    struct stat st;
    if (m_handle == kNoHandle || ::fstat(static_cast<int>(m_handle), &st) != 0) return false;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    return true;
}

CFileSystem& SystemFiles() {
    static CPosixFileSystem files;
    return files;
}

}  // namespace mapclip::os
