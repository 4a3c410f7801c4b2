/*
 * Turns regions as a user writes them, singly or one per line in a regions file, into CRegion
 * objects and config entries. RegionsFileToNarrow rewrites a file's text in place into the
 * system's narrow encoding, ParseConfigText splits text into entries of target, kind, value and
 * name, and BuildRegion makes the region from one kind and value. The two file passes go on after
 * a bad line and gather the mistakes with their line numbers; BuildRegion stops at its first
 * error. ParseConfigText clears the error list it is given, so errors from the conversion have to
 * be read before it runs.
 */
#include "mapclip/region_options.h"

#include <algorithm>
#include <filesystem>

#include "mapclip/cli.h"
#include "mapclip/geojson_region.h"
#include "mapclip/host.h"
#include "mapclip/map_files.h"
#include "mapclip/text.h"

namespace mapclip::cli {
namespace {

// '\r' counts as a space so that lines ending in "\r\n", split at '\n' alone, leave no stray
// character on their last token. '\n' itself never reaches here.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The next token of line from pos: a run of non-spaces, or a double-quoted
// text. False with a message when a quote is not closed.
bool NextToken(std::string_view line, size_t& pos, std::string& token, bool& found) {
    while (pos < line.size() && IsSpace(line[pos])) ++pos;
    // found tells the end of the line from an empty quoted token: both leave token empty, but ""
    // sets found.
    found = pos < line.size();
    token.clear();
    if (!found) return true;
    if (line[pos] == '"') {
        const size_t close = line.find('"', pos + 1);
        if (close == std::string_view::npos) return false;
        token = std::string(line.substr(pos + 1, close - pos - 1));
        // The token ends at the closing quote even when no space follows, so "a"b reads as a and
        // then b.
        pos = close + 1;
        return true;
    }
    // A quote counts only at the start of a token; further in, it is an ordinary character, and
    // a"b is one token.
    const size_t start = pos;
    while (pos < line.size() && !IsSpace(line[pos])) ++pos;
    token = std::string(line.substr(start, pos - start));
    return true;
}

// On Windows a path such as \maps\a.txt has no drive and is not absolute to std::filesystem. The
// separator test keeps it from being joined to a folder.
bool IsAbsolute(const std::string& path) {
    return host::FsPath(path).is_absolute() || (!path.empty() && host::IsSeparator(path[0]));
}

// The code points of UTF-8 text; false when it is not valid UTF-8.
bool DecodeUtf8(std::string_view text, std::u32string& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        if (!NextUtf8(text, i, c)) return false;
        out.push_back(c);
    }
    return true;
}

std::wstring WideOf(const std::u32string& text) {
    std::wstring wide;
    for (const char32_t c : text) AppendWide(wide, c);
    return wide;
}

}  // namespace

// True means text is ready to parse. errors is only appended to and its emptiness decides the
// result of a conversion, so it must come in empty.
bool RegionsFileToNarrow(std::string& text, const std::string& fileName, std::vector<ConfigProblem>& errors) {
    bool utf8 = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    // The mark goes even when the rest is ASCII; otherwise it would stick to the first line's
    // target.
    if (utf8) text.erase(0, 3);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    std::u32string points;
    // Without a mark, bytes that fail to decode as UTF-8 are taken to be in the system's encoding
    // and stay as they are. With a mark the decoding is left to the loop, which can name the bad
    // line.
    if (ascii || (!utf8 && !DecodeUtf8(text, points))) return true;  // narrow text already
    std::string narrow;
    size_t start = 0, lineNumber = 0;
    // "<=" also visits the empty stretch after a final newline: for "a\n" the second pass starts
    // at 2, adds nothing and ends the loop. Cutting at '\n' before decoding is sound, since that
    // byte never occurs inside a multibyte UTF-8 sequence.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++lineNumber;
        const std::string_view line = std::string_view(text).substr(start, end - start);
        std::string converted;
        std::u32string unheld;
        if (!DecodeUtf8(line, points)) {
            errors.push_back({lineNumber, fileName + ":" + std::to_string(lineNumber) +
                                              ": is not valid UTF-8, though the file begins with "
                                              "UTF-8's byte-order mark"});
        } else if (!host::NarrowText(WideOf(points), converted, unheld)) {
            std::string message = fileName + ":" + std::to_string(lineNumber) + ": holds " +
                                  (unheld.size() == 1 ? "a character" : "characters") +
                                  " that this system's " + host::NarrowEncoding() + " cannot hold: ";
            for (size_t k = 0; k < unheld.size(); ++k) message += (k ? ", " : "") + CharacterWords(unheld[k]);
            errors.push_back(
                {lineNumber, message + " (targets and names reach the library in that code page)"});
        }
        // Done for failed lines too, so the newlines, and with them the line numbers, match the
        // file.
        narrow += converted;
        if (end < text.size()) narrow += '\n';
        start = end + 1;
    }
    text = std::move(narrow);
    return errors.empty();
}

// text, the description of the region, is set only on success. The origin matters for tiles alone;
// the other kinds are already in host coordinates.
bool BuildRegion(const RegionInput& input, int32_t originX, int32_t originY, CRegion& region,
                 std::string& text, std::string& error) {
    switch (input.kind) {
        case RegionKind::Rect: {
            ClipRect rect{};
            if (!ParseRect(input.value, rect, error) || !CRegion::FromRect(rect, region, error)) {
                error = "--rect: " + error;
                return false;
            }
            text = "rectangle " + input.value;
            return true;
        }
        case RegionKind::Bbox: {
            ClipRect rect{};
            if (!ParseBbox(input.value, rect, error) || !CRegion::FromRect(rect, region, error)) {
                error = "--bbox: " + error;
                return false;
            }
            // Shows the corners in the rect order beside the user's own: bbox 0,0,100,50 reads
            // "rectangle 0,50,100,0 (bbox 0,0,100,50)".
            text = "rectangle " + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                   std::to_string(rect.right) + "," + std::to_string(rect.bottom) + " (bbox " + input.value +
                   ")";
            return true;
        }
        case RegionKind::Tiles: {
            TileRange range;
            if (!ParseTileRange(input.value, range, error)) {
                error = "--tiles: " + error;
                return false;
            }
            const ClipRect rect = TileRangeRect(range, originX, originY);
            if (!CRegion::FromRect(rect, region, error)) {
                error = "--tiles: " + error;
                return false;
            }
            // Both ends belong to the range, hence the + 1: tiles 2..4 x 7..8 give 3 * 2 = 6.
            const uint64_t count = static_cast<uint64_t>(range.x1 - range.x0 + 1) * (range.y1 - range.y0 + 1);
            text = "tiles " + std::to_string(range.x0) + ".." + std::to_string(range.x1) + " x " +
                   std::to_string(range.y0) + ".." + std::to_string(range.y1) + " (" + std::to_string(count) +
                   ")";
            return true;
        }
        case RegionKind::Polygon: {
            std::string bytes;
            std::vector<Ring> rings;
            const std::string name = host::DisplayPath(input.value);
            if (!ReadTextFile(input.value, kMaxRegionFileBytes, bytes, error)) return false;
            // The format is told from the content, not from the file's extension.
            const bool geoJson = LooksLikeGeoJson(bytes);
            if (!(geoJson ? ParseGeoJsonRegion(bytes, name, rings, error)
                          : ParsePolygonText(bytes, name, rings, error)))
                return false;
            // Taken before the rings are moved away, after which their size can't be relied on.
            const size_t count = rings.size();
            if (!CRegion::FromRings(std::move(rings), region, error)) {
                error = name + ": " + error;
                return false;
            }
            text = "polygon " + name + " (" + (geoJson ? "GeoJSON, " : "") + std::to_string(count) +
                   (count == 1 ? " ring)" : " rings)");
            return true;
        }
        // An around region must be turned into another kind before it comes here.
        case RegionKind::Around:
            error = "--around: the circle is placed by the map's town search, not here";
            return false;
    }
    return false;
}

// entries keeps the good lines even when the result is false, so the caller has to check the
// result before using them.
bool ParseConfigText(std::string_view text, const std::string& fileName, const std::string& folder,
                     std::vector<ConfigEntry>& entries, std::vector<ConfigProblem>& errors) {
    entries.clear();
    errors.clear();
    size_t start = 0, lineNumber = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Moved on before any of the continue statements below, which would otherwise read the
        // same line forever.
        start = end + 1;
        ++lineNumber;
        const std::string where = fileName + ":" + std::to_string(lineNumber) + ": ";
        // A '#' outside quotes starts a comment.
        bool quoted = false;
        // In "a#1" rect 0,9,9,0 # note, the first '#' is kept and the line is cut at the second.
        // After an unclosed quote no '#' cuts.
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            if (line[i] == '#' && !quoted) {
                line = line.substr(0, i);
                break;
            }
        }
        size_t pos = 0;
        std::string target, kind, value;
        bool found = false;
        // The next token of the line; false, with the line's error noted,
        // when a quote is not closed. A line with an error is left and the
        // next one read, so that every mistake is told at once.
        const auto next = [&](std::string& token) {
            if (NextToken(line, pos, token, found)) return true;
            errors.push_back({lineNumber, where + "a quote is not closed"});
            return false;
        };
        if (!next(target)) continue;
        // Blank lines and lines with just a comment are no error.
        if (!found) continue;
        ConfigEntry entry;
        entry.line = lineNumber;
        entry.target = target;
        if (!next(kind)) continue;
        if (!found) {
            errors.push_back(
                {lineNumber, where +
                                 "expected TARGET rect|bbox|tiles|polygon VALUE [NAME] or TARGET "
                                 "around NAME RADIUS [NAME], found only " +
                                 QuotedInput(target)});
            continue;
        }
        if (kind == "rect") {
            entry.region.kind = RegionKind::Rect;
        } else if (kind == "bbox") {
            entry.region.kind = RegionKind::Bbox;
        } else if (kind == "tiles") {
            entry.region.kind = RegionKind::Tiles;
        } else if (kind == "polygon") {
            entry.region.kind = RegionKind::Polygon;
        } else if (kind == "around") {
            entry.region.kind = RegionKind::Around;
        } else {
            errors.push_back({lineNumber, where + "the region kind " + QuotedInput(kind) +
                                              " is none of rect, bbox, tiles, polygon, around"});
            continue;
        }
        if (!next(value)) continue;
        if (!found) {
            errors.push_back({lineNumber, where + "the " + kind + " region has no value"});
            continue;
        }
        // For this kind value holds the place name and the radius follows it, as in: out around
        // "Old Town" 500.
        if (entry.region.kind == RegionKind::Around) {
            if (!next(entry.region.radius)) continue;
            if (!found) {
                errors.push_back(
                    {lineNumber, where + "the around region has no radius (TARGET around NAME RADIUS)"});
                continue;
            }
        }
        // Relative polygon paths start from folder, which is joined as it stands and so must be
        // empty or end in a separator.
        if (entry.region.kind == RegionKind::Polygon && !IsAbsolute(value)) value = folder + value;
        entry.region.value = value;
        // The name is the whole rest of the line, not one token, so Old Town needs no quotes. It
        // may be empty.
        std::string_view rest = line.substr(std::min(pos, line.size()));
        while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
        while (!rest.empty() && IsSpace(rest.back())) rest.remove_suffix(1);
        // The length test keeps a lone quote from being taken for both the opening and the closing
        // one.
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
            rest = rest.substr(1, rest.size() - 2);
        entry.name = std::string(rest);
        entries.push_back(std::move(entry));
    }
    if (entries.empty() && errors.empty())
        errors.push_back(
            {0,
             fileName + ": names no region (one line per region: TARGET rect|tiles|polygon VALUE [NAME])"});
    return errors.empty();
}

}  // namespace mapclip::cli
