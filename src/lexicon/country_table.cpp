// The country numbers of town records and the codes that order town
// results. Texts are Windows-1252.
#include <cstring>

#include "lexicon/lexicon_index.h"

namespace mapclip {

// Country records keyed by the number in the first field, found by a linear scan in FindCountry,
// on which CountryCode builds. The numbers have gaps, so a number is no array index: 49 stands at
// index 27. Keep each number unique, because the scan stops at the first match, and keep the bound
// equal to the rows: a missing row would leave a zero-filled record that answers to number 0. Some
// texts are split in two literals because a hex escape takes in every hex digit after it: unsplit,
// "S\xfc" would swallow the "da" of "dafrika". The last two texts may be null, as in record 99.
const CountryRecord CountryTable[53] = {
    {1, "CZ", "CZ", "CZE", "Tschechien", "Czech Republic", nullptr},
    {2, "SK", "SK", "SVK", "Slowakei", "Slovakia", nullptr},
    {7, "RSM", "SM", "SMR", "San Marino", "San Marino", nullptr},
    {11, "EST", "EE", "EST", "Estland", "Estonia", nullptr},
    {12, "GEO", "GE", "GEO", "Georgien", "Georgia", nullptr},
    {13, "LV", "LV", "LVA", "Lettland", "Latvia", nullptr},
    {14, "LT", "LT", "LTU", "Litauen", "Lithuania", nullptr},
    {15, "MD", "MD", "MDA", "Moldawien", "Moldova", nullptr},
    {16, "RUS", "RU", "RUS", "Russland", "Russia", nullptr},
    {17, "UA", "UA", "UKR", "Ukraine", "Ukraine", nullptr},
    {18, "BY", "BY", "BLR", "Wei\xdfrussland", "Belarus", nullptr},
    {27, "ZA", "ZA", "ZAF",
     "S\xfc"
     "dafrika",
     "South Africa", nullptr},
    {30, "GR", "GR", "GRC", "Griechenland", "Greece", nullptr},
    {31, "NL", "NL", "NLD", "Niederlande", "Netherlands", nullptr},
    {32, "B", "BE", "BEL", "Belgien", "Belgium", nullptr},
    {33, "F", "FR", "FRA", "Frankreich", "France", nullptr},
    {34, "E", "ES", "ESP", "Spanien", "Spain", nullptr},
    {36, "H", "HU", "HUN", "Ungarn", "Hungary", nullptr},
    {39, "I", "IT", "ITA", "Italien", "Italy", nullptr},
    {40, "RO", "RO", "ROU", "Rum\xe4nien", "Romania", nullptr},
    {41, "CH", "CH", "CHE", "Schweiz", "Switzerland", nullptr},
    {43, "A", "AT", "AUT", "\xd6sterreich", "Austria", "\xd6sterreich"},
    {44, "GB", "GB", "GBR",
     "Gro\xdf"
     "britannien",
     "United Kingdom", nullptr},
    {45, "DK", "DK", "DNK", "D\xe4nemark", "Denmark", nullptr},
    {46, "S", "SE", "SWE", "Schweden", "Sweden", nullptr},
    {47, "N", "NO", "NOR", "Norwegen", "Norway", nullptr},
    {48, "PL", "PL", "POL", "Polen", "Poland", nullptr},
    {49, "D", "DE", "DEU", "Deutschland", "Germany", "Deutschland"},
    {50, "GBZ", "GI", "GIB", "Gibraltar", "Gibraltar", nullptr},
    {51, "P", "PT", "PRT", "Portugal", "Portugal", nullptr},
    {52, "L", "LU", "LUX", "Luxemburg", "Luxembourg", nullptr},
    {53, "IRL", "IE", "IRL", "Irland", "Ireland", nullptr},
    {54, "IS", "IS", "ISL", "Island", "Iceland", nullptr},
    {55, "AL", "AL", "ALB", "Albanien", "Albania", nullptr},
    {56, "MT", "MT", "MLT", "Malta", "Malta", nullptr},
    {57, "CY", "CY", "CYP", "Zypern", "Cyprus", nullptr},
    {58, "FIN", "FI", "FIN", "Finnland", "Finland", nullptr},
    {59, "BG", "BG", "BGR", "Bulgarien", "Bulgaria", nullptr},
    {62, "AND", "AD", "AND", "Andorra", "Andorra", nullptr},
    {72, "IL", "IL", "ISR", "Israel", "Israel", nullptr},
    {75, "FL", "LI", "LIE", "Liechtenstein", "Liechtenstein", nullptr},
    {81, "CS", "CS", "SCG", "Serbien und Montenegro", "Serbia and Montenegro", nullptr},
    {85, "HR", "HR", "HRV", "Kroatien", "Croatia", nullptr},
    {86, "SLO", "SI", "SVN", "Slowenien", "Slovenia", nullptr},
    {87, "BIH", "BA", "BIH", "Bosnien und Herzegowina", "Bosnia and Herzegovina", nullptr},
    {89, "MK", "MK", "MKD", "Mazedonien", "Macedonia", nullptr},
    {90, "TR", "TR", "TUR", "T\xfcrkei", "Turkey", nullptr},
    {93, "MC", "MC", "MCO", "Monaco", "Monaco", nullptr},
    {94, "AZ", "AZ", "AZE", "Aserbaidschan", "Azerbaijan", nullptr},
    {95, "AM", "AM", "ARM", "Armenien", "Armenia", nullptr},
    {96, "V", "VA", "VAT", "Vatikanstadt", "Vatican City", nullptr},
    {98, "FR", "FO", "FRO",
     "F\xe4r\xf6"
     "er",
     "Faroe Islands", nullptr},
    {99, "###", "##", "###", "international", nullptr, nullptr},
};

// Returns a pointer into the static table, so it stays valid for the whole run and the caller must
// not free it. The number need not be checked beforehand: zero, negative and unlisted values
// simply match no row.
const CountryRecord* FindCountry(int number) {
    // The loop variable must stay a reference: with a copy, the address returned below would point
    // to a local that is gone after the return.
    for (const CountryRecord& record : CountryTable) {
        if (record.number == number) return &record;
    }
    // Reached only after all 53 rows failed to match, as for 3, which falls in the gap between 2
    // and 7.
    return nullptr;
}

// Unlike FindCountry, this gives an empty text for an unlisted number, so the caller needs no null
// check for that case.
const char* CountryCode(int number) {
    const CountryRecord* record = FindCountry(number);
    return record ? record->code : "";
}

}  // namespace mapclip
