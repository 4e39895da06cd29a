#pragma once

#include "app/model/LargeBucketState.h"
#include "app/model/S3ObjectSummary.h"
#include "core/Uuid.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn {

// What the indexing sheet shows of the newest large-bucket run still going: whether one runs, what it
// does, how many objects (and bytes) it has met, and when it started.
struct LargeBucketProgress {
    bool isIndexing = false;
    std::string status;
    std::int64_t indexedCount = 0;
    std::int64_t indexedSize = 0;
    std::optional<std::chrono::system_clock::time_point> startTime;
    bool operator==(const LargeBucketProgress&) const = default;
};

// The state of large buckets, owned by the view model: which buckets are large and indexed (by bucket
// cache key, stored per workspace), the progress of the indexing run on show, and the page of the open
// bucket read from its index instead of a listing in memory. The listing flows
// (S3ViewModel+Listing.cpp) change it; the file list and the indexing sheet read it and follow its
// signals. GUI thread only.
class LargeBucketIndexing : public QObject {
    Q_OBJECT

public:
    using TimePoint = std::chrono::system_clock::time_point;

    explicit LargeBucketIndexing(QObject* parent = nullptr);

    // Progress of the run on show.
    const LargeBucketProgress& progress() const { return progress_; }
    bool isIndexing() const { return progress_.isIndexing; }
    // An index is being built from the first page: nothing counted yet.
    void startIndexing(std::string status, TimePoint startTime);
    void reportIndexed(std::int64_t count, std::int64_t size);
    // The rows of a large bucket are being loaded into memory: nothing counted yet.
    void startLoading(std::string status);
    void reportLoaded(std::int64_t count, std::string status);
    // No run is left to show.
    void endProgress();

    // Which buckets are large and indexed, by bucket cache key.
    const std::map<std::string, LargeBucketState>& states() const { return states_; }
    const LargeBucketState* state(const std::string& key) const;
    void setState(const std::string& key, LargeBucketState state);
    // False when the bucket had no state.
    bool forgetState(const std::string& key);
    // The states of a workspace as read from its document (empty: none).
    void replaceStates(std::map<std::string, LargeBucketState> states);

    // Paging from the index: whether the open bucket is shown by pages, the page on show and the number
    // of objects in the whole index.
    bool isPaging() const { return isPaging_; }
    const std::vector<S3ObjectSummary>& pagedObjects() const { return pagedObjects_; }
    std::int64_t totalCount() const { return totalCount_; }
    void startPaging();
    void stopPaging();
    void showPage(std::vector<S3ObjectSummary> objects, std::int64_t totalCount);
    void clearPage() { showPage({}, 0); }
    // Each page read is a new request; only the newest one is shown.
    core::Uuid beginPageRequest();
    bool isCurrentPageRequest(const core::Uuid& token) const { return pageRequest_ == token; }

signals:
    void progressChanged(const LargeBucketProgress& progress);
    void pagingChanged(bool isPaging);
    void pageChanged(const std::vector<S3ObjectSummary>& objects, std::int64_t totalCount);

private:
    LargeBucketProgress progress_;
    std::map<std::string, LargeBucketState> states_;
    bool isPaging_ = false;
    std::vector<S3ObjectSummary> pagedObjects_;
    std::int64_t totalCount_ = 0;
    core::Uuid pageRequest_ = core::Uuid::random();
};

} // namespace ferrowyn
