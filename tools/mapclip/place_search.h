// The map's own town and street search for the command line: one level of
// a map opened with the library's reader and its lexicon index attached
// (the lexicon and postal-code index built and written beside the level
// when missing, as a clip does), and the library's answers as places with
// a tile and host coordinates.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapclip/map_files.h"

namespace mapclip {
class CMapSource;
class CLexiconIndex;
struct SearchResult;
}  // namespace mapclip

namespace mapclip::cli {

// A name or text as the messages quote it: in double quotes, as the screen
// shows it (UTF-8).
std::string Quoted(const std::string& narrow);

// A town or street the search found. Texts are UTF-8.
struct Place {
    std::string name;        // as displayed: prefix expanded, without the bracketed code
    std::string fullName;    // the whole displayed name, the bracket included
    std::string postalCode;  // the text in the name's brackets; empty when none
    bool hasPostalCode = false;
    int country = 0;          // the town's country number
    std::string countryCode;  // "D"; empty when the number is not in the country table
    std::string countryName;  // "Germany"
    // The named point (a town) or the last point (a street): its tile of
    // the searched level and its host coordinates. placed is false when the
    // record does not lie in a tile of the level.
    bool placed = false;
    int32_t tileX = 0, tileY = 0;
    int64_t hostX = 0, hostY = 0;
    int recordClass = 0;
};

// What became of the files beside the level that the search uses: built
// and written, found stale, or not writable. Each is one sentence.
struct SearchNotes {
    std::vector<std::string> built;     // paths written (UTF-8 for display)
    std::vector<std::string> warnings;  // stale or unwritten files
};

enum class TownPick { One, None, Several };

struct TownChoice {
    TownPick pick = TownPick::None;
    std::vector<Place> towns;  // the one, or every candidate
};

class CPlaceSearch {
public:
    CPlaceSearch();
    ~CPlaceSearch();
    CPlaceSearch(const CPlaceSearch&) = delete;
    CPlaceSearch& operator=(const CPlaceSearch&) = delete;

    // Opens level k (0 .bin, 1 .ov2, 2 .ov1) of map and attaches the index.
    // False with the reason, naming the file, when the level cannot be read.
    bool Open(const MapPath& map, int level, std::string& error);
    const SearchNotes& Notes() const { return m_notes; }
    // The searched level's file, for messages.
    const std::string& LevelFile() const { return m_levelFile; }

    // Each takes the user's narrow text (UTF-8 on Linux, the ANSI code page
    // on Windows); false with the reason when it holds a character no map
    // name can hold, or is blank.
    // The towns whose names begin with key, in the search's order; with
    // NAME@CODE only those of that postal code.
    bool Towns(const std::string& key, std::vector<Place>& towns, std::string& error);
    // The towns whose postal code begins with code, in the index's order.
    bool PostalTowns(const std::string& code, std::vector<Place>& towns, std::string& error);
    // The town a user means by NAME or NAME@POSTALCODE: the towns whose name
    // is NAME (before its bracket, or one of its '/' alternatives), else those
    // whose name begins with it; with a code, only the towns of that code.
    bool ChooseTown(const std::string& text, TownChoice& choice, std::string& error);
    // The streets of the chosen town that begin with key, as the library's
    // street search finds them. False with the reason when the town has no
    // street group on this level.
    bool Streets(const TownChoice& town, const std::string& key, std::vector<Place>& streets,
                 std::string& error);

private:
    bool MapText(const std::string& narrow, const char* what, std::string& text, std::string& error) const;
    Place TownPlace(const SearchResult& r);
    bool TownResults(const std::string& key, std::vector<SearchResult>& results, std::string& error);

    std::unique_ptr<CMapSource> m_source;
    std::unique_ptr<CLexiconIndex> m_index;
    std::vector<SearchResult> m_chosen;  // the town of the last ChooseTown, as the library found it
    std::string m_levelFile;
    int32_t m_scale = 1;
    int32_t m_originX = 0, m_originY = 0;
    SearchNotes m_notes;
};

// "tile X,Y, host X,Y" of a place.
std::string PlaceWhere(const Place& place);
// What to tell when text picks no town or several: the candidates, each
// with its postal code and tile.
std::string TownChoiceProblem(const std::string& text, const TownChoice& choice,
                              const std::string& levelFile);

// A narrow text as a map text (Windows-1252); false with each character the
// code page cannot hold named in error.
bool NarrowToMapText(const std::string& narrow, std::string& text, std::string& error);

}  // namespace mapclip::cli
