// The tile answer the end-to-end runs use to mix the three kinds: by the
// tile's host rectangle, some tiles clipped (1), some skipped (3), the rest
// taken whole (0).
#pragma once

#include <cstdint>

namespace mapclip::test {

inline int32_t MixedAnswer(int32_t left, int32_t bottom) {
    const int64_t k = (static_cast<int64_t>(left) / 1250) * 7 + bottom / 1250;
    return k % 5 == 0 ? 1 : (k % 7 == 0 ? 3 : 0);
}

}  // namespace mapclip::test
