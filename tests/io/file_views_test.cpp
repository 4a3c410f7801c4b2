/*
 * Checks that views of a file show exactly its bytes while the address space mapped for them stays
 * within a budget. The fixture writes a file of seeded random bytes and opens it, and the tests
 * compare what the views show with the copy kept in memory. Most budget checks use limits so small
 * that a modest file needs many windows, and they measure a process-wide count of mapped bytes
 * against its value at the start. Mapping failures are armed through the file seam, whose state is
 * shared by the process and is reset after each fixture test.
 */
#include "io/file_views.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "io/file_seam.h"
#include "support/temp_dir.h"
#include "support/thread_setting.h"

namespace mapclip {
namespace {

using test::CTempDir;

// Four windows of 64 KiB fill the 256 KiB budget exactly, so a fifth one fits only if another is
// given up.
constexpr uint32_t kTinyView = 64 * 1024;
constexpr uint64_t kTinyBudget = 256 * 1024;
const ViewLimits kTiny{kTinyBudget, kTinyView};

// The same size and seed give the same bytes, so a failing run can be repeated.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// A test's CViewedFile is a local of its body, so it is gone before m_dir is destroyed with the
// fixture.
class FileViewsTest : public ::testing::Test {
protected:
    void TearDown() override { CFileSeam::Reset(); }

    // A file of size random bytes, opened for views with limits.
    std::vector<uint8_t> Make(CViewedFile& file, size_t size, const ViewLimits& limits,
                              bool readOnly = true) {
        // The size is the seed as well. The returned copy is what the tests compare with, and a
        // failed open is recorded here without ending the calling test.
        std::vector<uint8_t> bytes = RandomBytes(size, static_cast<uint32_t>(size));
        test::WriteBytes(m_dir.Path("f.bin"), bytes);
        EXPECT_TRUE(file.Open(m_dir.WidePath("f.bin").c_str(), readOnly, limits));
        return bytes;
    }

    CTempDir m_dir;
};

TEST(ViewLimitsTest, ReadFromTheEnvironmentPerRun) {
    struct Case {
        const char* budgetMb;
        const char* budgetKb;
        const char* viewKb;
        uint64_t budget;
        uint32_t viewSize;
    };
    // In the sixth case 20000 KiB is more than 8 MiB, so the view is cut to the budget; in the
    // seventh a budget of 16 KiB is raised to one view of 64 KiB.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, kDefaultViewBudget, kDefaultViewSize},
        {"256", nullptr, nullptr, 256u << 20, kDefaultViewSize},
        {"32", nullptr, nullptr, 32u << 20, 4u << 20},              // an eighth of a smaller budget
        {"32", "256", "64", 256u << 10, 64u << 10},                 // the KiB budget wins
        {nullptr, nullptr, "100", kDefaultViewBudget, 128u << 10},  // rounded up to the granularity
        {"8", nullptr, "20000", 8u << 20, 8u << 20},                // a view never exceeds the budget
        {nullptr, "16", "64", 64u << 10, 64u << 10},                // nor the budget one view
        {"0", "-5", "x", kDefaultViewBudget, kDefaultViewSize},     // no positive number: no setting
        {"12abc", nullptr, "", kDefaultViewBudget, kDefaultViewSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.budgetMb ? c.budgetMb : "-") + " " + (c.budgetKb ? c.budgetKb : "-") +
                     " " + (c.viewKb ? c.viewKb : "-"));
        // A null pointer becomes no value at all, which is kept apart from the empty string of the
        // last case; both must end in the default.
        auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
        test::CEnvSetting mb("MAPCLIP_VIEW_BUDGET_MB", value(c.budgetMb));
        test::CEnvSetting kb("MAPCLIP_VIEW_BUDGET_KB", value(c.budgetKb));
        test::CEnvSetting view("MAPCLIP_VIEW_SIZE_KB", value(c.viewKb));
        const ViewLimits limits = ViewLimitsForRun();
        EXPECT_EQ(limits.budget, c.budget);
        EXPECT_EQ(limits.viewSize, c.viewSize);
    }
}

// Seeded random ranges, many across window boundaries, some held while
// others are asked for: every byte is the file's, and the views of the
// process never map more than the budget.
TEST_F(FileViewsTest, RandomRangesOfALargeFileStayWithinTheBudget) {
    CViewedFile file;
    // The file is over four times the budget and its length is no multiple of a window, so the
    // last window is a short one.
    const std::vector<uint8_t> bytes = Make(file, 1024 * 1024 + 12345, kTiny);
    ASSERT_FALSE(file.MappedWhole());
    // The count covers the whole process, so the checks below use the difference from this value.
    const uint64_t before = MappedViewBytes();
    ResetPeakViewBytes();
    std::mt19937 random(27);
    std::vector<CFileView> held;
    for (int i = 0; i < 2000; ++i) {
        // Every tenth range may be nearly as long as a 64 KiB window and so often crosses a
        // boundary. The + 1 in the offset's bound lets a range end exactly at the end of the file.
        const size_t length = 1 + random() % (i % 10 == 0 ? 60000 : 300);
        const uint64_t offset = random() % (bytes.size() - length + 1);
        CFileView view = file.View(offset, length);
        ASSERT_TRUE(view.IsValid()) << offset << " " << length;
        ASSERT_GE(view.Size(), length);
        ASSERT_LE(view.Offset() + view.Size(), bytes.size());
        // A view may reach beyond the range asked for, so all of its bytes are compared, not just
        // the first length of them.
        ASSERT_EQ(std::memcmp(view.Data(), bytes.data() + offset, view.Size()), 0) << offset;
        EXPECT_LE(MappedViewBytes() - before, kTinyBudget);
        if (random() % 8 == 0) held.push_back(std::move(view));
        // One view at most is carried into the next round. With two ranges alive, each touching at
        // most two windows, the need is 4 * 64 KiB, which is just the budget, so no request may be
        // refused.
        if (held.size() > 1) {
            const CFileView& old = held[random() % held.size()];
            ASSERT_EQ(std::memcmp(old.Data(), bytes.data() + old.Offset(), old.Size()), 0);
            held.erase(held.begin());
        }
    }
    // The peak also catches an excess inside a call to View that was gone again before the check
    // in the loop.
    EXPECT_LE(PeakViewBytes() - before, kTinyBudget);
    held.clear();
    file.Close();
    EXPECT_EQ(MappedViewBytes(), before);
}

// Both views share one mapping: the tail runs from 150000 to the end, 204800 - 150000 = 54800
// bytes, and its address lies inside the whole view. The count grows by the file's size once, not
// twice, and only after Open, as the starting value is taken later.
TEST_F(FileViewsTest, ASmallFileIsOneViewOfTheWholeFile) {
    CViewedFile file;
    const std::vector<uint8_t> bytes = Make(file, 200 * 1024, ViewLimits{});
    const uint64_t before = MappedViewBytes();
    ASSERT_TRUE(file.MappedWhole());
    CFileView tail = file.View(150000, 10);
    CFileView whole = file.Whole();
    ASSERT_TRUE(tail && whole);
    EXPECT_EQ(tail.Size(), bytes.size() - 150000);
    EXPECT_EQ(whole.Data() + 150000, tail.Data());
    EXPECT_EQ(MappedViewBytes() - before, bytes.size());
}

TEST_F(FileViewsTest, HeldViewsThatFillTheBudgetRefuseTheNextUntilOneIsReleased) {
    CViewedFile file;
    Make(file, 1024 * 1024, kTiny);
    std::vector<CFileView> held;
    for (uint64_t i = 0; i < 4; ++i) {
        held.push_back(file.View(i * kTinyView, 16));
        ASSERT_TRUE(held.back().IsValid()) << i;
    }
    EXPECT_FALSE(file.View(4 * kTinyView, 16).IsValid());
    EXPECT_FALSE(file.View(0, kTinyBudget + 1).IsValid()) << "a range beyond the budget";
    // Releasing the second window makes room for the fifth. That one is held by nobody after its
    // check, so it can give way in turn when the second window is asked for again.
    held[1].Release();
    EXPECT_TRUE(file.View(4 * kTinyView, 16).IsValid());
    EXPECT_TRUE(file.View(kTinyView + 5, 16).IsValid());
}

TEST_F(FileViewsTest, RangesOutsideTheFileAndClosedFilesGiveNoView) {
    CViewedFile file;
    const std::vector<uint8_t> bytes = Make(file, 300 * 1024, kTiny);
    const uint64_t size = bytes.size();
    const struct {
        uint64_t offset;
        size_t length;
    } outside[] = {{size, 1},
                   {size - 3, 4},
                   {0, static_cast<size_t>(size) + 1},
                   {~uint64_t{0} - 2, 8},
                   {size + kViewGranularity, 0}};
    for (const auto& r : outside) EXPECT_FALSE(file.View(r.offset, r.length).IsValid()) << r.offset;
    EXPECT_TRUE(file.View(size - 4, 4).IsValid());

    // A view held across Close stays readable until it goes.
    CFileView held = file.View(size - 100, 100);
    file.Close();
    EXPECT_FALSE(file.View(0, 1).IsValid());
    ASSERT_TRUE(held.IsValid());
    EXPECT_EQ(std::memcmp(held.Data(), bytes.data() + size - 100, 100), 0);

    CViewedFile none;
    EXPECT_FALSE(none.View(0, 1).IsValid());
    EXPECT_FALSE(none.Open(m_dir.WidePath("missing").c_str(), true));
    test::WriteBytes(m_dir.Path("empty"), {});
    EXPECT_FALSE(none.Open(m_dir.WidePath("empty").c_str(), true)) << "nothing to map";
}

TEST_F(FileViewsTest, WritesThroughViewsReachTheFile) {
    std::vector<uint8_t> expected;
    {
        // The inner scope closes the file before its bytes are read back from disk.
        CViewedFile file;
        expected = Make(file, 400 * 1024, kTiny, false);
        // The step gives six offsets, from 1000 to 351005, spread over the file's windows and
        // mostly not aligned to eight bytes. Each view is dropped before the next, so the data
        // must outlive its view.
        for (uint64_t offset = 1000; offset < expected.size(); offset += 70001) {
            CFileView view = file.View(offset, 8);
            ASSERT_NE(view.MutableData(), nullptr);
            StoreU64(view.MutableData(), offset);
            StoreU64(expected.data() + offset, offset);
        }
    }
    EXPECT_EQ(test::ReadBytes(m_dir.Path("f.bin")), expected);
    CViewedFile readOnly;
    ASSERT_TRUE(readOnly.Open(m_dir.WidePath("f.bin").c_str(), true, kTiny));
    // A file opened read-only still gives a valid view, but no pointer to write through.
    EXPECT_EQ(readOnly.View(0, 1).MutableData(), nullptr);
}

TEST_F(FileViewsTest, AViewThatCannotBeMappedIsRefusedAndTheNextTryMaps) {
    CViewedFile file;
    const std::vector<uint8_t> bytes = Make(file, 300 * 1024, kTiny);
    // The two offsets lie in different windows, so the second request needs a mapping of its own
    // and meets the failure. The count of 3 is one success, one failure and one repeat.
    CFileSeam::FailAt(FileOp::View, 2);
    EXPECT_TRUE(file.View(0, 10).IsValid());
    EXPECT_FALSE(file.View(200 * 1024, 10).IsValid());
    CFileView again = file.View(200 * 1024, 10);
    ASSERT_TRUE(again.IsValid());
    EXPECT_EQ(again.Data()[0], bytes[200 * 1024]);
    EXPECT_EQ(CFileSeam::Count(FileOp::View), 3);
}

// A host's address space may hold no free range as long as a whole
// window: the window is tried shorter, down to the range asked for.
TEST_F(FileViewsTest, AWindowThatCannotBeMappedIsTriedShorter) {
    CViewedFile file;
    const std::vector<uint8_t> bytes = Make(file, 1024 * 1024, ViewLimits{1024 * 1024, 256 * 1024});
    CFileSeam::FailAt(FileOp::View, 1);
    CFileView view = file.View(10, 100);
    ASSERT_TRUE(view.IsValid());
    // The window of 256 KiB fails and the one of 128 KiB is mapped from the start of the file; the
    // view begins at byte 10 of it, hence 131072 - 10.
    EXPECT_EQ(view.Size(), 128u * 1024 - 10);
    EXPECT_EQ(std::memcmp(view.Data(), bytes.data() + 10, 100), 0);
    EXPECT_EQ(CFileSeam::Count(FileOp::View), 2);
    // A window as short as the range needs is not tried again.
    CFileSeam::FailAt(FileOp::View, 1);
    // The range from 900 to 964 KiB touches the 64 KiB steps from 896 to 1024 KiB, where the file
    // ends, so no window shorter than 128 KiB could hold it.
    EXPECT_FALSE(file.View(900 * 1024, 64 * 1024).IsValid());
}

TEST_F(FileViewsTest, ThreadsAskForViewsOfOneFileAtOnce) {
    CViewedFile file;
    const std::vector<uint8_t> bytes = Make(file, 1024 * 1024, ViewLimits{1024 * 1024, kTinyView});
    // Were the file mapped whole, the threads would share one mapping and never compete for
    // windows.
    ASSERT_FALSE(file.MappedWhole());
    // Each thread counts in its own element, and the counts are read only after the joins, so no
    // lock is needed.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t + 1);
            for (int i = 0; i < 800; ++i) {
                const size_t length = 1 + random() % 5000;
                const uint64_t offset = random() % (bytes.size() - length);
                // Four threads hold at most one window of two views each:
                // the budget holds them all, so none is refused.
                const CFileView view = file.View(offset, length);
                if (!view || std::memcmp(view.Data(), bytes.data() + offset, length) != 0) ++mismatches[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace mapclip
