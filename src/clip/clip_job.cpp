#include "clip/clip_job.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "clip/error_file.h"
#include "io/file_helpers.h"
#include "io/file_views.h"
#include "io/mem_mapped_file.h"
#include "io/out_file.h"
#include "io/platform.h"
#include "source/checked_bytes.h"
#include "source/level_format.h"
#include "source/level_validate.h"
#include "tns/tns_validate.h"

namespace mapclip {

using namespace level;

namespace {

// A failure that ends the run, with the status the error file shows; Run
// raises it where a step fails and catches it once.
struct RunFailure {
    Status status;
};

void CopyText(char* field, size_t size, const char* text) {
    const size_t length = text ? strnlen(text, size - 1) : 0;
    if (length) std::memcpy(field, text, length);
    field[length] = 0;
}

// The run's figures 1 to 74 of the sweep: (k x 75) / total, truncated.
int32_t SweepFigure(int64_t k, int64_t total) {
    return static_cast<int32_t>(k * 75 / total);
}

uint32_t OverviewTile(uint32_t tileId, int level) {
    const auto scale = static_cast<uint32_t>(grid::kLevels[level].scale);
    return TileIdOf(TileX(tileId) / scale, TileY(tileId) / scale);
}

// The network of a clipped tile keeps its links of the classes below this
// bound (0 to 2).
constexpr uint16_t kClippedLinkClassBound = 3;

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

CClipJob::CClipJob(const char* sourceDir, const char* sourceName, const char* targetDir,
                   const char* targetName, const char* visibleName, int32_t classThreshold,
                   const ClipRect* region, bool rectMode, int32_t /*reserved*/, TileCallback tileCallback,
                   ProgressCallback progressCallback)
    : m_region(region),
      m_rectMode(rectMode),
      m_tileCallback(tileCallback),
      m_progressCallback(progressCallback),
      m_writers{CLevelWriter(classThreshold), CLevelWriter(classThreshold), CLevelWriter(classThreshold)} {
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
    if (sd + sn + kLongestExtension >= kPathBuffer || td + tn + kLongestExtension >= kPathBuffer)
        return false;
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
    const grid::HostCoordinates corner =
        grid::HostOf(i * grid::kTileUnits, j * grid::kTileUnits, m_originX, m_originY);
    auto as32 = [](int64_t v) {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    };
    return ClipRect{as32(corner.x), as32(corner.y + grid::kHostTile), as32(corner.x + grid::kHostTile),
                    as32(corner.y)};
}

GridRange CClipJob::GridRect(const ClipRect* rect) const {
    using namespace grid;
    GridRange r;
    if (!rect) {
        // The extent is in level units.
        constexpr auto tile = static_cast<int32_t>(kTileUnits);
        const int32_t* extent = m_sources[kBaseLevel].Extent();
        r.firstI = extent[0] / tile;
        r.lastJ = extent[1] / tile;
        r.lastI = extent[2] / tile;
        r.firstJ = extent[3] / tile;
        return r;
    }
    const bool shifted = m_originX == kShiftedOriginX;
    auto gx = [&](int64_t x) {
        return ((shifted ? x - kShiftX : x) + kColumnShiftHost) / kHostPerUnit - m_originX;
    };
    auto gy = [&](int64_t y) {
        return ((shifted ? y - kShiftY : y) - kRowShiftHost) / kHostPerUnit - m_originY;
    };
    r.firstI = static_cast<int32_t>(gx(rect->left) / kTileUnits);
    r.lastJ = static_cast<int32_t>(gy(rect->top) / kTileUnits);
    r.lastI = static_cast<int32_t>(gx(rect->right) / kTileUnits);
    r.firstJ = static_cast<int32_t>(gy(rect->bottom) / kTileUnits);
    return r;
}

Status CClipJob::OpenSourceLevels() {
    Status failed;
    for (int k : kRunOrder) {
        const grid::LevelFile& level = grid::kLevels[k];
        const Status status =
            m_sources[k].Open(os::Widen(SourcePath(level.suffix).c_str()).c_str(), level.scale, true);
        if (!m_sources[k].IsOpen() && failed.Ok()) failed = status.Ok() ? kSourceCannotOpen : status;
    }
    if (!failed.Ok()) return failed;
    // Everything the readers rely on that costs no walk over the records,
    // before anything is written: a level that does not fit its own offsets
    // is one that cannot be opened, and so is a header that would have the
    // sweep ask the host about far more grid places than the levels hold.
    LevelSpan spans[grid::kLevelCount];
    for (int k : kRunOrder) {
        CCheckedViewedFile bytes(m_sources[k].LevelFile());
        if (!ValidateLevel(bytes, grid::kLevels[k].scale, spans[k])) return kSourceCannotOpen;
    }
    if (FarReachingHeader(spans, grid::kLevelCount) >= 0) return kSourceCannotOpen;
    return ValidateSourceNetwork();
}

Status CClipJob::ValidateSourceNetwork() const {
    // A missing network (or something that is no file in its place) is met
    // when the network is written, as it always was.
    const std::wstring path = os::Widen(SourcePath(".tns").c_str());
    if (os::InspectPath(path) != os::PathKind::Regular) return kSourceOk;
    if (GetFileSizeByName(path.c_str()) > static_cast<int64_t>(kMaxMapFileSize)) return kNetworkDoesNotFit;
    CViewedFile file;
    if (!file.Open(path.c_str(), true)) return kNetworkDoesNotFit;
    CCheckedViewedFile bytes(file);
    return ValidateTns(bytes) ? kSourceOk : kNetworkDoesNotFit;
}

Status CClipJob::PrepareWriters() {
    for (int k : kRunOrder) {
        const grid::LevelFile& level = grid::kLevels[k];
        const Status status = m_writers[k].Prepare(os::Widen(TargetPath(level.suffix).c_str()).c_str(),
                                                   &m_sources[k], level.scale);
        if (!status.Ok()) return status;
    }
    CMapSource& base = m_sources[grid::kBaseLevel];
    base.Origin(m_originX, m_originY);
    // A missing or unreadable source .tns is not examined here: the run
    // fails with it when the network is written. A target that cannot be
    // created ends the run at once.
    const Status opened =
        m_tnsWriter.Open(os::Widen(SourcePath(".tns").c_str()).c_str(),
                         os::Widen(TargetPath(".tns").c_str()).c_str(), &base, kClippedLinkClassBound);
    if (!m_tnsWriter.TargetOpen()) return opened.Ok() ? kTnsOpenFailed : opened;
    return kSourceOk;
}

void CClipJob::CloseAll() {
    for (int k : kRunOrder) m_writers[k].Release();
    m_tnsWriter.Close();
    for (int k : kRunOrder) m_sources[k].Close();
}

void CClipJob::WriteErrorFile(Status last, ErrorRecord record) {
    COutFile file;
    if (!file.Create(os::Widen(TargetPath(".err").c_str()).c_str(), true)) return;
    record.code = last.ErrorFileValue();
    record.errorInfo = TnsErrorInfo();
    const std::string text = FormatErrorFile(record);
    file.Print("%s", text.c_str());
    file.Close();
}

int32_t CClipJob::Run() {
    // The target's folder is opened once, before the checks, and every
    // later step reaches its files through that hold: a folder renamed or
    // replaced by a link after the checks cannot turn the run's writes
    // elsewhere (onto the source map).
    const os::CHeldFolder folder(os::Widen(TargetPath("").c_str()));
    if (!folder.Held()) return kClipFailed;
    // A target that would write over the source, through a link or into
    // something that is no file is refused before anything is written.
    if (!TargetIsSafe(&folder)) return kClipFailed;
    // One run per target, in any process: a target another run is writing
    // belongs to that run, so a second one writes nothing, not even an
    // error file.
    CTargetLock lock(os::Widen(TargetPath(".lock").c_str()));
    if (!lock.Held()) return kClipFailed;
    // Where the run is, for the error file.
    ErrorRecord at;
    // The last status a writer gave, for the error file.
    Status last;
    int32_t result = kClipDone;
    m_cancelled = false;
    PositionPairs pairs;
    pairs.source.reserve(kPositionListSize);
    pairs.target.reserve(kPositionListSize);
    try {
        // Every check that can refuse the call comes before the first
        // target file is created, so that a refused call leaves an earlier
        // cut as it was.
        at.Enter(RunStep::kSetUp);
        // The later steps need all three source levels. A network file
        // larger than its 32-bit offsets address is as malformed as such
        // a level, and refused before anything is written.
        if (const Status opened = OpenSourceLevels(); !opened.Ok()) throw RunFailure{opened};
        at.Enter(RunStep::kCutOutTest);
        CMapSource& baseSource = m_sources[grid::kBaseLevel];
        CLevelWriter& baseWriter = m_writers[grid::kBaseLevel];
        if (baseSource.IsCutOut()) {
            CloseAll();
            return kClipStopped;
        }
        // The set-up goes on: what an earlier run left under part names
        // goes, then the writers, and the target .tns file.
        at.Enter(RunStep::kSetUp);
        RemoveStaleParts();
        if (const Status prepared = PrepareWriters(); !prepared.Ok()) throw RunFailure{prepared};
        for (size_t n = 0; n < std::size(kRunOrder); ++n) {
            at.Enter(HeaderStep(n));
            m_writers[kRunOrder[n]].AttachHeader(m_sources[kRunOrder[n]].Header());
        }
        // Overview 1 copies its name texts before its prefix table, the
        // others the other way round: each pass writes a part file of its
        // own, so the order changes no byte, only which creation or write
        // a failure meets first, and the error file's step says so.
        for (size_t n = 0; n < std::size(kRunOrder); ++n) {
            CLevelWriter& writer = m_writers[kRunOrder[n]];
            const bool namesFirst = kRunOrder[n] == grid::kOverview1;
            at.Enter(CopyPassStep(n, 0));
            namesFirst ? writer.CopyNameTexts() : writer.CopyPrefixTable();
            at.Enter(CopyPassStep(n, 1));
            namesFirst ? writer.CopyPrefixTable() : writer.CopyNameTexts();
            at.Enter(CopyPassStep(n, 2));
            writer.CopyTownIndex();
            at.Enter(CopyPassStep(n, 3));
            writer.CopyStreetIndex();
        }

        const GridRange range = GridRect(m_rectMode ? m_region : nullptr);
        const int64_t nx = static_cast<int64_t>(range.lastI) - range.firstI + 1;
        const int64_t ny = static_cast<int64_t>(range.lastJ) - range.firstJ + 1;
        const int64_t total = nx > 0 && ny > 0 ? nx * ny : 0;
        for (int64_t i = range.firstI; total > 0 && i <= range.lastI && !m_cancelled; ++i) {
            for (int64_t j = range.firstJ; j <= range.lastJ && !m_cancelled; ++j) {
                at.tile = static_cast<int32_t>(i * kTileIdFactor + j);
                const auto id = static_cast<uint32_t>(at.tile);
                const int32_t figure = SweepFigure((i - range.firstI) * ny + (j - range.firstJ), total);
                int32_t answer = grid::kTileStop;
                bool ask = true;
                if (figure > m_lastProgress) {
                    m_lastProgress = figure;
                    ask = Report(figure);
                }
                if (ask) {
                    const ClipRect rect = TileRect(id);
                    answer = m_tileCallback(rect.left, rect.top, rect.right, rect.bottom);
                }
                at.answer = answer;
                if (answer == grid::kTileWhole || (answer == grid::kTileClipped && !m_rectMode)) {
                    const bool whole = answer == grid::kTileWhole;
                    // The overview tiles, whole, then the base tile and
                    // the network.
                    at.Enter(TilePart::kOverview1);
                    last = m_writers[grid::kOverview1].ProcessTile(OverviewTile(id, grid::kOverview1), true,
                                                                   nullptr);
                    at.Enter(TilePart::kOverview2);
                    last = m_writers[grid::kOverview2].ProcessTile(OverviewTile(id, grid::kOverview2), true,
                                                                   nullptr);
                    at.Enter(TilePart::kBase);
                    last = baseWriter.ProcessTile(id, whole, whole ? nullptr : &pairs);
                    at.Enter(TilePart::kNetwork);
                    // A whole base tile whose walk ended early at a record
                    // above class 6 did not keep the records after it.
                    const int32_t kept =
                        baseWriter.LastTileEntire() ? -1 : std::max(0, baseWriter.LastTileBytes());
                    last = whole ? m_tnsWriter.AddTile(id, true, 0, nullptr, nullptr, kept)
                                 : m_tnsWriter.AddTile(id, false, pairs.count, pairs.source.data(),
                                                       pairs.target.data());
                    at.Enter(TilePart::kDone);
                } else if (answer == grid::kTileStop) {
                    result = kClipStopped;
                    m_cancelled = true;
                }
            }
        }

        // A level that could not be written whole (a part, a tile or one of
        // its index files lost) leaves no map to report as done.
        auto finalise = [](CLevelWriter& writer) {
            if (const Status status = writer.Finalise(); !status.Ok()) throw RunFailure{status};
        };
        // Figures 77 to 79, a level each. Overview level 1 reports its
        // figure once it is written, the others before they are; the host's
        // messages are heard after each.
        constexpr int32_t kFirstFinaliseFigure = 77;
        for (size_t n = 0; n < std::size(kRunOrder) && !m_cancelled; ++n) {
            const int k = kRunOrder[n];
            const bool reportFirst = k != grid::kOverview1;
            const auto figure = static_cast<int32_t>(kFirstFinaliseFigure + n);
            at.Enter(FinishStep(n));
            if (!reportFirst) finalise(m_writers[k]);
            m_lastProgress = figure;
            Report(figure);
            if (reportFirst) finalise(m_writers[k]);
            os::PumpMessages(true);
        }
        if (!m_cancelled) {
            at.Enter(RunStep::kNetwork);
            last = m_tnsWriter.Finalise(m_progressCallback, 80);
            if (!last.Ok()) throw RunFailure{last};
            Report(99);
        }
        at.Enter(RunStep::kClose);
        CloseAll();
        // A cancel at figure 77, 78, 79 or 99 leaves the finished files under
        // their part names, as a cancel during the sweep leaves its parts:
        // an earlier cut stays whole.
        if (m_cancelled) return result;
        // Every file of the map is complete: now they take their names.
        if (const Status placed = PlaceFinishedFiles(at); !placed.Ok()) throw RunFailure{placed};
        at.Enter(RunStep::kDescriptor);
        if (WriteDescriptor() != 0) return kClipNoDescriptor;
        at.Enter(RunStep::kSideFiles);
        return CopySideFiles();
    } catch (const RunFailure& failure) {
        WriteErrorFile(failure.status, at);
        CloseAll();
        return kClipFailed;
    } catch (...) {
        // Anything else raised inside a step ends the run the same way,
        // with the last status a writer gave.
        WriteErrorFile(last, at);
        CloseAll();
        return kClipFailed;
    }
}

}  // namespace mapclip
