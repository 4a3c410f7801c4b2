// A run writes the files of a cut-out map under part names and gives them
// their own names only once all of them are complete, the descriptor last:
// a cut that is cancelled, stopped or fails leaves an earlier cut in the
// same target whole, and the next run removes the part files it left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "check/map_check.h"
#include "e2e/host.h"
#include "e2e/mixed_answer.h"
#include "e2e/sample_fixture.h"
#include "mapclip.h"

namespace mapclip {
namespace {

namespace fs = std::filesystem;
using test::Folder;
using test::ReadFolder;
using test::Record;
using test::Script;

// The earlier cut takes every tile whole, the later one mixes the answers.
int32_t Mixed(const ClipRect& r) {
    return test::MixedAnswer(r.left, r.bottom);
}

// The name ends in a part suffix the run writes under.
bool IsPartName(const std::string& name) {
    for (const char* part :
         {".tl", ".tad", ".snp", ".lit", ".twn", ".str", ".part", ".tl.c", ".tl.lex", ".tl.pc", ".tl.pcl",
          ".tns.rst", ".tns.lnk", ".tns.nat", ".tns.prl", ".tns.ttb"}) {
        const std::string p = part;
        if (name.size() > p.size() && name.compare(name.size() - p.size(), p.size(), p) == 0) return true;
    }
    return false;
}

class PlacementTest : public test::SampleClipFixture {
protected:
    PlacementTest() : SampleClipFixture(6) {}

    std::string CheckCut() const {
        check::Report report;
        check::CheckClippedMap(test::Wide(m_source + "sample"), test::Wide(m_target + "cut"), report);
        return report.Ok() ? std::string() : report.Text().substr(0, 600);
    }

    // The earlier cut's files, every one of them as it was (the part files
    // and the error file of the later run beside them).
    void ExpectEarlierCut(const Folder& earlier) const {
        const Folder now = ReadFolder(m_target);
        for (const auto& [name, bytes] : earlier) {
            const auto it = now.find(name);
            ASSERT_NE(it, now.end()) << name << " is gone";
            EXPECT_TRUE(it->second == bytes) << name << " was changed";
        }
        for (const auto& [name, bytes] : now)
            EXPECT_TRUE(earlier.count(name) || IsPartName(name) || name == "cut.err") << name << " was added";
        EXPECT_EQ(CheckCut(), "");
    }

    std::vector<std::string> PartFilesLeft() const {
        std::vector<std::string> parts;
        for (const auto& [name, bytes] : ReadFolder(m_target))
            if (IsPartName(name)) parts.push_back(name);
        return parts;
    }
};

TEST_F(PlacementTest, AnEarlierCutStaysWholeWhenTheNextIsCancelledOrFails) {
    ASSERT_EQ(Clip(), 0);
    const Folder earlier = ReadFolder(m_target);
    ASSERT_EQ(CheckCut(), "");
    ASSERT_TRUE(PartFilesLeft().empty());

    // A cancel after the sweep keeps the result 0, but for one in the
    // network's tile loop (81 to 97), which fails the run.
    const struct {
        int32_t from, to;  // the figures whose answers cancel
        int32_t result;
    } cases[] = {{77, 77, 0}, {78, 78, 0}, {79, 79, 0}, {81, 97, -1}, {99, 99, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE("cancelled at " + std::to_string(k.from));
        test::ResetHost();
        Script().answer = Mixed;
        Script().goOn = [&k](int32_t f) { return f < k.from || f > k.to; };
        EXPECT_EQ(Clip(), k.result);
        ExpectEarlierCut(earlier);
        // The files the run finished stay part files.
        EXPECT_FALSE(PartFilesLeft().empty());
    }

    // A source without its network fails when the network is written.
    const std::string tns = m_source + "sample.tns";
    fs::rename(tns, tns + ".away");
    test::ResetHost();
    Script().answer = Mixed;
    EXPECT_EQ(Clip(), -1);
    fs::rename(tns + ".away", tns);
    ExpectEarlierCut(earlier);
    EXPECT_EQ(test::CodeAndStep(Text(Target(".err"))), test::CodeAndStep(-4012, RunStep::kNetwork));

    // The next run that completes takes the earlier cut's place whole and
    // leaves no part file of any run before it.
    test::ResetHost();
    Script().answer = Mixed;
    ASSERT_EQ(Clip(), 0);
    EXPECT_EQ(CheckCut(), "");
    EXPECT_EQ(PartFilesLeft(), std::vector<std::string>{});
    const Folder later = ReadFolder(m_target);
    for (const char* name : {"cut.bin", "cut.tns", "cut.ini"})
        EXPECT_FALSE(later.at(name) == earlier.at(name)) << name;
}

// The descriptor is written last: a target whose files are not those it
// describes (a placement cut short, a file replaced) fails the check, which
// names the file.
TEST_F(PlacementTest, TheCheckSaysWhenTheDescriptorsSizesDisagreeWithTheFiles) {
    ASSERT_EQ(Clip(), 0);
    ASSERT_EQ(CheckCut(), "");
    test::CTempDir other;
    test::ResetHost();
    Script().answer = Mixed;
    ASSERT_EQ(ClipMap(m_source.c_str(), "sample", other.Dir().c_str(), "cut", "Cut", 3, nullptr, 0, 0,
                      test::HostTile, test::HostProgress),
              0);
    for (const char* file : {"cut.bin", "cut.tns"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> placed = test::ReadBytes(m_target + file);
        test::WriteBytes(m_target + file, test::ReadBytes(other.Path(file)));
        check::Report report;
        check::CheckClippedMap(test::Wide(m_source + "sample"), test::Wide(m_target + "cut"), report);
        EXPECT_TRUE(report.Mentions(std::string(file) + " holds ")) << report.Text();
        check::Report alone;
        check::CheckMap(test::Wide(m_target + "cut"), alone);
        EXPECT_TRUE(alone.Mentions("its descriptor describes")) << alone.Text();
        test::WriteBytes(m_target + file, placed);
    }
    EXPECT_EQ(CheckCut(), "");
}

}  // namespace
}  // namespace mapclip
