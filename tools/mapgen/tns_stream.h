// CTnsStream: writes a .tns network file tile by tile, in the layout that
// BuildTns gives the same network, holding only the tiles of about two
// columns at a time.
//
// Tiles arrive complete (nodes with their values and pair bytes, links) in
// ascending TileId order. A tile's references come from the links of the
// tile itself and of the tiles +1, +100000 and +100001, and its forward
// steps name tiles of the next column, so a tile is laid out once a tile
// beyond TileId + 100001 has arrived (or at Finish). Each section goes to a
// part file beside the target (path + ".s0" to ".s5"); Finish writes the
// header and joins the parts into the file, then removes them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "io/out_file.h"
#include "mapgen/tns_builder.h"

namespace mapclip::mapgen {

class CTnsStream {
public:
    CTnsStream() = default;
    ~CTnsStream();
    CTnsStream(const CTnsStream&) = delete;
    CTnsStream& operator=(const CTnsStream&) = delete;

    // form gives the layout (versions), the carried header bytes and the
    // trailer; its tiles are not used. A file larger than maxBytes (at most
    // the format's 2 GiB) is refused.
    bool Open(const std::wstring& path, const TnsNetwork& form, uint64_t maxBytes, std::string& error);
    bool AddTile(TnsTile tile, std::string& error);
    // Lays out the last tiles and writes the file. Refuses, naming the file
    // and its size, a network larger than the limit.
    bool Finish(std::string& error);
    // Closes and removes the part files (the file itself when Finish had
    // begun writing it).
    void Abandon();

    const TnsTotals& Totals() const { return m_totals; }

private:
    struct Pending {
        TnsTile tile;
        uint32_t id = 0;
        uint32_t index = 0;
        uint32_t previousId = 0;  // the tile before it in the table, when index > 0
    };
    struct Known {
        uint32_t index = 0;
        uint32_t nodes = 0;
    };

    bool Flush(std::string& error);
    const Known* Find(uint32_t id) const;
    int64_t EndTile(const Pending& p, int code) const;
    bool Fail(std::string& error, const std::string& what) const;

    std::wstring m_path;
    TnsNetwork m_form;
    bool m_full = true;
    COutFile m_parts[6];
    uint64_t m_partBytes[6] = {};
    std::deque<Pending> m_window;
    // Every tile of the window and of the last columns laid out.
    std::map<uint32_t, Known> m_known;
    TnsTotals m_totals;
    uint32_t m_references = 0;
    uint64_t m_pairSection = 0;
    TnsSteps m_lastSteps;
    uint32_t m_lastId = 0;
    bool m_open = false;
    uint64_t m_maxBytes = 0;
};

}  // namespace mapclip::mapgen
