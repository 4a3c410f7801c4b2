#include "mapclip/staging.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "io/file_system.h"
#include "mapclip/host.h"
#include "mapclip/text.h"

namespace fs = std::filesystem;

namespace mapclip::cli {
namespace {

constexpr const char* kSetAsideFolder = "replaced";
constexpr int kNameAttempts = 100;

std::string SixCharacters(std::mt19937_64& random) {
    // Lower case only: on Windows names differing in case are one name.
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    for (int k = 0; k < 6; ++k) text += kAlphabet[random() % (sizeof kAlphabet - 1)];
    return text;
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

bool Move(const std::string& from, const std::string& to, std::string& reason) {
    if (Files().Rename(os::Widen(from.c_str()).c_str(), os::Widen(to.c_str()).c_str())) return true;
    reason = SystemReason();
    return false;
}

bool SameName(const std::string& a, const std::string& b) {
    return os::SameName(os::Widen(a.c_str()), os::Widen(b.c_str()));
}

}  // namespace

bool IsSideFileName(const std::string& name) {
    return EndsWithNoCase(name, ".tma") || EndsWithNoCase(name, ".tst");
}

CStagingFolder::~CStagingFolder() {
    std::string ignored;
    Remove(ignored);
}

bool CStagingFolder::Create(const std::string& parent, std::string& error) {
    std::string ignored;
    Remove(ignored);
    std::random_device device;
    std::mt19937_64 random(
        (static_cast<uint64_t>(device()) << 32) ^ device() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string path = parent + kStagingPrefix + SixCharacters(random);
        std::error_code ec;
        // create_directory makes the folder or fails; a name that exists
        // (whatever lies there, a link too) is never taken.
        if (fs::create_directory(host::FsPath(path), ec)) {
            m_path = path + host::PreferredSeparator();
            return true;
        }
        if (ec && ec != std::errc::file_exists) {
            error = host::DisplayPath(parent.empty() ? std::string(".") : parent) +
                    ": cannot write in the folder: " + ec.message();
            return false;
        }
    }
    error = host::DisplayPath(parent.empty() ? std::string(".") : parent) +
            ": cannot create a staging folder there (every name tried exists)";
    return false;
}

bool CStagingFolder::Remove(std::string& error) {
    if (m_path.empty()) return true;
    std::error_code ec;
    fs::remove_all(host::FsPath(m_path), ec);
    if (ec) {
        error = host::DisplayPath(m_path) + ": cannot remove the staging folder: " + ec.message();
        return false;
    }
    m_path.clear();
    return true;
}

bool CanWriteIn(const std::string& folder, std::string& error) {
    CStagingFolder probe;
    return probe.Create(folder, error) && probe.Remove(error);
}

CTargetLock::~CTargetLock() {
    Release();
}

bool CTargetLock::Acquire(const MapPath& target, std::string& error) {
    Release();
    const std::string path = target.File(".lock");
    const std::string kind = NotAFileWords(path);
    if (!kind.empty()) {
        error = host::DisplayPath(path) + " is " + kind + "; the target's lock must be a plain file there";
        return false;
    }
    const bool existed = os::InspectPath(os::Widen(path.c_str())) == os::PathKind::Regular;
    m_path = os::Widen(path.c_str());
    m_handle = os::AcquireLock(m_path);
    if (m_handle != os::kNoHandle) return true;
    const std::string reason = SystemReason();
    error = existed ? "another run is writing " + target.Display() + " (it holds " + host::DisplayPath(path) +
                          "); wait for it to end"
                    : host::DisplayPath(path) + ": cannot create the target's lock: " + reason;
    m_path.clear();
    return false;
}

void CTargetLock::Release() {
    if (m_handle == os::kNoHandle) return;
    os::ReleaseLock(m_handle, m_path);
    m_handle = os::kNoHandle;
    m_path.clear();
}

bool AcquireSideFileLock(const std::string& folder, CTargetLock& lock, std::string& error) {
    const MapPath path{folder, std::string(kStagingPrefix) + "side-files"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSideFileLockWaitSeconds);
    for (bool retried = false;;) {
        if (lock.Acquire(path, error)) return true;
        if (TargetLockHeld(path)) {
            // Another run moves its files: they take a moment.
            if (std::chrono::steady_clock::now() > deadline) {
                error = "another run has been moving its files into " + host::DisplayPath(folder) + " for " +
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

bool TargetLockHeld(const MapPath& target) {
    const std::wstring path = os::Widen(target.File(".lock").c_str());
    if (os::InspectPath(path) != os::PathKind::Regular) return false;
    // Taking the lock is the only way to ask; one taken is let go at once.
    // That also removes the file, which a run that holds it keeps open.
    const os::Handle probe = os::AcquireLock(path);
    if (probe == os::kNoHandle) return true;
    os::ReleaseLock(probe, path);
    return false;
}

bool PlaceCut(const CStagingFolder& staging, const MapPath& target, bool sideFilesInPlace, PlacedCut& placed,
              std::string& error) {
    placed = PlacedCut{};
    const std::string& from = staging.Path();
    std::vector<std::string> moving;
    std::error_code ec;
    for (fs::directory_iterator it(host::FsPath(from), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!fs::is_regular_file(it->symlink_status(typeError))) continue;
        const std::string name = host::NarrowPath(it->path().filename());
        if (sideFilesInPlace && IsSideFileName(name))
            placed.dropped.push_back(target.folder + name);
        else
            moving.push_back(name);
    }
    if (ec) {
        error = host::DisplayPath(from) + ": cannot list the staging folder: " + ec.message();
        return false;
    }
    std::sort(moving.begin(), moving.end());

    // The old cut: every file of the map's names, and whatever lies where a
    // new file goes.
    std::vector<std::string> old;
    auto addOld = [&](const std::string& path) {
        for (const std::string& o : old) {
            if (SameName(o, path)) return true;
        }
        const std::string kind = NotAFileWords(path);
        if (!kind.empty()) {
            error = host::DisplayPath(path) + " is " + kind + " now; nothing was replaced";
            return false;
        }
        if (FileExists(path)) old.push_back(path);
        return true;
    };
    for (const std::string& path : MapFiles(target)) {
        if (!addOld(path)) return false;
    }
    for (const std::string& name : moving) {
        if (!addOld(target.folder + name)) return false;
    }

    const std::string aside = from + kSetAsideFolder + host::PreferredSeparator();
    if (!old.empty() && !fs::create_directory(host::FsPath(aside), ec)) {
        error = host::DisplayPath(aside) +
                ": cannot create the folder: " + (ec ? ec.message() : std::string("it exists"));
        return false;
    }
    std::vector<std::pair<std::string, std::string>> setAside, moved;
    auto putBack = [&]() {
        std::string ignored;
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) Move(it->second, it->first, ignored);
        for (auto it = setAside.rbegin(); it != setAside.rend(); ++it) Move(it->second, it->first, ignored);
    };
    std::string reason;
    for (const std::string& path : old) {
        const std::string kept = aside + path.substr(target.folder.size());
        if (!Move(path, kept, reason)) {
            putBack();
            error = host::DisplayPath(path) + ": cannot replace the old file: " + reason +
                    "; the old cut is left as it was";
            return false;
        }
        setAside.emplace_back(path, kept);
    }
    for (const std::string& name : moving) {
        const std::string to = target.folder + name;
        if (!Move(from + name, to, reason)) {
            putBack();
            error = host::DisplayPath(to) + ": cannot move the new file into place: " + reason +
                    "; the old cut is left as it was";
            return false;
        }
        moved.emplace_back(from + name, to);
        placed.placed.push_back(to);
    }
    for (const std::string& path : old) {
        const bool replaced = std::any_of(placed.placed.begin(), placed.placed.end(),
                                          [&](const std::string& p) { return SameName(p, path); });
        if (!replaced) placed.removed.push_back(path);
    }
    // The old files now lie in the staging folder, which goes with them.
    return true;
}

}  // namespace mapclip::cli
