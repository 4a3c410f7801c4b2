// The model of the new file: resolving a kept link's ends to the new file.
#include "tns/tns_model.h"

namespace mapclip {

using namespace tns;

// The end's tile is the tile itself or the earlier tile of the new table
// that its code designated when the tile was processed, and its node was
// kept there.
void TnsModel::ResolveEnd(size_t tile, int code, uint32_t local, TnsKeptEnd& end) const {
    const int32_t index = code == kCodeSelf ? static_cast<int32_t>(tile) : tiles[tile].endTile[code - 1];
    if (index < 0 || static_cast<size_t>(index) > tile) throw CTnsSourceFault();
    const TnsTileRecord& t = tiles[static_cast<size_t>(index)];
    if (local >= t.nodeCount) throw CTnsSourceFault();
    const int32_t node = nodes[t.nodesBegin + local];
    if (node < 0) throw CTnsSourceFault();
    end.newNode = static_cast<uint32_t>(node);
    end.tileFirst = t.firstNode;
    end.tile = static_cast<size_t>(index);
    end.local = local;
}

void TnsModel::ResolveEnds(const CTnsSource& source, size_t tile, uint32_t link, TnsKeptEnd& a, TnsKeptEnd& b,
                           int& codeA, int& codeB) const {
    const uint8_t* bytes = source.Link(link);
    const uint16_t endA = LoadU16(bytes + kLinkOffEndA);
    const uint16_t endB = LoadU16(bytes + kLinkOffEndB);
    codeA = endA & kLinkCodeMask;
    codeB = LoadU16(bytes + kLinkOffEndBTile) & kLinkCodeMask;
    ResolveEnd(tile, codeA, (endA >> kLinkEndALocalShift) & kLinkNodeLocalMask, a);
    ResolveEnd(tile, codeB, endB >> kLinkEndBLocalShift, b);
}

}  // namespace mapclip
