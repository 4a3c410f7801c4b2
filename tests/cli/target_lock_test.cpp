// One run per target, across processes: while this process holds a
// target's lock, the mapclip program (another process, through the shared
// library) is refused without writing anything; once the lock is let go,
// the same command clips.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/platform.h"
#include "mapgen/sample_map.h"
#include "run_program.h"
#include "support/temp_dir.h"

namespace mapclip::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

TEST(TargetLock, ASecondProcessIsRefusedWhileARunHoldsTheTarget) {
    CTempDir dir;
    std::string error;
    ASSERT_TRUE(mapgen::GenerateSampleMap({}, Wide(dir.Dir()), L"s", &error)) << error;
    fs::create_directory(dir.Path("out"));
    const std::string target = dir.Path("out/cut");
    const std::vector<std::string> args = {"clip",    dir.Path("s"),         target,
                                           "--tiles", "2000,5000,2001,5001", "--no-progress"};

    const std::wstring lockPath = Wide(target + ".lock");
    const os::Handle held = os::AcquireLock(lockPath);
    ASSERT_NE(held, os::kNoHandle);
    const ProgramRun refused = RunProgram(MapclipProgram(), args, dir.Path("refused.txt"));
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_EQ(Names(dir.Path("out")), std::vector<std::string>{"cut.lock"});  // not even an error file
    os::ReleaseLock(held, lockPath);

    const ProgramRun done = RunProgram(MapclipProgram(), args, dir.Path("done.txt"));
    EXPECT_EQ(done.exitCode, 0) << done.output;
    EXPECT_TRUE(fs::exists(target + ".bin"));
    EXPECT_FALSE(fs::exists(target + ".lock"));
}

}  // namespace
}  // namespace mapclip::test
