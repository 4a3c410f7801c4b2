// Files seen through views of bounded size.
//
// The library runs inside a 32-bit host that has its own memory and often
// the same map mapped itself, so it never needs a whole large file in its
// address space. A CViewedFile maps windows of a file on demand: a reader
// that walks the file in order moves one view forward, and random lookups
// are served from a small cache of views per file. All views of the process
// together stay within a budget; when a new view would pass it, the least
// recently used view nobody holds (of any file) is unmapped first. A file
// small enough against the budget is mapped whole in one view, so small maps
// pay nothing.
//
// A CFileView holds its window: the window is not unmapped while the view
// lives, so its bytes stay valid until the view is released or destroyed,
// whatever else is asked for meanwhile. Views may be asked for and released
// from several threads at once.
//
// The budget and the view size are read per run from the environment, as
// the thread count is:
//   MAPCLIP_VIEW_BUDGET_MB  all views together, in MiB (default 128)
//   MAPCLIP_VIEW_BUDGET_KB  the same in KiB, for tests of tiny budgets; it
//                           wins over the MiB setting
//   MAPCLIP_VIEW_SIZE_KB    one moving view, in KiB (default 16 MiB, or an
//                           eighth of a smaller budget), rounded up to the
//                           64 KiB granularity
// A value that is no positive whole number is no setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "io/mem_mapped_file.h"
#include "io/platform.h"

namespace mapclip {

// Views start at multiples of this: the allocation granularity of Windows,
// itself a multiple of every page size the library meets.
inline constexpr uint32_t kViewGranularity = 64 * 1024;
inline constexpr uint64_t kDefaultViewBudget = uint64_t{128} << 20;
inline constexpr uint32_t kDefaultViewSize = uint32_t{16} << 20;
// Views one file keeps in its cache for random lookups, unless all are held.
inline constexpr size_t kCachedViewsPerFile = 4;

struct ViewLimits {
    uint64_t budget = kDefaultViewBudget;  // bytes of all views together
    uint32_t viewSize = kDefaultViewSize;  // bytes of one view (a multiple of kViewGranularity)
    // Views of one file at which asking for a new one first unmaps the
    // least recently used of the file that nobody holds.
    size_t cachedViews = kCachedViewsPerFile;

    // A file at most this large is mapped whole.
    uint64_t WholeFileLimit() const { return budget / 8 > viewSize ? budget / 8 : viewSize; }
};

// The limits the environment sets for this run (see above).
ViewLimits ViewLimitsForRun();

// Bytes that all views of the process map now, and the most they mapped at
// once since the last ResetPeakViewBytes.
uint64_t MappedViewBytes();
uint64_t PeakViewBytes();
void ResetPeakViewBytes();

struct ViewSlot;
class CViewedFile;

// A held window of a file: the bytes from the offset asked for to the end of
// the window. A copy holds the window too; when the last holder releases it,
// the window may be unmapped.
class CFileView {
public:
    CFileView() = default;
    ~CFileView() { Release(); }
    CFileView(CFileView&& other) noexcept;
    CFileView& operator=(CFileView&& other) noexcept;
    CFileView(const CFileView& other);
    CFileView& operator=(const CFileView& other);

    bool IsValid() const { return m_data != nullptr; }
    explicit operator bool() const { return IsValid(); }

    const uint8_t* Data() const { return m_data; }
    // Writable bytes; null on a file opened read-only.
    uint8_t* MutableData() const { return m_writable ? m_data : nullptr; }
    // Bytes readable from Data(): at least the length asked for.
    size_t Size() const { return m_size; }
    ByteView Bytes() const { return ByteView(m_data, m_size); }
    // File offset of Data().
    uint64_t Offset() const { return m_offset; }
    // True when the file bytes [offset, offset + length) lie in this view.
    bool Covers(uint64_t offset, uint64_t length) const {
        return m_data && offset >= m_offset && offset - m_offset <= m_size &&
               length <= m_size - (offset - m_offset);
    }

    void Release();

private:
    friend class CViewedFile;
    std::shared_ptr<ViewSlot> m_slot;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    uint64_t m_offset = 0;
    bool m_writable = false;
};

class CViewedFile {
public:
    CViewedFile() = default;
    ~CViewedFile();
    CViewedFile(const CViewedFile&) = delete;
    CViewedFile& operator=(const CViewedFile&) = delete;

    // Opens path for views. readOnly: an existing file, shared for reading;
    // otherwise an existing or new file for reading and writing, shared
    // with nobody. Nothing is mapped yet. False when the file cannot be
    // opened, its size read, or it is larger than kMaxMapFileSize, or
    // empty (nothing to map).
    bool Open(const wchar_t* path, bool readOnly);
    bool Open(const wchar_t* path, bool readOnly, const ViewLimits& limits);
    // Unmaps every view nobody holds and closes the file. A view still held
    // stays readable until it is released.
    void Close();

    bool IsOpen() const { return m_hMapping != os::kNoHandle; }
    bool ReadOnly() const { return m_readOnly; }
    uint64_t Size() const { return m_size; }
    const std::wstring& Path() const { return m_path; }
    const ViewLimits& Limits() const { return m_limits; }
    // True when every view of the file is the whole file.
    bool MappedWhole() const { return m_size <= m_limits.WholeFileLimit(); }

    // A view of at least [offset, offset + length) (length 0 counts as 1);
    // an invalid view when the range does not lie inside the file or the
    // window cannot be mapped within the budget.
    CFileView View(uint64_t offset, size_t length);
    // The view of the whole file (only for a file that fits the budget).
    CFileView Whole() { return View(0, static_cast<size_t>(m_size)); }

private:
    friend struct ViewRegistry;
    std::wstring m_path;
    os::Handle m_hFile = os::kNoHandle;
    os::Handle m_hMapping = os::kNoHandle;
    bool m_readOnly = true;
    uint64_t m_size = 0;
    ViewLimits m_limits;
    std::vector<std::shared_ptr<ViewSlot>> m_slots;  // guarded by the registry's lock
};

}  // namespace mapclip
