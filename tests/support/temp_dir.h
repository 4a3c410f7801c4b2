// A fresh temporary folder for one test, removed with everything in it when
// the test ends, and small helpers to write and read whole files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mapclip::test {

class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    // The folder, ending in a path separator, as the library's callers pass
    // folders.
    const std::string& Dir() const { return m_dir; }
    // Folder + name, narrow and wide.
    std::string Path(const std::string& name) const { return m_dir + name; }
    std::wstring WidePath(const std::string& name) const;

private:
    std::string m_dir;
};

std::wstring Wide(const std::string& narrow);

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadBytes(const std::string& path);
bool PathExists(const std::string& path);

// The files of a folder by name, with their bytes.
using Folder = std::map<std::string, std::vector<uint8_t>>;
Folder ReadFolder(const std::string& dir);

}  // namespace mapclip::test
