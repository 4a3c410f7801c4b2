#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "clip/error_file.h"
#include "mapclip/clip_run.h"
#include "mapclip/cut_counts.h"
#include "mapclip/region.h"
#include "run_program.h"
#include "source/level_format.h"
#include "source/map_source.h"

namespace mapclip::test {
namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

uint32_t Id(int32_t i, int32_t j) {
    return static_cast<uint32_t>(i) * 100000u + static_cast<uint32_t>(j);
}

using CliUsage = CliFixture;

TEST_F(CliUsage, ExitCodesOfCommandLines) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;  // part of what is printed
    };
    const std::string src = Source(), dst = Target();
    const std::string longName(64, 'n');
    const Case cases[] = {
        {{"--help"}, 0, "Subcommands:"},
        {{"clip", "--help"}, 0, "--whole-tiles"},
        {{"--version"}, 0, "mapclip "},
        {{}, 2, "subcommand"},
        {{"clip"}, 2, "SOURCE"},
        {{"clip", src, dst}, 2, "exactly one of --rect, --bbox, --tiles, --polygon and --around"},
        {{"clip", src, dst, "--rect", "0,10,10,0", "--tiles", "2000,5000,2001,5001"}, 2, "exactly one"},
        {{"clip", src, "--rect", "0,10,10,0"}, 2, "TARGET is missing"},
        {{"clip", src, dst, "--rect", "0,10,10"}, 2, "--rect: expected four whole numbers"},
        {{"clip", src, dst, "--rect", "0,0,10,10"}, 2, "must lie above the bottom edge"},
        {{"clip", src, dst, "--tiles", "2005,5000,2001,5001"}, 2, "--tiles:"},
        {{"clip", src, dst, "--tiles", "2000,5000,2001,5001", "--threshold", "16"}, 2, "no record class"},
        {{"clip", src, dst, "--tiles", "2000,5000,2001,5001", "--threshold", "7"},
         2,
         "--threshold 7 is above 6: the walk of a base tile ends at its first point or line record above "
         "class 6"},
        {{"clip", "--help"}, 0, "records of class 7 and above are carried by no cut"},
        {{"clip", src, dst, "--tiles", "2000,5000,2001,5001", "--name", longName}, 2, "63 at most"},
        {{"clip", src, dst, "--tiles", "2000,5000,2001,5001", "--name", "a\nb"}, 2, "control characters"},
        {{"clip", src, src, "--tiles", "2000,5000,2001,5001"}, 2, "is the source map itself"},
        {{"clip", src, dst + ".bin", "--tiles", "2000,5000,2001,5001"}, 2, "ends in .bin"},
        {{"clip", src, dst, "--config", "x.txt", "--rect", "0,10,10,0"}, 2, "either TARGET or --config"},
        {{"clip", src, dst, "--rect", "0,1000,1000,0"},
         1,
         "lies outside the map " + src +
             ", whose tiles cover -2975000,6635000,-2965000,6625000 in host coordinates"},
        {{"clip", src, dst, "--rect=-500000000,500000000,-2975000,-500000000", "--whole-tiles"},
         1,
         "lies outside the map"},
        {{"clip", src, dst, "--tiles", "2008,5000,2009,5007"}, 1, "lies outside the map"},
        {{"clip", src, dst, "--rect=-2974000,6626100,-2973900,6626000", "--whole-tiles"},
         2,
         "whole; without --whole-tiles the 1 tiles crossing"},
        {{"clip", m_dir.Path("maps/nothing"), dst, "--rect", "0,10,10,0"}, 1, "nothing.bin: no such file"},
        {{"clip", src, dst, "--polygon", m_dir.Path("none.poly")}, 1, "none.poly: no such file"},
        {{"info", m_dir.Path("maps/nothing")}, 1, "no such file"},
        {{"render", src}, 2, "--output"},
        {{"render", "--help"}, 0, "--source SOURCE"},
        {{"clip", "--help"}, 0, "or a GeoJSON file"},
        {{"render", src, "-o", m_dir.Path("x.svg"), "--source", m_dir.Path("maps/nothing")}, 1, "--source: "},
        {{"render", src, "-o", m_dir.Path("x.svg"), "--level", "ov3"}, 2, "ov3"},
        {{"render", src, "-o", m_dir.Path("x.PNG")},
         2,
         "x.PNG: render writes SVG, not PNG; give a name ending in .svg"},
        {{"clip", src, dst, "--tiles", "2000,5000,2001,5001", "--jobs", "2"},
         2,
         "--jobs cuts the regions of --config"},
        {{"generate", m_dir.Path("gen/x"), "--size", "huge"}, 2, "huge"},
        {{"generate", src}, 2, "the target exists"},
        // Commands and options as people type them.
        {{"clpi", src}, 2, "mapclip: 'clpi' is no command; did you mean clip?"},
        {{"genrate", dst}, 2, "did you mean generate?"},
        {{"frobnicate"}, 2, "the commands are clip, info, find, check, render, generate, demo"},
        {{"clip", src, dst, "--bogus"}, 2, "mapclip clip: The following argument was not expected: --bogus"},
        {{"render", src, "-o"}, 2, "mapclip render: "},
        {{"generate", m_dir.Path("gen/x"), "--seed", "-1"}, 2, "--seed -1 is no seed"},
        {{"generate", m_dir.Path("gen/x"), "--seed", "18446744073709551616"}, 2, "is no seed"},
        {{"generate", m_dir.Path("gen/x"), "--seed", "1e3"}, 2, "is no seed"},
        {{"generate", m_dir.Path("gen/x"), "--towns", "0"}, 2, "--towns: Value 0 not in range 1 to 100000"},
        {{"generate", m_dir.Path("gen/x"), "--lanes", "201"}, 2, "--lanes: Value 201 not in range 0 to 200"},
        {{"generate", m_dir.Path("gen/y"), "--towns", "30", "--lanes", "2"},
         0,
         "a sample map, 30 towns, 2 lanes"},
        {{"info", src, "-q", "-v"}, 2, "mapclip info: give either --quiet or --verbose"},
        {{"check", src, "--quiet"}, 0, ""},
    };
    for (const Case& c : cases) {
        const int code = Run(c.args);
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(code, c.code) << line << "\n" << Out() << Err();
        EXPECT_TRUE(Has(Out() + Err(), c.message)) << line << "\n" << Out() << Err();
    }
    EXPECT_EQ(g_fake.calls, 0);
}

// Every command is listed, answers --help with the options and footer all
// of them share, and keeps standard output for its JSON under --quiet.
TEST_F(CliUsage, EveryCommandTakesTheSharedOptions) {
    ASSERT_EQ(Run({"--help"}), 0);
    const std::string list = Out();
    for (const char* command : {"clip", "info", "find", "check", "render", "generate", "demo", "serve"}) {
        EXPECT_TRUE(Has(list, std::string("\n  ") + command + " ")) << command << "\n" << list;
        ASSERT_EQ(Run({command, "--help"}), 0) << command;
        const std::string help = Out();
        EXPECT_TRUE(Has(help, "Usage: mapclip " + std::string(command))) << help;
        EXPECT_TRUE(Has(help, "-v,--verbose")) << help;
        EXPECT_TRUE(Has(help, "Exit codes: 0 done, 1 the data or the run failed, 2 usage")) << help;
        EXPECT_TRUE(Has(help, "-q,--quiet")) << help;
        EXPECT_EQ(Has(help, "print nothing but errors and warnings (and the JSON asked for)"),
                  Has(help, "--json"))
            << help;
    }
    const std::string src = Source();
    const std::vector<std::string> jsonRuns[] = {
        {"info", src, "--json"},
        {"find", src, "A", "--json"},
        {"check", src, "--json"},
        {"clip", src, Target(), "--tiles", "2000,5000,2001,5001", "--json"},
    };
    for (std::vector<std::string> args : jsonRuns) {
        args.push_back("-q");
        EXPECT_EQ(Run(args), 0) << args[0] << "\n" << Err();
        EXPECT_EQ(Out().substr(0, 2), "{\n") << args[0] << "\n" << Out();
    }
}

// The program's wide arguments as narrow text: the ANSI code page on
// Windows (here 1252), UTF-8 on Linux. A character the code page lacks is
// named (each once, a surrogate pair as one), never replaced.
TEST(CliArguments, WideArgumentsBecomeNarrowTextOrAreRefused) {
    const unsigned codePage = NarrowCodePage();
    if (codePage != 1252 && codePage != kUtf8CodePage)
        GTEST_SKIP() << "the ANSI code page is " << codePage << ", and these cases are written for 1252";
    struct Case {
        std::wstring typed;
        const char* cp1252;  // the narrow text; null: refused
        const char* utf8;
        const char* named;  // what the refusal names
    };
    // Narrow literals are UTF-8; the Windows-1252 bytes are written in octal.
    const Case cases[] = {
        {L"Z\u00FCrich \u20AC", "Z\374rich \200", "Z\u00FCrich \u20AC", ""},
        {L"/maps/europe", "/maps/europe", "/maps/europe", ""},
        {L"\u0141\u00F3d\u017A", nullptr, "\u0141\u00F3d\u017A",
         "characters that this system's code page 1252 cannot hold: '\u0141' (U+0141), '\u017A' (U+017A). "},
        {L"\u0141\u0141", nullptr, "\u0141\u0141",
         "a character that this system's code page 1252 cannot hold: '\u0141' (U+0141). "},
        {L"a\U0001F600b", nullptr, "a\U0001F600b", "cannot hold: '\U0001F600' (U+1F600). "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> narrow;
        std::string error;
        const bool ok = cli::NarrowArguments({L"C:\\\u0141\\mapclip.exe", L"clip", c.typed}, narrow, error);
        const char* expected = codePage == kUtf8CodePage ? c.utf8 : c.cp1252;
        if (!expected) {
            EXPECT_FALSE(ok) << c.utf8;
            EXPECT_TRUE(Has(error, "the argument '" + std::string(c.utf8) + "' holds ")) << error;
            EXPECT_TRUE(Has(error, c.named)) << error;
            continue;
        }
        ASSERT_TRUE(ok) << error;
        // The program's own path only names it.
        EXPECT_EQ(narrow, (std::vector<std::string>{"mapclip", "clip", expected}));
    }
}

// The words the command line gives an error file: step 16 is the base
// level's last copy pass until the sweep has asked about a tile, and the
// sweep after it; a record cut short keeps the code it has.
TEST(CliErrorFile, StepsAndCodesAreToldInWords) {
    struct Case {
        std::string text;
        const char* words;
    };
    const Case cases[] = {
        {FormatErrorFile({.code = 3}),
         "error code 3, in step 0 (setting up: opening the source map and the target's files)"},
        {FormatErrorFile({.code = 11, .step = 9}),
         "error code 11 (a level's part file could not be created in the target folder), in step 9 (copying "
         "the "
         "name texts, prefixes and indexes)"},
        {FormatErrorFile({.code = 6, .step = 16}),
         "error code 6 (a write fell short (is the disk full?)), in step 16 (copying the name texts, "
         "prefixes "
         "and indexes)"},
        {FormatErrorFile({.code = 12, .step = 16, .tilePart = 3, .answer = 0, .tile = 200105001}),
         "error code 12 (a tile was not found in the source level), in step 16 (the tile sweep)"},
        {FormatErrorFile({.code = 1, .step = 20, .tilePart = 5, .answer = 0, .errorInfo = 1}),
         "error code 1 (the progress answer stopped the network file), in step 20 (writing the network "
         "file)"},
        {FormatErrorFile({.code = 5, .step = 99}), "error code 5, in step 99 (an unknown step)"},
        {"Fehlercode: 6", "error code 6 (a write fell short (is the disk full?))"},
        {"not an error file", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(cli::DescribeErrorFile(c.text, false), c.words) << c.text;
}

using CliClip = CliFixture;
using CliInfo = CliFixture;
using CliDamage = CliFixture;

TEST_F(CliClip, TileRangeAnswersAndTheCallsArguments) {
    ASSERT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003"}), 0) << Err();
    ASSERT_EQ(g_fake.calls, 1);
    EXPECT_EQ(g_fake.sourceDir, m_dir.Path("maps/"));
    EXPECT_EQ(g_fake.sourceName, "sample");
    // The library writes into a staging folder beside the target, and the
    // cut is moved into place once it is done.
    EXPECT_EQ(g_fake.targetDir.rfind(m_dir.Path("out/.mapclip-"), 0), 0u) << g_fake.targetDir;
    EXPECT_FALSE(PathExists(g_fake.targetDir));
    EXPECT_TRUE(PathExists(Target() + ".bin"));
    EXPECT_EQ(g_fake.targetName, "cut");
    EXPECT_EQ(g_fake.visibleName, "cut");  // the target's base name
    EXPECT_EQ(g_fake.threshold, 3);
    EXPECT_FALSE(g_fake.hadRegion);
    EXPECT_EQ(g_fake.rectMode, 0);
    for (const auto& [id, answer] : g_fake.answers) {
        const int32_t i = static_cast<int32_t>(id / 100000), j = static_cast<int32_t>(id % 100000);
        const bool inside = i >= 2001 && i <= 2002 && j >= 5001 && j <= 5003;
        EXPECT_EQ(answer, inside ? cli::kTileWhole : cli::kTileOutside) << id;
    }
    EXPECT_TRUE(Has(Out(), "6 tiles taken whole, 0 clipped")) << Out();
    EXPECT_TRUE(Has(Out(), "cut.bin")) << Out();
    EXPECT_TRUE(Has(Out(), "8 files")) << Out();
    EXPECT_FALSE(Has(Out(), "verified")) << Out();
}

TEST_F(CliClip, WholeTilesPassesTheBoundingRectangleAndCrossingTilesAreCounted) {
    // From the middle of tile 2001 to the middle of tile 2003, rows 5001 to 5002.
    const ClipRect a = cli::TileHostRect(2001, 5001, 0, 0), b = cli::TileHostRect(2003, 5002, 0, 0);
    const std::string rect = std::to_string(a.left + 625) + "," + std::to_string(b.top) + "," +
                             std::to_string(b.right - 625) + "," + std::to_string(a.bottom);
    ASSERT_EQ(Run({"clip", Source(), Target(), "--rect=" + rect, "--whole-tiles", "--threshold", "5",
                   "--name", "North"}),
              0)
        << Err();
    EXPECT_TRUE(g_fake.hadRegion);
    EXPECT_EQ(g_fake.rectMode, 1);
    EXPECT_EQ(g_fake.region.left, a.left + 625);
    EXPECT_EQ(g_fake.region.top, b.top);
    EXPECT_EQ(g_fake.region.right, b.right - 625);
    EXPECT_EQ(g_fake.region.bottom, a.bottom);
    EXPECT_EQ(g_fake.threshold, 5);
    EXPECT_EQ(g_fake.visibleName, "North");
    EXPECT_EQ(g_fake.answers[Id(2002, 5001)], cli::kTileWhole);
    EXPECT_EQ(g_fake.answers[Id(2001, 5001)], cli::kTileCrossing);
    EXPECT_EQ(g_fake.answers[Id(2003, 5002)], cli::kTileCrossing);
    EXPECT_EQ(g_fake.answers[Id(2004, 5002)], cli::kTileOutside);
    EXPECT_TRUE(Has(Out(), "2 tiles taken whole, 4 crossing the edge left out")) << Out();

    // The same rectangle as a bounding box, min x, min y, max x, max y.
    const std::string bbox = std::to_string(a.left + 625) + "," + std::to_string(a.bottom) + "," +
                             std::to_string(b.right - 625) + "," + std::to_string(b.top);
    const auto answers = g_fake.answers;
    ASSERT_EQ(Run({"clip", Source(), Target(), "--bbox=" + bbox, "--whole-tiles", "-O"}), 0) << Err();
    EXPECT_EQ(g_fake.region.left, a.left + 625);
    EXPECT_EQ(g_fake.region.top, b.top);
    EXPECT_EQ(g_fake.region.right, b.right - 625);
    EXPECT_EQ(g_fake.region.bottom, a.bottom);
    EXPECT_EQ(g_fake.answers, answers);
    EXPECT_EQ(Run({"clip", Source(), Target(), "--bbox=" + rect, "-O"}), 2);
    EXPECT_TRUE(Has(Err(), "mapclip clip: --bbox: MAXY")) << Err();
}

// The library asks about every grid place of the rectangle it is given;
// the host hands it only the part of the region's bounds the map covers.
TEST_F(CliClip, WholeTilesSweepsOnlyTheMapsPartOfTheRegion) {
    const ClipRect map{cli::TileHostRect(kFirstTile, kFirstRow, 0, 0).left,
                       cli::TileHostRect(kLastTileX, kLastRow, 0, 0).top,
                       cli::TileHostRect(kLastTileX, kLastRow, 0, 0).right,
                       cli::TileHostRect(kFirstTile, kFirstRow, 0, 0).bottom};
    const ClipRect inside = cli::TileRangeRect({2001, 5001, 2003, 5002}, 0, 0);
    struct Case {
        ClipRect given, swept;
    };
    const Case cases[] = {
        {{-20000000, 20000000, 20000000, -20000000}, map},
        {{map.left + 3000, 500000000, 500000000, map.bottom + 2500},
         {map.left + 3000, map.top, map.right, map.bottom + 2500}},
        {inside, inside},
    };
    for (const Case& c : cases) {
        const std::string rect = std::to_string(c.given.left) + "," + std::to_string(c.given.top) + "," +
                                 std::to_string(c.given.right) + "," + std::to_string(c.given.bottom);
        ASSERT_EQ(Run({"clip", Source(), Target(), "--rect=" + rect, "--whole-tiles", "--overwrite"}), 0)
            << Err();
        EXPECT_EQ(g_fake.rectMode, 1);
        EXPECT_EQ(g_fake.region.left, c.swept.left) << rect;
        EXPECT_EQ(g_fake.region.top, c.swept.top) << rect;
        EXPECT_EQ(g_fake.region.right, c.swept.right) << rect;
        EXPECT_EQ(g_fake.region.bottom, c.swept.bottom) << rect;
        const bool narrowed = c.given.left != c.swept.left || c.given.right != c.swept.right;
        EXPECT_EQ(Has(Out(), "  swept     "), narrowed) << Out();
    }
}

// A rectangle of 32000 x 32000 tiles around the map cuts what the
// rectangle of the map's tiles cuts, byte for byte, from as many grid
// places (9 x 9: the right and top edges lie in the next tile).
TEST_F(CliClip, AHugeWholeTilesRectangleCutsWhatTheMapsExtentCuts) {
    const std::string extent =
        "--rect=" + std::to_string(cli::TileHostRect(kFirstTile, kFirstRow, 0, 0).left) + "," +
        std::to_string(cli::TileHostRect(kLastTileX, kLastRow, 0, 0).top) + "," +
        std::to_string(cli::TileHostRect(kLastTileX, kLastRow, 0, 0).right) + "," +
        std::to_string(cli::TileHostRect(kFirstTile, kFirstRow, 0, 0).bottom);
    for (const auto& [folder, rect] :
         {std::pair<std::string, std::string>{"huge", "--rect=-20000000,20000000,20000000,-20000000"},
          {"extent", extent}}) {
        ASSERT_EQ(Run({"clip", Source(), m_dir.Path(folder + "/cut"), rect, "--whole-tiles", "--name", "cut"},
                      false, LoadLibraryClipMap),
                  0)
            << Out() << Err();
        EXPECT_TRUE(Has(Out(), "64 tiles taken whole, 0 crossing the edge left out (81 grid places asked)"))
            << Out();
    }
    const Folder huge = ReadFolder(m_dir.Path("huge")), whole = ReadFolder(m_dir.Path("extent"));
    EXPECT_GE(huge.size(), 9u);
    EXPECT_TRUE(huge == whole);
}

TEST_F(CliClip, ResultsAreExplainedAndGiveExitCodes) {
    struct Case {
        const char* what;
        int32_t result;
        bool descriptor;
        std::string errorText;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"done", 0, true, "", 0, "clipped "},
        {"stopped", 1, false, "", 1, "stopped during the tile sweep"},
        {"no descriptor", 13, false, "", 1, "could not be created"},
        {"failed", -1, false,
         FormatErrorFile(
             {.code = -4031, .step = 20, .tilePart = 5, .answer = 0, .tile = 200105001, .errorInfo = 6}),
         1,
         "error code -4031 (network file: the link section or the trailer is not where the header puts it), "
         "in step 20 "
         "(writing the network file)"},
        {"side files", -1, true, "", 1, "side file"},
        {"unknown", 7, true, "", 1, "returned 7"},
    };
    for (const Case& c : cases) {
        g_fake.result = c.result;
        g_fake.writeDescriptor = c.descriptor;
        g_fake.errorText = c.errorText;
        const int code = Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003", "--overwrite"});
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_TRUE(Has(Out() + Err(), c.message)) << c.what << "\n" << Out() << Err();
        if (!c.errorText.empty()) {
            EXPECT_TRUE(Has(Err(), "m_errorInfo=6")) << Err();
        }
    }
}

TEST_F(CliClip, AnExistingTargetIsReplacedOnlyWithOverwrite) {
    ASSERT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003"}), 0) << Err();
    EXPECT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003"}), 2);
    EXPECT_TRUE(Has(Err(), "--overwrite")) << Err();
    EXPECT_EQ(g_fake.calls, 1);
    // A side file the clip would copy over counts as part of the target.
    std::filesystem::create_directories(m_dir.Path("fresh"));
    WriteText(m_dir.Path("fresh/sample.tma"), "mine");
    EXPECT_EQ(Run({"clip", Source(), m_dir.Path("fresh/cut"), "--tiles", "2001,5001,2002,5003"}), 2);
    EXPECT_TRUE(Has(Err(), "sample.tma")) << Err();
    // ... unless it is the same copy already.
    WriteBytes(m_dir.Path("fresh/sample.tma"), ReadBytes(Source() + ".tma"));
    WriteBytes(m_dir.Path("fresh/sample.tst"), ReadBytes(Source() + ".tst"));
    EXPECT_EQ(Run({"clip", Source(), m_dir.Path("fresh/cut"), "--tiles", "2001,5001,2002,5003"}), 0) << Err();
    EXPECT_EQ(g_fake.calls, 2);
    EXPECT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003", "--overwrite"}), 0) << Err();
    EXPECT_EQ(g_fake.calls, 3);
    // Beside the source, its side files are already in place.
    EXPECT_EQ(Run({"clip", Source(), m_dir.Path("maps/north"), "--tiles", "2001,5001,2002,5003"}), 0)
        << Err();
    EXPECT_EQ(g_fake.calls, 4);
}

TEST_F(CliClip, ACutOutSourceIsNotCutAgain) {
    std::vector<uint8_t> bin = ReadBytes(Source() + ".bin");
    bin[level::kOffCutOutMark] = 1;
    WriteBytes(Source() + ".bin", bin);
    EXPECT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003"}), 1);
    EXPECT_TRUE(Has(Err(), "is itself a cut-out map")) << Err();
    EXPECT_EQ(g_fake.calls, 0);
}

TEST_F(CliClip, ConfigCutsEachRegionWithOneLineEach) {
    std::filesystem::create_directories(m_dir.Path("cfg"));
    WriteText(m_dir.Path("cfg/hook.poly"),
              "# a triangle over the first tiles\n" +
                  std::to_string(cli::TileHostRect(2000, 5000, 0, 0).left) + "," +
                  std::to_string(cli::TileHostRect(2000, 5000, 0, 0).bottom) + "\n" +
                  std::to_string(cli::TileHostRect(2003, 5000, 0, 0).right) + "," +
                  std::to_string(cli::TileHostRect(2003, 5000, 0, 0).bottom) + "\n" +
                  std::to_string(cli::TileHostRect(2000, 5003, 0, 0).left) + "," +
                  std::to_string(cli::TileHostRect(2000, 5003, 0, 0).top) + "\n");
    WriteText(m_dir.Path("cfg/regions.txt"), "# two regions\n" + Target("north") +
                                                 "  tiles 2000,5004,2007,5007  \"The North\"\n" +
                                                 Target("hook") + "\tpolygon hook.poly\n");
    ASSERT_EQ(Run({"clip", Source(), "--config", m_dir.Path("cfg/regions.txt")}), 0) << Err();
    EXPECT_EQ(g_fake.calls, 2);
    EXPECT_EQ(g_fake.targetName, "hook");
    EXPECT_EQ(g_fake.visibleName, "hook");
    EXPECT_EQ(g_fake.answers[Id(2000, 5000)], cli::kTileWhole);
    EXPECT_EQ(g_fake.answers[Id(2002, 5001)], cli::kTileCrossing);
    EXPECT_EQ(g_fake.answers[Id(2005, 5005)], cli::kTileOutside);
    // The stand-in writes the whole source (64 tiles) whatever the answers.
    EXPECT_TRUE(Has(Out(), "north: done: 64 tiles (32 tiles taken whole, 0 clipped)")) << Out();
    EXPECT_TRUE(Has(Out(), "hook: done: ")) << Out();

    // A mistake on any line stops the command before the first cut, and
    // every mistake is told at once, in the order of the lines.
    WriteText(m_dir.Path("cfg/bad.txt"), Target("a") + " tiles 2000,5000,2001,5001\n" + Target("b") +
                                             " circle 5\n" + Target("c") + " tiles 2005,5000\n" +
                                             Target("a") + " rect 0,10,10,0\n" + Target("d") + "\n" +
                                             Target("e") + " polygon none.poly\n");
    EXPECT_EQ(Run({"clip", Source(), "--config", m_dir.Path("cfg/bad.txt")}), 1);
    const std::string lines[] = {"bad.txt:2: the region kind 'circle'", "bad.txt:3: --tiles:",
                                 "bad.txt:4: the target " + Target("a") + " is named twice",
                                 "bad.txt:5: expected TARGET", "bad.txt:6: " + m_dir.Path("cfg/none.poly")};
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = Err().find(line);
        EXPECT_NE(found, std::string::npos) << line << "\n" << Err();
        EXPECT_GE(found, at) << line << "\n" << Err();
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(g_fake.calls, 2);
    // An open quote is said as such, wherever it stands.
    WriteText(m_dir.Path("cfg/quote.txt"), Target("a") + " \"tiles 2000,5000,2001,5001\n");
    EXPECT_EQ(Run({"clip", Source(), "--config", m_dir.Path("cfg/quote.txt")}), 1);
    EXPECT_TRUE(Has(Err(), "quote.txt:1: a quote is not closed")) << Err();
}

// A regions file saved as UTF-8 (with or without the byte-order mark an
// editor on Windows writes) names its targets and display names as the
// command line does: in the narrow text the library takes. A character
// that text cannot hold is told with its line.
TEST_F(CliClip, RegionsFilesInUtf8AreReadAsTheCommandLineIs) {
    std::filesystem::create_directories(m_dir.Path("cfg"));
    const std::string name =
        "Z\xC3\xBC"
        "rich S\xC3\xBC"
        "d";  // Zürich Süd
    std::string narrow;
    std::u32string unheld;
    ASSERT_TRUE(cli::host::NarrowText(L"Z\u00FCrich S\u00FCd", narrow, unheld));
    const std::string line = Target("zurich") + " bbox " +
                             std::to_string(cli::TileHostRect(2000, 5000, 0, 0).left) + "," +
                             std::to_string(cli::TileHostRect(2000, 5000, 0, 0).bottom) + "," +
                             std::to_string(cli::TileHostRect(2001, 5001, 0, 0).right) + "," +
                             std::to_string(cli::TileHostRect(2001, 5001, 0, 0).top) + " ";
    for (const std::string& mark : {std::string("\xEF\xBB\xBF"), std::string()}) {
        WriteText(m_dir.Path("cfg/utf8.txt"), mark + "# Gr\xC3\xBC\xC3\x9F\n" + line + name + "\r\n");
        ASSERT_EQ(Run({"clip", Source(), "--config", m_dir.Path("cfg/utf8.txt"), "-O"}), 0) << Err();
        EXPECT_EQ(g_fake.visibleName, narrow);
        EXPECT_EQ(g_fake.answers[Id(2001, 5001)], cli::kTileWhole);
    }
    WriteText(m_dir.Path("cfg/lodz.txt"), "\xEF\xBB\xBF" + line +
                                              "\xC5\x81\xC3\xB3"
                                              "d\xC5\xBA\n");  // Łódź
    const int code = Run({"clip", Source(), "--config", m_dir.Path("cfg/lodz.txt"), "-O"});
    if (cli::host::NarrowEncoding() == "UTF-8") {
        EXPECT_EQ(code, 0) << Err();
    } else {
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(Has(Err(), "lodz.txt:1: holds characters that this system's")) << Err();
        EXPECT_TRUE(Has(Err(), "(U+0141), '\xC5\xBA' (U+017A)")) << Err();
    }
}

TEST_F(CliClip, ProgressIsDrawnThroughTheHostWindowAndCtrlCCancels) {
    // On Windows each figure travels as a message to the host's window and
    // is drawn when the queue is pumped; elsewhere it is drawn at once.
    ASSERT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003"}, true), 0) << Err();
    EXPECT_TRUE(Has(Err(), "\r[##")) << Err();
    EXPECT_TRUE(Has(Err(), "  8%  sweeping tiles")) << Err();
    EXPECT_TRUE(Has(Err(), " 77%  finishing levels")) << Err();

    struct Case {
        int atTile;
        bool atFinish;
        const char* message;
    };
    const Case cases[] = {
        {10, false, "cancelled during the tile sweep"},
        {-1, true, "cancelled while finishing (at 77%)"},
    };
    for (const Case& c : cases) {
        g_fake.interruptAtTile = c.atTile;
        g_fake.interruptAtFinish = c.atFinish;
        EXPECT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003", "--overwrite"}), 130);
        EXPECT_TRUE(Has(Err(), c.message)) << Err();
        if (c.atTile >= 0) {
            // The tile asked after Ctrl-C was answered 2, and the sweep ended.
            EXPECT_EQ(g_fake.answers.size(), static_cast<size_t>(c.atTile + 1));
            EXPECT_EQ(g_fake.answers.rbegin()->second, cli::kTileStop);
        }
    }
}

using CliVerify = CliFixture;

// The library for the target "good", the stand-in (whose files no check
// accepts) for every other.
int32_t MAPCLIP_CDECL GoodOrFakeClipMap(const char* sourceDir, const char* sourceName, const char* targetDir,
                                        const char* targetName, const char* visibleName, int32_t threshold,
                                        const ClipRect* region, MapClipBool rectMode, int32_t reserved,
                                        TileCallback tile, ProgressCallback progress) {
    const auto clip = std::string(targetName) == "good" ? &::ClipMap : &FakeClipMap;
    return clip(sourceDir, sourceName, targetDir, targetName, visibleName, threshold, region, rectMode,
                reserved, tile, progress);
}

ClipMapFunction LoadGoodOrFake(std::string&) {
    return GoodOrFakeClipMap;
}

TEST_F(CliVerify, CutOutsTheCheckAcceptsSaySoInTheSummary) {
    ASSERT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2003,5003", "--verify"}, false,
                  LoadLibraryClipMap),
              0)
        << Out() << Err();
    EXPECT_TRUE(Has(Out(), "  verified  no problems against ")) << Out();
    EXPECT_EQ(Err(), "");

    // Every region of a regions file is checked, also one whose tiles
    // crossing the edge are clipped: from the middle of tile 2001 to the
    // middle of tile 2004, rows 5001 to 5003.
    const ClipRect a = cli::TileHostRect(2001, 5001, 0, 0), b = cli::TileHostRect(2004, 5003, 0, 0);
    const std::string rect = std::to_string(a.left + 625) + "," + std::to_string(b.top - 625) + "," +
                             std::to_string(b.right - 625) + "," + std::to_string(a.bottom + 625);
    std::filesystem::create_directories(m_dir.Path("cfg"));
    WriteText(m_dir.Path("cfg/regions.txt"),
              Target("north") + " tiles 2000,5004,2007,5007\n" + Target("centre") + " rect " + rect + "\n");
    ASSERT_EQ(Run({"clip", Source(), "--config", m_dir.Path("cfg/regions.txt"), "--verify"}, false,
                  LoadLibraryClipMap),
              0)
        << Out() << Err();
    std::vector<std::string> lines;
    std::istringstream out(Out());
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << Out();
    EXPECT_TRUE(Has(lines[0], "north: done: ")) << lines[0];
    EXPECT_TRUE(Has(lines[1], "centre: done: ")) << lines[1];
    for (const std::string& line : lines) EXPECT_TRUE(line.ends_with("; verified: no problems")) << line;
    EXPECT_EQ(Err(), "");
}

TEST_F(CliVerify, ProblemsAreListedAndFailTheCommand) {
    // The stand-in leaves four bytes in each level and the network file.
    g_fake.garbageLevels = true;
    EXPECT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003", "--verify"}), 1);
    EXPECT_TRUE(Has(Out(), "  verified  4 problems against ")) << Out();
    EXPECT_TRUE(Has(Err(), "cut: the check against ")) << Err();
    EXPECT_TRUE(Has(Err(), " found 4 problems:\n")) << Err();
    EXPECT_TRUE(Has(Err(), "cut.bin: the file is 4 bytes long")) << Err();
    EXPECT_TRUE(Has(Err(), "cut.tns: the file is 4 bytes long")) << Err();

    // Several regions: each line has its verdict, and one problem anywhere
    // fails the command.
    std::filesystem::create_directories(m_dir.Path("cfg"));
    WriteText(m_dir.Path("cfg/regions.txt"), Target("good") + " tiles 2000,5004,2007,5007\n" + Target("bad") +
                                                 " tiles 2000,5000,2001,5001\n");
    EXPECT_EQ(
        Run({"clip", Source(), "--config", m_dir.Path("cfg/regions.txt"), "--verify"}, false, LoadGoodOrFake),
        1);
    EXPECT_TRUE(Has(Out(), "good: done: ")) << Out();
    EXPECT_TRUE(Has(Out(), "; verified: no problems\n")) << Out();
    EXPECT_TRUE(Has(Out(), "bad: done: ")) << Out();
    EXPECT_TRUE(Has(Out(), "; verified: 4 problems\n")) << Out();
    EXPECT_TRUE(Has(Err(), "bad: the check against ")) << Err();
    EXPECT_FALSE(Has(Err(), "good")) << Err();

    // A run the library did not finish is not checked.
    g_fake.result = 13;  // the descriptor could not be written
    EXPECT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003", "--verify", "--overwrite"}),
              1);
    EXPECT_TRUE(Has(Err(), "could not be created")) << Err();
    EXPECT_FALSE(Has(Out() + Err(), "verified")) << Out() << Err();
    EXPECT_FALSE(Has(Err(), "the check against")) << Err();
}

using CliSummary = CliFixture;

// What the summary and the JSON report count comes from the written files:
// here a cut whose one clipped tile keeps no record holds no base tile,
// which the user hears as a warning (the library finished, so the exit
// code is 0).
TEST_F(CliSummary, CountsComeFromTheWrittenFiles) {
    const ClipRect tile = cli::TileHostRect(2001, 5001, 0, 0);
    const std::string rect = "--rect=" + std::to_string(tile.left + 100) + "," +
                             std::to_string(tile.top - 100) + "," + std::to_string(tile.left + 200) + "," +
                             std::to_string(tile.top - 200);
    ASSERT_EQ(Run({"clip", Source(), Target("empty"), rect, "--threshold", "0"}, false, LoadLibraryClipMap),
              0)
        << Err();
    EXPECT_TRUE(Has(Out(), "  answers   0 tiles taken whole, 1 clipped")) << Out();
    EXPECT_TRUE(Has(Out(), "  holds     base level        0 tiles, 0 records")) << Out();
    EXPECT_TRUE(Has(Err(), "mapclip clip: warning: the cut-out " + Target("empty") + " holds no tile"))
        << Err();

    ASSERT_EQ(Run({"clip", Source(), Target("north"), "--tiles", "2000,5004,2007,5007", "--name",
                   "a \"b\" \\c", "--json"},
                  false, LoadLibraryClipMap),
              0)
        << Err();
    uint32_t tiles = 0;
    {
        // Closed again before the next clip replaces the file (Windows
        // cannot replace a file that is open).
        CMapSource level(true);
        ASSERT_EQ(level.Open(Wide(Target("north") + ".bin").c_str(), 1, false), 0);
        tiles = level.TileCount();
    }
    // One document, parsed back (a parse error fails the test).
    const nlohmann::json doc = nlohmann::json::parse(Out());
    ASSERT_EQ(doc["cuts"].size(), 1u) << Out();
    const nlohmann::json& cut = doc["cuts"][0];
    EXPECT_EQ(cut["name"], "a \"b\" \\c");
    EXPECT_EQ(cut["outcome"], "done");
    EXPECT_EQ(cut["answers"]["asked"], 64);
    EXPECT_EQ(cut["answers"]["whole"], 32);
    EXPECT_EQ(cut["levels"][0]["tiles"], tiles);
    EXPECT_TRUE(cut["network"]["links"].is_number_unsigned());
    EXPECT_TRUE(cut["warnings"].empty());
    EXPECT_EQ(cut["files"].size(), 12u);
    EXPECT_EQ(doc["exit_code"], 0);
    EXPECT_FALSE(Has(Out(), "clipped ")) << Out();  // the text summary is not printed

    // --quiet leaves standard output to the JSON asked for, or to nothing;
    // --verbose says each step on standard error.
    ASSERT_EQ(Run({"clip", Source(), Target("north"), "--tiles", "2000,5004,2007,5007", "-O", "-q"}), 0)
        << Err();
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Err(), "");
    ASSERT_EQ(
        Run({"clip", Source(), Target("north"), "--tiles", "2000,5004,2007,5007", "-O", "-q", "--json"}), 0);
    EXPECT_TRUE(Has(Out(), "\"cuts\": [")) << Out();
    ASSERT_EQ(Run({"clip", Source(), Target("north"), "--tiles", "2000,5004,2007,5007", "-O", "-v"}), 0)
        << Err();
    EXPECT_TRUE(Has(Err(), "mapclip clip: writing " + Target("north") + " in ")) << Err();
    EXPECT_TRUE(Has(Err(), "moved 8 files into place")) << Err();
    EXPECT_EQ(Run({"info", Source(), "-q"}), 0);
    EXPECT_EQ(Out(), "");
}

// A whole tile keeps its records up to the first above class 6; the
// summary says how many of the taken tiles' records no cut carries, and
// they are what the source holds beyond what the cut holds.
TEST_F(CliSummary, TellsWhatClassesACutKeepsAndWhatItCannotCarry) {
    ASSERT_EQ(Run({"clip", Source(), Target("all"), "--tiles", "2000,5000,2007,5007", "--json"}, false,
                  LoadLibraryClipMap),
              0)
        << Err();
    const nlohmann::json doc = nlohmann::json::parse(Out());
    const nlohmann::json& cut = doc["cuts"][0];
    cli::MapPath sourcePath;
    std::string error;
    ASSERT_TRUE(cli::ParseMapArgument(Source(), true, sourcePath, error)) << error;
    const cli::MapCounts source = cli::CountMap(sourcePath);
    const uint32_t uncarried = source.levels[0].records - cut["levels"][0]["records"].get<uint32_t>();
    EXPECT_GT(uncarried, 0u);
    EXPECT_EQ(cut["uncarried_records"], uncarried);
    EXPECT_EQ(cut["region_bounds"]["left"], cli::TileHostRect(2000, 5000, 0, 0).left);
    EXPECT_EQ(cut["region_bounds"]["top"], cli::TileHostRect(2007, 5007, 0, 0).top);

    ASSERT_EQ(Run({"clip", Source(), Target("all"), "--tiles", "2000,5000,2007,5007", "-O"}, false,
                  LoadLibraryClipMap),
              0);
    EXPECT_TRUE(Has(Out(),
                    "  classes   kept records up to class 6 in whole tiles, up to class 3 in clipped "
                    "tiles; " +
                        std::to_string(uncarried) +
                        " records of class 7 and above are not carried by a cut\n"))
        << Out();
}

// A display name is shown as the build that wrote the descriptor wrote
// it: the Windows DLL in the ANSI code page (Windows-1252), the Linux
// library in UTF-8. Of a descriptor that does not tell, the bytes that are
// no text of this build are escaped, never replaced.
TEST_F(CliInfo, DisplayNamesAreShownAsTheirWriterWroteThem) {
    const bool utf8Build = cli::host::NarrowEncoding() == "UTF-8";
    struct Case {
        const char* creator;
        std::string name;
        std::string shown;
    };
    const std::string zurich =
        "Z\xC3\xBC"
        "rich S\xC3\xBC"
        "d";
    const Case cases[] = {
        {"mapclip.dll",
         "Z\xFCrich S\xFC"
         "d",
         zurich},
        {"libmapclip.so", zurich, zurich},
        {"unknown", "Z\xFCrich",
         utf8Build ? "Z\\xFCrich"
                   : "Z\xC3\xBC"
                     "rich"},
    };
    for (const Case& c : cases) {
        WriteText(Source() + ".ini",
                  "[map]\nvisiblename=" + c.name + "\n\n[version]\nCreator=" + c.creator + "\n");
        ASSERT_EQ(Run({"info", Source()}), 0) << Err();
        EXPECT_TRUE(Has(Out(), "  map.visiblename = " + c.shown + "\n")) << c.creator << "\n" << Out();
        ASSERT_EQ(Run({"info", Source(), "--json"}), 0) << Err();
        EXPECT_EQ(nlohmann::json::parse(Out())["descriptor"]["map.visiblename"], c.shown) << c.creator;
    }
}

// A --source that is not the map the cut's descriptor names is said
// first, in check and render alike; the right one is not.
TEST_F(CliSummary, AWrongSourceIsSaidFirst) {
    ASSERT_EQ(
        Run({"clip", Source(), Target("cut"), "--tiles", "2001,5001,2003,5003"}, false, LoadLibraryClipMap),
        0)
        << Err();
    ASSERT_EQ(Run({"generate", m_dir.Path("other/map"), "--towns", "30"}), 0) << Err();
    const std::string words = "cut.ini names the map it was cut from: ";
    ASSERT_EQ(Run({"check", Target("cut"), "--source", Source()}), 0) << Out() << Err();
    EXPECT_FALSE(Has(Err(), "warning")) << Err();
    EXPECT_EQ(Run({"check", Target("cut"), "--source", m_dir.Path("other/map")}), 1);
    EXPECT_EQ(Err().find("mapclip check: warning: "), 0u) << Err();
    EXPECT_TRUE(Has(Err(), words)) << Err();
    EXPECT_TRUE(Has(Err(), "so " + m_dir.Path("other/map") + " is not that map")) << Err();
    EXPECT_EQ(Run({"check", Target("cut"), "--source", m_dir.Path("other/map"), "--json"}), 1);
    EXPECT_TRUE(Has(nlohmann::json::parse(Out())["source_mismatch"].get<std::string>(), words));
    ASSERT_EQ(
        Run({"render", Target("cut"), "-o", m_dir.Path("cut.svg"), "--source", m_dir.Path("other/map")}), 0)
        << Err();
    EXPECT_TRUE(Has(Err(), "mapclip render: warning: ")) << Err();
}

TEST_F(CliInfo, TellsTheLevelsAndTheNetworkFile) {
    mapgen::SampleMap sample;
    std::string error;
    ASSERT_TRUE(mapgen::BuildSampleMap(mapgen::SampleMapOptions{}, sample, &error)) << error;
    EXPECT_EQ(Run({"info", Source()}), 0) << Out() << Err();
    EXPECT_TRUE(Has(Out(), "layout        full (versions 3, 3)")) << Out();
    // A network file too short for its header.
    WriteText(Source() + ".tns", "network");
    EXPECT_EQ(Run({"info", Source()}), 1);
    EXPECT_TRUE(Has(Out(), "tiles         " + std::to_string(sample.stats[0].tiles))) << Out();
    EXPECT_TRUE(Has(Out(), "towns         " + std::to_string(sample.stats[0].towns))) << Out();
    EXPECT_TRUE(Has(Out(), "supplier      NAVTEQ")) << Out();
    EXPECT_TRUE(Has(Out(), "shorter than its header")) << Out();
    EXPECT_TRUE(Has(Out(), "sample.tma")) << Out();
    EXPECT_EQ(Run({"info", Source() + ".bin", "--json"}), 1);
    EXPECT_TRUE(Has(Out(), "\"tiles\": " + std::to_string(sample.stats[0].tiles))) << Out();
    EXPECT_TRUE(Has(Out(), "\"problem\": \"the file is shorter")) << Out();
    const std::string json = Out();
    EXPECT_EQ(std::count(json.begin(), json.end(), '{'), std::count(json.begin(), json.end(), '}'));
}

// Whatever a damaged level holds, every command reads it only through
// checked views and ends with a message and exit code 1.
TEST_F(CliDamage, EveryCommandEndsWithAnErrorNamingTheFile) {
    const std::vector<uint8_t> good = ReadBytes(Source() + ".bin");
    std::vector<std::vector<uint8_t>> damaged;
    for (size_t cut : {size_t{0}, size_t{100}, size_t{300}, good.size() / 2, good.size() - 3})
        damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    for (size_t at : {size_t{294}, size_t{298}, size_t{302}, size_t{306}, size_t{400}, good.size() - 20}) {
        std::vector<uint8_t> bytes = good;
        // 0x7F7F7F7F: no count, offset or reference the level can hold (0xFF
        // bytes would make the valid reference -1).
        for (size_t k = 0; k < 4 && at + k < bytes.size(); ++k) bytes[at + k] = 0x7F;
        damaged.push_back(bytes);
    }
    for (size_t n = 0; n < damaged.size(); ++n) {
        WriteBytes(Source() + ".bin", damaged[n]);
        const std::string svg = m_dir.Path("damaged.svg");
        const std::vector<std::vector<std::string>> commands = {
            {"info", Source()},
            {"check", Source()},
            {"render", Source(), "-o", svg, "--overwrite"},
            {"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003", "--overwrite"},
        };
        // A cut inside the header leaves no level to read.
        const bool headerCut = damaged[n].size() < level::kTileDataStart;
        for (const auto& args : commands) {
            const int code = Run(args);
            // A cut inside the tile data may still leave a level that reads;
            // then the checker (and only it) must find what is wrong.
            if (code == 0 && !headerCut) {
                EXPECT_NE(args[0], "check") << "damage " << n;
                continue;
            }
            EXPECT_EQ(code, 1) << args[0] << " damage " << n << "\n" << Out() << Err();
            // The stand-in copies the damaged level, which the clip then
            // cannot read back.
            const bool named =
                Has(Out() + Err(), "sample.bin") || (args[0] == "clip" && Has(Err(), "cut.bin"));
            EXPECT_TRUE(named) << args[0] << " damage " << n << "\n" << Out() << Err();
        }
    }
}

}  // namespace
}  // namespace mapclip::test
