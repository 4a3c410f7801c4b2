#include "mapclip/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include "io/file_helpers.h"
#include "mapclip/clip_run.h"
#include "mapclip/host.h"
#include "mapclip/text.h"

#ifndef MAPCLIP_CLI_VERSION
// Takes effect only when the build defines no version; --version then prints "mapclip unknown".
#define MAPCLIP_CLI_VERSION "unknown"
#endif

namespace mapclip::cli {

// Each subcommand is made by its own file, commands_NAME.cpp.
std::unique_ptr<CCommand> MakeClipCommand();
std::unique_ptr<CCommand> MakeInfoCommand();
std::unique_ptr<CCommand> MakeFindCommand();
std::unique_ptr<CCommand> MakeCheckCommand();
std::unique_ptr<CCommand> MakeRenderCommand();
std::unique_ptr<CCommand> MakeGenerateCommand();
std::unique_ptr<CCommand> MakeDemoCommand();
std::unique_ptr<CCommand> MakeServeCommand();

namespace {

// The subcommands, in the order --help lists them. A new command is a file
// of its own, its maker declared above and listed here.
constexpr CommandMaker kCommands[] = {MakeClipCommand,  MakeInfoCommand,   MakeFindCommand,
                                      MakeCheckCommand, MakeRenderCommand, MakeGenerateCommand,
                                      MakeDemoCommand,  MakeServeCommand};

constexpr const char* kFooter =
    "\nMaps are named by folder and base name: maps/europe stands for maps/europe.bin, .ov2, .ov1, .tns and "
    "the files beside them.\nExit codes: 0 done, 1 the data or the run failed, 2 usage, 130 cancelled with "
    "Ctrl-C.";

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
    AppendWide(wide, c);
    return "'" + WideToUtf8(wide) + "' (U+" + code + ")";
}

namespace {

// The edit distance of two words, a swap of neighbours counting as one
// step, so that "clpi" is one step from "clip".
size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b. Row 0 and
    // column 0 are the distances from an empty word, which are plain insertions or deletions, so
    // empty input needs no case of its own.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            // The three choices are dropping a character of a, adding one of b, and changing one
            // into the other, which is free when they are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // The swap builds on the prefixes two shorter on both sides, hence the test that i and
            // j are above 1. For "clpi" and "clip" the prefixes "cl" match at distance 0, so the
            // swap makes the whole distance 1 where two changes would make it 2.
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
    // Starts at 1 because argv[0] is the program. An empty argument is no option either, so it
    // ends the search and gives the same empty result as no command at all.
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

void AddVerbosity(CLI::App& command, CommonFlags& flags) {
    const bool json = command.get_option_no_throw("--json") != nullptr;
    command.add_flag("-q,--quiet", flags.quiet,
                     json ? "print nothing but errors and warnings (and the JSON asked for)"
                          : "print nothing but errors and warnings");
    command.add_flag("-v,--verbose", flags.verbose, "also say each step as it is taken, on standard error");
}

}  // namespace

// Returns false at the first argument that the narrow encoding cannot hold, with the message in
// error; narrow then holds just the arguments before it and must not be run. An empty wide list
// gives an empty narrow one.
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
            // Names each character reported for this argument by its code point, since it may be
            // one the screen cannot show or one that looks like another.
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
    // Each command declares its own options; every one takes --quiet and
    // --verbose, and the footer.
    CommonFlags flags;
    std::vector<std::unique_ptr<CCommand>> commands;
    std::vector<CLI::App*> subcommands;
    std::vector<std::string> names;
    for (const CommandMaker make : kCommands) {
        commands.push_back(make());
        CLI::App* command = app.add_subcommand(commands.back()->Name());
        commands.back()->AddOptions(*command, flags);
        command->footer(kFooter);
        command->allow_windows_style_options(false);
        AddVerbosity(*command, flags);
        subcommands.push_back(command);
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
    // The command the line names; the parse has made sure there is one.
    const auto chosen =
        std::find_if(subcommands.begin(), subcommands.end(), [](const CLI::App* s) { return s->parsed(); });
    if (chosen == subcommands.end()) return kExitUsage;
    CCommand& command = *commands[static_cast<size_t>(chosen - subcommands.begin())];
    if (flags.quiet && flags.verbose) {
        console.err << prefix << ": give either --quiet or --verbose, not both\n";
        return kExitUsage;
    }
    if (flags.noProgress || flags.quiet) console.progress = false;
    console.verbose = flags.verbose;
    // --quiet leaves standard output to the JSON asked for, or to nothing.
    std::ostream silent(nullptr);
    Console quietConsole{flags.quiet && !command.WritesJson() ? silent : console.out,
                         console.err,
                         console.progress,
                         console.loadClipMap,
                         false,
                         console.startChild,
                         console.watchParent};
    Console& c = flags.quiet ? quietConsole : console;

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
        return command.Run(c);
    } catch (const std::exception& e) {
        console.err << prefix << ": " << e.what() << "\n";
        return kExitFailed;
    }
}

}  // namespace mapclip::cli
