/*
 * Gathers small writes in a 256 KiB buffer and hands them to an unbuffered C stream in large
 * pieces. Print, Tell and Seek work on the stream itself, so they empty the buffer first to keep
 * bytes and positions in order. A failed write is remembered in m_failed until Close, whose result
 * therefore covers the whole life of the file and should be checked even when single writes were
 * not.
 */
#include "io/out_file.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "io/file_seam.h"
#include "io/platform.h"

namespace mapclip {

COutFile::~COutFile() { Close(); }

bool COutFile::Create(const wchar_t* path, bool text) {
    // The result for a file still open is dropped here; a caller that needs it must call Close
    // first.
    Close();
    m_failed = false;
    if (!path || !CFileSeam::Allow(FileOp::Create)) return false;
    m_stream = os::OpenStream(path, text ? "w" : "wb");
    UseLargeBuffer();
    return m_stream != nullptr;
}

bool COutFile::OpenForUpdate(const wchar_t* path) {
    Close();
    m_failed = false;
    if (!path || !CFileSeam::Allow(FileOp::Create)) return false;
    m_stream = os::OpenStream(path, "r+b");
    UseLargeBuffer();
    return m_stream != nullptr;
}

// Level and network files run to hundreds of megabytes; a buffer larger
// than the runtime's default of a few kilobytes saves most of the system
// calls. The file gathers its writes in it itself, and the stream, which
// then only sees whole buffers, needs none of its own. Without one the
// stream keeps its own.
void COutFile::UseLargeBuffer() {
    m_pending = 0;
    if (!m_stream) return;
    m_buffer.reset(new (std::nothrow) char[kBufferSize]);
    // The C standard allows setvbuf only before any other operation on the stream, hence right
    // after opening. If it fails, the buffer is dropped and Write goes straight to fwrite.
    if (m_buffer && std::setvbuf(m_stream, nullptr, _IONBF, 0) != 0) m_buffer.reset();
}

bool COutFile::FlushPending() {
    if (m_pending == 0) return true;
    const size_t pending = m_pending;
    // Cleared before the write, so that bytes which failed to go out are not sent a second time by
    // a later flush or Close.
    m_pending = 0;
    if (std::fwrite(m_buffer.get(), 1, pending, m_stream) == pending) return true;
    m_failed = true;
    return false;
}

size_t COutFile::Write(const void* data, size_t length) {
    if (!m_stream) return 0;
    if (length == 0) return 0;
    if (!CFileSeam::Allow(FileOp::Write)) {
        m_failed = true;
        return 0;
    }
    if (m_buffer) {
        // With 262000 bytes pending, 200 more would pass 262144, so the buffer is emptied and the
        // 200 start it afresh. A block of 262144 bytes or more also forces out anything pending,
        // then bypasses the buffer below, which keeps the bytes in order.
        if (m_pending + length > kBufferSize && !FlushPending()) return 0;
        if (length < kBufferSize) {
            std::memcpy(m_buffer.get() + m_pending, data, length);
            m_pending += length;
            return length;
        }
    }
    const size_t written = std::fwrite(data, 1, length, m_stream);
    if (written != length) m_failed = true;
    return written;
}

bool COutFile::Print(const char* format, ...) {
    if (!m_stream) return false;
    if (!FlushPending()) return false;
    if (!CFileSeam::Allow(FileOp::Write)) {
        m_failed = true;
        return false;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(m_stream, format, args);
    va_end(args);
    if (written < 0) m_failed = true;
    return written >= 0;
}

int64_t COutFile::Tell() {
    if (!m_stream) return -1;
    // Pending bytes are unknown to the stream; without this flush ftell would leave them out.
    if (!FlushPending()) return -1;
    return static_cast<int64_t>(std::ftell(m_stream));
}

bool COutFile::Seek(int64_t position) {
    if (!m_stream || position < 0) return false;
    if (!FlushPending()) return false;
    return std::fseek(m_stream, static_cast<long>(position), SEEK_SET) == 0;
}

bool COutFile::Close() {
    if (!m_stream) return true;
    const bool pending = FlushPending();
    // The fflush stands before the test of pending so that it runs even after a failed flush;
    // fclose likewise runs in either case and the stream is released.
    const bool flushed = std::fflush(m_stream) == 0 && pending;
    const bool closed = std::fclose(m_stream) == 0;
    m_stream = nullptr;
    m_buffer.reset();
    const bool ok = flushed && closed && !m_failed;
    m_failed = false;
    return ok;
}

}  // namespace mapclip
