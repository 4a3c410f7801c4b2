/*
 * Runs the loopback HTTP server behind the map page, turning requests into calls on the tile
 * source, the place search, the region parser and the cut list. A request passes Guard, which
 * checks host, token, origin and the stopping flag, before a route handler sees it. Handlers run
 * on a pool of threads, so searches take a mutex, the stopping flag is atomic, and the grid
 * answers are built before serving starts. Open must succeed before Bind, and Bind before Listen,
 * because Open installs the routes and socket options and Bind sets the port that the host check,
 * origin check and cookie name are built from. Stop ends it all and also runs from the destructor.
 */
#include "mapclip/serve_server.h"

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "mapclip/clip_run.h"
#include "mapclip/host.h"
#include "mapclip/place_search.h"
#include "mapclip/serve_assets.h"
#include "mapclip/serve_cuts.h"
#include "mapclip/serve_http.h"
#include "mapclip/serve_platform.h"
#include "mapclip/serve_region.h"
#include "mapclip/serve_tiles.h"
#include "mapclip/staging.h"
#include "mapclip/svg_render.h"
#include "mapclip/text.h"

namespace mapclip::cli {
namespace {

using Json = nlohmann::json;

constexpr const char* kJsonType = "application/json; charset=utf-8";
// The page's own files, and nothing from elsewhere.
constexpr const char* kPagePolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
// How long a server-sent event stream waits before it says it is alive.
constexpr auto kEventPulse = std::chrono::milliseconds(1000);
// An open event stream keeps its pool thread busy for as long as it lasts, so this number bounds
// the streams and other requests served at once.
constexpr int kServerThreads = 16;
constexpr int kPictureWidth = 900;
// Compared with the source map's tile count at a level, not with the cut's. With 20000 tiles on
// level 0 and 4000 on level 1, a picture is drawn on level 1; level 2 is taken even when it
// exceeds the bound.
constexpr size_t kMaxPictureTiles = 5000;

// Eight 32-bit words from the system's random device become 64 hex digits, lowest digit first: the
// word 0x1234abcd is written as "dcba4321".
std::string RandomToken() {
    std::random_device device;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (int k = 0; k < 8; ++k) {
        const uint32_t word = device();
        for (int b = 0; b < 8; ++b) token += kDigits[(word >> (4 * b)) & 15];
    }
    return token;
}

// Compares in a time that does not depend on where the texts differ.
bool SameSecret(const std::string& a, const std::string& b) {
    // The early return gives away the length alone, which is fixed at 64 by RandomToken.
    if (a.size() != b.size()) return false;
    unsigned diff = 0;
    // Differences are gathered with OR, so diff stays 0 just when all pairs of bytes are equal,
    // and the loop runs to the end either way.
    for (size_t k = 0; k < a.size(); ++k) diff |= static_cast<unsigned char>(a[k] ^ b[k]);
    return diff == 0;
}

// Splits the header at semicolons, drops leading spaces and returns the text after "name=" of the
// first match, or an empty string. From "a=1; b=2" the name b gives "2".
std::string CookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string part = header.substr(at, end - at);
        const size_t first = part.find_first_not_of(' ');
        part = first == std::string::npos ? std::string() : part.substr(first);
        // The '=' must follow the name directly, or the cookie of port 80 would also match that of
        // port 8080. The size test comes first because it makes the index valid.
        if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=')
            return part.substr(name.size() + 1);
        // For the last part end is header.size(), so at lands one past it and the loop ends.
        at = end + 1;
    }
    return {};
}

void SendJson(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    // The replace handler puts U+FFFD in place of bytes that are no UTF-8, where the default
    // handler would throw out of dump.
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

// Refusals share this one shape, an object with an "error" text, which the server's error handler
// in Open also produces.
void SendError(httplib::Response& res, int status, const std::string& message) {
    SendJson(res, status, Json{{"error", ValidUtf8(message)}});
}

// The page's UTF-8 text as the narrow text the search takes (UTF-8 on
// Linux, the ANSI code page on Windows). False with the reason.
bool PageTextToNarrow(const std::string& utf8, std::string& narrow, std::string& error) {
    // As wide text: UTF-16 where wchar_t has 16 bits, else UTF-32.
    std::wstring wide;
    // The loop has no step of its own: NextUtf8 moves k past the character it reads.
    for (size_t k = 0; k < utf8.size();) {
        char32_t c = 0;
        if (!NextUtf8(utf8, k, c)) {
            error = "the text is no valid UTF-8";
            return false;
        }
        AppendWide(wide, c);
    }
    std::u32string unheld;
    if (!host::NarrowText(wide, narrow, unheld)) {
        error = "the text holds a character that " + host::NarrowEncoding() + " cannot hold";
        return false;
    }
    return true;
}

Json PlaceJson(const Place& p) {
    return Json{{"name", p.name},
                {"fullName", p.fullName},
                {"postalCode", p.postalCode},
                {"country", p.countryCode},
                {"placed", p.placed},
                {"tile", {p.tileX, p.tileY}},
                {"x", p.hostX},
                {"y", p.hostY},
                {"class", p.recordClass}};
}

// A whole number from a path match, within the range a tile index takes.
bool MatchNumber(const httplib::Request& req, size_t k, int32_t& out) {
    // The route patterns let only digits and a minus sign through, so what stoll can still throw
    // is out_of_range for a very long run of digits. That ends as false, like a value outside the
    // range, and callers answer 404.
    try {
        const long long v = std::stoll(req.matches[k].str());
        // Checked before the cast, since 4294967297 would otherwise be cut down to 1 and name
        // another tile or cut.
        if (v < -1000000 || v > 1000000) return false;
        out = static_cast<int32_t>(v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// The state that handlers share across the pool's threads. Open and Bind fill it before Listen,
// and afterwards the settings, token, port, facts and grid texts are just read. Members are
// destroyed in reverse order, so the cut list goes before the work folder, the facts and the
// settings it was built from.
struct CServeServer::Impl {
    ServeSettings settings;
    std::string token;
    // Stays -1 until Bind succeeds.
    int port = -1;
    httplib::Server server;
    CTileSource tiles;
    // One finished answer per level, written in Open and then only read, so the grid route needs
    // no lock.
    std::string gridJson[3];
    CPlaceSearch search;
    // Held for a whole search, so that choosing a town and listing its streets are not interleaved
    // with another request's search.
    std::mutex searchMutex;
    SourceFacts facts;
    CStagingFolder work;  // the region files of running cuts
    // Null until Open has come far enough to build it, which is why Stop tests it.
    std::unique_ptr<CCutList> cuts;
    // Once set it is not cleared again: a stopped server cannot be restarted.
    std::atomic<bool> stopping{false};
    // Makes a Stop from another thread and the one from the destructor run one after the other.
    std::mutex stopMutex;

    // Browsers do not keep cookies apart by port, so the port goes into the name; otherwise two
    // servers on this machine would overwrite each other's token.
    std::string CookieName() const { return "mapclip_token_" + std::to_string(port); }
    // An exact comparison, port included: on port 8080 "localhost:8080" passes, while "localhost"
    // or any other name does not.
    bool HostAllowed(const std::string& host) const {
        const std::string p = ":" + std::to_string(port);
        return host == "127.0.0.1" + p || host == "localhost" + p;
    }
    // A missing Origin header arrives as an empty string and so is refused.
    bool OriginAllowed(const std::string& origin) const {
        const std::string p = ":" + std::to_string(port);
        return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
    }
    // Parses a JSON object body; false with a 400 sent.
    static bool Body(const httplib::Request& req, httplib::Response& res, Json& body) {
        try {
            body = Json::parse(req.body);
        } catch (const Json::parse_error& e) {
            SendError(res, 400, std::string("the request's body is no JSON: ") + e.what());
            return false;
        }
        // An array or a bare number is valid JSON too, but the handlers look members up by key,
        // which needs an object.
        if (!body.is_object()) {
            SendError(res, 400, "the request's body must be a JSON object");
            return false;
        }
        return true;
    }

    // The same for a body with a region; false with a 400 sent.
    static bool BodyRegion(const httplib::Request& req, httplib::Response& res, Json& body,
                           std::vector<Ring>& rings, CRegion& region) {
        // Body has already sent its 400 here, so nothing more may be written to the answer.
        if (!Body(req, res, body)) return false;
        std::string error;
        // The contains test must come first: the [] operator on a non-const object would insert a
        // null member. With no region member error stays empty, and the fallback message is used.
        if (!body.contains("region") || !RegionFromJson(body["region"], rings, region, error)) {
            SendError(res, 400, error.empty() ? "the request names no region" : error);
            return false;
        }
        return true;
    }

    httplib::Server::HandlerResponse Guard(const httplib::Request& req, httplib::Response& res);
    void Routes();
};

// Runs ahead of routing. Handled means that the answer is already complete and no route is tried;
// Unhandled lets the request go on to the routes.
httplib::Server::HandlerResponse CServeServer::Impl::Guard(const httplib::Request& req,
                                                           httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    // Set before the checks, so that refusals carry these headers too. The no-referrer policy
    // matters because the page's first address contains the token.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    if (!HostAllowed(req.get_header_value("Host"))) {
        SendError(res, 403, "this server answers requests for 127.0.0.1:" + std::to_string(port) + " only");
        return R::Handled;
    }
    // The first source that is not empty decides, in the order address, header, cookie: a wrong
    // token in the address is refused even if the cookie is right.
    std::string given = req.get_param_value("token");
    if (given.empty()) given = req.get_header_value(kTokenHeader);
    if (given.empty()) given = CookieValue(req.get_header_value("Cookie"), CookieName());
    if (!SameSecret(given, token)) {
        SendError(res, 403, "the request lacks the server's token: open the address mapclip serve printed");
        return R::Handled;
    }
    // Browsers may leave Origin out of a plain GET, so reads are exempt. A new route that changes
    // something must therefore not be registered with Get.
    if (req.method != "GET" && req.method != "HEAD" && !OriginAllowed(req.get_header_value("Origin"))) {
        SendError(res, 403, "a request that changes something must come from the page itself");
        return R::Handled;
    }
    // Tested last, so that a caller without the token gets 403 and does not learn that the server
    // is stopping.
    if (stopping) {
        SendError(res, 503, "the server is stopping");
        return R::Handled;
    }
    return R::Unhandled;
}

// Called once from Open, before the server listens. The library matches a pattern against the
// whole path, so the route for one cut does not swallow that cut's events or picture. The lambdas
// hold this, which stays valid because the server is a member of the same Impl.
void CServeServer::Impl::Routes() {
    server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        const ServeAsset* page = FindServeAsset("index.html");
        if (!page) return SendError(res, 500, "the page is missing from this build");
        // The token moves into a cookie of this page, which the page's
        // scripts, images and event streams then carry.
        res.set_header("Set-Cookie", CookieName() + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        res.set_header("Content-Security-Policy", kPagePolicy);
        res.set_content(reinterpret_cast<const char*>(page->data), page->size, page->type);
    });
    server.Get(R"(/static/([A-Za-z0-9_./-]+))", [](const httplib::Request& req, httplib::Response& res) {
        const std::string path = req.matches[1].str();
        // The pattern admits dots and slashes, so a path with ".." in it is turned away before the
        // lookup.
        const ServeAsset* asset = path.find("..") == std::string::npos ? FindServeAsset(path) : nullptr;
        // The page itself is answered at "/" alone, since that route sets the cookie and the
        // content policy.
        if (!asset || path == "index.html") return SendError(res, 404, "no such file: " + path);
        res.set_header("Cache-Control", "private, max-age=3600");
        res.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->type);
    });
    server.Get("/api/info", [this](const httplib::Request&, httplib::Response& res) {
        // The tile source hands its facts over as JSON text; they are parsed again so that the
        // server's own limits and paths can join the same object.
        Json info = Json::parse(tiles.InfoJson());
        info["map"] = ValidUtf8(host::DisplayPath(settings.map.Base()));
        info["out"] = ValidUtf8(host::DisplayPath(settings.outFolder));
        info["cutOut"] = facts.cutOut;
        info["threshold"] = kDefaultThreshold;
        info["maxThreshold"] = kMaxThreshold;
        info["maxName"] = kMaxVisibleName;
        info["hostTile"] = kHostTileSize;
        info["origin"] = {facts.originX, facts.originY};
        // Without a known extent the member is left out, not sent as null, so the page has to test
        // for it.
        if (facts.hasExtent)
            info["extent"] = {facts.extent.left, facts.extent.top, facts.extent.right, facts.extent.bottom};
        SendJson(res, 200, info);
    });
    server.Get(R"(/api/tile/(\d)/(-?\d+)/(-?\d+))",
               [this](const httplib::Request& req, httplib::Response& res) {
                   int32_t level = 0, x = 0, y = 0;
                   std::string json;
                   // A 404 means a level above 2 or a number beyond what MatchNumber takes. A tile
                   // that the map simply lacks is answered with 200 and "present": false.
                   if (!MatchNumber(req, 1, level) || !MatchNumber(req, 2, x) || !MatchNumber(req, 3, y) ||
                       !tiles.TileJson(level, x, y, json))
                       return SendError(res, 404, "no such level or tile");
                   res.set_header("Cache-Control", "private, max-age=3600");
                   res.set_content(json, kJsonType);
               });
    server.Get(R"(/api/grid/(\d))", [this](const httplib::Request& req, httplib::Response& res) {
        // The pattern matches a single digit, so this gives 0 to 9, and the next line must refuse
        // 3 to 9 before gridJson is indexed.
        const int level = req.matches[1].str()[0] - '0';
        if (level > 2) return SendError(res, 404, "no such level");
        res.set_content(gridJson[level], kJsonType);
    });
    server.Get("/api/find", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string kind = req.has_param("kind") ? req.get_param_value("kind") : "town";
        std::string text, error;
        if (!PageTextToNarrow(req.get_param_value("q"), text, error)) return SendError(res, 400, error);
        std::vector<Place> found;
        // Taken after the query text is converted and held to the end of the handler, across each
        // kind of search.
        std::lock_guard<std::mutex> lock(searchMutex);
        bool ok = false;
        if (kind == "town") {
            ok = search.Towns(text, found, error);
        } else if (kind == "postal") {
            ok = search.PostalTowns(text, found, error);
        } else if (kind == "street") {
            std::string town;
            if (!PageTextToNarrow(req.get_param_value("town"), town, error))
                return SendError(res, 400, error);
            TownChoice choice;
            if (!search.ChooseTown(town, choice, error)) return SendError(res, 400, error);
            // Streets are listed for one town, so a name that fits none or several ends here with
            // a message built from the choice.
            if (choice.pick != TownPick::One)
                return SendError(res, 400, TownChoiceProblem(town, choice, search.LevelFile()));
            ok = search.Streets(choice, text, found, error);
        } else {
            return SendError(res, 400, "kind is town, postal or street");
        }
        if (!ok) return SendError(res, 400, error);
        Json list = Json::array();
        // The list stops at 50 places while count keeps the full number: 120 hits give a count of
        // 120 with 50 places, which tells the page that more exist.
        const size_t shown = std::min<size_t>(found.size(), 50);
        for (size_t k = 0; k < shown; ++k) list.push_back(PlaceJson(found[k]));
        SendJson(res, 200, Json{{"count", found.size()}, {"places", list}});
    });
    // Stores nothing: the region is parsed, measured against the base tiles and sent back as
    // rings, counts, runs and export texts.
    server.Post("/api/preview", [this](const httplib::Request& req, httplib::Response& res) {
        Json body;
        std::vector<Ring> rings;
        CRegion region;
        if (!BodyRegion(req, res, body, rings, region)) return;
        const RegionTake take = TakeOfRegion(region, tiles.BaseTileIds(), facts.originX, facts.originY);
        Json ringsJson = Json::array();
        for (const Ring& ring : rings) {
            Json r = Json::array();
            // Two numbers in braces become a JSON array [x, y], since a key and value pair would
            // need a string first.
            for (const HostPoint& p : ring) r.push_back({p.x, p.y});
            ringsJson.push_back(std::move(r));
        }
        const ClipRect& b = region.Bounds();
        SendJson(res, 200,
                 Json{{"rings", std::move(ringsJson)},
                      {"bounds", {b.left, b.top, b.right, b.bottom}},
                      {"whole", take.whole},
                      {"clipped", take.clipped},
                      {"runs", take.runs},
                      {"polygon", PolygonText(rings)},
                      {"geojson", GeoJsonText(rings)}});
    });
    server.Post("/api/cuts", [this](const httplib::Request& req, httplib::Response& res) {
        Json body;
        std::vector<Ring> rings;
        CRegion region;
        if (!BodyRegion(req, res, body, rings, region)) return;
        // A default stands in for a missing member only; a member of the wrong type comes through
        // and fails the test below. Target defaults to null, which is no string, so it is
        // required.
        const Json target = body.value("target", Json());
        const Json name = body.value("name", Json(""));
        const Json threshold = body.value("threshold", Json(kDefaultThreshold));
        const Json overwrite = body.value("overwrite", Json(false));
        if (!target.is_string() || !name.is_string() || !threshold.is_number_integer() ||
            !overwrite.is_boolean())
            return SendError(res, 400,
                             "expected target (a name in the out folder), name (text), threshold (0 to 15) "
                             "and overwrite (true or false)");
        std::string visible, error;
        if (!PageTextToNarrow(name.get<std::string>(), visible, error))
            return SendError(res, 400, "name: " + error);
        std::string targetName;
        if (!PageTextToNarrow(target.get<std::string>(), targetName, error))
            return SendError(res, 400, "target: " + error);
        // Read as 64 bits and range-checked before it is narrowed, so that 4294967299 cannot reach
        // Start as 3. Anything outside 0 to kMaxThreshold is passed on as -1.
        const int64_t t = threshold.get<int64_t>();
        int id = 0;
        CutRefusal refusal;
        if (!cuts->Start(rings, targetName, visible,
                         t < 0 || t > kMaxThreshold ? -1 : static_cast<int32_t>(t), overwrite.get<bool>(), id,
                         refusal))
            return SendError(res, refusal.status, refusal.message);
        // The id is what the state, cancel, events and picture routes take.
        SendJson(res, 201, Json{{"id", id}});
    });
    server.Get("/api/cuts", [this](const httplib::Request&, httplib::Response& res) {
        SendJson(res, 200, Json{{"cuts", cuts->ListJson()}});
    });
    server.Get(R"(/api/cuts/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        int32_t id = 0;
        Json state;
        uint64_t version = 0;
        if (!MatchNumber(req, 1, id) || !cuts->StateJson(id, state, version))
            return SendError(res, 404, "no such cut");
        SendJson(res, 200, state);
    });
    server.Post(R"(/api/cuts/(\d+)/cancel)", [this](const httplib::Request& req, httplib::Response& res) {
        int32_t id = 0;
        if (!MatchNumber(req, 1, id) || !cuts->Cancel(id)) return SendError(res, 404, "no such cut");
        // 202 confirms the request to cancel; the page reads the outcome from the cut's state or
        // its event stream.
        SendJson(res, 202, Json{{"id", id}, {"cancel", true}});
    });
    server.Get(R"(/api/cuts/(\d+)/events)", [this](const httplib::Request& req, httplib::Response& res) {
        int32_t id = 0;
        Json state;
        uint64_t version = 0;
        if (!MatchNumber(req, 1, id) || !cuts->StateJson(id, state, version))
            return SendError(res, 404, "no such cut");
        // The provider is called again and again after this handler has returned, so the last
        // version sent lives in shared memory. UINT64_MAX stands for nothing sent yet, which makes
        // the first call send the state at once.
        auto sent = std::make_shared<uint64_t>(UINT64_MAX);
        res.set_chunked_content_provider(
            "text/event-stream", [this, id, sent](size_t, httplib::DataSink& sink) {
                Json s;
                uint64_t v = 0;
                // Ends the stream when the server stops; an open stream would keep its pool thread
                // busy and Listen from returning.
                if (stopping || !cuts->StateJson(id, s, v)) {
                    sink.done();
                    return true;
                }
                if (v != *sent) {
                    *sent = v;
                    // An event is a "data: " line closed by a blank line. The dump has no
                    // indentation and thus no line breaks, so it fits that one line.
                    const std::string event =
                        "data: " + s.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
                    // A failed write means that the page has gone; false makes the library drop
                    // the connection.
                    if (!sink.write(event.data(), event.size())) return false;
                    // Any state but "running" is final, so it is sent once and the stream is
                    // closed.
                    if (s["state"] != "running") {
                        sink.done();
                        return true;
                    }
                } else {
                    // A line that starts with a colon is a comment to the event stream's reader,
                    // so the page ignores it, while the write still shows whether the connection
                    // lives. The size leaves out the closing null byte.
                    static constexpr char kPulse[] = ": alive\n\n";
                    if (!sink.write(kPulse, sizeof kPulse - 1)) return false;
                }
                // The wait is limited by kEventPulse, so even a quiet cut brings the provider back
                // to test stopping about once a second.
                cuts->WaitForChange(id, v, kEventPulse);
                return true;
            });
    });
    server.Get(R"(/api/cuts/(\d+)/picture)", [this](const httplib::Request& req, httplib::Response& res) {
        int32_t id = 0;
        MapPath target;
        std::vector<Ring> rings;
        if (!MatchNumber(req, 1, id) || !cuts->DoneTarget(id, target, rings))
            return SendError(res, 404, "no such cut, or it is not done");
        CRegion region;
        std::string error, svg;
        // The rings come from the cut list and not from this request, so a failure is answered
        // with 500, not 400.
        if (!CRegion::FromRings(rings, region, error)) return SendError(res, 500, error);
        RenderOptions options;
        // The finest level whose source tiles make a picture of bounded
        // size: a large map's cut is drawn on an overview level.
        options.level = 0;
        while (options.level < 2 && tiles.TileCount(options.level) > kMaxPictureTiles) ++options.level;
        // Source and region are passed as pointers, so both must outlive the RenderMapSvg call
        // below; region is local to this handler.
        options.source = &settings.map;
        options.region = &region;
        options.regionText = "drawn in mapclip serve";
        options.width = kPictureWidth;
        RenderStats stats;
        if (!RenderMapSvg(target, options, svg, stats, error)) return SendError(res, 500, error);
        // Opened on its own, the picture may load nothing and run no script; inline styles alone
        // are allowed.
        res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
        res.set_content(svg, "image/svg+xml");
    });
}

CServeServer::CServeServer() : m_impl(std::make_unique<Impl>()) {}

// Stops the server before Impl goes, so cuts are cancelled and the work folder is removed even if
// the owner did not call Stop.
CServeServer::~CServeServer() {
    Stop();
}

// Stops at the first failure and leaves what was opened so far in place; the destructor copes with
// that, since Stop tests for a missing cut list.
bool CServeServer::Open(const ServeSettings& settings, std::string& error) {
    Impl& m = *m_impl;
    m.settings = settings;
    if (!ReadSourceFacts(settings.map, m.facts, error)) return false;
    if (!m.tiles.Open(settings.map, error)) return false;
    for (int k = 0; k < 3; ++k) m.tiles.TileRowsJson(k, m.gridJson[k]);
    if (!m.search.Open(settings.map, 0, error)) return false;
    std::error_code code;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(code);
    // The overload with an error code reports a missing folder here instead of throwing.
    if (code) {
        error = "cannot find the folder for temporary files: " + code.message();
        return false;
    }
    std::string tempFolder = host::NarrowPath(temp);
    // Adds the closing separator if it is missing, so "/tmp" becomes "/tmp/" and "/tmp/" stays as
    // it is.
    if (!tempFolder.empty() && !host::IsSeparator(tempFolder.back()))
        tempFolder += host::PreferredSeparator();
    if (!m.work.Create(tempFolder, error)) return false;
    // Drawn anew at each Open, so a page left over from an earlier run is refused until it is
    // opened with the new address.
    m.token = RandomToken();
    m.cuts = std::make_unique<CCutList>(settings.startChild, settings.map, m.facts, settings.outFolder,
                                        m.work.Path(), settings.cutPauseMs);
    // The library takes ownership of the pool and deletes it when listening ends.
    m.server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    m.server.set_payload_max_length(kMaxRequestBody);
    // Small answers go out at once, not after the peer's delayed acknowledgement.
    m.server.set_tcp_nodelay(true);
    // Replaces the library's default socket options, which allow an address to be reused. It is
    // applied when the socket is made, so it has to be set before Bind.
    m.server.set_socket_options([](socket_t socket) { ListenAlone(static_cast<uintptr_t>(socket)); });
    m.server.set_pre_routing_handler(
        [&m](const httplib::Request& req, httplib::Response& res) { return m.Guard(req, res); });
    m.server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // The library calls this for error statuses, including those that SendError has already
        // filled in; their message must stay.
        if (!res.body.empty()) return;
        const std::string message =
            res.status == 413
                ? "the request's body is larger than " + std::to_string(kMaxRequestBody >> 20) + " MiB"
            : res.status == 404 ? "no such page or request"
                                : "the request failed (HTTP " + std::to_string(res.status) + ")";
        res.set_content(Json{{"error", message}}.dump(), kJsonType);
    });
    // Catches what a handler throws, so the page still gets a JSON error. Something not derived
    // from std::exception is reported as "unknown".
    m.server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown";
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            SendError(res, 500, "the request failed: " + what);
        });
    m.Routes();
    return true;
}

// Needs Open first, for the socket options. The two library calls report differently, one with a
// port and one with a bool, and both are brought to one rule: a positive port, or -1.
int CServeServer::Bind(int port, std::string& error) {
    Impl& m = *m_impl;
    if (port == 0) {
        m.port = m.server.bind_to_any_port("127.0.0.1");
    } else {
        m.port = m.server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (m.port <= 0) {
        error = "cannot listen on 127.0.0.1" + (port ? ":" + std::to_string(port) : std::string()) + ": " +
                SystemReason();
        m.port = -1;
    }
    return m.port;
}

// Blocks the calling thread until Stop makes the library leave its loop.
void CServeServer::Listen() {
    m_impl->server.listen_after_bind();
}

// The order matters: cuts are cancelled while their region files still exist, then the flag ends
// the event streams and turns new requests away, then the listener stops, and the work folder goes
// last.
void CServeServer::Stop() {
    Impl& m = *m_impl;
    std::lock_guard<std::mutex> lock(m.stopMutex);
    if (m.cuts) m.cuts->CancelAll();
    m.stopping = true;
    m.server.stop();
    std::string ignored;
    // A failed removal is dropped, as Stop returns nothing and also runs from the destructor.
    m.work.Remove(ignored);
}

// Meaningful after both Open and Bind; before that the port is -1 or the token is empty. The text
// holds the token, so whoever sees it can use the server.
std::string CServeServer::Address() const {
    return "http://127.0.0.1:" + std::to_string(m_impl->port) + "/?token=" + m_impl->token;
}

// The reference points into Impl and is valid as long as this object lives.
const std::string& CServeServer::Token() const {
    return m_impl->token;
}

int CServeServer::Port() const {
    return m_impl->port;
}

}  // namespace mapclip::cli
