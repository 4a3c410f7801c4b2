/*
 * Gives a fuzz process a scratch folder named after its process number and puts inputs and a
 * generated sample map in it. The first call of ScratchDir picks the root, clears out folders left
 * by ended processes, makes its own and registers its removal at exit; later calls return the
 * stored string. SampleMapDir builds inside that folder, so the map goes when the folder goes. A
 * failed input write or map generation aborts the process.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "io/platform.h"

namespace mapclip::fuzz {

namespace {

namespace fs = std::filesystem;

constexpr const char* kScratchPrefix = "mapclip-fuzz-";

fs::path ScratchRoot() {
    std::error_code error;
    const fs::path shm = "/dev/shm";
    // A /dev/shm that exists but cannot be written to or entered is passed over as well.
    if (fs::is_directory(shm, error) && ::access(shm.c_str(), W_OK | X_OK) == 0) return shm;
    return fs::temp_directory_path();
}

// Removes the scratch folders of processes that are gone: their number no
// longer names a process.
void RemoveStaleScratch(const fs::path& root) {
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kScratchPrefix, 0) != 0) continue;
        const std::string pid = name.substr(std::char_traits<char>::length(kScratchPrefix));
        // "mapclip-fuzz-123" gives "123"; a rest such as "12a" is no process number, so that entry
        // is left alone.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (fs::exists(fs::path("/proc") / pid, error)) continue;
        // A separate code: the loop ends on `error`, and a folder that cannot be removed must not
        // stop the sweep.
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

// Kept apart from the static in ScratchDir, which finishes construction after the atexit call and
// so is destroyed before RemoveScratch runs.
std::string g_scratch;

void RemoveScratch() {
    if (g_scratch.empty()) return;
    std::error_code ignored;
    fs::remove_all(g_scratch, ignored);
}

}  // namespace

const std::string& ScratchDir() {
    static const std::string dir = [] {
        const fs::path root = ScratchRoot();
        RemoveStaleScratch(root);
        const fs::path p = root / (kScratchPrefix + std::to_string(::getpid()));
        fs::create_directories(p);
        g_scratch = p.string();
        std::atexit(RemoveScratch);
        return p.string() + "/";
    }();
    return dir;
}

void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    // write may take fewer bytes than asked, so the loop goes on from `done`. With size 0 it does
    // not run and the file stays empty.
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

std::wstring Wide(const std::string& path) { return os::Widen(path.c_str()); }

const std::string& SampleMapDir() {
    static const std::string dir = [] {
        const std::string d = ScratchDir() + "sample/";
        fs::create_directories(d);
        std::string error;
        if (!mapgen::GenerateSampleMap(SmallMapOptions(), Wide(d), L"seed", &error)) std::abort();
        return d;
    }();
    return dir;
}

}  // namespace mapclip::fuzz
