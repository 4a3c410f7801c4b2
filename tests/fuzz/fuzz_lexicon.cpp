// The lexicon and postal-code builds and the town, postal-code and street
// searches on arbitrary levels (the town index, street index and names as they come).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "lexicon/lexicon_index.h"
#include "lexicon/town_index.h"
#include "source/map_source.h"

using namespace mapclip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::ScratchDir() + "towns.bin";
    fuzz::WriteInput(path, data, size);
    for (const char* suffix : {".c", ".lex", ".pc", ".pcl"}) fuzz::RemoveFile(path + suffix);
    CMapSource source(true);
    if (source.Open(fuzz::Wide(path).c_str(), 1, true) != 0 && !source.IsOpen()) return 0;
    CLexiconIndex index;
    index.Attach(&source);
    std::vector<SearchResult> towns, streets, points;
    for (uint32_t i = 0; i < source.TownCount() && i < 64; ++i) {
        const uint8_t* town = TownRecordAt(source, static_cast<int64_t>(i) * 9);
        const char* name = town ? TownNameText(source, town) : nullptr;
        if (!name) continue;
        index.SearchTowns(name, towns, false, true, 1, nullptr, true);
        index.SearchTowns(name, towns, true, false, 8, nullptr, false);
        for (const SearchResult& t : towns) {
            index.SearchStreet({name, nullptr, &t, kQueryStreet}, streets, 12, nullptr);
            int32_t x = 0, y = 0;
            index.ResultPosition(t, x, y);
            for (const SearchResult& s : streets) index.ResultPosition(s, x, y);
        }
    }
    for (const char* key : {"A", "B[", "AB", "BER", "MUSTER"})
        index.SearchTowns(key, towns, false, true, 0, nullptr, false);
    // The postal-code search, each form of index: a code that is a number,
    // one with leading zeros, one of zeros only, a beginning, one with a
    // letter.
    for (const char* code : {"12345", "01067", "00", "1", "AB1"}) index.SearchPostalCode(code, towns, 0);
    for (uint32_t i = 0; i < source.TileCount() && i < 8; ++i) {
        const uint8_t* entry = source.Entry(i);
        index.ScanTilePoints(entry, 127, points);
        const LineDescriptor d = source.DecodeLineHeadAt(source.TileBeginOffset(entry));
        const uint32_t id = CMapSource::EntryTileId(entry);
        const int32_t position[2] = {static_cast<int32_t>(id / 100000) * 250,
                                     static_cast<int32_t>(id % 100000) * 250};
        int32_t found = 0;
        SearchResult result;
        index.FindNearestTown({nullptr, position, nullptr, kQueryPosition}, found, &result, &d, 1, true,
                              nullptr);
    }
    index.Release();
    return 0;
}
