#pragma once

#include "app/model/BucketSelectionKey.h"
#include "app/model/RequestOrder.h"
#include "app/storage/S3ObjectVersion.h"
#include "app/storage/S3VersioningStore.h"
#include "app/storage/StorageCapabilities.h"
#include "app/versions/VersionActions.h"
#include "core/Cancellation.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace ferrowyn {

class UserDefaults;

// The model of the versions mode: the versioning state of each bucket, the auto-delete rule shown, the
// versions of the folder shown (loaded page by page and grouped by file), the entry chosen in the list,
// the bucket the mode follows, the folders opened versions were copied to and the help page's address.
// Maintenance runs are jobs of the view model's tracker. GUI thread only; the listing calls run on a
// pool of its own.
class VersionBrowserModel : public QObject {
    Q_OBJECT
public:
    // What the examination of one subfolder found about deleted files below it.
    enum class FolderDeletedState {
        checking,   // being examined
        hasDeleted, // a file below it has a delete marker as its latest version
        empty,      // its listing ended without such a file
        unknown,    // the page limit was reached without an answer, or the examination failed
    };

    explicit VersionBrowserModel(QObject* parent = nullptr);
    ~VersionBrowserModel() override;

    // Mode and filter.
    bool isShowingVersions() const { return isShowingVersions_; }
    void setShowingVersions(bool on);
    bool showDeletedOnly() const { return showDeletedOnly_; }
    void setShowDeletedOnly(bool on);

    // Search.
    const std::string& searchQuery() const { return searchQuery_; }
    // A changed query restarts the allowance of automatic page reads and reads on while nothing shows.
    void updateSearchQuery(const std::string& query);
    // The query, trimmed, is not empty.
    bool isSearching() const;
    // The last non-empty piece of `keyOrPrefix` split on "/"; the whole string when there is none.
    static std::string searchName(const std::string& keyOrPrefix);

    // Bucket states.
    const std::unordered_map<BucketSelectionKey, BucketVersioningState>& bucketStates() const {
        return bucketStates_;
    }
    void setBucketState(BucketVersioningState state, const BucketSelectionKey& key);
    std::optional<BucketVersioningState> versioningState(const std::optional<BucketSelectionKey>& key) const;

    // Auto-delete rule.
    const std::optional<OldVersionsRule>& autoDeleteRule() const { return autoDeleteRule_; }
    const std::optional<std::string>& autoDeleteRuleBucket() const { return autoDeleteRuleBucket_; }
    // Shows `rule` for `bucket` and drops a rule load still under way.
    // The store of the last load: the connection the versions shown come from.
    const std::shared_ptr<S3VersioningStore>& lastStore() const { return store_; }
    // The rule of `bucket` as read through `store`: the same name on another connection is another bucket.
    void setAutoDeleteRule(std::optional<OldVersionsRule> rule, std::string bucket,
                           std::shared_ptr<S3VersioningStore> store);

    // Loading.
    // Starts loading the versions of `prefix`: from the first page (append false: everything loaded is
    // dropped first) or the page after the last one loaded. A load still running is superseded and
    // whatever it brings back later is dropped.
    void load(std::shared_ptr<S3VersioningStore> store, std::string bucket, std::string prefix, bool append,
              bool keepAutoLoadedPages = false);
    // Reads the next page on its own while a filter (deleted-only, search) hides everything loaded, at
    // most `maxAutoLoadedPages` pages per load the user started.
    void autoLoadIfNeeded();
    void continueLoading() { autoLoadIfNeeded(); }
    // With the deleted-only filter on, examines the listed subfolders not examined yet, in batches of
    // `maxConcurrentSubfolderChecks`.
    void startSubfolderChecks();
    void checkSubfolders() { startSubfolderChecks(); }
    // Everything loaded dropped, running loads and checks cancelled.
    void reset();
    // Leaves the mode: loads stopped, mode, filter and rule cleared, then reset.
    void exitVersionsMode();

    const std::vector<S3ObjectVersion>& versions() const { return versions_; }
    // The loaded versions grouped by file, in listing order, through the deleted-only and search filters.
    std::vector<S3ObjectVersionGroup> visibleGroups() const;
    // The loaded subfolders through the same filters (deleted-only: those found or possibly holding
    // deleted files).
    std::vector<std::string> visibleFolders() const;
    const std::vector<S3ObjectVersionGroup>& groups() const { return groups_; }
    const std::vector<std::string>& folders() const { return folders_; }
    // The examination result of each subfolder since the last reset; no entry: not examined.
    const std::map<std::string, FolderDeletedState>& folderDeletedStates() const { return folderDeletedStates_; }
    // True when a subfolder holds deleted files, false when every one is known empty, none when unknown.
    std::optional<bool> subfoldersHaveDeletedFiles() const;
    // Whether the folder or its subfolders may hold deleted files that recovery could bring back.
    bool mayHaveDeletedFiles() const;
    // Bytes of the loaded older versions (delete markers excluded).
    std::int64_t oldVersionsTotalSize() const;
    // Loaded older versions the auto-delete rule would remove now (two days of slack); 0 without a rule
    // or while the rule shown belongs to another bucket.
    int autoDeleteMatchCount() const;
    const std::optional<std::string>& loadedPrefix() const { return loadedPrefix_; }
    const std::optional<std::string>& loadedBucket() const { return bucket_; }
    bool hasMore() const { return hasMore_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    int loadedPageCount() const { return loadedPages_; }

    // The chosen entry.
    // The one row chosen in the list (a file's row stands for its latest entry); none while no single
    // row or a folder is chosen.
    const std::optional<S3ObjectVersion>& selectedVersion() const { return selectedVersion_; }
    void chooseVersion(std::optional<S3ObjectVersion> version);
    // The history of `key` was changed here (restore, recover, deletion): when the next listing holds
    // the file, a chosen entry of it becomes the file's current one.
    void followLatest(const std::string& key);
    void followLatest(const std::vector<std::string>& keys);
    const std::set<std::string>& keysFollowingLatest() const { return keysFollowingLatest_; }

    // The bucket followed.
    // The bucket the mode shows versions of; `followBucket` tells whether `bucket` is another one.
    const std::optional<BucketSelectionKey>& followedBucket() const { return followedBucket_; }
    bool followBucket(std::optional<BucketSelectionKey> bucket);

    // Opened versions.
    // Keeps `folder`, where an opened version was copied to; each kept folder is removed when the model
    // goes.
    void keepOpenedFolder(std::filesystem::path folder);
    const std::vector<std::filesystem::path>& openedFolders() const { return openedFolders_.paths(); }

    // Help page.
    // The settings key of the help page's address, which is empty by default; empty: no help button.
    static constexpr const char* helpAddressKey = "versioningHelpURL";
    // The address set for a test, else the setting of `settings`.
    QString helpAddress(const UserDefaults* settings) const;
    void setHelpAddressForTesting(QString address) { helpAddressForTesting_ = std::move(address); }

    // Pages read on their own per load the user started.
    int maxAutoLoadedPages() const { return maxAutoLoadedPages_; }
    void setMaxAutoLoadedPagesForTesting(int pages) { maxAutoLoadedPages_ = pages; }
    // Listing pages one subfolder examination reads at most, and folders examined at the same time.
    int maxSubfolderCheckPages() const { return maxSubfolderCheckPages_; }
    int maxConcurrentSubfolderChecks() const { return maxConcurrentSubfolderChecks_; }

signals:
    void modeChanged();         // isShowingVersions, showDeletedOnly
    void bucketStatesChanged(); // bucketStates
    void autoDeleteRuleChanged();
    void versionsChanged();     // versions, groups, folders, paging, loading flag and error
    // A page of versions was applied (the first page of a load included); the chosen entry was
    // resolved against it first.
    void pageLoaded(int pageNumber);
    void selectedVersionChanged(const std::optional<S3ObjectVersion>& version);

private:
    void startPageLoad(bool append);
    void applyPage(S3ObjectVersionsPage page, const std::string& prefix, bool append);
    void runSubfolderBatch(core::CancellationToken token, std::vector<std::string> folders, std::size_t start);
    // Reads the auto-delete rule of the bucket loaded unless it is the one shown already.
    void loadRule();
    void loadAutoDeleteRule() { loadRule(); }
    void cancelLoad();
    void cancelSubfolderChecks();
    bool matchesSearch(const std::string& keyOrPrefix) const;
    // The chosen entry as the groups loaded now hold it: the same entry, or the file's current one where
    // its history was changed here since.
    void resolveSelectedVersion();

    bool isShowingVersions_ = false;
    bool showDeletedOnly_ = false;
    std::string searchQuery_;
    std::unordered_map<BucketSelectionKey, BucketVersioningState> bucketStates_;
    std::optional<OldVersionsRule> autoDeleteRule_;
    std::optional<std::string> autoDeleteRuleBucket_;
    std::shared_ptr<S3VersioningStore> autoDeleteRuleStore_;

    std::shared_ptr<S3VersioningStore> store_;
    std::optional<std::string> bucket_;
    std::string prefix_;
    std::optional<std::string> loadedPrefix_;
    std::vector<S3ObjectVersion> versions_;
    std::vector<S3ObjectVersionGroup> groups_;
    std::vector<std::string> folders_;
    std::map<std::string, FolderDeletedState> folderDeletedStates_;
    std::optional<std::string> nextKeyMarker_;
    std::optional<std::string> nextVersionIdMarker_;
    bool hasMore_ = false;
    bool isLoading_ = false;
    std::optional<std::string> errorMessage_;
    int loadedPages_ = 0;
    int autoLoadedPages_ = 0;

    int maxAutoLoadedPages_ = 10;
    int maxSubfolderCheckPages_ = 3;
    int maxConcurrentSubfolderChecks_ = 4;
    std::optional<S3ObjectVersion> selectedVersion_;
    std::set<std::string> keysFollowingLatest_;
    std::optional<BucketSelectionKey> followedBucket_;
    TemporaryFolders openedFolders_;
    QString helpAddressForTesting_;

    // Each load, rule load and subfolder check takes a new token; a superseded one is cancelled, and
    // its answer, arriving later, is dropped.
    core::CancellationToken loadToken_;
    RequestOrder loads_;
    core::CancellationToken ruleToken_;
    core::CancellationToken subfolderToken_;
    core::CancellationToken lifetime_;
};

} // namespace ferrowyn
