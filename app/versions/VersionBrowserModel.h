#pragma once

#include "app/model/BucketSelectionKey.h"
#include "app/storage/S3ObjectVersion.h"
#include "app/storage/S3VersioningStore.h"
#include "app/storageclass/StorageCapabilities.h"
#include "core/Cancellation.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ferrowyn {

// The model of the versions mode: the versioning state of each bucket, the auto-delete rule shown, the
// versions of the folder shown (loaded page by page and grouped by file) and the stop of the running
// maintenance run. GUI thread only; the listing calls run on a pool of its own.
class VersionBrowserModel : public QObject {
    Q_OBJECT
public:
    explicit VersionBrowserModel(QObject* parent = nullptr);
    ~VersionBrowserModel() override;

    // MARK: mode and filter
    bool isShowingVersions() const { return isShowingVersions_; }
    void setShowingVersions(bool on);
    bool showDeletedOnly() const { return showDeletedOnly_; }
    void setShowDeletedOnly(bool on);

    // MARK: bucket states
    const std::unordered_map<BucketSelectionKey, BucketVersioningState>& bucketStates() const {
        return bucketStates_;
    }
    void setBucketState(BucketVersioningState state, const BucketSelectionKey& key);
    std::optional<BucketVersioningState> versioningState(const std::optional<BucketSelectionKey>& key) const;

    // MARK: auto-delete rule
    const std::optional<OldVersionsRule>& autoDeleteRule() const { return autoDeleteRule_; }
    const std::optional<std::string>& autoDeleteRuleBucket() const { return autoDeleteRuleBucket_; }
    // Shows `rule` for `bucket` and drops a rule load still under way.
    void setAutoDeleteRule(std::optional<OldVersionsRule> rule, std::string bucket);

    // MARK: loading
    // Starts loading the versions of `prefix`: from the first page (append false: everything loaded is
    // dropped first) or the page after the last one loaded. A load still running is superseded and
    // whatever it brings back later is dropped.
    void load(std::shared_ptr<S3VersioningStore> store, std::string bucket, std::string prefix, bool append,
              bool keepAutoLoadedPages = false);
    // Goes on loading pages automatically after the filter changed.
    void continueLoading();
    // With the deleted-only filter on, asks again which subfolders hold deleted files.
    void checkSubfolders();
    // Everything loaded dropped, running loads and checks cancelled.
    void reset();
    // Leaves the mode: loads stopped, mode, filter and rule cleared, then reset.
    void exitVersionsMode();

    const std::vector<S3ObjectVersion>& versions() const { return versions_; }
    // The loaded versions grouped by file, in listing order; with the deleted-only filter, deleted
    // files only.
    std::vector<S3ObjectVersionGroup> visibleGroups() const;
    const std::vector<S3ObjectVersionGroup>& groups() const { return groups_; }
    const std::vector<std::string>& folders() const { return folders_; }
    // Subfolders found to hold deleted files (deleted-only filter), by prefix; absent: not known yet.
    const std::map<std::string, bool>& subfolderHasDeletedFiles() const { return subfolderHasDeleted_; }
    const std::optional<std::string>& loadedPrefix() const { return loadedPrefix_; }
    const std::optional<std::string>& loadedBucket() const { return bucket_; }
    bool hasMore() const { return hasMore_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    int loadedPageCount() const { return loadedPages_; }

    // Pages loaded on their own after the first while fewer than `autoLoadGroupTarget` groups show.
    int maxAutoLoadedPages = 4;
    std::size_t autoLoadGroupTarget = 50;
    // Listing pages a subfolder check reads at most.
    int subfolderCheckPages = 3;

    // MARK: maintenance
    // Stops the running maintenance run (clean-up, recovery, bulk action, purge); set by those runs.
    std::function<void()> maintenanceCancel;
    void cancelMaintenance();

signals:
    void modeChanged();         // isShowingVersions, showDeletedOnly
    void bucketStatesChanged(); // bucketStates
    void autoDeleteRuleChanged();
    void versionsChanged();     // versions, groups, folders, paging, loading flag and error
    // A page of versions was applied (the first page of a load included).
    void pageLoaded(int pageNumber);

private:
    void startPageLoad(bool keepAutoLoadedPages);
    void applyPage(S3ObjectVersionsPage page);
    void loadRule();
    void cancelLoad();
    void cancelSubfolderChecks();

    bool isShowingVersions_ = false;
    bool showDeletedOnly_ = false;
    std::unordered_map<BucketSelectionKey, BucketVersioningState> bucketStates_;
    std::optional<OldVersionsRule> autoDeleteRule_;
    std::optional<std::string> autoDeleteRuleBucket_;

    std::shared_ptr<S3VersioningStore> store_;
    std::optional<std::string> bucket_;
    std::string prefix_;
    std::optional<std::string> loadedPrefix_;
    std::vector<S3ObjectVersion> versions_;
    std::vector<S3ObjectVersionGroup> groups_;
    std::vector<std::string> folders_;
    std::map<std::string, bool> subfolderHasDeleted_;
    std::optional<std::string> nextKeyMarker_;
    std::optional<std::string> nextVersionIdMarker_;
    bool hasMore_ = false;
    bool isLoading_ = false;
    std::optional<std::string> errorMessage_;
    int loadedPages_ = 0;
    int autoLoadedPages_ = 0;

    // Each load, rule load and subfolder check takes a new token; a superseded one is cancelled, and
    // its answer, arriving later, is dropped.
    core::CancellationToken loadToken_;
    std::uint64_t loadGeneration_ = 0;
    core::CancellationToken ruleToken_;
    core::CancellationToken subfolderToken_;
    core::CancellationToken lifetime_;
};

} // namespace ferrowyn
