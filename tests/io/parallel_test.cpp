// The fork-join helper and the choice of the thread count.
#include "io/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/thread_setting.h"

namespace mapclip {
namespace {

TEST(ParallelFor, EveryIndexOnceInConsecutiveRanges) {
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
        for (const size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{1000}}) {
            std::vector<std::atomic<int>> seen(count);
            std::atomic<size_t> ranges{0};
            ParallelFor(threads, count, [&](size_t begin, size_t end) {
                EXPECT_LT(begin, end);
                ++ranges;
                for (size_t i = begin; i < end; ++i) ++seen[i];
            });
            for (size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i], 1) << threads << " threads, " << count;
            EXPECT_LE(ranges, threads);
            EXPECT_EQ(ranges, count < threads ? count : (count == 0 ? 0 : threads));
        }
    }
}

TEST(ParallelFor, OneThreadRunsEverythingOnTheCallersThreadInOrder) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<size_t> order;
    ParallelParts(1, 5, [&](size_t part) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        order.push_back(part);
    });
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

TEST(ParallelFor, AFailureInAnyPartReachesTheCaller) {
    // The lowest failing part's exception is the one raised; every part
    // ends before it is.
    for (const unsigned threads : {1u, 2u, 8u}) {
        std::atomic<int> ended{0};
        try {
            ParallelParts(threads, 8, [&](size_t part) {
                ++ended;
                if (part == 5) throw std::bad_alloc();
                if (part == 3) throw std::runtime_error("part 3");
            });
            ADD_FAILURE() << "nothing raised";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "part 3");
        } catch (...) {
            ADD_FAILURE() << "another failure raised";
        }
        // One thread stops at the first failure, as a loop does.
        EXPECT_EQ(ended, threads == 1 ? 4 : 8);
    }
    EXPECT_THROW(ParallelFor(8, 100,
                             [](size_t begin, size_t) {
                                 if (begin > 0) throw std::bad_alloc();
                             }),
                 std::bad_alloc);
}

TEST(ParallelFor, ATeamInEffectRunsEveryCallOnTheSameWorkers) {
    // Within a team's scope the calls with its thread count share its
    // workers: over many calls no more than threads - 1 threads besides the
    // caller's take part, every index is still taken once, and a failure
    // still reaches the caller and leaves the team fit for the next call.
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::set<std::thread::id> seenThreads;
    {
        CWorkerTeamScope team(4);
        for (int call = 0; call < 50; ++call) {
            const size_t count = 1 + static_cast<size_t>(call) * 7;
            std::vector<std::atomic<int>> seen(count);
            ParallelFor(4, count, [&](size_t begin, size_t end) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    seenThreads.insert(std::this_thread::get_id());
                }
                for (size_t i = begin; i < end; ++i) ++seen[i];
            });
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i], 1) << "call " << call << ", index " << i;
            if (call == 20) {
                EXPECT_THROW(ParallelParts(4, 9,
                                           [](size_t part) {
                                               if (part == 6) throw std::bad_alloc();
                                           }),
                             std::bad_alloc);
            }
        }
        // Another thread count than the team's starts threads of its own.
        std::atomic<int> parts{0};
        ParallelParts(2, 2, [&](size_t) { ++parts; });
        EXPECT_EQ(parts, 2);
    }
    seenThreads.erase(caller);
    EXPECT_LE(seenThreads.size(), 3u);
}

TEST(ThreadCountForRun, TheSettingOrTheHardwaresCount) {
    const unsigned hardware = std::thread::hardware_concurrency();
    const unsigned fallback =
        hardware == 0 ? 1 : (hardware > kDefaultMaxThreads ? kDefaultMaxThreads : hardware);
    struct Case {
        std::optional<std::string> setting;
        unsigned expected;
    };
    const Case cases[] = {
        {std::nullopt, fallback},
        {"1", 1},
        {"2", 2},
        {"8", 8},
        {"12", 12},
        {"64", kMaxThreads},
        {"1000", kMaxThreads},
        {"0", fallback},
        {"-3", fallback},
        {"two", fallback},
        {"4x", fallback},
        {"", fallback},
    };
    for (const Case& c : cases) {
        test::CThreadSetting setting(c.setting);
        EXPECT_EQ(ThreadCountForRun(), c.expected) << (c.setting ? *c.setting : "(none)");
    }
}

}  // namespace
}  // namespace mapclip
