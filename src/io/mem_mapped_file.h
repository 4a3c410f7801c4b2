// One file seen as a block of memory through a mapped view.
//
// Every file the library reads is opened through this class and read
// through pointers into the view; the level writer also maps two of its own
// work files for reading and writing. The object owns its handles and
// releases them on Close or destruction; it can be closed and opened again
// with another path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/bytes.h"
#include "io/platform.h"

namespace mapclip {

// The largest file the library maps. Map files address their parts and
// records by signed 32-bit offsets; a file beyond them is malformed, not
// one to read modulo 4 GiB.
inline constexpr uint64_t kMaxMapFileSize = 0x7FFFFFFF;

class CMemMappedFile {
public:
    CMemMappedFile() = default;
    ~CMemMappedFile();

    CMemMappedFile(const CMemMappedFile&) = delete;
    CMemMappedFile& operator=(const CMemMappedFile&) = delete;

    // Maps path from viewStart to viewEnd (exclusive; below 1: to the end of
    // the file). readOnly: an existing file, shared for reading; otherwise
    // read/write, created when missing, shared with nobody. Returns the first
    // mapped byte, or null (also for a file larger than kMaxMapFileSize). On an object that is already open
    // it returns null and leaves the open view as it is.
    uint8_t* OpenFile(const wchar_t* path, bool readOnly, int32_t viewStart, int32_t viewEnd);

    // Releases everything OpenFile acquired; harmless when nothing is open.
    void Close();

    // Size of the file in bytes as read at open time, 0 after Close.
    int32_t GetSize() const { return m_size; }

    bool IsOpen() const { return m_pView != nullptr; }
    uint8_t* View() const { return m_pView; }

    // The bytes that are readable through the view. Readers check every
    // access against this, never against values read from the file.
    ByteView Bytes() const { return ByteView(m_pView, m_mappedLength); }
    size_t MappedLength() const { return m_mappedLength; }

    const std::wstring& Path() const { return m_path; }
    bool ReadOnly() const { return m_readOnly; }

private:
    std::wstring m_path;
    os::Handle m_hFile = os::kNoHandle;
    os::Handle m_hMapping = os::kNoHandle;
    uint8_t* m_pView = nullptr;
    bool m_readOnly = true;
    int32_t m_size = 0;
    int32_t m_viewStart = 0;
    int32_t m_viewEnd = -1;
    size_t m_mappedLength = 0;
};

}  // namespace mapclip
