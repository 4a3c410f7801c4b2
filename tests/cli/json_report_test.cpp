// info --json and check --json are one JSON document each with typed
// values: numbers are numbers (sizes and counts, the descriptor's sizes too,
// offsets), flags are booleans, and a value that is not there is null.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "io/bytes.h"
#include "source/level_format.h"

namespace mapclip::test {
namespace {

using Json = nlohmann::json;

class CliJson : public CliFixture {};

TEST_F(CliJson, InfoIsOneDocumentWithTypedValues) {
    WriteText(m_dir.Path("maps/other.tst"), "another map's");
    WriteText(Source() + ".ini", "[map]\nvisiblename=Zwoelf\nbin_size=6591\n\n[parent]\nname=maps/x.bin\n");
    ASSERT_EQ(Run({"info", Source(), "--json"}), 0) << Err();
    const Json doc = Json::parse(Out());  // throws, failing the test, on anything that is no JSON
    ASSERT_TRUE(doc["levels"].is_array());
    ASSERT_EQ(doc["levels"].size(), 3u);
    for (const Json& level : doc["levels"]) {
        EXPECT_TRUE(level["present"].is_boolean());
        EXPECT_TRUE(level["size"].is_number_unsigned()) << level.dump();
        EXPECT_TRUE(level["tiles"].is_number_unsigned());
        EXPECT_TRUE(level["bounds"]["min_x"].is_number_integer());
        EXPECT_TRUE(level["origin"][0].is_number());
        EXPECT_EQ(level["records_by_class"].size(), 16u);
        EXPECT_TRUE(level["beside"].is_object());
    }
    EXPECT_EQ(doc["levels"][0]["cut_out"], false);
    EXPECT_TRUE(doc["network"]["size"].is_number_unsigned());
    EXPECT_TRUE(doc["network"]["problem"].is_null());
    // Side files: the map's own by its base name, another's only in the
    // folder (a clip copies both).
    ASSERT_EQ(doc["side_files"].size(), 3u);
    for (const Json& f : doc["side_files"]) {
        EXPECT_TRUE(f["size"].is_number_unsigned());
        const std::string file = f["file"];
        EXPECT_EQ(f["own"], file.find("other.tst") == std::string::npos) << file;
    }
    // The descriptor's whole numbers are numbers, its texts texts.
    EXPECT_EQ(doc["descriptor"]["map.bin_size"], 6591);
    EXPECT_EQ(doc["descriptor"]["map.visiblename"], "Zwoelf");
    EXPECT_EQ(doc["descriptor"]["parent.name"], "maps/x.bin");
    EXPECT_EQ(doc["error_file"], false);
    // Each level's extent in host coordinates, beside its tile bounds.
    const Json& host = doc["levels"][0]["host_bounds"];
    EXPECT_EQ(host["left"], (2000 - 4380) * 1250);
    EXPECT_EQ(host["bottom"], (5000 + 300) * 1250);
    EXPECT_EQ(host["right"], (doc["levels"][0]["bounds"]["max_x"].get<int>() + 1 - 4380) * 1250);
}

// Where is a tile? --tile-rect prints the host rectangle the tile callback
// gets for it, to draw a polygon over known tiles.
TEST_F(CliJson, TileRectGivesTheHostRectangleOfOneBaseTile) {
    ASSERT_EQ(Run({"info", Source(), "--tile-rect", "2001,5002"}), 0) << Err();
    EXPECT_EQ(Out(), "-2973750,6628750,-2972500,6627500\n");
    ASSERT_EQ(Run({"info", Source(), "--tile-rect", "2001,5002", "--json"}), 0) << Err();
    const Json doc = Json::parse(Out());
    EXPECT_EQ(doc["host_rect"]["left"], -2973750);
    EXPECT_EQ(doc["host_rect"]["top"], 6628750);
    ASSERT_EQ(Run({"info", Source()}), 0);
    EXPECT_NE(Out().find("  host          -2975000,"), std::string::npos) << Out();
    for (const char* bad : {"2001", "2001,x", "1,2,3"})
        EXPECT_EQ(Run({"info", Source(), "--tile-rect", bad}), 2) << bad;
    // A tile off the map still has its rectangle, with a warning.
    EXPECT_EQ(Err().find("warning"), std::string::npos);
    ASSERT_EQ(Run({"info", Source(), "--tile-rect", "2001,5002"}), 0);
    EXPECT_EQ(Err(), "");
    ASSERT_EQ(Run({"info", Source(), "--tile-rect", "20,50"}), 0) << Err();
    EXPECT_NE(Err().find("mapclip info: warning: tile 20,50 lies outside "), std::string::npos) << Err();
    EXPECT_NE(Err().find("whose tiles run x 2000 to 2007, y 5000 to 5007"), std::string::npos) << Err();
}

// A planted fault appears with its file, offset, expected and found value
// and the message the text report prints; the exit code is the text
// report's.
TEST_F(CliJson, CheckReportsEveryFindingAsAnObject) {
    ASSERT_EQ(Run({"check", Source(), "--json", "--quiet"}), 0) << Err();
    Json doc = Json::parse(Out());
    EXPECT_EQ(doc["kind"], "source");
    EXPECT_EQ(doc["ok"], true);
    EXPECT_TRUE(doc["errors"].is_array() && doc["errors"].empty());
    EXPECT_TRUE(doc["source"].is_null());
    for (const char* count :
         {"problems", "more_errors", "more_notes", "lost_town_points", "lost_street_lines"})
        EXPECT_TRUE(doc[count].is_number_unsigned()) << count;

    std::vector<uint8_t> bin = ReadBytes(Source() + ".bin");
    const int32_t maxX = LoadS32(bin.data() + level::kOffMaxX);
    StoreS32(bin.data() + level::kOffMaxX, maxX - 1);
    WriteBytes(Source() + ".bin", bin);
    ASSERT_EQ(Run({"check", Source()}), 1);
    const std::string text = Out();
    ASSERT_EQ(Run({"check", Source(), "--json"}), 1) << Err();
    doc = Json::parse(Out());
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["problems"], doc["errors"].size());
    const Json* bound = nullptr;
    for (const Json& e : doc["errors"]) {
        for (const char* key : {"file", "offset", "expected", "found", "message"})
            EXPECT_TRUE(e.contains(key)) << e;
        EXPECT_TRUE(e["file"].is_string()) << e;
        EXPECT_NE(text.find(e["message"].get<std::string>() + "\n"), std::string::npos) << e;
        if (e["offset"] == level::kOffMaxX) bound = &e;
    }
    ASSERT_NE(bound, nullptr) << doc.dump(2);
    EXPECT_EQ((*bound)["file"], Source() + ".bin");
    EXPECT_EQ((*bound)["expected"], maxX);
    EXPECT_EQ((*bound)["found"], maxX - 1);
    // The map's missing lexicon is a note of another file, at no offset.
    bool noted = false;
    for (const Json& n : doc["notes"])
        noted =
            noted || (n["file"] == Source() + ".bin.lex" && n["offset"].is_null() && n["found"].is_null());
    EXPECT_TRUE(noted) << doc["notes"].dump(2);

    // Against a source, the map is held to be a cut-out, which it is not.
    ASSERT_EQ(Run({"check", Source(), "--source", Source(), "--json"}), 1) << Err();
    doc = Json::parse(Out());
    EXPECT_EQ(doc["kind"], "cut-out");
    EXPECT_EQ(doc["source"], doc["map"]);
}

}  // namespace
}  // namespace mapclip::test
