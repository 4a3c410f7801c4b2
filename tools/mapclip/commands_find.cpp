// mapclip find: the map's own town, postal-code and street search.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mapclip/clip_run.h"
#include "mapclip/commands.h"
#include "mapclip/host.h"
#include "mapclip/place_search.h"
#include "mapclip/text.h"

namespace mapclip::cli {
namespace {

using Json = nlohmann::ordered_json;

// Characters on the screen, not bytes: UTF-8 continuation bytes take no room.
size_t Width(const std::string& text) {
    // Counts the bytes that start a character. A two-byte u umlaut is C3 BC: C3 masked with C0
    // gives C0 and counts, BC gives 80 and does not, so its width is 1. Each code point counts as
    // one column, wide or combining ones too.
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

std::string Tile(const Place& p) {
    return p.placed ? std::to_string(p.tileX) + "," + std::to_string(p.tileY) : "-";
}
std::string Host(const Place& p) {
    return p.placed ? std::to_string(p.hostX) + "," + std::to_string(p.hostY) : "-";
}
// The name is shown only behind a code, as "code (name)". Without a code the country's number
// stands alone, even when a name is there.
std::string Country(const Place& p) {
    if (p.countryCode.empty()) return std::to_string(p.country);
    return p.countryCode + (p.countryName.empty() ? "" : " (" + p.countryName + ")");
}

// Rows of columns, each padded to its widest cell.
void PrintTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length. The list of widths only grows, and new columns start at 0.
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], Width(row[k]));
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t k = 0; k < row.size(); ++k) {
            line += row[k];
            // The widths are the maximum over all rows, so this unsigned subtraction cannot wrap.
            // In a column 6 wide, a cell of 4 gets 2 + 2 = 4 spaces. The last cell gets none,
            // which avoids trailing blanks.
            if (k + 1 < row.size()) line += std::string(widths[k] - Width(row[k]) + 2, ' ');
        }
        out << line << "\n";
    }
}

// With town false the postal code, country and full name are left out altogether. Otherwise a
// value the place lacks is written as null, so that scripts find the same keys in each entry of a
// list.
Json PlaceJson(const Place& p, bool town) {
    Json j = {{"name", ValidUtf8(p.name)}};
    if (town) {
        j["full_name"] = ValidUtf8(p.fullName);
        j["postal_code"] = p.hasPostalCode ? Json(ValidUtf8(p.postalCode)) : Json(nullptr);
        j["country"] = {{"number", p.country},
                        {"code", p.countryCode.empty() ? Json(nullptr) : Json(p.countryCode)},
                        {"name", p.countryName.empty() ? Json(nullptr) : Json(p.countryName)}};
    }
    j["class"] = p.recordClass;
    j["tile"] = p.placed ? Json::array({p.tileX, p.tileY}) : Json(nullptr);
    j["host"] = p.placed ? Json::array({p.hostX, p.hostY}) : Json(nullptr);
    return j;
}

// The result is also the index into kLevels and the level handed to the search, so the numbers
// here must keep to that table's order; -1 means an unknown name.
int LevelOf(const std::string& name) {
    if (name == "bin") return 0;
    if (name == "ov2") return 1;
    if (name == "ov1") return 2;
    return -1;
}

struct FindOptions {
    std::string map, text;
    std::string streets, town;  // --streets TEXT --town NAME[@CODE]
    bool streetsGiven = false;  // --streets was given, perhaps as "": every street of the town
    std::string postal;
    std::string level = "bin";
    int limit = 20;  // 0: no limit
    bool json = false;
};

// The options are bound by reference, so the FindOptions object must stay alive until parsing is
// over. The common flags go unused, as this command adds no progress switch.
void AddFindOptions(CLI::App& command, FindOptions& find, CommonFlags&) {
    command.description(
        "Find towns by the beginning of their name or by postal code, or a town's streets, with the map's "
        "own search (its lexicon and postal-code index, built beside the level when missing, as a clip "
        "does): "
        "each with its postal code, country, tile and host coordinates. Exit code 1 when nothing is found.");
    command.add_option("MAP", find.map, "the map, as folder and base name")->required();
    command.add_option("TEXT", find.text,
                       "list the towns whose names begin with TEXT, compared as the map compares names "
                       "(case ignored, umlauts and sharp s as written, accents like an apostrophe)");
    CLI::Option* streets =
        command
            .add_option(
                "--streets", find.streets,
                "list the streets of --town that begin with TEXT (\"\" lists every street of the town)")
            ->type_name("TEXT");
    command
        .add_option("--town", find.town,
                    "the town of --streets: its name (or the beginning of it), NAME@POSTALCODE when several "
                    "towns have it")
        ->type_name("NAME");
    command.add_option("--postal", find.postal, "list the towns whose postal code begins with CODE")
        ->type_name("CODE");
    command.add_option("--level", find.level, "the level to search")
        ->check(CLI::IsMember({"bin", "ov2", "ov1"}))
        ->capture_default_str();
    command.add_option("--limit", find.limit, "list at most N (the count of all is told); 0: no limit")
        ->type_name("N")
        ->capture_default_str();
    command.add_flag("--json", find.json, "write the answer as JSON, for scripts");
    // Runs after parsing. The string alone cannot tell an absent --streets from an empty one, but
    // the option's count can.
    command.callback([&find, streets] { find.streetsGiven = streets->count() > 0; });
}

// Works in three stages: the options are checked before any file is opened, one of three searches
// fills the same list of places, and that list is written as JSON or as a table. A search text or
// town choice that is refused gives the usage code; a map that cannot be opened gives the failure
// code.
int RunFindCommand(const FindOptions& o, Console& c) {
    const int level = LevelOf(o.level);
    if (level < 0)
        return Fail(c, "find", kExitUsage, "--level must be bin, ov2 or ov1, not '" + o.level + "'");
    // A negative limit would turn into a huge number in the cast to size_t further down.
    if (o.limit < 0) return Fail(c, "find", kExitUsage, "--limit must be 0 (no limit) or more");
    // --streets "" asks for every street of the town.
    const bool streetsGiven = o.streetsGiven || !o.streets.empty();
    const bool streets = streetsGiven || !o.town.empty();
    // Either half of the street question counts as asking it, so --town alone gives 1 here and is
    // caught by the next check with a more fitting message. TEXT together with --postal gives 2,
    // and an empty TEXT gives 0.
    const int asked = (!o.text.empty() ? 1 : 0) + (!o.postal.empty() ? 1 : 0) + (streets ? 1 : 0);
    if (asked != 1)
        return Fail(
            c, "find", kExitUsage,
            "give exactly one of TEXT (towns by name), --postal CODE, and --streets TEXT with --town NAME");
    if (streets && (!streetsGiven || o.town.empty()))
        return Fail(c, "find", kExitUsage, "--streets TEXT and --town NAME go together");

    std::string error;
    MapPath map;
    if (!ParseMapArgument(o.map, true, map, error)) return Fail(c, "find", kExitFailed, error);
    CPlaceSearch search;
    if (c.verbose)
        c.err << "mapclip find: opening " << map.DisplayFile(kLevels[level].suffix)
              << " and its search index\n";
    if (!search.Open(map, level, error)) return Fail(c, "find", kExitFailed, error);
    const SearchNotes& notes = search.Notes();
    for (const std::string& w : notes.warnings) c.err << "mapclip find: warning: " << w << "\n";
    // Kept off the out stream with --json, where such lines would spoil the document; there the
    // same list goes into its "built" array.
    if (!o.json) {
        for (const std::string& b : notes.built)
            c.out << "built " << b << " beside the level (the search index a clip also builds)\n";
    }

    std::vector<Place> found;
    TownChoice town;
    // " of maps/x.bin", and what they do in the plural and the singular.
    std::string what, many, one;
    if (streets) {
        if (!search.ChooseTown(o.town, town, error)) return Fail(c, "find", kExitUsage, "--town: " + error);
        // Past this check exactly one town was picked, which the later uses of towns.front() rely
        // on.
        if (town.pick != TownPick::One)
            return Fail(c, "find", kExitUsage,
                        "--town: " + TownChoiceProblem(o.town, town, search.LevelFile()));
        if (!search.Streets(town, o.streets, found, error)) return Fail(c, "find", kExitFailed, error);
        what = " of " + town.towns.front().fullName + " (" + search.LevelFile() + ")";
        // With an empty prefix there is no condition to tell, so the closing sentence ends after
        // the town and its file.
        many = o.streets.empty() ? std::string() : " begin with " + Quoted(o.streets);
        one = o.streets.empty() ? std::string() : " begins with " + Quoted(o.streets);
    } else if (!o.postal.empty()) {
        if (!search.PostalTowns(o.postal, found, error))
            return Fail(c, "find", kExitUsage, "--postal: " + error);
        what = " of " + search.LevelFile();
        many = " have a postal code that begins with " + Quoted(o.postal);
        one = " has a postal code that begins with " + Quoted(o.postal);
    } else {
        if (!search.Towns(o.text, found, error)) return Fail(c, "find", kExitUsage, error);
        what = " of " + search.LevelFile();
        many = " begin with " + Quoted(o.text);
        one = " begins with " + Quoted(o.text);
    }
    const char* noun = streets ? "street" : "town";
    // With 50 places found, a limit of 20 shows 20, a limit of 80 shows 50, and 0 shows 50.
    const size_t shown = o.limit == 0 ? found.size() : std::min(found.size(), static_cast<size_t>(o.limit));

    if (o.json) {
        Json doc = {{"map", ValidUtf8(map.Display())}, {"level", o.level}};
        if (streets) {
            doc["town"] = PlaceJson(town.towns.front(), true);
            doc["streets_key"] = ValidUtf8(host::DisplayPath(o.streets));
        } else if (!o.postal.empty()) {
            doc["postal_code"] = ValidUtf8(host::DisplayPath(o.postal));
        } else {
            doc["key"] = ValidUtf8(host::DisplayPath(o.text));
        }
        // The count of everything found, not of what is listed: a total above the list's length
        // tells a script that the limit cut it short.
        doc["total"] = found.size();
        Json list = Json::array();
        for (size_t k = 0; k < shown; ++k) list.push_back(PlaceJson(found[k], !streets));
        doc[streets ? "streets" : "towns"] = list;
        doc["built"] = Json::array();
        for (const std::string& b : notes.built) doc["built"].push_back(ValidUtf8(b));
        // The replace handler puts U+FFFD in place of any invalid UTF-8 still left; the default
        // handler would throw. Other characters are written as they are, not as escapes.
        c.out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    }
    // Comes after the JSON output, so a script still gets a document with total 0 and an empty
    // list along with the failure code. The singular ending fits the "no town" wording.
    if (found.empty()) {
        c.err << "mapclip find: no " << noun << what << one << "\n";
        return kExitFailed;
    }
    if (o.json) return kExitDone;

    std::vector<std::vector<std::string>> rows;
    // The heading is an ordinary row and takes part in the column widths. Its cells must keep the
    // order of the cells added in the loop below.
    if (streets)
        rows.push_back({"street", "class", "tile", "host x,y (last point)"});
    else
        rows.push_back({"town", "postal code", "country", "tile", "host x,y"});
    for (size_t k = 0; k < shown; ++k) {
        const Place& p = found[k];
        if (streets)
            rows.push_back({p.name, std::to_string(p.recordClass), Tile(p), Host(p)});
        else
            rows.push_back({p.name, p.hasPostalCode ? p.postalCode : "-", Country(p), Tile(p), Host(p)});
    }
    PrintTable(rows, c.out);
    // Noun and verb follow the total, not the number shown: 1 of 50 still reads "1 of 50 towns"
    // with the plural ending, and the hint then names 50 as the limit that lists them all.
    std::string count = std::to_string(found.size()) + " " + noun + (found.size() == 1 ? "" : "s");
    if (shown < found.size()) count = std::to_string(shown) + " of " + count;
    c.out << count << what << (found.size() == 1 ? one : many);
    if (shown < found.size()) c.out << " (--limit " << found.size() << " shows all)";
    c.out << "\n";
    return kExitDone;
}

}  // namespace

std::unique_ptr<CCommand> MakeFindCommand() {
    return MakeCommand<FindOptions>("find", AddFindOptions, RunFindCommand);
}

}  // namespace mapclip::cli
