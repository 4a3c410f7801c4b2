#include "mapclip/staging.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "mapclip/host.h"
#include "mapclip/text.h"

namespace mapclip::cli {
namespace {

constexpr const char* kSetAsideFolder = "replaced";
constexpr const char* kRunLock = "mapclip-run-lock";
constexpr const char* kJournal = "mapclip-journal";
// The journal's name once every file is in place: what is left is the old
// cut's files, which go with the folder. Removed last of all.
constexpr const char* kPlaced = "mapclip-placed";
constexpr const char* kJournalHead = "mapclip placement journal 1";
// A journal names a few dozen files; anything far larger is no journal.
constexpr size_t kMaxJournalBytes = 1 << 20;
// Six characters out of 36 make about 2.2 billion names, so a second attempt is rare already; the
// limit only keeps Create from looping forever.
constexpr int kNameAttempts = 100;

int g_stopAfterRenames = -1;

bool AcquireStagingLock(host::CFolder& folder, CTargetLock& lock, std::string& error);

std::string SixCharacters(std::mt19937_64& random) {
    // Lower case only: on Windows names differing in case are one name.
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    // sizeof counts the closing zero of the literal, hence the - 1, which leaves 36 characters to
    // choose from.
    for (int k = 0; k < 6; ++k) text += kAlphabet[random() % (sizeof kAlphabet - 1)];
    return text;
}

// The prefix and six lower-case letters or digits, as Create names them:
// a folder of another name is none of ours, whatever it begins with.
bool IsStagingName(const std::string& name) {
    const size_t prefix = std::char_traits<char>::length(kStagingPrefix);
    return name.size() == prefix + 6 && name.rfind(kStagingPrefix, 0) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool SameName(const std::string& a, const std::string& b) {
    return os::SameName(os::Widen(a.c_str()), os::Widen(b.c_str()));
}

bool HasName(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, name); });
}

bool IsRegular(host::CFolder& folder, const std::string& name) {
    return folder.IsOpen() && folder.Kind(name) == os::PathKind::Regular;
}

std::string FolderWords(const host::CFolder& folder) {
    return host::DisplayPath(folder.Path().empty() ? std::string(".") : folder.Path());
}

// Removes everything in folder but the file keep, folders depth first.
bool RemoveContents(host::CFolder& folder, const std::string& keep, std::string& error) {
    std::vector<std::string> names;
    if (!folder.List(names)) {
        error = FolderWords(folder) + ": cannot list the folder: " + SystemReason(folder.Error());
        return false;
    }
    for (const std::string& name : names) {
        if (name == keep || name == kPlaced) continue;
        if (folder.Kind(name) == os::PathKind::Directory) {
            host::CFolder inner;
            if (!inner.OpenIn(folder, name) || !RemoveContents(inner, {}, error)) {
                if (error.empty())
                    error = FolderWords(folder) + name +
                            ": cannot open the folder: " + SystemReason(inner.Error());
                return false;
            }
            inner.Close();
            if (!folder.RemoveFolder(name)) {
                error = FolderWords(folder) + name +
                        ": cannot remove the folder: " + SystemReason(folder.Error());
                return false;
            }
        } else if (!folder.RemoveFile(name)) {
            error = FolderWords(folder) + name + ": cannot remove the file: " + SystemReason(folder.Error());
            return false;
        }
    }
    if (IsRegular(folder, kPlaced) && !folder.RemoveFile(kPlaced)) {
        error = FolderWords(folder) + kPlaced + ": cannot remove the file: " + SystemReason(folder.Error());
        return false;
    }
    return true;
}

// Bytes and files below folder, for the report of a stale one.
void Measure(host::CFolder& folder, uint64_t& bytes, uint32_t& files) {
    std::vector<std::string> names;
    if (!folder.List(names)) return;
    for (const std::string& name : names) {
        if (name == kRunLock) continue;
        if (folder.Kind(name) == os::PathKind::Directory) {
            host::CFolder inner;
            if (inner.OpenIn(folder, name)) Measure(inner, bytes, files);
        } else if (const auto size = folder.Size(name)) {
            bytes += *size;
            ++files;
        }
    }
}

// The journal of a placement.
struct Journal {
    std::string target;
    std::vector<std::string> old;     // set aside into replaced/
    std::vector<std::string> moving;  // moved from the staging folder into its parent
};

std::string Escape(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<uint8_t>(ch);
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

bool Unescape(const std::string& text, std::string& name) {
    name.clear();
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '%') {
            name += text[k];
            continue;
        }
        if (k + 2 >= text.size()) return false;
        const int hi = hex(text[k + 1]), lo = hex(text[k + 2]);
        if (hi < 0 || lo < 0) return false;
        name += static_cast<char>(hi * 16 + lo);
        k += 2;
    }
    // A name is one component: never empty, never a way out of the folder.
    return !name.empty() && name != "." && name != ".." &&
           std::none_of(name.begin(), name.end(), [](char c) { return c == '\0' || host::IsSeparator(c); });
}

std::string JournalText(const Journal& j) {
    std::string text = std::string(kJournalHead) + "\ntarget " + Escape(j.target) + "\n";
    for (const std::string& name : j.old) text += "old " + Escape(name) + "\n";
    for (const std::string& name : j.moving) text += "new " + Escape(name) + "\n";
    return text + "end\n";
}

// False for anything but a whole journal: one cut short by a kill while it
// was written is none, and then no file had been moved yet.
bool ParseJournal(const std::string& text, Journal& j) {
    j = Journal{};
    size_t at = 0;
    bool head = false, ended = false;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (ended) return false;
        if (!head) {
            if (line != kJournalHead) return false;
            head = true;
            continue;
        }
        if (line == "end") {
            ended = true;
            continue;
        }
        const size_t space = line.find(' ');
        if (space == std::string::npos) return false;
        const std::string key = line.substr(0, space);
        std::string name;
        if (!Unescape(line.substr(space + 1), name)) return false;
        if (key == "target")
            j.target = name;
        else if (key == "old")
            j.old.push_back(name);
        else if (key == "new")
            j.moving.push_back(name);
        else
            return false;
    }
    if (!ended || j.target.empty()) return false;
    // A journal names only what a placement moves: the target's own files
    // and the side files the new cut brings, never another file of the
    // folder, whatever a journal found there says.
    const auto controls = [](const std::string& t) {
        return std::any_of(t.begin(), t.end(),
                           [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; });
    };
    const auto ofTarget = [&](const std::string& name) {
        return std::any_of(MapFileSuffixes().begin(), MapFileSuffixes().end(),
                           [&](const std::string& suffix) { return SameName(name, j.target + suffix); });
    };
    if (controls(j.target)) return false;
    for (const std::string& name : j.moving) {
        if (!ofTarget(name) && !IsSideFileName(name)) return false;
    }
    for (const std::string& name : j.old) {
        if (!ofTarget(name) && !HasName(j.moving, name)) return false;
    }
    return true;
}

// The steps of a placement, each one done only when it is still to do, so
// that the same walk finishes a placement that a kill broke off anywhere.
class CPlacement {
public:
    CPlacement(host::CFolder& target, host::CFolder& staging, const Journal& journal)
        : m_target(target), m_staging(staging), m_journal(journal) {}

    // False with the reason when a rename fails, or when the test stop
    // is reached (stopped is then set).
    bool Forward(bool& stopped, std::string& reason) {
        if (!m_journal.old.empty() && !OpenAside(reason)) return false;
        for (const std::string& name : m_journal.old) {
            if (IsRegular(m_aside, name)) continue;  // set aside already
            // The new file of that name is already in place.
            if (HasName(m_journal.moving, name) && !IsRegular(m_staging, name)) continue;
            if (!IsRegular(m_target, name)) continue;
            if (!Step(m_target, name, m_aside, stopped, reason)) return false;
        }
        for (const std::string& name : m_journal.moving) {
            if (!IsRegular(m_staging, name)) continue;  // moved in already
            if (!Step(m_staging, name, m_target, stopped, reason)) return false;
        }
        m_target.Sync();
        return true;
    }

    // Puts every file back where it was before the placement began.
    bool Backward(std::string& reason) {
        bool stopped = false;
        for (auto it = m_journal.moving.rbegin(); it != m_journal.moving.rend(); ++it) {
            if (!MovedIn(*it)) continue;
            if (!Step(m_target, *it, m_staging, stopped, reason)) return false;
        }
        if (m_journal.old.empty()) return true;
        if (!OpenAside(reason)) return false;
        for (auto it = m_journal.old.rbegin(); it != m_journal.old.rend(); ++it) {
            if (!IsRegular(m_aside, *it)) continue;
            if (!Step(m_aside, *it, m_target, stopped, reason)) return false;
        }
        m_target.Sync();
        return true;
    }

    // True when every new file is still at one of its two places: in the
    // staging folder, or moved in (where an old file of its name was set
    // aside first).
    bool NewCutWhole() {
        return std::all_of(m_journal.moving.begin(), m_journal.moving.end(), [&](const std::string& name) {
            return IsRegular(m_staging, name) || MovedIn(name);
        });
    }

private:
    // True when the file name in the target's folder is the new one: it is
    // there, and it had no old namesake or that one is set aside.
    bool MovedIn(const std::string& name) {
        if (IsRegular(m_staging, name) || !IsRegular(m_target, name)) return false;
        if (!HasName(m_journal.old, name)) return true;
        std::string ignored;
        return OpenAside(ignored) && IsRegular(m_aside, name);
    }

    bool OpenAside(std::string& reason) {
        if (m_aside.IsOpen() || m_aside.OpenIn(m_staging, kSetAsideFolder)) return true;
        reason = FolderWords(m_staging) + kSetAsideFolder +
                 ": cannot open the folder: " + SystemReason(m_aside.Error());
        return false;
    }

    bool Step(host::CFolder& from, const std::string& name, host::CFolder& to, bool& stopped,
              std::string& reason) {
        if (!from.Rename(name, to, name)) {
            reason = host::DisplayPath(from.Path() + name) + ": cannot move the file to " +
                     host::DisplayPath(to.Path()) + ": " + SystemReason(from.Error());
            return false;
        }
        if (++m_renames == g_stopAfterRenames) {
            stopped = true;
            reason = "stopped after rename " + std::to_string(m_renames);
            return false;
        }
        return true;
    }

    host::CFolder& m_target;
    host::CFolder& m_staging;
    host::CFolder m_aside;
    const Journal& m_journal;
    int m_renames = 0;
};

}  // namespace

bool IsSideFileName(const std::string& name) {
    return EndsWithNoCase(name, ".tma") || EndsWithNoCase(name, ".tst");
}

// A destructor cannot report a failure; a caller that wants to know calls Remove first, after
// which this does nothing.
CStagingFolder::~CStagingFolder() {
    std::string ignored;
    Remove(ignored);
}

bool CStagingFolder::Create(const std::string& parent, std::string& error) {
    std::string ignored;
    Remove(ignored);
    m_ownParent = std::make_unique<host::CFolder>();
    if (!m_ownParent->Open(parent)) {
        error = host::DisplayPath(parent.empty() ? std::string(".") : parent) +
                ": cannot open the folder: " + SystemReason(m_ownParent->Error());
        return false;
    }
    return Create(*m_ownParent, error);
}

bool CStagingFolder::Create(host::CFolder& parent, std::string& error) {
    if (&parent != m_ownParent.get()) {
        std::string ignored;
        Remove(ignored);
        m_ownParent.reset();
    }
    CTargetLock making;
    if (!AcquireStagingLock(parent, making, error)) return false;
    std::random_device device;
    std::mt19937_64 random(
        (static_cast<uint64_t>(device()) << 32) ^ device() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = kStagingPrefix + SixCharacters(random);
        // The folder is made or the call fails; a name that exists (whatever
        // lies there, a link too) is never taken.
        if (!parent.MakeFolder(name)) {
            if (parent.Kind(name) != os::PathKind::Missing) continue;
            error = FolderWords(parent) + ": cannot write in the folder: " + SystemReason(parent.Error());
            return false;
        }
        m_parent = &parent;
        m_name = name;
        if (!m_folder.OpenIn(parent, name)) {
            error = FolderWords(parent) + name +
                    ": cannot open the staging folder: " + SystemReason(m_folder.Error());
            parent.RemoveFolder(name);
            m_name.clear();
            return false;
        }
        m_lock = m_folder.Lock(kRunLock);
        if (m_lock == os::kNoHandle) {
            error =
                FolderWords(m_folder) + ": cannot lock the staging folder: " + SystemReason(m_folder.Error());
            // Still under the staging lock: removed here, not by Remove.
            m_folder.Close();
            parent.RemoveFolder(name);
            m_name.clear();
            return false;
        }
        return true;
    }
    error = FolderWords(parent) + ": cannot create a staging folder there (every name tried exists)";
    return false;
}

bool CStagingFolder::Remove(std::string& error) {
    if (m_name.empty()) return true;
    if (m_folder.IsOpen() && !RemoveContents(m_folder, kRunLock, error)) return false;
    // The lock goes and the folder with it while no other run looks at the
    // folder (on Windows one that has it open keeps it from being removed).
    CTargetLock making;
    std::string ignored;
    AcquireStagingLock(*m_parent, making, ignored);
    m_folder.Unlock(m_lock, kRunLock);
    m_lock = os::kNoHandle;
    m_folder.Close();
    if (!m_parent->RemoveFolder(m_name)) {
        error = FolderWords(*m_parent) + m_name +
                ": cannot remove the staging folder: " + SystemReason(m_parent->Error());
        return false;
    }
    m_name.clear();
    return true;
}

void CStagingFolder::Abandon() {
    // The lock goes with the handles, as it does with a killed process.
    m_folder.Unlock(m_lock, kRunLock);
    m_lock = os::kNoHandle;
    m_folder.Close();
    m_name.clear();
}

// Finds out by making a staging folder and removing it, so a folder where that removal fails is
// refused too.
bool CanWriteIn(const std::string& folder, std::string& error) {
    CStagingFolder probe;
    return probe.Create(folder, error) && probe.Remove(error);
}

CTargetLock::~CTargetLock() {
    Release();
}

bool CTargetLock::Acquire(const MapPath& target, std::string& error) {
    Release();
    m_ownFolder = std::make_unique<host::CFolder>();
    if (!m_ownFolder->Open(target.folder)) {
        error = host::DisplayPath(target.folder.empty() ? std::string(".") : target.folder) +
                ": cannot open the folder: " + SystemReason(m_ownFolder->Error());
        m_busy = false;
        return false;
    }
    return Acquire(*m_ownFolder, target, error);
}

bool CTargetLock::Acquire(host::CFolder& folder, const MapPath& target, std::string& error) {
    if (&folder != m_ownFolder.get()) {
        Release();
        m_ownFolder.reset();
    }
    m_busy = false;
    const std::string name = target.name + ".lock";
    const std::string shown = host::DisplayPath(folder.Path() + name);
    const std::optional<os::PathKind> kind = folder.Kind(name);
    if (!kind) {
        error = shown + ": cannot reach the target's lock: " + SystemReason(folder.Error());
        return false;
    }
    if (*kind != os::PathKind::Missing && *kind != os::PathKind::Regular) {
        error = shown + " is " + NotAFileWords(folder.Path() + name) +
                "; the target's lock must be a plain file there";
        return false;
    }
    const os::Handle handle = folder.Lock(name);
    if (handle != os::kNoHandle) {
        m_folder = &folder;
        m_name = name;
        m_handle = handle;
        return true;
    }
    // A lock that existed, or one another run took just before this one
    // (the loser of the race sees it busy), is another run's.
    m_busy = *kind == os::PathKind::Regular || host::IsLockBusy(folder.Error());
    error = m_busy ? "another run is writing " + target.Display() + " (it holds " + shown +
                         "); wait for it to end"
                   : shown + ": cannot create the target's lock: " + SystemReason(folder.Error());
    return false;
}

void CTargetLock::Release() {
    if (m_handle == os::kNoHandle) return;
    m_folder->Unlock(m_handle, m_name);
    m_handle = os::kNoHandle;
    m_name.clear();
}

namespace {

// A lock of the folder's own (FOLDER/.mapclip-NAME.lock), held a moment:
// waits while another run holds it, kSideFileLockWaitSeconds at most.
bool AcquireFolderLock(host::CFolder& folder, const char* name, const char* what, CTargetLock& lock,
                       std::string& error) {
    const MapPath path{folder.Path(), std::string(kStagingPrefix) + name};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSideFileLockWaitSeconds);
    for (bool retried = false;;) {
        if (lock.Acquire(folder, path, error)) return true;
        if (lock.Busy()) {
            // Another run is at it: that takes a moment.
            if (std::chrono::steady_clock::now() > deadline) {
                error = "another run has been " + std::string(what) + " " + FolderWords(folder) + " for " +
                        std::to_string(kSideFileLockWaitSeconds) + " s (it holds " +
                        host::DisplayPath(path.File(".lock")) + ")";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            retried = false;
            continue;
        }
        // Let go just now, or it cannot be made: once more, then the reason.
        if (retried) return false;
        retried = true;
    }
}

// Held while a staging folder is made and locked, and while another run
// looks whether a staging folder is stale: a folder just made and not yet
// locked is never taken for one left by a stopped run.
bool AcquireStagingLock(host::CFolder& folder, CTargetLock& lock, std::string& error) {
    return AcquireFolderLock(folder, "staging", "making a staging folder in", lock, error);
}

}  // namespace

bool AcquireSideFileLock(host::CFolder& folder, CTargetLock& lock, std::string& error) {
    return AcquireFolderLock(folder, "side-files", "moving its files into", lock, error);
}

bool TargetLockHeld(const MapPath& target) {
    const std::wstring path = os::Widen(target.File(".lock").c_str());
    // Without a lock file nobody holds the target, and asking further would create one.
    if (os::InspectPath(path) != os::PathKind::Regular) return false;
    // Taking the lock is the only way to ask; one taken is let go at once.
    // That also removes the file, which a run that holds it keeps open.
    const os::Handle probe = os::AcquireLock(path);
    // Every failure to take the lock counts as held. The answer describes this moment only; to
    // keep others out, use CTargetLock.
    if (probe == os::kNoHandle) return true;
    os::ReleaseLock(probe, path);
    return false;
}

void StopPlacingAfterForTest(int renames) {
    g_stopAfterRenames = renames;
}

bool PlaceCut(CStagingFolder& staging, const MapPath& target, bool sideFilesInPlace, PlacedCut& placed,
              std::string& error) {
    placed = PlacedCut{};
    host::CFolder& stage = staging.Folder();
    host::CFolder& into = staging.Parent();
    const std::string kept = "; the old cut is left as it was";
    std::vector<std::string> names;
    if (!stage.List(names)) {
        error =
            FolderWords(stage) + ": cannot list the staging folder: " + SystemReason(stage.Error()) + kept;
        return false;
    }
    Journal journal;
    journal.target = target.name;
    for (const std::string& name : names) {
        if (name == kRunLock || name == kJournal || name == kPlaced || name == target.name + ".lock" ||
            !IsRegular(stage, name))
            continue;
        if (sideFilesInPlace && IsSideFileName(name))
            placed.dropped.push_back(target.folder + name);
        else
            journal.moving.push_back(name);
    }
    // A map is placed only whole: a staging folder that lacks a file every
    // map has is not the one that was written.
    for (const char* suffix : {".bin", ".ov2", ".ov1", ".tns"}) {
        if (!HasName(journal.moving, target.name + suffix)) {
            error = "the finished cut's " + target.name + suffix + " is not in the staging folder " +
                    FolderWords(stage) + kept;
            return false;
        }
    }

    // The old cut: every file of the map's names, and whatever lies where a
    // new file goes.
    std::vector<std::string> candidates;
    for (const std::string& suffix : MapFileSuffixes()) candidates.push_back(target.name + suffix);
    candidates.insert(candidates.end(), journal.moving.begin(), journal.moving.end());
    for (const std::string& name : candidates) {
        if (HasName(journal.old, name)) continue;
        const std::optional<os::PathKind> kind = into.Kind(name);
        if (!kind) {
            error = host::DisplayPath(into.Path() + name) +
                    ": cannot be reached: " + SystemReason(into.Error()) + "; nothing was replaced";
            return false;
        }
        if (*kind == os::PathKind::Regular) {
            journal.old.push_back(name);
        } else if (*kind != os::PathKind::Missing) {
            error = host::DisplayPath(into.Path() + name) + " is " + NotAFileWords(into.Path() + name) +
                    " now; nothing was replaced";
            return false;
        }
    }

    if (!journal.old.empty() && !stage.MakeFolder(kSetAsideFolder)) {
        error = FolderWords(stage) + kSetAsideFolder +
                ": cannot create the folder: " + SystemReason(stage.Error()) + kept;
        return false;
    }
    // Written whole and flushed before the first rename: from here on a
    // kill leaves a placement that the next run can finish.
    if (!stage.WriteNewFile(kJournal, JournalText(journal))) {
        error = FolderWords(stage) + kJournal +
                ": cannot write the placement journal: " + SystemReason(stage.Error()) + kept;
        return false;
    }
    stage.Sync();
    if (g_stopAfterRenames == 0) {
        placed.stopped = true;
        error = "stopped after the journal";
        return false;
    }
    CPlacement placement(into, stage, journal);
    std::string reason;
    if (!placement.Forward(placed.stopped, reason)) {
        if (placed.stopped) {
            error = reason;
            return false;
        }
        std::string ignored;
        const bool back = placement.Backward(ignored);
        error = reason + (back ? kept
                               : "; the old cut could not be put back whole, the staging folder " +
                                     FolderWords(stage) + " keeps its files and its journal");
        if (back) stage.RemoveFile(kJournal);
        return false;
    }
    for (const std::string& name : journal.moving) placed.placed.push_back(target.folder + name);
    for (const std::string& name : journal.old) {
        if (!HasName(journal.moving, name)) placed.removed.push_back(target.folder + name);
    }
    // The old files now lie in the staging folder, which goes with them;
    // a kill while it goes leaves the mark that nothing is left to place.
    stage.Rename(kJournal, stage, kPlaced);
    stage.Sync();
    return true;
}

void TidyStagingFolders(host::CFolder& folder, std::vector<std::string>& notes,
                        const std::string& heldTarget) {
    std::vector<std::string> names;
    if (!folder.List(names)) return;
    for (const std::string& name : names) {
        if (!IsStagingName(name) || folder.Kind(name) != os::PathKind::Directory) continue;
        // A live run holds its folder's lock from the moment the folder is
        // made until it is removed; its folder is none of ours. The folder
        // is opened only under the staging lock, and a live one is closed
        // again before that goes.
        CTargetLock making;
        std::string ignored;
        if (!AcquireStagingLock(folder, making, ignored)) continue;
        host::CFolder stage;
        if (!stage.OpenIn(folder, name)) continue;
        const std::string shown = FolderWords(stage);
        const os::Handle lock = stage.Lock(kRunLock);
        if (lock == os::kNoHandle) {
            const uint32_t code = stage.Error();
            stage.Close();
            if (!host::IsLockBusy(code))
                notes.push_back(shown + ": a staging folder that cannot be looked at (" + SystemReason(code) +
                                "); left as it is");
            continue;
        }
        making.Release();
        auto release = [&] { stage.Unlock(lock, kRunLock); };
        auto removeAll = [&](std::string& error) {
            if (!RemoveContents(stage, kRunLock, error)) return false;
            release();
            stage.Close();
            if (folder.RemoveFolder(name)) return true;
            error = shown + ": cannot remove the folder: " + SystemReason(folder.Error());
            return false;
        };
        std::string text, error;
        Journal journal;
        if (stage.ReadFile(kJournal, kMaxJournalBytes, text) && ParseJournal(text, journal)) {
            const std::string target = host::DisplayPath(folder.Path() + journal.target);
            CTargetLock targetLock;
            if (!SameName(journal.target, heldTarget) &&
                !targetLock.Acquire(folder, MapPath{folder.Path(), journal.target}, error)) {
                notes.push_back(shown + ": the placement of " + target +
                                " was interrupted, but it cannot be finished now: " + error);
                release();
                continue;
            }
            bool whole = false, done = false;
            {
                // Its handles are closed before the folder is removed.
                CPlacement placement(folder, stage, journal);
                whole = placement.NewCutWhole();
                bool stopped = false;
                done = whole ? placement.Forward(stopped, error) : placement.Backward(error);
            }
            if (done) done = whole ? stage.Rename(kJournal, stage, kPlaced) : stage.RemoveFile(kJournal);
            if (!done && error.empty()) error = SystemReason(stage.Error());
            if (done && removeAll(error)) {
                notes.push_back(whole ? shown + ": a run was stopped while it put the new cut of " + target +
                                            " in place; that is finished now, the new cut is in place"
                                      : shown + ": a run was stopped while it put the new cut of " + target +
                                            " in place, and the new cut is no longer whole; that is rolled "
                                            "back now, the old cut is in place again");
            } else {
                notes.push_back(shown + ": a run was stopped while it put the new cut of " + target +
                                " in place, and that cannot be " + (whole ? "finished" : "rolled back") +
                                " now: " + error + "; the folder is left as it is");
                if (stage.IsOpen()) release();
            }
            continue;
        }
        if (IsRegular(stage, kPlaced)) {
            // The cut was in place; the run stopped while it removed the
            // old cut's files.
            if (removeAll(error))
                notes.push_back(shown +
                                ": a run was stopped while it removed its staging folder, after its "
                                "cut was in place; removed");
            else
                notes.push_back(shown + ": a staging folder left by a run that was stopped; " + error);
            if (stage.IsOpen()) release();
            continue;
        }
        // No journal: the run stopped before it moved anything, and nothing
        // of a cut in place depends on the folder, unless it holds files
        // set aside by a placement that kept no journal.
        host::CFolder aside;
        std::vector<std::string> asideNames;
        if (aside.OpenIn(stage, kSetAsideFolder) && aside.List(asideNames) && !asideNames.empty()) {
            notes.push_back(shown + ": holds files of an earlier cut set aside in " + kSetAsideFolder +
                            "/ and no journal; left as it is (move them back into " + FolderWords(folder) +
                            " if the cut there lacks them, then remove the folder)");
            release();
            continue;
        }
        aside.Close();
        uint64_t bytes = 0;
        uint32_t files = 0;
        Measure(stage, bytes, files);
        if (removeAll(error)) {
            notes.push_back(shown +
                            ": a staging folder left by a run that was stopped before it placed its cut (" +
                            std::to_string(files) + (files == 1 ? " file, " : " files, ") + HumanSize(bytes) +
                            "); removed, nothing in place depended on it");
        } else {
            notes.push_back(shown + ": a staging folder left by a run that was stopped; " + error);
            if (stage.IsOpen()) release();
        }
    }
    // The folder's own locks, left by a run that was killed (on POSIX the
    // file outlives its lock): one that nobody holds goes.
    for (const char* what : {"side-files", "staging"}) {
        const std::string name = std::string(kStagingPrefix) + what + ".lock";
        if (folder.Kind(name) != os::PathKind::Regular) continue;
        const os::Handle lock = folder.Lock(name);
        if (lock != os::kNoHandle) folder.Unlock(lock, name);
    }
}

void TidyStagingFolders(const MapPath& map, std::vector<std::string>& notes) {
    host::CFolder folder;
    if (folder.Open(map.folder)) TidyStagingFolders(folder, notes);
}

}  // namespace mapclip::cli
