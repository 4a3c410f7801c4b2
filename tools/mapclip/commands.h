// The subcommands of mapclip: what each is given to run and the shape
// every one has. Every command returns the program's exit code (0 done, 1
// the data or the run failed, 2 usage) and writes its report to out and
// its errors to err.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "mapclip.h"
#include "mapclip/child_process.h"
#include "mapclip/clip_run.h"
#include "mapclip/map_files.h"
#include "mapclip/region_options.h"

namespace CLI {
class App;
}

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

// The flags RunCli reads itself, whichever command is run.
struct CommonFlags {
    bool quiet = false;       // -q: standard output only for the JSON asked for
    bool verbose = false;     // -v: each step said on err
    bool noProgress = false;  // --no-progress, of the commands that draw a progress bar
};

// One subcommand, as RunCli sees it: the word that names it, its options
// declared on the subcommand CLI11 makes for it, and its run once the
// command line is parsed.
class CCommand {
public:
    explicit CCommand(std::string name) : m_name(std::move(name)) {}
    virtual ~CCommand() = default;
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

    const std::string& Name() const { return m_name; }
    // Describes the command and declares its options on command.
    virtual void AddOptions(CLI::App& command, CommonFlags& flags) = 0;
    // Whether the parsed options ask for a JSON report on out, which
    // --quiet leaves standing.
    virtual bool WritesJson() const = 0;
    // The exit code.
    virtual int Run(Console& console) = 0;

private:
    std::string m_name;
};

// A command whose options are one struct: a function binds them to it as
// it declares them, another runs the command with what was parsed. When
// the struct has a json member, the command writes JSON when it is set.
template <class Options>
class CCommandOf final : public CCommand {
public:
    using Declarer = void (*)(CLI::App& command, Options& options, CommonFlags& flags);
    using Runner = int (*)(const Options& options, Console& console);
    CCommandOf(std::string name, Declarer declare, Runner run)
        : CCommand(std::move(name)), m_declare(declare), m_run(run) {}

    void AddOptions(CLI::App& command, CommonFlags& flags) override { m_declare(command, m_options, flags); }
    bool WritesJson() const override {
        if constexpr (requires(const Options& o) { o.json; })
            return m_options.json;
        else
            return false;
    }
    int Run(Console& console) override { return m_run(m_options, console); }

private:
    Options m_options;
    Declarer m_declare;
    Runner m_run;
};

template <class Options>
std::unique_ptr<CCommand> MakeCommand(std::string name, typename CCommandOf<Options>::Declarer declare,
                                      typename CCommandOf<Options>::Runner run) {
    return std::make_unique<CCommandOf<Options>>(std::move(name), declare, run);
}

// Each subcommand lives in a file of its own, commands_NAME.cpp, which
// holds its options, declares them and runs it, and gives RunCli's table
// (cli.cpp) a maker of this type.
using CommandMaker = std::unique_ptr<CCommand> (*)();

// Says "mapclip COMMAND: message" on err and returns code.
int Fail(Console& console, const char* command, int code, const std::string& message);

// --rect, --bbox, --tiles, --polygon and --whole-tiles, of the commands
// that take a region.
void AddRegionOptions(CLI::App& command, RegionOptions& region);
// --no-progress, of the commands that draw a progress bar.
void AddNoProgress(CLI::App& command, CommonFlags& flags);

// Staging folders that earlier runs left beside the map argument names: an
// interrupted placement finished or rolled back, a stale folder removed,
// each said as a note of command.
void TidyBeside(const std::string& argument, const char* command, Console& console);

}  // namespace mapclip::cli
