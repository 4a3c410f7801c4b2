/*
 * Supplies the names of the sample map: a prefix table, random town names, and fixed lists of
 * streets and places. Streets that start with a prefix refer to it by its 1-based position in
 * kPrefixes, which SamplePrefixTable copies out in the same order, so the table, the street list
 * and the renumbering for Austria must change together. The random makers draw from the caller's
 * generator, while the street and place lists are built once, on first use, and shared by later
 * calls. The texts hold one byte for each character, with umlauts and sharp s written as escapes.
 */
#include "mapgen/sample_names.h"

#include <array>

#include "io/collation.h"

namespace mapclip::mapgen {
namespace {

// Prefix texts and the number of their entry in the table (1-based).
struct PrefixUse {
    // Ends in a space, because the street's rest has none of its own.
    const char* text;
    uint8_t code;
};
// Positions are the numbers used elsewhere: 1 to 8 are German, 9 and 10 the Austrian "Am " and "Im
// ". A new entry belongs at the end; one put in the middle would shift the numbers after it and
// give streets the wrong prefix.
constexpr PrefixUse kPrefixes[] = {
    {"Am ", kCountryGermany},      {"An der ", kCountryGermany},  {"Im ", kCountryGermany},
    {"Auf der ", kCountryGermany}, {"Auf dem ", kCountryGermany}, {"In der ", kCountryGermany},
    {"Zum ", kCountryGermany},     {"Zur ", kCountryGermany},     {"Am ", kCountryAustria},
    {"Im ", kCountryAustria},
};

// Streets after a prefix: the prefix entry (1-based, German numbering) and the rest.
struct PrefixedStreet {
    // For example, {8, "Schule"} points to "Zur " and reads "Zur Schule".
    uint16_t prefix;
    const char* rest;
};
constexpr PrefixedStreet kPrefixedStreets[] = {
    {1, "Markt"},    {1, "Bach"},   {1, "Anger"}, {1, "Sportplatz"}, {2, "Kirche"},  {2, "Linde"},
    {2, "M\xFChle"}, {3, "Winkel"}, {3, "Grund"}, {3, "Feld"},       {4, "H\xF6he"}, {5, "Berg"},
    {6, "Au"},       {7, "Wald"},   {8, "Post"},  {8, "Schule"},
};

// Plain street names; the first ones have a name in a second language.
struct PlainStreet {
    const char* text;
    // Null when the street has no second name; MakeStreetNames turns that into an empty string.
    const char* alternative;
};
// A hex escape takes in every hex digit that follows, so a literal is split where the next letter
// is one: "\xDFe" would be read as a single number too large for a char. "M\xFChlenweg" needs no
// split, as h is no hex digit.
constexpr PlainStreet kPlainStreets[] = {
    {"Hauptstra\xDF"
     "e",
     "Via Principale"},
    {"Bahnhofstra\xDF"
     "e",
     "Via Stazione"},
    {"Kirchstra\xDF"
     "e",
     "Via Chiesa"},
    {"Schulstra\xDF"
     "e",
     "Via Scuola"},
    {"Bergstra\xDF"
     "e",
     "Via Monte"},
    {"Marktstra\xDF"
     "e",
     "Via Mercato"},
    {"Dorfstra\xDF"
     "e",
     "Via Paese"},
    {"Gartenstra\xDF"
     "e",
     "Via Giardini"},
    {"Lindenstra\xDF"
     "e",
     nullptr},
    {"Waldstra\xDF"
     "e",
     nullptr},
    {"Ringstra\xDF"
     "e",
     nullptr},
    {"Feldweg", nullptr},
    {"Wiesenweg", nullptr},
    {"Birkenweg", nullptr},
    {"Ahornweg", nullptr},
    {"Rosenweg", nullptr},
    {"Tulpenweg", nullptr},
    {"Mozartstra\xDF"
     "e",
     nullptr},
    {"Goethestra\xDF"
     "e",
     nullptr},
    {"Schillerstra\xDF"
     "e",
     nullptr},
    {"Beethovenstra\xDF"
     "e",
     nullptr},
    {"Friedhofstra\xDF"
     "e",
     nullptr},
    {"Industriestra\xDF"
     "e",
     nullptr},
    {"Sportplatzweg", nullptr},
    {"M\xFChlenweg", nullptr},
    {"Br\xFC"
     "ckenstra\xDF"
     "e",
     nullptr},
    {"Jahnstra\xDF"
     "e",
     nullptr},
    {"Uhlandstra\xDF"
     "e",
     nullptr},
    {"Kastanienallee", nullptr},
    {"Eichenweg", nullptr},
    {"Buchenweg", nullptr},
    {"Fichtenweg", nullptr},
    {"Tannenweg", nullptr},
    {"Sonnenstra\xDF"
     "e",
     nullptr},
    {"Mittelweg", nullptr},
    {"Neue Stra\xDF"
     "e",
     nullptr},
    {"Alte Stra\xDF"
     "e",
     nullptr},
    {"Talstra\xDF"
     "e",
     nullptr},
    {"Kapellenweg", nullptr},
    {"Poststra\xDF"
     "e",
     nullptr},
    {"Hohe Stra\xDF"
     "e",
     nullptr},
    {"Grabenstra\xDF"
     "e",
     nullptr},
    {"Schlossstra\xDF"
     "e",
     nullptr},
    {"Parkstra\xDF"
     "e",
     nullptr},
    {"Hofweg", nullptr},
    {"Steinweg", nullptr},
    {"Ulmenweg", nullptr},
    {"Holunderweg", nullptr},
    {"Lerchenweg", nullptr},
    {"Finkenweg", nullptr},
    {"Amselweg", nullptr},
    {"Meisenweg", nullptr},
    {"Drosselweg", nullptr},
    {"Falkenstra\xDF"
     "e",
     nullptr},
    {"Adlerstra\xDF"
     "e",
     nullptr},
    {"Lessingstra\xDF"
     "e",
     nullptr},
    {"Herderstra\xDF"
     "e",
     nullptr},
    {"K\xF6nigstra\xDF"
     "e",
     nullptr},
    {"Kaiserstra\xDF"
     "e",
     nullptr},
    {"\xC4u\xDF"
     "ere Stra\xDF"
     "e",
     nullptr},
};

// The last character decides how the stem is joined: after a space it stays a separate,
// capitalised word, otherwise it continues the qualifier in lower case.
constexpr const char* kQualifiers[] = {"Bad ", "Neu", "Ober", "Unter", "Gro\xDF", "Klein", "Alt", "Sankt "};
constexpr const char* kStems[] = {
    "Linden", "Eich", "Birk",    "Rosen",   "Stein",  "M\xFChl", "Hoh",  "Sch\xF6n", "Kirch", "Sonnen",
    "Fisch",  "Wolf", "Hasel",   "Erl",     "Brunn",  "Wald",    "Berg", "Tann",     "Buch",  "Au",
    "Falken", "Rot",  "Wei\xDF", "Gr\xFCn", "Hirsch", "Ahorn",   "Kalk", "Salz",     "Wend",  "\326d",
};
// Octal escapes end after three digits, so "br\374ck" can stay in one piece where a hex escape
// would swallow the c.
constexpr const char* kSuffixes[] = {
    "berg", "bach", "dorf",     "feld",  "hausen",  "heim",  "ingen", "stadt",  "burg", "au",
    "tal",  "wald", "br\374ck", "hofen", "kirchen", "stett", "rode",  "weiler", "see",  "furt",
};
constexpr const char* kTails[] = {" am See", " an der Au", " im Tal", " ob der Enns"};

constexpr const char* kSlavicStems[] = {"Novi", "Stari", "Veliki", "Mali", "Gornji", "Donji"};
// The leading space separates the two words: "Novi" and " Grad" give "Novi Grad".
constexpr const char* kSlavicRoots[] = {" Breg", " Grad", " Dol", " Vrh", " Selo", " Gora"};

// Takes the array by reference so that its length N is deduced and cannot drift from the table.
// The length also decides the pick: a draw of 17 gives entry 1 of 8 but entry 8 of 9, so adding an
// entry changes the names a seed produces.
template <typename T, size_t N>
const T& Pick(CSplitMix64& rng, const T (&items)[N]) {
    return items[rng.Below(static_cast<uint32_t>(N))];
}

// Plain streets come first and prefixed ones after, in table order. Only prefix numbers depend on
// the country, so a given index means the same street in both lists.
std::vector<StreetName> MakeStreetNames(uint8_t country) {
    std::vector<StreetName> names;
    for (const PlainStreet& s : kPlainStreets) {
        names.push_back(StreetName{s.text, s.alternative ? s.alternative : ""});
    }
    for (const PrefixedStreet& s : kPrefixedStreets) {
        // A copy, since the table is constant and shared by both countries. In Austria "Am Markt"
        // goes from entry 1 to 9 and "Im Feld" from 3 to 10; the other prefixes have no Austrian
        // entry and keep their number.
        uint16_t number = s.prefix;
        // Austrian towns use their own "Am " and "Im " entries.
        if (country == kCountryAustria && number == 1) number = 9;
        if (country == kCountryAustria && number == 3) number = 10;
        names.push_back(StreetName{PrefixedText(s.rest, number), ""});
    }
    return names;
}

}  // namespace

// Keeps at most the first 32 bytes of the name; a shorter one is used whole. The entries go in
// unsorted, so that entry i of kPrefixes gets number i + 1.
PrefixTable SamplePrefixTable(const std::string& dataSetName) {
    PrefixTable table;
    table.dataSetName = dataSetName.substr(0, 32);
    for (const PrefixUse& p : kPrefixes) table.entries.push_back(Prefix{p.text, p.code, 0});
    return table;
}

// Joins an optional qualifier (15 in 100), a stem, a suffix and a rare tail (3 in 100): "Neu",
// "Eich" and "berg" give "Neueichberg", while "Bad " gives "Bad Eichberg". Nothing checks for
// repeats, so two towns can get the same name. Adding, dropping or reordering a draw changes the
// later names drawn from the same generator.
std::string MakeTownName(CSplitMix64& rng) {
    std::string name;
    const bool qualified = rng.Percent(15);
    if (qualified) name = Pick(rng, kQualifiers);
    // A copy, because its first letter may be changed. The test below reads name.back() only when
    // a qualifier was drawn, as name is empty otherwise.
    std::string stem = Pick(rng, kStems);
    // A stem after "Neu", "Ober", ... continues the word in lower case.
    if (qualified && name.back() != ' ')
        stem[0] = static_cast<char>(LowerForm(static_cast<uint8_t>(stem[0])));
    name += stem;
    name += Pick(rng, kSuffixes);
    if (rng.Percent(3)) name += Pick(rng, kTails);
    return name;
}

std::string MakeAlternativeName(CSplitMix64& rng) {
    return std::string(Pick(rng, kSlavicStems)) + Pick(rng, kSlavicRoots);
}

// Any country other than Austria gets the German list. Both lists are static, so the returned
// reference stays valid after the call and later calls build nothing.
const std::vector<StreetName>& StreetNames(uint8_t country) {
    static const std::vector<StreetName> german = MakeStreetNames(kCountryGermany);
    static const std::vector<StreetName> austrian = MakeStreetNames(kCountryAustria);
    return country == kCountryAustria ? austrian : german;
}

// Shared in the same way: built on the first call and returned by reference, without a copy.
const std::vector<std::string>& PlaceNames() {
    static const std::vector<std::string> names = {
        "Bahnhof", "Rathaus",  "Kirche St. Marien", "Freibad", "Post",       "Krankenhaus",
        "Schloss", "Friedhof", "Sportplatz",        "Museum",  "Marktplatz", "Stadthalle",
    };
    return names;
}

}  // namespace mapclip::mapgen
