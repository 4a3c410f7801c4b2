// The names of the sample map: towns, streets, roads and places, as
// Windows-1252 texts (the map's character set).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mapgen/level_builder.h"
#include "mapgen/prng.h"

namespace mapclip::mapgen {

// Country numbers the sample map uses (town record byte 8, prefix codes).
inline constexpr uint8_t kCountryGermany = 49;
inline constexpr uint8_t kCountryAustria = 43;

// The prefix table of the sample map. Entries 1 to 8 are German (code 49),
// 9 and 10 Austrian (code 43).
PrefixTable SamplePrefixTable(const std::string& dataSetName);

// A town name without postal code, such as "Oberlindenau" or "Bad Steinbach".
std::string MakeTownName(CSplitMix64& rng);
// A second name for a town of two languages ("Neuberg/Novi Breg").
std::string MakeAlternativeName(CSplitMix64& rng);

// One street name: its text as stored (a prefixed name ends in 0x02 and the
// prefix number) and, when it has one, the text of its other language.
struct StreetName {
    std::string text;
    std::string alternative;  // empty when none
};

// The street names a town may use; every town takes each at most once.
// Austrian towns use their own prefix entries.
const std::vector<StreetName>& StreetNames(uint8_t country);

// Names of places in a town (railway station, town hall, ...).
const std::vector<std::string>& PlaceNames();

}  // namespace mapclip::mapgen
