// A held folder on Windows: the folder is open without delete sharing for
// as long as it is held, so it can be neither renamed nor replaced, and
// every operation names a file below its path.
#include <windows.h>

#include <algorithm>

#include "mapclip/host_folder.h"

namespace mapclip::cli::host {
namespace {

HANDLE AsHandle(os::Handle h) {
    return reinterpret_cast<HANDLE>(h);
}

os::Handle FromHandle(HANDLE h) {
    return reinterpret_cast<os::Handle>(h);
}

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory at all. Without followLink
// the link itself is opened and not its target, so IsPlainFolder then sees the reparse attribute
// and can refuse it.
HANDLE OpenFolderHandle(const std::wstring& path, bool followLink) {
    // Read and write sharing only: while this handle is open, nobody can
    // open the folder for deleting, which renaming it needs.
    return ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                         nullptr);
}

// A handle that cannot be queried counts as no folder. Asking the open handle, and not the path
// again, means the answer is about the very object that will be held.
bool IsPlainFolder(HANDLE h, bool allowLink) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return false;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    return allowLink || !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

CFolder::~CFolder() {
    Close();
}

namespace {

// Takes h as the folder's handle when it is a folder (and, unless
// allowLink, no link); false with the reason in error otherwise.
bool TakeFolder(HANDLE h, bool allowLink, os::Handle& handle, uint32_t& error) {
    // The callers pass OpenFolderHandle's result unchecked, so its failure is handled here, before
    // another call can change the last error. From here on h is either handed over to handle or
    // closed.
    if (h == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return false;
    }
    if (!IsPlainFolder(h, allowLink)) {
        ::CloseHandle(h);
        // Failing the attribute tests leaves no system error behind, so a code is set by hand.
        error = ERROR_DIRECTORY;
        return false;
    }
    handle = FromHandle(h);
    return true;
}

}  // namespace

// A link is followed here, unlike in OpenIn. The old folder is given up first, so after a failed
// Open the object holds none. An empty path opens "." but leaves m_path empty, and names then
// resolve against the current directory.
bool CFolder::Open(const std::string& path) {
    Close();
    if (!TakeFolder(OpenFolderHandle(os::Widen(path.empty() ? "." : path.c_str()), true), true, m_handle,
                    m_error))
        return false;
    m_path = path;
    // The other methods append a name directly to m_path, so it must end in a separator: "maps"
    // becomes "maps\". "C:" stays as it is, since "C:\" would mean the drive's root and not its
    // current folder.
    if (!m_path.empty() && m_path.back() != '\\' && m_path.back() != '/' && m_path.back() != ':')
        m_path += '\\';
    return true;
}

// The parent's m_path is empty or already ends in its separator, so the name is simply appended. A
// link under that name is refused with ERROR_DIRECTORY.
bool CFolder::OpenIn(const CFolder& parent, const std::string& name) {
    Close();
    const std::string path = parent.m_path + name;
    if (!TakeFolder(OpenFolderHandle(os::Widen(path.c_str()), false), false, m_handle, m_error)) return false;
    m_path = path + "\\";
    return true;
}

// Resetting the handle makes a second Close, or the destructor after one, do nothing.
void CFolder::Close() {
    if (m_handle != os::kNoHandle) ::CloseHandle(AsHandle(m_handle));
    m_handle = os::kNoHandle;
}

bool CFolder::Identity(os::FileId& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(AsHandle(m_handle), &info)) {
        m_error = ::GetLastError();
        return false;
    }
    id.volume = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 0x100000005.
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// A name that is not there is an answer, Missing, and no error; this includes a missing folder on
// the way to it. Only other failures give nullopt and set m_error.
std::optional<os::PathKind> CFolder::Kind(const std::string& name) {
    const DWORD a = ::GetFileAttributesW(os::Widen((m_path + name).c_str()).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return os::PathKind::Missing;
        m_error = code;
        return std::nullopt;
    }
    // Links are tested first because a link to a folder carries the directory attribute as well
    // and would otherwise pass as a Directory.
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return os::PathKind::Link;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return os::PathKind::Directory;
    if (a & FILE_ATTRIBUTE_DEVICE) return os::PathKind::Other;
    return os::PathKind::Regular;
}

// Folders, links and failed queries all give nullopt, and m_error is left untouched, so it does
// not explain a missing size.
std::optional<uint64_t> CFolder::Size(const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(os::Widen((m_path + name).c_str()).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::nullopt;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Asking for attributes only, with all sharing allowed, lets a file that others have open be
// identified without getting in their way. A link is identified as itself, not as its target.
bool CFolder::IdentifyEntry(const std::string& name, os::FileId& id) {
    HANDLE h = ::CreateFileW(os::Widen((m_path + name).c_str()).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_error = ::GetLastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    // Read before CloseHandle, which may change the last error.
    if (!ok) m_error = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) return false;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool CFolder::MakeFolder(const std::string& name) {
    if (::CreateDirectoryW(os::Widen((m_path + name).c_str()).c_str(), nullptr)) return true;
    m_error = ::GetLastError();
    return false;
}

// An existing target file is replaced. Copying is not allowed for, so a move to another volume
// fails. The error is kept in this folder's m_error, not in that of to.
bool CFolder::Rename(const std::string& name, CFolder& to, const std::string& toName) {
    if (::MoveFileExW(os::Widen((m_path + name).c_str()).c_str(),
                      os::Widen((to.m_path + toName).c_str()).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    m_error = ::GetLastError();
    return false;
}

bool CFolder::RemoveFile(const std::string& name) {
    const std::wstring path = os::Widen((m_path + name).c_str());
    if (::DeleteFileW(path.c_str())) return true;
    m_error = ::GetLastError();
    // A read-only file is removed as any other: it is one of the run's own
    // (an old cut's file set aside), and removing it is the point.
    const DWORD a = ::GetFileAttributesW(path.c_str());
    // Only a refusal explained by the read-only attribute gets a second try; otherwise the first
    // error stands, saved before the attribute query could overwrite it.
    if (m_error != ERROR_ACCESS_DENIED || a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_READONLY))
        return false;
    if (::SetFileAttributesW(path.c_str(), a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) &&
        ::DeleteFileW(path.c_str()))
        return true;
    m_error = ::GetLastError();
    return false;
}

bool CFolder::RemoveFolder(const std::string& name) {
    if (::RemoveDirectoryW(os::Widen((m_path + name).c_str()).c_str())) return true;
    m_error = ::GetLastError();
    return false;
}

bool CFolder::List(std::vector<std::string>& names) {
    names.clear();
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(os::Widen((m_path + "*").c_str()).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        m_error = ::GetLastError();
        // Nothing matched, as in the root of an empty drive, which has no "." entry: that is an
        // empty list and a success.
        return m_error == ERROR_FILE_NOT_FOUND;
    }
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(os::Narrow(name.c_str()));
    } while (::FindNextFileW(find, &data));
    // FindNextFileW returns zero both at the end and on an error, and only the last error tells
    // them apart. It is taken before FindClose can change it.
    const DWORD end = ::GetLastError();
    ::FindClose(find);
    if (end != ERROR_NO_MORE_FILES) {
        m_error = end;
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

bool CFolder::WriteNewFile(const std::string& name, const std::string& bytes) {
    HANDLE h = ::CreateFileW(os::Widen((m_path + name).c_str()).c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_error = ::GetLastError();
        return false;
    }
    DWORD written = 0;
    // CREATE_NEW above has refused an existing name. Comparing written with the full size also
    // catches a length cut by the cast to DWORD: of 4 GiB + 10 bytes only 10 would be written, and
    // the result is false.
    bool ok =
        bytes.empty() || (::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                          written == bytes.size());
    ok = ok && ::FlushFileBuffers(h);
    if (!ok) m_error = ::GetLastError();
    ::CloseHandle(h);
    return ok;
}

bool CFolder::ReadFile(const std::string& name, size_t limit, std::string& bytes) {
    bytes.clear();
    HANDLE h = ::CreateFileW(os::Widen((m_path + name).c_str()).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_error = ::GetLastError();
        return false;
    }
    bool ok = ::GetFileType(h) == FILE_TYPE_DISK;
    char piece[4096];
    while (ok) {
        DWORD n = 0;
        if (!::ReadFile(h, piece, sizeof piece, &n, nullptr)) ok = false;
        if (!ok || n == 0) break;
        bytes.append(piece, n);
        // Checked after each piece, so bytes can pass the limit by at most one piece. With a limit
        // of 5000, a first piece of 4096 passes and a second full one, making 8192, ends the read
        // as failed.
        ok = bytes.size() <= limit;
    }
    if (!ok) m_error = ::GetLastError();
    ::CloseHandle(h);
    return ok;
}

void CFolder::Sync() {}

os::Handle CFolder::Lock(const std::string& name) {
    // As os::AcquireLock: shared with nobody, gone when the handle closes.
    const std::wstring path = os::Widen((m_path + name).c_str());
    const DWORD a = ::GetFileAttributesW(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        m_error = ERROR_ACCESS_DENIED;
        return os::kNoHandle;
    }
    // Share mode 0 makes a second opener fail with a sharing violation, which IsLockBusy
    // recognises. OPEN_ALWAYS takes a file that is already there, and the system deletes it when
    // the handle closes, even if the process just ends.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_error = ::GetLastError();
        return os::kNoHandle;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        m_error = ERROR_ACCESS_DENIED;
        return os::kNoHandle;
    }
    return FromHandle(h);
}

// Closing the handle both releases the lock and deletes its file, so the name is not needed.
void CFolder::Unlock(os::Handle lock, const std::string& /*name*/) {
    if (lock != os::kNoHandle) ::CloseHandle(AsHandle(lock));
}

bool IsLockBusy(uint32_t code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

}  // namespace mapclip::cli::host
