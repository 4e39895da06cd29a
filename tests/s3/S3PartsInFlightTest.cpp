#include "core/S3PartsInFlight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using ferrowyn::core::CancellationError;
using ferrowyn::core::CancellationToken;
using ferrowyn::core::S3PartsInFlight;

namespace {

// Waits, without a time limit of its own, until the token is cancelled: a part "in flight".
void waitUntilCancelled(const CancellationToken& token) {
    while (!token.isCancelled())
        std::this_thread::yield();
    throw CancellationError();
}

} // namespace

TEST(S3PartsInFlightTest, EveryPartRunsOnceWithAtMostTheLimitAtOnceAndProgressRises) {
    const struct {
        std::size_t count;
        std::size_t limit;
    } cases[] = {{1, 4}, {3, 4}, {10, 4}, {25, 8}, {7, 1}, {5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " parts, limit " + std::to_string(c.limit));
        std::vector<std::atomic<int>> runs(c.count);
        std::atomic<std::size_t> inFlight{0}, most{0};
        std::vector<std::size_t> reported;
        const std::thread::id caller = std::this_thread::get_id();
        bool reportedElsewhere = false;
        S3PartsInFlight::run(
            c.count, c.limit,
            [&](std::size_t index, const CancellationToken&) {
                const std::size_t now = ++inFlight;
                std::size_t seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                ++runs[index];
                --inFlight;
            },
            [&](std::size_t done) {
                reportedElsewhere = reportedElsewhere || std::this_thread::get_id() != caller;
                reported.push_back(done);
            },
            {});
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(runs[i].load(), 1) << "part " << i;
        EXPECT_LE(most.load(), std::max<std::size_t>(c.limit, 1));
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back(), c.count);
        for (std::size_t i = 0; i < reported.size(); ++i)
            EXPECT_EQ(reported[i], i + 1);
        EXPECT_FALSE(reportedElsewhere);
    }
}

// A failing part stops the others (those in flight are cancelled, none starts after) and its own
// error, not a cancellation, is what the caller gets.
TEST(S3PartsInFlightTest, TheFirstFailureStopsThePartsInFlightAndIsThrown) {
    std::atomic<int> started{0};
    std::atomic<int> cancelledInFlight{0};
    try {
        S3PartsInFlight::run(100, 4,
                             [&](std::size_t index, const CancellationToken& stop) {
                                 ++started;
                                 if (index == 2) {
                                     while (started.load() < 4)
                                         std::this_thread::yield();
                                     throw std::runtime_error("part 3 refused");
                                 }
                                 try {
                                     waitUntilCancelled(stop);
                                 } catch (const CancellationError&) {
                                     ++cancelledInFlight;
                                     throw;
                                 }
                             },
                             {}, {});
        FAIL() << "the failure was not thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "part 3 refused");
    }
    EXPECT_EQ(started.load(), 4);
    EXPECT_EQ(cancelledInFlight.load(), 3);
}

TEST(S3PartsInFlightTest, CancellingStopsThePartsInFlightAndThrowsCancellation) {
    CancellationToken cancel;
    std::atomic<int> started{0};
    std::thread canceller([&] {
        while (started.load() < 4)
            std::this_thread::yield();
        cancel.cancel();
    });
    EXPECT_THROW(S3PartsInFlight::run(
                     50, 4,
                     [&](std::size_t, const CancellationToken& stop) {
                         ++started;
                         waitUntilCancelled(stop);
                     },
                     {}, cancel),
                 CancellationError);
    canceller.join();
    EXPECT_EQ(started.load(), 4);

    CancellationToken already;
    already.cancel();
    int ran = 0;
    EXPECT_THROW(S3PartsInFlight::run(
                     3, 2, [&](std::size_t, const CancellationToken&) { ++ran; }, {}, already),
                 CancellationError);
    EXPECT_EQ(ran, 0);
}
