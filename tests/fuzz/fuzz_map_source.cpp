// CMapSource on arbitrary level bytes: Open, then every read operation over
// every tile.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "source/map_source.h"
#include "source/records.h"

using namespace mapclip;

namespace {

// Moves the cursor to the record's end without reading its content, so the walk itself is what
// gets exercised.
uint16_t Skip(RecordCursor* c) {
    c->position = c->recordEnd;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::ScratchDir() + "level.bin";
    fuzz::WriteInput(path, data, size);
    // Each input reuses the same path, so an index left from an earlier one would describe other
    // bytes.
    fuzz::RemoveFile(path + ".c");
    CMapSource source(true);
    // An error code alone does not end the run: a source that reports one but is still open is
    // read as well.
    if (source.Open(fuzz::Wide(path).c_str(), 1, true) != 0 && !source.IsOpen()) return 0;
    char text[CMapSource::kNameBufferSize];
    for (uint32_t i = 0; i <= source.TileCount(); ++i) {
        const uint8_t* entry = source.Entry(i);
        const uint32_t id = CMapSource::EntryTileId(entry);
        // Looks up the entry's own id, then its neighbour and a scattered one, which may be
        // absent.
        source.FindTile(id);
        source.FindTile(id + 1);
        source.FindTile(id ^ 0x5A5A);
        source.TileOfOffset(static_cast<int32_t>(CMapSource::EntryOffset(entry)));
        source.ForEachRecord(entry, 15, nullptr, Skip, Skip, Skip);
        source.ForEachRecord(entry, 6, nullptr, Skip, Skip, Skip);
        const CMapSource::TileBytes tile = source.Tile(entry);
        const uint8_t* end = tile.end;
        for (const uint8_t* p = tile.begin; p && p < end;) {
            const size_t n = RecordSize(p, end);
            // A size of 0 means no record can be stepped over; without the break p would never
            // advance.
            if (!n) break;
            const LineDescriptor d = source.DecodeLineHeadAt(tile.offset + (p - tile.begin));
            if (const char* name = source.FirstNamedText(&d, 1)) {
                source.ExpandName(name, true, false);
                source.ExpandName(name, false, true);
                source.ExpandNameCopy(name, true);
                source.MatchPrefix(name, 49, nullptr);
            }
            p += n;
        }
        // Tiles are 250 units wide, so adding 100 lands inside one: TileX 3 gives 850, between 750
        // and 1000.
        if (i < 4) {
            const int32_t x = static_cast<int32_t>(level::TileX(id)) * 250 + 100;
            const int32_t y = static_cast<int32_t>(level::TileY(id)) * 250 + 100;
            source.NearestLineName(x, y, text);
        }
    }
    for (int i = 0; i < 4; ++i) source.PrefixFlag(i);
    source.IsCutOut();
    return 0;
}
