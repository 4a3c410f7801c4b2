#include "io/stream_file.h"

#include <cstring>
#include <new>

namespace mapclip {

// Level and network files run to hundreds of megabytes; a buffer larger
// than the runtime's default of a few kilobytes saves most of the system
// calls. The file gathers its writes in it itself, and the stream, which
// then only sees whole buffers, needs none of its own. Without one the
// stream keeps its own.
CStreamFile::CStreamFile(std::FILE* stream) : m_stream(stream) {
    m_buffer.reset(new (std::nothrow) char[kBufferSize]);
    if (m_buffer && std::setvbuf(m_stream, nullptr, _IONBF, 0) != 0) m_buffer.reset();
}

CStreamFile::~CStreamFile() {
    Close();
}

std::unique_ptr<CWritableFile> CStreamFile::Wrap(std::FILE* stream) {
    if (!stream) return nullptr;
    return std::make_unique<CStreamFile>(stream);
}

bool CStreamFile::FlushPending() {
    if (m_pending == 0) return true;
    const size_t pending = m_pending;
    m_pending = 0;
    if (std::fwrite(m_buffer.get(), 1, pending, m_stream) == pending) return true;
    m_failed = true;
    return false;
}

size_t CStreamFile::Write(const void* data, size_t length) {
    if (!m_stream || length == 0) return 0;
    if (m_buffer) {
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

bool CStreamFile::PrintV(const char* format, std::va_list args) {
    if (!m_stream) return false;
    if (!FlushPending()) return false;
    const int written = std::vfprintf(m_stream, format, args);
    if (written < 0) m_failed = true;
    return written >= 0;
}

int64_t CStreamFile::Tell() {
    if (!m_stream) return -1;
    if (!FlushPending()) return -1;
    return static_cast<int64_t>(std::ftell(m_stream));
}

bool CStreamFile::Seek(int64_t position) {
    if (!m_stream || position < 0) return false;
    if (!FlushPending()) return false;
    return std::fseek(m_stream, static_cast<long>(position), SEEK_SET) == 0;
}

bool CStreamFile::Close() {
    if (!m_stream) return true;
    const bool pending = FlushPending();
    const bool flushed = std::fflush(m_stream) == 0 && pending;
    const bool closed = std::fclose(m_stream) == 0;
    m_stream = nullptr;
    m_buffer.reset();
    const bool ok = flushed && closed && !m_failed;
    m_failed = false;
    return ok;
}

std::unique_ptr<CWritableFile> CStreamFileSystem::Create(const wchar_t* path, bool text) {
    return CStreamFile::Wrap(os::OpenStream(path, text ? "w" : "wb"));
}

std::unique_ptr<CWritableFile> CStreamFileSystem::OpenForUpdate(const wchar_t* path) {
    return CStreamFile::Wrap(os::OpenStream(path, "r+b"));
}

std::FILE* CStreamFileSystem::OpenForReading(const wchar_t* path) {
    return os::OpenStream(path, "rb");
}

}  // namespace mapclip
