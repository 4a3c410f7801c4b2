/*
 * Runs every cut as a child process and keeps its state for the page's requests. Start checks a
 * request, writes its rings to a polygon file, launches the child and gives the cut a follower
 * thread. That thread runs Follow, which polls the child, turns its progress lines into a figure
 * and finally takes the result from the JSON report. Requests read or await the state under one
 * mutex, which the follower takes to publish changes, while a cancel is a flag the follower passes
 * on. Cuts are not taken off the list, and the destructor joins every follower.
 */
#include "mapclip/serve_cuts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "mapclip/clip_jobs.h"
#include "mapclip/host.h"
#include "mapclip/serve_region.h"
#include "mapclip/staging.h"
#include "mapclip/text.h"

namespace mapclip::cli {

namespace {

// How often a cut's child is looked at.
constexpr auto kFollowInterval = std::chrono::milliseconds(20);

// Drops each '\r', wherever it stands, so that Follow can split text with Windows line ends on
// '\n' alone.
std::string WithoutCarriageReturns(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

}  // namespace

// Start fills id, name, request, rings and polygonFile before the follower thread exists, and
// nothing writes them afterwards, so the follower reads them without the mutex. Once it runs, only
// the follower uses child. The list holds a Cut by unique_ptr, which keeps its address fixed for
// the follower's reference.
struct CCutList::Cut {
    int id = 0;
    std::string name;
    ClipRequest request;
    std::vector<Ring> rings;
    std::string polygonFile;
    std::unique_ptr<CChildProcess> child;
    // Must be joined before the Cut is destroyed, since destroying a joinable std::thread
    // terminates the program.
    std::thread follower;
    mutable std::atomic<bool> cancel{false};  // asked by the page or at the server's end
    // Under the list's mutex:
    std::string state = "running";
    int32_t figure = 0;
    // Goes up with each published change; a reader hands the value it saw to WaitForChange to
    // learn of the next one.
    uint64_t version = 0;
    int exitCode = -1;
    std::string line, messages;
    nlohmann::json report;
};

bool CheckTargetName(const std::string& name, std::string& error) {
    if (name.empty()) {
        error = "the target needs a name";
        return false;
    }
    if (name.size() > kMaxTargetName) {
        error = "the target's name is longer than " + std::to_string(kMaxTargetName) + " bytes";
        return false;
    }
    // Read as unsigned, so that bytes from 0x80 up, as in UTF-8 names, pass; as negative chars
    // they would fall under the 0x20 test.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f ||
            std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
            error =
                "the target's name is a file name in the out folder: no folders, and none of / \\ : * ? \" < "
                "> |";
            return false;
        }
    }
    // front and back need a name that is not empty, which the first test ensures. "." and ".." are
    // refused here too, while "town.v2" passes. Windows drops trailing dots and spaces, so such a
    // name would reach another file.
    if (name.front() == '.' || name.front() == ' ' || name.back() == ' ' || name.back() == '.') {
        error = "the target's name may not begin with a dot or a space, nor end with one";
        return false;
    }
    return true;
}

CCutList::CCutList(ChildStarter startChild, MapPath source, SourceFacts facts, std::string outFolder,
                   std::string workFolder, int pauseMs)
    : m_startChild(startChild),
      m_source(std::move(source)),
      m_facts(std::move(facts)),
      m_outFolder(std::move(outFolder)),
      m_workFolder(std::move(workFolder)),
      m_pauseMs(pauseMs) {}

CCutList::~CCutList() {
    CancelAll();
}

// The refusal's status is 400 for bad input, 409 for a conflict or a failed clip check, 503 once
// CancelAll has begun, and 500 when preparing the target, writing the polygon file or starting the
// child fails. id is set only on success.
bool CCutList::Start(const std::vector<Ring>& rings, const std::string& targetName,
                     const std::string& visibleName, int32_t threshold, bool overwrite, int& id,
                     CutRefusal& refusal) {
    refusal = CutRefusal{};
    std::string error;
    if (!CheckTargetName(targetName, error)) {
        refusal = {400, error};
        return false;
    }
    if (threshold < 0 || threshold > kMaxThreshold) {
        refusal = {400, "the threshold is a record class from 0 to " + std::to_string(kMaxThreshold)};
        return false;
    }
    auto cut = std::make_unique<Cut>();
    cut->name = targetName;
    ClipRequest& r = cut->request;
    r.source = m_source;
    r.threshold = threshold;
    // The name is appended as it stands, so m_outFolder has to end with a separator.
    if (!ParseMapArgument(m_outFolder + targetName, false, r.target, error)) {
        refusal = {400, error};
        return false;
    }
    r.visibleName = visibleName.empty() ? targetName : visibleName;
    if (!CRegion::FromRings(rings, r.region, error)) {
        refusal = {400, "region: " + error};
        return false;
    }
    // The region's own form of the rings is kept, so the polygon file and DoneTarget both give
    // what the region holds rather than what was passed in.
    cut->rings = r.region.Rings();
    r.regionText = "polygon drawn in mapclip serve";

    // Held until Start returns: two requests for one target cannot both pass the check for a
    // running cut, and CancelAll finds a new cut either absent or with its thread in place.
    // Readers of the list wait meanwhile.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closing) {
        refusal = {503, "the server is stopping"};
        return false;
    }
    for (const auto& other : m_cuts) {
        if (other->state == "running" && other->name == targetName) {
            refusal = {409, "a cut into " + targetName + " is running; wait for it or cancel it"};
            return false;
        }
    }
    // Another process (mapclip or any host of the library) writing the
    // target holds its lock; the child would be refused the same way.
    if (TargetLockHeld(r.target)) {
        refusal = {409, r.target.Display() + ": another run holds the target's lock"};
        return false;
    }
    if (CheckClipRequest(r, m_facts, overwrite, error) != kExitDone) {
        refusal = {409, error};
        return false;
    }
    if (!PrepareTarget(r, error)) {
        refusal = {500, error};
        return false;
    }
    // An id is not given out twice; a failure below leaves a gap in the numbers.
    cut->id = m_nextId++;
    cut->polygonFile = m_workFolder + "cut-" + std::to_string(cut->id) + ".poly";
    {
        // Binary mode keeps the line ends as '\n'. The enclosing block closes the file before the
        // child is started, and the flush brings a failed write to light while the cut can still
        // be refused.
        std::ofstream file(host::FsPath(cut->polygonFile), std::ios::binary | std::ios::trunc);
        file << PolygonText(cut->rings);
        if (!file.flush()) {
            refusal = {500, host::DisplayPath(cut->polygonFile) + ": cannot write the region's file"};
            return false;
        }
    }
    r.input = {RegionKind::Polygon, cut->polygonFile, {}};
    ClipOptions options;
    options.overwrite = overwrite;
    options.verify = true;
    std::vector<std::string> args = JobArguments(r, options, false);
    // The first four arguments keep their places and the progress options go right behind them, so
    // JobArguments must return at least four. The pause is inserted at 5 because the line before
    // has just filled 4.
    args.insert(args.begin() + 4, "--progress-lines");
    if (m_pauseMs > 0) args.insert(args.begin() + 5, "--progress-pause=" + std::to_string(m_pauseMs));
    cut->child = m_startChild(args, error);
    // No follower exists yet to remove the polygon file, so this path does it.
    if (!cut->child) {
        std::error_code ignored;
        std::filesystem::remove(host::FsPath(cut->polygonFile), ignored);
        refusal = {500, "cannot start a process to cut it: " + error};
        return false;
    }
    id = cut->id;
    // Taken before the move: moving the unique_ptr empties cut but leaves the Cut itself where it
    // is.
    Cut& started = *cut;
    m_cuts.push_back(std::move(cut));
    ++m_version;
    started.follower = std::thread([this, &started] { Follow(started); });
    return true;
}

// Body of a cut's follower thread. It works without the mutex except to publish, so a slow child
// does not hold up the page's requests.
void CCutList::Follow(Cut& cut) {
    size_t seen = 0;
    bool cancelSent = false;
    const std::string prefix = kProgressLinePrefix;
    for (;;) {
        // Asked before the output is read, so that after the child has ended the loop still makes
        // one full pass over what it wrote.
        const bool running = cut.child->Running();
        if (cut.cancel && !cancelSent) {
            cut.child->Cancel();
            cancelSent = true;
        }
        const std::string err = cut.child->ErrorsSoFar();
        int32_t figure = -1;
        // Only complete lines are taken; a partial one stays behind seen until its '\n' arrives.
        // Of several figures in one pass the last wins, and a figure that is no number is passed
        // over.
        for (size_t end; (end = err.find('\n', seen)) != std::string::npos; seen = end + 1) {
            const std::string_view line(err.data() + seen, end - seen);
            if (line.substr(0, prefix.size()) == prefix) {
                try {
                    figure = std::stoi(std::string(line.substr(prefix.size())));
                } catch (const std::exception&) {
                }
            }
        }
        if (figure >= 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            cut.figure = std::clamp(figure, 0, 100);
            ++cut.version;
            m_changed.notify_all();
        }
        if (!running) break;
        std::this_thread::sleep_for(kFollowInterval);
    }
    ChildEnd end = cut.child->Finish();
    // The messages of the run, without its progress lines.
    std::string messages;
    const std::string err = WithoutCarriageReturns(end.err);
    // A last line without '\n' is taken up to the end of the text and gains one in messages.
    for (size_t start = 0; start < err.size();) {
        size_t stop = err.find('\n', start);
        if (stop == std::string::npos) stop = err.size();
        const std::string line = err.substr(start, stop - start);
        if (line.rfind(prefix, 0) != 0) messages += line + "\n";
        start = stop + 1;
    }
    // With exceptions turned off, output that is not JSON gives a discarded value, which fails the
    // is_object test below.
    const nlohmann::json report = nlohmann::json::parse(end.out, nullptr, false);
    std::error_code ignored;
    std::filesystem::remove(host::FsPath(cut.polygonFile), ignored);

    std::lock_guard<std::mutex> lock(m_mutex);
    cut.messages = ValidUtf8(messages);
    // The exit code in the report takes precedence over the process's own, which counts only when
    // there is no usable report.
    if (report.is_object() && report.contains("exit_code") && report["exit_code"].is_number_integer()) {
        cut.exitCode = report["exit_code"].get<int>();
        if (report.contains("cut")) cut.report = report["cut"];
        if (report.contains("line") && report["line"].is_string())
            cut.line = report["line"].get<std::string>();
    } else {
        cut.exitCode = end.exitCode;
        cut.messages += "the process that cut it ended (" + end.how + ") without a report\n";
    }
    // Tested before the cancel flag: a cancel that came too late leaves a finished cut "done".
    // With the flag set, any other ending counts as cancelled, not failed.
    if (cut.exitCode == kExitDone) {
        cut.state = "done";
        cut.figure = 100;
    } else if (cut.exitCode == kExitInterrupted || cut.cancel) {
        cut.state = "cancelled";
    } else {
        cut.state = "failed";
    }
    ++cut.version;
    ++m_version;
    m_changed.notify_all();
}

// The caller holds m_mutex. Texts go through ValidUtf8 because nlohmann's dump throws on invalid
// UTF-8 by default.
nlohmann::json CCutList::StateOf(const Cut& cut) {
    nlohmann::json s;
    s["id"] = cut.id;
    s["target"] = cut.name;
    s["name"] = ValidUtf8(cut.request.visibleName);
    s["threshold"] = cut.request.threshold;
    s["state"] = cut.state;
    s["figure"] = cut.figure;
    s["stage"] = cut.state == "running" ? std::string(cut.cancel ? "cancelling" : ProgressStage(cut.figure))
                                        : cut.state;
    if (cut.state != "running") {
        s["exit_code"] = cut.exitCode;
        s["line"] = ValidUtf8(cut.line);
        s["messages"] = cut.messages;
        s["cut"] = cut.report;
    }
    return s;
}

// The caller holds m_mutex. The pointer stays good after unlocking, as cuts are not removed, but
// the state fields still need the lock.
const CCutList::Cut* CCutList::Find(int id) const {
    for (const auto& cut : m_cuts)
        if (cut->id == id) return cut.get();
    return nullptr;
}

// Only sets the flag, which is mutable because Find returns a const Cut; the follower acts on it
// at its next pass. A cut that has ended also answers true and keeps its state.
bool CCutList::Cancel(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Cut* cut = Find(id);
    if (!cut) return false;
    cut->cancel = true;
    return true;
}

// State and version are read under one lock, so a change after this call is sure to differ from
// the version returned.
bool CCutList::StateJson(int id, nlohmann::json& state, uint64_t& version) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Cut* cut = Find(id);
    if (!cut) return false;
    state = StateOf(*cut);
    version = cut->version;
    return true;
}

// Returns at once for an unknown id or when the version has already moved on. A timeout is not
// reported; the caller reads the state again.
void CCutList::WaitForChange(int id, uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] {
        const Cut* cut = Find(id);
        return !cut || cut->version != seen;
    });
}

nlohmann::json CCutList::ListJson() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& cut : m_cuts) list.push_back(StateOf(*cut));
    return list;
}

bool CCutList::DoneTarget(int id, MapPath& target, std::vector<Ring>& rings) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Cut* cut = Find(id);
    if (!cut || cut->state != "done") return false;
    target = cut->request.target;
    rings = cut->rings;
    return true;
}

void CCutList::CancelAll() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so Start adds nothing more and the joins below can walk the list
        // unlocked. They must not hold the mutex, which the followers need to publish their last
        // state.
        m_closing = true;
        for (auto& cut : m_cuts) cut->cancel = true;
    }
    // The followers end once their children have cleaned up and ended.
    for (auto& cut : m_cuts)
        if (cut->follower.joinable()) cut->follower.join();
}

}  // namespace mapclip::cli
