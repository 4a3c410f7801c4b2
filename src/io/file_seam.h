// The one seam through which the library creates files, writes to them and
// maps them. In normal use it only counts; a test can choose the Nth
// operation of a kind to fail, which is how disk-full and I/O errors are
// exercised without a faulty disk.
#pragma once

namespace mapclip {

enum class FileOp { Create, Write, Map, Count_ };

class CFileSeam {
public:
    // Counts one operation of the kind; false when it is the one chosen to
    // fail.
    static bool Allow(FileOp op);

    // Makes the nth (1-based) operation of the kind from now on fail; 0 stops
    // failing. Resets the count of that kind.
    static void FailAt(FileOp op, int n);

    // Operations of the kind counted since the last Reset or FailAt.
    static int Count(FileOp op);

    // Clears all counts and choices.
    static void Reset();
};

}  // namespace mapclip
