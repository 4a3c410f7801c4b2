// The cuts of mapclip serve. Each runs as `mapclip clip --job-report` in a
// child process (the path the regions file's --jobs takes), through the
// same checks, staging and target lock as any clip; the child writes its
// progress figures as lines, which this list follows and hands to the
// page, and a cancel closes the child's standard input, which its run
// answers at the next progress callback by cancelling and removing its
// staging folder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mapclip/child_process.h"
#include "mapclip/clip_run.h"

namespace mapclip::cli {

// Why a cut was not started, for the page: an HTTP status and a message.
struct CutRefusal {
    int status = 400;
    std::string message;
};

class CCutList {
public:
    // Cuts from source (whose facts the host read) into folders of outFolder;
    // the polygon files handed to the children lie in workFolder.
    CCutList(ChildStarter startChild, MapPath source, SourceFacts facts, std::string outFolder,
             std::string workFolder, int pauseMs = 0);
    ~CCutList();
    CCutList(const CCutList&) = delete;
    CCutList& operator=(const CCutList&) = delete;

    // Checks and starts a cut of rings into the target named targetName
    // (a plain file name inside the out folder). False with the refusal.
    bool Start(const std::vector<Ring>& rings, const std::string& targetName, const std::string& visibleName,
               int32_t threshold, bool overwrite, int& id, CutRefusal& refusal);
    // Asks a running cut to cancel; false when there is no such cut.
    bool Cancel(int id);
    // The state of one cut as JSON: {"id", "target", "state": "running" |
    // "done" | "failed" | "cancelled", "figure", "stage", and when ended
    // "exit_code", "line", "messages", "cut"}. False when there is none.
    bool StateJson(int id, nlohmann::json& state, uint64_t& version) const;
    // Waits until the cut's state changes from version seen, or timeout.
    void WaitForChange(int id, uint64_t seen, std::chrono::milliseconds timeout) const;
    // Every cut since the start, the newest last.
    nlohmann::json ListJson() const;
    // The target of a cut that is done; false otherwise.
    bool DoneTarget(int id, MapPath& target, std::vector<Ring>& rings) const;

    // Cancels every running cut and waits until all have ended.
    void CancelAll();

private:
    struct Cut;
    void Follow(Cut& cut);
    static nlohmann::json StateOf(const Cut& cut);
    const Cut* Find(int id) const;

    ChildStarter m_startChild;
    MapPath m_source;
    SourceFacts m_facts;
    std::string m_outFolder, m_workFolder;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::list<std::unique_ptr<Cut>> m_cuts;
    int m_nextId = 1;
    uint64_t m_version = 0;
    bool m_closing = false;
    int m_pauseMs = 0;
};

// True when name may name a cut in the out folder: a plain file name
// (no separator, no "." or "..", no leading dot, no character a file name
// cannot hold on Windows), of at most kMaxTargetName bytes. False with why.
inline constexpr size_t kMaxTargetName = 63;
bool CheckTargetName(const std::string& name, std::string& error);

}  // namespace mapclip::cli
