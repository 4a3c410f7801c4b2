#include "check/descriptor_check.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "io/file_helpers.h"
#include "io/file_system.h"
#include "io/platform.h"

namespace mapclip::check {
namespace {

// The descriptor is a few hundred bytes; one much larger is no descriptor.
constexpr size_t kLargestDescriptor = 64 * 1024;

// The sizes of the [map] section and the files they describe.
struct DescribedFile {
    const char* key;
    const wchar_t* suffix;
};
constexpr DescribedFile kDescribed[] = {
    {"bin_size", L".bin"}, {"ov1_size", L".ov1"}, {"ov2_size", L".ov2"}, {"tns_size", L".tns"}};

bool ReadText(const std::wstring& path, std::string& text) {
    std::FILE* in = Files().OpenForReading(path.c_str());
    if (!in) return false;
    std::vector<char> buffer(kLargestDescriptor + 1);
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    const bool ok = std::ferror(in) == 0 && got <= kLargestDescriptor;
    std::fclose(in);
    text.assign(buffer.data(), got);
    return ok;
}

// The value of key in the [map] section, without the line end; false when
// the section has no such line.
bool MapValue(const std::string& text, std::string_view key, std::string& value) {
    bool inMap = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        if (!line.empty() && line.front() == '[') {
            inMap = line == "[map]";
            continue;
        }
        if (inMap && line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == '=') {
            value.assign(line.substr(key.size() + 1));
            return true;
        }
    }
    return false;
}

// A decimal size as the run writes it (-1 for a file it could not read).
bool ParseSize(const std::string& text, int64_t& size) {
    if (text.empty() || text.size() > 20) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size()) return false;
    size = static_cast<int64_t>(v);
    return true;
}

}  // namespace

void CheckDescriptor(const std::wstring& map, Report& report) {
    const std::wstring path = map + L".ini";
    const std::string name = os::Narrow(path.c_str());
    if (os::InspectPath(path) == os::PathKind::Missing) return;
    std::string text;
    if (!ReadText(path, text)) {
        report.Add(name + ": the descriptor cannot be read").In(name);
        return;
    }
    for (const DescribedFile& described : kDescribed) {
        std::string value;
        int64_t size = 0;
        // A descriptor that does not give a size claims nothing about it.
        if (!MapValue(text, described.key, value)) continue;
        if (!ParseSize(value, size)) {
            report.Add(Say(name, ": ", described.key, " is no size: ", value.substr(0, 32))).In(name);
            continue;
        }
        const std::wstring file = map + described.suffix;
        const int64_t actual = GetFileSizeByName(file.c_str());
        if (actual == size) continue;
        report
            .Add(Say(name, ": ", described.key, " is ", size, " but ", os::Narrow(file.c_str()), " holds ",
                     actual,
                     " bytes: the map's files are not those its descriptor describes (a placement "
                     "that was cut short, or a file changed since)"))
            .In(name)
            .Compare(size, actual);
    }
}

}  // namespace mapclip::check
