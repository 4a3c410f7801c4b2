// A 2 GB host that needs its own memory (Windows only): it reserves all of
// its address space but about FREE_MB, which it leaves in pieces of 16 MiB
// apart from each other, as a program that holds a map of its own does, then loads mapclip.dll and
// clips a whole map, every tile taken whole.
//
//   reserved_host FREE_MB SOURCE_DIR\ NAME TARGET_DIR\ NAME
//
// Prints what it reserved and the result; exits 0 when the clip is done. Linked without large address
// awareness.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mapclip.h"

namespace {

constexpr SIZE_T kPiece = SIZE_T{16} << 20;

// Reserves all it can in pieces of 16 MiB, then in smaller ones (the
// system hands out address space of its own, beyond what shows free, only
// to such requests), then gives back pieces of 16 MiB until keep bytes are
// free: a host's free address space lies in pieces, none of them large.
SIZE_T ReserveAllBut(SIZE_T keep) {
    std::vector<void*> pieces;
    SIZE_T held = 0;
    for (SIZE_T size = kPiece; size >= (SIZE_T{1} << 20); size /= 4) {
        while (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) {
            if (size == kPiece) pieces.push_back(p);
            held += size;
        }
    }
    // Every other piece in address order, so that no two free pieces
    // touch: the largest free range is about 16 MiB.
    std::sort(pieces.begin(), pieces.end());
    SIZE_T given = 0;
    for (size_t i = 1; i < pieces.size() && given < keep; i += 2) {
        VirtualFree(pieces[i], 0, MEM_RELEASE);
        given += kPiece;
        held -= kPiece;
    }
    return held;
}

int32_t MAPCLIP_CDECL Whole(int32_t, int32_t, int32_t, int32_t) {
    return 0;
}

MapClipBool MAPCLIP_CDECL GoOn(int32_t) {
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s FREE_MB SOURCE_DIR\\ NAME TARGET_DIR\\ NAME\n", argv[0]);
        return 2;
    }
    const SIZE_T held = ReserveAllBut(static_cast<SIZE_T>(std::atoi(argv[1])) << 20);
    HMODULE dll = LoadLibraryW(L"mapclip.dll");
    if (!dll) {
        std::printf("reserved %lu MiB; mapclip.dll not loaded\n", static_cast<unsigned long>(held >> 20));
        return 1;
    }
    auto clip = reinterpret_cast<ClipMapFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "ClipMap")));
    const int32_t result = clip(argv[2], argv[3], argv[4], argv[5], argv[5], 3, nullptr, 0, 0, Whole, GoOn);
    std::printf("reserved %lu MiB; result %d\n", static_cast<unsigned long>(held >> 20),
                static_cast<int>(result));
    if (result != 0) {
        // The error file's first lines.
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
