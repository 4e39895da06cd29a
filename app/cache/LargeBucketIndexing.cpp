/*
 * Holds what the GUI shows of large buckets and announces progress and paging through Qt signals.
 * Those calls update the members first and emit afterwards, so a slot that reads the object back
 * sees the new values. The per-bucket states change without a signal.
 */
#include "app/cache/LargeBucketIndexing.h"

namespace ferrowyn {

LargeBucketIndexing::LargeBucketIndexing(QObject* parent) : QObject(parent) {}

void LargeBucketIndexing::startIndexing(std::string status, TimePoint startTime) {
    progress_ = LargeBucketProgress{true, std::move(status), 0, 0, startTime};
    emit progressChanged(progress_);
}

void LargeBucketIndexing::reportIndexed(std::int64_t count, std::int64_t size) {
    progress_.indexedCount = count;
    progress_.indexedSize = size;
    emit progressChanged(progress_);
}

void LargeBucketIndexing::startLoading(std::string status) {
    progress_.isIndexing = true;
    progress_.status = std::move(status);
    progress_.indexedCount = 0;
    emit progressChanged(progress_);
}

void LargeBucketIndexing::reportLoaded(std::int64_t count, std::string status) {
    progress_.indexedCount = count;
    progress_.status = std::move(status);
    emit progressChanged(progress_);
}

void LargeBucketIndexing::endProgress() {
    progress_ = LargeBucketProgress{};
    emit progressChanged(progress_);
}

// The pointer leads into the map: it stays valid while other keys are added, but not after
// forgetState removes this key or replaceStates swaps the map.
const LargeBucketState* LargeBucketIndexing::state(const std::string& key) const {
    const auto found = states_.find(key);
    return found == states_.end() ? nullptr : &found->second;
}

void LargeBucketIndexing::setState(const std::string& key, LargeBucketState state) {
    states_[key] = std::move(state);
}

bool LargeBucketIndexing::forgetState(const std::string& key) {
    return states_.erase(key) > 0;
}

void LargeBucketIndexing::replaceStates(std::map<std::string, LargeBucketState> states) {
    states_ = std::move(states);
}

void LargeBucketIndexing::startPaging() {
    isPaging_ = true;
    emit pagingChanged(isPaging_);
}

// The last page and its total stay in place; clearPage empties them.
void LargeBucketIndexing::stopPaging() {
    isPaging_ = false;
    emit pagingChanged(isPaging_);
}

void LargeBucketIndexing::showPage(std::vector<S3ObjectSummary> objects, std::int64_t totalCount) {
    pagedObjects_ = std::move(objects);
    totalCount_ = totalCount;
    emit pageChanged(pagedObjects_, totalCount_);
}

// When request B begins before A has finished, isCurrentPageRequest turns false for A's token and
// true for B's.
core::Uuid LargeBucketIndexing::beginPageRequest() {
    pageRequest_ = core::Uuid::random();
    return pageRequest_;
}

} // namespace ferrowyn
