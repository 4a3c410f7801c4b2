/*
 * Gathers facts about a map on disk into a MapInfo and writes them as plain text or as JSON.
 * ReadMapInfo has to fill the struct first; PrintMapInfo and PrintMapInfoJson then work from what
 * it holds. Reading reports no error to the caller: a missing or damaged part shows in flags such
 * as present and readable and in problem texts, and the printers consult these before they show
 * the values that depend on them. The first level matters beyond itself, because its origin places
 * the tiles of the other levels in host coordinates.
 */
#include "mapclip/map_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "check/side_files.h"
#include "io/bytes.h"
#include "io/file_views.h"
#include "io/platform.h"
#include "mapclip/host.h"
#include "mapclip/region.h"
#include "mapclip/text.h"
#include "source/level_format.h"
#include "source/map_source.h"
#include "tns/tns_format.h"

namespace mapclip::cli {
namespace {

// The context handed through ForEachRecord: info gathers totals for the whole level, while records
// belongs to one tile and starts at 0 for each.
struct RecordCounts {
    LevelInfo* info;
    uint32_t records = 0;
};

// Tells the kind of a record from cursor->count alone: 0 is an area, 1 a point, -1 a named point,
// a larger number a line and a smaller one a named line. So 5 counts as a line and -5 as a named
// line. The tests for 1 and -1 must stay ahead of the test for > 0 and the final else, which would
// otherwise take the points as lines.
void Count(RecordCursor* cursor) {
    auto& c = *static_cast<RecordCounts*>(cursor->context);
    LevelInfo& info = *c.info;
    ++c.records;
    // The mask keeps the index within 0 to 15, the range both printers walk.
    ++info.recordsByClass[cursor->recordClass & 0xF];
    if (cursor->count == 0)
        ++info.areas;
    else if (cursor->count == 1)
        ++info.points;
    else if (cursor->count == -1)
        ++info.namedPoints;
    else if (cursor->count > 0)
        ++info.lines;
    else
        ++info.namedLines;
    // Moves on to the end of the record; its contents are not needed for counting.
    cursor->position = cursor->recordEnd;
}

// Fills all three callback slots of ForEachRecord, since Count needs nothing but the cursor to
// sort a record into its kind.
uint16_t OnRecord(RecordCursor* cursor) {
    Count(cursor);
    return 0;
}

// Compares the header's tag bytewise with the known names, each over its own length, and takes the
// first match. An unknown tag is shown as a signed number, for example "tag 7", so that it can
// still be told from others.
std::string SupplierOf(const uint8_t* view) {
    for (const level::SupplierName& name : level::kSupplierNames) {
        if (std::memcmp(view + level::kOffSupplierTag, name.text, name.bytes) == 0) return name.text;
    }
    return "tag " + std::to_string(LoadS32(view + level::kOffSupplierTag));
}

// Fills info in stages and stops at the first that fails: size, files beside the level, header
// values, then counts. Later fields keep their defaults after an early return. The counters are
// added to and the beside list is appended to, so info must be freshly reset, as ReadMapInfo does.
void ReadLevel(const MapPath& map, const LevelKind& kind, LevelInfo& info) {
    info.suffix = kind.suffix;
    info.scale = kind.scale;
    const std::string path = map.File(kind.suffix);
    if (const auto size = FileSize(path)) {
        info.present = true;
        info.fileSize = *size;
    }
    // Looked up even when the level itself is missing, so the list holds these four suffixes in
    // this order in either case. They are added to the full file name, as in "europe.bin.lex".
    const char* beside[] = {".c", ".lex", ".pc", ".pcl"};
    for (const char* b : beside) {
        BesideFile f;
        f.suffix = b;
        if (const auto size = FileSize(path + b)) {
            f.present = true;
            f.size = *size;
        }
        info.beside.push_back(f);
    }
    if (!info.present) return;
    CMapSource source(true);
    // On failure readable stays false, and the printers then show little more than the file size.
    if (source.Open(os::Widen(path.c_str()).c_str(), kind.scale, false) != kSourceOk) return;
    info.readable = true;
    const uint8_t* view = source.Header();
    info.headerSize = LoadU32(view + level::kOffHeaderSize);
    info.supplier = SupplierOf(view);
    info.cutOut = source.IsCutOut();
    info.originX = LoadF64(view + level::kOffOriginX);
    info.originY = LoadF64(view + level::kOffOriginY);
    info.headerScale = LoadU32(view + level::kOffScale);
    info.minX = LoadS32(view + level::kOffMinX);
    info.minY = LoadS32(view + level::kOffMinY);
    info.maxX = LoadS32(view + level::kOffMaxX);
    info.maxY = LoadS32(view + level::kOffMaxY);
    // The files derived from the level, judged as the library judges them
    // before it uses one.
    for (const check::SideFileVerdict& v : check::JudgeSideFiles(source, os::Widen(path.c_str()), true)) {
        // Verdicts are matched to the beside entries by suffix; one for a suffix not in the list
        // is passed over. A state other than Unreadable or Stale leaves problem empty, which the
        // printers take as nothing to report.
        for (BesideFile& f : info.beside) {
            if (f.suffix != v.suffix) continue;
            // The Stale case with otherForm must be tested before plain Stale, which would
            // otherwise catch it and give the wrong words.
            if (v.state == check::SideFileState::Unreadable)
                f.problem = "cannot be read";
            else if (v.state == check::SideFileState::Stale && v.otherForm)
                f.problem = "not the level's form: " + v.disagreement;
            else if (v.state == check::SideFileState::Stale)
                f.problem = "stale, does not agree with the level: " + v.disagreement;
        }
    }
    info.prefixTable = source.HasPrefixTable();
    info.prefixes = static_cast<uint32_t>(source.Prefixes().size());
    info.tiles = source.TileCount();
    info.towns = source.TownCount();

    for (uint32_t i = 0; i < source.TileCount(); ++i) {
        // A new RecordCounts for each tile makes its records field the tile's own number, so 0
        // means an empty tile, while the totals in info keep growing.
        RecordCounts counts{&info};
        source.ForEachRecord(source.Entry(i), 15, &counts, OnRecord, OnRecord, OnRecord);
        if (counts.records == 0) ++info.emptyTiles;
    }

    const TownIndexCounts towns = CountTownIndex(source);
    info.townsWithPoint = towns.townsWithPoint;
    info.streetGroups = towns.streetGroups;
    info.streetRefs = towns.streetRefs;
}

}  // namespace

namespace {

// The base level's origin as the library takes it for the tile callback.
bool BaseOrigin(const MapInfo& info, int32_t& x, int32_t& y) {
    // The range test comes before the casts because converting a double outside the int32 range is
    // undefined; 2e9 lies below the limit of 2147483647. The casts cut towards zero: 12.7 becomes
    // 12 and -12.7 becomes -12.
    const LevelInfo& base = info.levels[0];
    if (!base.readable || !std::isfinite(base.originX) || !std::isfinite(base.originY)) return false;
    if (std::fabs(base.originX) > 2e9 || std::fabs(base.originY) > 2e9) return false;
    x = static_cast<int32_t>(base.originX);
    y = static_cast<int32_t>(base.originY);
    return true;
}

}  // namespace

// Takes x and y as base level tile numbers. Returns false and leaves rect untouched when the base
// level gives no usable origin.
bool BaseTileHostRect(const MapInfo& info, int32_t x, int32_t y, ClipRect& rect) {
    int32_t ox = 0, oy = 0;
    if (!BaseOrigin(info, ox, oy)) return false;
    rect = TileHostRect(x, y, ox, oy);
    return true;
}

// Turns the level's tile bounds into base tiles and joins the host rectangles of two opposite
// corner tiles. One tile of the level spans scale by scale base tiles: with a scale of 4 and x
// from 2 to 5, the base tiles run from 2 * 4 = 8 to 5 * 4 + 3 = 23. Returns false, with rect
// unchanged, for bounds in the wrong order or out of range, or when the base level has no usable
// origin.
bool LevelHostExtent(const MapInfo& info, const LevelInfo& level, ClipRect& rect) {
    if (!level.readable || level.scale < 1 || level.minX > level.maxX || level.minY > level.maxY)
        return false;
    // The 64-bit factor makes the products below 64-bit as well, so large header bounds do not
    // overflow before they are tested.
    const int64_t f = level.scale;
    const int64_t x0 = level.minX * f, y0 = level.minY * f;
    const int64_t x1 = level.maxX * f + f - 1, y1 = level.maxY * f + f - 1;
    // The minimum is known to be no greater than the maximum here, so testing the low end against
    // 0 and the high end against the factor covers both. This must come before the casts to
    // int32_t.
    if (x0 < 0 || y0 < 0 || x1 >= static_cast<int64_t>(level::kTileIdFactor) ||
        y1 >= static_cast<int64_t>(level::kTileIdFactor))
        return false;
    ClipRect low{}, high{};
    if (!BaseTileHostRect(info, static_cast<int32_t>(x0), static_cast<int32_t>(y0), low) ||
        !BaseTileHostRect(info, static_cast<int32_t>(x1), static_cast<int32_t>(y1), high))
        return false;
    // Left and bottom come from the tile with the lowest x and y, top and right from the one with
    // the highest: the top edge in host coordinates belongs to the greatest tile y.
    rect = ClipRect{low.left, high.top, high.right, low.bottom};
    return true;
}

// Walks the town records and the street groups they point to, reading through the bounds-checked
// ByteView. Damaged data ends or skips a part of the walk, and the counts reached so far are
// returned without an error.
TownIndexCounts CountTownIndex(const CMapSource& level) {
    TownIndexCounts counts;
    // The town index lies in the level's index part.
    const ByteView bytes = level.IndexBytes();
    const size_t townIndex = bytes.OffsetOf(level.TownIndex());
    // Several towns may point to one group, which must count once. Three towns sharing a group of
    // 20 references give 1 group and 20 references, not 3 and 60.
    std::unordered_set<int32_t> groups;
    for (uint32_t t = 0; t < level.TownCount(); ++t) {
        int32_t point = -1, group = -1;
        const size_t at = townIndex + static_cast<size_t>(t) * level::kTownRecordSize;
        // The records lie one after another, so once one does not fit in the index part, none of
        // the following would; hence break and not continue.
        if (!bytes.ReadS32(at + level::kTownOffPoint, point) ||
            !bytes.ReadS32(at + level::kTownOffGroup, group))
            break;
        if (point >= 0) ++counts.townsWithPoint;
        uint16_t n = 0;
        // Turns the stored group offset into one within the index part: a group of 1200 with an
        // IndexOffset of 1000 is read at 200. The signed 64-bit result lets an offset ahead of the
        // index part show as negative and be skipped.
        const int64_t groupAt = static_cast<int64_t>(group) - level.IndexOffset();
        // The insertion comes last so that only groups whose count could be read are remembered. A
        // repeated group fails there and is not counted again.
        if (group < 0 || groupAt < 0 || !bytes.ReadU16(static_cast<size_t>(groupAt), n) ||
            !groups.insert(group).second)
            continue;
        ++counts.streetGroups;
        for (uint16_t k = 0; k < n; ++k) {
            int32_t ref = -1;
            // A list that runs out of the index part ends here, with its group and the references
            // already read still counted.
            if (!bytes.ReadS32(
                    static_cast<size_t>(groupAt) + level::kStreetGroupHeadSize + k * level::kStreetRefSize,
                    ref))
                break;
            // An entry of -1 refers to nothing and is left out of the count.
            if (ref != -1) ++counts.streetRefs;
        }
    }
    return counts;
}

// Each failure sets problem and returns before the sections are listed. An empty sections list
// therefore tells the printers that the header's counts and bounds were not read.
void ReadTnsInfo(const MapPath& map, TnsInfo& info) {
    info = TnsInfo{};
    const std::string path = map.File(".tns");
    const auto size = FileSize(path);
    if (!size) return;
    info.present = true;
    info.fileSize = *size;
    // Only the header is read: a view of its bytes, so that the network file
    // of a large map is never mapped whole.
    CViewedFile file;
    // The test for an empty file comes first because a file of no bytes cannot be mapped; it also
    // lets the message name the real cause.
    if (*size == 0 || !file.Open(os::Widen(path.c_str()).c_str(), true)) {
        info.problem = *size == 0 ? "the file is empty" : "the file cannot be mapped";
        return;
    }
    const uint64_t fileSize = file.Size();
    // The view is limited to the file's size, since a file with the short header may be smaller
    // than the full header.
    const CFileView head =
        file.View(0, static_cast<size_t>(std::min<uint64_t>(fileSize, tns::kHeaderSizeFull)));
    if (!head) {
        info.problem = "the file cannot be mapped";
        return;
    }
    const ByteView b(head.Data(), static_cast<size_t>(std::min<uint64_t>(head.Size(), fileSize)));
    if (!b.Contains(0, tns::kHeaderSizeShort)) {
        info.problem =
            "the file is shorter than its header (" + std::to_string(tns::kHeaderSizeShort) + " bytes)";
        return;
    }
    const uint8_t* h = b.Data();
    info.versionA = LoadU16(h + tns::kOffVersionA);
    info.versionB = LoadU16(h + tns::kOffVersionB);
    // Both versions must reach the full layout; if only one does, the header is read as the short
    // one and no trailer is listed.
    info.fullLayout = info.versionA >= tns::kFullLayoutVersion && info.versionB >= tns::kFullLayoutVersion;
    // The versions are already stored at this point, so the text output can still name the layout
    // of a file cut off within its full header.
    if (info.fullLayout && !b.Contains(0, tns::kHeaderSizeFull)) {
        info.problem =
            "the file is shorter than its full header (" + std::to_string(tns::kHeaderSizeFull) + " bytes)";
        return;
    }
    info.nodeAttributeBytes = LoadU32(h + tns::kOffNodeAttributeBytes);
    info.links = LoadU32(h + tns::kOffLinkCount);
    info.nodes = LoadU32(h + tns::kOffNodeCount);
    info.pairBytes = LoadU32(h + tns::kOffPairBytes);
    info.tiles = LoadU32(h + tns::kOffTileCount);
    info.left = LoadS32(h + tns::kOffLeft);
    info.top = LoadS32(h + tns::kOffTop);
    info.right = LoadS32(h + tns::kOffRight);
    info.bottom = LoadS32(h + tns::kOffBottom);
    struct Field {
        const char* name;
        size_t offset;
    };
    // The order matters: the length of a section is worked out below as the distance to the next
    // entry, so the entries have to follow the order of the sections in the file, with the trailer
    // added last.
    const Field fields[] = {
        {"references", tns::kOffReferenceSection}, {"reference starts", tns::kOffReferenceStartSection},
        {"links", tns::kOffLinkSection},           {"node attributes", tns::kOffNodeAttributeSection},
        {"pairs", tns::kOffPairSection},           {"tile table", tns::kOffTileTable}};
    // The length of 0 and the true are only placeholders until the loop below sets them; it needs
    // the whole list, as each length depends on the next offset.
    for (const Field& f : fields) info.sections.push_back(TnsSection{f.name, LoadU32(h + f.offset), 0, true});
    if (info.fullLayout) {
        info.trailerCount = LoadU32(h + tns::kOffTrailerCount);
        info.trailerOffset = LoadU32(h + tns::kOffTrailerOffset);
        info.sections.push_back(TnsSection{"trailer", info.trailerOffset, 0, true});
    }
    // Sections at 100, 300 and 300 in a file of 450 bytes get the lengths 200, 0 and 150, the last
    // one reaching to the end of the file.
    for (size_t k = 0; k < info.sections.size(); ++k) {
        TnsSection& s = info.sections[k];
        // An offset equal to the file size still counts as inside, as an empty section at the very
        // end has it.
        s.inFile = s.offset <= fileSize;
        const uint64_t next = k + 1 < info.sections.size() ? info.sections[k + 1].offset : fileSize;
        // An offset lower than the one before it gives a length of 0 rather than an unsigned
        // difference wrapped round to a huge number.
        s.length = next >= s.offset ? next - s.offset : 0;
        // Only the first such section is named; later ones show by their own inFile flag.
        if (!s.inFile && info.problem.empty())
            info.problem = std::string("the ") + s.name + " section lies beyond the end of the file";
    }
}

// Flattens the .ini file to pairs in file order, repeated keys included: "visiblename=X" under
// "[map]" becomes "map.visiblename" with the value "X". A key ahead of the first section gets an
// empty section name and so starts with a dot. The result is empty when the file is missing,
// cannot be read or is larger than 1 MiB.
std::vector<std::pair<std::string, std::string>> ReadDescriptorValues(const MapPath& map) {
    std::vector<std::pair<std::string, std::string>> values;
    std::string text;
    const auto size = FileSize(map.File(".ini"));
    if (!size || *size > (1u << 20) || !ReadWholeFile(map.File(".ini"), text)) return values;
    std::string section;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line end is taken too; start then becomes one more than the size,
        // which ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        // A line that passes has at least two characters, because one character cannot be both
        // brackets, so size() - 2 does not wrap.
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        // Splits at the first '=', so "a=b=c" gives the key "a" and the value "b=c". Spaces around
        // the sign stay part of the key or value.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        values.emplace_back(section + "." + line.substr(0, eq), line.substr(eq + 1));
    }
    return values;
}

namespace {

// An origin value as text.
std::string Origin(double v) {
    if (!std::isfinite(v)) return "not a number";
    // Whole doubles below 1e15 convert to int64_t exactly, so 1200.0 is shown as 1200. The bound
    // also keeps the cast within its range.
    if (std::fabs(v) < 1e15 && std::trunc(v) == v) return std::to_string(static_cast<int64_t>(v));
    return Fixed(v, 6);
}

// Paired by index with the result of KindCounts, as are the keys in LevelJson; a new kind has to
// go to the same place in all three.
const char* const kRecordKinds[] = {"areas", "points", "named points", "lines", "named lines"};

std::vector<uint32_t> KindCounts(const LevelInfo& l) {
    return {l.areas, l.points, l.namedPoints, l.lines, l.namedLines};
}

std::string Text(const std::string& narrow) {
    return ValidUtf8(host::DisplayPath(narrow));
}

// The descriptor's texts of names and paths hold the narrow text of the
// build that wrote them: the ANSI code page of the Windows DLL, UTF-8 of
// the Linux library. Its Creator line tells which; a text of neither is
// shown with the bytes that are no UTF-8 escaped, never lost.
std::string DescriptorText(const MapInfo& info, const std::string& key, const std::string& value) {
    // Other values do not depend on the build that wrote them and take the common path through
    // Text.
    if (key != "map.visiblename" && key != "parent.name") return Text(value);
    std::string creator;
    // With several Creator lines, the last one decides.
    for (const auto& [k, v] : info.descriptor)
        if (k == "version.Creator") creator = v;
    const bool here = host::NarrowEncoding() == "UTF-8";  // this build's narrow text is UTF-8
    // A build whose own narrow text is UTF-8 has to convert what a DLL wrote: the byte E9 becomes
    // "é". On any other build, Text already reads the value in the system's own encoding.
    if (EndsWithNoCase(creator, ".dll")) return here ? Cp1252ToUtf8(value) : Text(value);
    // With an unknown creator, a UTF-8 build treats the value as UTF-8 too, so the return below is
    // reached only on a build with another narrow encoding.
    if (EndsWithNoCase(creator, ".so") || here) return EscapedUtf8(value);
    return Text(value);
}

}  // namespace

// The reset comes first because ReadLevel adds to the counters and lists it finds. The parts are
// read independently, so a missing level does not keep the network, side files or descriptor from
// being read.
void ReadMapInfo(const MapPath& map, MapInfo& info) {
    info = MapInfo{};
    info.map = map;
    // The index ties levels[k] to kLevels[k]: PrintMapInfo takes its labels by it, and BaseOrigin
    // expects the base level at 0.
    for (int k = 0; k < 3; ++k) ReadLevel(map, kLevels[k], info.levels[k]);
    ReadTnsInfo(map, info.tns);
    for (const std::string& name : SideFileNames(map.folder)) {
        const std::string path = map.folder + name;
        // SideFileNames returns only names ending in ".tma" or ".tst", so a dot is found. For the
        // map "europe", "europe.tma" is its own and "paris.tma" merely shares the folder.
        const size_t dot = name.rfind('.');
        const bool own = os::SameName(os::Widen(name.substr(0, dot).c_str()), os::Widen(map.name.c_str()));
        // A file that vanished since the folder was listed is kept with a size of 0.
        info.sideFiles.push_back({path, FileSize(path).value_or(0), own});
    }
    info.descriptor = ReadDescriptorValues(map);
    info.errorFile = FileExists(map.File(".err"));
}

// A missing or unreadable level gets one short line and the loop goes on, so the rest of the
// report still appears.
void PrintMapInfo(const MapInfo& info, std::ostream& out) {
    out << "map " << Text(info.map.Base()) << "\n";
    for (int k = 0; k < 3; ++k) {
        const LevelInfo& l = info.levels[k];
        out << "\n" << kLevels[k].label << " " << Text(info.map.File(l.suffix)) << "\n";
        if (!l.present) {
            out << "  missing\n";
            continue;
        }
        if (!l.readable) {
            out << "  " << l.fileSize << " bytes, not readable as a level (run mapclip check)\n";
            continue;
        }
        out << "  file size     " << l.fileSize << " bytes (" << HumanSize(l.fileSize) << ")\n";
        out << "  header        " << l.headerSize << " bytes, scale " << l.headerScale << "\n";
        out << "  supplier      " << l.supplier << (l.cutOut ? ", a cut-out map" : "") << "\n";
        out << "  origin        " << Origin(l.originX) << ", " << Origin(l.originY) << "\n";
        out << "  bounds        tiles x " << l.minX << " to " << l.maxX << ", y " << l.minY << " to "
            << l.maxY << "\n";
        ClipRect host{};
        // The line is left out when the extent cannot be worked out, for instance because the base
        // level is unreadable; the JSON form writes null instead.
        if (LevelHostExtent(info, l, host))
            out << "  host          " << host.left << "," << host.top << "," << host.right << ","
                << host.bottom << " (left, top, right, bottom)\n";
        out << "  tiles         " << l.tiles << " (" << l.emptyTiles << " empty)\n";
        out << "  towns         " << l.towns << " (" << l.townsWithPoint << " with a named point)\n";
        out << "  streets       " << l.streetRefs << " in " << l.streetGroups << " town groups\n";
        const std::vector<uint32_t> kinds = KindCounts(l);
        uint32_t total = 0;
        for (uint32_t v : kinds) total += v;
        out << "  records       " << total << ":";
        for (size_t i = 0; i < kinds.size(); ++i)
            out << (i ? ", " : " ") << kinds[i] << " " << kRecordKinds[i];
        out << "\n  by class     ";
        for (int c = 0; c < 16; ++c) {
            // Classes without records are left out here, while the JSON lists all 16.
            if (l.recordsByClass[c]) out << " " << c << ":" << l.recordsByClass[c];
        }
        out << "\n  prefixes      " << (l.prefixTable ? std::to_string(l.prefixes) : std::string("no table"))
            << "\n";
        for (const BesideFile& f : l.beside) {
            // Pads both suffixes to 12 characters: ".bin" and ".lex" take 8 and get 4 spaces.
            // Together they must not exceed 12, since the unsigned difference would wrap to an
            // enormous length.
            out << "  " << l.suffix << f.suffix << std::string(12 - l.suffix.size() - f.suffix.size(), ' ')
                << (f.present ? std::to_string(f.size) + " bytes" : std::string("missing"))
                << (f.problem.empty() ? std::string() : ", " + Text(f.problem)) << "\n";
        }
    }
    const TnsInfo& t = info.tns;
    out << "\nnetwork " << Text(info.map.File(".tns")) << "\n";
    if (!t.present) {
        out << "  missing\n";
    } else {
        out << "  file size     " << t.fileSize << " bytes (" << HumanSize(t.fileSize) << ")\n";
        // Versions without sections mean that the file ended within its full header; the layout is
        // still worth showing then.
        if (!t.sections.empty() || t.versionA || t.versionB) {
            out << "  layout        " << (t.fullLayout ? "full" : "short") << " (versions " << t.versionA
                << ", " << t.versionB << ")\n";
        }
        // The counts and bounds only when the header held them.
        if (!t.sections.empty()) {
            out << "  counts        " << t.tiles << " tiles, " << t.nodes << " nodes, " << t.links
                << " links, " << t.pairBytes << " pair bytes";
            if (t.fullLayout) out << ", " << t.trailerCount << " trailer entries";
            out << "\n";
            out << "  bounds        " << t.left << ", " << t.top << ", " << t.right << ", " << t.bottom
                << "\n";
            for (const TnsSection& s : t.sections) {
                const size_t length = std::strlen(s.name);
                // Comparing addresses picks out the first section, which alone carries the
                // heading. Names are padded to 18 characters, so "pairs" gets 13 spaces, and a
                // name of 18 or more still gets one.
                out << (&s == &t.sections.front() ? "  sections      " : "                ") << s.name
                    << std::string(length < 18 ? 18 - length : 1, ' ') << "at " << s.offset;
                if (s.inFile)
                    out << ", " << s.length << " bytes";
                else
                    out << ", beyond the end of the file";
                out << "\n";
            }
        }
        if (!t.problem.empty()) out << "  problem       " << t.problem << "\n";
    }
    out << "\nside files (a clip copies every one of the folder's into its target)\n";
    if (info.sideFiles.empty()) out << "  none\n";
    for (const MapInfo::SideFile& f : info.sideFiles)
        out << "  " << Text(f.path) << "  " << f.size << " bytes" << (f.own ? "" : ", in the folder") << "\n";
    if (!info.descriptor.empty()) {
        out << "\ndescriptor " << Text(info.map.File(".ini")) << "\n";
        for (const auto& [key, value] : info.descriptor)
            out << "  " << Text(key) << " = " << DescriptorText(info, key, value) << "\n";
    }
    if (info.errorFile) out << "\nerror file " << Text(info.map.File(".err")) << " (left by a failed run)\n";
}

namespace {

using Json = nlohmann::ordered_json;

// An origin value, whole when it is; null for one that is no number.
Json OriginJson(double v) {
    if (!std::isfinite(v)) return Json(nullptr);
    if (std::fabs(v) < 1e15 && std::trunc(v) == v) return Json(static_cast<int64_t>(v));
    return Json(v);
}

// A descriptor value as the number it spells when it is a whole number
// (the sizes), else as its text.
Json DescriptorValue(const std::string& value) {
    // At most 18 characters fit in a 64-bit integer whatever the digits, so stoll cannot run out
    // of range below.
    if (value.empty() || value.size() > 18) return Json(Text(value));
    size_t k = value[0] == '-' ? 1 : 0;
    // A lone "-" stays text, as stoll would throw on it.
    if (k == value.size()) return Json(Text(value));
    // Only plain digits after an optional minus count as a number: "-12" becomes -12 and "007"
    // becomes 7, while "1.5" and "+5" stay text.
    for (size_t i = k; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9') return Json(Text(value));
    }
    return Json(std::stoll(value));
}

// The keys depend on the level's state: "size" needs a level that is present, the header values
// and counts one that is readable. The "beside" object is written in each case, with null for a
// missing file.
Json LevelJson(const MapInfo& info, const LevelInfo& l) {
    Json level = {{"file", Text(info.map.File(l.suffix))},
                  {"scale", l.scale},
                  {"present", l.present},
                  {"readable", l.readable}};
    if (l.present) level["size"] = l.fileSize;
    if (l.readable) {
        level["header_size"] = l.headerSize;
        level["supplier"] = l.supplier;
        level["cut_out"] = l.cutOut;
        level["origin"] = Json::array({OriginJson(l.originX), OriginJson(l.originY)});
        level["header_scale"] = l.headerScale;
        level["bounds"] = {{"min_x", l.minX}, {"min_y", l.minY}, {"max_x", l.maxX}, {"max_y", l.maxY}};
        ClipRect host{};
        if (LevelHostExtent(info, l, host))
            level["host_bounds"] = {
                {"left", host.left}, {"top", host.top}, {"right", host.right}, {"bottom", host.bottom}};
        else
            level["host_bounds"] = nullptr;
        level["tiles"] = l.tiles;
        level["empty_tiles"] = l.emptyTiles;
        level["towns"] = l.towns;
        level["towns_with_point"] = l.townsWithPoint;
        level["street_groups"] = l.streetGroups;
        level["street_refs"] = l.streetRefs;
        const std::vector<uint32_t> kinds = KindCounts(l);
        const char* const keys[] = {"areas", "points", "named_points", "lines", "named_lines"};
        Json records = Json::object();
        for (size_t i = 0; i < kinds.size(); ++i) records[keys[i]] = kinds[i];
        level["records"] = records;
        level["records_by_class"] = Json::array();
        // Zeros are written too, so that the position in the array is the class number.
        for (int c = 0; c < 16; ++c) level["records_by_class"].push_back(l.recordsByClass[c]);
        // Null means that the level has no prefix table, which differs from a table with 0
        // entries.
        level["prefixes"] = l.prefixTable ? Json(l.prefixes) : Json(nullptr);
    }
    Json beside = Json::object();
    Json problems = Json::object();
    for (const BesideFile& f : l.beside) {
        beside[f.suffix] = f.present ? Json(f.size) : Json(nullptr);
        // What is wrong with the files beside the level, for those that
        // are stale, unreadable or of the other form.
        if (!f.problem.empty()) problems[f.suffix] = Text(f.problem);
    }
    level["beside"] = beside;
    if (!problems.empty()) level["beside_problems"] = problems;
    return level;
}

// A missing network yields only "file" and "present". The header values appear once the sections
// were listed; "problem" is there for a present file even when it is null.
Json NetworkJson(const MapInfo& info) {
    const TnsInfo& t = info.tns;
    Json network = {{"file", Text(info.map.File(".tns"))}, {"present", t.present}};
    if (!t.present) return network;
    network["size"] = t.fileSize;
    if (!t.sections.empty()) {
        network["layout"] = t.fullLayout ? "full" : "short";
        network["versions"] = Json::array({t.versionA, t.versionB});
        network["tiles"] = t.tiles;
        network["nodes"] = t.nodes;
        network["links"] = t.links;
        network["pair_bytes"] = t.pairBytes;
        network["node_attribute_bytes"] = t.nodeAttributeBytes;
        network["bounds"] = Json::array({t.left, t.top, t.right, t.bottom});
        Json sections = Json::array();
        for (const TnsSection& s : t.sections) {
            sections.push_back({{"name", s.name},
                                {"offset", s.offset},
                                {"length", s.inFile ? Json(s.length) : Json(nullptr)}});
        }
        network["sections"] = sections;
        if (t.fullLayout) network["trailer_entries"] = t.trailerCount;
    }
    network["problem"] = t.problem.empty() ? Json(nullptr) : Json(t.problem);
    return network;
}

}  // namespace

void PrintMapInfoJson(const MapInfo& info, std::ostream& out) {
    Json doc = {{"map", Text(info.map.Base())}};
    doc["levels"] = Json::array();
    for (const LevelInfo& l : info.levels) doc["levels"].push_back(LevelJson(info, l));
    doc["network"] = NetworkJson(info);
    // Started as an array because a default Json is null: a map without side files gives [] this
    // way.
    doc["side_files"] = Json::array();
    for (const MapInfo::SideFile& f : info.sideFiles)
        doc["side_files"].push_back({{"file", Text(f.path)}, {"size", f.size}, {"own", f.own}});
    Json descriptor = Json::object();
    // Assigning by key keeps one entry per key, so of repeated keys the last value wins, whereas
    // the text output shows each. The two name keys bypass DescriptorValue: a map named "1900"
    // stays a string and does not turn into a number.
    for (const auto& [key, value] : info.descriptor)
        descriptor[Text(key)] = key == "map.visiblename" || key == "parent.name"
                                    ? Json(DescriptorText(info, key, value))
                                    : DescriptorValue(value);
    doc["descriptor"] = descriptor;
    doc["error_file"] = info.errorFile;
    // Texts that are no valid UTF-8 were made valid by Text(); a byte that
    // still is not is replaced rather than ending the program.
    out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

}  // namespace mapclip::cli
