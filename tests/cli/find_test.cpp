// mapclip find and clip --around on the sample maps, with the names users
// type: umlauts and sharp s in the key and in the names, beginnings of
// names, postal codes, names that several towns share, NAME@CODE.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "io/platform.h"
#include "mapclip/around_region.h"
#include "run_program.h"
#include "source/map_source.h"

namespace mapclip::test {
namespace {

using Json = nlohmann::json;

// The medium sample map (200 towns, seed 1) holds, among others:
//   Mühldorf [59401] in tile 2032,5020 and Mühldorf [77179] in 2026,5027,
//   six towns beginning with Groß (Großödstadt [10620] among them),
//   Kleinweißwald [00811], Bad Erlkirchen [00825], Grünrode [8491],
//   two towns named Ödsee, 24 towns beginning with B.
// The small one (12 towns): Fischrode [02607], whose streets include Am
// Anger (stored as Anger with a reference to the prefix "Am ").
class Find : public CliFixture {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<CTempDir>();
        mapgen::SampleMapOptions medium;
        medium.towns = 200;
        std::string error;
        ASSERT_TRUE(mapgen::GenerateSampleMap(medium, Wide(s_dir->Dir()), L"medium", &error)) << error;
        ASSERT_TRUE(mapgen::GenerateSampleMap({}, Wide(s_dir->Dir()), L"small", &error)) << error;
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static std::string Medium() { return s_dir->Path("medium"); }
    static std::string Small() { return s_dir->Path("small"); }

    // The arguments as the program gets them from a user's wide command
    // line: the ANSI code page on Windows, UTF-8 on Linux.
    int RunWide(const std::vector<std::wstring>& args, cli::ClipMapLoader loader = LoadFake) {
        std::vector<std::string> narrow;
        for (const std::wstring& a : args) narrow.push_back(os::Narrow(a.c_str()));
        return Run(narrow, false, loader);
    }

    static std::unique_ptr<CTempDir> s_dir;
};
std::unique_ptr<CTempDir> Find::s_dir;

TEST_F(Find, AnswersAsTheMapsOwnSearch) {
    struct Case {
        const char* map;  // "medium" or "small"
        std::vector<std::wstring> args;
        int code;
        std::vector<const char*> out;     // each found in standard output
        std::vector<const char*> err;     // each found in standard error
        std::vector<const char*> absent;  // found in neither
    };
    const Case cases[] = {
        // A name several towns share: both, each with code, country, tile
        // and host coordinates.
        {"medium",
         {L"M\u00FChldorf"},
         0,
         {"M\u00FChldorf  59401        D (Germany)  2032,5020  -2934450,6650905",
          "M\u00FChldorf  77179        D (Germany)  2026,5027  -2941415,6658905", "2 towns of", "begin with"},
         {},
         {}},
        // Case does not count, umlauts included; an umlaut is no plain vowel.
        {"medium", {L"m\u00FChldorf"}, 0, {"59401", "77179"}, {}, {}},
        {"medium", {L"M\u00DCHLDORF"}, 0, {"59401", "77179"}, {}, {}},
        {"medium", {L"Muhldorf"}, 1, {}, {"no town of", "begins with \"Muhldorf\""}, {"59401"}},
        // Sharp s in the key: itself, never "ss"; an umlaut later in a name.
        {"medium", {L"Gro\u00DF", L"--limit", L"10"}, 0, {"Gro\u00DF\u00F6dstadt", "6 towns of"}, {}, {}},
        {"medium", {L"GROSS"}, 1, {}, {"no town"}, {"Gro\u00DF"}},
        {"medium",
         {L"Kleinwei\u00DF"},
         0,
         {"Kleinwei\u00DFwald", "00811", "1 town of", "begins with"},
         {},
         {}},
        // A capital umlaut as the first letter (the lexicon's pair Ö, D).
        {"medium", {L"\u00F6d"}, 0, {"\u00D6dsee", "67730", "71269", "9 towns of"}, {}, {}},
        // A beginning of many names, cut to --limit, the count of all told.
        {"medium", {L"B", L"--limit", L"5"}, 0, {"5 of 24 towns of", "--limit 24 shows all"}, {}, {}},
        {"medium", {L"B", L"--limit", L"0"}, 0, {"\n24 towns of"}, {}, {"shows all"}},
        {"medium", {L"B", L"--limit", L"-1"}, 2, {}, {"--limit must be 0 (no limit) or more"}, {}},
        {"medium", {L"Zz"}, 1, {}, {"no town of", "\"Zz\""}, {}},
        {"medium", {L"   "}, 2, {}, {"the name is blank"}, {}},
        // Postal codes: a whole one, the beginning of one, leading zeros,
        // a four-digit code (not the same as its value scaled to five).
        {"medium",
         {L"--postal", L"59401"},
         0,
         {"M\u00FChldorf", "1 town of", "has a postal code"},
         {},
         {"77179"}},
        {"medium", {L"--postal", L"008"}, 0, {"Kleinwei\u00DFwald", "Bad Erlkirchen", "2 towns of"}, {}, {}},
        {"medium", {L"--postal", L"8491"}, 0, {"Gr\u00FCnrode", "8491", "1 town of"}, {}, {}},
        {"medium", {L"--postal", L"84910"}, 1, {}, {"no town"}, {}},
        {"medium", {L"--postal", L"9999"}, 1, {}, {"no town"}, {}},
        // Streets of a town: the prefix of the key matched as the map
        // defines its prefixes, and shown expanded.
        {"small",
         {L"--streets", L"am a", L"--town", L"Fischrode"},
         0,
         {"Am Anger", "1 street of Fischrode [02607]"},
         {},
         {}},
        {"medium",
         {L"--streets", L"H", L"--town", L"M\u00FChldorf@77179"},
         0,
         {"Hauptstra\u00DFe", "2026,5027", "of M\u00FChldorf [77179]"},
         {},
         {}},
        // An empty key lists every street of the town, each once.
        {"medium",
         {L"--streets", L"", L"--town", L"M\u00FChldorf@77179"},
         0,
         {"Im Grund", "Hauptstra\u00DFe", "Lerchenweg", "\n3 streets of M\u00FChldorf [77179] ("},
         {},
         {"begin with"}},
        // A town several towns' name picks is listed with codes and tiles.
        {"medium",
         {L"--streets", L"H", L"--town", L"M\u00FChldorf"},
         2,
         {},
         {"names 2 towns", "NAME@POSTALCODE", "postal code 59401", "tile 2032,5020", "postal code 77179"},
         {}},
        {"medium", {L"--streets", L"H", L"--town", L"M\u00FChldorf@12345"}, 2, {}, {"no town of"}, {}},
        {"medium", {L"--streets", L"H"}, 2, {}, {"go together"}, {}},
        {"medium", {L"Berg", L"--postal", L"1"}, 2, {}, {"exactly one of"}, {}},
        // The overview levels have towns of their own.
        {"medium", {L"--level", L"ov1", L"B"}, 0, {"Birktal", "34040", "20,50", "1 town of"}, {}, {}},
        {"medium",
         {L"--level", L"ov2", L"--streets", L"H", L"--town", L"Birktal"},
         1,
         {},
         {"has no streets on"},
         {}},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> args = {L"find", Wide(c.map == std::string("small") ? Small() : Medium())};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const int code = RunWide(args);
        const std::string what = Out() + Err();
        SCOPED_TRACE(what);
        EXPECT_EQ(code, c.code);
        for (const char* text : c.out) EXPECT_NE(Out().find(text), std::string::npos) << text;
        for (const char* text : c.err) EXPECT_NE(Err().find(text), std::string::npos) << text;
        for (const char* text : c.absent) EXPECT_EQ(what.find(text), std::string::npos) << text;
    }
}

TEST_F(Find, JsonParsesWithTypedValues) {
    ASSERT_EQ(RunWide({L"find", Wide(Medium()), L"m\u00FChl", L"--json"}), 0) << Err();
    const Json doc = Json::parse(Out());
    ASSERT_TRUE(doc["towns"].is_array());
    EXPECT_GE(doc["total"].get<size_t>(), 2u);
    EXPECT_EQ(doc["towns"].size(), doc["total"].get<size_t>());
    bool found = false;
    for (const Json& t : doc["towns"]) {
        EXPECT_TRUE(t["tile"][0].is_number_integer());
        EXPECT_TRUE(t["host"][1].is_number_integer());
        EXPECT_EQ(t["country"]["code"], "D");
        if (t["postal_code"] == "77179") {
            found = true;
            EXPECT_EQ(t["name"], "M\u00FChldorf");
            EXPECT_EQ(t["full_name"], "M\u00FChldorf [77179]");
            EXPECT_EQ(t["tile"], Json::array({2026, 5027}));
            EXPECT_EQ(t["host"], Json::array({-2941415, 6658905}));
        }
    }
    EXPECT_TRUE(found);

    ASSERT_EQ(RunWide({L"find", Wide(Small()), L"--streets", L"Am A", L"--town", L"Fischrode", L"--json"}), 0)
        << Err();
    const Json streets = Json::parse(Out());
    EXPECT_EQ(streets["town"]["postal_code"], "02607");
    ASSERT_FALSE(streets["streets"].empty());
    for (const Json& s : streets["streets"]) EXPECT_EQ(s["name"].get<std::string>().rfind("Am ", 0), 0u) << s;

    // Nothing found is still one document, and exit code 1.
    EXPECT_EQ(RunWide({L"find", Wide(Medium()), L"Zz", L"--json"}), 1);
    EXPECT_EQ(Json::parse(Out())["total"], 0);
}

// The lexicon and postal-code index are built beside the level on first
// use, as a clip builds them, and find says so once.
TEST_F(Find, BuildsTheMissingSearchIndexAndSaysSo) {
    ASSERT_FALSE(PathExists(Source() + ".bin.lex"));
    ASSERT_EQ(Run({"find", Source(), "F"}), 0) << Err();
    EXPECT_NE(Out().find("built " + Source() + ".bin.lex"), std::string::npos) << Out();
    EXPECT_NE(Out().find("built " + Source() + ".bin.pc"), std::string::npos) << Out();
    EXPECT_TRUE(PathExists(Source() + ".bin.lex"));
    ASSERT_EQ(Run({"find", Source(), "F"}), 0) << Err();
    EXPECT_EQ(Out().find("built"), std::string::npos) << Out();
    // A stale lexicon (another map's) is left alone and the search still
    // answers from the level.
    std::vector<uint8_t> stale = ReadBytes(Source() + ".bin.lex");
    std::fill(stale.begin(), stale.end(), uint8_t{0});
    WriteBytes(Source() + ".bin.lex", stale);
    ASSERT_EQ(Run({"find", Source(), "Fischrode"}), 0) << Err();
    EXPECT_NE(Out().find("02607"), std::string::npos);
    EXPECT_NE(Err().find("does not agree with the level"), std::string::npos) << Err();
    EXPECT_EQ(ReadBytes(Source() + ".bin.lex"), stale);
}

TEST_F(Find, AroundCutsACircleThatHoldsTheTownAndPassesTheChecker) {
    const std::string target = m_dir.Path("out/muehl");
    ASSERT_EQ(RunWide({L"clip", Wide(Medium()), Wide(target), L"--around", L"m\u00FChldorf@77179",
                       L"--radius", L"3t", L"--verify", L"--no-progress"},
                      LoadLibraryClipMap),
              0)
        << Out() << Err();
    EXPECT_NE(
        Out().find("circle of radius 3750 (3 tiles) around M\u00FChldorf [77179], centre -2941415,6658905 in "
                   "tile 2026,5027"),
        std::string::npos)
        << Out();
    EXPECT_NE(Out().find("verified  no problems"), std::string::npos) << Out();

    // The cut-out holds the town's tile, and the town, which find finds
    // there although the cut-out's town index keeps the records of the
    // towns it dropped.
    CMapSource cut(true);
    ASSERT_EQ(cut.Open(Wide(target + ".bin").c_str(), 1, false), kSourceOk);
    const uint8_t* entry = cut.FindTile(level::TileIdOf(2026, 5027));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(CMapSource::EntryTileId(entry), level::TileIdOf(2026, 5027));
    ASSERT_EQ(RunWide({L"find", Wide(target), L"M\u00FChldorf"}), 0) << Err();
    EXPECT_NE(Out().find("77179"), std::string::npos) << Out();
    EXPECT_EQ(Out().find("59401"), std::string::npos) << Out();
}

TEST_F(Find, AroundRefusesWhatPicksNoSingleTown) {
    struct Case {
        std::vector<std::wstring> args;
        int code;
        std::vector<const char*> err;
    };
    const Case cases[] = {
        {{L"--around", L"M\u00FChldorf", L"--radius", L"3t"},
         2,
         {"names 2 towns", "postal code 59401", "tile 2032,5020", "postal code 77179", "tile 2026,5027"}},
        {{L"--around", L"Zz", L"--radius", L"3t"}, 2, {"no town of"}},
        {{L"--around", L"M\u00FChldorf@77179", L"--radius", L"0"}, 2, {"less than one host unit"}},
        {{L"--around", L"M\u00FChldorf@77179", L"--radius", L"3 km"}, 2, {"is no radius"}},
        {{L"--around", L"M\u00FChldorf@77179", L"--radius", L"-5"}, 2, {"is no radius"}},
        {{L"--around", L"M\u00FChldorf@77179"}, 2, {"go together"}},
        {{L"--around", L"M\u00FChldorf@77179", L"--radius", L"3t", L"--tiles", L"2000,5000,2001,5001"},
         2,
         {"exactly one of"}},
        // A circle far beyond the map takes no tile of it.
        {{L"--around", L"M\u00FChldorf@77179", L"--radius", L"500000000"}, 1, {"circle"}},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> args = {L"clip", Wide(Medium()), Wide(Target())};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const int code = RunWide(args);
        SCOPED_TRACE(Out() + Err());
        EXPECT_EQ(code, c.code);
        for (const char* text : c.err) EXPECT_NE(Err().find(text), std::string::npos) << text;
        EXPECT_EQ(g_fake.calls, 0);
    }
}

// --around goes with the options of every region: whole tiles only, a
// threshold; the town's own tile is taken.
TEST_F(Find, AroundWithWholeTilesAndThreshold) {
    ASSERT_EQ(Run({"clip", Small(), Target(), "--around", "Fischrode", "--radius", "2t", "--whole-tiles",
                   "--threshold", "5"}),
              0)
        << Err();
    EXPECT_EQ(g_fake.calls, 1);
    EXPECT_EQ(g_fake.rectMode, 1);
    EXPECT_EQ(g_fake.threshold, 5);
    EXPECT_EQ(g_fake.answers[level::TileIdOf(2002, 5001)], cli::kTileWhole);
    // Tiles three tiles away lie outside a circle of two.
    EXPECT_EQ(g_fake.answers.count(level::TileIdOf(2005, 5004)) ? g_fake.answers[level::TileIdOf(2005, 5004)]
                                                                : cli::kTileOutside,
              cli::kTileOutside);
}

// A regions file names circles as TARGET around NAME RADIUS [DISPLAY NAME].
TEST_F(Find, AroundInARegionsFile) {
    const std::string config = m_dir.Path("regions.txt");
    WriteText(config,
              "out/a around Fischrode 2t Rund um Fischrode\nout/b around \"Sankt Fischdorf\" 1500\n"
              "out/c around Zz 2t\nout/d around Fischrode\n");
    EXPECT_EQ(Run({"clip", Small(), "--config", config}), 1);
    EXPECT_NE(Err().find("regions.txt:3: --around: no town of"), std::string::npos) << Err();
    EXPECT_NE(Err().find("regions.txt:4: the around region has no radius"), std::string::npos) << Err();
    EXPECT_EQ(g_fake.calls, 0);

    const auto target = [&](const char* name) { return "\"" + m_dir.Path("out/") + name + "\""; };
    WriteText(config, target("a") + " around Fischrode 2t Rund um Fischrode\n" + target("b") +
                          " around \"Sankt Fischdorf\" 1500\n" + target("c") + " around Zz 2t\n" +
                          target("d") + " around Fischrode\n");
    EXPECT_EQ(Run({"clip", Small(), "--config", config}), 1);
    EXPECT_NE(Err().find("regions.txt:3: --around: no town of"), std::string::npos) << Err();
    EXPECT_NE(Err().find("regions.txt:4: the around region has no radius"), std::string::npos) << Err();
    EXPECT_EQ(g_fake.calls, 0);

    WriteText(config, target("a") + " around Fischrode 2t Rund um Fischrode\n" + target("b") +
                          " around \"Sankt Fischdorf\" 1500\n");
    ASSERT_EQ(Run({"clip", Small(), "--config", config, "--json"}), 0) << Err();
    EXPECT_EQ(g_fake.calls, 2);
    EXPECT_EQ(g_fake.visibleName, "b");
    EXPECT_NE(Out().find("circle of radius 1500 (1.20 tiles) around Sankt Fischdorf [70465], centre"),
              std::string::npos)
        << Out();
}

// The circle's polygon: its vertices on the circle, and never farther
// inside it than the tolerance, for small and large radii.
TEST(AroundCircle, RoundAtTileScale) {
    for (const double radius : {1.0, 10.0, 3750.0, 15000.0, 1.25e6}) {
        const cli::Ring ring = cli::CircleRing({1000, -2000}, radius);
        ASSERT_GE(ring.size(), cli::kMinCircleVertices);
        ASSERT_LE(ring.size(), cli::kMaxCircleVertices);
        for (size_t k = 0; k < ring.size(); ++k) {
            const cli::HostPoint a = ring[k], b = ring[(k + 1) % ring.size()];
            const double r = std::hypot(static_cast<double>(a.x - 1000), static_cast<double>(a.y + 2000));
            EXPECT_NEAR(r, radius, 0.71) << radius;
            const double mx = (a.x + b.x) / 2.0 - 1000, my = (a.y + b.y) / 2.0 + 2000;
            EXPECT_LE(radius - std::hypot(mx, my), cli::kCircleTolerance + 1) << radius;
        }
    }
    double r = 0;
    std::string error;
    EXPECT_TRUE(cli::ParseRadius("12t", r, error));
    EXPECT_EQ(r, 15000);
    EXPECT_TRUE(cli::ParseRadius("2.5T", r, error));
    EXPECT_EQ(r, 3125);
    EXPECT_TRUE(cli::ParseRadius("1250", r, error));
    EXPECT_EQ(r, 1250);
    for (const char* bad : {"", "t", "1e3", "1.2.3", "+5", " 5", "0.5", "600000000"})
        EXPECT_FALSE(cli::ParseRadius(bad, r, error)) << bad;
}

// The program itself, with a name outside ASCII on its command line: on
// Windows it arrives in wide characters and reaches the search in the
// map's code page, on Linux as UTF-8.
TEST_F(Find, TheProgramFindsANameWithAnUmlaut) {
    const ProgramRun run =
        RunProgram(MapclipProgram(),
                   std::vector<std::wstring>{L"find", Wide(Medium()), L"m\u00FChldorf@77179", L"--json"},
                   m_dir.Path("output.txt"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("\"full_name\": \"M\u00FChldorf [77179]\""), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("59401"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace mapclip::test
