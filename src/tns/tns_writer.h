// CTnsWriter: writes the cut-out map's .tns network file.
//
// Open maps the source map's .tns file and creates the target file; during
// the tile sweep AddTile records every base tile taken, with the record
// position pairs the base level writer reported for a clipped tile;
// Finalise processes the recorded tiles in order and writes the file
// section by section; Close closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/mem_mapped_file.h"
#include "io/out_file.h"
#include "mapclip.h"
#include "source/map_source.h"
#include "tns/tns_collector.h"
#include "tns/tns_format.h"
#include "tns/tns_results.h"
#include "tns/tns_source.h"

namespace mapclip {

// The phase counter of the tns finalisation, shown in the error file. It is
// module-wide and no run resets it.
extern int32_t m_errorInfo;

class CTnsWriter {
public:
    // The target path is held in a buffer of this many wide characters,
    // its terminating NUL included.
    static constexpr size_t kMaxPathLength = 1024;

    CTnsWriter();
    virtual ~CTnsWriter();

    CTnsWriter(const CTnsWriter&) = delete;
    CTnsWriter& operator=(const CTnsWriter&) = delete;

    uint16_t Open(const wchar_t* sourcePath, const wchar_t* targetPath, CMapSource* baseSource,
                  uint16_t classBound);
    // keptBytes: for a whole tile, how many bytes of the tile's records the
    // base level kept (links that stand for records past them then stand
    // for no record); -1 when the tile was kept entire.
    int32_t AddTile(uint32_t tileId, bool whole, int32_t count, const int32_t* oldRefs,
                    const int32_t* newRefs, int32_t keptBytes = -1);
    int32_t Finalise(ProgressCallback progress, int32_t firstFigure);
    uint16_t Close();
    const std::wstring& GetTargetPath() const { return m_targetPath; }
    // The part file the network is written to until it is complete.
    static constexpr const wchar_t* kPartSuffix = L".part";
    // True once Open created the target file (until Close).
    bool TargetOpen() const { return m_out.IsOpen(); }

    // The rest of the class is the writer's own.
private:
    // A source position a reference list does not hold.
    static constexpr uint16_t kNoPosition = 0xFFFF;
    static constexpr int32_t kUnresolved = -2;
    static constexpr uint32_t kNoPairSource = 0xFFFFFFFF;

    // One record of the new tile table, with what the writer needs to find
    // the tile's nodes again: its first source node, where its source
    // nodes' new numbers stand in m_nodes, and the tile of the new table
    // that each backward link-end code of its kept links designates.
    struct TileRecord {
        uint32_t tileId = 0;
        uint32_t firstNode = 0;
        uint32_t firstLink = 0;
        uint32_t pairStart = tns::kNoPairStart;
        uint16_t backX = 0;
        uint16_t backDiagonal = 0;
        uint16_t forwardX = 0;
        uint16_t forwardDiagonal = 0;
        uint32_t sourceFirstNode = 0;
        uint32_t nodesBegin = 0;  // entry of its first source node in m_nodes
        uint32_t nodeCount = 0;   // its source nodes
        // By link-end code (0: the tile itself): the index in m_tiles, -1
        // when that tile is not in the new file, kUnresolved when no link
        // asked.
        int32_t endTile[4] = {kUnresolved, kUnresolved, kUnresolved, kUnresolved};
    };
    // One entry of a node's reference list being built: the node at the
    // link's other end, the reference itself, and the position the
    // reference had in the source node's list (only known for nodes with a
    // pair list; it orders references to the same other node as the source
    // did). The node it belongs to is the list it stands in.
    struct RefSlot {
        uint32_t other;
        uint16_t reference;
        uint16_t sourcePosition;
    };
    // A kept node that has a pair list in the source. Its list is rebuilt
    // (or copied) once every node's reference list of the new file is
    // known: links of later tiles take part in those lists too.
    struct PairSource {
        uint64_t list = 0;                       // file offset of the source list
        uint32_t node = 0;                       // entry in m_nodes
        uint32_t tile = 0;                       // record in m_tiles
        uint32_t linksBegin = 0;                 // its source reference list, as links,
        uint32_t linksCount = 0;                 // in m_pairSourceLinks
        uint16_t pairOffset = tns::kNoPairList;  // of the new list, once built
        bool whole = false;                      // the node's tile was taken whole
    };
    // A link end of a kept link, resolved to the new file.
    struct KeptEnd {
        uint32_t newNode = 0;    // the node's new number
        uint32_t tileFirst = 0;  // the new number of its tile's first node
        size_t tile = 0;         // the tile's index in m_tiles
        uint32_t local = 0;      // the node's local index in its source tile
    };
    // The tile that one backward link-end code designates from the tile
    // being processed, found once per tile.
    struct EndCache {
        int32_t tile = kUnresolved;
        bool bounded = false;
        uint32_t bound = 0;  // local indices below this lie in the tile
    };
    // The source links of the tile that a forward reference code designates
    // from the tile being processed, found once per tile.
    struct LinksCache {
        bool known = false;
        CTnsSource::Range links;
    };

    void ResetState();

    // Tile processing.
    uint16_t ProcessCollectedTile();
    void ProcessTile(const CollectedTile& entry, size_t pairsBegin);
    void KeepWholeTileNodes(CTnsSource::Range nodes);
    void ChooseClippedTileNodes(uint32_t record, CTnsSource::Range nodes, uint32_t tileId);
    bool KeepsLinkEnds(uint32_t record, uint32_t link, int32_t& newA, int32_t& newB);
    void NumberNode();
    void AppendLinks(uint32_t record, CTnsSource::Range links, bool whole, bool& linksKept);
    void NotePairLists(uint32_t record, size_t nodesBegin, bool whole);
    void AppendRecordRefs(size_t keptBegin, const CollectedTile& tile, size_t pairsBegin);
    int32_t EndTileOf(uint32_t record, int code);
    uint32_t ReferencedLink(uint32_t record, uint16_t reference);
    int32_t NewNodeOfEnd(uint32_t record, int code, uint32_t local);

    // Finalisation.
    void ReserveTileLists();
    void LinkNeighbours();
    uint16_t BuildReferences();
    size_t LinksEnd(size_t tile) const;
    void ResolveEnds(size_t tile, uint32_t link, KeptEnd& a, KeptEnd& b, int& codeA, int& codeB) const;
    void ResolveEnd(size_t tile, int code, uint32_t local, KeptEnd& end) const;
    uint16_t SourcePosition(const KeptEnd& end, uint32_t link, int occurrence) const;
    void SortReferenceLists();
    void BuildPairLists();
    uint16_t WriteHeader();
    uint16_t WriteReferences();
    uint16_t WriteReferenceStarts();
    uint16_t WriteLinks();
    uint16_t WriteNodeAttributes();
    uint16_t WritePairLists();
    uint16_t WriteTileTable();
    uint16_t WriteTrailer();
    bool AtOffset(size_t headerField);
    void Write(const void* data, size_t length);
    class PieceWriter;

    std::wstring m_targetPath;
    // The file is written under a name of its own beside the target and
    // takes the target's name only when it is complete, so that the
    // network of an earlier cut stays until the new one is whole.
    std::wstring m_partPath;
    COutFile m_out;
    CMapSource* m_baseSource = nullptr;
    uint16_t m_linkClassLimit = 0;
    int32_t m_minX = 2147483647;
    int32_t m_maxY = -2147483647 - 1;
    int32_t m_maxX = -2147483647 - 1;
    int32_t m_minY = 2147483647;
    CMemMappedFile m_sourceFile;
    CTnsSource m_source;
    uint8_t m_header[tns::kHeaderSizeFull] = {};
    // Shared by the collection and the tile processing.
    CTnsTileFinder m_finder{m_source};
    uint32_t m_nodeCount = 0;
    uint32_t m_linkCount = 0;
    uint32_t m_pairTotal = 0;

    CTnsCollector m_collector;
    size_t m_cursor = 0;
    size_t m_pairCursor = 0;  // the first pair of the tile being processed

    // The tile being processed and the tiles its link ends designate.
    TileRecord m_current;
    EndCache m_ends[4];
    LinksCache m_referenced[4];

    // The new number of every source node of the tiles in m_tiles (-1:
    // dropped), tile after tile.
    std::vector<int32_t> m_nodes;
    // Of every kept link, in the new order: its source link and its
    // translated record reference.
    std::vector<uint32_t> m_keptLinks;
    std::vector<uint16_t> m_recordRefs;
    std::vector<uint8_t> m_pairBytes;
    std::vector<uint8_t> m_pairCounts;
    std::vector<TileRecord> m_tiles;
    // The pair source of each source node of m_nodes, kNoPairSource for
    // none.
    std::vector<uint32_t> m_pairSourceOf;
    // The reference section, node after node (left uninitialised: every
    // entry is placed once); m_refStarts counts each new node's references
    // while the tiles are processed and then holds the 1-based start of
    // each node's list and the closing entry.
    std::unique_ptr<RefSlot[]> m_refs;
    size_t m_refCount = 0;
    std::vector<uint32_t> m_refStarts;
    std::vector<PairSource> m_pairSources;
    std::vector<uint32_t> m_pairSourceLinks;

    bool m_finalised = false;
};

}  // namespace mapclip
