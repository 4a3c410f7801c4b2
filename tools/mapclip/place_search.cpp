/*
 * Answers town and street searches on one level of a map and turns the library's results into
 * places with UTF-8 texts, a tile and host coordinates. Open has to succeed before any search,
 * because it creates the reader and index and stores the scale and origin that place each result.
 * User text becomes Windows-1252 before it reaches the index, and names are converted back on the
 * way out. ChooseTown keeps the one raw result it settles on, and Streets searches within that
 * kept result, not within the TownChoice it is handed.
 */
#include "mapclip/place_search.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "io/collation.h"
#include "io/platform.h"
#include "lexicon/lexicon_index.h"
#include "lexicon/town_index.h"
#include "mapclip/cli.h"
#include "mapclip/host.h"
#include "mapclip/region.h"
#include "mapclip/text.h"
#include "source/level_format.h"
#include "source/map_source.h"

namespace mapclip::cli {
namespace {

// The displayed name up to its bracket, without the blanks before it.
std::string WithoutBracket(const std::string& name) {
    // Without a bracket, find returns npos and substr takes the whole name. "Ulm [89073]" is cut
    // to "Ulm " and the loop then leaves "Ulm".
    std::string base = name.substr(0, name.find('['));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    return base;
}

// The English name of a country number, or its German one.
void CountryOf(int number, Place& place) {
    place.country = number;
    place.countryCode = Cp1252ToUtf8(CountryCode(number));
    // A number missing from the table leaves countryName empty.
    if (const CountryRecord* c = FindCountry(number))
        place.countryName = Cp1252ToUtf8(c->nameEnglish ? c->nameEnglish : c->nameGerman);
}

// True when the town's name before its bracket, or one of its '/'
// alternatives, is key in the collation (key upper-cased, without blanks
// around it).
bool NamedExactly(const char* raw, const std::string& key) {
    std::string base(raw, BaseLength(raw));
    size_t start = 0;
    for (;;) {
        const size_t slash = base.find(level::kTextAlternative, start);
        // Blanks around a slash belong to neither name: "A / B" gives "A " and " B", compared as
        // "A" and "B". After a trailing slash, start equals the length, which substr accepts and
        // answers with an empty part.
        std::string part = base.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        while (!part.empty() && part.back() == ' ') part.pop_back();
        while (!part.empty() && part.front() == ' ') part.erase(part.begin());
        if (CompareNames(part.c_str(), key.c_str()) == 0) return true;
        if (slash == std::string::npos) return false;
        start = slash + 1;
    }
}

}  // namespace

// Built piece by piece: GCC 12 misreads a chain of + on a string literal
// as an overlapping copy.
std::string Quoted(const std::string& narrow) {
    std::string q;
    q += '"';
    q += ValidUtf8(host::DisplayPath(narrow));
    q += '"';
    return q;
}

bool NarrowToMapText(const std::string& narrow, std::string& text, std::string& error) {
    std::u32string unheld;
    // On success error is left untouched; unheld collects the characters that have no Windows-1252
    // code, for the message below.
    if (WideToCp1252(os::Widen(narrow.c_str()), text, unheld)) return true;
    error = Quoted(narrow) + " holds " + (unheld.size() == 1 ? "a character" : "characters") +
            " that no name of a map can hold (map names are Windows-1252): ";
    for (size_t i = 0; i < unheld.size(); ++i) error += (i ? ", " : "") + CharacterWords(unheld[i]);
    return false;
}

// Constructor and destructor are defined here because the header only forward-declares the types
// that the unique_ptr and vector members need complete.
CPlaceSearch::CPlaceSearch() = default;
CPlaceSearch::~CPlaceSearch() {
    // The index refers to the reader; it goes first.
    if (m_index) m_index->Release();
    m_index.reset();
    m_source.reset();
}

// level must be a valid index into kLevels. The order inside matters: the origin and the open
// reader have to be there before the index attaches, and the notes are taken from the states the
// attach leaves. When it returns false there is no attached index, so no search may follow.
bool CPlaceSearch::Open(const MapPath& map, int level, std::string& error) {
    const LevelKind& kind = kLevels[level];
    m_levelFile = map.DisplayFile(kind.suffix);
    m_scale = kind.scale;
    // Host coordinates are placed with the base level's origin, as the
    // library places the tiles of every level.
    if (level != 0) {
        // This reader is needed only for the origin and closes at the end of the block; an
        // overview level therefore cannot be searched without a readable .bin beside it.
        CMapSource base(true);
        if (base.Open(os::Widen(map.File(".bin").c_str()).c_str(), 1, false) != kSourceOk) {
            error = map.DisplayFile(".bin") + ": not a readable level file";
            return false;
        }
        base.Origin(m_originX, m_originY);
    }
    m_source = std::make_unique<CMapSource>(true);
    if (m_source->Open(os::Widen(map.File(kind.suffix).c_str()).c_str(), kind.scale, false) != kSourceOk) {
        error = m_levelFile + ": not a readable level file (run mapclip check)";
        return false;
    }
    if (level == 0) m_source->Origin(m_originX, m_originY);
    m_index = std::make_unique<CLexiconIndex>();
    m_index->Attach(m_source.get());

    // What the attach built, and what it had to leave: as with a clip, a
    // missing file is written beside the level; one that does not agree
    // with the level is left alone and the table built from the level is
    // searched instead.
    struct Derived {
        const char* suffix;
        DerivedState state;
    };
    const DerivedState postal = m_index->PostalState();
    const bool textTable = m_index->PostalLexTable() != nullptr;
    // The postal index has two forms with one state between them; a text table being present
    // decides whether the notes name the .pcl or the .pc file. States other than the three tested
    // below add no note.
    const Derived derived[] = {{".lex", m_index->LexiconState()}, {textTable ? ".pcl" : ".pc", postal}};
    for (const Derived& d : derived) {
        const std::string file = map.DisplayFile(kind.suffix + std::string(d.suffix));
        if (d.state == DerivedState::Written)
            m_notes.built.push_back(file);
        else if (d.state == DerivedState::NotWritten)
            m_notes.warnings.push_back(file +
                                       " is missing and could not be written; searched with the table "
                                       "built from the level");
        else if (d.state == DerivedState::Stale)
            m_notes.warnings.push_back(
                file + (std::strcmp(d.suffix, ".lex") == 0 ? "" : " (or the other form of the index)") +
                " does not agree with the level; left as it is and searched with the "
                "table built from the level (see mapclip check)");
    }
    return true;
}

// Gate for all user text: it must convert, hold something other than blanks and fit the search
// key. what names the offending part at the start of the message.
bool CPlaceSearch::MapText(const std::string& narrow, const char* what, std::string& text,
                           std::string& error) const {
    if (!NarrowToMapText(narrow, text, error)) {
        error = std::string(what) + " " + error;
        return false;
    }
    // Empty text also gives npos here, so "NAME@" with nothing after the '@' is refused as blank.
    if (text.find_first_not_of(' ') == std::string::npos) {
        error = std::string(what) + " is blank";
        return false;
    }
    // The length is taken after conversion, at one byte per character, so an umlaut that is two
    // bytes in UTF-8 counts once. ChooseTown relies on this limit for its fixed key buffer.
    if (text.size() > kSearchKeyMax) {
        error = std::string(what) + " " + Quoted(narrow) + " is longer than the search takes (" +
                std::to_string(kSearchKeyMax) + " bytes)";
        return false;
    }
    return true;
}

Place CPlaceSearch::TownPlace(const SearchResult& r) {
    Place p;
    p.fullName = Cp1252ToUtf8(m_source->ExpandNameCopy(r.text, false));
    p.name = WithoutBracket(p.fullName);
    std::string code;
    p.hasPostalCode = TownPostalCode(r.text, code);
    p.postalCode = Cp1252ToUtf8(code);
    CountryOf(r.country, p);
    p.recordClass = r.recordClass;
    int32_t x = 0, y = 0;
    // A result without a tile keeps placed false and its coordinates at zero; the texts above are
    // filled in either way.
    if (r.record >= 0 && m_source->TileOfOffset(static_cast<int32_t>(r.record))) {
        m_index->ResultPosition(r, x, y);
        p.placed = true;
        p.tileX = x / level::kTileSpan;
        p.tileY = y / level::kTileSpan;
        // The position is in units of the searched level; m_scale brings it to base level units,
        // which the origin belongs to. Widening before the multiplication keeps the product in 64
        // bits.
        const HostPoint host = LevelToHost(static_cast<int64_t>(m_scale) * x,
                                           static_cast<int64_t>(m_scale) * y, m_originX, m_originY);
        p.hostX = host.x;
        p.hostY = host.y;
    }
    return p;
}

// False means only that the key was unusable; a search that finds no town returns true with no
// results.
bool CPlaceSearch::TownResults(const std::string& key, std::vector<SearchResult>& results,
                               std::string& error) {
    std::string text;
    if (!MapText(key, "the name", text, error)) return false;
    // Every town that begins with the key: the search stops at its
    // maxResults, so it is given room for all of them.
    const int all = static_cast<int>(std::max<uint32_t>(1, m_source->TownCount()));
    m_index->SearchTowns(text.c_str(), results, false, true, all, nullptr, false);
    return true;
}

bool CPlaceSearch::Towns(const std::string& key, std::vector<Place>& towns, std::string& error) {
    towns.clear();
    // NAME@CODE: only the towns of that code.
    std::string name = key, code;
    // The last '@' separates the code, so "A@B@1" means the name "A@B" with code "1". at then
    // serves as the flag for whether a code was given.
    const size_t at = key.rfind('@');
    if (at != std::string::npos) {
        name = key.substr(0, at);
        if (!MapText(key.substr(at + 1), "the postal code after '@'", code, error)) return false;
    }
    std::vector<SearchResult> results;
    if (!TownResults(name, results, error)) return false;
    for (const SearchResult& r : results) {
        std::string townCode;
        // The code must match in full, and a town without one is dropped once a code is asked for.
        // Both sides are Windows-1252 here, so the bytes compare directly.
        if (at != std::string::npos && !(TownPostalCode(r.text, townCode) && townCode == code)) continue;
        towns.push_back(TownPlace(r));
    }
    return true;
}

bool CPlaceSearch::PostalTowns(const std::string& code, std::vector<Place>& towns, std::string& error) {
    towns.clear();
    std::string text;
    if (!MapText(code, "the postal code", text, error)) return false;
    std::vector<SearchResult> results;
    m_index->SearchPostalCode(text.c_str(), results, 0);
    for (const SearchResult& r : results) towns.push_back(TownPlace(r));
    return true;
}

bool CPlaceSearch::ChooseTown(const std::string& text, TownChoice& choice, std::string& error) {
    choice = TownChoice{};
    // Cleared before anything can fail, so that Streets cannot go on with the town of an earlier
    // call.
    m_chosen.clear();
    // NAME@CODE: the code after the last '@'.
    std::string name = text, code;
    bool withCode = false;
    if (const size_t at = text.rfind('@'); at != std::string::npos) {
        name = text.substr(0, at);
        withCode = true;
        if (!MapText(text.substr(at + 1), "the postal code after '@'", code, error)) return false;
    }
    std::vector<SearchResult> results;
    if (!TownResults(name, results, error)) return false;
    char key[kSearchKeyMax + 1];
    std::string mapName;
    // The result can be ignored: TownResults has already converted this same name and checked its
    // length, which also guarantees that it fits key.
    NarrowToMapText(name, mapName, error);
    // PrepareSearchKey fills key and returns its length; both arguments are evaluated before the
    // string copies the buffer. Trailing blanks go because NamedExactly compares trimmed parts.
    std::string upper(key, PrepareSearchKey(mapName.c_str(), key));
    while (!upper.empty() && upper.back() == ' ') upper.pop_back();

    std::vector<SearchResult> candidates, exact;
    for (const SearchResult& r : results) {
        std::string townCode;
        if (withCode && !(TownPostalCode(r.text, townCode) && townCode == code)) continue;
        candidates.push_back(r);
        if (NamedExactly(r.text, upper)) exact.push_back(r);
    }
    // Exact names win over longer ones: if "Halle" finds Halle and Hallenberg, only Halle remains
    // and the pick is One. Two towns both named Halle stay Several until a code tells them apart.
    if (!exact.empty()) candidates = exact;
    for (const SearchResult& r : candidates) choice.towns.push_back(TownPlace(r));
    choice.pick = candidates.empty()       ? TownPick::None
                  : candidates.size() == 1 ? TownPick::One
                                           : TownPick::Several;
    if (choice.pick == TownPick::One) m_chosen = candidates;
    return true;
}

bool CPlaceSearch::Streets(const TownChoice& town, const std::string& key, std::vector<Place>& streets,
                           std::string& error) {
    streets.clear();
    // Only the counts are compared, so town has to come from the latest ChooseTown on this object;
    // otherwise the postal codes of one town would be put on the streets of another.
    if (town.pick != TownPick::One || m_chosen.size() != 1) {
        error = "no town was chosen";
        return false;
    }
    std::string text;
    if (!key.empty() && !MapText(key, "the street", text, error)) return false;
    const SearchResult& chosen = m_chosen.front();
    std::vector<SearchResult> results;
    // No limit: the first pass and the second (the full text of a prefix)
    // both walk the whole group.
    Status status = kLexOk;
    if (!key.empty()) {
        status = m_index->SearchStreet({text.c_str(), nullptr, &chosen, kQueryStreet}, results, 0, nullptr);
    } else {
        // An empty key finds nothing in the search; every street of the
        // town is what begins with some first character, each record once.
        std::set<int64_t> seen;  // record offsets
        std::vector<SearchResult> some;
        // Starts after the blank and covers every higher byte of the code page. A missing street
        // group is a property of the town, not of the character, so the first such answer ends the
        // loop.
        for (int first = 0x21; first <= 0xFF && status != kLexNoStreetGroup; ++first) {
            const std::string one(1, static_cast<char>(first));
            status = m_index->SearchStreet({one.c_str(), nullptr, &chosen, kQueryStreet}, some, 0, nullptr);
            // Different first characters can lead to the same record, for instance the two cases
            // of a letter; insert reports true only the first time an offset is seen.
            for (const SearchResult& r : some)
                if (seen.insert(r.record).second) results.push_back(r);
        }
    }
    if (status == kLexNoStreetGroup) {
        error = town.towns.front().fullName + " has no streets on " + m_levelFile +
                " (its town record carries no street group)";
        return false;
    }
    for (const SearchResult& r : results) {
        Place p;
        p.fullName = p.name = Cp1252ToUtf8(m_source->ExpandNameCopy(r.text, false));
        p.postalCode = town.towns.front().postalCode;
        p.hasPostalCode = town.towns.front().hasPostalCode;
        CountryOf(r.country, p);
        p.recordClass = r.recordClass;
        // The line's last point, in the tile that holds the record.
        const LineDescriptor line = m_source->DecodeLineHeadAt(r.record);
        const uint8_t* tile = m_source->TileOfOffset(static_cast<int32_t>(r.record));
        if (line.valid && line.pointCount > 0 && tile) {
            const uint32_t id = CMapSource::EntryTileId(tile);
            // Points are byte pairs, x then y, relative to the tile: with 5 points the last pair
            // starts at byte 8. Adding the tile index times the span gives the position on the
            // level.
            const uint8_t* last = line.points + 2 * (line.pointCount - 1);
            p.placed = true;
            p.tileX = static_cast<int32_t>(level::TileX(id));
            p.tileY = static_cast<int32_t>(level::TileY(id));
            const int64_t x = static_cast<int64_t>(p.tileX) * level::kTileSpan + last[0];
            const int64_t y = static_cast<int64_t>(p.tileY) * level::kTileSpan + last[1];
            const HostPoint host = LevelToHost(m_scale * x, m_scale * y, m_originX, m_originY);
            p.hostX = host.x;
            p.hostY = host.y;
        }
        streets.push_back(std::move(p));
    }
    return true;
}

std::string PlaceWhere(const Place& place) {
    if (!place.placed) return "not in a tile of the level";
    return "tile " + std::to_string(place.tileX) + "," + std::to_string(place.tileY) + ", host " +
           std::to_string(place.hostX) + "," + std::to_string(place.hostY);
}

// Meant for a pick of None or Several; for Several, each candidate gets a line with the code the
// user can put after '@'.
std::string TownChoiceProblem(const std::string& text, const TownChoice& choice,
                              const std::string& levelFile) {
    const std::string named = Quoted(text);
    if (choice.pick == TownPick::None)
        return "no town of " + levelFile + " is named or begins with " + named + " (try mapclip find)";
    std::string message = named + " names " + std::to_string(choice.towns.size()) + " towns of " + levelFile +
                          "; pick one with NAME@POSTALCODE:";
    for (const Place& t : choice.towns) {
        message += "\n  " + t.fullName;
        if (t.hasPostalCode) message += "  postal code " + t.postalCode;
        message += "  " + PlaceWhere(t);
    }
    return message;
}

}  // namespace mapclip::cli
