// The network source read through views of bounded size: every accessor
// answers as over the whole file in memory, walked forward, backward and
// at random, under a budget that holds a window per section and under one
// that only copies; copies read on their own threads; a file cut short or
// a window that cannot be mapped faults, and the views stay in the budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "io/file_seam.h"
#include "io/file_views.h"
#include "mapgen/sample_map.h"
#include "support/temp_dir.h"
#include "tns/tns_source.h"

namespace mapclip {
namespace {

using test::CTempDir;

// Everything a source answers for one record and the nodes and links it
// holds, or "fault" where an accessor raised; as text, to compare.
std::string Answers(const CTnsSource& s, uint32_t record) {
    std::string out;
    const auto add = [&out](uint64_t v) { out += std::to_string(v) + ' '; };
    try {
        add(s.RecordTileId(record));
        add(s.RecordFirstNode(record));
        add(s.RecordFirstLink(record));
        add(s.RecordPairStart(record));
        for (const int code : {1, 2, 3, -1, -2, -3}) {
            try {
                add(s.Neighbour(record, code));
            } catch (const CTnsSourceFault&) {
                out += "no ";
            }
        }
        if (record == s.TileCount()) return out;
        const CTnsSource::Range nodes = s.Nodes(record);
        for (uint32_t n = nodes.first; n - nodes.first < nodes.count; ++n) {
            const uint16_t attribute = s.NodeAttribute(n);
            add(attribute);
            uint64_t begin = 0;
            uint64_t end = 0;
            s.NodeReferences(n, begin, end);
            for (uint64_t p = begin; p < end; ++p) add(s.Reference(p));
            if ((attribute >> tns::kPairOffsetShift) != tns::kNoPairList) {
                uint8_t pairs[CTnsSource::kMaxPairListLength];
                const uint8_t count = s.PairListAt(s.PairList(record, attribute), pairs);
                for (uint8_t i = 0; i < count; ++i) add(pairs[i]);
            }
        }
        const CTnsSource::Range links = s.Links(record);
        for (uint32_t k = links.first; k - links.first < links.count; ++k) {
            const CTnsSource::LinkRecord link = s.Link(k);
            for (const uint8_t b : link.bytes) add(b);
            add(s.LinkClass(k));
        }
    } catch (const CTnsSourceFault&) {
        out += "fault";
    }
    return out;
}

std::vector<std::string> AllAnswers(const CTnsSource& s, const std::vector<uint32_t>& order) {
    std::vector<std::string> out(s.TileCount() + 1);
    for (const uint32_t r : order) out[r] = Answers(s, r);
    return out;
}

class TnsSourceViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A network many 64 KiB windows long.
        mapgen::SampleMapOptions options;
        options.towns = 2000;
        s_dir = new CTempDir;
        std::string error;
        ASSERT_TRUE(mapgen::GenerateSampleMap(options, test::Wide(s_dir->Dir()), L"sample", &error)) << error;
        s_bytes = new std::vector<uint8_t>(test::ReadFolder(s_dir->Dir()).at("sample.tns"));
    }
    static void TearDownTestSuite() {
        delete s_bytes;
        delete s_dir;
        s_bytes = nullptr;
        s_dir = nullptr;
    }
    static std::wstring Path() { return s_dir->WidePath("sample.tns"); }

    static CTempDir* s_dir;
    static std::vector<uint8_t>* s_bytes;
};

CTempDir* TnsSourceViewTest::s_dir = nullptr;
std::vector<uint8_t>* TnsSourceViewTest::s_bytes = nullptr;

// A budget of 4 MiB holds a 64 KiB window for every section; one of 1 MiB
// only copies.
const ViewLimits kHolding{4u << 20, 64 * 1024};
const ViewLimits kCopying{1u << 20, 64 * 1024};

TEST_F(TnsSourceViewTest, ViewsAnswerAsTheWholeFileInEveryOrder) {
    CTnsSource whole;
    ASSERT_TRUE(whole.Attach(ByteView(s_bytes->data(), s_bytes->size())));
    ASSERT_GT(whole.TileCount(), 100u);
    ASSERT_GT(s_bytes->size(), TnsSourceViewLimits(kHolding).WholeFileLimit());

    std::vector<uint32_t> forward(whole.TileCount() + 1);
    for (uint32_t r = 0; r < forward.size(); ++r) forward[r] = r;
    std::vector<uint32_t> backward(forward.rbegin(), forward.rend());
    std::vector<uint32_t> shuffled = forward;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    const std::vector<std::string> want = AllAnswers(whole, forward);
    uint8_t header[tns::kHeaderSizeFull];
    whole.CopyHeaderTemplate(header);

    for (const ViewLimits& limits : {kHolding, kCopying}) {
        SCOPED_TRACE(limits.budget);
        ResetPeakViewBytes();
        CTnsSource viewed;
        ASSERT_TRUE(viewed.Open(Path().c_str(), TnsSourceViewLimits(limits)));
        EXPECT_FALSE(viewed.Whole());
        uint8_t got[tns::kHeaderSizeFull];
        viewed.CopyHeaderTemplate(got);
        EXPECT_EQ(0, std::memcmp(got, header, sizeof got));
        ASSERT_TRUE(viewed.TrailerFits());
        ASSERT_EQ(viewed.TrailerCount(), whole.TrailerCount());
        for (uint32_t i = 0; i < whole.TrailerCount(); ++i)
            EXPECT_EQ(viewed.TrailerEntry(i), whole.TrailerEntry(i));

        for (const std::vector<uint32_t>* order : {&forward, &backward, &shuffled})
            EXPECT_TRUE(AllAnswers(viewed, *order) == want);

        // Copies on threads of their own, beside each other and the original.
        std::vector<std::vector<std::string>> answers(3);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < answers.size(); ++t)
            threads.emplace_back(
                [&, t] { answers[t] = AllAnswers(CTnsSource(viewed), t == 1 ? backward : forward); });
        const std::vector<std::string> mine = AllAnswers(viewed, shuffled);
        for (std::thread& t : threads) t.join();
        EXPECT_TRUE(mine == want);
        for (const auto& a : answers) EXPECT_TRUE(a == want);
        EXPECT_LE(PeakViewBytes(), limits.budget);
    }
}

// A file cut short answers what lies in it and faults beyond, never reads
// past it; a window that cannot be mapped faults as well.
TEST_F(TnsSourceViewTest, AFileCutShortOrAWindowNotMappedFaults) {
    CTempDir dir;
    std::vector<uint8_t> cut(s_bytes->begin(),
                             s_bytes->begin() + static_cast<std::ptrdiff_t>(s_bytes->size() * 2 / 3));
    test::WriteBytes(dir.Path("cut.tns"), cut);
    CTnsSource whole;
    ASSERT_TRUE(whole.Attach(ByteView(cut.data(), cut.size())));
    std::vector<uint32_t> forward(whole.TileCount() + 1);
    for (uint32_t r = 0; r < forward.size(); ++r) forward[r] = r;
    const std::vector<std::string> want = AllAnswers(whole, forward);
    ASSERT_NE(want.back().find("fault"), std::string::npos);
    for (const ViewLimits& limits : {kHolding, kCopying}) {
        CTnsSource viewed;
        ASSERT_TRUE(viewed.Open(dir.WidePath("cut.tns").c_str(), TnsSourceViewLimits(limits)));
        EXPECT_TRUE(AllAnswers(viewed, forward) == want);
    }

    // Each of the first window mappings made to fail in turn: holding
    // windows, the source asks once more with its others given back and
    // answers right; copying, the access faults and the next ones answer
    // right.
    CTnsSource full;
    ASSERT_TRUE(full.Attach(ByteView(s_bytes->data(), s_bytes->size())));
    std::vector<uint32_t> all(full.TileCount() + 1);
    for (uint32_t r = 0; r < all.size(); ++r) all[r] = r;
    const std::vector<std::string> right = AllAnswers(full, all);
    for (const ViewLimits& limits : {kHolding, kCopying}) {
        int mappings = 0;
        {
            CTnsSource clean;
            ASSERT_TRUE(clean.Open(Path().c_str(), TnsSourceViewLimits(limits)));
            CFileSeam::Reset();
            AllAnswers(clean, all);
            mappings = CFileSeam::Count(FileOp::View);
            CFileSeam::Reset();
        }
        ASSERT_GT(mappings, 4);
        for (int n = 1; n <= mappings; n += (mappings + 11) / 12) {
            SCOPED_TRACE(std::to_string(limits.budget) + " view " + std::to_string(n));
            CTnsSource viewed;
            ASSERT_TRUE(viewed.Open(Path().c_str(), TnsSourceViewLimits(limits)));
            CFileSeam::Reset();
            CFileSeam::FailAt(FileOp::View, n);
            const std::vector<std::string> got = AllAnswers(viewed, all);
            CFileSeam::Reset();
            size_t faults = 0;
            for (size_t r = 0; r < got.size(); ++r) {
                if (got[r] == right[r]) continue;
                ++faults;
                EXPECT_NE(got[r].find("fault"), std::string::npos) << r;
            }
            EXPECT_EQ(faults, limits.budget == kHolding.budget ? 0u : 1u);
        }
    }
}

}  // namespace
}  // namespace mapclip
