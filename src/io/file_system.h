// The one interface through which the library opens, maps, writes, copies,
// renames and removes files.
//
// Each platform implements it once (platform_posix.cpp, platform_win32.cpp);
// the library reaches it only through Files(), which hands out the
// fault-injecting seam (file_seam.h) wrapped around the platform's. So an
// operation is one call here on every build, counted the same way whatever
// the system needs to perform it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "io/platform.h"

namespace mapclip {

// The kinds of file operation the seam counts. Map is the creation of a
// file's mapping object, View each view of it that is mapped.
enum class FileOp { Create, Write, Map, Copy, Rename, Remove, View, Count_ };

// Why an open for mapping failed.
enum class OpenFailure { None, AlreadyExists, Other };

// A file open for writing.
class CWritableFile {
public:
    virtual ~CWritableFile() = default;

    // Writes length (> 0) bytes; returns the number written (short on
    // failure).
    virtual size_t Write(const void* data, size_t length) = 0;
    // Writes formatted text; false when the write fell short.
    virtual bool PrintV(const char* format, std::va_list args) = 0;
    // Current file position, -1 when unknown.
    virtual int64_t Tell() = 0;
    // Moves the file position; false on failure.
    virtual bool Seek(int64_t position) = 0;
    // Flushes and closes; false when any write failed. Called once.
    virtual bool Close() = 0;
};

class CFileSystem {
public:
    virtual ~CFileSystem() = default;

    // Creates path as a new file for binary writing, or text writing when
    // text is set: an older file of the name is removed first and the new
    // one created only where no file is, so that a hard link of a file
    // elsewhere is never written through. Null when it cannot be created.
    // Never writes through a link, and only into a regular file.
    virtual std::unique_ptr<CWritableFile> Create(const wchar_t* path, bool text) = 0;
    // Opens an existing regular file for binary writing at any position,
    // keeping its bytes. Null when it cannot be opened.
    virtual std::unique_ptr<CWritableFile> OpenForUpdate(const wchar_t* path) = 0;
    // Opens an existing regular file for binary reading with the C
    // runtime's streams; null on failure. The caller closes it.
    virtual std::FILE* OpenForReading(const wchar_t* path) = 0;

    // Opens a file for mapping. readOnly: existing file, read access, others
    // may read. Otherwise read/write access, created when missing, shared
    // with nobody, never through a link. Only a regular file is opened (a
    // FIFO or a device fails at once, without blocking). kNoHandle on
    // failure, with failure saying why.
    virtual os::Handle OpenForMapping(const wchar_t* path, bool readOnly, OpenFailure& failure) = 0;
    // Size of an open file; os::kUnknownSize when the query fails.
    virtual uint64_t FileSize(os::Handle file) = 0;
    // Creates a mapping object of the whole file. kNoHandle on failure,
    // with the thread's last error set.
    virtual os::Handle CreateMapping(os::Handle file, bool readOnly) = 0;
    // Maps length bytes from offset (length 0: to the end of the file).
    // Null on failure. mappedLength receives the number of bytes that are
    // actually readable through the view.
    virtual void* MapView(os::Handle file, os::Handle mapping, bool readOnly, uint32_t offset,
                          uint32_t length, size_t& mappedLength) = 0;
    virtual void UnmapView(void* view, size_t mappedLength) = 0;
    virtual void CloseHandle(os::Handle handle) = 0;

    // Copies a file into a new file, replacing an existing target as Create
    // does (never through a link or a hard link); false on failure.
    virtual bool Copy(const std::wstring& source, const std::wstring& target) = 0;
    // Renames a file within its folder, replacing a file of the new name.
    virtual bool Rename(const wchar_t* from, const wchar_t* to) = 0;
    // Deletes a file; true when it is gone.
    virtual bool Remove(const wchar_t* path) = 0;
};

// The file system the library uses: the seam over the platform's.
CFileSystem& Files();

namespace os {
// The platform's own implementation, unwrapped.
CFileSystem& SystemFiles();
}  // namespace os

}  // namespace mapclip
