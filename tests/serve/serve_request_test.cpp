// mapclip serve's HTTP side without a browser: the server runs in this
// process on a free loopback port and is sent requests as a page, a
// foreign site or a careless script would send them. Cuts run the mapclip
// program beside the test program as their child, as serve does, and are
// compared byte for byte with the command line's clip of the exported
// polygon.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "../cli/run_program.h"
#include "mapclip/child_process.h"
#include "mapclip/serve_http.h"
#include "mapclip/serve_server.h"
#include "mapclip/staging.h"
#include "mapgen/sample_map.h"
#include "support/temp_dir.h"

namespace mapclip::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The server starts its cuts through this function. The running program here is the test and not
// mapclip, so the path of mapclip is given explicitly.
std::unique_ptr<cli::CChildProcess> StartMapclip(const std::vector<std::string>& args, std::string& error) {
    return cli::StartChildProgram(MapclipProgram(), args, error);
}

// The files of a map's folder, without the staging, lock and region files
// a run leaves or a test adds.
Folder MapFiles(const std::string& dir) {
    Folder files = ReadFolder(dir);
    for (auto it = files.begin(); it != files.end();) {
        const std::string& name = it->first;
        // A search for the text at position 0 only asks whether the name begins with it. Erasing
        // gives the next iterator, so the loop steps on by itself only when a file is kept.
        if (name.rfind(".mapclip", 0) == 0 || name.ends_with(".lock") || name.ends_with(".poly"))
            it = files.erase(it);
        else
            ++it;
    }
    return files;
}

// Each test gets its own folder, with a sample map of 40 towns under maps and an empty folder cuts
// for results, and its own server on a thread. Page and PageJson send requests with the token and
// Origin that the server expects of its page, while Send adds neither, for tests of the checks
// themselves. A cut runs on after its request is answered, so its result has to be waited for with
// WaitForCut.
class ServeRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        mapgen::SampleMapOptions options;
        options.towns = 40;
        std::string error;
        fs::create_directories(m_dir.Path("maps"));
        ASSERT_TRUE(mapgen::GenerateSampleMap(options, Wide(m_dir.Path("maps")), L"sample", &error)) << error;
        cli::ServeSettings settings;
        settings.outFolder = m_dir.Path("cuts") + "/";
        fs::create_directories(settings.outFolder);
        ASSERT_TRUE(cli::ParseMapArgument(m_dir.Path("maps/sample"), true, settings.map, error)) << error;
        settings.startChild = StartMapclip;
        ASSERT_TRUE(m_server.Open(settings, error)) << error;
        // Port 0 lets the system pick a free one. Binding comes before the thread starts, so the
        // port is known here and Listen only has to serve it.
        m_port = m_server.Bind(0, error);
        ASSERT_GT(m_port, 0) << error;
        m_listener = std::thread([this] { m_server.Listen(); });
        m_origin = "http://127.0.0.1:" + std::to_string(m_port);
    }
    void TearDown() override {
        // Stop lets Listen return, so it has to come before the join. TearDown also runs when
        // SetUp failed early and never started the thread, hence the test with joinable.
        m_server.Stop();
        if (m_listener.joinable()) m_listener.join();
    }

    httplib::Result Send(const std::string& method, const std::string& path, const std::string& body,
                         httplib::Headers headers) {
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(30, 0);
        // Any method other than GET is sent as a POST, and a body given with a GET is dropped.
        if (method == "GET") return client.Get(path, headers);
        return client.Post(path, headers, body, "application/json");
    }
    // As the page sends it: the token, its own Origin.
    httplib::Result Page(const std::string& method, const std::string& path, const std::string& body = "") {
        return Send(method, path, body, {{cli::kTokenHeader, m_server.Token()}, {"Origin", m_origin}});
    }
    // Sends body as JSON, or an empty body for null, and checks the status. Without an answer it
    // returns null, and an answer that is not JSON gives a discarded value instead of an
    // exception, so callers test for the keys they need.
    Json PageJson(const std::string& method, const std::string& path, const Json& body, int expected) {
        const httplib::Result r = Page(method, path, body.is_null() ? "" : body.dump());
        EXPECT_TRUE(r) << path;
        if (!r) return {};
        EXPECT_EQ(r->status, expected) << path << ": " << r->body;
        return Json::parse(r->body, nullptr, false);
    }
    // Waits for a cut to end; its last state.
    Json WaitForCut(int id) {
        // 3000 rounds with 10 ms of sleep give a cut at least 30 seconds.
        for (int k = 0; k < 3000; ++k) {
            const Json state = PageJson("GET", "/api/cuts/" + std::to_string(id), nullptr, 200);
            // An answer without a state also ends the wait, as its default "" is not "running";
            // the caller's check for "done" then fails.
            if (state.value("state", "") != "running") return state;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the cut did not end";
        return {};
    }
    std::string OutFolder() const { return m_dir.Path("cuts") + "/"; }

    // Members are destroyed in reverse order of declaration, so the folder object outlives the
    // server that works in it.
    CTempDir m_dir;
    cli::CServeServer m_server;
    int m_port = -1;
    std::string m_origin;
    std::thread m_listener;
};

// A small region of whole and clipped tiles in the sample map.
const Json kRegion = {{"rings",
                       {{{-2973000, 6627000}, {-2966000, 6626500}, {-2967500, 6633000}, {-2972000, 6634500}},
                        {{-2971000, 6629000}, {-2969000, 6629000}, {-2969000, 6631000}}}}};

TEST_F(ServeRequestTest, EveryRequestNeedsTheTokenTheLoopbackHostAndForChangesThePagesOrigin) {
    const std::string token = m_server.Token();
    const std::string port = std::to_string(m_port);
    // The same valid body goes with every case, so a refused POST is refused for its headers and
    // not for its content; Send leaves the body out of a GET.
    const std::string preview = Json{{"region", kRegion}}.dump();
    struct Case {
        const char* what;
        std::string method, path;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"no token", "GET", "/api/info", {}, 403},
        {"a wrong token", "GET", "/api/info", {{cli::kTokenHeader, std::string(token.size(), 'a')}}, 403},
        {"a token's beginning", "GET", "/api/info?token=" + token.substr(0, 8), {}, 403},
        {"the page without it", "GET", "/", {}, 403},
        {"a static file without it", "GET", "/static/leaflet.js", {}, 403},
        {"token in the address", "GET", "/api/info?token=" + token, {}, 200},
        {"token as a header", "GET", "/api/info", {{cli::kTokenHeader, token}}, 200},
        {"token as the page's cookie",
         "GET",
         "/api/info",
         {{"Cookie", "a=b; mapclip_token_" + port + "=" + token}},
         200},
        {"another port's cookie", "GET", "/api/info", {{"Cookie", "mapclip_token_1=" + token}}, 403},
        {"a rebound DNS name",
         "GET",
         "/api/info",
         {{cli::kTokenHeader, token}, {"Host", "evil.example:" + port}},
         403},
        {"another port in Host",
         "GET",
         "/api/info",
         {{cli::kTokenHeader, token}, {"Host", "127.0.0.1:1"}},
         403},
        {"localhost", "GET", "/api/info", {{cli::kTokenHeader, token}, {"Host", "localhost:" + port}}, 200},
        {"a change without Origin", "POST", "/api/preview", {{cli::kTokenHeader, token}}, 403},
        {"a change from another site",
         "POST",
         "/api/preview",
         {{cli::kTokenHeader, token}, {"Origin", "http://evil.example"}},
         403},
        {"a change from another port",
         "POST",
         "/api/preview",
         {{cli::kTokenHeader, token}, {"Origin", "http://127.0.0.1:1"}},
         403},
        {"a change from the page",
         "POST",
         "/api/preview",
         {{cli::kTokenHeader, token}, {"Origin", m_origin}},
         200},
    };
    for (const Case& c : cases) {
        const httplib::Result r = Send(c.method, c.path, preview, c.headers);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        if (c.status != 200) {
            const Json answer = Json::parse(r->body, nullptr, false);
            EXPECT_TRUE(answer.is_object() && answer.contains("error")) << c.what << ": " << r->body;
        }
    }
    // The page's answer hands the token on as a cookie of this port only.
    const httplib::Result page = Send("GET", "/?token=" + token, "", {});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The whole header is compared. HttpOnly keeps scripts from reading the cookie, and
    // SameSite=Strict keeps the browser from sending it along with requests that other sites
    // start.
    EXPECT_EQ(page->get_header_value("Set-Cookie"),
              "mapclip_token_" + port + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"),
              std::string::npos);
}

TEST_F(ServeRequestTest, MalformedBodiesGetA400WithAMessageAndTheServerGoesOn) {
    // The bodies go from broken JSON over wrong types to values out of range: a ring of two
    // points, a coordinate of 1e12, a negative radius, 200 nested brackets, a threshold of 16.
    // Page sends the right token and Origin, so the 400 comes from the body.
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"/api/preview", ""},
        {"/api/preview", "{\"region\": "},
        {"/api/preview", "[1, 2]"},
        {"/api/preview", "{\"region\": {\"rings\": \"no\"}}"},
        {"/api/preview", "{\"region\": {\"rings\": [[[1, 2], [3, 4]]]}}"},
        {"/api/preview", "{\"region\": {\"rings\": [[[0, 0], [1e12, 0], [0, 5]]]}}"},
        {"/api/preview", "{\"region\": {\"rings\": [[[0, 0], [\"x\", 0], [0, 5]]]}}"},
        {"/api/preview", "{\"region\": {\"circle\": {\"x\": 0, \"y\": 0, \"r\": -4}}}"},
        {"/api/preview", "{\"region\": {\"text\": \"1,2\\n3\"}}"},
        {"/api/preview", "{\"region\": {\"text\": \"{\\\"type\\\": \\\"Point\\\"}\"}}"},
        {"/api/preview", std::string(200, '[') + std::string(200, ']')},
        {"/api/cuts", "{\"region\": " + kRegion.dump() + ", \"target\": 5}"},
        {"/api/cuts", "{\"region\": " + kRegion.dump() + ", \"target\": \"t\", \"threshold\": \"3\"}"},
        {"/api/cuts", "{\"region\": " + kRegion.dump() + ", \"target\": \"t\", \"threshold\": 16}"},
        {"/api/cuts", "{\"target\": \"t\"}"},
    };
    for (const auto& [path, body] : bodies) {
        const httplib::Result r = Page("POST", path, body);
        ASSERT_TRUE(r) << body;
        EXPECT_EQ(r->status, 400) << body << ": " << r->body;
        const Json answer = Json::parse(r->body, nullptr, false);
        ASSERT_TRUE(answer.is_object() && answer.contains("error")) << r->body;
        EXPECT_FALSE(answer["error"].get<std::string>().empty());
    }
    // A body over the limit is refused before it is read whole.
    const httplib::Result large = Page("POST", "/api/preview", std::string(cli::kMaxRequestBody + 1, ' '));
    // The body is one byte over the limit, and its 413 sets it apart from malformed content, which
    // gets 400.
    ASSERT_TRUE(large);
    EXPECT_EQ(large->status, 413);
    EXPECT_NE(large->body.find("larger than"), std::string::npos) << large->body;
    // The server must still answer after all the bad bodies, and none of the cut requests among
    // them may have left a map file.
    PageJson("GET", "/api/info", nullptr, 200);
    EXPECT_TRUE(MapFiles(OutFolder()).empty());
}

TEST_F(ServeRequestTest, TargetsAreNamesInsideTheOutFolder) {
    // Some of these would lead out of the folder, such as ../escape, /abs or C:x; others hold
    // separators, wildcards or control characters, begin with a dot or a space, end with a dot, or
    // are 64 characters long.
    const std::vector<std::string> names = {"",
                                            "../escape",
                                            "a/b",
                                            "a\\b",
                                            "C:x",
                                            ".hidden",
                                            "dot.",
                                            " space",
                                            "tab\tx",
                                            "x*y",
                                            "q?",
                                            "..",
                                            std::string(64, 'n'),
                                            "/abs",
                                            "nul\x01name"};
    for (const std::string& name : names) {
        const Json answer = PageJson("POST", "/api/cuts", {{"region", kRegion}, {"target", name}}, 400);
        EXPECT_TRUE(answer.contains("error")) << name;
    }
    EXPECT_TRUE(MapFiles(OutFolder()).empty());
    // These are the places where ../escape and a/b would have landed, one beside the cuts folder
    // and one in it.
    EXPECT_FALSE(PathExists(m_dir.Path("escape.bin")));
    EXPECT_FALSE(PathExists(m_dir.Path("cuts/a")));

    // A link in the out folder where the cut would write is refused as the
    // clip refuses it, and nothing is written through it.
    std::error_code ec;
    // The link's goal does not exist, so a write through it would show as a new elsewhere.bin.
    // Where the system does not let the test make links, this part is passed over.
    fs::create_symlink(m_dir.Path("elsewhere.bin"), m_dir.Path("cuts/linked.bin"), ec);
    if (!ec) {
        // The name itself is valid, so the answer is 409 for a conflict with what is there, not
        // 400.
        const Json answer = PageJson("POST", "/api/cuts", {{"region", kRegion}, {"target", "linked"}}, 409);
        EXPECT_NE(answer.value("error", "").find("link"), std::string::npos) << answer.dump();
        EXPECT_FALSE(PathExists(m_dir.Path("elsewhere.bin")));
    }
}

TEST_F(ServeRequestTest, ACutIntoATargetAnotherRunHoldsIsRefusedThroughItsLock) {
    cli::MapPath target;
    std::string error;
    ASSERT_TRUE(cli::ParseMapArgument(OutFolder() + "held", false, target, error)) << error;
    {
        // The test holds the lock itself, in the place of another run. The end of the block
        // destroys it and frees the target for the cut that follows.
        cli::CTargetLock lock;
        ASSERT_TRUE(lock.Acquire(target, error)) << error;
        const Json answer = PageJson("POST", "/api/cuts", {{"region", kRegion}, {"target", "held"}}, 409);
        EXPECT_NE(answer.value("error", "").find("lock"), std::string::npos) << answer.dump();
        EXPECT_FALSE(PathExists(OutFolder() + "held.bin"));
    }
    // Once it is free, the same cut runs.
    const Json started = PageJson("POST", "/api/cuts", {{"region", kRegion}, {"target", "held"}}, 201);
    EXPECT_EQ(WaitForCut(started.value("id", 0)).value("state", ""), "done");
}

TEST_F(ServeRequestTest, TheExportedPolygonCutsTheSameBytesFromTheCommandLineAndThePreviewCountsAgree) {
    const Json preview = PageJson("POST", "/api/preview", {{"region", kRegion}}, 200);
    ASSERT_TRUE(preview.contains("polygon")) << preview.dump();
    const std::string polygonFile = m_dir.Path("exported.poly");
    WriteText(polygonFile, preview["polygon"].get<std::string>());
    const std::string geojsonFile = m_dir.Path("exported.geojson");
    WriteText(geojsonFile, preview["geojson"].get<std::string>());
    // The region must take in both kinds of tile, or the comparison of the counts below would say
    // little.
    EXPECT_GT(preview.value("whole", 0), 0);
    EXPECT_GT(preview.value("clipped", 0), 0);

    // The rings come from the preview's answer and not from kRegion, so the cut and the exported
    // files both start from what the server returned.
    const Json started = PageJson(
        "POST", "/api/cuts",
        {{"region", {{"rings", preview["rings"]}}}, {"target", "page"}, {"name", "Drawn"}, {"threshold", 4}},
        201);
    const Json state = WaitForCut(started.value("id", 0));
    ASSERT_EQ(state.value("state", ""), "done") << state.dump();
    EXPECT_EQ(state["figure"], 100);
    EXPECT_EQ(state["cut"]["verified"]["problems"], 0) << state.dump();
    EXPECT_EQ(state["cut"]["answers"]["whole"], preview["whole"]);
    EXPECT_EQ(state["cut"]["answers"]["clipped"], preview["clipped"]);
    // The cut over its source, drawn.
    const httplib::Result picture =
        Page("GET", "/api/cuts/" + std::to_string(started.value("id", 0)) + "/picture");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);
    EXPECT_NE(picture->body.find("<svg"), std::string::npos);

    // The command line's cut of both exported files: the same bytes.
    for (const std::string& file : {polygonFile, geojsonFile}) {
        // Each format gets its own folder but the same base name, page, so that MapFiles can
        // compare names and contents at once.
        const std::string folder = m_dir.Path(file == polygonFile ? "poly" : "geojson");
        // The name and the threshold repeat those of the page's cut; with other values the files
        // could differ for reasons other than the polygon.
        const ProgramRun run = RunProgram(MapclipProgram(),
                                          {"clip", m_dir.Path("maps/sample"), folder + "/page", "--polygon",
                                           file, "--name", "Drawn", "--threshold", "4", "--no-progress"},
                                          m_dir.Path("clip.log"));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(MapFiles(folder + "/"), MapFiles(OutFolder())) << file;
    }
    const Json list = PageJson("GET", "/api/cuts", nullptr, 200);
    ASSERT_EQ(list["cuts"].size(), 1u);
    EXPECT_EQ(list["cuts"][0]["target"], "page");
}

TEST_F(ServeRequestTest, SearchIsTheMapsOwnAndACircleAroundATownTakesWhatClipAroundTakes) {
    // Towns by name, as mapclip find lists them.
    const Json towns = PageJson("GET", "/api/find?kind=town&q=M%C3%BChl", nullptr, 200);
    ASSERT_GT(towns.value("count", 0), 0) << towns.dump();
    // The query's M%C3%BChl is the percent-encoded form of the UTF-8 bytes compared here, and the
    // match has to be at the start of the name.
    for (const Json& p : towns["places"])
        EXPECT_EQ(p["name"].get<std::string>().rfind("M\xc3\xbchl", 0), 0u) << p;
    const Json town = towns["places"][0];
    const std::string code = town["postalCode"].get<std::string>();
    const Json postal = PageJson("GET", "/api/find?kind=postal&q=" + code, nullptr, 200);
    ASSERT_GT(postal.value("count", 0), 0);
    EXPECT_EQ(postal["places"][0]["postalCode"], code);
    // An empty query, bytes that are not UTF-8, an unknown kind, and a street search in a town
    // that does not exist.
    for (const char* bad : {"/api/find?kind=town&q=", "/api/find?kind=town&q=%FF%FE",
                            "/api/find?kind=nearby&q=a", "/api/find?kind=street&q=a&town=Nowhere%20at%20all"})
        EXPECT_TRUE(PageJson("GET", bad, nullptr, 400).contains("error")) << bad;

    // The page's circle of 3 tiles around the town's point is the region
    // clip --around NAME@CODE --radius 3t cuts (the name's beginning and the
    // code pick the town, in ASCII, which every build's command line takes).
    const Json circle = {{"x", town["x"]}, {"y", town["y"]}, {"r", 3 * 1250}};
    // The radius of 3 * 1250 = 3750 units is the page's form of the command line's 3t, with a tile
    // 1250 units wide.
    const Json preview = PageJson("POST", "/api/preview", {{"region", {{"circle", circle}}}}, 200);
    const ProgramRun run = RunProgram(MapclipProgram(),
                                      {"clip", m_dir.Path("maps/sample"), m_dir.Path("around/c"), "--around",
                                       "M@" + code, "--radius", "3t", "--json", "--no-progress"},
                                      m_dir.Path("around.json"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Json report = Json::parse(run.output, nullptr, false);
    ASSERT_TRUE(report.contains("cuts")) << run.output;
    EXPECT_EQ(report["cuts"][0]["answers"]["whole"], preview["whole"]);
    EXPECT_EQ(report["cuts"][0]["answers"]["clipped"], preview["clipped"]);
}

}  // namespace
}  // namespace mapclip::test
