// Runs the built mapclip program, which lies next to the test program, and
// collects what it writes.
#pragma once

#include <string>
#include <vector>

namespace mapclip::test {

struct ProgramRun {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// The mapclip program beside the running test program.
std::string MapclipProgram();

// Runs program with args (no shell: each argument is passed as it is),
// with standard output and error going to outputFile, and waits for it.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& outputFile);

}  // namespace mapclip::test
