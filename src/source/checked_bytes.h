// The narrow access the set-up checks of a map file read through: windows
// of bounded size at offsets, each checked against the file's size. The
// checks never hold a pointer into a whole file: a window is valid until
// the next one is asked for, so the same checks run over a file mapped
// whole or seen through views of bounded size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/bytes.h"
#include "io/file_views.h"

namespace mapclip {

class CCheckedBytes {
public:
    // The most a check asks for at once.
    static constexpr size_t kLargestWindow = 64 * 1024;

    virtual ~CCheckedBytes() = default;
    virtual uint64_t Size() const = 0;
    // The bytes [offset, offset + length), length at most kLargestWindow,
    // valid until the next call; an empty view when they do not all lie in
    // the file.
    virtual ByteView Window(uint64_t offset, size_t length) = 0;

    bool Contains(uint64_t offset, uint64_t length) const {
        return offset <= Size() && length <= Size() - offset;
    }
    bool U8(uint64_t offset, uint8_t& v) { return Load(offset, v, LoadU8); }
    bool U16(uint64_t offset, uint16_t& v) { return Load(offset, v, LoadU16); }
    bool U32(uint64_t offset, uint32_t& v) { return Load(offset, v, LoadU32); }
    bool S32(uint64_t offset, int32_t& v) { return Load(offset, v, LoadS32); }

    // Calls visit(entry bytes, index) for count entries of size bytes from
    // offset, in windows; false when they do not lie in the file or visit
    // says false.
    template <typename Visit>
    bool ForEachEntry(uint64_t offset, uint64_t count, size_t size, Visit visit) {
        if (size == 0 || size > kLargestWindow || count > Size() / size || !Contains(offset, count * size))
            return false;
        const uint64_t perWindow = kLargestWindow / size;
        for (uint64_t first = 0; first < count; first += perWindow) {
            const uint64_t n = count - first < perWindow ? count - first : perWindow;
            const ByteView w = Window(offset + first * size, static_cast<size_t>(n * size));
            if (w.Empty()) return false;
            for (uint64_t i = 0; i < n; ++i) {
                if (!visit(w.Data() + i * size, first + i)) return false;
            }
        }
        return true;
    }

private:
    template <typename T, typename L>
    bool Load(uint64_t offset, T& v, L load) {
        const ByteView w = Window(offset, sizeof(T));
        if (w.Empty()) return false;
        v = load(w.Data());
        return true;
    }
};

// Over bytes already in memory (a file mapped whole).
class CCheckedByteView : public CCheckedBytes {
public:
    explicit CCheckedByteView(ByteView bytes) : m_bytes(bytes) {}
    uint64_t Size() const override { return m_bytes.Size(); }
    ByteView Window(uint64_t offset, size_t length) override {
        return Contains(offset, length) ? m_bytes.Sub(static_cast<size_t>(offset), length) : ByteView();
    }

private:
    ByteView m_bytes;
};

// Over a file seen through views of bounded size.
class CCheckedViewedFile : public CCheckedBytes {
public:
    explicit CCheckedViewedFile(CViewedFile& file) : m_file(file) {}
    uint64_t Size() const override { return m_file.Size(); }
    ByteView Window(uint64_t offset, size_t length) override {
        if (!Contains(offset, length) || length > kLargestWindow) return ByteView();
        if (!m_view.Covers(offset, length)) m_view = m_file.View(offset, length);
        if (!m_view.Covers(offset, length)) return ByteView();
        return ByteView(m_view.Data() + (offset - m_view.Offset()), length);
    }

private:
    CViewedFile& m_file;
    CFileView m_view;
};

}  // namespace mapclip
