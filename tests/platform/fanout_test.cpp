#include "platform/fanout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

// Every item is done exactly once and the run returns only when all are, for
// pools with and without helpers, for counts either side of a take and for
// runs that ask for all threads or only some; many runs in a row on one pool,
// so a helper still busy with one run cannot reach into the next.
TEST(FanOut, DoesEveryItemOnceAndReturnsWhenAllAreDone) {
    for (int helpers : {0, 1, 3}) {
        FanOut pool(helpers);
        EXPECT_EQ(pool.helpers(), helpers);
        for (std::size_t count : {0u, 1u, 8u, 9u, 1000u}) {
            for (int round = 0; round < 50; ++round) {
                auto calls = std::make_unique<std::atomic<int>[]>(count + 1);
                std::atomic<std::size_t> running{0};
                const std::size_t threads = static_cast<std::size_t>(round % 3);
                pool.run(
                    count,
                    [&](std::size_t i) {
                        ++running;
                        ++calls[i];
                        --running;
                    },
                    threads);
                EXPECT_EQ(running.load(), 0u);
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_EQ(calls[i].load(), 1)
                        << "item " << i << " of " << count << ", " << helpers << " helpers";
            }
        }
    }
}

TEST(FanOut, SharesALargeRunWithItsHelpers) {
    FanOut pool(3);
    std::mutex lock;
    std::set<std::thread::id> threads;
    // Slow items, so the helpers wake before the caller has taken everything.
    for (int round = 0; round < 20 && threads.size() < 2; ++round)
        pool.run(400, [&](std::size_t) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            std::lock_guard<std::mutex> hold(lock);
            threads.insert(std::this_thread::get_id());
        });
    EXPECT_GE(threads.size(), 2u);
}

// A small flush must not wake every helper: a run that asks for fewer
// threads is done by no more than that many.
TEST(FanOut, UsesNoMoreThreadsThanARunAsksFor) {
    FanOut pool(3);
    for (std::size_t wanted : {1u, 2u}) {
        std::mutex lock;
        std::set<std::thread::id> threads;
        for (int round = 0; round < 20; ++round)
            pool.run(
                400,
                [&](std::size_t) {
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                    std::lock_guard<std::mutex> hold(lock);
                    threads.insert(std::this_thread::get_id());
                },
                wanted);
        EXPECT_LE(threads.size(), wanted);
    }
}

} // namespace
