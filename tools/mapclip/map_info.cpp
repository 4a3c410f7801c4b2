#include "mapclip/map_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "check/side_files.h"
#include "io/bytes.h"
#include "io/mem_mapped_file.h"
#include "io/platform.h"
#include "mapclip/host.h"
#include "mapclip/text.h"
#include "source/level_format.h"
#include "source/map_source.h"
#include "tns/tns_format.h"

namespace mapclip::cli {
namespace {

struct RecordCounts {
    LevelInfo* info;
    uint32_t records = 0;
};

void Count(RecordCursor* cursor) {
    auto& c = *static_cast<RecordCounts*>(cursor->context);
    LevelInfo& info = *c.info;
    ++c.records;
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
    cursor->position = cursor->recordEnd;
}

uint16_t OnRecord(RecordCursor* cursor) {
    Count(cursor);
    return 0;
}

std::string SupplierOf(const uint8_t* view) {
    for (const level::SupplierName& name : level::kSupplierNames) {
        if (std::memcmp(view + level::kOffSupplierTag, name.text, name.bytes) == 0) return name.text;
    }
    return "tag " + std::to_string(LoadS32(view + level::kOffSupplierTag));
}

void ReadLevel(const MapPath& map, const LevelKind& kind, LevelInfo& info) {
    info.suffix = kind.suffix;
    info.scale = kind.scale;
    const std::string path = map.File(kind.suffix);
    if (const auto size = FileSize(path)) {
        info.present = true;
        info.fileSize = *size;
    }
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
    if (source.Open(os::Widen(path.c_str()).c_str(), kind.scale, false) != kSourceOk) return;
    info.readable = true;
    const uint8_t* view = source.View();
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
    for (const check::SideFileVerdict& v :
         check::JudgeSideFiles(source, os::Widen(path.c_str()), true)) {
        for (BesideFile& f : info.beside) {
            if (f.suffix != v.suffix) continue;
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
        RecordCounts counts{&info};
        source.ForEachRecord(source.Entry(i), 15, &counts, OnRecord, OnRecord, OnRecord);
        if (counts.records == 0) ++info.emptyTiles;
    }

    // The town index: each town's named point and street group.
    // Each group is counted once, however many towns name it, so that a
    // damaged index cannot make the count run long.
    const ByteView bytes = source.Bytes();
    const size_t townIndex = bytes.OffsetOf(source.TownIndex());
    std::unordered_set<int32_t> groups;
    for (uint32_t t = 0; t < source.TownCount(); ++t) {
        int32_t point = -1, group = -1;
        const size_t at = townIndex + static_cast<size_t>(t) * level::kTownRecordSize;
        if (!bytes.ReadS32(at + level::kTownOffPoint, point) ||
            !bytes.ReadS32(at + level::kTownOffGroup, group))
            break;
        if (point >= 0) ++info.townsWithPoint;
        uint16_t n = 0;
        if (group < 0 || !bytes.ReadU16(static_cast<size_t>(group), n) || !groups.insert(group).second)
            continue;
        ++info.streetGroups;
        for (uint16_t k = 0; k < n; ++k) {
            int32_t ref = -1;
            if (!bytes.ReadS32(
                    static_cast<size_t>(group) + level::kStreetGroupHeadSize + k * level::kStreetRefSize,
                    ref))
                break;
            if (ref != -1) ++info.streetRefs;
        }
    }
}

}  // namespace

void ReadTnsInfo(const MapPath& map, TnsInfo& info) {
    info = TnsInfo{};
    const std::string path = map.File(".tns");
    const auto size = FileSize(path);
    if (!size) return;
    info.present = true;
    info.fileSize = *size;
    CMemMappedFile file;
    if (*size == 0 || !file.OpenFile(os::Widen(path.c_str()).c_str(), true, 0, -1)) {
        info.problem = *size == 0 ? "the file is empty" : "the file cannot be mapped";
        return;
    }
    const ByteView b = file.Bytes();
    if (!b.Contains(0, tns::kHeaderSizeShort)) {
        info.problem =
            "the file is shorter than its header (" + std::to_string(tns::kHeaderSizeShort) + " bytes)";
        return;
    }
    const uint8_t* h = b.Data();
    info.versionA = LoadU16(h + tns::kOffVersionA);
    info.versionB = LoadU16(h + tns::kOffVersionB);
    info.fullLayout = info.versionA >= tns::kFullLayoutVersion && info.versionB >= tns::kFullLayoutVersion;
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
    const Field fields[] = {
        {"references", tns::kOffReferenceSection}, {"reference starts", tns::kOffReferenceStartSection},
        {"links", tns::kOffLinkSection},           {"node attributes", tns::kOffNodeAttributeSection},
        {"pairs", tns::kOffPairSection},           {"tile table", tns::kOffTileTable}};
    for (const Field& f : fields) info.sections.push_back(TnsSection{f.name, LoadU32(h + f.offset), 0, true});
    if (info.fullLayout) {
        info.trailerCount = LoadU32(h + tns::kOffTrailerCount);
        info.trailerOffset = LoadU32(h + tns::kOffTrailerOffset);
        info.sections.push_back(TnsSection{"trailer", info.trailerOffset, 0, true});
    }
    for (size_t k = 0; k < info.sections.size(); ++k) {
        TnsSection& s = info.sections[k];
        s.inFile = s.offset <= b.Size();
        const uint64_t next = k + 1 < info.sections.size() ? info.sections[k + 1].offset : b.Size();
        s.length = next >= s.offset ? next - s.offset : 0;
        if (!s.inFile && info.problem.empty())
            info.problem = std::string("the ") + s.name + " section lies beyond the end of the file";
    }
}

namespace {

void ReadDescriptor(const MapPath& map, MapInfo& info) {
    std::string text;
    const auto size = FileSize(map.File(".ini"));
    if (!size || *size > (1u << 20) || !ReadWholeFile(map.File(".ini"), text)) return;
    std::string section;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        info.descriptor.emplace_back(section + "." + line.substr(0, eq), line.substr(eq + 1));
    }
}

// An origin value as text; json: null for a value that is no number.
std::string Origin(double v, bool json = false) {
    if (!std::isfinite(v)) return json ? "null" : "not a number";
    if (std::fabs(v) < 1e15 && std::trunc(v) == v) return std::to_string(static_cast<int64_t>(v));
    return Fixed(v, 6);
}

const char* const kRecordKinds[] = {"areas", "points", "named points", "lines", "named lines"};

std::vector<uint32_t> KindCounts(const LevelInfo& l) {
    return {l.areas, l.points, l.namedPoints, l.lines, l.namedLines};
}

std::string Text(const std::string& narrow) {
    return ValidUtf8(host::DisplayPath(narrow));
}

}  // namespace

void ReadMapInfo(const MapPath& map, MapInfo& info) {
    info = MapInfo{};
    info.map = map;
    for (int k = 0; k < 3; ++k) ReadLevel(map, kLevels[k], info.levels[k]);
    ReadTnsInfo(map, info.tns);
    for (const std::string& name : SideFileNames(map.folder)) {
        const std::string path = map.folder + name;
        info.sideFiles.emplace_back(path, FileSize(path).value_or(0));
    }
    ReadDescriptor(map, info);
    info.errorFile = FileExists(map.File(".err"));
}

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
            if (l.recordsByClass[c]) out << " " << c << ":" << l.recordsByClass[c];
        }
        out << "\n  prefixes      " << (l.prefixTable ? std::to_string(l.prefixes) : std::string("no table"))
            << "\n";
        for (const BesideFile& f : l.beside) {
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
    out << "\nside files\n";
    if (info.sideFiles.empty()) out << "  none\n";
    for (const auto& [path, size] : info.sideFiles) out << "  " << Text(path) << "  " << size << " bytes\n";
    if (!info.descriptor.empty()) {
        out << "\ndescriptor " << Text(info.map.File(".ini")) << "\n";
        for (const auto& [key, value] : info.descriptor)
            out << "  " << Text(key) << " = " << Text(value) << "\n";
    }
    if (info.errorFile) out << "\nerror file " << Text(info.map.File(".err")) << " (left by a failed run)\n";
}

void PrintMapInfoJson(const MapInfo& info, std::ostream& out) {
    auto str = [](const std::string& s) { return JsonString(s); };
    out << "{\n  \"map\": " << str(Text(info.map.Base())) << ",\n  \"levels\": [";
    for (int k = 0; k < 3; ++k) {
        const LevelInfo& l = info.levels[k];
        out << (k ? "," : "") << "\n    {\"file\": " << str(Text(info.map.File(l.suffix)))
            << ", \"scale\": " << l.scale << ", \"present\": " << (l.present ? "true" : "false")
            << ", \"readable\": " << (l.readable ? "true" : "false");
        if (l.present) out << ", \"size\": " << l.fileSize;
        if (l.readable) {
            out << ",\n     \"header_size\": " << l.headerSize << ", \"supplier\": " << str(l.supplier)
                << ", \"cut_out\": " << (l.cutOut ? "true" : "false") << ", \"origin\": ["
                << Origin(l.originX, true) << ", " << Origin(l.originY, true)
                << "], \"header_scale\": " << l.headerScale << ",\n     \"bounds\": {\"min_x\": " << l.minX
                << ", \"min_y\": " << l.minY << ", \"max_x\": " << l.maxX << ", \"max_y\": " << l.maxY
                << "},\n     \"tiles\": " << l.tiles << ", \"empty_tiles\": " << l.emptyTiles
                << ", \"towns\": " << l.towns << ", \"towns_with_point\": " << l.townsWithPoint
                << ", \"street_groups\": " << l.streetGroups << ", \"street_refs\": " << l.streetRefs
                << ",\n     \"records\": {";
            const std::vector<uint32_t> kinds = KindCounts(l);
            const char* const keys[] = {"areas", "points", "named_points", "lines", "named_lines"};
            for (size_t i = 0; i < kinds.size(); ++i)
                out << (i ? ", " : "") << "\"" << keys[i] << "\": " << kinds[i];
            out << "}, \"records_by_class\": [";
            for (int c = 0; c < 16; ++c) out << (c ? ", " : "") << l.recordsByClass[c];
            out << "], \"prefixes\": " << (l.prefixTable ? std::to_string(l.prefixes) : std::string("null"));
        }
        out << ",\n     \"beside\": {";
        for (size_t i = 0; i < l.beside.size(); ++i) {
            const BesideFile& f = l.beside[i];
            out << (i ? ", " : "") << str(f.suffix) << ": "
                << (f.present ? std::to_string(f.size) : std::string("null"));
        }
        out << "}";
        // What is wrong with the files beside the level, for those that
        // are stale, unreadable or of the other form.
        bool anyProblem = false;
        for (const BesideFile& f : l.beside) {
            if (f.problem.empty()) continue;
            out << (anyProblem ? ", " : ",\n     \"beside_problems\": {") << str(f.suffix) << ": "
                << str(Text(f.problem));
            anyProblem = true;
        }
        if (anyProblem) out << "}";
        out << "}";
    }
    const TnsInfo& t = info.tns;
    out << "\n  ],\n  \"network\": {\"file\": " << str(Text(info.map.File(".tns")))
        << ", \"present\": " << (t.present ? "true" : "false");
    if (t.present) {
        out << ", \"size\": " << t.fileSize;
        if (!t.sections.empty()) {
            out << ", \"layout\": " << str(t.fullLayout ? "full" : "short") << ", \"versions\": ["
                << t.versionA << ", " << t.versionB << "],\n    \"tiles\": " << t.tiles
                << ", \"nodes\": " << t.nodes << ", \"links\": " << t.links
                << ", \"pair_bytes\": " << t.pairBytes
                << ", \"node_attribute_bytes\": " << t.nodeAttributeBytes << ",\n    \"bounds\": [" << t.left
                << ", " << t.top << ", " << t.right << ", " << t.bottom << "], \"sections\": [";
            for (size_t i = 0; i < t.sections.size(); ++i) {
                const TnsSection& s = t.sections[i];
                out << (i ? ", " : "") << "{\"name\": " << str(s.name) << ", \"offset\": " << s.offset
                    << ", \"length\": " << (s.inFile ? std::to_string(s.length) : std::string("null")) << "}";
            }
            out << "]";
            if (t.fullLayout) out << ", \"trailer_entries\": " << t.trailerCount;
        }
        out << ", \"problem\": " << (t.problem.empty() ? std::string("null") : str(t.problem));
    }
    out << "},\n  \"side_files\": [";
    for (size_t i = 0; i < info.sideFiles.size(); ++i) {
        out << (i ? ", " : "") << "{\"file\": " << str(Text(info.sideFiles[i].first))
            << ", \"size\": " << info.sideFiles[i].second << "}";
    }
    out << "],\n  \"descriptor\": {";
    for (size_t i = 0; i < info.descriptor.size(); ++i) {
        out << (i ? ", " : "") << str(Text(info.descriptor[i].first)) << ": "
            << str(Text(info.descriptor[i].second));
    }
    out << "},\n  \"error_file\": " << (info.errorFile ? "true" : "false") << "\n}\n";
}

}  // namespace mapclip::cli
