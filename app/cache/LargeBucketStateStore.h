#pragma once

#include "app/model/LargeBucketState.h"
#include "core/Uuid.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ferrowyn {

struct S3BucketSummary;

// The large-bucket state of each bucket, keyed by bucketCacheKey: whether the bucket is treated as
// large and whether its keys are indexed in the cache database. A bucket without a state is neither.
// Lives on the GUI thread. A bucket counts as indexed only once an indexing run (or a full load) has
// finished: callers mark it indexed then, never part-way.
class LargeBucketStateStore {
public:
    using States = std::map<std::string, LargeBucketState>;
    // Called after every change with the whole map (the owner writes "LargeBucketStates").
    using Persist = std::function<void(const States&)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit LargeBucketStateStore(Persist persist = {}, Clock clock = {});

    // Replaces the bucket's state; lastIndexedAt is now when isIndexed, else none. Persists.
    void setLargeBucketState(bool isLarge, bool isIndexed, const S3BucketSummary& bucket,
                             const core::Uuid& dataSourceId);
    // Only for a bucket that has a state: isIndexed true, lastIndexedAt now, isLarge kept. Persists.
    void markLargeBucketIndexed(const S3BucketSummary& bucket, const core::Uuid& dataSourceId);
    bool isLargeBucket(const S3BucketSummary& bucket, const core::Uuid& dataSourceId) const;
    bool isLargeBucketIndexed(const S3BucketSummary& bucket, const core::Uuid& dataSourceId) const;

    std::optional<LargeBucketState> state(const S3BucketSummary& bucket,
                                          const core::Uuid& dataSourceId) const;
    const States& states() const { return states_; }
    // Takes the states read back from the defaults database; persists nothing.
    void replaceStates(States states);

private:
    std::chrono::system_clock::time_point now() const;

    States states_;
    Persist persist_;
    Clock clock_;
};

} // namespace ferrowyn
