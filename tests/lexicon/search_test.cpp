/*
 * Builds small levels with the map builder and searches them through the lexicon index: towns by
 * name and by postal code, streets inside a town, the town nearest to a line, and the named points
 * of a tile. A level has to be built, written and attached before a search, because the index
 * reads through the opened m_source. The searches return a status, with 0 for success even when
 * nothing matched, and fill a result vector whose order is part of what is checked. A test that
 * makes several levels releases the index, closes the source and removes the files beside map.bin
 * between them. The country table is tested at the end without a level.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/bytes.h"
#include "lexicon/search_fixture.h"
#include "source/level_format.h"

namespace mapclip {
namespace {

using mapgen::CLevelBuilder;
using mapgen::RecordRef;
using mapgen::Town;
using test::SearchFixture;

// One tile with a named point per town; towns in a given country.
struct TownSpec {
    // May end in a bracket with a postal code or a number, as in "Berlin [10115]"; the postal code
    // search matches against that bracket text.
    const char* name;
    // Goes into Town::carried and comes back as SearchResult::country; it also decides the sort
    // order, since results are ordered by country code before name.
    uint8_t country;
    // Class of the named point, which a town result hands back as recordClass.
    uint8_t pointClass;
};

// Puts the point at (x, 10) and pairs its number with the tile, the form Town::point needs. The
// country of the spec is not used here; the caller has to copy it into the town.
RecordRef AddTownPoint(CLevelBuilder& b, uint32_t tile, const TownSpec& t, uint8_t x) {
    return {tile, b.AddNamedPoint(tile, t.pointClass, 0, t.name, {x, 10})};
}

// Make has to run before Search, because Search works on the attached index.
class TownSearchTest : public SearchFixture {
protected:
    // Puts the towns on the single tile (5, 5) in list order, with x counting up from 1 so that no
    // two points coincide. The list need not be sorted by name.
    void Make(const std::vector<TownSpec>& towns, int32_t supplierTag) {
        CLevelBuilder b;
        b.SetSupplierTag(supplierTag);
        const uint32_t tile = b.AddTile(5, 5);
        uint8_t x = 1;
        for (const TownSpec& t : towns) {
            Town town;
            town.point = AddTownPoint(b, tile, t, x++);
            town.carried = t.country;
            b.AddTown(town);
        }
        Attach(b);
    }
    // For keys that are expected to succeed: a status other than 0 fails the test and shows the
    // key. A key without a match still passes here and gives an empty list, while a blank key does
    // not, so BlankKeyGivesSix calls SearchTowns itself.
    std::vector<std::string> Search(const char* key, int maxResults = 50, bool firstMatch = false) {
        std::vector<SearchResult> results;
        // The false keeps names with a slash, such as "Aue/Sachsen"; the true folds towns that
        // share a street group into one.
        EXPECT_EQ(m_index.SearchTowns(key, results, false, true, maxResults, nullptr, firstMatch), 0) << key;
        return Names(results);
    }
};

// Six names begin with B, with Aachen and Zwickau on either side of that block. "Berg" is itself
// the beginning of "Bergen [1]" and "Bergheim", and Bern lies in another country, so that prefix
// matching and country order both show.
const std::vector<TownSpec> kTowns = {
    {"Berg", 49, 3}, {"Bergen [1]", 49, 3}, {"Bergheim", 49, 3}, {"Berlin [10115]", 49, 3},
    {"Bern", 41, 3}, {"Bonn", 49, 3},       {"Aachen", 49, 3},   {"Zwickau", 49, 3},
};

// Case and leading blanks in a key must not matter. "BERX" shares three letters with several towns
// and still has to come back empty, not with its nearest neighbour.
TEST_F(TownSearchTest, PrefixKeysUnderBothSupplierRules) {
    struct Case {
        const char* key;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"ber", {"Bern", "Berg", "Bergen [1]", "Bergheim", "Berlin [10115]"}},  // Bern is Swiss
        {"BERG", {"Berg", "Bergen [1]", "Bergheim"}},
        {"  berl", {"Berlin [10115]"}},
        {"BERX", {}},
        {"Bo", {"Bonn"}},
        {"Zwickau", {"Zwickau"}},
        {"Q", {}},
    };
    // The expected names are the same for both supplier tags, so a difference between the two
    // rules shows up as a failure.
    for (int32_t supplier : {2, 4}) {
        Make(kTowns, supplier);
        for (const Case& k : cases) EXPECT_EQ(Search(k.key), k.names) << k.key << " supplier " << supplier;
        // The index holds a pointer to the source, so it is released before the source closes.
        // Removing the files beside map.bin keeps the second round from meeting leftovers of the
        // first; removing one that does not exist does no harm.
        m_index.Release();
        m_source.Close();
        std::remove(m_dir.Path("map.bin.lex").c_str());
        std::remove(m_dir.Path("map.bin.pc").c_str());
        std::remove(m_dir.Path("map.bin.c").c_str());
    }
}

// A key of blanks counts as empty: both give status 6, which sets them apart from a key that
// matches nothing and gives 0.
TEST_F(TownSearchTest, BlankKeyGivesSix) {
    Make(kTowns, 2);
    std::vector<SearchResult> results;
    EXPECT_EQ(m_index.SearchTowns("   ", results, false, true, 5, nullptr, false), 6);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(m_index.SearchTowns("", results, false, true, 5, nullptr, false), 6);
}

// "B[" has to act like "B". No town name here begins with those two characters, so a plain text
// comparison would find nothing.
TEST_F(TownSearchTest, OneLetterAndLetterBracketKeysTakeTheWholeBlock) {
    Make(kTowns, 2);
    // Bern is Swiss ("CH" sorts before "D"), so it comes first.
    const std::vector<std::string> block = {"Bern",     "Berg",           "Bergen [1]",
                                            "Bergheim", "Berlin [10115]", "Bonn"};
    EXPECT_EQ(Search("b"), block);
    EXPECT_EQ(Search("B["), block);
    // maxResults cuts the walk (in index order), then the results are sorted.
    EXPECT_EQ(Search("B", 2), (std::vector<std::string>{"Berg", "Bergen [1]"}));
}

// The match also runs the other way round here: a town fits when its name is a beginning of the
// key. "Berg" and "Bergheim" both begin "Bergheimer Weg", and the shorter one, earlier in the
// index, is taken.
TEST_F(TownSearchTest, FirstMatchGivesOneTownWhoseNameBeginsTheKey) {
    Make(kTowns, 4);
    EXPECT_EQ(Search("Berlin [10115]", 1, true), (std::vector<std::string>{"Berlin [10115]"}));
    // A name that is a beginning of the key matches too.
    EXPECT_EQ(Search("Bergheimer Weg", 1, true), (std::vector<std::string>{"Berg"}));
    // Sharing the first letter is not enough: no town name is a beginning of "Bxyz", so the result
    // is empty although B has a block of its own.
    EXPECT_EQ(Search("Bxyz", 1, true), (std::vector<std::string>{}));
}

// The towns are added out of order, so the expected order can come from sorting alone. Country
// outranks name: Mailand is last although it would stand before Mainz by name.
TEST_F(TownSearchTest, ResultOrderCountriesNamesAndBrackets) {
    Make({{"Musterstadt [2]", 49, 3},
          {"Mailand", 39, 3},
          {"Musterstadt [1]", 49, 3},
          {"Madrid", 200, 3},
          {"Mainz", 49, 3}},
         2);
    // Unknown countries first, then "D" before "I"; Mainz (no bracket) by
    // name; the two Musterstadt by their bracket text.
    EXPECT_EQ(Search("M"),
              (std::vector<std::string>{"Madrid", "Mainz", "Musterstadt [1]", "Musterstadt [2]", "Mailand"}));
}

// A cut-out map keeps the town records of the towns it dropped, without a
// point, in their places: the binary phases of a longer key must not take
// one for a name and step past the towns they look for.
TEST_F(TownSearchTest, RecordsWithoutATownDoNotMisleadTheNarrowing) {
    // The level has 4 named towns among 112 records: Aachen at 0, Berg at 6, Bergheim at 47 and
    // Bern at 51. A probe in the middle, near 56, falls into the run of 60 records without a
    // point, so the narrowing meets nameless records from the start.
    for (int32_t supplier : {2, 4}) {
        CLevelBuilder b;
        b.SetSupplierTag(supplier);
        const uint32_t tile = b.AddTile(5, 5);
        uint8_t x = 1;
        // A null name leaves t.point unset, which makes the record of a dropped town; its country
        // is still filled in.
        const auto town = [&](const char* name) {
            Town t;
            if (name) t.point = AddTownPoint(b, tile, {name, 49, 3}, x++);
            t.carried = 49;
            b.AddTown(t);
        };
        // Adds n records without a point, keeping the named towns apart in the index.
        const auto dropped = [&](int n) {
            for (int k = 0; k < n; ++k) town(nullptr);
        };
        town("Aachen");
        dropped(5);
        town("Berg");
        dropped(40);
        town("Bergheim [2]");
        dropped(3);
        town("Bern [1]");
        dropped(60);
        Attach(b);
        EXPECT_EQ(Search("BERG"), (std::vector<std::string>{"Berg", "Bergheim [2]"})) << supplier;
        EXPECT_EQ(Search("bergh"), (std::vector<std::string>{"Bergheim [2]"})) << supplier;
        EXPECT_EQ(Search("Bern"), (std::vector<std::string>{"Bern [1]"})) << supplier;
        // The three matches lie on both sides of the runs of 40 and 3 dropped records, so the walk
        // has to pass over empty records without ending at them.
        EXPECT_EQ(Search("Ber"), (std::vector<std::string>{"Berg", "Bergheim [2]", "Bern [1]"})) << supplier;
        EXPECT_EQ(Search("Berx"), (std::vector<std::string>{})) << supplier;
        m_index.Release();
        m_source.Close();
        for (const char* f : {"map.bin.lex", "map.bin.pc", "map.bin.c"}) std::remove(m_dir.Path(f).c_str());
    }
}

// Towns by the beginning of their postal code, through the numeric index
// (values scaled to five digits: 1 and 10000, 01067 and 1067 share theirs)
// and through the text index (byte order of the codes).
TEST_F(TownSearchTest, PostalCodeSearchThroughBothIndexForms) {
    // A limit of 0 means no limit: "1" brings four towns below, while the same code with a limit
    // of 2 brings two.
    const auto search = [&](const char* code) {
        std::vector<SearchResult> results;
        EXPECT_EQ(m_index.SearchPostalCode(code, results, 0), 0) << code;
        return Names(results);
    };
    // The codes are digits alone, which leads to the numeric table. "Ohnecode" has no bracket and
    // must not turn up in any of these searches.
    Make({{"Altdorf [01067]", 49, 3},
          {"Beispielort [1]", 49, 3},
          {"Musterstadt [12345]", 49, 3},
          {"Neudorf [1067]", 49, 3},
          {"Oberdorf [123456]", 49, 3},
          {"Ohnecode", 49, 3}},
         4);
    // Makes sure the searches below run on the numeric form and not on the text form.
    ASSERT_NE(m_index.PostalTable(), nullptr);
    // The order follows the scaled values, not the names: 1 becomes 10000, 1067 becomes 10670, and
    // 12345 follows. Neudorf therefore stands before Musterstadt.
    EXPECT_EQ(search("1"), (std::vector<std::string>{"Beispielort [1]", "Neudorf [1067]",
                                                     "Musterstadt [12345]", "Oberdorf [123456]"}));
    // Altdorf and Neudorf share a scaled value, so the value alone cannot separate them. The
    // leading zero still counts: "1067" leaves out 01067, and " 01" leaves out 1067.
    EXPECT_EQ(search("1067"), (std::vector<std::string>{"Neudorf [1067]"}));
    EXPECT_EQ(search(" 01"), (std::vector<std::string>{"Altdorf [01067]"}));
    EXPECT_EQ(search("0"), (std::vector<std::string>{"Altdorf [01067]"}));
    EXPECT_EQ(search("123"), (std::vector<std::string>{"Musterstadt [12345]", "Oberdorf [123456]"}));
    // 123456 is longer than the five digits of the scaled value, but it begins with 12345 and so
    // belongs to the result.
    EXPECT_EQ(search("12345"), (std::vector<std::string>{"Musterstadt [12345]", "Oberdorf [123456]"}));
    EXPECT_EQ(search("2"), (std::vector<std::string>{}));
    // Letters cannot match in a numeric index; that is an empty result with status 0, not an
    // error.
    EXPECT_EQ(search("AB"), (std::vector<std::string>{}));
    std::vector<SearchResult> results;
    // A blank code gives 6, as a blank town key does.
    EXPECT_EQ(m_index.SearchPostalCode("  ", results, 0), 6);
    EXPECT_EQ(m_index.SearchPostalCode("1", results, 2), 0);
    EXPECT_EQ(Names(results), (std::vector<std::string>{"Beispielort [1]", "Neudorf [1067]"}));

    m_index.Release();
    m_source.Close();
    for (const char* f : {"map.bin.lex", "map.bin.pc", "map.bin.c"}) std::remove(m_dir.Path(f).c_str());
    // The codes of London and Oxford contain letters, so this level gets the text index.
    Make({{"Altdorf [01067]", 49, 3},
          {"Beispielort [1]", 49, 3},
          {"London [AB1 2CD]", 44, 3},
          {"Musterstadt [12345]", 49, 3},
          {"Oxford [AB1 9ZZ]", 44, 3}},
         4);
    ASSERT_NE(m_index.PostalLexTable(), nullptr);
    EXPECT_EQ(search("1"), (std::vector<std::string>{"Beispielort [1]", "Musterstadt [12345]"}));
    EXPECT_EQ(search("AB1"), (std::vector<std::string>{"London [AB1 2CD]", "Oxford [AB1 9ZZ]"}));
    // The blank inside the code is part of the comparison, and it takes the 9 after it to tell
    // Oxford from London.
    EXPECT_EQ(search("AB1 9"), (std::vector<std::string>{"Oxford [AB1 9ZZ]"}));
    EXPECT_EQ(search("0"), (std::vector<std::string>{"Altdorf [01067]"}));
    // Codes match from their first character: "AB1" contains a B but does not begin with one.
    EXPECT_EQ(search("B"), (std::vector<std::string>{}));
}

// The two towns differ in class and in the slash, so the fields of the first and the effect of the
// skip flag can be checked on one level.
TEST_F(TownSearchTest, ResultFieldsAndSkippingAlternatives) {
    Make({{"Aue/Sachsen", 49, 5}, {"Aurich", 49, 2}}, 2);
    std::vector<SearchResult> results;
    ASSERT_EQ(m_index.SearchTowns("AU", results, false, true, 5, nullptr, false), 0);
    ASSERT_EQ(results.size(), 2u);
    const SearchResult& r = results[0];
    EXPECT_EQ(r.type, 0);
    EXPECT_STREQ(r.text, "Aue/Sachsen");
    EXPECT_EQ(r.country, 49);
    EXPECT_EQ(r.recordClass, 5);
    // ref points at the town's index entry, with the record value first and the link four bytes
    // after it.
    EXPECT_EQ(r.record, LoadS32(r.ref));
    EXPECT_EQ(r.link, LoadS32(r.ref + 4));
    // With the third argument true, the name with the slash is left out. The vector is filled
    // afresh by each search, so the two towns found before are gone.
    ASSERT_EQ(m_index.SearchTowns("AU", results, true, true, 5, nullptr, false), 0);
    EXPECT_EQ(Names(results), (std::vector<std::string>{"Aurich"}));
}

// The first town has the highest class and the other two tie at 2. Taking simply the first would
// give "Hausen [1]", and taking the last of equals would give "Hausen [3]"; only lower class with
// the first of equals gives "Hausen [2]".
TEST_F(SearchFixture, DedupeKeepsTheTownOfLowerClass) {
    CLevelBuilder b;
    b.SetSupplierTag(2);
    const uint32_t tile = b.AddTile(1, 1);
    const uint32_t street = b.AddNamedLine(tile, 4, 0, "Hauptstr", {{1, 1}, {5, 5}});
    for (auto [name, cls] :
         {std::pair{"Hausen [1]", 6}, std::pair{"Hausen [2]", 2}, std::pair{"Hausen [3]", 2}}) {
        Town t;
        t.point = RecordRef{tile, b.AddNamedPoint(tile, static_cast<uint8_t>(cls), 0, name, {2, 2})};
        t.streets = {RecordRef{tile, street}};
        b.AddTown(t);
    }
    std::string error;
    // Built here and not through Attach(builder), because the bytes have to be changed before the
    // file is written. m_level keeps the layout, whose offsets stay valid since the change below
    // overwrites values in place.
    ASSERT_TRUE(b.Build(m_level, &error)) << error;
    // The three towns share one street group.
    mapgen::Bytes bytes = m_level.bytes;
    const uint32_t townIndex = m_level.layout.townIndexOffset;
    const int32_t group = m_level.layout.groupOffsets[0];
    // The positions count from the start of the town index. The value four bytes into a town entry
    // is its street group, so every town now points to the first group.
    for (uint32_t position : m_level.layout.townPositions) StoreS32(&bytes[townIndex + position + 4], group);
    Attach(bytes);

    std::vector<SearchResult> results;
    ASSERT_EQ(m_index.SearchTowns("HAUSEN", results, false, true, 10, nullptr, false), 0);
    EXPECT_EQ(Names(results), (std::vector<std::string>{"Hausen [2]"}));  // lower class; first of equals
    // The fourth argument switches the folding off, and the three towns come back separately.
    ASSERT_EQ(m_index.SearchTowns("HAUSEN", results, false, false, 10, nullptr, false), 0);
    EXPECT_EQ(results.size(), 3u);
}

// SetUp attaches the level for each test; a test then fetches its town with TownNamed and searches
// the streets of that town's group.
class StreetSearchTest : public SearchFixture {
protected:
    // A French town with streets stored with the prefix "Rue " and with the
    // full text, and a town without a street group.
    void SetUp() override {
        CLevelBuilder b;
        b.SetSupplierTag(4);
        // A stored text names its prefix by a number that counts from 1: 1 is "Rue " and 2 is
        // "Avenue ".
        b.SetPrefixTable({"FR", {{"Rue ", 33, 0}, {"Avenue ", 33, 0}}});
        const uint32_t tile = b.AddTile(2, 2);
        const uint32_t prefixed =
            b.AddNamedLine(tile, 3, 0, mapgen::PrefixedText("Victor Hugo", 1), {{1, 1}, {3, 3}});
        const uint32_t full = b.AddNamedLine(tile, 3, 0, "Rue Victor Hugo", {{5, 5}, {7, 7}});
        // This line carries two attached bytes, which the search reports through link;
        // PlainQueryAndAttachedBytes picks it out that way.
        const uint32_t other = b.AddNamedLine(tile, 2, 0, "Victor Hugo", {{9, 9}, {11, 11}},
                                              {false, mapgen::Bytes{1, 2}, false});
        const uint32_t avenue =
            b.AddNamedLine(tile, 3, 0, mapgen::PrefixedText("Victor Hugo", 2), {{1, 9}, {3, 9}});
        Town paris;
        paris.point = RecordRef{tile, b.AddNamedPoint(tile, 1, 0, "Paris [75001]", {4, 4})};
        // The last place of the group is empty. The searches must pass over it, which the exact
        // result counts below make sure of.
        paris.streets = {RecordRef{tile, prefixed}, RecordRef{tile, full}, RecordRef{tile, other},
                         RecordRef{tile, avenue}, std::nullopt};
        paris.carried = 33;
        b.AddTown(paris);
        Town village;
        village.point = RecordRef{tile, b.AddNamedPoint(tile, 1, 0, "Pont", {6, 6})};
        // Without a group the town's link is 0, and a street search in it ends with status 8.
        village.hasGroup = false;
        village.carried = 33;
        b.AddTown(village);
        Attach(b);
    }
    // Uses the first match with a limit of 1, so "Paris" is enough for "Paris [75001]". If nothing
    // is found the test fails, and an empty result is returned so that the vector is not read past
    // its end.
    SearchResult TownNamed(const char* name) {
        std::vector<SearchResult> towns;
        EXPECT_EQ(m_index.SearchTowns(name, towns, false, true, 1, nullptr, true), 0);
        EXPECT_EQ(towns.size(), 1u);
        return towns.empty() ? SearchResult{} : towns[0];
    }
};

TEST_F(StreetSearchTest, PrefixedQueryFindsPrefixedAndFullTextStreets) {
    const SearchResult paris = TownNamed("Paris");
    std::vector<SearchResult> streets;
    // The query holds only a pointer to the town, so paris has to outlive it.
    const SearchQuery query{"rue victor", nullptr, &paris, kQueryStreet};
    ASSERT_EQ(m_index.SearchStreet(query, streets, 12, nullptr), 0);
    // The one stored as "Victor Hugo" + prefix 1 and the one stored in full;
    // the Avenue (prefix 2) and the plain "Victor Hugo" are not streets of
    // the prefix.
    ASSERT_EQ(streets.size(), 2u);
    // The result text is the stored form, in which a prefix may be just a number. Expanding it
    // makes both ways of storing the street give the same name, so the order of the two does not
    // matter.
    EXPECT_EQ(m_source.ExpandNameCopy(streets[0].text, false), "Rue Victor Hugo");
    EXPECT_EQ(m_source.ExpandNameCopy(streets[1].text, false), "Rue Victor Hugo");
    for (const SearchResult& s : streets) {
        EXPECT_EQ(s.type, 2);
        EXPECT_EQ(s.country, 33);
        EXPECT_EQ(s.record, LoadS32(s.ref));
    }
}

// "Victor" is compared with the stored text without its prefix. "Rue Victor Hugo" stored in full
// begins with R and is therefore not found, which leaves three of the four streets.
TEST_F(StreetSearchTest, PlainQueryAndAttachedBytes) {
    const SearchResult paris = TownNamed("Paris");
    std::vector<SearchResult> streets;
    int32_t number = 0;
    const SearchQuery query{"Victor", nullptr, &paris, kQueryStreet};
    ASSERT_EQ(m_index.SearchStreetsInTown(query, streets, 0, false, number, nullptr), 0);
    // number starts at 0, so -1 shows that the call wrote it.
    EXPECT_EQ(number, -1);
    // Every stored name beginning with VICTOR: both prefixed ones and the
    // plain one, which has attached bytes.
    ASSERT_EQ(streets.size(), 3u);
    int attached = 0;
    for (const SearchResult& s : streets) attached += s.link == 7;
    EXPECT_EQ(attached, 1);
    // A limit of 1 cuts the list, where the 0 above let all three through.
    ASSERT_EQ(m_index.SearchStreetsInTown(query, streets, 1, false, number, nullptr), 0);
    EXPECT_EQ(streets.size(), 1u);
}

// Three ways to get no streets, told apart by status: 8 for a town without a group, 3 for no town
// at all, and 0 for a blank street key. The last differs from the town search, where a blank key
// gives 6.
TEST_F(StreetSearchTest, TownWithoutGroupOrNoTown) {
    const SearchResult pont = TownNamed("Pont");
    EXPECT_EQ(pont.link, 0);
    std::vector<SearchResult> streets;
    int32_t number = 0;
    EXPECT_EQ(
        m_index.SearchStreetsInTown({"Rue", nullptr, &pont, kQueryStreet}, streets, 5, true, number, nullptr),
        8);
    EXPECT_TRUE(streets.empty());
    EXPECT_EQ(m_index.SearchStreetsInTown({"Rue", nullptr, nullptr, kQueryStreet}, streets, 5, true, number,
                                          nullptr),
              3);
    const SearchResult paris = TownNamed("Paris");
    EXPECT_EQ(
        m_index.SearchStreetsInTown({"  ", nullptr, &paris, kQueryStreet}, streets, 5, true, number, nullptr),
        0);
    EXPECT_TRUE(streets.empty());
}

// The same line is in the groups of two towns, so ring distance has to decide between them, and a
// nearer town without the line has to be passed over.
class NearestTownTest : public SearchFixture {
protected:
    // The query line "Bahnhofstr" lies in tile (10, 10). Musterstadt, two
    // rings out in (12, 10), has it in its group; Weiler, three rings out,
    // too; Dorf, in (10, 11), has a group without it.
    void SetUp() override {
        CLevelBuilder b;
        b.SetSupplierTag(2);
        const uint32_t centre = b.AddTile(10, 10);
        const uint32_t near = b.AddTile(10, 11);
        const uint32_t ring2 = b.AddTile(12, 10);
        const uint32_t ring3 = b.AddTile(13, 10);
        m_line = {centre, b.AddNamedLine(centre, 4, 0, "Bahnhofstr", {{10, 10}, {20, 20}})};
        // Belongs to no town's group, so a search for it runs through the rings without a hit.
        m_nowhere = {centre, b.AddNamedLine(centre, 4, 0, "Nirgendweg", {{30, 30}, {40, 40}})};
        const uint32_t other = b.AddNamedLine(near, 4, 0, "Dorfstr", {{1, 1}, {2, 2}});
        AddTown(b, {near, b.AddNamedPoint(near, 2, 0, "Dorf", {5, 5})}, {RecordRef{near, other}});
        AddTown(b, {ring2, b.AddNamedPoint(ring2, 2, 0, "Musterstadt [12345]", {5, 5})}, {m_line});
        AddTown(b, {ring3, b.AddNamedPoint(ring3, 2, 0, "Weiler", {5, 5})}, {m_line});
        Attach(b);
    }
    static void AddTown(CLevelBuilder& b, RecordRef point, std::vector<std::optional<RecordRef>> streets) {
        Town t;
        t.point = point;
        t.streets = std::move(streets);
        b.AddTown(t);
    }
    // Decodes the line from its record offset, so the level has to be built and attached first.
    // The position is the middle of "Bahnhofstr": tile 10 times 250 units plus 15, halfway between
    // 10 and 20, which gives 2515 on both axes.
    Status Find(RecordRef line, int32_t& found, SearchResult& result, bool firstWins = true) {
        const LineDescriptor d = m_source.DecodeLineHeadAt(RecordAt(line));
        const int32_t position[2] = {10 * 250 + 15, 10 * 250 + 15};
        return m_index.FindNearestTown({nullptr, position, nullptr, kQueryPosition}, found, &result, &d, 1,
                                       firstWins, nullptr);
    }
    RecordRef m_line, m_nowhere;
};

// Dorf is one ring out but its group lacks the line, and Weiler has the line but lies a ring
// further. Musterstadt has to win under both settings of firstWins.
TEST_F(NearestTownTest, FindsTheTownTwoRingsOut) {
    for (bool firstWins : {true, false}) {
        int32_t found = 0;
        SearchResult result;
        ASSERT_EQ(Find(m_line, found, result, firstWins), 0);
        EXPECT_EQ(found, 1);
        EXPECT_STREQ(result.text, "Musterstadt [12345]");
    }
}

TEST_F(NearestTownTest, NothingUpToRingEight) {
    // Starts at 7 so that the 0 below proves the call resets it; finding no town still counts as
    // success.
    int32_t found = 7;
    SearchResult result;
    ASSERT_EQ(Find(m_nowhere, found, result), 0);
    EXPECT_EQ(found, 0);
}

// A query that is not of the position kind gives 6, and a line without a name gives 16, since
// there is nothing to look up in the groups.
TEST_F(NearestTownTest, WrongQueryOrUnnamedLines) {
    int32_t found = 0;
    SearchResult result;
    const int32_t position[2] = {2500, 2500};
    EXPECT_EQ(m_index.FindNearestTown({nullptr, position, nullptr, kQueryStreet}, found, &result, nullptr, 0,
                                      true, nullptr),
              6);
    LineDescriptor unnamed;
    EXPECT_EQ(m_index.FindNearestTown({nullptr, position, nullptr, kQueryPosition}, found, &result, &unnamed,
                                      1, true, nullptr),
              16);
}

// A town takes the position of its point, 12 * 250 + 5 = 3005 in x, and a street a position worked
// out from its line.
TEST_F(NearestTownTest, ResultPositionsInLevelUnits) {
    std::vector<SearchResult> towns;
    ASSERT_EQ(m_index.SearchTowns("Musterstadt", towns, false, true, 1, nullptr, true), 0);
    ASSERT_EQ(towns.size(), 1u);
    int32_t x = 0, y = 0;
    m_index.ResultPosition(towns[0], x, y);
    EXPECT_EQ(x, 12 * 250 + 5);
    EXPECT_EQ(y, 10 * 250 + 5);
    std::vector<SearchResult> streets;
    ASSERT_EQ(m_index.SearchStreet({"Bahnhofstr", nullptr, &towns[0], kQueryStreet}, streets, 1, nullptr), 0);
    ASSERT_EQ(streets.size(), 1u);
    m_index.ResultPosition(streets[0], x, y);
    EXPECT_EQ(x, 10 * 250 + 15);  // the mean of the first two points
    EXPECT_EQ(y, 10 * 250 + 15);
    // Type 3 carries its own coordinates, so they come back unchanged and no record is needed.
    SearchResult explicitPosition;
    explicitPosition.type = 3;
    explicitPosition.x = 77;
    explicitPosition.y = 88;
    m_index.ResultPosition(explicitPosition, x, y);
    EXPECT_EQ(x, 77);
    EXPECT_EQ(y, 88);
}

// The tile has a single point of class 2. A limit of 127 admits it, and a limit of 1 still returns
// it because the walk ends after adding it. The size staying at 1 also shows that the vector is
// cleared between calls.
TEST_F(NearestTownTest, ScanTilePointsStopsAfterAPointAboveTheLimit) {
    std::vector<SearchResult> points;
    const uint8_t* tile = m_source.FindTile(level::TileIdOf(12, 10));
    ASSERT_EQ(m_index.ScanTilePoints(tile, 127, points), 0);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].type, 6);
    EXPECT_STREQ(points[0].text, "Musterstadt [12345]");
    ASSERT_EQ(m_index.ScanTilePoints(tile, 1, points), 0);
    EXPECT_EQ(points.size(), 1u);  // appended, then the walk ends
}

// Named points are handed out up to and including the first one above the
// class limit; the walk ends there.
TEST_F(SearchFixture, ScanTilePointsEndsWithTheFirstPointAboveTheLimit) {
    // The classes run 2, 3, 1 in the order of adding, so the last point is within a limit that the
    // one before it exceeds.
    CLevelBuilder b;
    const uint32_t tile = b.AddTile(5, 5);
    b.AddNamedPoint(tile, 2, 0, "Erster", {1, 1});
    b.AddNamedPoint(tile, 3, 0, "Zweiter", {2, 2});
    b.AddNamedPoint(tile, 1, 0, "Dritter", {3, 3});
    Attach(b);
    const uint8_t* entry = m_source.FindTile(level::TileIdOf(5, 5));
    std::vector<SearchResult> points;
    // With limit 2, "Zweiter" (class 3) is added and ends the walk, so "Dritter" is missing
    // although its class 1 would fit. With limit 1, "Erster" (class 2) already ends it.
    const struct {
        int limit;
        std::vector<std::string> names;
    } cases[] = {{127, {"Erster", "Zweiter", "Dritter"}}, {2, {"Erster", "Zweiter"}}, {1, {"Erster"}}};
    for (const auto& c : cases) {
        ASSERT_EQ(m_index.ScanTilePoints(entry, c.limit, points), 0);
        EXPECT_EQ(Names(points), c.names) << "limit " << c.limit;
    }
}

// An unknown number such as 3 gives an empty code but a null record, so a caller of FindCountry
// has to check for null while the code can be compared directly.
TEST(CountryTable, CodesAndTheInternationalRecord) {
    EXPECT_STREQ(CountryCode(49), "D");
    EXPECT_STREQ(CountryCode(33), "F");
    EXPECT_STREQ(CountryCode(98), "FR");
    EXPECT_STREQ(CountryCode(99), "###");
    EXPECT_STREQ(CountryCode(3), "");
    ASSERT_NE(FindCountry(49), nullptr);
    EXPECT_STREQ(FindCountry(49)->nameEnglish, "Germany");
    EXPECT_EQ(FindCountry(3), nullptr);
    // Checked by its place in the table, so inserting or removing a record before it breaks this
    // test.
    EXPECT_STREQ(CountryTable[52].nameGerman, "international");
    EXPECT_STREQ(CountryTable[52].code2, "##");
    int local = 0;
    // Counts the records that have a local name. It is null in the others, so code that reads
    // nameLocal has to allow for that.
    for (const CountryRecord& r : CountryTable) local += r.nameLocal != nullptr;
    EXPECT_EQ(local, 2);
}

}  // namespace
}  // namespace mapclip
