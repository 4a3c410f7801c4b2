// Street search in a town's group of the street index, the named points of
// a tile, and the town near a position that has a street of a given name.
#include <algorithm>
#include <cstring>
#include <limits>

#include "io/collation.h"
#include "io/safe_sort.h"
#include "lexicon/lexicon_index.h"
#include "lexicon/town_index.h"
#include "source/records.h"

namespace mapclip {

using namespace level;

namespace {

constexpr int kDefaultStreetResults = 128;
constexpr size_t kTilePointResults = 1024;
constexpr int kLastRing = 8;
constexpr int kAllClasses = 127;
constexpr int32_t kAttachedLink = 7;

}  // namespace

// Reads the town's group slot by slot and compares each line's name with the prepared key over the
// key's length. With stripPrefix, a recognised prefix is cut from the key first and its number
// handed back in prefixNumber, which otherwise stays -1; SearchStreet decides on a second pass by
// it.
Status CLexiconIndex::SearchStreetsInTown(const SearchQuery& query, std::vector<SearchResult>& results,
                                          int maxResults, bool stripPrefix, int32_t& prefixNumber,
                                          ContinueFn continueFn) {
    prefixNumber = -1;
    results.clear();
    if (!query.town) return kLexNoTown;
    const SearchResult& town = *query.town;
    if (town.link == 0) return kLexNoStreetGroup;

    char key[kSearchKeyMax + 1];
    size_t length = PrepareSearchKey(query.text, key);
    if (length == 0) return kLexOk;
    if (!m_source || !m_source->IsOpen()) return kLexOk;

    bool prefixDropped = false;
    if (stripPrefix) {
        uint8_t number = 0;
        const uint16_t m = m_source->MatchPrefix(key, town.country, &number);
        if (number != 0) {
            // The cut is held to the key's length so that length - drop cannot wrap. The one byte
            // more is the terminating zero: a key of 10 with 4 dropped moves 7 bytes.
            const size_t drop = std::min<size_t>(m, length);
            std::memmove(key, key + drop, length - drop + 1);
            TrimLeadingBlanks(key);
            length = std::strlen(key);
            prefixNumber = number;
            prefixDropped = true;
        }
    }

    results.reserve(static_cast<size_t>(
        maxResults > 0 && maxResults < kDefaultStreetResults ? maxResults : kDefaultStreetResults));

    // The group: u16 n, then n s32 positions of named line records, in the
    // collation order of their names. Groups lie in the index part, whose
    // offsets are the file's less IndexOffset.
    const ByteView bytes = m_source->IndexBytes();
    const int64_t group = static_cast<int64_t>(town.link) - m_source->IndexOffset();
    uint16_t slots = 0;
    // The signs are tested before the cast to size_t, which would turn a negative offset into a
    // huge one. A link of 900 with an IndexOffset of 1000 gives -100 and counts as no group.
    if (town.link < 0 || group < 0 || !bytes.ReadU16(static_cast<size_t>(group), slots))
        return kLexNoStreetGroup;
    const size_t first = static_cast<size_t>(group) + kStreetGroupHeadSize;
    const size_t available = bytes.Size() > first ? (bytes.Size() - first) / kStreetRefSize : 0;
    // The stored count is cut to the refs that fit in the index part: a head claiming 10 refs with
    // 30 bytes behind it gives 7, at 4 bytes each.
    const size_t count = std::min<size_t>(slots, available);
    const auto n = static_cast<uint32_t>(length);

    for (size_t i = 0; i < count; ++i) {
        if (continueFn && !continueFn(0, 0)) break;
        const uint8_t* slot = bytes.Data() + first + i * kStreetRefSize;
        const int32_t position = LoadS32(slot);
        if (position < 0) continue;
        const LineDescriptor line = m_source->DecodeLineHeadAt(position);
        if (!line.valid || line.nameOffset < 0) continue;
        const char* name = m_source->TextAt(line.nameOffset);
        if (!name) continue;
        const int c = CompareNamesN(name, key, n);
        // The group is in collation order, so the first name above the key ends the walk, while
        // names below it are only stepped over.
        if (c > 0) break;
        if (c < 0) continue;
        // The shortened key would also match names that end in another number, so the last byte of
        // the stored name must equal the number of the prefix that was cut.
        if (prefixDropped) {
            const size_t nameLength = std::strlen(name);
            if (nameLength == 0 ||
                static_cast<uint8_t>(name[nameLength - 1]) != static_cast<uint8_t>(prefixNumber))
                continue;
        }
        SearchResult r;
        r.type = kResultStreet;
        r.text = name;
        r.record = position;
        r.country = town.country;
        r.recordClass = line.recordClass;
        r.kindNibble = line.kind;
        r.link = line.attached ? kAttachedLink : 0;
        r.ref = slot;
        results.push_back(r);
        if (maxResults > 0 && static_cast<int>(results.size()) == maxResults) break;
    }
    return kLexOk;
}

Status CLexiconIndex::SearchStreet(const SearchQuery& query, std::vector<SearchResult>& results,
                                   int maxResults, ContinueFn continueFn) {
    int32_t number = -1;
    Status status = SearchStreetsInTown(query, results, maxResults, true, number, continueFn);
    if (number != -1 && m_source && m_source->PrefixFlag(number - 1)) {
        // The street may also be stored with its full text.
        const SearchQuery copy = query;
        int32_t unused = -1;
        status = SearchStreetsInTown(copy, m_secondPass, maxResults - static_cast<int>(results.size()), false,
                                     unused, continueFn);
        // SearchStreetsInTown clears the vector it fills, so the second pass has one of its own
        // and is appended here.
        results.insert(results.end(), m_secondPass.begin(), m_secondPass.end());
    }
    if (results.size() > 1) SortStreetResults(results);
    return status;
}

// Sorts a list of indices by the expanded names, then rearranges the results by it. m_source is
// used unchecked: SearchStreet calls this only with two or more results, which exist only when the
// source is set.
void CLexiconIndex::SortStreetResults(std::vector<SearchResult>& results) {
    // Each name is expanded once, then the expansions are compared.
    const size_t n = results.size();
    m_sortKeys.resize(n * CMapSource::kNameBufferSize);
    m_order.resize(n);
    for (size_t i = 0; i < n; ++i) {
        m_source->ExpandNameCopyTo(results[i].text, false, &m_sortKeys[i * CMapSource::kNameBufferSize]);
        m_order[i] = static_cast<uint32_t>(i);
    }
    const char* keys = m_sortKeys.data();
    SafeSort(
        m_order,
        [keys](uint32_t a, uint32_t b) {
            return CompareNames(keys + a * CMapSource::kNameBufferSize,
                                keys + b * CMapSource::kNameBufferSize);
        },
        m_orderScratch);
    // The rearrangement reads from a copy, since writing in place would overwrite results still to
    // be read. An order of 2, 0, 1 puts the old third result first.
    m_sortScratch.assign(results.begin(), results.end());
    for (size_t i = 0; i < n; ++i) results[i] = m_sortScratch[m_order[i]];
}

// Collects the named points of one tile by stepping from record to record. Only a count of -1
// gives a result. By class, areas do not stop the walk, a count of 1 stops it only at
// kPointClassStop, and the others stop it above classLimit.
Status CLexiconIndex::ScanTilePoints(const uint8_t* entry, int classLimit,
                                     std::vector<SearchResult>& results) {
    results.clear();
    if (!m_source || !entry) return kLexOk;
    const CMapSource::TileBytes tile = m_source->Tile(entry);
    if (!tile.valid) return kLexOk;
    const uint8_t* p = tile.begin;
    const uint8_t* end = tile.end;
    results.reserve(kTilePointResults);
    while (p < end) {
        const size_t size = RecordSize(p, end);
        if (size == 0) break;
        const RecordHead head = ReadRecordHead(p);
        if (head.count == 0) {
            // an area
        } else if (head.count == 1) {
            if (head.recordClass == kPointClassStop) break;
        } else if (head.count == -1) {
            // A point whose name does not lie in the file is not handed out.
            if (const char* text = m_source->TextAt(LoadS32(p + kRecordHeadSize))) {
                SearchResult r;
                r.type = kResultTilePoint;
                r.text = text;
                r.record = tile.offset + (p - tile.begin);
                r.recordClass = head.recordClass;
                r.kindNibble = head.kind;
                results.push_back(r);
            }
            // The limit is tested after the push, so the first named point above it is still in
            // the results and then ends the walk.
            if (head.recordClass > classLimit) break;
        } else if (head.recordClass > classLimit) {
            break;
        }
        p += size;
    }
    return kLexOk;
}

// Adds the place within the tile to the tile's origin. x and y stay 0 when the record cannot be
// resolved, and nothing else tells the caller so.
void CLexiconIndex::ResultPosition(const SearchResult& result, int32_t& x, int32_t& y) {
    x = y = 0;
    if (result.type == kResultPosition) {
        x = result.x;
        y = result.y;
        return;
    }
    if (!m_source || result.record < 0) return;
    int32_t lx = 0, ly = 0;
    if (result.type == kResultStreet) {
        const LineDescriptor line = m_source->DecodeLineHeadAt(result.record);
        if (!line.valid || line.pointCount < 2) return;
        // points holds x and y in turn, so this is the middle of the line's first segment: (10,
        // 20) and (30, 40) give (20, 30).
        lx = (line.points[0] + line.points[2]) / 2;
        ly = (line.points[1] + line.points[3]) / 2;
    } else {
        const CFileView point = m_source->BytesAt(result.record, kNamedPointRecordSize);
        if (!point) return;
        lx = point.Data()[6];
        ly = point.Data()[7];
    }
    const uint8_t* tile = m_source->TileOfOffset(static_cast<int32_t>(result.record));
    if (!tile) return;
    const uint32_t id = CMapSource::EntryTileId(tile);
    x = static_cast<int32_t>(TileX(id)) * kTileSpan + lx;
    y = static_cast<int32_t>(TileY(id)) * kTileSpan + ly;
}

// Works outward in rings from the tile of the query position. Each named point is looked up as a
// town by its text, and the town counts only if SearchStreet finds the street in it. The first
// ring with a hit is the last one read. found is left untouched when the query is not a position.
Status CLexiconIndex::FindNearestTown(const SearchQuery& query, int32_t& found, SearchResult* result,
                                      const LineDescriptor* lines, int lineCount, bool firstWins,
                                      ContinueFn continueFn) {
    if (query.type != kQueryPosition || !query.position) return kLexEmptyKey;
    found = 0;
    if (!m_source || !m_source->IsOpen()) return kLexOk;
    const int64_t cx = query.position[0] / kTileSpan;
    const int64_t cy = query.position[1] / kTileSpan;
    const char* street = m_source->FirstNamedText(lines, lineCount);
    if (!street) return kLexNoName;

    // The starting value is also a cutoff for the comparison below: points 46340 apart square to
    // 2147395600 and can be taken, points 46341 apart to 2147488281 and cannot.
    int64_t best = std::numeric_limits<int32_t>::max();
    for (int r = 0; r <= kLastRing; ++r) {
        if (continueFn && !continueFn(0, 0)) break;
        for (int64_t x = cx - r; x <= cx + r; ++x) {
            for (int64_t y = cy - r; y <= cy + r; ++y) {
                // Ring r is the diamond of tiles whose column and row distances add up to r,
                // picked out of the square: 1 tile for r = 0, 4 for r = 1, 8 for r = 2.
                if ((x > cx ? x - cx : cx - x) + (y > cy ? y - cy : cy - y) != r) continue;
                if (firstWins && found) continue;
                if (x < 0 || y < 0 || x >= kTileIdFactor || y >= kTileIdFactor) continue;
                const uint32_t id = TileIdOf(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                const uint8_t* entry = m_source->FindTile(id);
                if (!entry || CMapSource::EntryTileId(entry) != id) continue;
                ScanTilePoints(entry, kAllClasses, m_points);
                for (const SearchResult& point : m_points) {
                    SearchTowns(point.text, m_towns, false, true, 1, nullptr, true);
                    if (m_towns.empty()) continue;
                    // The query points into m_towns, which must stay unchanged until SearchStreet
                    // returns. Points, towns and streets have separate vectors because each search
                    // clears the one it fills.
                    const SearchQuery streetQuery{street, nullptr, &m_towns[0], kQueryStreet};
                    SearchStreet(streetQuery, m_streets, 1, nullptr);
                    if (m_streets.empty()) continue;
                    if (firstWins) {
                        if (result) *result = m_towns[0];
                        found = 1;
                        continue;
                    }
                    int32_t tx = 0, ty = 0, sx = 0, sy = 0;
                    ResultPosition(m_towns[0], tx, ty);
                    ResultPosition(m_streets[0], sx, sy);
                    const int64_t d =
                        static_cast<int64_t>(tx - sx) * (tx - sx) + static_cast<int64_t>(ty - sy) * (ty - sy);
                    if (d < best) {
                        best = d;
                        if (result) *result = m_towns[0];
                        found = 1;
                    }
                }
            }
        }
        if (found) break;
    }
    return kLexOk;
}

}  // namespace mapclip
