// A writable file over the C runtime's buffered streams, and the part of
// the file system built on them, shared by the platforms' file systems:
// they differ only in how a stream is opened (os::OpenStream).
#pragma once

#include <cstdio>
#include <memory>

#include "io/file_system.h"

namespace mapclip {

class CStreamFile : public CWritableFile {
public:
    // Takes over stream (not null) and closes it in Close or the destructor.
    explicit CStreamFile(std::FILE* stream);
    ~CStreamFile() override;

    CStreamFile(const CStreamFile&) = delete;
    CStreamFile& operator=(const CStreamFile&) = delete;

    size_t Write(const void* data, size_t length) override;
    bool PrintV(const char* format, std::va_list args) override;
    int64_t Tell() override;
    bool Seek(int64_t position) override;
    bool Close() override;

    // Wraps a freshly opened stream; null when stream is.
    static std::unique_ptr<CWritableFile> Wrap(std::FILE* stream);

private:
    static constexpr size_t kBufferSize = 256 * 1024;
    // Hands the bytes gathered in the buffer to the stream; false (and the
    // file failed) when they did not all go.
    bool FlushPending();

    std::FILE* m_stream = nullptr;
    // The file's own buffer: records are written a few bytes at a time,
    // and a runtime stream call costs a lock each (under some hosts far
    // more); gathered here, the stream sees one call per buffer.
    std::unique_ptr<char[]> m_buffer;
    size_t m_pending = 0;
    bool m_failed = false;
};

namespace os {
// Opens a stream by fopen's mode ("wb", "rb", "w", "r+b"): a mode that
// writes never writes through a link, and one that creates ("w") always
// makes a new file, an older one of the name removed first, so that a hard
// link of a file elsewhere is never written through. Null on failure.
// Each platform implements it once.
std::FILE* OpenStream(const wchar_t* path, const char* mode);
}  // namespace os

// The file system's writing and reading of whole files, through streams
// opened by os::OpenStream. The platforms add the mappings, copies,
// renames and removals.
class CStreamFileSystem : public CFileSystem {
public:
    std::unique_ptr<CWritableFile> Create(const wchar_t* path, bool text) override;
    std::unique_ptr<CWritableFile> OpenForUpdate(const wchar_t* path) override;
    std::FILE* OpenForReading(const wchar_t* path) override;
};

}  // namespace mapclip
