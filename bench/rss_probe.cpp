// Runs a command and samples its memory from /proc/PID/status every 2 ms:
// the peak of RssAnon (private, anonymous pages: the heap) and of RssFile
// (pages of mapped files, which the kernel can drop), and VmHWM (the peak
// resident set as the kernel counts it, both together), and VmPeak (the
// peak of the address space in use: mappings, heap, stacks), as last sampled.
// Peaks of a sampled value can miss a spike shorter than the interval;
// VmHWM cannot.
//
//   rss_probe OUT_FILE COMMAND [ARG...]
//
// OUT_FILE receives "rss_anon_peak_kb N", "rss_file_peak_kb N",
// "vm_hwm_kb N" and "vm_peak_kb N", one a line. The exit code is the command's.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

struct Sample {
    long anon = -1, file = -1, hwm = -1, vmPeak = -1;
};

Sample Read(pid_t pid) {
    Sample s;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        long* field = line.rfind("RssAnon:", 0) == 0   ? &s.anon
                      : line.rfind("RssFile:", 0) == 0 ? &s.file
                      : line.rfind("VmHWM:", 0) == 0   ? &s.hwm
                      : line.rfind("VmPeak:", 0) == 0  ? &s.vmPeak
                                                       : nullptr;
        if (field) *field = std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: rss_probe OUT_FILE COMMAND [ARG...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror("rss_probe: exec");
        _exit(127);
    }
    Sample peak;
    int status = 0;
    for (;;) {
        // An ended child's status no longer shows its memory, so VmHWM is
        // the last value sampled while it ran.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        const Sample s = Read(pid);
        if (s.anon > peak.anon) peak.anon = s.anon;
        if (s.file > peak.file) peak.file = s.file;
        if (s.hwm > peak.hwm) peak.hwm = s.hwm;
        if (s.vmPeak > peak.vmPeak) peak.vmPeak = s.vmPeak;
        usleep(2000);
    }
    FILE* out = std::fopen(argv[1], "w");
    if (!out) return 1;
    std::fprintf(out, "rss_anon_peak_kb %ld\nrss_file_peak_kb %ld\nvm_hwm_kb %ld\nvm_peak_kb %ld\n",
                 peak.anon, peak.file, peak.hwm, peak.vmPeak);
    std::fclose(out);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
