/*
 * Forwards writing, positioning and closing to a file object obtained from Files(), which is held
 * from a successful open until Close.
 */
#include "io/out_file.h"

#include <cstdarg>

namespace mapclip {

COutFile::~COutFile() {
    Close();
}

bool COutFile::Create(const wchar_t* path, bool text) {
    // This result is dropped, so call Close yourself to learn whether the earlier file was written
    // completely.
    Close();
    if (!path) return false;
    m_file = Files().Create(path, text);
    return m_file != nullptr;
}

bool COutFile::OpenForUpdate(const wchar_t* path) {
    Close();
    if (!path) return false;
    m_file = Files().OpenForUpdate(path);
    return m_file != nullptr;
}

size_t COutFile::Write(const void* data, size_t length) {
    // A zero length returns 0, which WriteAll counts as success.
    if (!m_file || length == 0) return 0;
    return m_file->Write(data, length);
}

bool COutFile::Print(const char* format, ...) {
    if (!m_file) return false;
    va_list args;
    va_start(args, format);
    const bool ok = m_file->PrintV(format, args);
    va_end(args);
    return ok;
}

int64_t COutFile::Tell() {
    return m_file ? m_file->Tell() : -1;
}

bool COutFile::Seek(int64_t position) {
    return m_file && m_file->Seek(position);
}

bool COutFile::Close() {
    if (!m_file) return true;
    const bool ok = m_file->Close();
    // Dropped even when closing failed, so a second Close returns true.
    m_file.reset();
    return ok;
}

}  // namespace mapclip
