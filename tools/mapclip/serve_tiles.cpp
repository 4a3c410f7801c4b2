/*
 * Reads the three level files of a map and writes their tiles as compact JSON for the page. Open
 * builds, for each level, a sorted list of tile ids and beside it a list of town records by tile;
 * the other methods rely on these lists and leave them unchanged. TileJson finds the tile there
 * and then walks its records under a mutex, with TakeArea and TakeLine adding text as the walk
 * meets them. InfoJson and TileRowsJson read the lists alone and take no lock, so Open must have
 * finished before other threads call in.
 */
#include "mapclip/serve_tiles.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "io/bytes.h"
#include "io/platform.h"
#include "mapclip/host.h"
#include "mapclip/record_shapes.h"
#include "mapclip/region.h"
#include "mapclip/text.h"
#include "source/level_format.h"
#include "source/map_source.h"

namespace mapclip::cli {
namespace {

// The record walk's context: the JSON arrays of one tile.
struct TileText {
    CMapSource* source = nullptr;
    // Arrays joined by commas, without the outer brackets, which TileJson adds.
    std::string areas, lines;
};

void AppendNumber(std::string& out, int value) {
    out += std::to_string(value);
}

// Writes one area as [kind, x, y, x, y, ...]. The ring text begins with a comma, so it can follow
// the kind directly: kind 5 with the points 1,2 and 3,4 and 5,6 gives [5,1,2,3,4,5,6].
uint16_t TakeArea(RecordCursor* c) {
    auto& t = *static_cast<TileText*>(c->context);
    std::string ring;
    const size_t count = ForEachOutlinePoint(*c, [&ring](uint8_t x, uint8_t y) {
        ring += ',';
        AppendNumber(ring, x);
        ring += ',';
        AppendNumber(ring, y);
    });
    // Fewer than three points enclose nothing, so such a record is left out.
    if (count >= 3) {
        if (!t.areas.empty()) t.areas += ',';
        t.areas += '[';
        AppendNumber(t.areas, c->kind);
        t.areas += ring + ']';
    }
    // Puts the cursor at the record's end however far the points were read, so the walk goes on at
    // the next record.
    c->position = c->recordEnd;
    return 0;
}

// Writes one line as [class, x, y, x, y, ...]. When LinePoints gives null, nothing is added, but
// the cursor still moves on.
uint16_t TakeLine(RecordCursor* c) {
    auto& t = *static_cast<TileText*>(c->context);
    int count = 0;
    if (const uint8_t* points = LinePoints(*t.source, *c, count)) {
        if (!t.lines.empty()) t.lines += ',';
        t.lines += '[';
        AppendNumber(t.lines, c->recordClass);
        for (int k = 0; k < count; ++k) {
            // Points lie kPointSize bytes apart, and their first two bytes are x and y.
            const uint8_t* q = points + static_cast<size_t>(k) * level::kPointSize;
            t.lines += ',';
            AppendNumber(t.lines, q[0]);
            t.lines += ',';
            AppendNumber(t.lines, q[1]);
        }
        t.lines += ']';
    }
    c->position = c->recordEnd;
    return 0;
}

// Gives the text with its quotes and escapes, and replaces bytes that are no UTF-8 instead of
// throwing.
std::string JsonText(const std::string& utf8) {
    return nlohmann::json(utf8).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

CTileSource::CTileSource() = default;
CTileSource::~CTileSource() = default;

bool CTileSource::Open(const MapPath& map, std::string& error) {
    for (int k = 0; k < 3; ++k) {
        Level& level = m_levels[k];
        level.file = map.File(kLevels[k].suffix);
        level.source = std::make_unique<CMapSource>(true);
        // Tested apart from opening, so that a missing file and an unreadable one get different
        // messages.
        if (!FileExists(level.file)) {
            error = host::DisplayPath(level.file) + ": no such file";
            return false;
        }
        if (level.source->Open(os::Widen(level.file.c_str()).c_str(), kLevels[k].scale, true) != kSourceOk) {
            error = host::DisplayPath(level.file) + ": not a readable level file (run mapclip check)";
            return false;
        }
        CMapSource& s = *level.source;
        for (uint32_t i = 0; i < s.TileCount(); ++i)
            level.tileIds.push_back(CMapSource::EntryTileId(s.Entry(i)));
        // The directory is sorted as the level format has it; a map that is
        // not still draws, since lookups go through this sorted copy.
        std::sort(level.tileIds.begin(), level.tileIds.end());
        // Duplicates go, so that an id has exactly one slot.
        level.tileIds.erase(std::unique(level.tileIds.begin(), level.tileIds.end()), level.tileIds.end());
        // Runs parallel to tileIds by index, so it may be sized only after sorting and removing
        // duplicates.
        level.towns.assign(level.tileIds.size(), {});
        const ByteView bytes = s.IndexBytes();
        const size_t townIndex = bytes.OffsetOf(s.TownIndex());
        for (uint32_t n = 0; n < s.TownCount(); ++n) {
            int32_t point = -1;
            // A failed read ends the loop, since later entries lie still further on.
            if (!bytes.ReadS32(
                    townIndex + static_cast<size_t>(n) * level::kTownRecordSize + level::kTownOffPoint,
                    point))
                break;
            // A negative offset gives an empty view, whose null data is skipped below.
            const CFileView held = point >= 0 ? s.BytesAt(point, level::kNamedPointRecordSize) : CFileView();
            const uint8_t* record = held.Data();
            // Keeps just the records whose second byte is 0xFF, which is -1 as a signed byte.
            if (!record || static_cast<int8_t>(record[1]) != -1) continue;
            const uint8_t* entry = s.TileOfOffset(point);
            if (!entry) continue;
            const uint32_t id = CMapSource::EntryTileId(entry);
            const auto it = std::lower_bound(level.tileIds.begin(), level.tileIds.end(), id);
            // lower_bound gives the first id not below the one sought, so equality has to be
            // tested as well.
            if (it == level.tileIds.end() || *it != id) continue;
            level.towns[static_cast<size_t>(it - level.tileIds.begin())].push_back(point);
        }
    }
    m_levels[0].source->Origin(m_originX, m_originY);
    return true;
}

std::string CTileSource::InfoJson() const {
    nlohmann::json info;
    // The host coordinates of level point 0,0, which let the page turn level coordinates into host
    // ones.
    const HostPoint zero = LevelToHost(0, 0, m_originX, m_originY);
    info["offset"] = {zero.x, zero.y};
    info["hostPerUnit"] = grid::kHostPerUnit;
    info["tileSpan"] = level::kTileSpan;
    info["levels"] = nlohmann::json::array();
    for (int k = 0; k < 3; ++k) {
        const Level& level = m_levels[k];
        nlohmann::json l;
        l["suffix"] = kLevels[k].suffix;
        l["scale"] = kLevels[k].scale;
        l["tiles"] = level.tileIds.size();
        // A level without tiles gets no bounds member; otherwise the starting values, with the
        // minimum at UINT32_MAX, would be sent.
        if (!level.tileIds.empty()) {
            uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
            for (uint32_t id : level.tileIds) {
                x0 = std::min(x0, level::TileX(id));
                x1 = std::max(x1, level::TileX(id));
                y0 = std::min(y0, level::TileY(id));
                y1 = std::max(y1, level::TileY(id));
            }
            l["bounds"] = {x0, y0, x1, y1};
        }
        info["levels"].push_back(l);
    }
    return info.dump();
}

// False means a bad level and nothing else. A tile that is out of range or not in the map gives
// true with "present": false.
bool CTileSource::TileJson(int k, int32_t x, int32_t y, std::string& json) {
    if (k < 0 || k > 2) return false;
    Level& level = m_levels[k];
    json = "{\"level\":" + std::to_string(k) + ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y);
    // Must come before the id is built: a negative number would wrap in the cast, and too large a
    // y would run into the ids of the next x.
    if (x < 0 || y < 0 || x > grid::kMaxTileIndex || y > grid::kMaxTileIndex) {
        json += ",\"present\":false}";
        return true;
    }
    const uint32_t id = static_cast<uint32_t>(x) * grid::kTileIdFactor + static_cast<uint32_t>(y);
    const auto it = std::lower_bound(level.tileIds.begin(), level.tileIds.end(), id);
    if (it == level.tileIds.end() || *it != id) {
        json += ",\"present\":false}";
        return true;
    }
    // Requests on several threads share the level sources, so reading records is serialised, with
    // one mutex for all three levels. The id lists above need no lock, as they do not change after
    // Open.
    std::lock_guard<std::mutex> lock(m_mutex);
    CMapSource& s = *level.source;
    const uint8_t* entry = s.FindTile(id);
    // FindTile searches the file's own directory, which may be unsorted, so the entry found is
    // checked against the id.
    if (!entry || CMapSource::EntryTileId(entry) != id) {
        json += ",\"present\":false}";
        return true;
    }
    TileText text;
    text.source = &s;
    // The records passed to SkipRecord add nothing here; towns come from the list made in Open.
    s.ForEachRecord(entry, 15, &text, TakeArea, SkipRecord, TakeLine);
    std::string towns;
    // The position in tileIds is also the index of the tile's towns.
    for (int32_t point : level.towns[static_cast<size_t>(it - level.tileIds.begin())]) {
        const CFileView held = s.BytesAt(point, level::kNamedPointRecordSize);
        const uint8_t* record = held.Data();
        if (!record) continue;
        const char* name = s.TextAt(LoadS32(record + level::kRecordHeadSize));
        const std::string label =
            name ? TownLabel(Cp1252ToUtf8(s.ExpandNameCopy(name, true))) : std::string();
        if (!towns.empty()) towns += ',';
        towns += '[';
        // The upper four bits of the first byte: 0x35 gives 3. A town without a name is still
        // listed, with an empty label.
        AppendNumber(towns, record[0] >> 4);
        towns += ',';
        AppendNumber(towns, record[6]);
        towns += ',';
        AppendNumber(towns, record[7]);
        towns += ',';
        towns += JsonText(label);
        towns += ']';
    }
    json += ",\"present\":true,\"areas\":[" + text.areas + "],\"lines\":[" + text.lines + "],\"towns\":[" +
            towns + "]}";
    return true;
}

// Writes a row as [y, x0, x1, x0, x1, ...] with both ends of a run included. Tiles at x 3, 4 and 6
// in row 7 give [7,3,4,6,6].
bool CTileSource::TileRowsJson(int k, std::string& json) {
    if (k < 0 || k > 2) return false;
    // Sorted by TileId, that is by x, then y; rows want y first.
    std::vector<std::pair<uint32_t, uint32_t>> cells;
    cells.reserve(m_levels[k].tileIds.size());
    for (uint32_t id : m_levels[k].tileIds) cells.emplace_back(level::TileY(id), level::TileX(id));
    std::sort(cells.begin(), cells.end());
    json = "{\"rows\":[";
    size_t i = 0;
    bool firstRow = true;
    while (i < cells.size()) {
        const uint32_t y = cells[i].first;
        json += firstRow ? "[" : ",[";
        firstRow = false;
        json += std::to_string(y);
        while (i < cells.size() && cells[i].first == y) {
            const uint32_t x0 = cells[i].second;
            uint32_t x1 = x0;
            ++i;
            // A run grows while the next x is exactly one higher; as ids are unique, no repeated x
            // can break it early.
            while (i < cells.size() && cells[i].first == y && cells[i].second == x1 + 1)
                x1 = cells[i++].second;
            json += ',';
            json += std::to_string(x0);
            json += ',';
            json += std::to_string(x1);
        }
        json += "]";
    }
    json += "]}";
    return true;
}

}  // namespace mapclip::cli
