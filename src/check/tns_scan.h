// CTnsScan: one .tns network file opened for checking, with what the checks
// decoded from it (tile records, links with their end nodes, nodes with
// their reference lists and pair lists), and the checks of the file on its
// own and against its base level.
//
// The file is read through a read-only mapping and bounds-checked views
// only. Counts and offsets come from the file, so nothing is allocated or
// read on their word: a section is decoded only once it is known to lie in
// the file, and a check that depends on a part found broken is skipped
// rather than run on numbers that mean nothing. Findings go to the report,
// each prefixed with the file's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check/map_kind.h"
#include "check/progress.h"
#include "check/report.h"
#include "io/bytes.h"
#include "io/mem_mapped_file.h"

namespace mapclip::check {

class CLevelScan;

struct TnsTileRecord {
    uint32_t tileId = 0;
    uint32_t firstNode = 0;
    uint32_t firstLink = 0;
    uint32_t pairStart = 0;
    uint16_t backX = 0;
    uint16_t backDiagonal = 0;
    uint16_t forwardX = 0;
    uint16_t forwardDiagonal = 0;
    // The record's nodes and links: from its first up to the next record's
    // first (empty when that is lower).
    uint32_t nodeEnd = 0;
    uint32_t linkEnd = 0;
};

struct TnsLinkRecord {
    uint32_t tile = 0;  // the record that holds it
    uint16_t recordRef = 0;
    uint8_t linkClass = 0;
    int codeA = 0;
    int codeB = 0;
    uint16_t localA = 0;
    uint16_t localB = 0;
    // The words at 2, 4 and 6 without code, local node and class: the bits
    // the writer carries.
    uint16_t carriedA = 0;
    uint16_t carriedB = 0;
    uint16_t carriedTile = 0;
    // The records its ends' codes reach and the nodes there; -1 when the
    // code or local index reaches none.
    int64_t tileA = -1;
    int64_t tileB = -1;
    int64_t nodeA = -1;
    int64_t nodeB = -1;
};

struct TnsNodeRecord {
    uint32_t tile = 0;
    uint16_t attribute = 0;
    // 0-based positions [refBegin, refEnd) of its references (valid when
    // the reference starts are).
    uint32_t refBegin = 0;
    uint32_t refEnd = 0;
    int64_t pairList = -1;  // file offset of its pair list's count byte
};

// "link 7 (local 2 of tile 200005000 (x 2000, y 5000))".
std::string TnsPlace(const char* what, uint64_t number, uint64_t local, uint32_t tileId);

class CTnsScan {
public:
    // kind: the rules the file is held to (a network file does not say
    // which kind of map it belongs to; its base level does).
    CTnsScan(const std::wstring& path, Report& report, MapKind kind = MapKind::Source);

    CTnsScan(const CTnsScan&) = delete;
    CTnsScan& operator=(const CTnsScan&) = delete;

    // Maps the file and checks everything it says of itself. False when it
    // cannot be read as a network at all (missing, shorter than its header,
    // sections that do not fit): nothing else can then be checked.
    bool Check();
    // Told of the bytes the checks have gone through.
    void SetProgress(CCheckProgress* progress) { m_progress = progress; }
    // Every link's nonzero record reference against the base level: the
    // 1-based start of a line record in the base tile of the link's tile.
    // Links marked in skip (when given) are left out: their references were
    // judged otherwise.
    void CheckRecordReferences(const CLevelScan& base, const std::vector<bool>* skip = nullptr);

    const std::string& Name() const { return m_name; }
    ByteView Bytes() const { return m_bytes; }
    bool FullLayout() const { return m_full; }
    uint32_t HeaderSize() const;
    // False when the tile table, the links or the reference lists were found
    // too broken to decode; the comparisons of a clip then stop.
    bool Decoded() const { return m_decoded; }

    const std::vector<TnsTileRecord>& Tiles() const { return m_tiles; }  // the closing record not included
    const std::vector<TnsLinkRecord>& Links() const { return m_links; }
    const std::vector<TnsNodeRecord>& Nodes() const { return m_nodes; }
    // The link each reference names, -1 when it names none.
    const std::vector<int64_t>& ReferencedLinks() const { return m_refLinks; }
    // The record of a TileId, -1 when none.
    int64_t RecordOf(uint32_t tileId) const;
    // The pair bytes of a node's list (count byte first), empty when none.
    ByteView PairList(uint32_t node) const;

    // File offsets of tile record r, link m, node g's attribute and
    // reference p, for findings.
    uint64_t TileRecordAt(uint64_t r) const;
    uint64_t LinkAt(uint64_t m) const;
    uint64_t NodeAt(uint64_t g) const;
    uint64_t ReferenceAt(uint64_t p) const;

    // The finding added, for its offset and values; its file is this one.
    Finding& Error(const std::string& what);
    Finding& Note(const std::string& what);

private:
    // A section as the header places it and the counts size it (the pair
    // section as its lists are found), for the check that no two overlap.
    struct Section {
        const char* name;
        uint64_t offset;
        uint64_t size;
    };
    // Their places in m_sections: the header first, then in the order of
    // their offset fields, then (full layout) the trailer.
    static constexpr size_t kReferenceSection = 1;
    static constexpr size_t kStartSection = 2;
    static constexpr size_t kLinkSection = 3;
    static constexpr size_t kPairSection = 5;
    static constexpr size_t kTableSection = 6;

    bool ReadHeader();
    void CheckWrittenHeader(const uint64_t (&sizes)[4], const uint32_t (&offsets)[6]);
    // No two sections that hold bytes may share one: a reader takes each
    // byte for what its section makes it.
    void CheckOverlaps();
    void CheckPairSectionOverlaps();
    void ReportOverlap(const Section& a, const Section& b);
    // Counts bytes more of the file as gone through.
    void ReportProgress(uint64_t bytes);
    bool ReadTileTable();
    void CheckSteps();
    void ReadLinks();
    bool ReadReferenceStarts();
    void CheckReferences();
    void CheckPairLists();
    void CheckTrailer();
    // The record a backward (links) or forward (references) code reaches
    // from record r; -1 when it reaches none.
    int64_t Backward(uint32_t r, int code) const;
    int64_t Forward(uint32_t r, int code) const;
    std::string TileText(uint32_t r) const;

    std::wstring m_path;
    std::string m_name;
    Report& m_report;
    CMemMappedFile m_file;
    ByteView m_bytes;
    bool m_cutOut = false;
    bool m_full = false;
    bool m_decoded = false;
    CCheckProgress* m_progress = nullptr;
    uint64_t m_progressed = 0;

    // Header.
    uint32_t m_linkCount = 0;
    uint32_t m_nodeCount = 0;
    uint32_t m_pairBytes = 0;
    uint32_t m_tileCount = 0;
    uint32_t m_references = 0;
    uint32_t m_referenceStarts = 0;
    uint32_t m_linkSection = 0;
    uint32_t m_attributes = 0;
    uint32_t m_pairs = 0;
    uint32_t m_tileTable = 0;
    uint32_t m_trailerCount = 0;
    uint32_t m_trailer = 0;

    std::vector<Section> m_sections;
    // The end of the room the pair lists may take.
    uint64_t m_pairLimit = 0;

    std::vector<TnsTileRecord> m_tiles;
    std::vector<TnsLinkRecord> m_links;
    std::vector<TnsNodeRecord> m_nodes;
    std::vector<int64_t> m_refLinks;
};

}  // namespace mapclip::check
