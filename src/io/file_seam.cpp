/*
 * Counts file operations by kind and can make a chosen one fail before it reaches the wrapped file
 * system. Counted calls first ask Allow, which advances the counter and compares it with the
 * chosen number; the others are forwarded directly. Files opened here are wrapped in CSeamFile, so
 * their writes pass Allow too. All counters live in one static state, which is how the static
 * FailAt and Count act on the seam that Files() returns.
 */
#include "io/file_seam.h"

#include <new>
#include <utility>

namespace mapclip {
namespace {

constexpr int kKinds = static_cast<int>(FileOp::Count_);

// Module-wide: the library runs one clip at a time per process.
struct SeamState {
    int count[kKinds] = {};
    int failAt[kKinds] = {};
    bool raise[kKinds] = {};
};

SeamState& State() {
    static SeamState state;
    return state;
}

// Counts one operation of the kind; false when it is the one chosen to fail.
bool Allow(FileOp op) {
    SeamState& s = State();
    const int k = static_cast<int>(op);
    ++s.count[k];
    // The counter is already advanced here, so 0 can stand for "no failure chosen". With failAt 3,
    // operations 1 and 2 pass, 3 fails and 4 passes again.
    if (s.failAt[k] == 0 || s.count[k] != s.failAt[k]) return true;
    if (s.raise[k]) throw std::bad_alloc();
    return false;
}

// A file opened through the seam: each write passes it.
class CSeamFile : public CWritableFile {
public:
    explicit CSeamFile(std::unique_ptr<CWritableFile> base) : m_base(std::move(base)) {}

    size_t Write(const void* data, size_t length) override {
        // An empty write returns before Allow, so it does not shift the numbering of later writes.
        if (length == 0) return 0;
        if (!Allow(FileOp::Write)) {
            // The wrapped file never sees the refused write and could still close successfully;
            // this flag makes Close report the failure.
            m_failed = true;
            return 0;
        }
        return m_base->Write(data, length);
    }
    bool PrintV(const char* format, std::va_list args) override {
        if (!Allow(FileOp::Write)) {
            m_failed = true;
            return false;
        }
        return m_base->PrintV(format, args);
    }
    int64_t Tell() override { return m_base->Tell(); }
    bool Seek(int64_t position) override { return m_base->Seek(position); }
    bool Close() override {
        // The wrapped Close stands first so that it runs even after a refused write; the other
        // order would skip it.
        const bool ok = m_base->Close() && !m_failed;
        m_failed = false;
        return ok;
    }

private:
    std::unique_ptr<CWritableFile> m_base;
    bool m_failed = false;
};

std::unique_ptr<CWritableFile> Wrap(std::unique_ptr<CWritableFile> file) {
    // A failed open must stay null for the caller instead of becoming a wrapper around nothing.
    if (!file) return nullptr;
    return std::make_unique<CSeamFile>(std::move(file));
}

}  // namespace

CFileSystem& Files() {
    static CFileSeam seam(os::SystemFiles());
    return seam;
}

std::unique_ptr<CWritableFile> CFileSeam::Create(const wchar_t* path, bool text) {
    if (!Allow(FileOp::Create)) return nullptr;
    return Wrap(m_base.Create(path, text));
}

std::unique_ptr<CWritableFile> CFileSeam::OpenForUpdate(const wchar_t* path) {
    // Counted as Create, so update opens and new files share one numbering.
    if (!Allow(FileOp::Create)) return nullptr;
    return Wrap(m_base.OpenForUpdate(path));
}

// Reading is not a fault this seam injects: a source that cannot be read
// is exercised with real files.
std::FILE* CFileSeam::OpenForReading(const wchar_t* path) {
    return m_base.OpenForReading(path);
}

os::Handle CFileSeam::OpenForMapping(const wchar_t* path, bool readOnly, OpenFailure& failure) {
    return m_base.OpenForMapping(path, readOnly, failure);
}

uint64_t CFileSeam::FileSize(os::Handle file) {
    return m_base.FileSize(file);
}

os::Handle CFileSeam::CreateMapping(os::Handle file, bool readOnly) {
    if (!Allow(FileOp::Map)) return os::kNoHandle;
    return m_base.CreateMapping(file, readOnly);
}

void* CFileSeam::MapView(os::Handle file, os::Handle mapping, bool readOnly, uint32_t offset, uint32_t length,
                         size_t& mappedLength) {
    if (!Allow(FileOp::View)) {
        mappedLength = 0;
        return nullptr;
    }
    return m_base.MapView(file, mapping, readOnly, offset, length, mappedLength);
}

void CFileSeam::UnmapView(void* view, size_t mappedLength) {
    m_base.UnmapView(view, mappedLength);
}

void CFileSeam::CloseHandle(os::Handle handle) {
    m_base.CloseHandle(handle);
}

bool CFileSeam::Copy(const std::wstring& source, const std::wstring& target) {
    return Allow(FileOp::Copy) && m_base.Copy(source, target);
}

bool CFileSeam::Rename(const wchar_t* from, const wchar_t* to) {
    return Allow(FileOp::Rename) && m_base.Rename(from, to);
}

bool CFileSeam::Remove(const wchar_t* path) {
    return Allow(FileOp::Remove) && m_base.Remove(path);
}

void CFileSeam::FailAt(FileOp op, int n) {
    SeamState& s = State();
    const int k = static_cast<int>(op);
    s.count[k] = 0;
    // A negative n counts as 0 and chooses no failure.
    s.failAt[k] = n < 0 ? 0 : n;
    s.raise[k] = false;
}

void CFileSeam::ExhaustMemoryAt(FileOp op, int n) {
    FailAt(op, n);
    // Set after FailAt, which clears the flag.
    State().raise[static_cast<int>(op)] = true;
}

int CFileSeam::Count(FileOp op) {
    return State().count[static_cast<int>(op)];
}

void CFileSeam::Reset() {
    State() = SeamState{};
}

}  // namespace mapclip
