/*
 * Checks the state object behind the indexing of large buckets: progress, the page shown, the
 * newest page request and the state kept for each bucket key. The tests call its methods in the
 * order a run would and compare the emitted signals or the values read back. The connected lambdas
 * run directly inside each call on the same thread, so no event loop is needed and the order of
 * the recorded signals is the order of the calls.
 */
#include "app/cache/LargeBucketIndexing.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ferrowyn;

namespace {

// Sets nothing but the keys; the other fields keep their defaults, since the tests only count
// these rows.
std::vector<S3ObjectSummary> rows(std::initializer_list<const char*> keys) {
    std::vector<S3ObjectSummary> result;
    for (const char* key : keys) {
        S3ObjectSummary row;
        row.key = key;
        result.push_back(row);
    }
    return result;
}

} // namespace

TEST(LargeBucketIndexingStateTest, ProgressSignalsCarryTheRunAsItGoesAndItsEnd) {
    LargeBucketIndexing indexing;
    std::vector<LargeBucketProgress> seen;
    QObject::connect(&indexing, &LargeBucketIndexing::progressChanged,
                     [&](const LargeBucketProgress& progress) { seen.push_back(progress); });
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1000));

    indexing.startIndexing("Loading objects from S3...", start);
    indexing.reportIndexed(1000, 5000);
    indexing.endProgress();

    // One signal for each of the three calls. The report passes only the two numbers, so the text
    // and start time in the second signal must have been kept from startIndexing. Ending resets
    // everything to a default progress, not just the running flag.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (LargeBucketProgress{true, "Loading objects from S3...", 0, 0, start}));
    EXPECT_EQ(seen[1], (LargeBucketProgress{true, "Loading objects from S3...", 1000, 5000, start}));
    EXPECT_EQ(seen[2], LargeBucketProgress{});
    EXPECT_FALSE(indexing.isIndexing());
}

TEST(LargeBucketIndexingStateTest, LoadingTheRowsCountsAndSaysSoWithoutATimeOrSize) {
    LargeBucketIndexing indexing;
    indexing.startLoading("Loading items...");
    indexing.reportLoaded(42, "Items loaded: 42");
    // The report's text replaces the one given at the start. The size stays 0 and the time empty,
    // unlike in an indexing run.
    EXPECT_EQ(indexing.progress(), (LargeBucketProgress{true, "Items loaded: 42", 42, 0, std::nullopt}));
}

TEST(LargeBucketIndexingStateTest, PagingAndPagesAreSignalledWithWhatIsShown) {
    LargeBucketIndexing indexing;
    std::vector<bool> paging;
    std::vector<std::pair<std::size_t, std::int64_t>> pages;
    QObject::connect(&indexing, &LargeBucketIndexing::pagingChanged, [&](bool on) { paging.push_back(on); });
    QObject::connect(&indexing, &LargeBucketIndexing::pageChanged,
                     [&](const std::vector<S3ObjectSummary>& objects, std::int64_t total) {
                         pages.emplace_back(objects.size(), total);
                     });

    indexing.startPaging();
    // The total is independent of the rows handed over: two rows are shown out of 1202.
    indexing.showPage(rows({"a", "b"}), 1202);
    indexing.clearPage();
    indexing.stopPaging();

    EXPECT_EQ(paging, (std::vector<bool>{true, false}));
    // Clearing is signalled as an empty page with total 0. Stopping the paging afterwards adds no
    // further page signal.
    EXPECT_EQ(pages, (std::vector<std::pair<std::size_t, std::int64_t>>{{2, 1202}, {0, 0}}));
    EXPECT_TRUE(indexing.pagedObjects().empty());
    EXPECT_EQ(indexing.totalCount(), 0);
}

// Beginning a request makes the id of the one before it stale, so a caller whose page arrives late
// can tell by its id that a newer request has taken over.
TEST(LargeBucketIndexingStateTest, OnlyTheNewestPageRequestIsCurrent) {
    LargeBucketIndexing indexing;
    const core::Uuid first = indexing.beginPageRequest();
    EXPECT_TRUE(indexing.isCurrentPageRequest(first));
    const core::Uuid second = indexing.beginPageRequest();
    EXPECT_FALSE(indexing.isCurrentPageRequest(first));
    EXPECT_TRUE(indexing.isCurrentPageRequest(second));
}

TEST(LargeBucketIndexingStateTest, StatesAreKeptByBucketKeyAndForgotten) {
    LargeBucketIndexing indexing;
    EXPECT_EQ(indexing.state("k"), nullptr);
    indexing.setState("k", LargeBucketState{true, false, std::nullopt});
    // An unknown key yields a null pointer, so this must stop the test before the dereference
    // below.
    ASSERT_NE(indexing.state("k"), nullptr);
    EXPECT_TRUE(indexing.state("k")->isLarge);
    EXPECT_TRUE(indexing.forgetState("k"));
    // The return value tells whether there was a state to forget, so the second call gives false.
    EXPECT_FALSE(indexing.forgetState("k"));
    indexing.replaceStates({{"x", LargeBucketState{true, true, std::nullopt}}});
    EXPECT_EQ(indexing.states().size(), 1u);
    // An empty map removes "x" too: the given states take the place of the old ones and are not
    // merged into them.
    indexing.replaceStates({});
    EXPECT_TRUE(indexing.states().empty());
}
