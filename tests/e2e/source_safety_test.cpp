// The source map is never harmed: whatever a clip does (a whole map, a cut,
// rectangle mode, a stop or cancellation at any point, a failure, a target
// beside the source), every file of the source folder stays as it was. The
// only files a clip may add there are the row index, lexicon and
// postal-code index files of the source levels that were missing, each
// whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "e2e/host.h"
#include "e2e/mixed_answer.h"
#include "e2e/sample_fixture.h"
#include "mapclip.h"

namespace mapclip {
namespace {

namespace fs = std::filesystem;
using test::Folder;
using test::ReadFolder;
using test::Script;

// Where the clip writes. Run turns each value into a folder and a base name; only the last two
// also take the base name sample, so their output paths would be those of the source files
// themselves.
enum class Target { OwnFolder, SourceFolder, MissingFolder, TheSource, TheSourceThroughDot };
// What the host answers per tile. Whole leaves the answer that ResetHost set up, and the other two
// replace it in Run.
enum class Answers { Whole, Mixed, StopAtThirdTile };
// The progress figures at which the host's callback returns false, which is the request to cancel.
// Run holds the exact condition for each value.
enum class Cancel { None, Sweep, At77, At78, At79, NetworkTiles, Last99 };

// One row of the table at the end of the file. Each row is run twice, on a source without index
// files and on one with them, and must give the same result both times.
struct SafetyCase {
    const char* name;
    Target target;
    Answers answers;
    bool rectMode;
    Cancel cancel;
    const char* broken;  // a source file cut short before the clip, or null
    // Expected return of ClipMap: 0 for a finished cut, 1 for a stop during the sweep, -1 for a
    // refusal or failure.
    int32_t result;
};

// Named in test listings by its name alone.
void PrintTo(const SafetyCase& c, std::ostream* os) {
    *os << c.name;
}

int32_t Mixed(const ClipRect& r) {
    return test::MixedAnswer(r.left, r.bottom);
}

// SetUp records the two legal states of the source folder, SetSource restores one of them, and Run
// makes the call that a case describes. The test body then compares the folder before and after
// that call.
class SourceSafetyTest : public test::SampleClipFixture, public ::testing::WithParamInterface<SafetyCase> {
protected:
    SourceSafetyTest() : SampleClipFixture(6) {}

    void SetUp() override {
        SampleClipFixture::SetUp();
        // The generator writes the row index files; a map fresh from its
        // maker has none of its index files.
        for (const char* ext : {".bin.c", ".ov1.c", ".ov2.c"})
            fs::remove(fs::path(m_source + "sample" + ext));
        // This snapshot has to come after the removal above and before the clip below, which adds
        // the index files to the same folder.
        m_bare = ReadFolder(m_source);
        // What a clean clip adds: every index file, whole.
        test::CTempDir first;
        // The target is a folder of its own, so m_target is still empty when the test body starts.
        ASSERT_EQ(ClipMap(m_source.c_str(), "sample", first.Dir().c_str(), "cut", "Cut", 3, nullptr, 0, 0,
                          test::HostTile, test::HostProgress),
                  0);
        m_indexed = ReadFolder(m_source);
        // Three levels (.bin, .ov1, .ov2) with three index files each make 9. If this count is
        // off, m_indexed is no valid reference for the checks in the test body.
        EXPECT_EQ(m_indexed.size(), m_bare.size() + 9) << "a .c, .lex and .pc for each level";
        test::ResetHost();
    }

    // Puts the source folder into the state given: bare or indexed.
    void SetSource(const Folder& state) {
        // Goes through a snapshot, not the live folder, so removing files does not disturb the
        // iteration.
        for (const auto& file : ReadFolder(m_source)) {
            if (!state.count(file.first)) fs::remove(fs::path(m_source + file.first));
        }
        // Rewrites every file, not just absent ones: the pass before may have left a source file
        // cut short.
        for (const auto& [name, bytes] : state) test::WriteBytes(m_source + name, bytes);
    }

    // Sets up the host script for one case and clips. Call it after ResetHost, since
    // Answers::Whole changes nothing in the script and would otherwise inherit the answer of an
    // earlier run.
    int32_t Run(const SafetyCase& c) {
        std::string dir = m_target, name = "cut";
        switch (c.target) {
            case Target::OwnFolder:
                break;
            case Target::SourceFolder:
                dir = m_source;
                break;
            case Target::MissingFolder:
                // The last character of m_target is its path separator, so the new path ends in
                // the same one. Nothing creates this folder.
                dir = m_target + "missing" + std::string(1, m_target.back());
                break;
            case Target::TheSource:
                dir = m_source, name = "sample";
                break;
            case Target::TheSourceThroughDot:
                // Appends "./" in the platform's separator: the same folder under a different
                // spelling, which a plain comparison of path strings would not recognise.
                dir = m_source + "." + std::string(1, m_source.back()), name = "sample";
                break;
        }
        switch (c.answers) {
            case Answers::Whole:
                break;
            case Answers::Mixed:
                Script().answer = Mixed;
                break;
            case Answers::StopAtThirdTile:
                // The counter lives in the lambda and starts at 0 for each Run. Tiles one and two
                // get 0, the third gets 2, which stops the sweep.
                Script().answer = [n = 0](const ClipRect&) mutable { return ++n == 3 ? 2 : 0; };
                break;
        }
        // Returning false cancels. The figure alone decides, except for Last99, which needs the
        // count in nines.
        Script().goOn = [cancel = c.cancel, nines = 0](int32_t f) mutable {
            switch (cancel) {
                case Cancel::None:
                    return true;
                case Cancel::Sweep:
                    return f >= 75;
                case Cancel::At77:
                    return f != 77;
                case Cancel::At78:
                    return f != 78;
                case Cancel::At79:
                    return f != 79;
                case Cancel::NetworkTiles:
                    // Refuses every figure from 81 to 97 and agrees again from 98 on.
                    return f <= 80 || f >= 98;
                case Cancel::Last99:
                    // The short circuit counts only figures equal to 99, so the sixth 99 is
                    // refused while the first five and any later ones pass.
                    return !(f == 99 && ++nines == 6);
            }
            return true;
        };
        // The host rectangle of base tile (2001, 5001): rectangle mode sweeps
        // 2 x 2 tiles.
        const int32_t left = ((2001 - 4380) * 250) * 5, bottom = ((5001 + 300) * 250) * 5;
        const ClipRect region{left, bottom + 1250, left + 1250, bottom};
        return ClipMap(m_source.c_str(), "sample", dir.c_str(), name.c_str(), "Cut", 3,
                       c.rectMode ? &region : nullptr, c.rectMode ? 1 : 0, 0, test::HostTile,
                       test::HostProgress);
    }

    Folder m_bare, m_indexed;
};

// In the bare pass a run may add any of the nine index files, even if it is cancelled or fails,
// but each must equal the reference byte for byte. In the indexed pass those names are already in
// before, so any new name fails, apart from the cut. files of a target beside the source.
TEST_P(SourceSafetyTest, TheSourceFolderKeepsEveryFileAndGainsOnlyMissingIndexFiles) {
    const SafetyCase& c = GetParam();
    for (const Folder* state : {&m_bare, &m_indexed}) {
        SCOPED_TRACE(state == &m_bare ? "without index files" : "with index files");
        test::ResetHost();
        SetSource(*state);
        if (c.broken) {
            std::vector<uint8_t> bytes = test::ReadBytes(m_source + "sample" + c.broken);
            // Keeps the first third, so a file of 900 bytes shrinks to 300.
            bytes.resize(bytes.size() / 3);
            test::WriteBytes(m_source + "sample" + c.broken, bytes);
        }
        // Taken after the file is cut short, so the broken file too must come through the run
        // unchanged.
        const Folder before = ReadFolder(m_source);
        EXPECT_EQ(Run(c), c.result);
        const Folder after = ReadFolder(m_source);

        for (const auto& [name, bytes] : before) {
            // ASSERT rather than EXPECT, because at() on the next line would throw for a missing
            // name.
            ASSERT_TRUE(after.count(name)) << name << " is gone";
            EXPECT_TRUE(after.at(name) == bytes) << name << " was changed";
        }
        for (const auto& [name, bytes] : after) {
            // Files that were there before have been compared in the loop above.
            if (before.count(name)) continue;
            // A target beside the source writes its own files there.
            if (c.target == Target::SourceFolder && name.rfind("cut.", 0) == 0) continue;
            ASSERT_TRUE(m_indexed.count(name) && !m_bare.count(name)) << name << " was added";
            EXPECT_TRUE(bytes == m_indexed.at(name)) << name << " was added incomplete";
        }
    }
}

// Refusing to go on at 77, 78, 79 or the sixth 99 still gives 0, while refusing in the network
// tiles gives -1. The name of each case becomes part of the test name, so it must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Clips, SourceSafetyTest,
    ::testing::Values(
        SafetyCase{"Whole", Target::OwnFolder, Answers::Whole, false, Cancel::None, nullptr, 0},
        SafetyCase{"Clipped", Target::OwnFolder, Answers::Mixed, false, Cancel::None, nullptr, 0},
        SafetyCase{"RectangleMode", Target::OwnFolder, Answers::Whole, true, Cancel::None, nullptr, 0},
        SafetyCase{"StoppedByTheTileAnswer", Target::OwnFolder, Answers::StopAtThirdTile, false, Cancel::None,
                   nullptr, 1},
        SafetyCase{"CancelledDuringTheSweep", Target::OwnFolder, Answers::Mixed, false, Cancel::Sweep,
                   nullptr, 1},
        SafetyCase{"CancelledAt77", Target::OwnFolder, Answers::Mixed, false, Cancel::At77, nullptr, 0},
        SafetyCase{"CancelledAt78", Target::OwnFolder, Answers::Mixed, false, Cancel::At78, nullptr, 0},
        SafetyCase{"CancelledAt79", Target::OwnFolder, Answers::Mixed, false, Cancel::At79, nullptr, 0},
        SafetyCase{"CancelledInTheNetworkTiles", Target::OwnFolder, Answers::Mixed, false,
                   Cancel::NetworkTiles, nullptr, -1},
        SafetyCase{"CancelledAtTheLast99", Target::OwnFolder, Answers::Mixed, false, Cancel::Last99, nullptr,
                   0},
        SafetyCase{"TargetFolderMissing", Target::MissingFolder, Answers::Mixed, false, Cancel::None, nullptr,
                   -1},
        SafetyCase{"BrokenSourceNetwork", Target::OwnFolder, Answers::Mixed, false, Cancel::None, ".tns", -1},
        SafetyCase{"BrokenSourceOverview", Target::OwnFolder, Answers::Mixed, false, Cancel::None, ".ov1",
                   -1},
        SafetyCase{"TargetBesideTheSource", Target::SourceFolder, Answers::Mixed, false, Cancel::None,
                   nullptr, 0},
        SafetyCase{"TargetIsTheSource", Target::TheSource, Answers::Mixed, false, Cancel::None, nullptr, -1},
        SafetyCase{"TargetIsTheSourceThroughDot", Target::TheSourceThroughDot, Answers::Mixed, false,
                   Cancel::None, nullptr, -1}),
    [](const ::testing::TestParamInfo<SafetyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mapclip
