// The HTTP side of mapclip serve: a server on the loopback address that
// answers the page (index.html and its scripts, built into the program)
// and its requests: the map's tiles one at a time, the map's own search,
// the region's preview, and cuts with their progress as server-sent
// events.
//
// Every request must carry the server's random token (in the page's
// address, then as a cookie the page's first answer sets, or as the header
// X-Mapclip-Token), name the loopback address and the server's port in its
// Host header (so that a DNS name rebound to 127.0.0.1 reaches nothing),
// and every request that changes something (POST) must come with the
// Origin of the page itself. Request bodies are limited to kMaxRequestBody;
// a body that is no JSON, or not the JSON asked for, gets 400 with a
// message. Targets are names inside the out folder, never paths.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mapclip/child_process.h"
#include "mapclip/map_files.h"

namespace mapclip::cli {

inline constexpr size_t kMaxRequestBody = 8u << 20;
inline constexpr const char* kTokenHeader = "X-Mapclip-Token";

struct ServeSettings {
    MapPath map;
    std::string outFolder;  // where cuts go; made when missing
    ChildStarter startChild = nullptr;
    int cutPauseMs = 0;  // each progress figure of a cut waits this long
};

class CServeServer {
public:
    CServeServer();
    ~CServeServer();
    CServeServer(const CServeServer&) = delete;
    CServeServer& operator=(const CServeServer&) = delete;

    // Opens the map (its levels, search and facts) and makes the folder the
    // cuts' region files live in. False with the reason.
    bool Open(const ServeSettings& settings, std::string& error);
    // Binds to 127.0.0.1 and port (0: any free one). The port, or -1 with
    // the reason.
    int Bind(int port, std::string& error);
    // Answers requests until Stop; call from one thread after Bind.
    void Listen();
    // Cancels the running cuts (each removes its staging folder), waits for
    // them and stops the server. Safe to call from any thread, repeatedly.
    void Stop();
    // The page's address, token included.
    std::string Address() const;
    const std::string& Token() const;
    int Port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace mapclip::cli
