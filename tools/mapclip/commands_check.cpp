// mapclip check: every property of a map's files, on their own or against
// the map a cut-out was cut from.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "mapclip/check_report.h"
#include "mapclip/clip_run.h"
#include "mapclip/commands.h"
#include "mapclip/progress.h"

namespace mapclip::cli {
namespace {

// Checks one map's files, alone or against the map it was cut from, and turns the findings into a
// report and an exit code. The parser fills the options; the run function then resolves both map
// arguments before any checking starts, and prints the finished report as JSON or as text. The
// report goes to the out stream while errors, the mismatch warning and the progress bar use err,
// so with --json the document is not mixed with them. The exit code rests on the error count
// alone, whatever the format.
struct CheckOptions {
    std::string map, source;
    bool json = false;  // the report as one JSON document on out
};

void AddCheckOptions(CLI::App& command, CheckOptions& check, CommonFlags& flags) {
    command.description(
        "Check every property of a map's level files, row indexes, lexicon, postal-code index and network "
        "file; each problem is printed with its file and place. Exit code 1 on any problem.");
    command.add_option("MAP", check.map, "the map, as folder and base name")->required();
    command.add_option("--source", check.source, "also compare MAP with the map it was cut from")
        ->type_name("SOURCE");
    command.add_flag("--json", check.json,
                     "report as one JSON document on standard output: the map, its kind (source or "
                     "cut-out), the verdict, and every problem and note with its file, byte offset, "
                     "what was expected, what was found and the message; the exit code is the same");
    AddNoProgress(command, flags);
}

int RunCheckCommand(const CheckOptions& o, Console& c) {
    std::string error;
    MapPath map, source;
    TidyBeside(o.map, "check", c);
    if (!ParseMapArgument(o.map, true, map, error)) return Fail(c, "check", kExitFailed, error);
    // An empty --source counts as not given. The source path then stays default-constructed, which
    // is why the calls below get a null pointer instead of its address.
    if (!o.source.empty() && !ParseMapArgument(o.source, true, source, error))
        return Fail(c, "check", kExitFailed, "--source: " + error);
    // A source that is not the map the cut was made from is said first:
    // every problem that follows may come of it.
    const std::string mismatch = o.source.empty() ? std::string() : SourceMismatchWords(map, source);
    // Only a warning: the check still runs, and the mismatch by itself does not change the exit
    // code.
    if (!mismatch.empty()) c.err << "mapclip check: warning: " << mismatch << "\n";
    check::Report report;
    {
        // The inner block ends the bar's life before the report is printed; the report is declared
        // outside so that it outlives the block.
        CProgressBar bar(c.err, c.progress, "");
        report = RunMapCheck(map, o.source.empty() ? nullptr : &source,
                             [&](int figure, const char* stage) { bar.Show(figure, stage); });
    }
    const size_t problems = report.ErrorCount();
    if (o.json) {
        PrintCheckReportJson(map, o.source.empty() ? nullptr : &source, report, c.out);
        return problems == 0 ? kExitDone : kExitFailed;
    }
    PrintCheckReport(report, c.out);
    const std::string against = o.source.empty() ? "" : " (against " + source.Display() + ")";
    if (problems == 0) {
        c.out << map.Display()
              << ": no problems found in the three levels, their row indexes, the lexicon and "
                 "postal codes, and the network file"
              << against << "\n";
        return kExitDone;
    }
    c.out << map.Display() << ": " << problems << (problems == 1 ? " problem" : " problems") << against
          << "\n";
    return kExitFailed;
}

}  // namespace

std::unique_ptr<CCommand> MakeCheckCommand() {
    return MakeCommand<CheckOptions>("check", AddCheckOptions, RunCheckCommand);
}

}  // namespace mapclip::cli
