// Little-endian, unaligned access to file bytes, and a bounds-checked view
// of mapped bytes.
//
// Every number in a map file is little-endian and may start at any byte.
// Assembling them byte by byte keeps the 32-bit and 64-bit builds
// byte-identical and never forms a misaligned pointer. Every access into a
// file goes through a ByteView, which refuses any range that does not lie
// wholly inside the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mapclip {

inline uint8_t LoadU8(const void* p) {
    return *static_cast<const uint8_t*>(p);
}
inline int8_t LoadS8(const void* p) {
    return static_cast<int8_t>(LoadU8(p));
}

inline uint16_t LoadU16(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline int16_t LoadS16(const void* p) {
    return static_cast<int16_t>(LoadU16(p));
}

inline uint32_t LoadU32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline int32_t LoadS32(const void* p) {
    return static_cast<int32_t>(LoadU32(p));
}

inline uint64_t LoadU64(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint64_t>(LoadU32(b)) | (static_cast<uint64_t>(LoadU32(b + 4)) << 32);
}

// IEEE 754 double, little-endian.
inline double LoadF64(const void* p) {
    const uint64_t bits = LoadU64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline void StoreU8(void* p, uint8_t v) {
    *static_cast<uint8_t*>(p) = v;
}

inline void StoreU16(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreU32(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreS32(void* p, int32_t v) {
    StoreU32(p, static_cast<uint32_t>(v));
}

inline void StoreU64(void* p, uint64_t v) {
    auto* b = static_cast<uint8_t*>(p);
    StoreU32(b, static_cast<uint32_t>(v));
    StoreU32(b + 4, static_cast<uint32_t>(v >> 32));
}

inline void StoreF64(void* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    StoreU64(p, bits);
}

// A read-only window on a block of bytes (usually a whole mapped file).
// Offsets are relative to the first byte of the view. Every accessor checks
// that the whole range lies inside; a failed check reports false or null and
// never touches the bytes.
class ByteView {
public:
    ByteView() = default;
    ByteView(const void* data, size_t size)
        : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0) {}

    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }

    // True when [offset, offset + length) lies inside the view.
    bool Contains(size_t offset, size_t length) const {
        return offset <= m_size && length <= m_size - offset;
    }
    // True when [p, p + length) lies inside the view.
    bool ContainsPtr(const void* p, size_t length) const {
        const auto* b = static_cast<const uint8_t*>(p);
        if (!m_data || b < m_data) return false;
        return Contains(static_cast<size_t>(b - m_data), length);
    }
    // Offset of p from the start of the view; p must lie inside it (or one
    // past its end).
    size_t OffsetOf(const void* p) const {
        return static_cast<size_t>(static_cast<const uint8_t*>(p) - m_data);
    }

    // Pointer to the range, or null when it does not fit.
    const uint8_t* At(size_t offset, size_t length) const {
        return Contains(offset, length) ? m_data + offset : nullptr;
    }

    // The sub-view [offset, offset + length), or an empty view when it does
    // not fit.
    ByteView Sub(size_t offset, size_t length) const {
        return Contains(offset, length) ? ByteView(m_data + offset, length) : ByteView();
    }

    bool ReadU8(size_t offset, uint8_t& out) const { return Read(offset, out, LoadU8); }
    bool ReadU16(size_t offset, uint16_t& out) const { return Read(offset, out, LoadU16); }
    bool ReadU32(size_t offset, uint32_t& out) const { return Read(offset, out, LoadU32); }
    bool ReadS32(size_t offset, int32_t& out) const { return Read(offset, out, LoadS32); }

    // Length of the NUL-terminated text starting at offset, when its NUL lies
    // inside the view; false otherwise.
    bool TextLength(size_t offset, size_t& length) const {
        if (offset >= m_size) return false;
        const void* nul = std::memchr(m_data + offset, 0, m_size - offset);
        if (!nul) return false;
        length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (m_data + offset));
        return true;
    }

private:
    template <typename T, typename F>
    bool Read(size_t offset, T& out, F load) const {
        if (!Contains(offset, sizeof(T))) return false;
        out = load(m_data + offset);
        return true;
    }

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace mapclip
