// GeoJSON region files: what they read as, what is wrong with the ones
// that are refused, and that a GeoJSON region cuts the bytes its polygon
// text file cuts.
#include "mapclip/geojson_region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "mapclip/region.h"
#include "mapgen/sample_map.h"

namespace mapclip::test {
namespace {

using cli::HostPoint;
using cli::Ring;

// Returns an empty string when the part is found and a sentence with both texts when it is not, so
// that a check written as EXPECT_EQ(Has(...), "") prints the whole searched text on failure
// instead of a bare false.
std::string Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos ? std::string() : "'" + part + "' is not in: " + text;
}

TEST(CliGeoJson, DocumentsThatReadAsRings) {
    // Rings are compared point by point with what was read, so these say how a ring is kept:
    // square keeps its closing repeat because the JSON has one, while hole and apart are written
    // open and stay at three points, and the altitude 7 in the hole's last position is dropped.
    const Ring square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
    const Ring hole = {{20, 20}, {40, 20}, {40, 40}};
    const Ring apart = {{200, 0}, {300, 0}, {300, 100}};
    const std::string squareJson = "[[0,0],[100,0],[100,100],[0,100],[0,0]]";
    const std::string holeJson = "[[20,20],[40.0,20],[40,40,7]]";  // a whole 40.0, an altitude
    const std::string apartJson = "[[200,0],[300,0],[300,100]]";   // the closing repeat left out
    const std::string polygon =
        "{\"type\":\"Polygon\",\"coordinates\":[" + squareJson + "," + holeJson + "]}";
    struct Case {
        const char* what;
        std::string text;
        std::vector<Ring> rings;
    };
    // The expected rings are one flat list in document order: an outline is followed by its holes,
    // and nothing marks where one polygon ends and the next begins, as in square, hole, apart for
    // the multipolygon.
    const Case cases[] = {
        {"a polygon with a hole", polygon, {square, hole}},
        {"a feature, after a byte-order mark",
         "\xEF\xBB\xBF\n {\"type\":\"Feature\",\"properties\":{\"name\":\"x\"},\"geometry\":" + polygon + "}",
         {square, hole}},
        {"a multipolygon",
         "{\"type\":\"MultiPolygon\",\"coordinates\":[[" + squareJson + "," + holeJson + "],[" + apartJson +
             "]]}",
         {square, hole, apart}},
        {"a collection of a polygon and a multipolygon",
         "{\"type\":\"FeatureCollection\",\"crs\":null,\"features\":[{\"type\":\"Feature\",\"geometry\":" +
             polygon +
             "},{\"type\":\"Feature\",\"id\":2,\"geometry\":{\"type\":\"MultiPolygon\",\"coordinates\":[[" +
             apartJson + "]]}}]}",
         {square, hole, apart}},
    };
    for (const Case& c : cases) {
        // The detection has to accept each text the parser accepts, including the one that starts
        // with a byte-order mark, a newline and a space before its brace.
        EXPECT_TRUE(cli::LooksLikeGeoJson(c.text)) << c.what;
        std::vector<Ring> rings;
        std::string error;
        // An assertion that ends the test, since comparing rings after a failed parse would only
        // bury the parser's own error.
        ASSERT_TRUE(cli::ParseGeoJsonRegion(c.text, "r.geojson", rings, error)) << c.what << ": " << error;
        EXPECT_EQ(rings, c.rings) << c.what;
    }
    EXPECT_FALSE(cli::LooksLikeGeoJson("# a text polygon\n0,0\n"));
    EXPECT_FALSE(cli::LooksLikeGeoJson(""));
}

TEST(CliGeoJson, FaultsAreToldWithTheFileAndTheirPlace) {
    // A sound closed triangle with three different points and a real area. Cases that use it
    // therefore fail for the fault planted elsewhere, not for this ring.
    const std::string ring = "[[0,0],[100,0],[100,100],[0,0]]";
    // Takes the whole coordinates value, outer brackets included: a polygon of one ring is
    // poly("[" + ring + "]"), and poly("[]") is a polygon without rings.
    const auto poly = [](const std::string& coordinates) {
        return "{\"type\":\"Polygon\",\"coordinates\":" + coordinates + "}";
    };
    struct Case {
        std::string text;
        const char* message;  // part of the error, which begins with the file's name
    };
    // Places count from 0, so coordinates[0][2][1] is the y of the third point of the first ring.
    // Column 32 in the second case is the closing quote of "coordinates", the token found where a
    // comma was due. The ring through 10,0 and 10,10 and back has three different points not on
    // one line, yet encloses nothing. The huge numbers are the ends of the 64-bit integer ranges
    // and a double beyond them, while 1e400 fits no double and already fails as JSON. The nested
    // object also lacks a "type", but its depth is what gets reported.
    const Case cases[] = {
        {"{\"type\":\"Polygon\",\n \"coordinates\": [[[0,0],[1,0]]]",
         "not valid JSON: parse error at line 2, column"},
        {"{\"type\": \"Polygon\" \"coordinates\": []}", "not valid JSON: parse error at line 1, column 32"},
        {"{\"coordinates\":[" + ring + "]}", "the object has no \"type\""},
        {"{\"type\":7}", "the \"type\" is 7, not a text"},
        {"{\"type\":\"Circle\"}", "the type 'Circle' is no GeoJSON type"},
        {"{\"type\":\"LineString\",\"coordinates\":[[0,0],[1,1]]}", "a LineString is no region here"},
        {"{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[0,0]}}",
         "geometry: a Point is no region here; expected a Polygon or MultiPolygon"},
        {"{\"type\":\"Feature\",\"geometry\":null}", "geometry: the feature's geometry is null"},
        {"{\"type\":\"Feature\"}", "the feature has no \"geometry\""},
        {"{\"type\":\"FeatureCollection\",\"features\":[]}", "holds no polygon"},
        {"{\"type\":\"FeatureCollection\"}", "a FeatureCollection needs an array \"features\""},
        {"{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"geometry\":" +
             poly("[" + ring + "]") + "}," + poly("[" + ring + "]") + "]}",
         "features[1]: the features of a FeatureCollection are of type Feature, not Polygon"},
        {"{\"type\":\"Polygon\"}", "the Polygon has no \"coordinates\""},
        {poly("[]"), "coordinates: a polygon's coordinates are a non-empty array of rings"},
        {"{\"type\":\"MultiPolygon\",\"coordinates\":[]}",
         "a MultiPolygon's coordinates are a non-empty array"},
        {poly("[[[0,0],[100,0],[0,0]]]"), "coordinates[0]: a ring needs at least three different points"},
        {poly("[" + ring + ",[[0,0],[5,5],[9,9],[0,0]]]"),
         "coordinates[1]: the ring's points all lie on one line"},
        {poly("[[[0,0],[10,0],[10,10],[10,0],[0,0]]]"), "coordinates[0]: the rings enclose no area"},
        {poly("[[[0,0],[100,0],[\"100\",100]]]"),
         "coordinates[0][2][0]: the coordinate \"100\" is not a number"},
        {poly("[[[0,0],[100,0],[100,null]]]"), "coordinates[0][2][1]: the coordinate null is not a number"},
        {poly("[[[0,0],[100.5,0],[100,100]]]"),
         "coordinates[0][1][0]: the coordinate 100.5 is not a whole number"},
        {poly("[[[0,0],[100,0],[100]]]"), "coordinates[0][2]: a position is [x, y]"},
        {poly("[[[0,0],[100,0],[1,2,3,4]]]"), "coordinates[0][2]: a position is [x, y]"},
        {poly("[[[0,0],[100,0],[100,600000000]]]"),
         "coordinates[0][2][1]: the coordinate 600000000 lies outside"},
        {poly("[[[0,0],[100,0],[-9223372036854775808,0]]]"),
         "coordinates[0][2][0]: the coordinate -9223372036854775808 lies outside"},
        {poly("[[[0,0],[100,0],[18446744073709551615,0]]]"),
         "the coordinate 18446744073709551615 lies outside"},
        {poly("[[[0,0],[100,0],[1e300,0]]]"), "lies outside the host coordinate range"},
        {"{\"type\":\"MultiPolygon\",\"coordinates\":[[" + ring + "],[[[0,0],[1,1]]]]}",
         "coordinates[1][0]: a ring needs at least three different points"},
        {std::string(100, '[') + std::string(100, ']'), "nested deeper than 64 levels"},
        {"{}", "the object has no \"type\""},
        {"{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}", "nested deeper than 64 levels"},
        {"{\"type\":\"Polygon\",\"coordinates\":[[[0,0],[1e400,0]]]}", "not valid JSON"},
    };
    for (const Case& c : cases) {
        std::vector<Ring> rings;
        std::string error;
        EXPECT_FALSE(cli::ParseGeoJsonRegion(c.text, "r.geojson", rings, error)) << c.text;
        // The prefix is checked apart from the message, because the messages are matched anywhere
        // in the error and would pass without the file's name.
        EXPECT_TRUE(error.starts_with("r.geojson: ")) << error;
        EXPECT_EQ(Has(error, c.message), "") << c.text;
    }
}

// A concave region with a hole over a map that straddles the lines of both
// overview grids (tile 2000 and row 5000), so that its edges rise and fall
// across them.
class CliGeoJsonClip : public CliFixture {
protected:
    // A fatal failure in here keeps the test body from running, so no clip is tried on a map that
    // was not generated.
    void SetUp() override {
        CliFixture::SetUp();
        mapgen::SampleMapOptions options;
        // Starting four tiles before 2000, and four rows before 5000 below, puts both grid lines
        // at offset 4 from the map's corner, in the middle of the shapes the test draws.
        options.firstTileX = 1996;
        options.firstTileY = 4996;
        std::string error;
        std::filesystem::create_directories(std::filesystem::path(Wide(m_dir.Path("grid"))));
        ASSERT_TRUE(mapgen::GenerateSampleMap(options, Wide(m_dir.Path("grid")), Wide("map"), &error))
            << error;
    }
    std::string GridMap() const { return m_dir.Path("grid/map"); }
};

// Writes the same rings once as polygon text and once as GeoJSON, cuts the map with each, and
// compares the two output folders file by file and the callback's answers line by line.
TEST_F(CliGeoJsonClip, AGeoJsonRegionCutsTheBytesOfTheSameTextPolygon) {
    // A point in tiles, counted from the lower left corner of tile 1996,4996. An x of 5 is thus
    // the left edge of tile 2001 and a y of 7 the bottom of row 5003.
    struct TilePoint {
        double x, y;
    };
    using TileRing = std::vector<TilePoint>;
    // A concave outline, a hole that straddles row 5000, and an island in
    // the outline's notch that takes tile 2001,5003 whole.
    const TileRing outer = {{0.3, 0.4}, {3.5, 1.2}, {4.5, 0.3}, {7.6, 2.5},
                            {7.2, 7.5}, {4.4, 5.2}, {3.6, 7.7}, {0.5, 6.8}};
    const TileRing hole = {{1.5, 2.5}, {2.7, 2.6}, {2.6, 4.6}, {1.4, 4.4}};
    // From 4.9 to 6.1 and from 6.9 to 8.1 it spans offsets 5 to 6 and 7 to 8 with a tenth of a
    // tile to spare on each side, which is the whole of tile 2001,5003.
    const TileRing island = {{4.9, 6.9}, {6.1, 6.9}, {6.1, 8.1}, {4.9, 8.1}};
    const ClipRect corner = cli::TileHostRect(1996, 4996, 0, 0);
    // Both file formats get their points from here, so they cannot differ by rounding. With tiles
    // of 1250 host units, 0.3 of a tile is 375; rounding gives whole numbers, which the GeoJSON
    // reader insists on, even where the product of doubles is slightly off.
    const auto host = [&](TilePoint p) {
        return HostPoint{corner.left + std::llround(p.x * cli::kHostTileSize),
                         corner.bottom + std::llround(p.y * cli::kHostTileSize)};
    };
    // The text file: one point a line, a blank line between rings.
    const auto text = [&](const std::vector<TileRing>& rings) {
        std::string t = "# outline first, then the other rings\n";
        for (const TileRing& ring : rings) {
            for (const TilePoint& p : ring) {
                const HostPoint h = host(p);
                t += std::to_string(h.x) + "," + std::to_string(h.y) + "\n";
            }
            t += "\n";
        }
        return t;
    };
    // A GeoJSON ring: closed (with a whole number written 1250.0) or open.
    const auto json = [&](const TileRing& ring, bool closed) {
        std::string t(1, '[');
        for (const TilePoint& p : ring) {
            const HostPoint h = host(p);
            t += '[';
            t += std::to_string(h.x);
            // Only the x of an open ring gets the fraction, so one polygon mixes whole numbers
            // written both ways.
            if (!closed) t += ".0";
            t += ',';
            t += std::to_string(h.y);
            t += "],";
        }
        if (closed) {
            const HostPoint h = host(ring.front());
            t += "[" + std::to_string(h.x) + "," + std::to_string(h.y) + "],";
        }
        // Each position ends in a comma, and the last comma is overwritten with the bracket that
        // closes the ring. This needs a ring with at least one point; otherwise the opening
        // bracket would be overwritten.
        t.back() = ']';
        return t;
    };
    // The outline is closed and the hole left open, so a single document tests both forms against
    // the text file, which never repeats a first point.
    const std::string polygon =
        "{\"type\": \"Polygon\", \"coordinates\": [" + json(outer, true) + ",\n " + json(hole, false) + "]}";
    struct Case {
        const char* name;
        std::string text, geoJson;
        size_t rings;
    };
    const Case cases[] = {
        {"feature", text({outer, hole}),
         "{\n  \"type\": \"Feature\",\n  \"properties\": {\"name\": \"centre\"},\n  \"geometry\": " +
             polygon + "\n}\n",
         2},
        {"collection", text({outer, hole, island}),
         "{\"type\": \"FeatureCollection\", \"features\": [\n {\"type\": \"Feature\", \"geometry\": " +
             polygon +
             "},\n {\"type\": \"Feature\", \"geometry\": {\"type\": \"MultiPolygon\", \"coordinates\": [[" +
             json(island, true) + "]]}}]}\n",
         3},
    };
    // Filled in the order of the runs: 0 and 1 are the feature case as text and as GeoJSON, 2 and
    // 3 the collection case.
    std::vector<std::string> answers;  // the tile callback's, of each cut
    for (const Case& c : cases) {
        const std::string name = c.name;
        WriteText(m_dir.Path(name + ".poly"), c.text);
        WriteText(m_dir.Path(name + ".geojson"), c.geoJson);
        // The GeoJSON file has to come second: the check of the ring count after this loop reads
        // the output of the last run.
        for (const std::string& file : {name + ".poly", name + ".geojson"}) {
            // Both runs use the base name cut in folders of their own, so the files they write can
            // be matched by name.
            ASSERT_EQ(Run({"clip", GridMap(), m_dir.Path(file + "-cut/cut"), "--polygon", m_dir.Path(file),
                           "--verify"},
                          false, LoadLibraryClipMap),
                      0)
                << Out() << Err();
            EXPECT_EQ(Has(Out(), "  verified  no problems against "), "") << file;
            EXPECT_EQ(Err(), "") << file;
            // Takes the line from its label up to the newline. Without such a line, substr throws
            // and the test fails, so two missing answers cannot pass as equal.
            const size_t at = Out().find("  answers ");
            answers.push_back(Out().substr(at, Out().find('\n', at) - at));
        }
        EXPECT_EQ(Has(Out(), name + ".geojson (GeoJSON, " + std::to_string(c.rings) + " rings)"), "");
        const Folder fromText = ReadFolder(m_dir.Path(name + ".poly-cut/")),
                     fromGeo = ReadFolder(m_dir.Path(name + ".geojson-cut/"));
        // Keeps two empty or nearly empty folders from passing as identical cuts.
        ASSERT_GT(fromText.size(), 7u) << name;
        // Equal counts, together with finding each text cut's file in the other folder, mean that
        // neither cut has an extra file.
        ASSERT_EQ(fromGeo.size(), fromText.size()) << name;
        for (const auto& [file, bytes] : fromText) {
            ASSERT_TRUE(fromGeo.count(file)) << name << ": " << file;
            // Compared inside EXPECT_TRUE so that a difference names the file instead of printing
            // its bytes.
            EXPECT_TRUE(fromGeo.at(file) == bytes) << name << ": " << file << " differs";
        }
    }
    // The island's tiles are taken too (they hold nothing the cut keeps, so
    // the callback's answers tell them).
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(answers[2], answers[3]);
    // Without this, a reader that dropped the island in both formats would still satisfy the two
    // equalities above.
    EXPECT_NE(answers[0], answers[2]);

    // A fault in the file ends the command before anything is cut, naming
    // the file and the place.
    WriteText(m_dir.Path("bad.geojson"), "{\"type\":\"Polygon\",\"coordinates\":[[[0,0],[1,0]]]}");
    EXPECT_EQ(Run({"clip", GridMap(), m_dir.Path("out/bad"), "--polygon", m_dir.Path("bad.geojson")}), 1);
    EXPECT_EQ(Has(Err(), "bad.geojson: coordinates[0]: a ring needs at least three different points"), "");
    // The error text alone would not show that the clip function was left uncalled; the fake's
    // counter does.
    EXPECT_EQ(g_fake.calls, 0);
}

}  // namespace
}  // namespace mapclip::test
