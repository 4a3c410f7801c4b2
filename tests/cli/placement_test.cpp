// Putting a finished cut in place, and what earlier runs left beside it: a
// placement stopped after any of its renames (as a kill there stops it) is
// finished, or rolled back when the new cut is no longer whole, by the next
// clip, info or check in that folder; a staging folder of a run stopped
// before it placed anything is removed; a live run's folder is left alone.
// The target's folder is held from its checks to the last rename, so a
// folder swapped for a link to the source meanwhile is never written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "io/platform.h"
#include "mapclip/staging.h"
#include "mapclip/text.h"
#include "mapgen/sample_map.h"

namespace mapclip::test {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> StagingFolders(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(fs::path(dir))) {
        if (e.path().filename().string().rfind(cli::kStagingPrefix, 0) == 0)
            found.push_back(e.path().string());
    }
    return found;
}

class CliPlacement : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        mapgen::SampleMapOptions other;
        other.seed = 7;
        other.towns = 20;
        std::string error;
        ASSERT_TRUE(mapgen::GenerateSampleMap(other, Wide(m_dir.Path("maps")), Wide("other"), &error))
            << error;
    }
    void TearDown() override { cli::StopPlacingAfterForTest(-1); }

    std::vector<std::string> Clip(const std::string& source) const {
        return {"clip", source, Target(), "--tiles", "2001,5001,2002,5003", "-O"};
    }
    // The old cut: the sample map's, with an index the new cut lacks.
    Folder MakeOldCut() {
        fs::remove_all(fs::path(m_dir.Path("out")));
        EXPECT_EQ(Run(Clip(Source())), 0) << Err();
        WriteText(Target() + ".bin.pcl", "an index of the old cut");
        return ReadFolder(m_dir.Path("out"));
    }
    void Restore(const Folder& folder) {
        fs::remove_all(fs::path(m_dir.Path("out")));
        fs::create_directories(fs::path(m_dir.Path("out")));
        for (const auto& [name, bytes] : folder) WriteBytes(m_dir.Path("out/" + name), bytes);
    }
};

TEST_F(CliPlacement, AStoppedPlacementIsFinishedByTheNextLookAtTheFolder) {
    const Folder old = MakeOldCut();
    ASSERT_EQ(Run(Clip(m_dir.Path("maps/other"))), 0) << Err();
    const Folder fresh = ReadFolder(m_dir.Path("out"));
    ASSERT_FALSE(fresh == old);

    // Each stop point in turn, until a placement has fewer renames; the
    // next look is a clip of another target, info or check.
    const std::vector<std::vector<std::string>> looks = {
        {"clip", Source(), Target("other"), "--tiles", "2001,5001,2002,5003", "-O"},
        {"info", Target()},
        {"check", Target()}};
    int stops = 0;
    for (int k = 0;; ++k) {
        Restore(old);
        cli::StopPlacingAfterForTest(k);
        const int code = Run(Clip(m_dir.Path("maps/other")));
        cli::StopPlacingAfterForTest(-1);
        if (code == 0) break;
        ++stops;
        ASSERT_EQ(StagingFolders(m_dir.Path("out")).size(), 1u) << k << "\n" << Err();
        const std::vector<std::string>& look = looks[static_cast<size_t>(k) % looks.size()];
        Run(look);
        EXPECT_TRUE(Has(Err(), "that is finished now, the new cut is in place"))
            << look[0] << " " << k << "\n"
            << Err();
        EXPECT_TRUE(StagingFolders(m_dir.Path("out")).empty()) << k;
        Folder now = ReadFolder(m_dir.Path("out"));
        // What the look made itself (the other target's cut) is not the point.
        for (auto it = now.begin(); it != now.end();) {
            it = it->first.rfind("other", 0) == 0 ? now.erase(it) : std::next(it);
        }
        EXPECT_TRUE(now == fresh) << look[0] << " after rename " << k;
    }
    // The journal, then each old file set aside and each new one moved in.
    EXPECT_GT(stops, 8);
}

TEST_F(CliPlacement, APlacementWhoseNewCutIsNoLongerWholeIsRolledBack) {
    const Folder old = MakeOldCut();
    cli::StopPlacingAfterForTest(3);
    ASSERT_EQ(Run(Clip(m_dir.Path("maps/other"))), 1);
    cli::StopPlacingAfterForTest(-1);
    const std::vector<std::string> staging = StagingFolders(m_dir.Path("out"));
    ASSERT_EQ(staging.size(), 1u);
    // A new file that nobody moved yet is lost.
    ASSERT_TRUE(fs::remove(fs::path(staging[0]) / "cut.tns"));
    Run({"check", Target()});
    EXPECT_TRUE(
        Has(Err(), "the new cut is no longer whole; that is rolled back now, the old cut is in place"))
        << Err();
    const Folder now = ReadFolder(m_dir.Path("out"));
    for (const auto& [name, bytes] : now) EXPECT_TRUE(old.count(name) && old.at(name) == bytes) << name;
    EXPECT_EQ(now.size(), old.size());
}

TEST_F(CliPlacement, StaleStagingFoldersAreToldAndRemovedAndLiveOnesLeftAlone) {
    MakeOldCut();
    const std::string stale = m_dir.Path("out/.mapclip-stale1");
    const std::string live = m_dir.Path("out/.mapclip-live01");
    const std::string kept = m_dir.Path("out/.mapclip-kept01");
    for (const std::string& dir : {stale, live, kept}) fs::create_directories(fs::path(dir));
    WriteText(stale + "/cut.bin.tl", std::string(5000, 'x'));
    const std::wstring liveLock = Wide(live + "/mapclip-run-lock");
    const os::Handle held = os::AcquireLock(liveLock);
    ASSERT_NE(held, os::kNoHandle);
    // Files set aside by a placement that kept no journal: the only copy of
    // something, so they stay.
    fs::create_directories(fs::path(kept + "/replaced"));
    WriteText(kept + "/replaced/cut.bin", "an old cut's level");

    // A journal that names a file no placement moves is no journal, and a
    // folder not named as a run names its own is nobody's staging folder.
    const std::string forged = m_dir.Path("out/.mapclip-forged");
    fs::create_directories(fs::path(forged));
    WriteText(forged + "/mapclip-journal",
              "mapclip placement journal 1\ntarget cut\nold notes.txt\nnew cut.bin\nend\n");
    WriteText(forged + "/cut.bin", "not a level");
    WriteText(m_dir.Path("out/notes.txt"), "the user's");
    const std::string mine = m_dir.Path("out/.mapclip-mine");
    fs::create_directories(fs::path(mine));
    WriteText(mine + "/keep.txt", "the user's");
    const std::vector<uint8_t> level = ReadBytes(Target() + ".bin");
    // A run killed after its cut was in place, while the old cut's files
    // went, and the folder's lock it held: both go.
    const std::string placed = m_dir.Path("out/.mapclip-placed");
    fs::create_directories(fs::path(placed + "/replaced"));
    WriteText(placed + "/mapclip-placed", "");
    WriteText(placed + "/replaced/cut.bin", "the old cut's level");
    WriteText(m_dir.Path("out/.mapclip-side-files.lock"), "");

    EXPECT_EQ(Run({"info", Target()}), 0) << Err();
    EXPECT_EQ(ReadBytes(m_dir.Path("out/notes.txt")).size(), 10u);
    EXPECT_EQ(ReadBytes(Target() + ".bin"), level);
    EXPECT_FALSE(fs::exists(fs::path(forged)));
    EXPECT_FALSE(fs::exists(fs::path(placed)));
    EXPECT_TRUE(Has(Err(), "after its cut was in place; removed")) << Err();
    EXPECT_FALSE(fs::exists(fs::path(m_dir.Path("out/.mapclip-side-files.lock"))));
    EXPECT_EQ(ReadBytes(mine + "/keep.txt").size(), 10u);
    const std::string sep(1, cli::host::PreferredSeparator());
    EXPECT_TRUE(
        Has(Err(), ".mapclip-stale1" + sep +
                       ": a staging folder left by a run that was stopped before it placed its cut (1 "
                       "file, 4.9 KiB); removed"))
        << Err();
    EXPECT_TRUE(
        Has(Err(), ".mapclip-kept01" + sep +
                       ": holds files of an earlier cut set aside in replaced/ and no journal; left as "
                       "it is"))
        << Err();
    EXPECT_FALSE(Has(Err(), "live01")) << Err();
    EXPECT_FALSE(fs::exists(fs::path(stale)));
    EXPECT_TRUE(fs::exists(fs::path(live)));
    EXPECT_EQ(ReadBytes(kept + "/replaced/cut.bin").size(), std::string("an old cut's level").size());

    // A clip says the same of what it finds, and the JSON report has it.
    os::ReleaseLock(held, liveLock);
    EXPECT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003", "-O", "--json"}), 0)
        << Err();
    EXPECT_TRUE(Has(Err(), "note: ")) << Err();
    EXPECT_TRUE(Has(Out(), "\"notes\"")) << Out();
    EXPECT_FALSE(fs::exists(fs::path(live)));
}

// On Windows a read-only file cannot be removed as it is; an old cut's
// read-only files, set aside in the staging folder, go with it all the same.
TEST_F(CliPlacement, AnOldCutOfReadOnlyFilesIsReplacedAndNothingStays) {
    MakeOldCut();
    for (const char* suffix : {".bin", ".ini", ".bin.pcl"})
        fs::permissions(fs::path(Target() + suffix),
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    EXPECT_EQ(Run(Clip(m_dir.Path("maps/other"))), 0) << Err();
    EXPECT_FALSE(Has(Err(), "warning")) << Err();
    EXPECT_TRUE(StagingFolders(m_dir.Path("out")).empty());
    EXPECT_FALSE(fs::exists(fs::path(Target() + ".bin.pcl")));
    EXPECT_EQ(ReadBytes(Target() + ".bin"), ReadBytes(m_dir.Path("maps/other.bin")));
}

#ifdef _WIN32
// On Windows the target's folder is held without delete sharing for the
// run: it cannot be renamed away while the cut is written and placed.
TEST_F(CliPlacement, TheTargetsFolderCannotBeRenamedDuringTheRun) {
    fs::create_directories(fs::path(m_dir.Path("att/flip")));
    bool renamed = true;
    g_fake.atEnd = [&] {
        std::error_code ec;
        fs::rename(fs::path(m_dir.Path("att/flip")), fs::path(m_dir.Path("att/gone")), ec);
        renamed = !ec;
    };
    EXPECT_EQ(Run({"clip", Source(), m_dir.Path("att/flip/cut"), "--tiles", "2001,5001,2002,5003"}), 0)
        << Err();
    EXPECT_FALSE(renamed);
    EXPECT_TRUE(fs::exists(fs::path(m_dir.Path("att/flip/cut.ini"))));
}
#else
// The target's folder made a link to the source's folder after the checks:
// before the run (the cut would be placed over the source map), or once
// the library has written the cut (the placement would follow the link).
TEST_F(CliPlacement, AFolderSwappedAfterTheChecksNeverReachesTheSource) {
    const std::string flip = m_dir.Path("att/flip");
    const Folder source = ReadFolder(m_dir.Path("maps"));
    auto swap = [&] {
        fs::rename(fs::path(flip), fs::path(m_dir.Path("att/gone")));
        fs::create_directory_symlink(fs::path("../maps"), fs::path(flip));
    };
    const std::vector<std::string> clip = {"clip", Source(), flip + "/sample", "--tiles",
                                           "2001,5001,2002,5003"};

    // Swapped when the library is reached, before the folder is prepared.
    fs::create_directories(fs::path(flip));
    static std::function<void()> g_swap;
    g_swap = swap;
    const auto swapThenLoad = [](std::string&) -> ClipMapFunction {
        g_swap();
        return FakeClipMap;
    };
    EXPECT_EQ(Run(clip, false, swapThenLoad), 1) << Err();
    EXPECT_TRUE(Has(Err(), "is the source map itself")) << Err();
    EXPECT_EQ(g_fake.calls, 0);
    EXPECT_TRUE(ReadFolder(m_dir.Path("maps")) == source);

    // Swapped once the cut is written: it is placed in the folder checked.
    fs::remove(fs::path(flip));
    fs::remove_all(fs::path(m_dir.Path("att/gone")));
    fs::create_directories(fs::path(flip));
    g_fake.atEnd = swap;
    EXPECT_EQ(Run(clip), 0) << Err();
    EXPECT_TRUE(ReadFolder(m_dir.Path("maps")) == source);
    EXPECT_EQ(ReadBytes(m_dir.Path("att/gone/sample.ini")).size(), 4u);
    EXPECT_TRUE(StagingFolders(m_dir.Path("att/gone")).empty());
}
#endif

}  // namespace
}  // namespace mapclip::test
