// info --json is one JSON document with typed values: numbers are numbers
// (sizes and counts, the descriptor's sizes too), flags are booleans, and a
// value that is not there is null.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"

namespace mapclip::test {
namespace {

using Json = nlohmann::json;

class CliJson : public CliFixture {};

TEST_F(CliJson, InfoIsOneDocumentWithTypedValues) {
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
    EXPECT_TRUE(doc["side_files"][0]["size"].is_number_unsigned());
    // The descriptor's whole numbers are numbers, its texts texts.
    EXPECT_EQ(doc["descriptor"]["map.bin_size"], 6591);
    EXPECT_EQ(doc["descriptor"]["map.visiblename"], "Zwoelf");
    EXPECT_EQ(doc["descriptor"]["parent.name"], "maps/x.bin");
    EXPECT_EQ(doc["error_file"], false);
}

}  // namespace
}  // namespace mapclip::test
