// A file the library writes.
//
// It is opened through Files(), so its creation and every write pass the
// file seam, and a test can make any one of them fail. The file is closed
// by Close or the destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/file_system.h"

namespace mapclip {

class COutFile {
public:
    COutFile() = default;
    ~COutFile();

    COutFile(const COutFile&) = delete;
    COutFile& operator=(const COutFile&) = delete;

    // Creates the file anew (replacing an older one) for binary writing, or
    // text writing when text is set. False when it cannot be created.
    bool Create(const wchar_t* path, bool text = false);
    // Opens an existing file for binary writing at any position, keeping
    // its bytes. False when it cannot be opened.
    bool OpenForUpdate(const wchar_t* path);

    bool IsOpen() const { return m_file != nullptr; }

    // Writes length bytes; returns the number written (short on failure).
    size_t Write(const void* data, size_t length);
    bool WriteAll(const void* data, size_t length) { return Write(data, length) == length; }

    // Writes formatted text; false when the write fell short.
    bool Print(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // Current file position, -1 when unknown.
    int64_t Tell();
    // Moves the file position; false on failure.
    bool Seek(int64_t position);

    // Flushes and closes; false when a buffered write failed. Harmless when
    // not open.
    bool Close();

private:
    std::unique_ptr<CWritableFile> m_file;
};

}  // namespace mapclip
