// Stale files beside a source map: a row index, lexicon or postal-code index
// that does not agree with its level (another map's, all 0xFF, cut short,
// one entry changed) must not shape the clip, must stay as it was, and the
// checker must name it.
#include "check/side_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "check/map_check.h"
#include "check/report.h"
#include "clip/clip_job.h"
#include "io/bytes.h"
#include "mapgen/sample_map.h"
#include "support/temp_dir.h"

namespace mapclip {
namespace {

using test::Folder;

// Tiles whole and clipped in a pattern, so that the sweep looks up tiles of
// every level and clips some of the base level.
int32_t MAPCLIP_CDECL MixedAnswer(int32_t left, int32_t, int32_t, int32_t bottom) {
    return (left / 1250 + bottom / 1250) % 3 == 0 ? 1 : 0;
}
MapClipBool MAPCLIP_CDECL GoOn(int32_t) {
    return 1;
}

// The files the clip and the library build beside each source level.
const char* const kDerived[] = {".bin.c",   ".ov2.c",  ".ov1.c",  ".bin.lex", ".ov2.lex",
                                ".ov1.lex", ".bin.pc", ".ov2.pc", ".ov1.pc"};

class StaleSourceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        mapgen::SampleMapOptions options;
        options.towns = 200;
        std::string error;
        ASSERT_TRUE(mapgen::GenerateSampleMap(options, test::Wide(m_source.Dir()), L"m", &error)) << error;
        options.seed = 2;
        ASSERT_TRUE(mapgen::GenerateSampleMap(options, test::Wide(m_other.Dir()), L"m", &error)) << error;
        // The reference: a clip with every derived file deleted, which the
        // library builds and writes anew.
        for (const char* ext : kDerived) std::remove(m_source.Path(std::string("m") + ext).c_str());
        m_reference = Clip();
        ASSERT_FALSE(m_reference.empty());
        for (const char* ext : kDerived) {
            const std::string path = m_source.Path(std::string("m") + ext);
            ASSERT_TRUE(test::PathExists(path)) << ext;
            m_fresh[ext] = test::ReadBytes(path);
        }
        // The other map's files, for those of the same name.
        CClipJob job(m_other.Dir().c_str(), "m", m_scratch.Dir().c_str(), "o", "o", 3, nullptr, false, 0,
                     MixedAnswer, GoOn);
        ASSERT_EQ(job.Run(), 0);
    }

    // Clips the source into target's folder and returns its files.
    Folder Clip(const test::CTempDir& target) {
        CClipJob job(m_source.Dir().c_str(), "m", target.Dir().c_str(), "cut", "Cut", 3, nullptr, false, 0,
                     MixedAnswer, GoOn);
        EXPECT_EQ(job.Run(), 0);
        return test::ReadFolder(target.Dir());
    }
    Folder Clip() { return Clip(test::CTempDir()); }

    test::CTempDir m_source, m_other, m_scratch;
    Folder m_reference;
    std::map<std::string, std::vector<uint8_t>> m_fresh;
};

TEST_F(StaleSourceFileTest, ClipsAsWithAFreshFileLeavesItAndTheCheckerNamesIt) {
    using Bytes = std::vector<uint8_t>;
    auto allFF = [](const Bytes& b) { return Bytes(b.size(), 0xFF); };
    auto truncated = [](const Bytes& b) { return Bytes(b.begin(), b.end() - 4); };
    // One 32-bit value one larger: a row index bound, a lexicon value, a
    // town position.
    auto changedAt = [](size_t at) {
        return [at](const Bytes& b) {
            Bytes c = b;
            StoreU32(&c[at], LoadU32(&c[at]) + 1);
            return c;
        };
    };
    struct Case {
        const char* what;
        const char* ext;
        std::function<Bytes(const Bytes&)> stale;  // from the fresh file; null: the other map's
    };
    const Case cases[] = {
        {"another map's row index", ".bin.c", nullptr},
        {"a row index all 0xFF", ".bin.c", allFF},
        {"a truncated row index", ".bin.c", truncated},
        {"a row index with one value changed", ".bin.c", changedAt(4)},
        {"an overview row index all 0xFF", ".ov2.c", allFF},
        {"an overview row index with one value changed", ".ov1.c", changedAt(4)},
        {"another map's lexicon", ".bin.lex", nullptr},
        {"a lexicon all 0xFF", ".bin.lex", allFF},
        {"a truncated lexicon", ".bin.lex", truncated},
        {"a lexicon with one value changed", ".bin.lex", changedAt(4 * 0x4142)},
        {"an overview lexicon with one value changed", ".ov2.lex", changedAt(4 * 0x4142)},
        {"another map's postal-code index", ".bin.pc", nullptr},
        {"a postal-code index all 0xFF", ".bin.pc", allFF},
        {"a truncated postal-code index", ".bin.pc", truncated},
        {"a postal-code index with one town position changed", ".bin.pc", changedAt(4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [ext, bytes] : m_fresh) test::WriteBytes(m_source.Path("m" + ext), bytes);
        const std::string path = m_source.Path(std::string("m") + c.ext);
        const Bytes stale =
            c.stale ? c.stale(m_fresh[c.ext]) : test::ReadBytes(m_other.Path(std::string("m") + c.ext));
        ASSERT_NE(stale, m_fresh[c.ext]);
        test::WriteBytes(path, stale);

        test::CTempDir target;
        EXPECT_EQ(Clip(target), m_reference);
        EXPECT_EQ(test::ReadBytes(path), stale);

        // The map check names the file as stale (an error); the verdict
        // the info shows says so; a check of the clip notes it.
        check::Report report;
        check::CheckMap(test::Wide(m_source.Path("m")), report);
        ASSERT_EQ(report.ErrorCount(), 1u) << report.Text();
        EXPECT_TRUE(report.Mentions(path + ": the ")) << report.Text();
        EXPECT_TRUE(report.Mentions(" is stale, it does not agree with the level: ")) << report.Text();

        // ".bin.c": the level ".bin", the file beside it ".c".
        const std::string ext = c.ext;
        const std::string levelExt(ext.begin(), ext.begin() + static_cast<std::ptrdiff_t>(ext.rfind('.')));
        const std::string suffix(ext.begin() + static_cast<std::ptrdiff_t>(levelExt.size()), ext.end());
        const std::string levelPath = m_source.Path("m" + levelExt);
        CMapSource level;
        const int32_t scale = levelExt == ".bin" ? 1 : levelExt == ".ov2" ? 10 : 100;
        ASSERT_EQ(level.Open(test::Wide(levelPath).c_str(), scale, false), 0);
        bool judged = false;
        for (const check::SideFileVerdict& v : check::JudgeSideFiles(level, test::Wide(levelPath), true)) {
            const bool stale = v.suffix == suffix;
            EXPECT_EQ(v.state, stale ? check::SideFileState::Stale : check::SideFileState::Agrees)
                << v.suffix;
            EXPECT_EQ(v.disagreement.empty(), !stale) << v.suffix;
            judged = judged || stale;
        }
        EXPECT_TRUE(judged);

        check::Report clipReport;
        check::CheckClippedMap(test::Wide(m_source.Path("m")), test::Wide(target.Path("cut")), clipReport);
        EXPECT_TRUE(clipReport.Ok()) << clipReport.Text();
        bool noted = false;
        for (const check::Finding& n : clipReport.notes)
            noted = noted || n.message.find("beside the source: " + path) == 0;
        EXPECT_TRUE(noted);
        EXPECT_EQ(test::ReadBytes(path), stale);
    }

    // Fresh files give a clean check and the same clip.
    for (const auto& [ext, bytes] : m_fresh) test::WriteBytes(m_source.Path("m" + ext), bytes);
    check::Report report;
    check::CheckMap(test::Wide(m_source.Path("m")), report);
    EXPECT_TRUE(report.Ok()) << report.Text();
    EXPECT_EQ(Clip(), m_reference);
}

}  // namespace
}  // namespace mapclip
