// The checks that a level description can make a valid level file.
#include <algorithm>

#include "mapgen/level_builder.h"
#include "source/level_format.h"
#include "source/records.h"

namespace mapclip::mapgen {
namespace {

using namespace level;

std::string TileName(uint32_t x, uint32_t y) {
    return "tile (" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// Returns false so that a check can set its message and leave in one statement.
bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

}  // namespace

// Gives null for a tile or record number out of range. Check tests for that; Build uses the result
// directly, relying on Check having passed. The pointer lasts only until more tiles or records are
// added.
const Record* CLevelBuilder::RecordAt(RecordRef r) const {
    if (r.tile >= m_tiles.size() || r.record >= m_tiles[r.tile].records.size()) return nullptr;
    return &m_tiles[r.tile].records[r.record];
}

// Tests one record by itself, first the rules shared by several types, then those of its own type.
// The first broken rule is reported; Check puts the tile's name in front.
bool CLevelBuilder::CheckRecord(const Record& r, std::string& error) const {
    if (r.type == RecordType::Raw) {
        if (r.body.empty()) return Fail(&error, "a raw record has no bytes");
        return true;
    }
    if (r.recordClass > 15 || r.kind > 15) return Fail(&error, "a record's class or kind nibble is above 15");
    // An area body is taken verbatim, so coordinates are tested only where points will be written.
    if (r.type != RecordType::Area || r.body.empty()) {
        for (const LocalPoint& p : r.points) {
            if (p.x > kTileSpan || p.y > kTileSpan) return Fail(&error, "a point lies outside 0 to 250");
        }
    }
    const bool named = r.type == RecordType::NamedPoint || r.type == RecordType::NamedLine;
    // A raw reference replaces the text, so the id matters only without one. Build uses it as an
    // index into the texts.
    if (named && !r.rawRef && r.text != kNoText &&
        (r.text < 0 || static_cast<size_t>(r.text) >= m_texts.size())) {
        return Fail(&error, "a named record refers to an unknown text id");
    }
    if (!named && (r.text != kNoText || r.rawRef)) return Fail(&error, "an unnamed record carries a name");
    if (r.type != RecordType::NamedLine && (r.negativeRef || r.hasAttached)) {
        return Fail(&error, "only named lines carry negative references or attached bytes");
    }
    switch (r.type) {
        case RecordType::Area:
            if (!r.body.empty() && !r.points.empty())
                return Fail(&error, "an area has both points and a body");
            break;
        case RecordType::Point:
        case RecordType::NamedPoint:
            if (r.points.size() != 1) return Fail(&error, "a point record needs exactly one point");
            break;
        case RecordType::Line:
            // Counts 0 and 1 already mean an area and a single point, and 127 is the largest
            // positive value of a signed byte.
            if (r.points.size() < 2 || r.points.size() > 127)
                return Fail(&error, "a line needs 2 to 127 points");
            break;
        case RecordType::NamedLine: {
            // A count of -1 already means a named point. The negative side reaches -128, hence one
            // point more than an unnamed line.
            if (r.points.size() < 2 || r.points.size() > 128) {
                return Fail(&error, "a named line needs 2 to 128 points");
            }
            // The length is a signed byte too: up to 127 when positive, 128 when negative.
            if (r.hasAttached && r.body.size() > (r.negativeLength ? 128u : 127u)) {
                return Fail(&error, "a named line has more attached bytes than its length byte can tell");
            }
            if (!r.hasAttached && !r.body.empty())
                return Fail(&error, "a named line has bytes but no attached mark");
            // The mark in the reference tells a reader that attached bytes follow, so both must
            // agree. A raw reference of -1000000050 is marked and needs attached bytes; one of
            // 5000 must have none. A computed reference gets its mark from hasAttached and agrees
            // by itself.
            const bool marked = r.rawRef ? RefMagnitude(*r.rawRef) >= kAttachedMark : r.hasAttached;
            if (marked != r.hasAttached) {
                return Fail(&error, "a named line's raw reference and its attached bytes disagree");
            }
            // Without a text the reference would be -1, which has no room for the mark, so the
            // attached bytes would go unannounced.
            if (r.hasAttached && !r.rawRef && r.text == kNoText) {
                return Fail(&error, "attached bytes need a name text or a raw reference");
            }
            break;
        }
        case RecordType::Raw:
            break;
    }
    return true;
}

// Runs at the start of Build and stops at the first problem. Tiles and their records are tested
// before towns.
bool CLevelBuilder::Check(std::string& error) const {
    if (!m_misuse.empty()) return Fail(&error, m_misuse);
    // The first 4 bytes of the file hold N itself, so M cannot be stored there.
    if (m_n < 4 || m_m >= kCountsLocatorLimit) return Fail(&error, "N must be 4 or more and M below 65536");
    // The counts start at max(N, M); they must not overwrite M itself.
    if (m_m < m_n + 4) return Fail(&error, "M must lie at least 4 bytes past N");
    if (m_m < kHeaderSize) return Fail(&error, "the counts would lie inside the header");
    // The size includes the NUL of a name, so the terminator must also end before the mark.
    if (m_supplierTag.size() > kOffCutOutMark - kOffSupplierTag) {
        return Fail(&error, "the supplier name reaches the cut-out mark");
    }
    std::vector<uint32_t> ids;
    ids.reserve(m_tiles.size());
    for (const Tile& t : m_tiles) {
        if (t.x >= kTileIdFactor || t.y >= kTileIdFactor)
            return Fail(&error, TileName(t.x, t.y) + ": index above 99999");
        // A reader would take such an entry for the end of the directory.
        if (TileIdOf(t.x, t.y) == kClosingTileId)
            return Fail(&error, "tile (0, 0) would have the closing TileId 0");
        ids.push_back(TileIdOf(t.x, t.y));
        for (const Record& r : t.records) {
            if (!CheckRecord(r, error)) {
                error = TileName(t.x, t.y) + ": " + error;
                return false;
            }
        }
    }
    // Sorting puts equal ids side by side, so comparing neighbours finds every duplicate.
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
        return Fail(&error, "a tile is described twice");
    }
    for (const std::string& text : m_texts) {
        // Texts are stored NUL-terminated, so one with a NUL inside would be cut short there.
        if (text.find('\0') != std::string::npos) return Fail(&error, "a name text contains a NUL");
    }
    if (m_prefixTable) {
        if (m_prefixTable->dataSetName.size() > kPrefixNameMax) {
            return Fail(&error, "the prefix table's data set name is longer than 32 bytes");
        }
        // The number of entries is written as a u16.
        if (m_prefixTable->entries.size() > 0xFFFF) return Fail(&error, "more than 65535 prefixes");
        for (const Prefix& p : m_prefixTable->entries) {
            // 0x01 ends a prefix text in the table, so one inside would shift everything after it.
            if (p.text.find(static_cast<char>(kPrefixEntryEnd)) != std::string::npos) {
                return Fail(&error, "a prefix text contains 0x01");
            }
        }
    }
    for (size_t i = 0; i < m_towns.size(); ++i) {
        const Town& town = m_towns[i];
        const std::string which = "town " + std::to_string(i) + ": ";
        if (town.point) {
            const Record* r = RecordAt(*town.point);
            if (!r) return Fail(&error, which + "its point record does not exist");
            // Build orders towns by the text of their point, and a raw reference gives it no text
            // to compare.
            if (r->type != RecordType::NamedPoint || r->rawRef || r->text == kNoText) {
                return Fail(&error, which + "its point record is not a named point with a name text");
            }
        }
        if (!town.hasGroup && !town.streets.empty()) return Fail(&error, which + "streets without a group");
        if (town.streets.size() > 0xFFFF) return Fail(&error, which + "more than 65535 streets");
        for (const auto& street : town.streets) {
            // Empty slots are allowed; Build writes them as -1 at the end of the group.
            if (!street) continue;
            const Record* r = RecordAt(*street);
            if (!r) return Fail(&error, which + "a street record does not exist");
            // Unlike a town's point, a street may lack a text or use a raw reference; Build then
            // sorts it behind the named streets.
            if (r->type != RecordType::NamedLine)
                return Fail(&error, which + "a street record is not a named line");
        }
    }
    return true;
}

}  // namespace mapclip::mapgen
