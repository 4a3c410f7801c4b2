/*
 * Counts file operations by kind in one process-wide state and refuses the one chosen by number.
 */
#include "io/file_seam.h"

namespace mapclip {
namespace {

constexpr int kKinds = static_cast<int>(FileOp::Count_);

// Module-wide: the library runs one clip at a time per process.
struct SeamState {
    int count[kKinds] = {};
    int failAt[kKinds] = {};
};

SeamState& State() {
    static SeamState state;
    return state;
}

}  // namespace

bool CFileSeam::Allow(FileOp op) {
    SeamState& s = State();
    const int k = static_cast<int>(op);
    // Counting comes before the comparison, so FailAt(FileOp::Write, 3) passes two writes, refuses
    // the third and passes the fourth.
    ++s.count[k];
    return s.failAt[k] == 0 || s.count[k] != s.failAt[k];
}

void CFileSeam::FailAt(FileOp op, int n) {
    SeamState& s = State();
    const int k = static_cast<int>(op);
    s.count[k] = 0;
    // A stored 0 means no failure; negative numbers become 0 too.
    s.failAt[k] = n < 0 ? 0 : n;
}

int CFileSeam::Count(FileOp op) { return State().count[static_cast<int>(op)]; }

void CFileSeam::Reset() { State() = SeamState{}; }

}  // namespace mapclip
