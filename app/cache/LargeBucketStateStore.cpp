/*
 * Keeps large-bucket states in memory under a key made from data source and bucket name. Both
 * setters change one entry and then hand the whole map to the persist callback, while the queries
 * go through state(), which copies the entry out. replaceStates fills the map without calling
 * back.
 */
#include "app/cache/LargeBucketStateStore.h"

#include "app/model/BucketCacheKey.h"
#include "app/model/S3BucketSummary.h"

#include <utility>

namespace ferrowyn {

LargeBucketStateStore::LargeBucketStateStore(Persist persist, Clock clock)
    : persist_(std::move(persist)), clock_(std::move(clock)) {}

std::chrono::system_clock::time_point LargeBucketStateStore::now() const {
    // Either callback may be empty, as the constructor's defaults are, and calling an empty
    // std::function throws; hence the test here and before persist_.
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

void LargeBucketStateStore::setLargeBucketState(bool isLarge, bool isIndexed, const S3BucketSummary& bucket,
                                                const core::Uuid& dataSourceId) {
    // Starts from a fresh state, so setting isIndexed to false also drops an earlier
    // lastIndexedAt.
    LargeBucketState state{.isLarge = isLarge, .isIndexed = isIndexed, .lastIndexedAt = std::nullopt};
    if (isIndexed)
        state.lastIndexedAt = now();
    states_[bucketCacheKey(dataSourceId, bucket.name)] = state;
    if (persist_)
        persist_(states_);
}

void LargeBucketStateStore::markLargeBucketIndexed(const S3BucketSummary& bucket,
                                                   const core::Uuid& dataSourceId) {
    const auto found = states_.find(bucketCacheKey(dataSourceId, bucket.name));
    // An unknown bucket gets no entry here and nothing is persisted; setLargeBucketState has to
    // come first.
    if (found == states_.end())
        return;
    found->second.isIndexed = true;
    found->second.lastIndexedAt = now();
    if (persist_)
        persist_(states_);
}

std::optional<LargeBucketState> LargeBucketStateStore::state(const S3BucketSummary& bucket,
                                                             const core::Uuid& dataSourceId) const {
    const auto found = states_.find(bucketCacheKey(dataSourceId, bucket.name));
    if (found == states_.end())
        return std::nullopt;
    return found->second;
}

bool LargeBucketStateStore::isLargeBucket(const S3BucketSummary& bucket,
                                          const core::Uuid& dataSourceId) const {
    const auto found = state(bucket, dataSourceId);
    // The optional is tested before it is read, so an unknown bucket gives false.
    return found && found->isLarge;
}

bool LargeBucketStateStore::isLargeBucketIndexed(const S3BucketSummary& bucket,
                                                 const core::Uuid& dataSourceId) const {
    const auto found = state(bucket, dataSourceId);
    return found && found->isIndexed;
}

void LargeBucketStateStore::replaceStates(States states) {
    states_ = std::move(states);
}

} // namespace ferrowyn
