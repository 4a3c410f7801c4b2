#include "mapclip/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <vector>

#include "io/file_helpers.h"
#include "mapclip/clip_run.h"
#include "mapclip/host.h"
#include "mapclip/serve_command.h"
#include "mapclip/text.h"
#include "mapgen/sample_map.h"

#ifndef MAPCLIP_CLI_VERSION
#define MAPCLIP_CLI_VERSION "unknown"
#endif

namespace mapclip::cli {
namespace {

constexpr const char* kFooter =
    "\nMaps are named by folder and base name: maps/europe stands for maps/europe.bin, .ov2, .ov1, .tns and "
    "the "
    "files beside them.\nExit codes: 0 done, 1 the data or the run failed, 2 usage, 130 cancelled with "
    "Ctrl-C.";

void AddRegionOptions(CLI::App* command, RegionOptions& r) {
    command
        ->add_option(
            "--rect", r.rect,
            "the region as a rectangle in host coordinates, LEFT,TOP,RIGHT,BOTTOM (top above bottom)")
        ->type_name("L,T,R,B");
    command
        ->add_option("--bbox", r.bbox,
                     "the region as a bounding box in host coordinates, MINX,MINY,MAXX,MAXY, as map tools "
                     "write one: the same rectangle as --rect MINX,MAXY,MAXX,MINY")
        ->type_name("MINX,MINY,MAXX,MAXY");
    command
        ->add_option("--tiles", r.tiles, "the region as base tiles X0..X1 by Y0..Y1, both ranges inclusive")
        ->type_name("X0,Y0,X1,Y1");
    command
        ->add_option(
            "--polygon", r.polygon,
            "the region as closed rings of host coordinates: one x,y a line, rings separated by a blank "
            "line, '#' comments; or a GeoJSON file (it begins with '{'): a Polygon, MultiPolygon, or a "
            "Feature or FeatureCollection of them, positions in host coordinates. Inside by the even-odd "
            "rule over all rings, so inner rings are holes")
        ->type_name("FILE");
    command->add_flag(
        "--whole-tiles", r.wholeTiles,
        "take only the tiles wholly inside the region (the library's rectangle mode over the part of the "
        "region's bounding rectangle that the map covers); by default tiles crossing its edge are clipped");
}

}  // namespace

std::string CharacterWords(char32_t c) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string code;
    for (uint32_t v = static_cast<uint32_t>(c); v != 0 || code.size() < 4; v >>= 4)
        code.insert(code.begin(), kHex[v & 0xF]);
    const bool shown =
        c >= 0x20 && !(c >= 0x7F && c < 0xA0) && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF;
    if (!shown) return "U+" + code;
    std::wstring wide;
    if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
        wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        wide += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        wide += static_cast<wchar_t>(c);
    }
    return "'" + WideToUtf8(wide) + "' (U+" + code + ")";
}

namespace {

// The edit distance of two words, a swap of neighbours counting as one
// step, so that "clpi" is one step from "clip".
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The subcommand the arguments name: the first that is no option (the
// program itself takes only --help and --version). Empty when there is
// none.
std::string NamedCommand(int argc, const char* const* argv) {
    for (int k = 1; k < argc; ++k) {
        if (argv[k][0] != '-') return argv[k];
    }
    return {};
}

// What to say for a command that does not exist: the one meant, when one
// is near, else the list.
std::string UnknownCommand(const std::string& word, const std::vector<std::string>& commands) {
    std::string best;
    size_t bestDistance = 3;  // more than two steps away is no likely typing mistake
    for (const std::string& c : commands) {
        const size_t distance = c.rfind(word, 0) == 0 && word.size() >= 2 ? 0 : EditDistance(word, c);
        if (distance < bestDistance) best = c, bestDistance = distance;
    }
    std::string message = QuotedInput(word) + " is no command; ";
    if (!best.empty()) return message + "did you mean " + best + "?";
    message += "the commands are";
    for (size_t k = 0; k < commands.size(); ++k) message += (k ? ", " : " ") + commands[k];
    return message;
}

// A whole number from 0 to 2^64 - 1, digits only: no sign, no spaces.
bool ParseSeed(const std::string& text, uint64_t& seed) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        const auto digit = static_cast<uint64_t>(ch - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    seed = value;
    return true;
}

void AddVerbosity(CLI::App* command, bool& quiet, bool& verbose) {
    const bool json = command->get_option_no_throw("--json") != nullptr;
    command->add_flag("-q,--quiet", quiet,
                      json ? "print nothing but errors and warnings (and the JSON asked for)"
                           : "print nothing but errors and warnings");
    command->add_flag("-v,--verbose", verbose, "also say each step as it is taken, on standard error");
}

}  // namespace

bool NarrowArguments(const std::vector<std::wstring>& wide, std::vector<std::string>& narrow,
                     std::string& error) {
    narrow.clear();
    // The program's own path only names the program.
    if (!wide.empty()) narrow.emplace_back("mapclip");
    for (size_t k = 1; k < wide.size(); ++k) {
        std::string text;
        std::u32string unheld;
        if (!host::NarrowText(wide[k], text, unheld)) {
            error = "the argument '" + WideToUtf8(wide[k]) + "' holds " +
                    (unheld.size() == 1 ? "a character" : "characters") + " that this system's " +
                    host::NarrowEncoding() + " cannot hold: ";
            for (size_t i = 0; i < unheld.size(); ++i) error += (i ? ", " : "") + CharacterWords(unheld[i]);
            error +=
                ". Display names and paths reach the library in that code page and are never changed on "
                "the way; give them without " +
                std::string(unheld.size() == 1 ? "it" : "these characters");
            return false;
        }
        narrow.push_back(std::move(text));
    }
    return true;
}

int RunCli(int argc, const char* const* argv, Console& console) {
    CLI::App app{"mapclip: cut a region out of a tiled road map and write it as a map of the same structure.",
                 "mapclip"};
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("mapclip ") + MAPCLIP_CLI_VERSION);
    app.require_subcommand(1);
    // Options are written -x and --xx only. An argument that begins with a
    // slash is a path (a Unix-style absolute one, as wine hands them on),
    // never a Windows-style /option. Subcommands take this setting from the
    // app as they are added; the loop below sets it on each once more.
    app.allow_windows_style_options(false);
    bool noProgress = false;

    ClipOptions clip;
    CLI::App* clipCommand = app.add_subcommand("clip",
                                               "Cut a region out of SOURCE into TARGET through the library's "
                                               "ClipMap; with --config, several regions, "
                                               "each in a process of its own (--jobs at a time).");
    clipCommand
        ->add_option("SOURCE", clip.source, "the map to cut from, as folder and base name (maps/europe)")
        ->required();
    clipCommand->add_option("TARGET", clip.target,
                            "the cut-out map to write, as folder and base name (out/north)");
    AddRegionOptions(clipCommand, clip.region);
    clipCommand
        ->add_option("--around", clip.around,
                     "the region as a circle around a town's named point (see mapclip find): its name, or "
                     "NAME@POSTALCODE when several towns have it; with --radius")
        ->type_name("NAME");
    clipCommand
        ->add_option(
            "--radius", clip.radius,
            "the radius of --around: host units (15000), or base tiles of 1250 host units with a t (12t)")
        ->type_name("R");
    clipCommand
        ->add_option(
            "--config", clip.config,
            "cut several regions: a text file with one line per region, TARGET rect|tiles|polygon VALUE "
            "[DISPLAY NAME] or TARGET around NAME RADIUS [DISPLAY NAME]; polygon files are found beside it, "
            "targets from the current folder")
        ->type_name("FILE");
    clipCommand
        ->add_option(
            "--threshold", clip.threshold,
            "in clipped tiles keep the point and line records of this class and below (0 to 6). Whole "
            "tiles keep records up to class 6: the walk of a base tile ends at its first point or "
            "line record above class 6, so records of class 7 and above are carried by no cut")
        ->type_name("N")
        ->capture_default_str();
    clipCommand
        ->add_option("--name", clip.name,
                     "the cut-out map's display name (default: TARGET's base name; at most 63 bytes)")
        ->type_name("TEXT");
    clipCommand->add_flag("-O,--overwrite", clip.overwrite,
                          "replace the files of an existing target; the old cut stays until the new one is "
                          "complete, and stays as it was when the run fails or is cancelled");
    clipCommand->add_flag(
        "--verify", clip.verify,
        "after each clip the library finished, check the cut-out against SOURCE as 'mapclip check TARGET "
        "--source SOURCE' does, print its problems and say the verdict in the summary; exit code 1 when "
        "it finds one");
    clipCommand->add_flag("--json", clip.json,
                          "report as JSON on standard output: per cut the outcome, what each level and the "
                          "network file hold, the files written");
    clipCommand->add_flag("--no-progress", noProgress, "draw no progress bar, also on a terminal");
    clipCommand
        ->add_option("--jobs", clip.jobs,
                     "with --config: cut up to N regions at the same time, each in a process of its own; "
                     "each region's line is printed as it ends (one progress line for all on a terminal)")
        ->type_name("N")
        ->capture_default_str();
    // How the program runs one region of --jobs in a child process: the
    // end of standard input cancels, the report is one JSON object.
    clipCommand->add_flag("--job-report", clip.jobReport)->group("");
    clipCommand->add_flag("--progress-lines", clip.progressLines)->group("");
    clipCommand->add_option("--progress-pause", clip.progressPauseMs)->group("");

    InfoOptions info;
    CLI::App* infoCommand = app.add_subcommand(
        "info",
        "Show a map's levels (header, bounds, tile, town, street and record counts), its network file and "
        "side files.");
    infoCommand->add_option("MAP", info.map, "the map, as folder and base name")->required();
    infoCommand->add_flag("--json", info.json, "write the facts as JSON, for scripts");
    infoCommand->add_option("--tile-rect", info.tileRect,
                            "X,Y: print only the host rectangle (left, top, right, bottom) of base tile X,Y, "
                            "to draw a polygon over known tiles");

    FindOptions find;
    CLI::App* findCommand = app.add_subcommand(
        "find",
        "Find towns by the beginning of their name or by postal code, or a town's streets, with the map's "
        "own "
        "search (its lexicon and postal-code index, built beside the level when missing, as a clip does): "
        "each with its postal code, country, tile and host coordinates. Exit code 1 when nothing is found.");
    findCommand->add_option("MAP", find.map, "the map, as folder and base name")->required();
    findCommand->add_option("TEXT", find.text,
                            "list the towns whose names begin with TEXT, compared as the map compares names "
                            "(case ignored, umlauts and sharp s as written, accents like an apostrophe)");
    findCommand
        ->add_option("--streets", find.streets,
                     "list the streets of --town that begin with TEXT (\"\" lists every street of the town)")
        ->type_name("TEXT");
    findCommand
        ->add_option("--town", find.town,
                     "the town of --streets: its name (or the beginning of it), NAME@POSTALCODE when several "
                     "towns have it")
        ->type_name("NAME");
    findCommand->add_option("--postal", find.postal, "list the towns whose postal code begins with CODE")
        ->type_name("CODE");
    findCommand->add_option("--level", find.level, "the level to search")
        ->check(CLI::IsMember({"bin", "ov2", "ov1"}))
        ->capture_default_str();
    findCommand->add_option("--limit", find.limit, "list at most N (the count of all is told); 0: no limit")
        ->type_name("N")
        ->capture_default_str();
    findCommand->add_flag("--json", find.json, "write the answer as JSON, for scripts");

    CheckOptions check;
    CLI::App* checkCommand = app.add_subcommand(
        "check",
        "Check every property of a map's level files, row indexes, lexicon, postal-code index and network "
        "file; each problem is printed with its file and place. Exit code 1 on any problem.");
    checkCommand->add_option("MAP", check.map, "the map, as folder and base name")->required();
    checkCommand->add_option("--source", check.source, "also compare MAP with the map it was cut from")
        ->type_name("SOURCE");
    checkCommand->add_flag("--json", check.json,
                           "report as one JSON document on standard output: the map, its kind (source or "
                           "cut-out), the verdict, and every problem and note with its file, byte offset, "
                           "what was expected, what was found and the message; the exit code is the same");
    checkCommand->add_flag("--no-progress", noProgress, "draw no progress bar, also on a terminal");

    RenderOptionsCli render;
    CLI::App* renderCommand = app.add_subcommand(
        "render",
        "Draw a map as an SVG picture: areas, roads by class, towns (labelled as space allows, the most "
        "important first), the tile grid and, when given, a region with the tiles it takes whole or clips; "
        "a title, axis ticks in host coordinates, a scale bar and a legend. With --source, a cut-out is "
        "drawn inside the frame of the map it was cut from.");
    renderCommand->add_option("MAP", render.map, "the map, as folder and base name")->required();
    renderCommand->add_option("-o,--output", render.output, "the SVG file to write")
        ->required()
        ->type_name("FILE.svg");
    renderCommand
        ->add_option("--level", render.level,
                     "the level to draw; auto: the overview levels when a base tile would be less than 8 "
                     "pixels wide, as maps choose by scale, else the base level")
        ->check(CLI::IsMember({"auto", "bin", "ov2", "ov1"}))
        ->capture_default_str();
    renderCommand
        ->add_option(
            "--view", render.view,
            "draw only this part: a host rectangle L,T,R,B, base tiles tiles:X0,Y0,X1,Y1, or a place "
            "and a radius NAME[@POSTALCODE]:RADIUS (as --around and --radius take them)")
        ->type_name("VIEW");
    renderCommand->add_option("--max-class", render.maxClass, "draw no line above this class (0 to 15)")
        ->check(CLI::Range(0, 15))
        ->type_name("N");
    renderCommand
        ->add_option(
            "--max-size", render.maxSizeMiB,
            "keep the picture below this many MiB: when it would be larger, minor lines, the shading "
            "of the region's tiles, the tile grid and the dots of unlabelled towns are left out, in that "
            "order, and the "
            "summary says so; 0: draw everything")
        ->type_name("MIB")
        ->capture_default_str();
    renderCommand
        ->add_option(
            "--source", render.source,
            "the map MAP was cut from: drawn beneath it, veiled, in a frame that covers both, so that "
            "what the cut kept and what it left out show; the region is placed on its grid")
        ->type_name("SOURCE");
    AddRegionOptions(renderCommand, render.region);
    renderCommand
        ->add_option("--width", render.width,
                     "the map panel's width in pixels; the title, axes and legend lie around it")
        ->capture_default_str();
    renderCommand->add_flag("-O,--overwrite", render.overwrite, "replace an existing picture");

    GenerateOptions generate;
    CLI::App* generateCommand = app.add_subcommand(
        "generate", "Write a synthetic sample map, the same bytes for the same options everywhere.");
    generateCommand->add_option("TARGET", generate.target, "the map to write, as folder and base name")
        ->required();
    generateCommand
        ->add_option("--size", generate.size,
                     "small (12 towns), medium (200), large (3000) or largest (52000 towns, 50 lanes a land "
                     "tile, no names: a base level of about 1.85 GiB)")
        ->check(CLI::IsMember({"small", "medium", "large", "largest"}))
        ->capture_default_str();
    generateCommand
        ->add_option("--seed", generate.seed,
                     "the seed of the random choices, a whole number from 0 to 2^64 - 1")
        ->type_name("N")
        ->capture_default_str();
    generateCommand
        ->add_option("--towns", generate.towns,
                     "this many towns in place of --size's (1 to 100000); the map grows with them")
        ->check(CLI::Range(1u, mapgen::kMaxSampleTowns))
        ->type_name("N");
    generateCommand
        ->add_option("--lanes", generate.lanes,
                     "this many named lanes more in every land tile (0 to 200), for maps of real "
                     "density. Measured: --towns 2000 --lanes 8 writes 17 MB in about 6 s with "
                     "0.5 GB of memory, --towns 6000 --lanes 16 100 MB in about 30 s with 3 GB; the "
                     "map is built in memory, about 30 times its size")
        ->check(CLI::Range(0u, mapgen::kMaxSampleLanesPerTile))
        ->type_name("N");
    generateCommand->add_flag("-O,--overwrite", generate.overwrite, "replace the files of an existing map");
    generateCommand->add_flag("--no-progress", noProgress, "draw no progress bar, also on a terminal");

    DemoOptions demo;
    CLI::App* demoCommand = app.add_subcommand(
        "demo",
        "Generate the sample map, clip a polygon region out of it, check the cut-out and draw both as SVG.");
    demoCommand->add_option("DIR", demo.folder, "the folder to work in")->capture_default_str();
    demoCommand->add_flag("-O,--overwrite", demo.overwrite, "replace an earlier demo in DIR");
    demoCommand->add_flag("--no-progress", noProgress, "draw no progress bar, also on a terminal");

    ServeOptions serve;
    CLI::App* serveCommand = AddServeCommand(app, serve);

    bool quiet = false, verbose = false;
    std::vector<std::string> names;
    for (CLI::App* command : {clipCommand, infoCommand, findCommand, checkCommand, renderCommand,
                              generateCommand, demoCommand, serveCommand}) {
        command->footer(kFooter);
        command->allow_windows_style_options(false);
        AddVerbosity(command, quiet, verbose);
        names.push_back(command->get_name());
    }

    // A command that does not exist is told with the one likely meant.
    const std::string named = NamedCommand(argc, argv);
    if (!named.empty() && std::find(names.begin(), names.end(), named) == names.end()) {
        console.err << "mapclip: " << ValidUtf8(host::DisplayPath(UnknownCommand(named, names))) << "\n";
        return kExitUsage;
    }
    const std::string prefix = named.empty() ? "mapclip" : "mapclip " + named;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11's messages repeat arguments as given, in narrow text; the
        // screen takes UTF-8.
        if (e.get_exit_code() == 0) {
            std::ostringstream out, err;
            app.exit(e, out, err);
            console.out << ValidUtf8(host::DisplayPath(out.str()));
            console.err << ValidUtf8(host::DisplayPath(err.str()));
            return kExitDone;
        }
        // The same prefix as the commands' own messages.
        console.err << prefix << ": " << ValidUtf8(host::DisplayPath(e.what())) << " (see " << prefix
                    << " --help)\n";
        return kExitUsage;
    }
    if (quiet && verbose) {
        console.err << prefix << ": give either --quiet or --verbose, not both\n";
        return kExitUsage;
    }
    if (generateCommand->parsed() && !ParseSeed(generate.seed, generate.seedValue)) {
        console.err << prefix << ": --seed " << ValidUtf8(host::DisplayPath(generate.seed))
                    << " is no seed: give a whole number from 0 to 18446744073709551615\n";
        return kExitUsage;
    }
    find.streetsGiven = findCommand->count("--streets") > 0;
    render.maxClassGiven = renderCommand->count("--max-class") > 0;
    clip.jobsGiven = clipCommand->count("--jobs") > 0;
    if (noProgress || quiet) console.progress = false;
    console.verbose = verbose;
    // --quiet leaves standard output to the JSON asked for, or to nothing.
    std::ostream silent(nullptr);
    const bool json = (clipCommand->parsed() && clip.json) || (infoCommand->parsed() && info.json) ||
                      (checkCommand->parsed() && check.json) || (findCommand->parsed() && find.json);
    Console quietConsole{quiet && !json ? silent : console.out,
                         console.err,
                         console.progress,
                         console.loadClipMap,
                         false,
                         console.startChild,
                         console.watchParent};
    Console& c = quiet ? quietConsole : console;

    // The level reader's own diagnostics (the system's text of a failed
    // mapping) go to the debugger on Windows; here too they would only
    // repeat, without the file's name, what the commands report.
    struct SinkGuard {
        DiagnosticSink previous = SetDiagnosticSink([](const std::wstring&) {});
        ~SinkGuard() { SetDiagnosticSink(previous); }
    } sinkGuard;
    // The commands report failures as exit codes; what escapes them (no
    // memory, say) still ends the program with a message, not an abort.
    try {
        if (clipCommand->parsed()) return RunClipCommand(clip, c);
        if (infoCommand->parsed()) return RunInfoCommand(info, c);
        if (findCommand->parsed()) return RunFindCommand(find, c);
        if (checkCommand->parsed()) return RunCheckCommand(check, c);
        if (renderCommand->parsed()) return RunRenderCommand(render, c);
        if (generateCommand->parsed()) return RunGenerateCommand(generate, c);
        if (demoCommand->parsed()) return RunDemoCommand(demo, c);
        if (serveCommand->parsed()) return RunServeCommand(serve, c);
    } catch (const std::exception& e) {
        console.err << prefix << ": " << e.what() << "\n";
        return kExitFailed;
    }
    return kExitUsage;
}

}  // namespace mapclip::cli
