/*
 * Tests the store that remembers, for each connection and bucket, whether the bucket is large and
 * whether it is indexed. The store gets two callbacks: one receives the map of states to persist,
 * the other supplies the time. The fixture records each persisted map, so the tests can check both
 * what was written and how often, and moves the clock by hand to check the dates.
 */
#include "CacheTestSupport.h"

#include "app/cache/LargeBucketStateStore.h"
#include "app/model/BucketCacheKey.h"
#include "app/model/S3BucketSummary.h"

#include <gtest/gtest.h>

using namespace ferrowyn;
using namespace ferrowyn::test;
using core::Uuid;

namespace {

const Uuid connectionA = *Uuid::parse("6F1C2A3E-9B7D-4C21-8A5E-0123456789AB");
const Uuid connectionB = *Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
const S3BucketSummary bucket{.name = "photos"};

class LargeBucketStateTest : public ::testing::Test {
protected:
    // The clock and the recorded maps are declared before the store because its callbacks use
    // them: they must exist before it and outlive it.
    ManualClock clock;
    std::vector<LargeBucketStateStore::States> persisted;
    LargeBucketStateStore store{
        [this](const LargeBucketStateStore::States& states) { persisted.push_back(states); },
        [this] { return clock.now(); }};
};

} // namespace

TEST(BucketCacheKeyTest, IsTheUpperCaseConnectionAnUnderscoreAndTheBucket) {
    // Lower-case input shows that the key doesn't depend on how the id was written. The bucket's
    // own underscore is kept; the id contains none, so the first underscore is the separator.
    EXPECT_EQ(bucketCacheKey(*Uuid::parse("6f1c2a3e-9b7d-4c21-8a5e-0123456789ab"), "my_bucket"),
              "6F1C2A3E-9B7D-4C21-8A5E-0123456789AB_my_bucket");
}

TEST_F(LargeBucketStateTest, ABucketWithoutAStateIsNeitherLargeNorIndexed) {
    EXPECT_FALSE(store.isLargeBucket(bucket, connectionA));
    EXPECT_FALSE(store.isLargeBucketIndexed(bucket, connectionA));
}

TEST_F(LargeBucketStateTest, SettingAStateDatesItOnlyWhenIndexedAndPersistsTheMap) {
    store.setLargeBucketState(true, false, bucket, connectionA);
    ASSERT_EQ(persisted.size(), 1u);
    const std::string key = bucketCacheKey(connectionA, "photos");
    // A state that isn't indexed carries no date, although the clock could supply one.
    EXPECT_EQ(persisted[0].at(key).lastIndexedAt, std::nullopt);
    EXPECT_TRUE(store.isLargeBucket(bucket, connectionA));
    EXPECT_FALSE(store.isLargeBucketIndexed(bucket, connectionA));

    // Both flags are replaced, not combined: the bucket stops being large as it becomes indexed.
    store.setLargeBucketState(false, true, bucket, connectionA);
    ASSERT_EQ(persisted.size(), 2u);
    EXPECT_EQ(persisted[1].at(key).lastIndexedAt, clock.now());
    EXPECT_FALSE(store.isLargeBucket(bucket, connectionA));
    EXPECT_TRUE(store.isLargeBucketIndexed(bucket, connectionA));
}

TEST_F(LargeBucketStateTest, MarkingIndexedNeedsAStateAndKeepsItsLargeFlag) {
    // Without an earlier state this does nothing: no entry is made and the persist callback isn't
    // called.
    store.markLargeBucketIndexed(bucket, connectionA);
    EXPECT_TRUE(persisted.empty());
    EXPECT_TRUE(store.states().empty());

    store.setLargeBucketState(true, false, bucket, connectionA);
    clock.advance(5min);
    store.markLargeBucketIndexed(bucket, connectionA);
    // One map from setting the state and one from marking it; the call without a state added none.
    ASSERT_EQ(persisted.size(), 2u);
    const auto state = store.state(bucket, connectionA);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->isLarge);
    EXPECT_TRUE(state->isIndexed);
    EXPECT_EQ(state->lastIndexedAt, clock.now());
}

TEST_F(LargeBucketStateTest, SameNamedBucketsOfTwoConnectionsHaveSeparateStates) {
    store.setLargeBucketState(true, true, bucket, connectionA);
    EXPECT_FALSE(store.isLargeBucket(bucket, connectionB));
    store.setLargeBucketState(false, false, bucket, connectionB);
    EXPECT_TRUE(store.isLargeBucketIndexed(bucket, connectionA));
    // A state with both flags false is still an entry of its own and doesn't count as removed.
    EXPECT_EQ(store.states().size(), 2u);
}

TEST_F(LargeBucketStateTest, ReplacingTheStatesPersistsNothing) {
    // The map must be keyed by bucketCacheKey, as the lookup by bucket and connection below finds
    // its state under that key.
    store.replaceStates({{bucketCacheKey(connectionA, "photos"),
                          {.isLarge = true, .isIndexed = false, .lastIndexedAt = std::nullopt}}});
    // Replacing takes states in without handing them back to the callback, unlike setting or
    // marking one.
    EXPECT_TRUE(persisted.empty());
    EXPECT_TRUE(store.isLargeBucket(bucket, connectionA));
}
