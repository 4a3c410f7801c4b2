/*
 * Opens a file, creates a mapping of it and maps one view, in that order, because each step needs
 * the handle from the one before. A failure returns null but may leave handles in the object,
 * which the next OpenFile or Close releases. Close resets the fields, so the object can be opened
 * again.
 */
#include "io/mem_mapped_file.h"

#include <cstdio>

#include "io/file_helpers.h"
#include "io/file_system.h"

namespace mapclip {

CMemMappedFile::~CMemMappedFile() {
    Close();
}

uint8_t* CMemMappedFile::OpenFile(const wchar_t* path, bool readOnly, int32_t viewStart, int32_t viewEnd) {
    m_path = WideStrDup(path);
    m_readOnly = readOnly;
    m_viewStart = viewStart;
    m_viewEnd = viewEnd;

    if (m_pView) return nullptr;  // the caller must Close first
    if (!path) return nullptr;
    if (readOnly && !FileExists(path)) return nullptr;

    // A handle left by an earlier attempt that failed part-way is released
    // here rather than leaked.
    CFileSystem& files = Files();
    if (m_hMapping != os::kNoHandle) files.CloseHandle(m_hMapping), m_hMapping = os::kNoHandle;
    if (m_hFile != os::kNoHandle) files.CloseHandle(m_hFile), m_hFile = os::kNoHandle;

    OpenFailure failure = OpenFailure::None;
    m_hFile = files.OpenForMapping(path, readOnly, failure);
    if (m_hFile == os::kNoHandle) {
        // Other open failures return null without a message and leave m_size as it was.
        if (failure != OpenFailure::AlreadyExists) return nullptr;
        std::fprintf(stderr, "CMemMappedFile::OpenFile(\"%s\"): Already Exists\n", os::Narrow(path).c_str());
        // Without a file the size query and the mapping fail below.
        m_size = -1;
        ReportLastError("Error CreateFileMapping: ");
        return nullptr;
    }

    const uint64_t size = files.FileSize(m_hFile);
    // A size of 0x7FFFFFFF still passes and one byte more is refused, so the cast to int32_t below
    // cannot lose bits.
    if (size == os::kUnknownSize || size > kMaxMapFileSize) {
        std::fprintf(
            stderr, "CMemMappedFile::OpenFile(\"%s\"): %s\n", os::Narrow(path).c_str(),
            size == os::kUnknownSize ? "size unknown" : "larger than 2 GiB, beyond its 32-bit offsets");
        m_size = -1;
        return nullptr;
    }
    m_size = static_cast<int32_t>(size);

    m_hMapping = files.CreateMapping(m_hFile, readOnly);
    if (m_hMapping == os::kNoHandle) {
        ReportLastError("Error CreateFileMapping: ");
        return nullptr;
    }

    const uint32_t start = static_cast<uint32_t>(viewStart);
    // A length of 0 asks for everything up to the end of the file. With viewStart 65536 and
    // viewEnd 65636 the length is 100; with viewEnd -1 it is 0.
    const uint32_t length = viewEnd >= 1 ? static_cast<uint32_t>(viewEnd - viewStart) : 0;
    size_t mapped = 0;
    m_pView = static_cast<uint8_t*>(files.MapView(m_hFile, m_hMapping, readOnly, start, length, mapped));
    m_mappedLength = m_pView ? mapped : 0;
    return m_pView;
}

void CMemMappedFile::Close() {
    CFileSystem& files = Files();
    // The view goes first and its length is cleared only afterwards, since UnmapView needs both.
    if (m_pView) files.UnmapView(m_pView, m_mappedLength);
    if (m_hMapping != os::kNoHandle) files.CloseHandle(m_hMapping);
    if (m_hFile != os::kNoHandle) files.CloseHandle(m_hFile);
    m_pView = nullptr;
    m_hMapping = os::kNoHandle;
    m_hFile = os::kNoHandle;
    m_mappedLength = 0;
    m_size = 0;
    m_viewStart = 0;
    m_viewEnd = -1;
    m_path.clear();
}

}  // namespace mapclip
