// A host that needs its own memory (Windows only): it reserves RESERVE_MB of
// its 2 GB address space first, the largest free ranges first as a program
// that holds a map of its own does, then loads mapclip.dll and cuts a map.
// RESERVE_MB given as all-but-N: it reserves all it can and leaves about N
// MB free in pieces of 16 MiB apart from each other, so that no free range
// is larger (the form the test suite uses).
// While the library runs it looks at its address space at every progress
// figure (VirtualQuery over all of it): the most that mapped files and that
// private memory took beside the reservation.
//
//   reserve_host RESERVE_MB|all-but-N SOURCE_DIR\ NAME TARGET_DIR\ NAME whole|half|quarter L T R B
//
// L T R B: the source's host rectangle (mapclip info). whole: every tile
// whole; half: the triangle below the diagonal from (L, T) to (R, B), its
// edge tiles clipped; quarter: the lower left quarter in rectangle mode.
// Prints the result, the peaks in MiB, and the error file's text on a
// failure. Linked without large address awareness: a 2 GB host.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mapclip.h"

namespace {

ClipRect g_map;
bool g_half = false;
SIZE_T g_peakMapped = 0, g_peakPrivate = 0;

// Bytes of the address space committed or reserved as mapped files and as
// private memory, the reservation included.
void Measure(SIZE_T& mapped, SIZE_T& priv) {
    mapped = priv = 0;
    MEMORY_BASIC_INFORMATION info;
    for (char* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;) {
        if (info.State != MEM_FREE) {
            if (info.Type == MEM_MAPPED) mapped += info.RegionSize;
            if (info.Type == MEM_PRIVATE) priv += info.RegionSize;
        }
        char* next = static_cast<char*>(info.BaseAddress) + info.RegionSize;
        if (next <= p) break;
        p = next;
    }
}

int32_t MAPCLIP_CDECL OnTile(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!g_half) return 0;
    // Below the diagonal: y - B < (T - B) * (R - x) / (R - L), corners tested.
    const double w = g_map.right - g_map.left, h = g_map.top - g_map.bottom;
    auto inside = [&](double x, double y) { return (y - g_map.bottom) * w < h * (g_map.right - x); };
    const int n = inside(left, top) + inside(right, top) + inside(left, bottom) + inside(right, bottom);
    return n == 4 ? 0 : n == 0 ? 3 : 1;
}

MapClipBool MAPCLIP_CDECL OnProgress(int32_t) {
    SIZE_T mapped = 0, priv = 0;
    Measure(mapped, priv);
    if (mapped > g_peakMapped) g_peakMapped = mapped;
    if (priv > g_peakPrivate) g_peakPrivate = priv;
    return 1;
}

// Reserves megabytes of address space, the largest free ranges first.
SIZE_T Reserve(SIZE_T megabytes) {
    SIZE_T left = megabytes << 20, held = 0;
    while (left > 0) {
        MEMORY_BASIC_INFORMATION info, best{};
        for (char* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;) {
            if (info.State == MEM_FREE && info.RegionSize > best.RegionSize) best = info;
            char* next = static_cast<char*>(info.BaseAddress) + info.RegionSize;
            if (next <= p) break;
            p = next;
        }
        // Reservations start at multiples of 64 KiB.
        const auto start = reinterpret_cast<uintptr_t>(best.BaseAddress);
        const uintptr_t base = (start + 0xFFFF) & ~static_cast<uintptr_t>(0xFFFF);
        const uintptr_t end = start + best.RegionSize;
        SIZE_T size = end > base ? (end - base) & ~static_cast<SIZE_T>(0xFFFF) : 0;
        if (size > left) size = left;
        if (size == 0 || !VirtualAlloc(reinterpret_cast<void*>(base), size, MEM_RESERVE, PAGE_NOACCESS))
            break;
        held += size;
        left -= size;
    }
    return held;
}

constexpr SIZE_T kPiece = SIZE_T{16} << 20;

// Reserves all it can in pieces of 16 MiB, then in smaller ones (wine hands
// out address space of its own, beyond what shows free, only to such
// requests), then gives back every other piece of 16 MiB in address order
// until keep bytes are free.
SIZE_T ReserveAllBut(SIZE_T keep) {
    std::vector<void*> pieces;
    SIZE_T held = 0;
    for (SIZE_T size = kPiece; size >= (SIZE_T{1} << 20); size /= 4) {
        while (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) {
            if (size == kPiece) pieces.push_back(p);
            held += size;
        }
    }
    std::sort(pieces.begin(), pieces.end());
    SIZE_T given = 0;
    for (size_t i = 1; i < pieces.size() && given < keep; i += 2) {
        VirtualFree(pieces[i], 0, MEM_RELEASE);
        given += kPiece;
        held -= kPiece;
    }
    return held;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 11) {
        std::fprintf(
            stderr,
            "usage: %s RESERVE_MB|all-but-N SOURCE_DIR\\ NAME TARGET_DIR\\ NAME whole|half|quarter L T R B\n",
            argv[0]);
        return 2;
    }
    const std::string mode = argv[6];
    g_map = ClipRect{std::atoi(argv[7]), std::atoi(argv[8]), std::atoi(argv[9]), std::atoi(argv[10])};
    g_half = mode == "half";
    const std::string reserve = argv[1];
    const std::string allBut = "all-but-";
    const SIZE_T held = reserve.compare(0, allBut.size(), allBut) == 0
                            ? ReserveAllBut(static_cast<SIZE_T>(std::atoi(argv[1] + allBut.size())) << 20)
                            : Reserve(static_cast<SIZE_T>(std::atoi(argv[1])));
    SIZE_T mapped0 = 0, private0 = 0;
    Measure(mapped0, private0);
    HMODULE dll = LoadLibraryW(L"mapclip.dll");
    Measure(mapped0, private0);
    g_peakMapped = mapped0;
    g_peakPrivate = private0;
    if (!dll) {
        std::printf("reserved %lu MiB; mapclip.dll not loaded\n", static_cast<unsigned long>(held >> 20));
        return 1;
    }
    auto clip = reinterpret_cast<ClipMapFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "ClipMap")));
    ClipRect quarter{g_map.left, g_map.bottom + (g_map.top - g_map.bottom) / 2,
                     g_map.left + (g_map.right - g_map.left) / 2, g_map.bottom};
    const bool rect = mode == "quarter";
    const int32_t result = clip(argv[2], argv[3], argv[4], argv[5], argv[5], 3, rect ? &quarter : nullptr,
                                rect ? 1 : 0, 0, OnTile, OnProgress);
    std::printf("reserved %lu MiB; result %d; peak mapped %lu MiB, private %lu MiB beside the reservation\n",
                static_cast<unsigned long>(held >> 20), static_cast<int>(result),
                static_cast<unsigned long>((g_peakMapped - mapped0) >> 20),
                static_cast<unsigned long>((g_peakPrivate - private0) >> 20));
    if (result != 0) {
        const std::string err = std::string(argv[4]) + argv[5] + ".err";
        if (FILE* f = std::fopen(err.c_str(), "rb")) {
            char text[512] = {};
            const size_t n = std::fread(text, 1, sizeof text - 1, f);
            std::fclose(f);
            std::printf("%.*s\n", static_cast<int>(n), text);
        }
    }
    return result == 0 ? 0 : 1;
}
