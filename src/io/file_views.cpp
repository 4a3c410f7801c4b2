#include "io/file_views.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "io/file_helpers.h"
#include "io/file_system.h"

namespace mapclip {

// One mapped window. owner is null once its file has been closed while the
// window was still held; the last release then unmaps it.
struct ViewSlot {
    CViewedFile* owner = nullptr;
    uint8_t* base = nullptr;
    uint64_t start = 0;
    size_t length = 0;
    int holds = 0;
    uint64_t lastUse = 0;
};

// The process's views: the open files, what they map together, and the
// lock that guards every slot list and count.
struct ViewRegistry {
    std::mutex lock;
    std::vector<CViewedFile*> files;
    uint64_t mapped = 0;
    uint64_t peak = 0;
    uint64_t clock = 0;

    // Never destroyed: a file closed by a static object's destructor at the
    // process's end still finds the registry and its lock.
    static ViewRegistry& Get() {
        static ViewRegistry* const registry = new ViewRegistry;
        return *registry;
    }

    void Unmap(ViewSlot& slot) {
        Files().UnmapView(slot.base, slot.length);
        mapped -= slot.length;
        slot.base = nullptr;
        slot.length = 0;
    }

    // Unmaps the least recently used window that nobody holds, among the
    // slots of one file or of all files; false when there is none.
    bool EvictOne(CViewedFile* only) {
        CViewedFile* victimFile = nullptr;
        size_t victimIndex = 0;
        uint64_t oldest = ~uint64_t{0};
        for (CViewedFile* file : files) {
            if (only && file != only) continue;
            for (size_t i = 0; i < file->m_slots.size(); ++i) {
                const ViewSlot& slot = *file->m_slots[i];
                if (slot.holds == 0 && slot.lastUse < oldest) {
                    oldest = slot.lastUse;
                    victimFile = file;
                    victimIndex = i;
                }
            }
        }
        if (!victimFile) return false;
        Unmap(*victimFile->m_slots[victimIndex]);
        victimFile->m_slots.erase(victimFile->m_slots.begin() + static_cast<std::ptrdiff_t>(victimIndex));
        return true;
    }
};

namespace {

// A positive whole number from the environment, or 0 when there is none.
uint64_t Setting(const char* name) {
    const char* text = std::getenv(name);
    if (!text) return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || text[0] == '-' || value == 0) return 0;
    // Far beyond any address space; the cap keeps the shifts below exact.
    return value > (uint64_t{1} << 32) ? (uint64_t{1} << 32) : value;
}

uint64_t RoundUp(uint64_t value, uint64_t step) {
    return (value + step - 1) / step * step;
}

}  // namespace

ViewLimits ViewLimitsForRun() {
    ViewLimits limits;
    if (const uint64_t kb = Setting("MAPCLIP_VIEW_BUDGET_KB"))
        limits.budget = kb << 10;
    else if (const uint64_t mb = Setting("MAPCLIP_VIEW_BUDGET_MB"))
        limits.budget = mb << 20;
    if (const uint64_t kb = Setting("MAPCLIP_VIEW_SIZE_KB")) {
        const uint64_t bytes = RoundUp(kb << 10, kViewGranularity);
        limits.viewSize =
            bytes > kDefaultViewSize * uint64_t{8} ? kDefaultViewSize * 8 : static_cast<uint32_t>(bytes);
    } else if (limits.budget / 8 < limits.viewSize) {
        // Unless chosen, a view is an eighth of a smaller budget, so that
        // the held index parts and a moving view or two fit beside each
        // other.
        limits.viewSize = static_cast<uint32_t>(
            std::max<uint64_t>(kViewGranularity, limits.budget / 8 / kViewGranularity * kViewGranularity));
    }
    // A view never exceeds the budget.
    if (limits.viewSize > limits.budget)
        limits.viewSize = static_cast<uint32_t>(limits.budget < kViewGranularity
                                                    ? kViewGranularity
                                                    : limits.budget / kViewGranularity * kViewGranularity);
    if (limits.budget < limits.viewSize) limits.budget = limits.viewSize;
    return limits;
}

uint64_t MappedViewBytes() {
    ViewRegistry& r = ViewRegistry::Get();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.mapped;
}

uint64_t PeakViewBytes() {
    ViewRegistry& r = ViewRegistry::Get();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.peak;
}

void ResetPeakViewBytes() {
    ViewRegistry& r = ViewRegistry::Get();
    std::lock_guard<std::mutex> guard(r.lock);
    r.peak = r.mapped;
}

CFileView::CFileView(CFileView&& other) noexcept
    : m_slot(std::move(other.m_slot)),
      m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_offset(std::exchange(other.m_offset, 0)),
      m_writable(std::exchange(other.m_writable, false)) {}

CFileView& CFileView::operator=(CFileView&& other) noexcept {
    if (this != &other) {
        Release();
        m_slot = std::move(other.m_slot);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_offset = std::exchange(other.m_offset, 0);
        m_writable = std::exchange(other.m_writable, false);
    }
    return *this;
}

CFileView::CFileView(const CFileView& other)
    : m_data(other.m_data), m_size(other.m_size), m_offset(other.m_offset), m_writable(other.m_writable) {
    if (other.m_slot) {
        ViewRegistry& r = ViewRegistry::Get();
        std::lock_guard<std::mutex> guard(r.lock);
        ++other.m_slot->holds;
        m_slot = other.m_slot;
    }
}

CFileView& CFileView::operator=(const CFileView& other) {
    if (this != &other) {
        CFileView copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void CFileView::Release() {
    if (m_slot) {
        ViewRegistry& r = ViewRegistry::Get();
        std::lock_guard<std::mutex> guard(r.lock);
        --m_slot->holds;
        if (m_slot->holds == 0 && !m_slot->owner && m_slot->base) r.Unmap(*m_slot);
        m_slot.reset();
    }
    m_data = nullptr;
    m_size = 0;
    m_offset = 0;
    m_writable = false;
}

CViewedFile::~CViewedFile() {
    Close();
}

bool CViewedFile::Open(const wchar_t* path, bool readOnly) {
    return Open(path, readOnly, ViewLimitsForRun());
}

bool CViewedFile::Open(const wchar_t* path, bool readOnly, const ViewLimits& limits) {
    Close();
    if (!path) return false;
    if (readOnly && !FileExists(path)) return false;
    m_path = path;
    m_readOnly = readOnly;
    m_limits = limits;

    CFileSystem& files = Files();
    OpenFailure failure = OpenFailure::None;
    m_hFile = files.OpenForMapping(path, readOnly, failure);
    if (m_hFile == os::kNoHandle) {
        Close();
        return false;
    }
    const uint64_t size = files.FileSize(m_hFile);
    if (size == os::kUnknownSize || size == 0 || size > kMaxMapFileSize) {
        Close();
        return false;
    }
    m_size = size;
    m_hMapping = files.CreateMapping(m_hFile, readOnly);
    if (m_hMapping == os::kNoHandle) {
        ReportLastError("Error CreateFileMapping: ");
        Close();
        return false;
    }
    ViewRegistry& r = ViewRegistry::Get();
    std::lock_guard<std::mutex> guard(r.lock);
    r.files.push_back(this);
    return true;
}

void CViewedFile::Close() {
    {
        ViewRegistry& r = ViewRegistry::Get();
        std::lock_guard<std::mutex> guard(r.lock);
        for (const std::shared_ptr<ViewSlot>& slot : m_slots) {
            slot->owner = nullptr;
            if (slot->holds == 0) r.Unmap(*slot);
        }
        m_slots.clear();
        for (size_t i = 0; i < r.files.size(); ++i) {
            if (r.files[i] != this) continue;
            r.files.erase(r.files.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    CFileSystem& files = Files();
    if (m_hMapping != os::kNoHandle) files.CloseHandle(m_hMapping);
    if (m_hFile != os::kNoHandle) files.CloseHandle(m_hFile);
    m_hMapping = os::kNoHandle;
    m_hFile = os::kNoHandle;
    m_size = 0;
    m_path.clear();
}

CFileView CViewedFile::View(uint64_t offset, size_t length) {
    CFileView view;
    if (!IsOpen()) return view;
    if (length == 0) length = 1;
    if (offset >= m_size || length > m_size - offset) return view;

    ViewRegistry& r = ViewRegistry::Get();
    std::lock_guard<std::mutex> guard(r.lock);
    std::shared_ptr<ViewSlot> found;
    for (const std::shared_ptr<ViewSlot>& slot : m_slots) {
        if (offset >= slot->start && offset + length <= slot->start + slot->length) {
            found = slot;
            break;
        }
    }

    if (!found) {
        // The window: the whole file when it is small, else from the
        // granularity step at or below offset, one view long or as long as
        // the range needs.
        uint64_t start = 0;
        uint64_t end = m_size;
        if (!MappedWhole()) {
            start = offset / kViewGranularity * kViewGranularity;
            end = std::max<uint64_t>(start + m_limits.viewSize, RoundUp(offset + length, kViewGranularity));
            if (end > m_size) end = m_size;
        }
        uint64_t bytes = end - start;
        if (bytes > m_limits.budget) return view;
        if (m_slots.size() >= m_limits.cachedViews) r.EvictOne(this);
        while (r.mapped + bytes > m_limits.budget) {
            if (!r.EvictOne(nullptr)) return view;
        }
        // A host's address space may hold no free range as long as the
        // window: a window that cannot be mapped is tried at half its
        // length, down to what the range needs.
        const uint64_t needed =
            std::min<uint64_t>(RoundUp(offset + length, kViewGranularity), m_size) - start;
        void* base = nullptr;
        size_t mappedLength = 0;
        for (;;) {
            base = Files().MapView(m_hFile, m_hMapping, m_readOnly, static_cast<uint32_t>(start),
                                   static_cast<uint32_t>(bytes), mappedLength);
            if (base && mappedLength < bytes) {
                Files().UnmapView(base, mappedLength);
                return view;
            }
            if (base || bytes <= needed) break;
            bytes = std::max(needed, RoundUp(bytes / 2, kViewGranularity));
        }
        if (!base) return view;
        found = std::make_shared<ViewSlot>();
        found->owner = this;
        found->base = static_cast<uint8_t*>(base);
        found->start = start;
        found->length = static_cast<size_t>(bytes);
        m_slots.push_back(found);
        r.mapped += bytes;
        if (r.mapped > r.peak) r.peak = r.mapped;
    }

    ++found->holds;
    found->lastUse = ++r.clock;
    const auto skip = static_cast<size_t>(offset - found->start);
    view.m_data = found->base + skip;
    view.m_size = found->length - skip;
    view.m_offset = offset;
    view.m_writable = !m_readOnly;
    view.m_slot = std::move(found);
    return view;
}

}  // namespace mapclip
