// The subcommands of mapclip, each with its options as parsed from the
// command line. Every command returns the program's exit code (0 done, 1
// the data or the run failed, 2 usage) and writes its report to out and
// its errors to err.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "mapclip.h"
#include "mapclip/child_process.h"
#include "mapclip/clip_run.h"
#include "mapclip/map_files.h"
#include "mapclip/region_options.h"
#include "mapgen/sample_map.h"

namespace mapclip::cli {

// Finds the library's ClipMap; null with the reason in error.
using ClipMapLoader = ClipMapFunction (*)(std::string& error);

struct Console {
    std::ostream& out;
    std::ostream& err;
    bool progress = false;  // draw a progress bar on err
    ClipMapLoader loadClipMap = nullptr;
    bool verbose = false;  // say each step on err
    // Starts a copy of the program for each region of --config (so that
    // every run of the library has a process of its own). Null: the
    // regions are cut one after the other in this process.
    ChildStarter startChild = nullptr;
    // In such a child: makes the end of its standard input cancel the run
    // (CancelWhenInputEnds). Null: nothing watches.
    void (*watchParent)() = nullptr;
};

struct RegionOptions {
    std::string rect, bbox, tiles, polygon;
    bool wholeTiles = false;
    bool Given() const { return !rect.empty() || !bbox.empty() || !tiles.empty() || !polygon.empty(); }
    // How many of --rect, --bbox, --tiles and --polygon are given; the
    // region of the last one given in input.
    int Chosen(RegionInput& input) const {
        int given = 0;
        if (!rect.empty()) input = {RegionKind::Rect, rect, {}}, ++given;
        if (!bbox.empty()) input = {RegionKind::Bbox, bbox, {}}, ++given;
        if (!tiles.empty()) input = {RegionKind::Tiles, tiles, {}}, ++given;
        if (!polygon.empty()) input = {RegionKind::Polygon, polygon, {}}, ++given;
        return given;
    }
};

struct ClipOptions {
    std::string source, target, config, name;
    RegionOptions region;
    std::string around, radius;  // --around NAME[@CODE] --radius R: a circle around a town
    int32_t threshold = kDefaultThreshold;
    bool overwrite = false;
    bool verify = false;     // check each cut-out against the source
    bool json = false;       // the report as JSON on out
    int jobs = 1;            // with --config: regions cut at the same time, each in a child process
    bool jobsGiven = false;  // --jobs was given
    bool jobReport = false;  // this process is one such child: see clip_jobs.h
    // Such a child writes its figures as lines on stderr, each waiting
    // progressPauseMs (CProgressBar::WriteLines).
    bool progressLines = false;
    int progressPauseMs = 0;
};

struct InfoOptions {
    std::string map;
    bool json = false;
    std::string tileRect;  // "X,Y": only the host rectangle of that base tile
};

struct FindOptions {
    std::string map, text;
    std::string streets, town;  // --streets TEXT --town NAME[@CODE]
    bool streetsGiven = false;  // --streets was given, perhaps as "": every street of the town
    std::string postal;
    std::string level = "bin";
    int limit = 20;  // 0: no limit
    bool json = false;
};

struct CheckOptions {
    std::string map, source;
    bool json = false;  // the report as one JSON document on out
};

struct RenderOptionsCli {
    std::string map, output, level = "auto";  // auto: chosen by the picture's scale
    std::string source;                       // the map MAP was cut from, drawn beneath it
    RegionOptions region;
    std::string view;   // "L,T,R,B", "tiles:X0,Y0,X1,Y1" or "NAME[@CODE]:RADIUS": only that part
    int maxClass = 15;  // lines above this class are not drawn
    bool maxClassGiven = false;
    double maxSizeMiB = 4;  // a larger picture is simplified; 0: never
    int width = 1200;
    bool overwrite = false;
};

struct GenerateOptions {
    std::string target, size = "small";
    std::string seed = "1";  // as given: a whole number from 0 to 2^64 - 1
    uint64_t seedValue = 1;  // its value, once the command line has read it
    bool overwrite = false;
    uint32_t towns = 0;  // nonzero: this many towns, in place of --size's
    uint32_t lanes = 0;  // nonzero: named lanes more in every land tile, in place of --size's
};

struct ServeOptions {
    std::string map;
    std::string out = "cuts";  // the one folder cuts go to
    int port = 0;              // 0: a free one
    int cutPauseMs = 0;        // each cut's progress figures wait this long (for tests and demonstrations)
    bool open = false;         // open the page in the system's browser
};

struct DemoOptions {
    std::string folder = "mapclip-demo";
    bool overwrite = false;
};

int RunClipCommand(const ClipOptions& options, Console& console);
int RunInfoCommand(const InfoOptions& options, Console& console);
int RunFindCommand(const FindOptions& options, Console& console);
int RunCheckCommand(const CheckOptions& options, Console& console);
int RunRenderCommand(const RenderOptionsCli& options, Console& console);
int RunGenerateCommand(const GenerateOptions& options, Console& console);
int RunDemoCommand(const DemoOptions& options, Console& console);
int RunServeCommand(const ServeOptions& options, Console& console);

// The options of each --size of generate.
bool SampleSizeOptions(const std::string& size, mapgen::SampleMapOptions& options);

}  // namespace mapclip::cli
