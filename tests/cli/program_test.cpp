// The mapclip program itself, run as a user runs it: the exit codes of a
// few command lines, and the demo end to end through the shared library.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "mapclip/map_files.h"
#include "mapclip/region.h"
#include "mapgen/sample_map.h"
#include "run_program.h"
#include "source/map_source.h"
#include "support/temp_dir.h"
#include "svg_check.h"

namespace mapclip::test {
namespace {

// How many tiles of the overview grid factor times coarser than the base
// level a sweep of the base tiles in ascending TileId order (column by
// column, each from south to north) first offers after one with a greater
// TileId. Every base tile the region takes, whole or clipped, offers its
// overview tile.
size_t OverviewTilesOfferedLate(const cli::CRegion& region, const CMapSource& base, uint32_t factor) {
    int32_t originX = 0, originY = 0;
    base.Origin(originX, originY);
    std::set<uint32_t> offered;
    uint32_t highest = 0;
    size_t late = 0;
    for (uint32_t k = 0; k < base.TileCount(); ++k) {
        const uint32_t id = CMapSource::EntryTileId(base.Entry(k));
        const uint32_t x = id / 100000, y = id % 100000;
        const int32_t answer = region.Classify(
            cli::TileHostRect(static_cast<int32_t>(x), static_cast<int32_t>(y), originX, originY));
        if (answer != cli::kTileWhole && answer != cli::kTileCrossing) continue;
        const uint32_t overview = x / factor * 100000 + y / factor;
        if (!offered.insert(overview).second) continue;
        if (overview < highest)
            ++late;
        else
            highest = overview;
    }
    return late;
}

class CliProgram : public ::testing::Test {
protected:
    ProgramRun Run(const std::vector<std::string>& args) { return Collect(args); }
    ProgramRun Run(const std::vector<std::wstring>& args) { return Collect(args); }
    template <typename Text>
    ProgramRun Collect(const std::vector<Text>& args) {
        ProgramRun run = RunProgram(MapclipProgram(), args, m_dir.Path("output.txt"));
        run.output = WithoutCr(run.output);
        return run;
    }
    // Windows text files and consoles end lines with CR LF.
    static std::string WithoutCr(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c != '\r') out += c;
        }
        return out;
    }
    static std::string Read(const std::string& path) {
        const std::vector<uint8_t> bytes = ReadBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }

    CTempDir m_dir;
};

TEST_F(CliProgram, ExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {{"--help"},
         0,
         "Exit codes: 0 done, 1 the data or the run failed, 2 usage, 130 cancelled with Ctrl-C."},
        {{"clip"}, 2, "SOURCE"},
        {{"demo", "--bogus"}, 2, "--bogus"},
        {{"clip", m_dir.Path("none"), m_dir.Path("out"), "--rect", "0,10,10,0"}, 1, "none.bin: no such file"},
        {{"check", m_dir.Path("none")}, 1, "none.bin: no such file"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Run(c.args);
        EXPECT_EQ(run.exitCode, c.code) << c.args[0] << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

// Generates the sample map, clips a concave polygon with a hole out of it
// through ClipMap, checks the cut-out against its source and draws both.
// The map straddles the overview grids' boundaries and the region makes the
// sweep offer overview tiles out of order, which the cut-out's overview
// levels must not show.
TEST_F(CliProgram, DemoEndToEnd) {
    const std::string dir = m_dir.Path("demo");
    const ProgramRun demo = Run({"demo", dir, "--no-progress"});
    ASSERT_EQ(demo.exitCode, 0) << demo.output;
    EXPECT_NE(demo.output.find("no problems found"), std::string::npos) << demo.output;
    EXPECT_NE(demo.output.find("cut.svg"), std::string::npos) << demo.output;
    EXPECT_NE(demo.output.find("tiles are first offered after one north of them"), std::string::npos)
        << demo.output;

    const std::string sample = dir + "/sample/sample", cut = dir + "/cut/cut";
    for (const std::string& file : {sample + ".bin", sample + ".ov2", sample + ".ov1", sample + ".tns",
                                    cut + ".bin", cut + ".ov2", cut + ".ov1", cut + ".tns", cut + ".ini",
                                    dir + "/cut/sample.tma", dir + "/cut/sample.tst", dir + "/region.poly"}) {
        EXPECT_TRUE(PathExists(file)) << file;
    }
    EXPECT_FALSE(PathExists(cut + ".err"));

    // The cut-out holds some of the source's tiles, and its picture shows
    // each of them and each of its towns.
    CMapSource source, target;
    ASSERT_EQ(source.Open(Wide(sample + ".bin").c_str(), 1, false), 0);
    ASSERT_EQ(target.Open(Wide(cut + ".bin").c_str(), 1, false), 0);
    EXPECT_GT(target.TileCount(), 0u);
    EXPECT_LT(target.TileCount(), source.TileCount());
    EXPECT_TRUE(target.IsCutOut());
    std::vector<cli::Ring> rings;
    cli::CRegion region;
    std::string error;
    ASSERT_TRUE(cli::ParsePolygonText(Read(dir + "/region.poly"), "region.poly", rings, error)) << error;
    ASSERT_TRUE(cli::CRegion::FromRings(rings, region, error)) << error;
    for (uint32_t factor : {10u, 100u})
        EXPECT_GT(OverviewTilesOfferedLate(region, source, factor), 0u) << factor;
    const std::string cutSvg = Read(dir + "/cut.svg"), sampleSvg = Read(dir + "/sample.svg");
    EXPECT_EQ(XmlProblem(cutSvg), "");
    EXPECT_EQ(XmlProblem(sampleSvg), "");
    EXPECT_EQ(CountOf(cutSvg, "class=\"tile\""), target.TileCount());
    // Towns are drawn at their named point; the cut-out keeps the records
    // of towns whose point lies outside it, without a point.
    size_t townsWithPoint = 0;
    for (uint32_t t = 0; t < target.TownCount(); ++t)
        townsWithPoint += LoadS32(target.TownIndex() + level::kTownRecordSize * static_cast<size_t>(t)) >= 0;
    EXPECT_GT(townsWithPoint, 0u);
    EXPECT_EQ(CountOf(cutSvg, "class=\"town\""), townsWithPoint);
    EXPECT_EQ(CountOf(sampleSvg, "class=\"tile\""), source.TileCount());
    EXPECT_GT(CountOf(sampleSvg, "class=\"whole\""), 0u);
    EXPECT_GT(CountOf(sampleSvg, "class=\"clipped\""), 0u);

    const ProgramRun check = Run({"check", cut, "--source", sample});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const ProgramRun info = Run({"info", cut, "--json"});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("\"cut_out\": true"), std::string::npos) << info.output;

    // A second demo in the same folder asks before it replaces the first.
    const ProgramRun again = Run({"demo", dir, "--no-progress"});
    EXPECT_EQ(again.exitCode, 2) << again.output;
    EXPECT_NE(again.output.find("--overwrite"), std::string::npos) << again.output;
}

// A shell under wine hands a Windows program Unix-style absolute paths
// ("/tmp/..."): every subcommand takes them as paths, never as /options.
TEST_F(CliProgram, UnixStyleAbsolutePathsInEveryCommand) {
    std::string dir = m_dir.Dir();
    dir.pop_back();  // the folder itself, without its separator
    std::string why;
    std::string root = UnixStylePath(dir, why);
    if (root.empty()) GTEST_SKIP() << why;
    root += '/';
    const std::string map = root + "maps/s", cut = root + "out/cut";
    const std::vector<std::vector<std::string>> commands = {
        {"generate", map},
        {"info", map},
        {"check", map},
        {"clip", map, cut, "--tiles", "2000,5000,2001,5001", "--no-progress"},
        {"check", cut, "--source", map},
        {"render", cut, "-o", root + "cut.svg"},
        {"demo", root + "demo", "--no-progress"},
    };
    for (const std::vector<std::string>& args : commands) {
        const ProgramRun run = Run(args);
        EXPECT_EQ(run.exitCode, 0) << args[0] << " " << args[1] << "\n" << run.output;
    }
    for (const char* file : {"maps/s.bin", "out/cut.bin", "out/cut.ini", "cut.svg", "demo/cut/cut.bin"})
        EXPECT_TRUE(PathExists(m_dir.Path(file))) << file;
}

// A display name and a target folder outside ASCII, as typed: they reach
// the library as narrow text (the ANSI code page on Windows, UTF-8 on
// Linux), which the descriptor holds; the summary and info show them
// alike. A character the code page lacks refuses the command line before
// anything is written; nothing is changed on the way.
TEST_F(CliProgram, NamesOutsideAsciiReachTheDescriptorOrAreRefused) {
    const unsigned codePage = NarrowCodePage();
    if (codePage != 1252 && codePage != kUtf8CodePage)
        GTEST_SKIP() << "the ANSI code page is " << codePage << ", and these cases are written for 1252";
    const bool ansi = codePage == 1252;
    struct Word {
        std::wstring typed;
        const char* cp1252;  // null: code page 1252 lacks a character
        const char* utf8;
    };
    // Narrow literals are UTF-8; the Windows-1252 bytes are written in octal.
    const Word zurich{L"Z\u00FCrich S\u00FCd", "Z\374rich S\374d", "Z\u00FCrich S\u00FCd"};
    const Word lodz{L"\u0141\u00F3d\u017A", nullptr, "\u0141\u00F3d\u017A"};
    const Word plain{L"cut", "cut", "cut"};
    struct Case {
        const Word& name;
        const Word& folder;
    };
    const Case cases[] = {{zurich, zurich}, {lodz, plain}, {plain, lodz}};

    std::string error;
    ASSERT_TRUE(mapgen::GenerateSampleMap({}, Wide(m_dir.Dir()), L"s", &error)) << error;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const std::string out = m_dir.Path("out" + std::to_string(k) + "/");
        const ProgramRun run =
            Run({L"clip", Wide(m_dir.Path("s")), Wide(out) + c.folder.typed + L"/cut", L"--tiles",
                 L"2000,5000,2001,5001", L"--name", c.name.typed, L"--no-progress"});
        const char* name = ansi ? c.name.cp1252 : c.name.utf8;
        const char* folder = ansi ? c.folder.cp1252 : c.folder.utf8;
        if (!name || !folder) {
            EXPECT_EQ(run.exitCode, 2) << k << "\n" << run.output;
            EXPECT_NE(run.output.find("cannot hold: '\u0141' (U+0141), '\u017A' (U+017A)"), std::string::npos)
                << run.output;
            EXPECT_FALSE(PathExists(out)) << k;
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << k << "\n" << run.output;
        EXPECT_NE(run.output.find(std::string("\n  name      ") + c.name.utf8 + "\n"), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find(" into " + out + c.folder.utf8 + "/cut"), std::string::npos) << run.output;
        std::string descriptor;
        ASSERT_TRUE(cli::ReadWholeFile(out + folder + "/cut.ini", descriptor)) << k;
        EXPECT_NE(WithoutCr(descriptor).find(std::string("\nvisiblename=") + name + "\n"), std::string::npos)
            << descriptor;
        const ProgramRun info = Run({"info", out + folder + "/cut"});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_NE(info.output.find(std::string("map.visiblename = ") + c.name.utf8 + "\n"), std::string::npos)
            << info.output;
    }
}

}  // namespace
}  // namespace mapclip::test
