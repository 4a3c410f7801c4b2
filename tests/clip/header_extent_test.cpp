// The rule that keeps a source's header from making the sweep ask about far
// more grid places than its levels hold: no level's header may reach more
// than one overview-1 tile (100 base tiles) beyond the tiles of all three.
#include <gtest/gtest.h>

#include "source/level_format.h"
#include "source/level_validate.h"

namespace mapclip {
namespace {

using level::TileIdOf;

// Three levels as a sample map has them: base tiles 2000..2033 x 5000..5033,
// their overview tiles, each header exactly its tiles' bounds.
struct Spans {
    LevelSpan s[3];
    Spans() {
        const int32_t scales[3] = {1, 10, 100};
        for (int k = 0; k < 3; ++k) {
            const int32_t f = scales[k];
            const int32_t bounds[4] = {2000 / f, 5000 / f, 2033 / f, 5033 / f};
            for (int32_t x = bounds[0]; x <= bounds[2]; ++x)
                for (int32_t y = bounds[1]; y <= bounds[3]; ++y)
                    AddTileToSpan(s[k], TileIdOf(static_cast<uint32_t>(x), static_cast<uint32_t>(y)), f);
            SetHeaderOfSpan(s[k], bounds, f);
        }
    }
};

TEST(HeaderExtent, AHeaderMayReachOneOverviewTileBeyondTheTilesOfAllLevels) {
    // The overview-1 tile (20, 50) covers base tiles 2000..2099 x 5000..5099.
    const struct {
        const char* what;
        int level;
        int32_t bounds[4];  // in the level's tile indexes
        int far;            // the level found reaching too far, -1 for none
    } cases[] = {
        {"the headers as written", 0, {2000, 5000, 2033, 5033}, -1},
        {"the base header up to the margin", 0, {1900, 4900, 2199, 5199}, -1},
        {"the base header a tile past it", 0, {1900, 4900, 2200, 5199}, 0},
        {"the base header a tile below it", 0, {2000, 4899, 2033, 5033}, 0},
        {"the base header over the whole grid", 0, {0, 0, 99999, 99999}, 0},
        {"inverted bounds, one far off", 0, {99999, 5000, 0, 5033}, 0},
        {"a minimum whose top byte is damaged", 0, {0x090007D0, 5000, 2033, 5033}, 0},
        {"overview 2 a tile of its own past the margin", 1, {200, 500, 220, 503}, 1},
        {"overview 1 up to the margin", 2, {19, 49, 21, 51}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Spans spans;
        SetHeaderOfSpan(spans.s[c.level], c.bounds, c.level == 0 ? 1 : c.level == 1 ? 10 : 100);
        EXPECT_EQ(FarReachingHeader(spans.s, 3), c.far);
    }
    // Without a tile in any level, a header may span no more than twice
    // the margin.
    LevelSpan empty[3];
    const int32_t small[4] = {0, 0, 199, 199}, wide[4] = {0, 0, 200, 0};
    SetHeaderOfSpan(empty[0], small, 1);
    EXPECT_EQ(FarReachingHeader(empty, 3), -1);
    SetHeaderOfSpan(empty[0], wide, 1);
    EXPECT_EQ(FarReachingHeader(empty, 3), 0);
}

}  // namespace
}  // namespace mapclip
