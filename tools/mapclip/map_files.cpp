/*
 * Turns what the user typed for a map into a folder and base name, and does the file work around
 * it: finding, comparing, reading, writing and removing files. ParseMapArgument fills a MapPath,
 * MapFiles expands that into every path a map may occupy, and ExistingFiles and ReplacedFilesWords
 * narrow the list and word the refusal to overwrite. TargetKeyOf and SameTargetKey tell whether
 * two targets are the same place even before their folders exist. Paths stay narrow strings,
 * converted at each system call and passed through DisplayPath for messages. Failures come back as
 * false or nullopt, often with a finished message.
 */
#include "mapclip/map_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include "io/file_system.h"
#include "io/platform.h"
#include "mapclip/host.h"
#include "mapclip/text.h"

namespace fs = std::filesystem;

namespace mapclip::cli {
namespace {

// Suffixes a user may add by mistake when naming a map.
const char* const kNamedBySuffix[] = {".bin", ".ov2", ".ov1", ".tns", ".ini"};

// Only A to Z are folded, whatever the locale; other bytes must match exactly. A text that is
// nothing but the suffix matches too, so callers that cut it off must expect an empty rest.
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[text.size() - suffix.size() + i]) != lower(suffix[i])) return false;
    }
    return true;
}

// 'text', for messages (built piece by piece: GCC 12 misreads a chain of
// + on a string literal as an overlapping copy).
std::string Quoted(const std::string& text) {
    std::string q;
    q += '\'';
    q += host::DisplayPath(text);
    q += '\'';
    return q;
}

// An empty folder means the current directory, which the filesystem calls need spelled out.
fs::path FolderPath(const std::string& folder) {
    return folder.empty() ? fs::path(".") : host::FsPath(folder);
}

}  // namespace

// Call this straight after the failing call, since any system call in between may replace the
// error.
std::string SystemReason() {
    return SystemReason(os::LastError());
}

std::string SystemReason(uint32_t code) {
    std::string text = WideToUtf8(os::ErrorText(code));
    // System messages can end in a full stop and a line break, which would break up the sentence
    // this text is put into. If nothing is left, the number is given, as in "system error 5".
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "system error " + std::to_string(code) : text;
}

// An empty result means that a plain file is there or nothing is, so the path may be written;
// WriteWholeFile relies on this.
std::string NotAFileWords(const std::string& path) {
    switch (os::InspectPath(os::Widen(path.c_str()))) {
        case os::PathKind::Missing:
        case os::PathKind::Regular:
            return {};
        case os::PathKind::Directory:
            return "a folder";
        case os::PathKind::Link:
            return "a symbolic link (or another kind of link)";
        case os::PathKind::Other:
            return "neither a file nor a folder (a FIFO or a device)";
    }
    return {};
}

std::string MapPath::Display() const {
    return host::DisplayPath(Base());
}

std::string MapPath::DisplayFile(const std::string& suffix) const {
    return host::DisplayPath(File(suffix));
}

bool ParseMapArgument(const std::string& text, bool mustExist, MapPath& path, std::string& error) {
    // Cuts just after the last separator, which stays with the folder: "maps/europe" gives "maps/"
    // and "europe". Without a separator the folder is empty.
    size_t cut = text.size();
    while (cut > 0 && !host::IsSeparator(text[cut - 1])) --cut;
    path.folder = text.substr(0, cut);
    path.name = text.substr(cut);
    if (path.name.empty() || path.name == "." || path.name == "..") {
        error = Quoted(text) +
                " names a folder, not a map: give the folder and the map's base name, as in maps/europe";
        return false;
    }
    if (mustExist) {
        // The name as typed is tried first, so a map really called "europe.ov2" is found before
        // its ending is taken for a slip.
        if (FileExists(path.File(".bin"))) return true;
        for (const char* suffix : kNamedBySuffix) {
            if (!EndsWithNoCase(path.name, suffix)) continue;
            MapPath bare{path.folder,
                         path.name.substr(0, path.name.size() - std::char_traits<char>::length(suffix))};
            // For "europe.ov2" this looks for the .bin file of "europe". A name such as ".bin"
            // leaves nothing after the cut and is passed over. path changes only on success, so
            // the message below shows the name as typed.
            if (!bare.name.empty() && FileExists(bare.File(".bin"))) {
                path = bare;
                return true;
            }
        }
        error = path.DisplayFile(".bin") +
                ": no such file (a map is named by its folder and base name, as in "
                "maps/europe for maps/europe.bin)";
        return false;
    }
    // For a target there is no file to check a guess against, so such an ending is refused and not
    // cut off.
    for (const char* suffix : kNamedBySuffix) {
        if (EndsWithNoCase(path.name, suffix)) {
            error = Quoted(text) + " ends in " + suffix +
                    ": name the target by folder and base name only (the files get their suffixes)";
            return false;
        }
    }
    return true;
}

// MapFiles builds its paths from this list, so a kind of file not entered here escapes the check
// for existing files. It is built on the first call, and the reference stays valid from then on.
const std::vector<std::string>& MapFileSuffixes() {
    static const std::vector<std::string> suffixes = [] {
        std::vector<std::string> s;
        for (const LevelKind& level : kLevels) {
            s.push_back(level.suffix);
            // The level's own files, then the part files of a run: the
            // finished level lies under its tile part's name (.tl), with
            // the files derived from it beside it, until it is placed.
            for (const char* beside : {".c", ".lex", ".pc", ".pcl", ".tl", ".tad", ".snp", ".lit", ".twn",
                                       ".str", ".tl.c", ".tl.lex", ".tl.pc", ".tl.pcl"})
                s.push_back(std::string(level.suffix) + beside);
        }
        for (const char* other : {".tns", ".tns.part", ".ini", ".ini.part", ".err"}) s.push_back(other);
        return s;
    }();
    return suffixes;
}

// The separator is kept, so the result can be put directly before another name; a bare file name
// gives an empty folder.
std::string FolderOf(const std::string& path) {
    size_t cut = path.size();
    while (cut > 0 && !host::IsSeparator(path[cut - 1])) --cut;
    return path.substr(0, cut);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(host::FsPath(path), ec);
}

std::optional<uint64_t> FileSize(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(host::FsPath(path), ec);
    if (ec) return std::nullopt;
    return static_cast<uint64_t>(size);
}

std::vector<std::string> SideFileNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // ec is tested before every step, so an error ends the listing with the names found so far.
    // Each entry's type check has its own error code, and one unreadable entry is skipped without
    // ending the loop.
    for (fs::directory_iterator it(FolderPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string name = host::NarrowPath(it->path().filename());
        if (EndsWithNoCase(name, ".tma") || EndsWithNoCase(name, ".tst")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The library's own test of identity (volume and file index on Windows,
// device and inode elsewhere), so host and library agree.
bool SameFolder(const std::string& a, const std::string& b) {
    return os::SameFile(os::Widen(a.empty() ? "." : a.c_str()), os::Widen(b.empty() ? "." : b.c_str()));
}

bool SameFile(const std::string& a, const std::string& b) {
    return os::SameFile(os::Widen(a.c_str()), os::Widen(b.c_str()));
}

// Splits the target's folder into its nearest existing ancestor, known by file identity, and the
// names still to be made below it. With only "maps" present, "maps/new/x/" gives the identity of
// "maps" and the rest "new/x/". Different spellings of one existing folder thus get equal keys.
TargetKey TargetKeyOf(const MapPath& target) {
    TargetKey key;
    key.name = target.name;
    fs::path existing = FolderPath(target.folder);
    std::vector<std::string> missing;
    std::error_code ec;
    while (!fs::exists(existing, ec)) {
        const std::string part = host::NarrowPath(existing.filename());
        // A trailing separator yields an empty file name, which is no folder of its own. Names go
        // in at the front because the walk runs from the innermost folder outwards.
        if (!part.empty() && part != ".") missing.insert(missing.begin(), part);
        const fs::path parent = existing.parent_path();
        // A relative path has run out of parents here, so its base is the current directory.
        if (parent.empty() || parent == existing) {
            existing = fs::path(".");
            break;
        }
        existing = parent;
    }
    // Folders still to be made hold no links: their names are taken as
    // written, ".." going back one of them.
    std::vector<std::string> rest;
    for (const std::string& part : missing) {
        // Missing parts "new", "..", "x" leave just "x". A ".." with nothing before it to cancel
        // is kept.
        if (part == ".." && !rest.empty())
            rest.pop_back();
        else
            rest.push_back(part);
    }
    for (const std::string& part : rest) key.rest += part + "/";
    key.identified = os::IdentifyFile(existing.wstring(), key.folder);
    // Without an identity the ancestor's written path takes its place, so such keys are compared
    // by name alone.
    if (!key.identified) key.rest = host::NarrowPath(existing) + "/" + key.rest;
    return key;
}

bool SameTargetKey(const TargetKey& a, const TargetKey& b) {
    // An identified key never equals an unidentified one, as their rest fields start from
    // different points.
    if (a.identified != b.identified || (a.identified && !(a.folder == b.folder))) return false;
    return os::SameName(os::Widen((a.rest + a.name).c_str()), os::Widen((b.rest + b.name).c_str()));
}

bool SameContent(const std::string& a, const std::string& b) {
    const std::optional<uint64_t> sa = FileSize(a), sb = FileSize(b);
    // Differing sizes settle it without reading. A file whose size cannot be had counts as
    // different.
    if (!sa || !sb || *sa != *sb) return false;
    std::ifstream fa(host::FsPath(a), std::ios::binary), fb(host::FsPath(b), std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> pa(65536), pb(65536);
    for (;;) {
        fa.read(pa.data(), static_cast<std::streamsize>(pa.size()));
        fb.read(pb.data(), static_cast<std::streamsize>(pb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(pa.begin(), pa.begin() + fa.gcount(), pb.begin()))
            return false;
        // The last read comes up short and sets the end-of-file state: 70000 bytes arrive as 65536
        // and then 4464. The files are equal only if both stopped at their end and neither on a
        // read error.
        if (fa.gcount() == 0 || !fa || !fb) return fa.eof() && fb.eof();
    }
}

bool MakeFolder(const std::string& folder, std::string& error) {
    // An empty folder is the current directory, so there is nothing to make.
    if (folder.empty()) return true;
    std::error_code ec;
    const fs::path path = host::FsPath(folder);
    if (fs::is_directory(path, ec)) return true;
    fs::create_directories(path, ec);
    if (ec) {
        error = host::DisplayPath(folder) + ": cannot create the folder: " + ec.message();
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(host::FsPath(path), std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool ReadTextFile(const std::string& path, size_t limit, std::string& bytes, std::string& error) {
    std::FILE* in = host::OpenInput(path);
    if (!in) {
        // Taken before fs::exists below, whose own system calls could replace the error.
        const std::string reason = SystemReason();
        std::error_code ec;
        error = host::DisplayPath(path) +
                (fs::exists(host::FsPath(path), ec) ? ": cannot read the file: " + reason : ": no such file");
        return false;
    }
    bytes.clear();
    std::vector<char> piece(65536);
    bool tooLarge = false;
    for (;;) {
        const size_t n = std::fread(piece.data(), 1, piece.size(), in);
        bytes.append(piece.data(), n);
        // The size is checked while reading because a pipe has none to ask for beforehand. Exactly
        // limit bytes are still accepted.
        if (bytes.size() > limit) {
            tooLarge = true;
            break;
        }
        // fread returns less than asked only at the end or on an error; ferror tells which, and
        // must be asked before fclose.
        if (n < piece.size()) break;
    }
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (tooLarge) {
        error =
            host::DisplayPath(path) + ": larger than " + std::to_string(limit) + " bytes, too large to read";
        return false;
    }
    if (failed) {
        error = host::DisplayPath(path) + ": cannot read the file";
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error) {
    const std::string kind = NotAFileWords(path);
    if (!kind.empty()) {
        error = host::DisplayPath(path) + " is " + kind + "; only a plain file is written there";
        return false;
    }
    const std::unique_ptr<CWritableFile> out = Files().Create(os::Widen(path.c_str()).c_str(), false);
    if (!out) {
        error = host::DisplayPath(path) + ": cannot create the file: " + SystemReason();
        return false;
    }
    const bool written = bytes.empty() || out->Write(bytes.data(), bytes.size()) == bytes.size();
    // Saved at once because Close may overwrite it. If the write went well but Close failed, the
    // message takes the current error instead.
    const uint32_t writeError = written ? 0 : os::LastError();
    const bool closed = out->Close();
    if (!written || !closed) {
        error = host::DisplayPath(path) +
                ": cannot write the file: " + SystemReason(written ? os::LastError() : writeError);
        return false;
    }
    return true;
}

// Paths that are missing or no regular file are skipped. The first failure ends the loop, and
// files removed before it stay removed.
bool RemoveFiles(const std::vector<std::string>& paths, std::string& error) {
    for (const std::string& path : paths) {
        std::error_code ec;
        const fs::path p = host::FsPath(path);
        if (!fs::is_regular_file(p, ec)) continue;
        if (!fs::remove(p, ec) || ec) {
            error = host::DisplayPath(path) + ": cannot remove the old file: " + ec.message();
            return false;
        }
    }
    return true;
}

// These are all the paths the map could occupy, present or not; ExistingFiles picks out the real
// ones and keeps their order.
std::vector<std::string> MapFiles(const MapPath& map) {
    std::vector<std::string> files;
    for (const std::string& suffix : MapFileSuffixes()) files.push_back(map.File(suffix));
    return files;
}

std::vector<std::string> ExistingFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> existing;
    for (const std::string& p : paths) {
        if (FileExists(p)) existing.push_back(p);
    }
    return existing;
}

// Nothing existing gives an empty text. Three files give the first one's path, "and 2 more files"
// and "replace them"; a single file gives "replace it".
std::string ReplacedFilesWords(const std::vector<std::string>& existing) {
    if (existing.empty()) return {};
    std::string words = "the target exists: " + host::DisplayPath(existing.front());
    const size_t more = existing.size() - 1;
    if (more > 0) words += " and " + std::to_string(more) + (more == 1 ? " more file" : " more files");
    return words + " would be replaced; give --overwrite to replace " + (more == 0 ? "it" : "them");
}

}  // namespace mapclip::cli
