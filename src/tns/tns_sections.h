// What passes between the tile processing and the writing of the new
// file's sections: the sections, where their bytes go, the batches of
// completed tiles, and the faults raised on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "tns/tns_model.h"

namespace mapclip {

// The sections of the new file that are written while the tiles are
// processed, in the file's order.
enum class TnsSection { kReferences, kReferenceStarts, kLinks, kNodeAttributes, kPairLists, kTileTable };
inline constexpr int kTnsSectionCount = 6;

// Where the processing hands the bytes of each section, in the order they
// stand in it.
class CTnsSectionSink {
public:
    virtual void Append(TnsSection section, const uint8_t* bytes, size_t length) = 0;

protected:
    ~CTnsSectionSink() = default;
};

// A run of completed tiles taken out of the window: what is needed to write
// their sections. The entries of each list are those of the batch's tiles;
// each base counts the entries before them.
struct TnsBatch {
    uint64_t tileBase = 0;
    std::vector<TnsTileRecord> tiles;  // with their steps
    uint64_t entryBase = 0;
    std::vector<int32_t> nodes;
    std::vector<uint64_t> pairSourceOf;
    uint64_t pairSourceBase = 0;
    std::vector<TnsPairSource> pairSources;
    uint64_t pairLinkBase = 0;
    std::vector<uint32_t> pairSourceLinks;
    // The kept nodes [g0, g1), their reference counts, and their
    // references, tile by tile, in the order of the links.
    uint32_t g0 = 0;
    uint32_t g1 = 0;
    std::vector<uint32_t> counts;
    std::vector<std::vector<TnsRefEntry>> references;
};

// Raised when a tile's references and pair lists do not agree with the
// tiles that were processed (a source that does not fit itself), or when
// memory runs out while they are built.
class CTnsBuildFault : public std::exception {
public:
    const char* what() const noexcept override { return "network references do not fit"; }
};

// Raised by a sink when a section's bytes cannot be written.
class CTnsSectionFault : public std::exception {
public:
    explicit CTnsSectionFault(TnsSection section) : m_section(section) {}
    TnsSection Section() const { return m_section; }
    const char* what() const noexcept override { return "network section not written"; }

private:
    TnsSection m_section;
};

}  // namespace mapclip
