// The fault-injecting wrapper around the platform's file system: the one
// that Files() hands out. Every creation, write, mapping, copy, rename and
// removal passes it once, whatever the system needs to perform it, so the
// counts are the same on every build. In normal use it only counts; a test
// can choose the Nth operation of a kind to fail, which is how disk-full and
// I/O errors are exercised without a faulty disk. An operation made to fail
// does not reach the system. It may also be made to raise, as an operation
// that runs out of memory does.
#pragma once

#include "io/file_system.h"

namespace mapclip {

class CFileSeam : public CFileSystem {
public:
    explicit CFileSeam(CFileSystem& base) : m_base(base) {}

    std::unique_ptr<CWritableFile> Create(const wchar_t* path, bool text) override;
    std::unique_ptr<CWritableFile> OpenForUpdate(const wchar_t* path) override;
    std::FILE* OpenForReading(const wchar_t* path) override;
    os::Handle OpenForMapping(const wchar_t* path, bool readOnly, OpenFailure& failure) override;
    uint64_t FileSize(os::Handle file) override;
    os::Handle CreateMapping(os::Handle file, bool readOnly) override;
    void* MapView(os::Handle file, os::Handle mapping, bool readOnly, uint32_t offset, uint32_t length,
                  size_t& mappedLength) override;
    void UnmapView(void* view, size_t mappedLength) override;
    void CloseHandle(os::Handle handle) override;
    bool Copy(const std::wstring& source, const std::wstring& target) override;
    bool Rename(const wchar_t* from, const wchar_t* to) override;
    bool Remove(const wchar_t* path) override;

    // Makes the nth (1-based) operation of the kind from now on fail; 0 stops
    // failing. Resets the count of that kind.
    static void FailAt(FileOp op, int n);
    // As FailAt, but the chosen operation raises std::bad_alloc, as memory
    // exhausted inside it would.
    static void ExhaustMemoryAt(FileOp op, int n);

    // Operations of the kind counted since the last Reset or FailAt.
    static int Count(FileOp op);

    // Clears all counts and choices.
    static void Reset();

private:
    CFileSystem& m_base;
};

}  // namespace mapclip
