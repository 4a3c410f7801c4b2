// mapclip serve: the map in a browser on this machine, a region drawn on
// it, cut with live progress.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "mapclip/clip_run.h"
#include "mapclip/commands.h"
#include "mapclip/host.h"
#include "mapclip/serve_platform.h"
#include "mapclip/serve_server.h"
#include "mapclip/text.h"

namespace mapclip::cli {
namespace {

struct ServeOptions {
    std::string map;
    std::string out = "cuts";  // the one folder cuts go to
    int port = 0;              // 0: a free one
    int cutPauseMs = 0;        // each cut's progress figures wait this long (for tests and demonstrations)
    bool open = false;         // open the page in the system's browser
};

// CLI11 binds each option to the field of o and writes it during parsing, so o must outlive the
// parse. The range checks run there too: RunServeCommand takes the port and the pause as already
// lying within their limits.
void AddServeOptions(CLI::App& command, ServeOptions& o, CommonFlags&) {
    command.description(
        "Show MAP in a browser on this machine: pan and zoom, search towns, postal codes and streets, draw a "
        "region (rectangle, polygon with holes, circle around a place), see the tiles it takes, and cut it "
        "into --out with live progress. The page's address holds a random token; the server listens on "
        "127.0.0.1 only. Ctrl-C stops it, cancelling a cut that still runs.");
    command.add_option("MAP", o.map, "the map, as folder and base name")->required();
    command.add_option("--out", o.out, "the one folder cuts go to (made when missing)")
        ->type_name("DIR")
        ->capture_default_str();
    command.add_option("--port", o.port, "the port to listen on (0: a free one)")
        ->type_name("N")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    command.add_flag("--open", o.open, "open the page in the system's browser");
    // Slow motion for tests and demonstrations: each progress figure of a
    // cut waits this many milliseconds.
    command.add_option("--cut-pause", o.cutPauseMs)->check(CLI::Range(0, 1000))->group("");
}

int RunServeCommand(const ServeOptions& o, Console& c) {
    // Failures here share one exit code, kExitFailed, and pass through ValidUtf8, since a message
    // may carry a path's raw bytes.
    auto fail = [&](const std::string& message) { return Fail(c, "serve", kExitFailed, ValidUtf8(message)); };
    std::string error;
    ServeSettings settings;
    if (!ParseMapArgument(o.map, true, settings.map, error)) return fail(error);
    // Must come before the separator test below: back() on an empty string is undefined.
    if (o.out.empty()) return fail("--out names no folder");
    settings.outFolder = o.out;
    if (!host::IsSeparator(settings.outFolder.back())) settings.outFolder += host::PreferredSeparator();
    std::error_code code;
    const std::filesystem::path out = host::FsPath(settings.outFolder);
    std::filesystem::create_directories(out, code);
    // The result of create_directories is not looked at; what counts is whether a folder is there
    // now. One that existed before passes, a plain file of that name does not.
    if (!std::filesystem::is_directory(out, code))
        return fail(host::DisplayPath(o.out) + ": cannot be made a folder for the cuts");
    // A starter set on the console takes precedence; StartProgramCopy is the fallback.
    settings.startChild = c.startChild ? c.startChild : StartProgramCopy;
    settings.cutPauseMs = o.cutPauseMs;

    CServeServer server;
    if (!server.Open(settings, error)) return fail(error);
    // A negative result means the port could not be taken. The address is printed only after this
    // has succeeded.
    if (server.Bind(o.port, error) < 0) return fail(error);
    c.out << "mapclip serve: " << ValidUtf8(settings.map.Display()) << " on this machine at\n\n    "
          << server.Address() << "\n\ncuts go to " << ValidUtf8(host::DisplayPath(settings.outFolder))
          << "; Ctrl-C stops the server\n"
          << std::flush;
    // A browser that does not open is only a warning: the address is already on the screen and
    // serving goes on.
    if (o.open && !OpenInBrowser(server.Address(), error))
        c.err << "mapclip serve: cannot open a browser (" << ValidUtf8(error)
              << "); open the address above\n";

    // Tied to the scope so that each return below ends the watch. It begins before the listener
    // thread starts, so a Ctrl-C during the start is noticed as well.
    struct InterruptWatch {
        InterruptWatch() { host::WatchInterrupt(true); }
        ~InterruptWatch() { host::WatchInterrupt(false); }
    } watch;
    // Set by the listener thread and read by the waiting loop, hence atomic. It lets the loop end
    // when Listen returns by itself, without a Ctrl-C.
    std::atomic<bool> ended{false};
    std::thread listener([&] {
        server.Listen();
        ended = true;
    });
    while (!host::Interrupted() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Read once, before Stop: ended becomes true after a Ctrl-C too, as soon as Listen returns, so
    // it cannot tell the two endings apart later.
    const bool interrupted = host::Interrupted();
    if (interrupted) c.err << "mapclip serve: stopping (a cut that runs is cancelled)\n" << std::flush;
    // Stop has to precede join. Listen holds its thread until the server ends, so joining first
    // would wait without end.
    server.Stop();
    listener.join();
    // Ctrl-C is the normal way out and gives kExitDone; a listener that ended on its own is
    // reported as a failure.
    if (!interrupted) return fail("the server stopped listening");
    c.err << "mapclip serve: stopped\n";
    return kExitDone;
}

}  // namespace

std::unique_ptr<CCommand> MakeServeCommand() {
    return MakeCommand<ServeOptions>("serve", AddServeOptions, RunServeCommand);
}

}  // namespace mapclip::cli
