// Win32 implementation of the platform layer.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/file_system.h"
#include "io/platform.h"
#include "io/stream_file.h"

namespace mapclip::os {
namespace {

HANDLE AsHandle(Handle h) {
    return reinterpret_cast<HANDLE>(h);
}
Handle FromHandle(HANDLE h) {
    return (h == nullptr || h == INVALID_HANDLE_VALUE) ? kNoHandle : reinterpret_cast<Handle>(h);
}

// A path that is a reparse point (a symbolic link, a junction) is never
// written through.
bool IsReparsePoint(const wchar_t* path) {
    const DWORD attributes = ::GetFileAttributesW(path);
    // A path that does not exist has no attributes and counts as no reparse point, so that a new
    // file can still be created there.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A handle to anything but a file on a disk (a pipe, a device) is no map
// file.
bool IsDiskFile(HANDLE h) {
    return ::GetFileType(h) == FILE_TYPE_DISK;
}

uint64_t SizeOf(Handle file) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(AsHandle(file), &size) || size.QuadPart < 0) return kUnknownSize;
    return static_cast<uint64_t>(size.QuadPart);
}

// Creates a new file for a stream of the mode ("w", "wb", "w+b"): an older
// file of the name is removed first and the new one created only where none
// is, so that a file that is a hard link of another one elsewhere is never
// written through.
std::FILE* CreateStream(const wchar_t* path, const char* mode) {
    // Whatever cannot be removed stays, and the creation then fails.
    ::DeleteFileW(path);
    const bool update = std::strchr(mode, '+') != nullptr;
    const bool text = std::strchr(mode, 'b') == nullptr;
    HANDLE h =
        ::CreateFileW(path, GENERIC_WRITE | (update ? GENERIC_READ : 0), FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), text ? _O_TEXT : _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return nullptr;
    }
    std::FILE* stream = ::_fdopen(fd, mode);
    if (!stream) ::_close(fd);
    return stream;
}

}  // namespace

// A reparse point (a symbolic link, a junction) counts as a link.
std::FILE* OpenStream(const wchar_t* path, const char* mode) {
    if (!mode || !*mode) return nullptr;
    const bool writes = mode[0] != 'r' || std::strchr(mode, '+') != nullptr;
    if (writes && IsReparsePoint(path)) return nullptr;
    if (mode[0] == 'w') return CreateStream(path, mode);
    std::wstring wideMode;
    for (const char* m = mode; *m; ++m) wideMode += static_cast<wchar_t>(*m);
    return ::_wfopen(path, wideMode.c_str());
}

namespace {

class CWin32FileSystem : public CStreamFileSystem {
public:
    Handle OpenForMapping(const wchar_t* path, bool readOnly, OpenFailure& failure) override {
        const DWORD access = readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
        const DWORD share = readOnly ? FILE_SHARE_READ : 0;
        const DWORD disposition = readOnly ? OPEN_EXISTING : OPEN_ALWAYS;
        if (!readOnly && IsReparsePoint(path)) {
            failure = OpenFailure::Other;
            return kNoHandle;
        }
        HANDLE h = ::CreateFileW(path, access, share, nullptr, disposition, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            failure =
                ::GetLastError() == ERROR_ALREADY_EXISTS ? OpenFailure::AlreadyExists : OpenFailure::Other;
            return kNoHandle;
        }
        if (!IsDiskFile(h)) {
            ::CloseHandle(h);
            failure = OpenFailure::Other;
            return kNoHandle;
        }
        failure = OpenFailure::None;
        return FromHandle(h);
    }

    uint64_t FileSize(Handle file) override { return SizeOf(file); }

    Handle CreateMapping(Handle file, bool readOnly) override {
        HANDLE h = ::CreateFileMappingW(AsHandle(file), nullptr, readOnly ? PAGE_READONLY : PAGE_READWRITE, 0,
                                        0, nullptr);
        return FromHandle(h);
    }

    void* MapView(Handle file, Handle mapping, bool readOnly, uint32_t offset, uint32_t length,
                  size_t& mappedLength) override {
        mappedLength = 0;
        const DWORD high = 0;
        DWORD sizeHigh = 0;
        const DWORD sizeLow = ::GetFileSize(AsHandle(file), &sizeHigh);
        if (sizeLow == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return nullptr;
        const unsigned long long fileSize = (static_cast<unsigned long long>(sizeHigh) << 32) | sizeLow;
        if (offset >= fileSize) return nullptr;
        const unsigned long long bytes = length == 0 ? fileSize - offset : length;
        if (bytes > fileSize - offset || bytes > static_cast<unsigned long long>(SIZE_MAX)) return nullptr;
        void* view = ::MapViewOfFile(AsHandle(mapping), readOnly ? FILE_MAP_READ : FILE_MAP_ALL_ACCESS, high,
                                     offset, length);
        if (!view) return nullptr;
        mappedLength = static_cast<size_t>(bytes);
        return view;
    }

    void UnmapView(void* view, size_t /*mappedLength*/) override {
        if (view) ::UnmapViewOfFile(view);
    }

    void CloseHandle(Handle handle) override {
        if (handle != kNoHandle) ::CloseHandle(AsHandle(handle));
    }

    bool Copy(const std::wstring& source, const std::wstring& target) override {
        if (IsReparsePoint(target.c_str())) return false;
        // The copy is a new file: an older one of the name goes first, so a
        // hard link of a file elsewhere is never written through.
        ::DeleteFileW(target.c_str());
        return ::CopyFileW(source.c_str(), target.c_str(), TRUE) != 0;
    }

    bool Rename(const wchar_t* from, const wchar_t* to) override {
        return ::MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
    }

    bool Remove(const wchar_t* path) override {
        return ::DeleteFileW(path) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
    }
};

}  // namespace

bool PathIsFile(const wchar_t* path) {
    const DWORD attributes = ::GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

int64_t FileSizeByName(const wchar_t* path) {
    HANDLE h = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const uint64_t size = IsDiskFile(h) ? SizeOf(FromHandle(h)) : kUnknownSize;
    ::CloseHandle(h);
    return size == kUnknownSize ? -1 : static_cast<int64_t>(size);
}

uint32_t LastError() {
    return ::GetLastError();
}

std::wstring ErrorText(uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    const DWORD length =
        ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length && buffer) text.assign(buffer, length);
    if (buffer) ::LocalFree(buffer);
    return text;
}

void DebugOutput(const std::wstring& text) {
    ::OutputDebugStringW(text.c_str());
}

std::wstring Widen(const char* text) {
    std::wstring out;
    if (!text || !*text) return out;
    // Given -1 as the length, the call counts the terminator too: "abc" measures 4, the string is
    // sized to 4 for the conversion and then cut to 3. The result depends on the ANSI code page of
    // the machine.
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 1) return out;
    out.resize(static_cast<size_t>(length));
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), length);
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

std::string Narrow(const wchar_t* text) {
    std::string out;
    if (!text || !*text) return out;
    // Measured and cut as in Widen. A character the code page lacks is replaced, so a text may not
    // survive the way there and back.
    const int length = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return out;
    out.resize(static_cast<size_t>(length));
    ::WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

void PrefaultForWriting(void* /*data*/, size_t /*bytes*/) {}

namespace {

// Milliseconds by the performance counter: a read costs nanoseconds on
// Windows (about 100 under wine), and it counts in far finer steps than the
// tick count, whose 16 ms steps would let a host wait two tiles instead of
// one for its messages.
int64_t NowMs() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        // The fallback of 1000 keeps the divisions in NowMs from dividing by zero.
        return ::QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : 1000;
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    // Whole seconds and the remainder are scaled apart, so that a large counter is not multiplied
    // by 1000 and overflows. At a frequency of 10000000, a count of 25000000 gives 2000 + 500 =
    // 2500 ms.
    return now.QuadPart / frequency * 1000 + now.QuadPart % frequency * 1000 / frequency;
}

// When the queue was last looked at, and the calls since the clock was
// last read; module-wide, as one run goes at a time.
int64_t g_lastPump = INT64_MIN / 2;
int g_callsSinceClock = 0;

// A taken tile pumps three times within microseconds (once per level
// writer): reading the clock at every third call still reads it once per
// tile, at a third of the cost.
constexpr int kCallsPerClockRead = 3;

}  // namespace

void PumpMessages(bool always) {
    // Two calls in three end here without reading the clock. With always set, the counter and the
    // interval are both passed over.
    if (!always && ++g_callsSinceClock < kCallsPerClockRead) return;
    g_callsSinceClock = 0;
    const int64_t now = NowMs();
    // The starting value of g_lastPump lies far enough back for the first check to pass, yet
    // halved so that the subtraction cannot overflow.
    if (!always && now - g_lastPump < kPumpIntervalMs) return;
    g_lastPump = now;
    const DWORD start = ::GetTickCount();
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
        // At least one waiting message is handled, and after more than 30 ms the rest are left for
        // a later pump. The unsigned difference holds when the tick count wraps: from 0xFFFFFFF0
        // to 0x10 is 32.
        if (static_cast<DWORD>(::GetTickCount() - start) > 30) break;
    }
}

namespace {
HMODULE g_module = nullptr;
}  // namespace

void SetModuleHandle(void* handle) {
    g_module = static_cast<HMODULE>(handle);
}

std::wstring ModulePath() {
    wchar_t path[1024];
    const DWORD length = ::GetModuleFileNameW(g_module, path, 1024);
    // A path too long for the buffer is cut and reported with the full buffer size, so 1024 means
    // an incomplete path.
    if (length == 0 || length >= 1024) return std::wstring();
    return std::wstring(path, length);
}

bool ModuleVersion(const std::wstring& modulePath, uint16_t parts[4]) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(modulePath.c_str(), &ignored);
    if (size == 0) return false;
    std::vector<unsigned char> data(size);
    if (!::GetFileVersionInfoW(modulePath.c_str(), 0, size, data.data())) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    // The root block holds the fixed version numbers. info points into data and is valid only as
    // long as that vector lives.
    if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) || !info ||
        infoSize < sizeof(VS_FIXEDFILEINFO)) {
        return false;
    }
    // Each 32-bit half packs two parts, the higher first: 0x00010002 gives 1 and 2.
    parts[0] = HIWORD(info->dwFileVersionMS);
    parts[1] = LOWORD(info->dwFileVersionMS);
    parts[2] = HIWORD(info->dwFileVersionLS);
    parts[3] = LOWORD(info->dwFileVersionLS);
    return true;
}

std::vector<std::wstring> ListFiles(const std::wstring& folder, const wchar_t* suffix) {
    std::vector<std::wstring> names;
    // The pieces are joined as they are, so folder must end with a separator or be empty for the
    // current directory.
    const std::wstring pattern = folder + L"*" + suffix;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled in the first match, so it is taken before the next is
    // asked for.
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

namespace {
bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    const std::wstring name = path.empty() ? std::wstring(L".") : path;
    // Access 0 asks only for metadata, and full sharing lets this work beside other open handles.
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory.
    HANDLE h = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL ok = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    return ok != 0;
}
}  // namespace

bool SameFile(const std::wstring& a, const std::wstring& b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!FileIdentity(a, ia) || !FileIdentity(b, ib)) return false;
    // A file index is unique only within its volume, so the volume must agree as well.
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

PathKind InspectPath(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::Missing
                                                                              : PathKind::Other;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
    return PathKind::Regular;
}

bool IdentifyFile(const std::wstring& path, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!FileIdentity(path, info)) return false;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

Handle AcquireLock(const std::wstring& path) {
    if (IsReparsePoint(path.c_str())) return kNoHandle;
    // Shared with nobody: a second opener, in any process, fails. The file
    // goes when the handle closes, also when its process is killed.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kNoHandle;
    if (!IsDiskFile(h)) {
        ::CloseHandle(h);
        return kNoHandle;
    }
    return FromHandle(h);
}

void ReleaseLock(Handle lock, const std::wstring& /*path*/) {
    // Closing the handle also deletes the file, through the flag set in AcquireLock, so the path
    // is not needed.
    if (lock != kNoHandle) ::CloseHandle(AsHandle(lock));
}

std::wstring FolderPart(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

namespace {
// Only one folder is held at a time.
bool g_folderHeld = false;
}  // namespace

CHeldFolder::CHeldFolder(const std::wstring& path) {
    if (g_folderHeld) return;
    const std::wstring folder = FolderPart(path);
    // Shared for reading and writing (the run creates, renames and removes
    // files inside it), not for deleting: while the handle is open, the
    // folder cannot be renamed, removed or replaced by another.
    HANDLE h = ::CreateFileW(folder.empty() ? L"." : folder.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(h);
        return;
    }
    g_folderHeld = true;
    m_handle = FromHandle(h);
}

CHeldFolder::~CHeldFolder() {
    if (m_handle == kNoHandle) return;
    ::CloseHandle(AsHandle(m_handle));
    g_folderHeld = false;
}

bool CHeldFolder::Identify(FileId& id) const {
    BY_HANDLE_FILE_INFORMATION info;
    if (m_handle == kNoHandle || !::GetFileInformationByHandle(AsHandle(m_handle), &info)) return false;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

CFileSystem& SystemFiles() {
    static CWin32FileSystem files;
    return files;
}

}  // namespace mapclip::os
