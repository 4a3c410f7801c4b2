/*
 * Each callback logs its argument in the shared record before consulting the script, so a figure
 * that cancels is still recorded.
 */
#include "e2e/host.h"

namespace mapclip::test {

HostScript& Script() {
    static HostScript script;
    return script;
}

HostRecord& Record() {
    static HostRecord record;
    return record;
}

// Drops the script's functions too, so set answers after this call, not before.
void ResetHost() {
    Script() = HostScript{};
    Record() = HostRecord{};
}

int32_t MAPCLIP_CDECL HostTile(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    const ClipRect rect{left, top, right, bottom};
    Record().tiles.push_back(rect);
    return Script().answer ? Script().answer(rect) : 0;
}

MapClipBool MAPCLIP_CDECL HostProgress(int32_t figure) {
    Record().figures.push_back(figure);
    return Script().goOn ? (Script().goOn(figure) ? 1 : 0) : 1;
}

}  // namespace mapclip::test
