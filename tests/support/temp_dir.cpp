/*
 * Gives each test its own folder on disk and moves whole files in and out of it as byte vectors. A
 * folder lives as long as its CTempDir, whose path prefix the tests join to file names before
 * calling the free functions. Reading and writing throw on failure, so a broken setup stops the
 * test instead of passing as empty data.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "io/platform.h"

namespace fs = std::filesystem;

namespace mapclip::test {

CTempDir::CTempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    const auto stamp =
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("mapclip-test-" + std::to_string(stamp % 1000000007ULL) + "-" +
                                         std::to_string(device()) + "-" + std::to_string(counter++));
        std::error_code error;
        // True only if this call made the folder; an existing one gives false without an error, so
        // the loop tries another name and never shares a folder.
        if (fs::create_directory(candidate, error)) {
            m_dir = candidate.string();
            // Path() appends names directly, so the separator must be here.
            m_dir += static_cast<char>(fs::path::preferred_separator);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

CTempDir::~CTempDir() {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(fs::path(m_dir), error);
}

std::wstring CTempDir::WidePath(const std::string& name) const {
    return Wide(Path(name));
}

std::wstring Wide(const std::string& narrow) {
    return os::Widen(narrow.c_str());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Earlier content is dropped, and an empty vector leaves a zero-length file.
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Folder ReadFolder(const std::string& dir) {
    Folder files;
    // Doesn't descend into subfolders; keys are bare names, so folders in different places can be
    // compared.
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(dir)))
        files[e.path().filename().string()] = ReadBytes(e.path().string());
    return files;
}

bool PathExists(const std::string& path) {
    std::error_code error;
    // A failed query also counts as false.
    return fs::exists(fs::path(path), error);
}

}  // namespace mapclip::test
