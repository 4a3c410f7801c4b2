// A stable merge sort that stays inside its range whatever the comparison
// says. Orders taken from map data (names compared in the collation, texts
// after a bracket) need not be strict weak orders, and std::sort may then
// step outside the array; this sort cannot.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace mapclip {

// Sorts v by compare(a, b) < 0 meaning a before b; scratch is reused
// between calls.
template <typename T, typename Compare>
void SafeSort(std::vector<T>& v, Compare compare, std::vector<T>& scratch) {
    const size_t n = v.size();
    if (n < 2) return;
    scratch.resize(n);
    std::vector<T>* from = &v;
    std::vector<T>* to = &scratch;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                (*to)[k++] = compare((*from)[j], (*from)[i]) < 0 ? (*from)[j++] : (*from)[i++];
            while (i < mid) (*to)[k++] = (*from)[i++];
            while (j < hi) (*to)[k++] = (*from)[j++];
        }
        std::swap(from, to);
    }
    if (from != &v) v.swap(*from);
}

template <typename T, typename Compare>
void SafeSort(std::vector<T>& v, Compare compare) {
    std::vector<T> scratch;
    SafeSort(v, compare, scratch);
}

}  // namespace mapclip
