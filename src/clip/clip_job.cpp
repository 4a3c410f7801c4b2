#include "clip/clip_job.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "io/file_helpers.h"
#include "io/mem_mapped_file.h"
#include "io/out_file.h"
#include "io/platform.h"
#include "source/level_format.h"

namespace mapclip {

using namespace level;

namespace {

// A failure raised inside the run; Run catches it (and anything else) once.
struct RunFailure {};

void CopyText(char* field, size_t size, const char* text) {
    const size_t length = text ? strnlen(text, size - 1) : 0;
    if (length) std::memcpy(field, text, length);
    field[length] = 0;
}

// The run's figures 1 to 74 of the sweep: (k x 75) / total, truncated.
int32_t SweepFigure(int64_t k, int64_t total) { return static_cast<int32_t>(k * 75 / total); }

constexpr uint32_t kOv2Factor = 10;
constexpr uint32_t kOv1Factor = 100;

uint32_t OverviewTile(uint32_t tileId, uint32_t factor) {
    return TileIdOf(TileX(tileId) / factor, TileY(tileId) / factor);
}

// Status of a source level that cannot be opened, in the error file.
constexpr int32_t kSourceMissingCode = 3;

// Position lists start at the size hosts have always handed over; they grow
// when a tile keeps more lines.
constexpr size_t kPositionListSize = 1024;

// The run's hold on its target, from before its first write to its end.
class CTargetLock {
public:
    explicit CTargetLock(std::wstring path) : m_path(std::move(path)), m_lock(os::AcquireLock(m_path)) {}
    ~CTargetLock() { os::ReleaseLock(m_lock, m_path); }
    CTargetLock(const CTargetLock&) = delete;
    CTargetLock& operator=(const CTargetLock&) = delete;
    bool Held() const { return m_lock != os::kNoHandle; }

private:
    std::wstring m_path;
    os::Handle m_lock;
};

}  // namespace

CClipJob::CClipJob(const char* sourceDir, const char* sourceName, const char* targetDir, const char* targetName,
                   const char* visibleName, int32_t classThreshold, const ClipRect* region, bool rectMode,
                   int32_t /*reserved*/, TileCallback tileCallback, ProgressCallback progressCallback)
    : m_region(region),
      m_rectMode(rectMode),
      m_tileCallback(tileCallback),
      m_progressCallback(progressCallback),
      m_srcOv1(true),
      m_srcOv2(true),
      m_srcBin(true),
      m_writerOv1(classThreshold),
      m_writerOv2(classThreshold),
      m_writerBin(classThreshold) {
    CopyText(m_sourceDir, sizeof m_sourceDir, sourceDir);
    CopyText(m_sourceName, sizeof m_sourceName, sourceName);
    CopyText(m_targetDir, sizeof m_targetDir, targetDir);
    CopyText(m_targetName, sizeof m_targetName, targetName);
    CopyText(m_visibleName, sizeof m_visibleName, visibleName);
}

CClipJob::~CClipJob() = default;

namespace {

// A byte that would break a line of the descriptor or be no text at all.
bool HoldsControlCharacter(const char* text) {
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F) return true;
    }
    return false;
}

}  // namespace

bool CClipJob::ArgumentsFit(const char* sourceDir, const char* sourceName, const char* targetDir,
                            const char* targetName, const char* visibleName) {
    if (!sourceDir || !sourceName || !targetDir || !targetName || !visibleName) return false;
    // An empty base name would make files of bare extensions (".bin").
    if (!*sourceName || !*targetName) return false;
    const size_t sd = strnlen(sourceDir, kPathBuffer), sn = strnlen(sourceName, kPathBuffer);
    const size_t td = strnlen(targetDir, kPathBuffer), tn = strnlen(targetName, kPathBuffer);
    if (sd >= kPathBuffer || sn >= kPathBuffer || td >= kPathBuffer || tn >= kPathBuffer) return false;
    if (strnlen(visibleName, kVisibleNameBuffer) >= kVisibleNameBuffer) return false;
    // Every path of the run is folder + name + an extension of up to four
    // characters, in a buffer of 1024.
    if (sd + sn + kLongestExtension >= kPathBuffer || td + tn + kLongestExtension >= kPathBuffer) return false;
    // The display name and the source's path are written into the
    // descriptor, one a line.
    return !HoldsControlCharacter(visibleName) && !HoldsControlCharacter(sourceDir) &&
           !HoldsControlCharacter(sourceName);
}

std::string CClipJob::SourcePath(const char* extension) const {
    return std::string(m_sourceDir) + m_sourceName + extension;
}

std::string CClipJob::TargetPath(const char* extension) const {
    return std::string(m_targetDir) + m_targetName + extension;
}

bool CClipJob::Report(int32_t figure) {
    const bool goOn = m_progressCallback ? m_progressCallback(figure) != 0 : true;
    m_cancelled = !goOn;
    return goOn;
}

ClipRect CClipJob::TileRect(uint32_t tileId) const {
    const int64_t i = TileX(tileId), j = TileY(tileId);
    int64_t x0 = ((i - 4380) * 250 + m_originX) * 5;
    int64_t y0 = ((j + 300) * 250 + m_originY) * 5;
    if (m_originX == kShiftedOriginX) {
        x0 += 675000;
        y0 -= 7875000;
    }
    auto as32 = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); };
    return ClipRect{as32(x0), as32(y0 + 1250), as32(x0 + 1250), as32(y0)};
}

GridRange CClipJob::GridRect(const ClipRect* rect) const {
    GridRange r;
    if (!rect) {
        const int32_t* extent = m_srcBin.Extent();
        r.firstI = extent[0] / 250;
        r.lastJ = extent[1] / 250;
        r.lastI = extent[2] / 250;
        r.firstJ = extent[3] / 250;
        return r;
    }
    const bool shifted = m_originX == kShiftedOriginX;
    auto gx = [&](int64_t x) { return ((shifted ? x - 675000 : x) + 5475000) / 5 - m_originX; };
    auto gy = [&](int64_t y) { return ((shifted ? y + 7875000 : y) - 375000) / 5 - m_originY; };
    r.firstI = static_cast<int32_t>(gx(rect->left) / 250);
    r.lastJ = static_cast<int32_t>(gy(rect->top) / 250);
    r.lastI = static_cast<int32_t>(gx(rect->right) / 250);
    r.firstJ = static_cast<int32_t>(gy(rect->bottom) / 250);
    return r;
}

bool CClipJob::OpenSourceLevels() {
    m_srcOv1.Open(os::Widen(SourcePath(".ov1").c_str()).c_str(), 100, true);
    m_srcOv2.Open(os::Widen(SourcePath(".ov2").c_str()).c_str(), 10, true);
    m_srcBin.Open(os::Widen(SourcePath(".bin").c_str()).c_str(), 1, true);
    return m_srcOv1.View() && m_srcOv2.View() && m_srcBin.View();
}

bool CClipJob::PrepareWriters() {
    m_writerOv1.Prepare(os::Widen(TargetPath(".ov1").c_str()).c_str(), &m_srcOv1, 100);
    m_writerOv2.Prepare(os::Widen(TargetPath(".ov2").c_str()).c_str(), &m_srcOv2, 10);
    m_writerBin.Prepare(os::Widen(TargetPath(".bin").c_str()).c_str(), &m_srcBin, 1);
    m_srcBin.Origin(m_originX, m_originY);
    // A missing or unreadable source .tns is not examined here: the run
    // fails with it when the network is written. A target that cannot be
    // created ends the run at once.
    m_tnsWriter.Open(os::Widen(SourcePath(".tns").c_str()).c_str(), os::Widen(TargetPath(".tns").c_str()).c_str(),
                     &m_srcBin, 3);
    return m_tnsWriter.TargetOpen();
}

void CClipJob::CloseAll() {
    m_writerOv1.Release();
    m_writerOv2.Release();
    m_writerBin.Release();
    m_tnsWriter.Close();
    m_srcOv1.Close();
    m_srcOv2.Close();
    m_srcBin.Close();
}

void CClipJob::WriteErrorFile(int32_t lastResult, int32_t linf, int32_t lstep, int32_t lrep, int32_t tid) {
    COutFile file;
    if (!file.Create(os::Widen(TargetPath(".err").c_str()).c_str(), true)) return;
    file.Print("Fehlercode: %i,  linf: %i,  lstep: %i,   lrep: %i,   tid: %i\nm_errorInfo=%li",
               static_cast<int>(static_cast<int16_t>(lastResult & 0xFFFF)), linf, lstep, lrep, tid,
               static_cast<long>(m_errorInfo));
    file.Close();
}

int32_t CClipJob::Run() {
    // A target that would write over the source, through a link or into
    // something that is no file is refused before anything is written.
    if (!TargetIsSafe()) return kClipFailed;
    // One run per target, in any process: a target another run is writing
    // belongs to that run, so a second one writes nothing, not even an
    // error file.
    CTargetLock lock(os::Widen(TargetPath(".lock").c_str()));
    if (!lock.Held()) return kClipFailed;
    int32_t linf = 0, lstep = -1, lrep = -1, tid = 0;
    int32_t last = 0;
    int32_t result = kClipDone;
    m_cancelled = false;
    PositionPairs pairs;
    pairs.source.reserve(kPositionListSize);
    pairs.target.reserve(kPositionListSize);
    try {
        // Every check that can refuse the call comes before the first
        // target file is created, so that a refused call leaves an earlier
        // cut as it was.
        linf = 0;
        // The later steps need all three source levels. A network file
        // larger than its 32-bit offsets address is as malformed as such
        // a level, and refused before anything is written.
        if (!OpenSourceLevels() ||
            GetFileSizeByName(os::Widen(SourcePath(".tns").c_str()).c_str()) > static_cast<int64_t>(kMaxMapFileSize)) {
            last = kSourceMissingCode;
            throw RunFailure{};
        }
        linf = 1;
        if (m_srcBin.IsCutOut()) {
            CloseAll();
            return kClipStopped;
        }
        // The set-up goes on: the writers, and the target .tns file.
        linf = 0;
        if (!PrepareWriters()) {
            last = kTnsOpenFailed;
            throw RunFailure{};
        }
        linf = 2;
        m_writerOv1.AttachHeader(m_srcOv1.View());
        linf = 3;
        m_writerOv2.AttachHeader(m_srcOv2.View());
        linf = 4;
        m_writerBin.AttachHeader(m_srcBin.View());
        // Overview 1 copies its name texts before its prefix table, the
        // others the other way round: each pass writes a part file of its
        // own, so the order changes no byte, only which creation or write
        // a failure meets first, and the error file's step says so.
        linf = 5, m_writerOv1.CopyNameTexts();
        linf = 6, m_writerOv1.CopyPrefixTable();
        linf = 7, m_writerOv1.CopyTownIndex();
        linf = 8, m_writerOv1.CopyStreetIndex();
        linf = 9, m_writerOv2.CopyPrefixTable();
        linf = 10, m_writerOv2.CopyNameTexts();
        linf = 11, m_writerOv2.CopyTownIndex();
        linf = 12, m_writerOv2.CopyStreetIndex();
        linf = 13, m_writerBin.CopyPrefixTable();
        linf = 14, m_writerBin.CopyNameTexts();
        linf = 15, m_writerBin.CopyTownIndex();
        linf = 16, m_writerBin.CopyStreetIndex();

        const GridRange range = GridRect(m_rectMode ? m_region : nullptr);
        const int64_t nx = static_cast<int64_t>(range.lastI) - range.firstI + 1;
        const int64_t ny = static_cast<int64_t>(range.lastJ) - range.firstJ + 1;
        const int64_t total = nx > 0 && ny > 0 ? nx * ny : 0;
        for (int64_t i = range.firstI; total > 0 && i <= range.lastI && !m_cancelled; ++i) {
            for (int64_t j = range.firstJ; j <= range.lastJ && !m_cancelled; ++j) {
                tid = static_cast<int32_t>(i * kTileIdFactor + j);
                const auto id = static_cast<uint32_t>(tid);
                const int32_t figure = SweepFigure((i - range.firstI) * ny + (j - range.firstJ), total);
                int32_t answer = 2;
                bool ask = true;
                if (figure > m_lastProgress) {
                    m_lastProgress = figure;
                    ask = Report(figure);
                }
                if (ask) {
                    const ClipRect rect = TileRect(id);
                    answer = m_tileCallback(rect.left, rect.top, rect.right, rect.bottom);
                }
                lrep = answer;
                if (answer == 0 || (answer == 1 && !m_rectMode)) {
                    const bool whole = answer == 0;
                    lstep = 1, last = m_writerOv1.ProcessTile(OverviewTile(id, kOv1Factor), true, nullptr);
                    lstep = 2, last = m_writerOv2.ProcessTile(OverviewTile(id, kOv2Factor), true, nullptr);
                    lstep = 3, last = m_writerBin.ProcessTile(id, whole, whole ? nullptr : &pairs);
                    lstep = 4;
                    // A whole base tile whose walk ended early at a record
                    // above class 6 did not keep the records after it.
                    const int32_t kept = m_writerBin.LastTileEntire() ? -1 : std::max(0, m_writerBin.LastTileBytes());
                    last = whole ? m_tnsWriter.AddTile(id, true, 0, nullptr, nullptr, kept)
                                 : m_tnsWriter.AddTile(id, false, pairs.count, pairs.source.data(),
                                                       pairs.target.data());
                    lstep = 5;
                } else if (answer == 2) {
                    result = kClipStopped;
                    m_cancelled = true;
                }
            }
        }

        // A level that could not be written whole (a part, a tile or one of
        // its index files lost) leaves no map to report as done.
        auto finalise = [&last](CLevelWriter& writer) {
            const int32_t status = writer.Finalise();
            if ((status & 0xFFFF) != 0) {
                last = status;
                throw RunFailure{};
            }
        };
        if (!m_cancelled) {
            linf = 17;
            finalise(m_writerOv1);
            m_lastProgress = 77;
            Report(77);
            os::PumpMessages(true);
        }
        if (!m_cancelled) {
            linf = 18;
            m_lastProgress = 78;
            Report(78);
            finalise(m_writerOv2);
            os::PumpMessages(true);
        }
        if (!m_cancelled) {
            linf = 19;
            m_lastProgress = 79;
            Report(79);
            finalise(m_writerBin);
            os::PumpMessages(true);
        }
        if (!m_cancelled) {
            linf = 20;
            last = m_tnsWriter.Finalise(m_progressCallback, 80);
            if ((last & 0xFFFF) != 0) throw RunFailure{};
            Report(99);
        }
        linf = 21;
        CloseAll();
        if (m_cancelled) return result;
        linf = 22;
        if (WriteDescriptor() != 0) return kClipNoDescriptor;
        linf = 23;
        return CopySideFiles();
    } catch (...) {
        WriteErrorFile(last, linf, lstep, lrep, tid);
        CloseAll();
        return kClipFailed;
    }
}

}  // namespace mapclip
