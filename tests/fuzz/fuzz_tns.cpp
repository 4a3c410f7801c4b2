// CTnsWriter on arbitrary .tns bytes, with a generated base level: every
// tile of the base level collected, alternately whole and clipped, then the
// file written.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "mapclip.h"
#include "source/map_source.h"
#include "tns/tns_writer.h"

using namespace mapclip;

namespace {

MapClipBool MAPCLIP_CDECL GoOn(int32_t) {
    return 1;
}

// Opened on the first call and never deleted, so the reference stays valid for each run. Failing
// to open the generated level aborts, as no input is to blame for that.
CMapSource& Base() {
    static CMapSource* base = [] {
        auto* s = new CMapSource(true);
        if (s->Open(fuzz::Wide(fuzz::SampleMapDir() + "seed.bin").c_str(), 1, true) != 0) std::abort();
        return s;
    }();
    return *base;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Base();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMapSource& base = Base();
    const std::string source = fuzz::ScratchDir() + "in.tns";
    const std::string target = fuzz::ScratchDir() + "out.tns";
    fuzz::WriteInput(source, data, size);
    CTnsWriter writer;
    // The result is not looked at, so the tiles, Finalise and Close follow even when the input is
    // refused.
    writer.Open(fuzz::Wide(source).c_str(), fuzz::Wide(target).c_str(), &base, 3);
    std::vector<int32_t> oldRefs, newRefs;
    for (uint32_t i = 0; i < base.TileCount(); ++i) {
        const uint32_t id = CMapSource::EntryTileId(base.Entry(i));
        // Tiles 1, 4, 7 and so on are clipped, the others whole.
        const bool whole = (i % 3) != 1;
        // Filled anew for each tile, because AddTile gets pointers to writable data; the count of
        // 3 passed below must match both lists.
        oldRefs.assign({1, 7, 13});
        newRefs.assign({1, 5, 9});
        if (whole)
            writer.AddTile(id, true, 0, nullptr, nullptr);
        else
            writer.AddTile(id, false, 3, oldRefs.data(), newRefs.data());
    }
    writer.Finalise(GoOn, 80);
    writer.Close();
    return 0;
}
