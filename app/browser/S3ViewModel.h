#pragma once

#include "app/browser/FileTreeNode.h"
#include "app/browser/FileTreeNodeIndex.h"
#include "app/browser/ObjectKeyIndex.h"
#include "app/browser/ObjectList.h"
#include "app/browser/PresentationRequest.h"
#include "app/browser/Published.h"
#include "app/browser/TaskHandle.h"
#include "app/connections/ConnectionStatus.h"
#include "app/cache/LargeBucketIndexing.h"
#include "app/cache/ObjectRepository.h"
#include "app/diagnostics/ConnectionErrorResolution.h"
#include "app/jobs/JobTracker.h"
#include "app/jobs/OperationScope.h"
#include "app/jobs/Prompter.h"
#include "app/model/RequestOrder.h"
#include "app/model/BucketCustomDomain.h"
#include "app/model/BucketMetrics.h"
#include "app/model/CacheMetadata.h"
#include "app/model/DataSource.h"
#include "app/model/DataSourceSecretStore.h"
#include "app/model/LargeBucketState.h"
#include "app/model/S3BucketSummary.h"
#include "app/model/S3ObjectMetadata.h"
#include "app/model/S3ObjectSummary.h"
#include "app/model/SortType.h"
#include "app/model/UploadItem.h"
#include "app/model/Workspace.h"
#include "app/preview/Editing.h"
#include "app/services/AnalyticsValue.h"
#include "app/sharing/ShareLinkDuration.h"
#include "app/storageclass/StorageClassPresentation.h"
#include "app/storage/ArchiveRestore.h"
#include "app/storage/S3BackgroundActor.h"
#include "app/storage/S3StorageClassStore.h"
#include "app/storage/StorageCapabilities.h"
#include "app/storageclass/StorageClassTarget.h"
#include "app/transfers/ActiveDownloadSession.h"
#include "app/transfers/LocalObjectCopy.h"
#include "app/transfers/Transfers.h"
#include "app/model/BucketSelectionKey.h"
#include "app/storage/S3ObjectVersion.h"
#include "app/storage/S3VersioningStore.h"
#include "app/versions/VersionActions.h"
#include "core/Uuid.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class QWidget;
class QThreadPool;

namespace ferrowyn {

class AppSettingsManager;
class AsyncUserDefaults;
class CacheDataManager;
struct FileTreeBuildResult;
class MemoryPressureSource;
class NotificationManager;
class S3MoveJournalStore;
enum class S3MovePhase;
class UserDefaults;
class VersionBrowserModel;


// One run of performUploads as it goes, held by the run's own coroutines: its job, whether it is a bulk
// batch, the files it queued and what became of them (the job's outcome is made from these).
struct UploadRun {
    std::shared_ptr<Job> job;
    bool bulk = false;
    std::set<core::Uuid> itemIds;
    std::int64_t succeeded = 0;
    std::int64_t cancelled = 0;
    std::vector<JobFailedItem> failedItems;
    std::optional<std::string> firstError;
};

// One element of the path bar: a folder's name and the prefix that shows it.
struct PathComponent {
    std::string name;
    std::string prefix;
    bool operator==(const PathComponent&) const = default;
};

// What the application passes beyond the four arguments; tests replace the analytics and the
// memory-pressure source.
struct S3ViewModelOptions {
    using EventTracker = std::function<void(std::string_view name, const AnalyticsProperties& properties)>;
    using ErrorTracker =
        std::function<void(std::string_view name, const std::exception* error, const AnalyticsProperties&)>;

    EventTracker trackEvent; // default: ferrowyn::trackEvent
    ErrorTracker trackError; // default: ferrowyn::trackError
    // Default: the process's system source (none where the kernel offers no pressure information).
    std::shared_ptr<MemoryPressureSource> memoryPressureSource;
    bool useSystemMemoryPressureSource = true;
    // The launch task (cache restore, then every connection's bucket list).
    bool startLaunchTask = true;
    // The saved connections come from the defaults at once and their secrets from the keyring off the
    // GUI thread (the application's start-up), instead of both before the initialiser returns.
    bool readSecretsInBackground = false;
};

// The one object behind the main window: every piece of browser state the views observe, and the
// services through which the browser reaches storage and the defaults database. GUI thread only.
// Published fields notify their area's signal on every assignment; plain fields notify nothing.
class ListingInFlight;

class S3ViewModel : public QObject, public ScopeSource {
    Q_OBJECT

public:
    using Clock = std::chrono::system_clock;
    using TimePoint = Clock::time_point;
    using ServiceFactory = S3BackgroundActor::ServiceFactory;
    using EventTracker = S3ViewModelOptions::EventTracker;
    using ErrorTracker = S3ViewModelOptions::ErrorTracker;
    using FolderMetricsMap = std::unordered_map<std::string, std::int64_t>;

    using Options = S3ViewModelOptions;

    S3ViewModel(AppSettingsManager* settingsManager, ServiceFactory serviceFactory,
                UserDefaults& userDefaults, DataSourceSecretStore secretStore, Options options = {},
                QObject* parent = nullptr);
    ~S3ViewModel() override;
    S3ViewModel(const S3ViewModel&) = delete;
    S3ViewModel& operator=(const S3ViewModel&) = delete;

    using Self = S3ViewModel;
    template <typename T> using Pub = Published<S3ViewModel, T>;

signals:
    // One signal per area; every published field below names the signal it emits.
    void bucketsChanged();     // bucket lists, selected bucket, bucket-list loading and errors
    void objectsChanged();     // the listing and its loading flag
    // Whether a listing being opened is still read from the cache (isAwaitingCachedListing) changed.
    void awaitingCachedListingChanged();
    void fileTreeChanged();    // the folder tree and its build state
    void selectionChanged();   // selection, preview object, prefix, sorting
    void dataSourcesChanged(); // connections, current connection, workspaces, connected state
    void sidebarChanged();     // expanded, shown-hidden and pinned buckets
    void largeBucketChanged(); // the large-bucket prompt
    void metricsChanged();     // bucket metrics
    void uploadsChanged();     // the report of a finished bulk batch
    void processingChanged();  // long multi-file operations and moves
    void previewChanged();     // the preview pane's visibility, the quick-edit sheet, the upload prompt
    void alertsChanged();      // errorMessage, the expired single-sign-on connection and its message
    // Emits each new search text; never for an assignment of the text already held.
    void searchTextDidChange(const QString& text);
    // A flow asks for a sheet or an alert; the request carries what it shows and acts on.
    void presentationRequested(const PresentationRequest& request);
    // The flow behind the sheet of that kind ended (confirmed, cancelled, replaced or gone): the sheet
    // closes without acting.
    void presentationClosed(PresentationKind kind);

public:
    // The shared browser state.

    // Buckets and bucket-list loading.
    const std::vector<S3BucketSummary>& buckets() const { return buckets_.get(); }
    const std::optional<S3BucketSummary>& selectedBucket() const { return selectedBucket_.get(); }
    const std::optional<core::Uuid>& selectedBucketDataSourceId() const {
        return selectedBucketDataSourceId_.get();
    }

    // Listing and connection.
    const ObjectList& objects() const { return objects_.get(); }
    const std::vector<FileTreeNode>& fileTree() const { return fileTree_.get(); }
    const bool& isLoadingObjects() const { return isLoadingObjects_.get(); }
    // True while a bucket being opened is read from the cache: until that read answers (or the server
    // is asked), nobody knows yet whether the bucket is empty.
    bool isAwaitingCachedListing() const { return cachedListingReads_ > 0; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_.get(); }
    const bool& isConnected() const { return isConnected_.get(); }
    const std::string& providerName() const { return providerName_.get(); }
    const std::vector<DataSource>& dataSources() const { return dataSources_.get(); }
    const std::optional<DataSource>& currentDataSource() const { return currentDataSource_.get(); }

    // What the sheets and alerts raised through presentationRequested still need while they show.
    // The large-bucket prompt the confirm and the decline act on; none while none is raised.
    const std::optional<LargeBucketAlertRequest>& pendingLargeBucketAlert() const {
        return pendingLargeBucketAlert_;
    }
    // The connection whose single-sign-on login expired and what its page says; none once cleared.
    const std::optional<DataSource>& ssoExpiredDataSource() const { return ssoExpiredDataSource_; }
    const std::optional<std::string>& ssoExpiredMessage() const { return ssoExpiredMessage_; }
    // The quick-edit sheet shows; it closes only when the view model says so (presentationClosed).
    bool isQuickEditSheetOpen() const { return isQuickEditSheetOpen_; }
    // The edit session the external-edit upload prompt asks about; none while no prompt shows.
    const std::optional<std::string>& externalEditUploadPromptSessionId() const {
        return externalEditUploadPromptSessionId_;
    }
    // The prompt's Upload runs (previewChanged tells of each change).
    bool isExternalEditUploadPromptUploading() const { return isExternalEditUploadPromptUploading_; }
    // The lifetime the share-link sheet shows, kept from one opening to the next.
    ShareLinkDuration& shareLinkDuration() { return shareLinkDuration_; }
    const ShareLinkDuration& shareLinkDuration() const { return shareLinkDuration_; }
    // Raises the external-edit upload prompt for the session as the check would, without comparing
    // copies (a session no longer held included).
    void showExternalEditUploadPromptForTesting(std::string sessionId);
    // Opens or closes the quick-edit sheet without loading or saving (for the sheet's own states).
    void setQuickEditSheetOpenForTesting(bool open);

    // Selection and preview.
    const std::optional<S3ObjectSummary>& previewObject() const { return previewObject_.get(); }
    const std::optional<S3ObjectSummary>& selectedObject() const { return selectedObject_.get(); }
    // The object that was inspected when the server answered that it no longer holds it; its row is gone.
    // Cleared by the next choice of rows, folder or bucket.
    const std::optional<S3ObjectSummary>& goneObject() const { return goneObject_.get(); }
    const std::set<std::string>& selectedObjectIds() const { return selectedObjectIds_.get(); }
    // Saved on every assignment unless the initialiser runs: assign through setPreviewPanelVisible.
    const bool& isPreviewPanelVisible() const { return isPreviewPanelVisible_; }
    void setPreviewPanelVisible(bool visible);
    const std::optional<std::string>& selectionAnchorId() const { return selectionAnchorId_; }
    const ObjectKeyIndex& cachedObjectsById() const { return cachedObjectsById_; }

    // Uploads and downloads: their state is the transfers object's (app/transfers/Transfers.h).
    Transfers& transfers() { return *transfers_; }
    const Transfers& transfers() const { return *transfers_; }

    // Sorting, search, navigation and preview loading.
    const SortType& sortType() const { return sortType_.get(); }
    const SortOrder& sortOrder() const { return sortOrder_.get(); }
    // Assign through setSearchText, which emits searchTextDidChange when the text changes.
    const std::string& searchText() const { return searchText_; }
    void setSearchText(std::string text);
    const std::string& currentPrefix() const { return currentPrefix_.get(); }

    // Sidebar state and large buckets.
    const std::set<core::Uuid>& expandedDataSources() const { return expandedDataSources_.get(); }
    const std::set<core::Uuid>& showingHiddenBuckets() const { return showingHiddenBuckets_.get(); }
    // By bucket cache key.
    const std::map<std::string, BucketCustomDomain>& bucketCustomDomains() const {
        return bucketCustomDomains_;
    }
    const std::map<core::Uuid, std::set<std::string>>& hiddenBuckets() const { return hiddenBuckets_; }
    const std::map<core::Uuid, std::map<std::string, TimePoint>>& pinnedBuckets() const {
        return pinnedBuckets_.get();
    }
    // Large buckets: which are large and indexed, the indexing run on show, paging from the index.
    LargeBucketIndexing& largeBuckets() const { return *largeBuckets_; }

    // Listing caches, indexes and tree building.
    const std::map<core::Uuid, std::vector<S3BucketSummary>>& bucketCache() const { return bucketCache_; }
    // By bucket cache key; shares the listing shown.
    const std::unordered_map<std::string, ObjectList>& objectCache() const { return objectCache_; }
    const std::optional<std::vector<FileTreeNode>>& cachedFilteredNodes() const {
        return cachedFilteredNodes_;
    }
    const std::string& lastSearchText() const { return lastSearchText_; }
    const std::string& lastCurrentPrefix() const { return lastCurrentPrefix_; }
    const std::optional<TaskHandle>& treeUpdateTask() const { return treeUpdateTask_; }
    const std::map<core::Uuid, CacheMetadata>& bucketCacheMetadata() const { return bucketCacheMetadata_; }
    // By bucket cache key.
    const std::unordered_map<std::string, CacheMetadata>& objectCacheMetadata() const {
        return objectCacheMetadata_;
    }
    const std::unordered_map<std::string, BucketMetrics>& bucketMetricsStore() const {
        return bucketMetricsStore_.get();
    }
    // Key -> folder path -> files.
    const std::unordered_map<std::string, FolderMetricsMap>& folderCountCache() const {
        return folderCountCache_;
    }
    // Key -> folder path -> bytes.
    const std::unordered_map<std::string, FolderMetricsMap>& folderSizeCache() const {
        return folderSizeCache_;
    }
    const std::optional<TaskHandle>& objectEnumerationTask() const { return objectEnumerationTask_; }
    const bool& isBuildingTree() const { return isBuildingTree_.get(); }
    const double& treeBuildProgress() const { return treeBuildProgress_.get(); }
    const std::string& treeBuildStatus() const { return treeBuildStatus_.get(); }
    bool hasNodeIndex() const { return nodeIndex_.has_value(); }
    using SearchIndex = std::unordered_map<std::string, std::unordered_set<std::string>>;
    bool hasSearchIndex() const { return searchIndex_.has_value(); }

    // Owned services and connection objects.
    const ServiceFactory& serviceFactory() const { return serviceFactory_; }
    // The state of quick edit, external edit and the preview pane's loading.
    Editing& editing() { return *editing_; }
    const Editing& editing() const { return *editing_; }
    // Child of the view model.
    NotificationManager* notificationManager() const { return notificationManager_; }
    // The running jobs of the session: their toasts, their stops, the second-run rule and quitting.
    // Child of the view model.
    JobTracker* jobs() const { return jobs_; }
    // Everything the flows ask the user goes through the prompter; without one every question is
    // declined. The session sets the one with windows, tests a scripted one.
    Prompter& prompter() const { return prompter_ ? *prompter_ : decliningPrompter_; }
    void setPrompter(std::shared_ptr<Prompter> prompter) { prompter_ = std::move(prompter); }
    AppSettingsManager* settingsManager() const { return settingsManager_; }
    const std::shared_ptr<S3Service>& s3Service() const { return s3Service_; }
    const std::optional<S3Credentials>& credentials() const { return credentials_; }
    // The versions mode: its listing, the entry chosen in it, each bucket's versioning state.
    VersionBrowserModel& versions() const { return *versions_; }
    const std::shared_ptr<S3BackgroundActor>& backgroundActor() const { return backgroundActor_; }
    UserDefaults* userDefaults() const { return userDefaults_; }
    const std::shared_ptr<AsyncUserDefaults>& asyncUserDefaults() const { return asyncUserDefaults_; }
    const DataSourceSecretStore& dataSourceSecretStore() const { return dataSourceSecretStore_; }
    const std::shared_ptr<MemoryPressureSource>& memoryPressureSource() const {
        return memoryPressureSource_;
    }

    // Progress of long operations and moves.
    const bool& isProcessingFiles() const { return isProcessingFiles_.get(); }
    const double& processingProgress() const { return processingProgress_.get(); }
    const std::string& processingStatus() const { return processingStatus_.get(); }
    const std::int64_t& processingTotalFiles() const { return processingTotalFiles_.get(); }
    const std::int64_t& processingCompletedFiles() const { return processingCompletedFiles_.get(); }
    const std::optional<std::string>& activeMoveBucketName() const { return activeMoveBucketName_.get(); }
    const std::optional<core::Uuid>& activeMoveDataSourceID() const { return activeMoveDataSourceID_.get(); }
    const std::set<std::string>& moveRecoveryBlockedBuckets() const {
        return moveRecoveryBlockedBuckets_.get();
    }
    // The processing fields above show the newest running deletion, move or move recovery job; each
    // run's own stop, progress and outcome are its job's, found through `jobs`.

    // Bucket switching and single-sign-on expiry.
    const bool& isSwitchingBucket() const { return isSwitchingBucket_.get(); }

    // Workspaces. Assign the current workspace through setCurrentWorkspace, which saves it.
    const std::vector<Workspace>& workspaces() const { return workspaces_.get(); }
    const std::optional<Workspace>& currentWorkspace() const { return currentWorkspace_; }
    void setCurrentWorkspace(std::optional<Workspace> workspace);

    // Defaults keys (base names).
    static constexpr const char* workspacesKey = "Workspaces";
    static constexpr const char* currentWorkspaceIDKey = "CurrentWorkspaceID";
    // An unreadable workspace list is kept under this prefix + its key + "." + a UTC time stamp.
    static constexpr const char* unreadableWorkspacesPrefix = "Unreadable.";
    static constexpr const char* dataSourcesKey = "SavedDataSources";
    static constexpr const char* expandedDataSourcesKey = "ExpandedDataSources";
    static constexpr const char* showingHiddenBucketsKey = "ShowingHiddenBuckets";
    static constexpr const char* bucketCustomDomainsKey = "BucketCustomDomains";
    static constexpr const char* lastOpenedBucketKey = "LastOpenedBucket";
    static constexpr const char* lastOpenedDataSourceKey = "LastOpenedDataSource";
    static constexpr const char* hiddenBucketsKey = "HiddenBuckets";
    static constexpr const char* pinnedBucketsKey = "PinnedBuckets";
    static constexpr const char* previewPanelVisibleKey = "PreviewPanelVisible";
    static constexpr const char* largeBucketStatesKey = "LargeBucketStates";

    // True while the initialiser restores state; gates only the saving of the preview flag.
    const bool& isInitializing() const { return isInitializing_; }

    // Changes of the shared state that views make.
    // The sidebar's open of a bucket runs: the file list shows the switch until it ends.
    void beginBucketSwitch();
    void finishBucketSwitch();
    // No bucket is open.
    void closeBucket();
    // Opens the bucket of that connection.
    void selectBucket(const S3BucketSummary& bucket, const core::Uuid& dataSourceId);
    void sortBy(SortType type, SortOrder order);
    // The browser's error line; none clears it.
    void setErrorMessage(std::optional<std::string> message);
    void setProviderName(std::string providerName);
    // The cache database the browser uses from now on; null: CacheDataManager::shared(). Not owned.
    void useCacheDatabase(CacheDataManager* manager) { cacheManager_ = manager; }

    // Derived queries.
    std::vector<DataSource> sortedDataSources() const;
    std::optional<ConnectionErrorResolution> bucketLoadErrorResolution(const core::Uuid& dataSourceId) const;
    static std::string moveRecoveryKey(const std::string& bucketName, const core::Uuid& dataSourceId);
    bool isMoveBlockingBucket(const std::string& bucketName, const core::Uuid& dataSourceId) const;
    bool isSelectedBucketMoveBlocked() const;
    void setMoveRecoveryBlocked(bool blocked, const std::string& bucketName, const core::Uuid& dataSourceId);
    bool hasPendingUploads() const;
    const FileTreeNodeIndex& nodeIndex() const;
    void setNodeIndex(FileTreeNodeIndex index);
    const SearchIndex& searchIndex() const;
    void setSearchIndex(SearchIndex index);
    void clearListingIndexes();
    // The connection whose bucket is open: selectedBucketDataSourceId's connection in dataSources.
    std::optional<DataSource> selectedBucketDataSource() const;

    // Records an analytics event / failure through the view model's trackers.
    void recordEvent(std::string_view name, const AnalyticsProperties& properties = {}) const;
    void recordError(std::string_view name, const std::exception* error,
                     const AnalyticsProperties& properties = {}) const;

    // Initialisation and persistence.

    // Same key as the free bucketCacheKey of the cache tables.
    static std::string bucketCacheKey(const core::Uuid& dataSourceId, const std::string& bucketName);
    // The connection and bucket of a cache key: the UUID before the first "_", the name after it
    // unchanged; none when the key does not start with a UUID and "_".
    static std::optional<std::pair<core::Uuid, std::string>> splitBucketCacheKey(const std::string& key);
    // The per-workspace form of a base key: "<base>_<WORKSPACE-UUID>" while a workspace is current.
    QString scopedKey(const char* baseKey) const;
    QString scopedDataSourcesKey() const { return scopedKey(dataSourcesKey); }
    QString scopedExpandedDataSourcesKey() const { return scopedKey(expandedDataSourcesKey); }
    QString scopedShowingHiddenBucketsKey() const { return scopedKey(showingHiddenBucketsKey); }
    QString scopedBucketCustomDomainsKey() const { return scopedKey(bucketCustomDomainsKey); }
    QString scopedHiddenBucketsKey() const { return scopedKey(hiddenBucketsKey); }
    QString scopedPinnedBucketsKey() const { return scopedKey(pinnedBucketsKey); }
    QString scopedLargeBucketStatesKey() const { return scopedKey(largeBucketStatesKey); }
    QString scopedLastOpenedBucketKey() const { return scopedKey(lastOpenedBucketKey); }
    QString scopedLastOpenedDataSourceKey() const { return scopedKey(lastOpenedDataSourceKey); }

    // The launch task: cache restore, then every connection's bucket list. Started by the initialiser.
    QCoro::Task<> launchTask();
    QCoro::Task<> restoreLocalCaches();
    // Waits for the saves handed over so far to be encoded, then writes them to the defaults file.
    void flushPersistence();
    void installMemoryPressureSource(std::shared_ptr<MemoryPressureSource> source);
    void handleMemoryPressure();

    // Each loads what its stored document holds that can be read. A document that cannot be read in
    // full is kept under a backup key ("Unreadable." + its key + "." + a UTC time stamp) and reported
    // once per kept copy, so the next save replaces nothing that is not kept.
    void loadHiddenBuckets();
    void loadPinnedBuckets();
    void loadLargeBucketStates();
    void loadBucketCustomDomains();
    void persistHiddenBuckets();
    void persistPinnedBuckets();
    void persistLargeBucketStates();
    void persistBucketCustomDomains();
    void saveLastOpenedBucket(const S3BucketSummary& bucket);
    QCoro::Task<> restoreLastOpenedBucket();
    void removeBucketCustomDomains(const core::Uuid& dataSourceId);
    std::optional<std::string> effectiveCustomDomainURL(const std::string& bucketName) const;

    // Sidebar bucket state.
    void toggleDataSourceExpanded(const core::Uuid& dataSourceId);
    void toggleShowHiddenBuckets(const core::Uuid& dataSourceId);
    void saveExpandedDataSources();
    void saveShowingHiddenBuckets();
    void loadExpandedDataSources();
    void loadShowingHiddenBuckets();
    void expandAllWhenNoneExpanded();
    void hideBucket(const std::string& bucketName, const core::Uuid& dataSourceId, bool recordEvent = true);
    void unhideBucket(const std::string& bucketName, const core::Uuid& dataSourceId, bool recordEvent = true);
    void toggleBucketPin(const std::string& bucketName, const core::Uuid& dataSourceId,
                         bool recordEvent = true);
    void loadPreviewPanelVisible();
    void savePreviewPanelVisible();

    // Bucket metrics and summaries.
    void updateBucketMetricsFromObjects(const std::vector<S3ObjectSummary>& objects,
                                        const std::string& bucketName, const core::Uuid& dataSourceId);
    std::optional<std::int64_t> cachedFolderCount(const std::string& folderPath) const;
    std::optional<std::int64_t> cachedFolderSize(const std::string& folderPath) const;
    // The newest date below a folder of the shown page of an indexed bucket; none elsewhere.
    std::optional<TimePoint> cachedFolderDate(const std::string& folderPath) const;
    std::optional<BucketMetrics> selectedBucketMetrics() const;
    std::optional<TimePoint> selectedBucketLastUpdated() const;
    UploadBatchSummary uploadBatchSummary(const std::set<core::Uuid>& itemIds) const;
    std::string analyticsProviderName(const std::optional<DataSource>& dataSource) const;

    // Folder tree, navigation, search.

    // Asks for a rebuild of fileTree from objects at the next turn of the event loop; requests of one
    // turn lead to one build. The build
    // runs off the GUI thread and is applied only if no newer request came meanwhile.
    void rebuildFileTree();
    // The same for a listing that has just replaced the one shown: a listing small enough to build on
    // the GUI thread is built in this turn, so that the views draw it once, with its tree; a larger
    // one as rebuildFileTree.
    void rebuildFileTreeNow();
    QCoro::Task<> buildFileTree(ObjectList listing);
    void applyBuiltTree(std::vector<FileTreeNode> roots);
    void buildNodeIndex(const std::vector<FileTreeNode>& roots);
    QCoro::Task<> buildSearchIndex(ObjectList listing);
    // Resolves when no tree build is pending or running (tests, and code that needs the tree now).
    QCoro::Task<> waitForTree();

    void selectBucket(const S3BucketSummary& bucket);
    void navigateToPrefix(const std::string& prefix);
    void navigateUp();
    std::vector<PathComponent> pathComponents() const;
    void selectObjectInTree(const std::set<std::string>& keys);
    std::optional<S3ObjectSummary> objectSummaryForKey(const std::string& key) const;
    std::optional<FileTreeNode> findTreeNode(const std::string& key,
                                             const std::vector<FileTreeNode>& nodes) const;
    void rebuildObjectIndex();
    void addToObjectIndex(const std::vector<S3ObjectSummary>& objects);
    void ensureObjectIndex();
    void removeFromObjectIndex(const std::set<std::string>& keys);
    std::unordered_set<std::string> expandedObjectKeys(const std::vector<S3ObjectSummary>& items) const;
    std::vector<S3ObjectSummary> objectsForItems(const std::vector<S3ObjectSummary>& items) const;
    std::int64_t objectCountForSelection(const std::vector<S3ObjectSummary>& items) const;
    // The file count of the selection, or none while a folder in it has no known count.
    std::optional<std::int64_t> knownObjectCountForSelection(const std::vector<S3ObjectSummary>& items) const;
    std::int64_t objectCountForItem(const S3ObjectSummary& item) const;
    std::vector<S3ObjectSummary> selectedObjects() const;
    const std::vector<FileTreeNode>& filteredObjects(const std::string& searchText);
    // The count and total size of an indexed bucket's unexpired rows in the local database; none when
    // the database cannot tell. The cache code gives it its body.
    QCoro::Task<std::optional<BucketMetrics>> fetchIndexedBucketTotals(std::string bucketName,
                                                                       core::Uuid dataSourceId);

    // Listing and caches.
    // (S3ViewModel+Listing.cpp: bucket lists with time limits, object listing, applying listings,
    // listing caches and their database write-backs, large-bucket paging and prompts.)
    // Hooks the initialisation and navigation already call; the listing code gives them their bodies.
    QCoro::Task<> restoreCachesFromDatabase();
    void trimCachesToSelectedBucket();
    QCoro::Task<> loadObjects(S3BucketSummary bucket, bool forceRemote, bool skipMoveRecovery);
    QCoro::Task<> reloadDatabasePage();
    bool isLargeBucketIndexed(const std::string& bucketName, const core::Uuid& dataSourceId) const;
    void setLargeBucketState(const std::string& bucketName, const core::Uuid& dataSourceId,
                             LargeBucketState state);
    // Database write-backs of the metrics (utility priority, not awaited).
    void persistBucketMetrics(const std::string& bucketCacheKey, const BucketMetrics& metrics);
    void persistFolderMetrics(const std::string& bucketCacheKey, const FolderMetricsMap& counts,
                              const FolderMetricsMap& sizes);

    // Listing caches: database write-backs (not awaited), restore, queries.
    void persistBucketCache(const core::Uuid& dataSourceId);
    void persistObjectCache(const std::string& bucketName, const core::Uuid& dataSourceId);
    // A change the application made in a bucket whose listing is not held in memory: what is stored of
    // the bucket (listing, totals) is dropped, in memory and in the database, so that its next opening
    // lists what the server holds rather than a listing from before the change.
    void forgetStoredListing(const std::string& bucketName, const core::Uuid& dataSourceId);
    void storeBucketMetrics(const std::string& bucketName, const core::Uuid& dataSourceId,
                            const BucketMetrics& metrics);
    std::pair<std::size_t, std::size_t> cacheEntryCounts() const;
    std::optional<BucketMetrics> bucketMetrics(const S3BucketSummary& bucket,
                                               const DataSource& dataSource) const;
    QCoro::Task<> clearConnectionCacheTask(core::Uuid dataSourceId);
    // The cache database the browser uses: cacheManager, else the process's shared one.
    class CacheDataManager& cacheData();
    TimePoint listingNow() const;

    // Bucket lists of the sidebar.
    std::vector<S3BucketSummary> visibleBuckets(const core::Uuid& dataSourceId) const;
    std::vector<S3BucketSummary> orderedBuckets(std::vector<S3BucketSummary> list,
                                                const core::Uuid& dataSourceId) const;
    static bool bucketOrderPrecedes(const S3BucketSummary& a, const S3BucketSummary& b,
                                    const std::map<std::string, TimePoint>& pinDates);
    bool isBucketHidden(const std::string& bucketName, const core::Uuid& dataSourceId) const;
    bool isBucketPinned(const std::string& bucketName, const core::Uuid& dataSourceId) const;
    bool hasHiddenBuckets(const core::Uuid& dataSourceId) const;
    std::optional<DataSource> dataSourceContainingBucket(const S3BucketSummary& bucket) const;
    QCoro::Task<> refreshCurrentBucket(bool triggeredByUser);
    QCoro::Task<> refreshBuckets();
    // Throws S3ServiceError (no service) or the listing's error.
    QCoro::Task<std::int64_t> countBucketObjects(std::string bucketName);
    void clearCachesForSelectedBucket() { trimCachesToSelectedBucket(); }

    // Bucket-list refresh with time limits. Each step races its limit; the loser is cancelled and
    // awaited (the factory, which takes no token, is left to finish and its service dropped).
    QCoro::Task<> refreshBucketListInBackground(core::S3Credentials credentials, core::Uuid dataSourceId);
    QCoro::Task<std::shared_ptr<S3Service>> createServiceWithTimeout(core::S3Credentials credentials);
    QCoro::Task<std::vector<S3BucketSummary>> listBucketsWithTimeout(std::shared_ptr<S3Service> service);
    void applyRefreshedBucketList(const core::Uuid& dataSourceId, std::vector<S3BucketSummary> list);
    static void sortBucketsByName(std::vector<S3BucketSummary>& list);

    // Applying listings (only to the connection, bucket and newest request they were asked for).
    bool isStillSelected(const std::string& bucketName, const core::Uuid& dataSourceId) const;
    bool isListingIncomplete(const std::string& bucketName, const core::Uuid& dataSourceId) const;
    // The listing on show holds only the first pages of the bucket (the rest was never asked for, or
    // could not be read): its count and folder figures are not the bucket's.
    bool isShownListingPartial() const;
    QCoro::Task<> refreshAfterFileOperation(S3BucketSummary bucket, core::Uuid dataSourceId);
    // An uploaded object: a database row of an indexed bucket, else a row of the shown listing.
    QCoro::Task<> recordUploadedObject(std::string key, std::int64_t size,
                                       std::optional<TimePoint> lastModified, S3BucketSummary bucket,
                                       core::Uuid dataSourceId);
    void applyUploadedObject(const core::Uuid& dataSourceId, const S3BucketSummary& bucket,
                             const S3ObjectSummary& summary);

    // Large-bucket state and prompt.
    void setLargeBucketState(bool isLarge, bool isIndexed, const S3BucketSummary& bucket,
                             const core::Uuid& dataSourceId);
    void markLargeBucketIndexed(const S3BucketSummary& bucket, const core::Uuid& dataSourceId);
    bool isLargeBucket(const std::string& bucketName, const core::Uuid& dataSourceId) const;
    std::string largeBucketAlertTitle() const;
    std::string largeBucketAlertConfirmTitle() const;
    std::string largeBucketAlertMessage() const;
    void presentLargeBucketAlert(LargeBucketAlertType type, const S3BucketSummary& bucket,
                                 const core::Uuid& dataSourceId);
    QCoro::Task<> confirmLargeBucketAlert();
    void clearPendingLargeBucketAlert();
    bool shouldPromptLargeBucketSearch() const;
    // The indexing sheet's Cancel: stops the large-bucket job whose progress is shown.
    void cancelLargeBucketIndexing();

    // Large-bucket indexing and database paging. Each indexing (and each full load of a large bucket)
    // is a job of kind largeBucketIndex keyed by the bucket's cache key: a new run of a bucket stops
    // the earlier one of that bucket, runs of other buckets go on. The progress in largeBuckets() is
    // that of the newest job still running.
    void startLargeBucketIndexing(const S3BucketSummary& bucket);
    QCoro::Task<> indexLargeBucket(std::shared_ptr<Job> job);
    // The newest large-bucket job not stopped; null when none runs.
    std::shared_ptr<Job> shownLargeBucketJob() const;
    // Whether the job builds an index (rather than loading the rows into memory).
    static bool buildsLargeBucketIndex(const Job& job);
    // An index of the bucket is being built now: its pages hold only part of the bucket.
    bool isBuildingLargeBucketIndex(const std::string& bucketName, const core::Uuid& dataSourceId) const;
    // Clears the progress fields once no large-bucket job is left to show.
    void settleLargeBucketProgress();
    QCoro::Task<> loadDatabasePage(std::int64_t offset, std::int64_t limit);
    QCoro::Task<> refreshBucketMetricsFromDatabase();
    QCoro::Task<> loadLargeBucket(S3BucketSummary bucket, core::Uuid dataSourceId);
    void showLoadFilesFailed(const std::string& bucketName, const core::Uuid& dataSourceId,
                             const std::string& reason);

    // The listing clock (the system clock when empty); tests move it. The bucket-list refresh's time
    // limits are connectionStatus()'s.
    const std::function<TimePoint()>& listingClock() const { return listingClock_; }
    // The cache database; null: CacheDataManager::shared(). Not owned.
    CacheDataManager* cacheManager() const { return cacheManager_; }
    // Of each bucket (by cache key) its newest listing writes the caches and the view; of each
    // connection its newest bucket-list refresh wins.
    const KeyedRequestOrder<std::string, std::unordered_map<std::string, RequestOrder::Ticket>>&
    listingRequests() const {
        return listingRequests_;
    }
    // Bucket cache keys whose shown listing is known incomplete (later pages missing). Emits objectsChanged.
    const std::set<std::string>& incompleteListingKeys() const { return incompleteListingKeys_; }
    // What this application did to the objects of a bucket (put or changed one, removed one, emptied
    // the bucket), by bucket cache key, each with the number of its change. The server may answer a
    // listing asked for before a change after the change has landed: such a listing takes the change
    // over instead of undoing it. A change is kept while a listing asked for before it is still running.
    struct LocalChange {
        enum class Kind { put, removal, emptied };
        RequestOrder::Ticket number = 0;
        S3ObjectSummary object; // put: the object as it is now; removal: its key
        Kind kind = Kind::put;
    };
    const std::map<std::string, std::vector<LocalChange>>& localChanges() const { return localChanges_; }
    const RequestOrder& localChangeNumbers() const { return localChangeNumbers_; }
    // Their change numbers at start.
    const std::map<std::string, std::multiset<RequestOrder::Ticket>>& listingsInFlight() const {
        return listingsInFlight_;
    }
    void noteLocalChange(const std::string& bucketName, const core::Uuid& dataSourceId, S3ObjectSummary object);
    void noteLocalRemoval(const std::string& bucketName, const core::Uuid& dataSourceId, std::string key);
    void noteBucketEmptied(const std::string& bucketName, const core::Uuid& dataSourceId);
    // Objects now under other keys (renamed or moved), as (old key, new key): each old key removed, the
    // object as the bucket's listing held it (else only its key) put under the new one.
    void noteLocalRenames(const std::string& bucketName, const core::Uuid& dataSourceId,
                          const std::vector<std::pair<std::string, std::string>>& renames);
    // The objects put into the bucket after `since` and there still, in the order put.
    std::vector<S3ObjectSummary> localChangesSince(const std::string& key, RequestOrder::Ticket since) const;
    // The keys removed from the bucket after `since` and not put back; `emptied` is set when the
    // bucket was emptied after `since` (what was in it before is gone, whatever is listed).
    std::vector<std::string> localRemovalsSince(const std::string& key, RequestOrder::Ticket since,
                                                bool& emptied) const;
    // The listing with those changes laid over it (a changed key replaces the listed row, a removed
    // key's row goes).
    ObjectList withLocalChanges(const std::string& key, RequestOrder::Ticket since, ObjectList listing) const;
    // A listing of the bucket starts or ends; the end drops the changes no running listing needs.
    RequestOrder::Ticket beginListing(const std::string& key);
    void endListing(const std::string& key, RequestOrder::Ticket since);
    // Why the open bucket's listing failed while nothing of it is shown; none once a listing is shown.
    const std::optional<std::string>& listingFailure() const { return listingFailure_.get(); }

private:
    // Keeps the browser-state document under `key`, which does not read in full, and reports it unless
    // this kept copy was reported already.
    void keepUnreadableBrowserState(const QString& key, std::string_view event, const std::string& title,
                                    const std::string& message);
    std::set<QString> reportedUnreadableCopies_;

    QCoro::Task<> fetchDatabasePage(std::int64_t offset, std::int64_t limit, core::Uuid token);
    QCoro::Task<> continueObjectEnumeration(std::string continuationToken,
                                            ObjectList listed, S3BucketSummary bucket,
                                            core::Uuid dataSourceId, RequestOrder::Ticket ticket,
                                            TaskHandle task, std::shared_ptr<S3Service> service,
                                            std::shared_ptr<ListingInFlight> inFlight);
    void applyBucketListRefreshFailure(const std::exception_ptr& error,
                                       const core::S3Credentials& credentials,
                                       const core::Uuid& dataSourceId);

public:
    // Connections.
    // (S3ViewModel+Connections.cpp: workspaces, connection list editing, test connection, connect
    // flow, watchdog, bucket-list loading, SSO expiry.) The initialisation calls these.
    void loadWorkspaces();
    // Workspaces for the ids of the stored connection lists when the workspace list is lost; false
    // when there are none.
    bool recoverWorkspaces();
    void createDefaultWorkspace();
    void loadDataSources();
    // Start-up's form of loadDataSources: the list at once, the keyring's secrets joined in when read
    // off the GUI thread. Flows that use a saved connection's credentials await storedSecretsLoaded().
    void loadDataSourcesSecretsLater();
    QCoro::Task<> storedSecretsLoaded();
    bool areStoredSecretsPending() const;
    // The two halves of a load: the list goes in (state of the old list cleared), then its failures
    // are reported.
    void useLoadedDataSources(std::vector<DataSource> loaded);
    void reportDataSourceLoad(const std::exception_ptr& migrationFailure, bool unreadable,
                              const std::exception_ptr& secretFailure);
    // The bucket lists the cache database holds for the saved connections, read at once (before the
    // window's first paint) so that the first frame shows them; the launch task's restore follows.
    void restoreCachedBucketLists();
    QCoro::Task<> loadAllBucketLists();
    QCoro::Task<> switchDataSource(DataSource dataSource, std::optional<S3BucketSummary> bucket);

    // Workspaces.
    void saveWorkspaces();
    void switchWorkspace(const Workspace& workspace);
    void addWorkspace(std::string name, std::string icon, std::optional<std::string> color);
    void updateWorkspace(const Workspace& workspace);
    void removeWorkspace(const core::Uuid& id);
    void removeWorkspaceDefaults(const core::Uuid& id);

    // Where a connection operation narrates and when it gives up. Without an attempt it narrates into
    // the attempt open when it starts (none: nothing is narrated). Once `cancel` is set the operation
    // stops after its current step and changes nothing more; a cancelled add never adds.
    struct ConnectionRun {
        ConnectionRun() : requireListing(false) {}
        std::optional<core::Uuid> attempt;
        core::CancellationToken cancel;
        // Connect with a new service and a listing even when a bucket list is cached.
        bool requireListing;
    };
    struct TestConnectionResult {
        bool success = false;
        std::string message;
    };
    // What one connect acts on, taken when it starts: the connection, its credentials, the connect's
    // number and the connection's edit number. Its results land only while it is still the current
    // request; a superseded one stops after its await and applies nothing.
    struct ConnectionRequest {
        std::optional<core::Uuid> dataSourceId;
        S3Credentials credentials;
        RequestOrder::Ticket ticket = 0;
        RequestOrder::Ticket editTicket = 0;
        core::CancellationToken cancel;
    };
    ConnectionRequest beginConnectionRequest(const S3Credentials& credentials, const ConnectionRun& run);
    bool isCurrentRequest(const ConnectionRequest& request) const;
    // Each edit of a connection (and its removal) counts up, so a bucket list fetched before it is dropped.
    RequestOrder::Ticket dataSourceEditTicket(const core::Uuid& dataSourceId) const;
    void noteDataSourceEdited(const core::Uuid& dataSourceId);
    bool isEditCurrent(const core::Uuid& dataSourceId, RequestOrder::Ticket editTicket) const;
    // The connection in use gets this service (null: none), in the view model and the background actor.
    void useService(std::shared_ptr<S3Service> service, std::optional<S3Credentials> credentials);

    // Connection list editing. Add and update write only after the connection connected; after every
    // await they find their connection again by id and give up (false, nothing written) without it.
    QCoro::Task<bool> addDataSource(std::string name, S3Credentials credentials,
                                    std::optional<std::string> customDomainURL,
                                    std::optional<std::string> providerName, ConnectionRun run = {});
    QCoro::Task<bool> updateDataSource(DataSource dataSource, std::string name, S3Credentials credentials,
                                       std::optional<std::string> customDomainURL,
                                       std::optional<std::string> providerName, ConnectionRun run = {});
    void removeDataSource(const DataSource& dataSource);
    void toggleDataSourcePin(const DataSource& dataSource);
    bool moveDataSource(const core::Uuid& sourceId, const core::Uuid& targetId);
    // Closes the current connection (QObject's disconnect keeps its name).
    void disconnectDataSource();
    bool persistDataSources();
    void reportFailure(const std::exception* error, std::string_view event, const std::string& title,
                       const std::string& message);
    void showCachedBuckets(std::vector<S3BucketSummary> buckets, const std::optional<S3BucketSummary>& bucket,
                           const DataSource& dataSource);

    // One bucket listing with throw-away service, within the connect flow's time limit.
    QCoro::Task<TestConnectionResult> testConnection(S3Credentials credentials,
                                                     std::optional<std::string> providerName,
                                                     ConnectionRun run = {});

    // The connect flow: the connection in currentDataSource (set by the caller) from its cached list,
    // or with a new service and a bucket listing, each step within the connect step's time limit
    // (connectionStatus().timeLimits()).
    using QObject::connect;
    using QObject::disconnect;
    QCoro::Task<bool> connect(S3Credentials credentials, std::optional<std::string> providerName,
                              bool outcomeEvents, ConnectionRun run = {});

    // Publishing connection outcomes.
    std::string resolveProviderName(const S3Credentials& credentials,
                                    const std::optional<std::string>& providerName) const;
    std::optional<core::Uuid> currentDataSourceId() const;
    void applyCachedBucketList(const core::Uuid& dataSourceId, std::vector<S3BucketSummary> buckets);
    void applyBucketList(const std::optional<core::Uuid>& dataSourceId, std::vector<S3BucketSummary> buckets);
    void cacheBucketList(const DataSource& dataSource, std::vector<S3BucketSummary> buckets);
    ConnectionErrorResolution errorResolution(const std::exception& error, const S3Credentials& credentials,
                                              const std::optional<std::string>& providerName,
                                              ConnectionFailureStage stage) const;
    void handleBucketListFailure(const std::exception& error, const DataSource& dataSource,
                                 const ConnectionErrorResolution& resolution);
    void handleConnectFailure(const std::optional<core::Uuid>& dataSourceId, const std::exception& error,
                              const ConnectionErrorResolution& resolution);
    void selectFirstDataSourceIfNone();

    // Bucket-list watchdog and load errors.
    // Returns the arming, so that a load stops its own watchdog and never a newer load's.
    RequestOrder::Ticket startBucketListWatchdog(const core::Uuid& dataSourceId);
    void stopBucketListWatchdog(const core::Uuid& dataSourceId);
    void stopBucketListWatchdog(const core::Uuid& dataSourceId, RequestOrder::Ticket arming);
    void stopAllBucketListWatchdogs();
    void handleBucketListTimeout(const core::Uuid& dataSourceId);
    void setBucketLoadError(const ConnectionErrorResolution& resolution, const core::Uuid& dataSourceId,
                            bool requiresLogin);
    void setBucketLoadErrorMessage(const std::string& message, const core::Uuid& dataSourceId,
                                   bool requiresLogin);
    void clearBucketLoadError(const core::Uuid& dataSourceId);

    // Single sign-on expiry.
    bool isSSODataSource(const DataSource& dataSource) const;
    static bool isSSOTokenExpiredError(const std::exception& error);
    bool isSSOExpiryForced(const core::Uuid& dataSourceId) const;
    void handleSSOExpired(const DataSource& dataSource, const std::string& message);
    void clearSSOExpiredState(const core::Uuid& dataSourceId);
    void handleSSOExpiredLogin();
    void cancelSSOExpiredAlert();
    void logSSODiagnostics(const std::string& profileName, const std::optional<core::Uuid>& attempt);

    // The bucket-list request of a connection, captured into the attempt.
    void recordListBucketsRequest(const S3Credentials& credentials, std::optional<int> statusCode,
                                  std::optional<std::string> responseBody, const std::exception* error,
                                  double duration, const std::optional<core::Uuid>& attempt);

    // Connecting and bucket-list loading: loading and load errors, request orders, time limits, the log.
    ConnectionStatus& connectionStatus() const { return *connectionStatus_; }
    // Analytics events sent without a breadcrumb; unset: ferrowyn::captureAnalyticsEvent.
    const EventTracker& captureEvent() const { return captureEvent_; }
    void setCaptureEvent(EventTracker capture) { captureEvent_ = std::move(capture); }

    // Creates a service and lists its buckets, each step within the connect step's time limit; sorted
    // by name.
    QCoro::Task<std::vector<S3BucketSummary>> listBucketsWithNewService(S3Credentials credentials);

    // Operations.
    // (S3ViewModel+Operations.cpp: create, delete, empty and rename buckets and objects, start
    // downloads, clear the cache.)
    // Bucket actions throw S3ServiceError (guards without a toast); the object actions report instead.
    QCoro::Task<> deleteBucket(S3BucketSummary bucket, bool recordEvent = true, bool showSuccess = true,
                               bool refreshAfter = true);
    QCoro::Task<> emptyBucket(S3BucketSummary bucket, std::int64_t expectedObjectCount, bool recount);
    QCoro::Task<> createBucket(std::string name, bool enableVersioning, std::optional<int> autoDeleteDays);
    QCoro::Task<> createFolder(std::string name, S3ObjectSummary parent, S3BucketSummary bucket);
    QCoro::Task<> createFolderAtPrefix(std::string name, S3BucketSummary bucket);
    void clearUploadsIfIdle();

    // Each deletion is a job of its own (JobKind::deletion), begun before the run's first await, so a
    // caller that needs to stop it takes it from the tracker's jobStarted. The run stops before its
    // next batch once its job is stopped; a batch already sent is completed.
    QCoro::Task<> deleteObject(S3ObjectSummary object);
    QCoro::Task<> deleteObjects(std::vector<S3ObjectSummary> items);
    // The file count of the selection with each folder's keys listed on the server, off the GUI thread;
    // none when there is no connection or the listing fails.
    QCoro::Task<std::optional<std::int64_t>> countObjectsOnServer(std::vector<S3ObjectSummary> items);
    QCoro::Task<> deleteFolder(S3ObjectSummary folder);
    // Stops the deletion job given; without one, every deletion job running.
    void cancelDeletion();
    void cancelDeletion(const std::shared_ptr<Job>& deletion);
    // Whether the bucket's local index holds all of it: indexed, and not being indexed again.
    bool hasCompleteIndex(const std::string& bucketName, const core::Uuid& dataSourceId) const;
    // Every indexed row at or under each folder, or none when the index cannot answer for one of them.
    QCoro::Task<std::optional<std::vector<S3ObjectSummary>>>
    folderContentsFromIndex(std::vector<std::string> folders, std::string bucketName,
                            core::Uuid dataSourceId);
    // The objects a deletion of `items` covers: each file, and each folder with every object of
    // `listing` under it; each object once. `listing` must hold what the server has under the folders.
    static std::vector<S3ObjectSummary> collectDeletionTargets(const std::vector<S3ObjectSummary>& items,
                                                               const std::vector<S3ObjectSummary>& listing);
    // Shows the newest running deletion job's progress in the processing fields, or clears them when
    // no deletion runs.
    void publishDeletionProgress();
    void applyDeletedKeys(const DataSource& dataSource, const S3BucketSummary& bucket,
                          const std::set<std::string>& deletedKeys);
    std::int64_t selectionFileCount(const std::vector<S3ObjectSummary>& items) const;

    QCoro::Task<> renameObject(S3ObjectSummary object, std::string newName);
    void applyFolderRename(const std::string& oldKey, const std::string& newKey);
    // A missing object: HTTP 404 with NoSuchKey (or no code, as a HEAD answers), from the structured
    // status and code only.
    static bool isNotFoundError(const std::exception& error);
    QCoro::Task<> createFolderMarkerIfConnected(std::string key, std::string bucketName);

    void startFileDownload(std::vector<S3ObjectSummary> objects, std::int64_t fileCount,
                           bool useCollectedCount);

    void clearCache();
    void resetApp();
    // The folder of the download cache: in the chosen temporary folder, else the caches folder, else
    // the system temporary folder.
    std::filesystem::path downloadCacheFolder() const;

    // Storage classes and archive restore.
    // (S3ViewModel+StorageClass.cpp.) Sheets, blocked reads, single and bulk restore and class change.
    static std::vector<S3ObjectSummary> fileObjects(const std::vector<S3ObjectSummary>& objects);
    std::vector<S3ObjectSummary> archivedObjects(const std::vector<S3ObjectSummary>& objects) const;
    bool canChangeStorageClass() const;
    // A batch of either kind (storageClassChange, archiveRestore) runs; or one of `kind`.
    bool isStorageClassBatchRunning() const;
    bool isStorageClassBatchRunning(JobKind kind) const;
    S3StorageClassStore* storageClassStore() const;
    StorageClassPresentation storageClassPresentationFor(const S3ObjectSummary& object) const;
    void openRestoreSheet(const std::vector<S3ObjectSummary>& objects, const std::string& source);
    void openChangeStorageClassSheet(const std::vector<S3ObjectSummary>& objects);
    void cancelRestoreSheet();
    void cancelChangeStorageClassSheet();
    void showStorageClassReport(const StorageClassBatchReport& report);
    // The report's Done.
    void dismissStorageClassReport();
    // Archived or being restored, and not a folder: its content cannot be read now.
    static bool isArchivedOrRestoring(const S3ObjectSummary& object);
    // True: the read may go ahead. An object listed as archived is read again first.
    QCoro::Task<bool> ensureNotArchived(S3ObjectSummary object, std::string action);
    bool blockIfArchivedError(const std::exception& error, const S3ObjectSummary& object,
                              const std::string& action);
    void showArchivedBlock(const S3ObjectSummary& object, const std::string& action);
    std::string archivedBlockMessage(const ArchivedFileBlock& block) const;
    void reportSkippedArchivedDownloads(const std::vector<S3ObjectSummary>& objects);
    QCoro::Task<S3ObjectSummary> refreshedObject(S3ObjectSummary object);
    QCoro::Task<> applyRefreshedObject(S3ObjectSummary object);
    // Reads again up to 20 objects whose restore runs; the window calls it on becoming active.
    QCoro::Task<> refreshRestoringObjects();
    QCoro::Task<bool> confirmRestore(S3ObjectSummary object, std::optional<int> days,
                                     ArchiveRestoreTier tier);
    void confirmRestore(const std::vector<S3ObjectSummary>& objects, std::optional<int> days,
                        ArchiveRestoreTier tier);
    QCoro::Task<bool> confirmStorageClassChange(S3ObjectSummary object, std::string storageClass);
    void confirmStorageClassChange(const std::vector<S3ObjectSummary>& objects,
                                   const std::string& storageClass);
    // Stops the running batch of the kind, found through the jobs; or the batch given (its toast's Stop).
    void cancelStorageClassBatch(JobKind kind);
    void cancelStorageClassBatch(const std::shared_ptr<Job>& batch);
    // One object of a batch: its new summary, or a thrown error. What the object had that the server
    // did not keep through the change goes into the last argument.
    using StorageClassBatchOperation =
        std::function<S3ObjectSummary(const S3ObjectSummary&, S3StorageClassStore&, const std::string& bucket,
                                      const core::CancellationToken&, std::vector<std::string>& notKept)>;
    // Runs a batch of `kind` as a job on the bucket on show; null when there is none or one of the kind
    // already runs.
    std::shared_ptr<Job> runStorageClassBatch(
        JobKind kind, std::vector<S3ObjectSummary> objects, std::string progressTitle,
        std::string failureEvent, std::function<std::optional<std::string>(const S3ObjectSummary&)> skipRule,
        StorageClassBatchOperation operation, std::function<std::string(std::size_t)> summary);
    // The one-line text of a failed storage operation: message and category tag, after the context.
    static std::string taggedErrorText(const std::exception& error);
    static std::string userFacingErrorMessage(const std::exception& error, std::string_view context);

    // Inspector and external-edit prompt.
    // (S3ViewModel+Inspector.cpp, S3ViewModel+ExternalEditPrompt.cpp.)
    // What the current connection's endpoint supports (no connection: no endpoint), and its provider.
    StorageCapabilities storageCapabilities() const;
    S3Provider currentProvider() const;
    // The HEAD answer for the object in the selected bucket; none for a folder, without a selected
    // bucket, or when the request fails (recorded as "object.metadata_fetch"). Never throws.
    QCoro::Task<std::optional<S3ObjectMetadata>> fetchObjectMetadata(S3ObjectSummary object);
    // The server answered 404 for a listed object: its row leaves the table and the caches of its bucket
    // (the index, the listing in memory and the stored one), and the inspector, if it showed the object,
    // says it is gone.
    void markObjectGone(const S3ObjectSummary& object, const S3BucketSummary& bucket, const DataSource& connection);
    std::optional<TimePoint> selectedBucketLastSyncDate() const { return selectedBucketLastUpdated(); }

    // The upload prompt of external editing: its session (none when the identifier names none) and
    // its three answers. Each clears the prompt; Upload first sends the local copy over the object.
    const ExternalEditSession* externalEditUploadPromptSession() const;
    void dismissExternalEditUploadPrompt();
    void postponeExternalEditUpload();
    void openExternalEditFileFromPrompt();
    QCoro::Task<> uploadExternalEditFromPrompt();
    // Raises the prompt for a session whose local copy changed since it was last uploaded or prompted.
    QCoro::Task<> checkExternalEditSessions();
    void openExternalEditFile(const ExternalEditSession& session);
    // Editing.
    // (S3ViewModel+QuickEdit.cpp, S3ViewModel+ExternalEdit.cpp.) Quick edit: one text object at a time,
    // loaded whole, edited in the sheet and written back to its key.
    bool canQuickEdit(const S3ObjectSummary& object) const;
    QCoro::Task<> openQuickEdit(S3ObjectSummary object);
    QCoro::Task<bool> confirmQuickEditSelectionChange(std::set<std::string> keys);
    bool isQuickEditSelection(const std::set<std::string>& keys) const;
    bool hasUnsavedQuickEditChanges() const;
    void updateQuickEditText(std::string text);
    QCoro::Task<bool> promptToSaveQuickEditChanges(QString title, QString message, QString saveTitle);
    QCoro::Task<> requestCloseQuickEdit();
    QCoro::Task<> openQuickEditInDefaultApp();
    QCoro::Task<bool> saveQuickEdit();
    void resetQuickEditState();
    // Whether the object changed on the server since `recorded` was read (none recorded: no).
    static bool isRemoteObjectChanged(const S3ObjectMetadata& current, const std::optional<S3ObjectMetadata>& recorded);
    static std::optional<std::string> normalizedETag(const std::optional<std::string>& eTag);
    // The "File changed remotely" alert; true for Overwrite.
    QCoro::Task<bool> confirmOverwriteRemoteChange();
    // Replaces the object's copy in the download cache with the bytes that were uploaded.
    void writeDownloadCacheCopy(const S3ObjectSummary& object, const std::string& bytes);
    // The same for an object of a given connection and bucket, whatever the browser shows.
    // `metadata`: of the bytes written, when known (their ETag lets the copy be reused).
    void writeDownloadCacheCopy(const S3ObjectSummary& object, const std::string& bytes,
                                const core::Uuid& dataSourceId, const std::string& bucketName,
                                const std::optional<S3ObjectMetadata>& metadata = std::nullopt);
    // The questions of editing (and of replacing on upload), asked through the prompter as the alert
    // "editAlert": the index of the button chosen in `buttons`; the last one, Cancel, when the alert is
    // closed otherwise. A button between the first and the last is the destructive one.
    QCoro::Task<int> askEditAlert(QString title, QString message, QStringList buttons);
    // The alert askEditAlert asks: the first button is the default, the last one cancels.
    static Alert editAlert(QString title, QString message, QStringList buttons);

    // Applying an object changed in place to the listing, caches, selection and preview of its bucket.
    QCoro::Task<> applyUpdatedObject(S3ObjectSummary object, S3BucketSummary bucket, DataSource dataSource);
    QCoro::Task<> applyObjectUpdate(std::vector<S3ObjectSummary> updated, S3BucketSummary bucket,
                                    DataSource dataSource);

    // External edit: a local copy opened in its default application, watched, and offered for upload.
    QCoro::Task<> openInExternalEditor(S3ObjectSummary object);
    std::optional<std::string> externalEditSessionID(const S3ObjectSummary& object,
                                                     const std::optional<S3BucketSummary>& bucket = std::nullopt,
                                                     const std::optional<DataSource>& dataSource = std::nullopt) const;
    // Tracks the copy as a session of the scope's connection and bucket. `reference` is the metadata of
    // the bytes the copy was made from (the stale check's reference); none: asked from the server.
    QCoro::Task<> trackExternalEditSession(S3ObjectSummary object, std::filesystem::path file, OperationScope scope,
                                           std::optional<S3ObjectMetadata> reference = std::nullopt);
    QCoro::Task<LocalObjectCopy> downloadObjectForExternalEdit(S3ObjectSummary object, QString progressTitle,
                                                              OperationScope scope);
    static ExternalEditFileState makeExternalEditFileState(const std::string& bytes,
                                                           const std::filesystem::path& file);
    // Starts the monitor of the sessions' local copies with the first session; stops it with the last.
    void ensureExternalEditMonitor();
    void stopExternalEditMonitorIfIdle();
    QCoro::Task<> pollExternalEditSessions();
    std::optional<std::string> nextExternalEditSessionNeedingPrompt() const;
    QCoro::Task<bool> uploadExternalEditSession(std::string sessionId);
    // Replaces the check of whether the application is the active one (the upload prompt waits until
    // it is); without one the application's own state is read.
    void setApplicationActiveCheck(std::function<bool()> check);

    // Uploads.
    // (S3ViewModel+Uploads.cpp.) A run takes the bucket, connection, prefix and service on show when it
    // starts and lands its results there, whatever the browser shows meanwhile. Each run is a job: of
    // kind bulkUpload above UploadRules::bulkThreshold files, else upload. Stopping the job cancels its
    // own files only; a failure that concerns the whole run (its bucket is gone) fails the job and
    // stops its other requests. The upload list and the panel's bulk figures are the transfers
    // object's.
    // `destinationPrefix`: the folder a drop landed on, instead of the folder on show.
    void uploadFiles(std::vector<std::filesystem::path> urls,
                     std::optional<std::string> destinationPrefix = std::nullopt);
    QCoro::Task<> performUploads(std::vector<std::filesystem::path> urls,
                                 std::optional<std::string> destinationPrefix = std::nullopt);
    // Those of `keys` the bucket holds as far as the browser knows: from its index where it has one (the
    // rows on show are then only a page), else from the listing on show; none of another bucket's.
    QCoro::Task<std::set<std::string>> heldObjectKeys(std::vector<std::string> keys, S3BucketSummary bucket,
                                                      core::Uuid dataSourceId);
    // One item of `run` as it was queued; `cancel` is its task's token. Never fails: records the outcome.
    QCoro::Task<> uploadQueuedItem(UploadItem item, core::CancellationToken cancel, std::shared_ptr<UploadRun> run);
    bool shouldStopUpload(const UploadRun& run, const core::Uuid& itemId) const;
    void markUploadStarted(const core::Uuid& itemId);
    void setUploadProgress(const core::Uuid& itemId, double progress);
    void markUploadCompleted(UploadRun& run, const core::Uuid& itemId);
    void markUploadFailed(UploadRun& run, const std::string& fileName, const std::string& error,
                          const core::Uuid& itemId, std::exception_ptr cause = nullptr);
    void markUploadCancelled(UploadRun& run, const core::Uuid& itemId);
    // An item that ended because its run stopped: cancelled, or failed with the run's failure.
    void markUploadStopped(UploadRun& run, const std::string& fileName, const core::Uuid& itemId);
    void markUploadServiceUnavailable(UploadRun& run, const core::Uuid& itemId);
    void settleBulkItem(const core::Uuid& itemId, const std::function<void(UploadItem&)>& settle);
    // Cancels the requests of the run's files in flight; `markCancelled` also marks its unfinished rows
    // cancelled (the user's stop, not a failure).
    void stopUploadRunItems(const UploadRun& run, bool markCancelled);
    // Creates the marker of every level of the folder path that is not known to exist. Never fails.
    QCoro::Task<> ensureFolderMarkers(std::string folderName, S3BucketSummary bucket, std::string prefix,
                                      DataSource dataSource, std::shared_ptr<S3Service> service);
    // The one place where the upload list turns into the toast, the uploading state and the completion
    // report.
    void updateUploadState();
    QCoro::Task<> reloadAfterUploads();
    void showUploads();
    QCoro::Task<> openUploadTarget(DataSource dataSource, S3BucketSummary bucket);
    void selectUploadBucketAndOpenPopover(S3BucketSummary bucket);
    // One file's Cancel: that file only; its run goes on with the others.
    void cancelUpload(const core::Uuid& itemId);
    // Stops every upload job and cancels every file not yet ended.
    void cancelAllUploads();
    // Sharing.
    // (S3ViewModel+Sharing.cpp: share links and their history, object URLs, custom-domain URLs and file
    // names copied to the clipboard.)
    // A presigned GET link of the object in the selected bucket, signed on the service current now and
    // valid for `seconds` (at most seven days, what the signature allows): copied to the clipboard and
    // put first in the shared-link history with the lifetime it is signed for. Nothing happens but the
    // "share_link.copy" event without a selected bucket or a service. The returned task makes the link;
    // callers need not await it.
    QCoro::Task<> copyShareLink(S3ObjectSummary object, double seconds);
    // Opens the share-link dialog, where the lifetime is chosen, for one object.
    void openShareLinkDialog(const S3ObjectSummary& object);
    // The object's plain address in the selected bucket; empty without a service or a selected bucket.
    std::string objectURL(const S3ObjectSummary& object) const;
    // The object's address on the bucket's custom domain; none without one.
    std::optional<std::string> customDomainURL(const S3ObjectSummary& object) const;
    void copyObjectURL(const S3ObjectSummary& object);
    void copyObjectURLs(const std::vector<S3ObjectSummary>& objects);
    void copyCustomDomainURL(const S3ObjectSummary& object);
    void copyFileName(const S3ObjectSummary& object);
    void copyFileNames(const std::vector<S3ObjectSummary>& objects);

    // Transfers, moves, versions.
    // Rolls back or finishes the journaled moves of the bucket before it is listed.
    enum class MoveRecoveryOutcome { nothingPending, recovered, completedCleanupPending, failed };
    QCoro::Task<MoveRecoveryOutcome> recoverInterruptedMoves(S3BucketSummary bucket, core::Uuid dataSourceId);

    // Downloads and opening.
    // (S3ViewModel+Downloads.cpp: files, folders, selections and whole buckets to disk, zip archives,
    // the running downloads, and opening objects in their default application.)
    struct DownloadItem {
        S3ObjectSummary object;
        std::string relativePath; // "/"-separated, below the destination folder
    };
    // Hands a local file to the desktop's default application; false when refused.
    const std::function<bool(const std::filesystem::path& file)>& openLocalFile() const {
        return openLocalFile_;
    }
    // Opens a local copy in its default application (through openLocalFile when set). False when nothing
    // took it; a desktop that tells later that it could not open it gets a toast naming the file.
    bool openFileInDefaultApplication(const std::filesystem::path& file);

    std::vector<DownloadItem> makeDownloadItems(const std::vector<S3ObjectSummary>& items) const;
    // Downloads the items (folders with the files listed below them) to the download folder as one job
    // of `kind`, known by `downloadKey` (none: the default toast).
    QCoro::Task<> downloadObjects(std::vector<S3ObjectSummary> items, std::optional<std::int64_t> totalCount,
                                  std::optional<std::string> downloadKey, JobKind kind = JobKind::fileDownload);
    QCoro::Task<> downloadFolder(S3ObjectSummary folder);
    void downloadBucket(S3BucketSummary bucket, bool asZip);
    // A whole bucket of the current connection, as a folder or a zip archive, known by "bucket-" and its
    // name; a new download of the same bucket stops the earlier one.
    QCoro::Task<> performBucketDownload(S3BucketSummary bucket, bool asZip);
    // Every running download job.
    std::vector<std::shared_ptr<Job>> runningDownloads() const;
    bool hasActiveDownloads() const;
    bool hasZipDownload() const;
    // Stops the newest download with the key, or every download without one.
    void cancelDownload(std::optional<std::string> downloadKey);
    // Quitting: stops every download, its archiver and its staging at once.
    void cancelAllDownloads();
    void cleanUpDownloadSession(const ActiveDownloadSession& session);
    void removeStaleZipFolders();
    // At start-up, what downloads of processes that are gone left: staging files in the default download
    // folder and in every folder their record names (sub-folders of a folder or bucket download
    // included), and zip staging folders. Other folders are also swept when a download next writes into
    // them. Off the GUI thread.
    void removeStaleDownloadStagingFiles();
    // The job's progress toast under `title` (a download's title changes as it goes), with its Stop.
    void showDownloadProgress(Job& job, const QString& title, std::optional<QString> message,
                              std::optional<double> fraction);
    static JobNotice downloadCancelledNotice();
    // The failure's toast, and the view model's error message, of a download.
    JobNotice downloadFailureNotice(const std::exception& error);
    void showDownloadDestinationFailure(const std::exception& error);
    void showSkippedArchivedReport(const std::vector<S3ObjectSummary>& skipped);

    // Opening in the default application: the entry point of the file list's, the inspector's and
    // the preview's Open actions.
    QCoro::Task<> openInDefaultApp(S3ObjectSummary object);
    // The same for an object read from `scope`'s connection and bucket (a preview's object), whatever
    // is on show now.
    QCoro::Task<> openInDefaultApp(S3ObjectSummary object, OperationScope scope);
    // Asks through the prompter, with "Do not show this message again", unless the settings say not to.
    QCoro::Task<bool> confirmTemporaryDownload(QString title, QString message, QString confirmTitle);
    // The questions of every flow that downloads an object to a temporary folder: to open it in its
    // default application ("Open file"), or to show it in a preview ("Preview file").
    QCoro::Task<bool> confirmOpenInDefaultApp();
    QCoro::Task<bool> confirmPreview();
    // The object's copy in the download cache of the scope's connection and bucket: the copy already
    // there when the server still holds the bytes it was made from (same ETag), else a fresh download.
    QCoro::Task<LocalObjectCopy> downloadToLocalCache(S3ObjectSummary object, QString progressTitle,
                                                     OperationScope scope);
    QCoro::Task<> downloadAndOpenInDefaultApp(S3ObjectSummary object, OperationScope scope);
    std::filesystem::path localCacheURL(std::string_view folderName) const;
    // The copy folder `folderName` of the temporary base, remembered (CopyFolders) before a copy is made
    // in it, so that clearing copies finds it after the temporary folder has changed.
    std::filesystem::path copyFolder(std::string_view folderName) const;
    // The cache files of the object in the bucket on show, and in a given connection and bucket.
    std::filesystem::path downloadCacheFileURL(const S3ObjectSummary& object) const;
    std::filesystem::path externalEditCacheFileURL(const S3ObjectSummary& object) const;
    std::filesystem::path downloadCacheFileURL(const S3ObjectSummary& object, const OperationScope& scope) const;
    std::filesystem::path externalEditCacheFileURL(const S3ObjectSummary& object, const OperationScope& scope) const;
    // Records what the download-cache file was written from (Transfers::downloadCacheRecords).
    void rememberDownloadCacheCopy(const std::filesystem::path& file, const std::optional<std::string>& eTag);
    // Moves (S3ViewModel+Move.cpp).
    // Moves the dropped rows into `destination` (none: the folder shown) as one journaled move.
    QCoro::Task<> moveItems(std::vector<S3ObjectSummary> items, std::optional<S3ObjectSummary> destination);
    void finishMoveState();
    void resetProcessingState();
    // The one-time explanation and the replace prompt, asked through the prompter.
    QCoro::Task<bool> confirmMoveInfoIfNeeded(bool versioned, QString whatAndWhere);
    QCoro::Task<bool> confirmReplaceExisting(int conflictCount, QString whatAndWhere);
    static std::string moveProgressTitle(const std::vector<S3ObjectSummary>& items, int fileCount);
    // Message and fraction of the progress notice for a report of the move engine.
    static std::pair<std::string, double> moveProgressDetail(S3MovePhase phase, int completed, int total);
    // Where the move journal lives; empty: the application's data folder.
    const std::string& moveJournalFolder() const { return moveJournalFolder_; }
    // The journal of moves and folder renames, in moveJournalFolder.
    std::shared_ptr<S3MoveJournalStore> moveJournal() const;

    // Versions (S3ViewModel+Versions.cpp).
    // The versioning switch and the auto-delete rule.
    std::shared_ptr<S3VersioningStore> versioningStore() const;
    std::optional<BucketVersioningState> bucketVersioningState(const std::string& bucket,
                                                               const core::Uuid& dataSourceId) const;
    std::optional<BucketSelectionKey> selectedBucketKey() const;
    std::optional<BucketVersioningState> selectedBucketVersioningState() const;
    bool isSelectedBucketVersioningEnabled() const;
    std::optional<std::string> versioningUnavailableReason(const std::string& bucket,
                                                           const DataSource& dataSource) const;
    static VersionAvailability versioningAvailability(const std::optional<std::string>& endpoint,
                                                      const std::string& providerName);
    VersionAvailability newBucketVersioningAvailability() const;
    static bool isAlwaysVersionedProvider(const std::optional<std::string>& endpoint,
                                          const std::optional<std::string>& providerName);
    QCoro::Task<bool> refreshBucketVersioningState(std::string bucket);
    QCoro::Task<> refreshSelectedBucketVersioningState();
    void openVersioningDocs(std::optional<QString> anchor, const QString& source);
    QCoro::Task<> changeBucketVersioning(S3BucketSummary bucket, DataSource dataSource, bool enable);
    QCoro::Task<> editAutoDeleteRule(S3BucketSummary bucket, DataSource dataSource);
    // The versioning options of a bucket just created on `connection` through `store`: a warning for
    // the caller to show, or none.
    QCoro::Task<std::optional<std::string>> applyNewBucketVersioningOptions(bool enableVersioning,
                                                                            std::optional<int> autoDeleteDays,
                                                                            std::string bucket,
                                                                            std::shared_ptr<S3VersioningStore> store,
                                                                            std::optional<DataSource> connection);
    // The help page's address (VersionBrowserModel::helpAddress); empty: no help button. Opening a page
    // goes through `openExternalURL`.
    QString versioningHelpAddress() const;
    const std::function<void(const QUrl&)>& openExternalURL() const { return openExternalURL_; }
    // The versions mode follows the folder and bucket shown, and each bucket's state is read when it
    // is opened.
    void followSelectionInVersions();
    // The versions mode.
    void toggleVersionsMode();
    void loadVersions(bool loadMore);
    void loadMoreVersions();
    void toggleDeletedOnly();
    void reloadVersionsIfPrefixChanged();
    void closeVersions();
    QCoro::Task<> refreshAfterVersionChange();
    // The same after a maintenance job, while the job's bucket is still the one shown.
    QCoro::Task<> refreshAfterVersionJob(OperationScope scope);
    // Single versions.
    QCoro::Task<std::vector<S3ObjectVersion>> loadObjectVersions(S3ObjectSummary object);
    QCoro::Task<bool> deleteVersion(S3ObjectVersion version);
    QCoro::Task<> openVersion(S3ObjectVersion version);
    QCoro::Task<> downloadVersion(S3ObjectVersion version);
    QCoro::Task<bool> restoreVersion(S3ObjectVersion version);
    QCoro::Task<> copyVersionPresignedLink(S3ObjectVersion version);
    void copyVersionID(const S3ObjectVersion& version);
    QCoro::Task<bool> undeleteFile(std::string key);
    // Downloads the version from the bucket of `scope` (the one open when it was asked for) as a job of
    // kind fileDownload, known by `identifier` (also its toast's), which ends with `doneNotice` once the
    // file is written (none: its toast goes), or with the failure or "Download cancelled". True when the
    // file is written and the job was not stopped.
    QCoro::Task<bool> fetchVersionToFile(OperationScope scope, S3ObjectVersion version, std::filesystem::path destination,
                                         std::string eventName, QString progressTitle, QString failureTitle,
                                         std::string identifier, std::optional<JobNotice> doneNotice);
    // Where opened versions go: "FerrowynVersions-<user id>" under the system temporary folder, the
    // user's alone like the copies in it; each folder made by this process is removed when the view
    // model goes.
    std::filesystem::path versionsTemporaryFolder() const;
    // Maintenance runs: each confirmed run is a job of `jobs` (kinds versionCleanup, recoverAll,
    // bulkRecover, bulkRestore, bulkDelete, purgeDeleted) on the bucket open when it was asked for, with
    // its own progress toast, Stop and outcome.
    QCoro::Task<bool> cleanUpOldVersions(OldVersionsScope scope);
    QCoro::Task<> recoverAllDeletedFiles(std::string prefix);
    QCoro::Task<> bulkRecoverFiles(std::vector<std::string> keys);
    QCoro::Task<> bulkRestoreVersions(std::vector<S3ObjectVersion> versions);
    QCoro::Task<> bulkDeleteVersions(std::vector<S3ObjectVersion> versions);
    // Runs `operation` on each of `items` in turn under `job` until the job is stopped: the items it
    // changed count as succeeded, those that threw as failed items. Gives the outcome; the caller ends
    // the job.
    QCoro::Task<JobOutcome>
    runBulkVersionOperation(std::shared_ptr<Job> job, std::vector<std::string> items,
                            std::function<QCoro::Task<bool>(std::size_t index, core::CancellationToken)> operation);
    // Ends a bulk job with the summary toast of its outcome ("2 files recovered", "Stopped", the failure).
    void finishBulkVersionJob(Job& job, JobOutcome outcome, const std::string& baseEvent, const QString& verb,
                              const QString& failureTitle, QString (*countText)(std::int64_t));
    QCoro::Task<> purgeDeletedFiles(OldVersionsScope scope, std::vector<S3ObjectVersionGroup> groups);

public:
    // Test seams: state the tests and benches set up directly instead of through a connection
    // and a listing.
    std::shared_ptr<S3Service>& s3ServiceForTesting() { return s3Service_; }
    std::optional<S3Credentials>& credentialsForTesting() { return credentials_; }
    std::map<std::string, BucketCustomDomain>& bucketCustomDomainsForTesting() {
        return bucketCustomDomains_;
    }
    std::map<core::Uuid, std::set<std::string>>& hiddenBucketsForTesting() { return hiddenBuckets_; }
    std::map<core::Uuid, std::vector<S3BucketSummary>>& bucketCacheForTesting() { return bucketCache_; }
    std::unordered_map<std::string, ObjectList>& objectCacheForTesting() { return objectCache_; }
    std::map<core::Uuid, CacheMetadata>& bucketCacheMetadataForTesting() { return bucketCacheMetadata_; }
    std::unordered_map<std::string, CacheMetadata>& objectCacheMetadataForTesting() {
        return objectCacheMetadata_;
    }
    std::unordered_map<std::string, FolderMetricsMap>& folderCountCacheForTesting() {
        return folderCountCache_;
    }
    std::unordered_map<std::string, FolderMetricsMap>& folderSizeCacheForTesting() {
        return folderSizeCache_;
    }
    void setBucketsForTesting(std::vector<S3BucketSummary> value) { buckets_ = std::move(value); }
    void setSelectedBucketForTesting(std::optional<S3BucketSummary> value) {
        selectedBucket_ = std::move(value);
    }
    void setSelectedBucketDataSourceIdForTesting(std::optional<core::Uuid> value) {
        selectedBucketDataSourceId_ = std::move(value);
    }
    void setObjectsForTesting(ObjectList value) { objects_ = std::move(value); }
    template <typename F> decltype(auto) modifyObjectsForTesting(F&& change) {
        return objects_.modify(std::forward<F>(change));
    }
    void setIsLoadingObjectsForTesting(bool value) { isLoadingObjects_ = std::move(value); }
    void setErrorMessageForTesting(std::optional<std::string> value) { errorMessage_ = std::move(value); }
    void setIsConnectedForTesting(bool value) { isConnected_ = std::move(value); }
    void setDataSourcesForTesting(std::vector<DataSource> value) { dataSources_ = std::move(value); }
    void setCurrentDataSourceForTesting(std::optional<DataSource> value) {
        currentDataSource_ = std::move(value);
    }
    void setPreviewObjectForTesting(std::optional<S3ObjectSummary> value) {
        previewObject_ = std::move(value);
    }
    void setSelectedObjectForTesting(std::optional<S3ObjectSummary> value) {
        selectedObject_ = std::move(value);
    }
    void setSelectedObjectIdsForTesting(std::set<std::string> value) {
        selectedObjectIds_ = std::move(value);
    }
    void setSortTypeForTesting(SortType value) { sortType_ = std::move(value); }
    void setSortOrderForTesting(SortOrder value) { sortOrder_ = std::move(value); }
    void setCurrentPrefixForTesting(std::string value) { currentPrefix_ = std::move(value); }
    void setExpandedDataSourcesForTesting(std::set<core::Uuid> value) {
        expandedDataSources_ = std::move(value);
    }
    template <typename F> decltype(auto) modifyExpandedDataSourcesForTesting(F&& change) {
        return expandedDataSources_.modify(std::forward<F>(change));
    }
    void setShowingHiddenBucketsForTesting(std::set<core::Uuid> value) {
        showingHiddenBuckets_ = std::move(value);
    }
    template <typename F> decltype(auto) modifyBucketMetricsStoreForTesting(F&& change) {
        return bucketMetricsStore_.modify(std::forward<F>(change));
    }
    void setServiceFactoryForTesting(ServiceFactory value) { serviceFactory_ = std::move(value); }
    void setSettingsManagerForTesting(AppSettingsManager* value) { settingsManager_ = std::move(value); }
    void setS3ServiceForTesting(std::shared_ptr<S3Service> value) { s3Service_ = std::move(value); }
    void setCredentialsForTesting(std::optional<S3Credentials> value) { credentials_ = std::move(value); }
    void setAsyncUserDefaultsForTesting(std::shared_ptr<AsyncUserDefaults> value) {
        asyncUserDefaults_ = std::move(value);
    }
    void setIsProcessingFilesForTesting(bool value) { isProcessingFiles_ = std::move(value); }
    void setProcessingStatusForTesting(std::string value) { processingStatus_ = std::move(value); }
    void setActiveMoveBucketNameForTesting(std::optional<std::string> value) {
        activeMoveBucketName_ = std::move(value);
    }
    void setActiveMoveDataSourceIDForTesting(std::optional<core::Uuid> value) {
        activeMoveDataSourceID_ = std::move(value);
    }
    void setListingClockForTesting(std::function<TimePoint()> value) { listingClock_ = std::move(value); }
    void setCacheManagerForTesting(CacheDataManager* value) { cacheManager_ = std::move(value); }
    void setMoveJournalFolderForTesting(std::string value) { moveJournalFolder_ = std::move(value); }
    void setOpenLocalFileForTesting(std::function<bool(const std::filesystem::path& file)> value) {
        openLocalFile_ = std::move(value);
    }

private:
    friend void declineLargeBucketAlert(S3ViewModel& model);
    // Helpers of the flows that change the state below.
    struct OpenState;
    void purgeCachedListings(const core::Uuid& id);
    void clearLoadErrorLine(const core::Uuid& id);
    QCoro::Task<> showFirstListingPage(S3BucketSummary bucket, core::Uuid dataSourceId);
    QCoro::Task<> landUploadedObject(std::string key, std::int64_t size, std::optional<TimePoint> modified,
                                     S3BucketSummary bucket, core::Uuid dataSourceId);

    // The shared browser state behind the getters above.
    Pub<std::vector<S3BucketSummary>> buckets_{this, &Self::bucketsChanged};
    Pub<std::optional<S3BucketSummary>> selectedBucket_{this, &Self::bucketsChanged};
    Pub<std::optional<core::Uuid>> selectedBucketDataSourceId_{this, &Self::bucketsChanged};
    Pub<ObjectList> objects_{this, &Self::objectsChanged};
    Pub<std::vector<FileTreeNode>> fileTree_{this, &Self::fileTreeChanged};
    Pub<bool> isLoadingObjects_{this, &Self::objectsChanged, false};
    Pub<std::optional<std::string>> errorMessage_{this, &Self::alertsChanged};
    Pub<bool> isConnected_{this, &Self::dataSourcesChanged, false};
    Pub<std::string> providerName_{this, &Self::dataSourcesChanged, "Amazon S3"};
    Pub<std::vector<DataSource>> dataSources_{this, &Self::dataSourcesChanged};
    Pub<std::optional<DataSource>> currentDataSource_{this, &Self::dataSourcesChanged};
    Pub<std::optional<S3ObjectSummary>> previewObject_{this, &Self::selectionChanged};
    Pub<std::optional<S3ObjectSummary>> selectedObject_{this, &Self::selectionChanged};
    Pub<std::optional<S3ObjectSummary>> goneObject_{this, &Self::selectionChanged};
    Pub<std::set<std::string>> selectedObjectIds_{this, &Self::selectionChanged};
    std::optional<std::string> selectionAnchorId_;
    ObjectKeyIndex cachedObjectsById_;
    Pub<SortType> sortType_{this, &Self::selectionChanged, SortType::name};
    Pub<SortOrder> sortOrder_{this, &Self::selectionChanged, SortOrder::ascending};
    Pub<std::string> currentPrefix_{this, &Self::selectionChanged};
    Pub<std::set<core::Uuid>> expandedDataSources_{this, &Self::sidebarChanged};
    Pub<std::set<core::Uuid>> showingHiddenBuckets_{this, &Self::sidebarChanged};
    std::map<std::string, BucketCustomDomain> bucketCustomDomains_;
    std::map<core::Uuid, std::set<std::string>> hiddenBuckets_;
    Pub<std::map<core::Uuid, std::map<std::string, TimePoint>>> pinnedBuckets_{this, &Self::sidebarChanged};
    std::map<core::Uuid, std::vector<S3BucketSummary>> bucketCache_;
    std::unordered_map<std::string, ObjectList> objectCache_;
    std::optional<std::vector<FileTreeNode>> cachedFilteredNodes_;
    std::string lastSearchText_;
    std::string lastCurrentPrefix_;
    std::optional<TaskHandle> treeUpdateTask_;
    std::optional<FileTreeNodeIndex> nodeIndex_;
    std::optional<SearchIndex> searchIndex_;
    std::map<core::Uuid, CacheMetadata> bucketCacheMetadata_;
    std::unordered_map<std::string, CacheMetadata> objectCacheMetadata_;
    Pub<std::unordered_map<std::string, BucketMetrics>> bucketMetricsStore_{this, &Self::metricsChanged};
    std::unordered_map<std::string, FolderMetricsMap> folderCountCache_;
    std::unordered_map<std::string, FolderMetricsMap> folderSizeCache_;
    std::optional<TaskHandle> objectEnumerationTask_;
    Pub<bool> isBuildingTree_{this, &Self::fileTreeChanged, false};
    Pub<double> treeBuildProgress_{this, &Self::fileTreeChanged, 0.0};
    Pub<std::string> treeBuildStatus_{this, &Self::fileTreeChanged};
    ServiceFactory serviceFactory_;
    NotificationManager* notificationManager_ = nullptr;
    JobTracker* jobs_ = nullptr;
    AppSettingsManager* settingsManager_ = nullptr;
    std::shared_ptr<S3Service> s3Service_;
    std::optional<S3Credentials> credentials_;
    std::shared_ptr<S3BackgroundActor> backgroundActor_;
    UserDefaults* userDefaults_ = nullptr;
    std::shared_ptr<AsyncUserDefaults> asyncUserDefaults_;
    DataSourceSecretStore dataSourceSecretStore_;
    std::shared_ptr<MemoryPressureSource> memoryPressureSource_;
    Pub<bool> isProcessingFiles_{this, &Self::processingChanged, false};
    Pub<double> processingProgress_{this, &Self::processingChanged, 0.0};
    Pub<std::string> processingStatus_{this, &Self::processingChanged};
    Pub<std::int64_t> processingTotalFiles_{this, &Self::processingChanged, 0};
    Pub<std::int64_t> processingCompletedFiles_{this, &Self::processingChanged, 0};
    Pub<std::optional<std::string>> activeMoveBucketName_{this, &Self::processingChanged};
    Pub<std::optional<core::Uuid>> activeMoveDataSourceID_{this, &Self::processingChanged};
    Pub<std::set<std::string>> moveRecoveryBlockedBuckets_{this, &Self::processingChanged};
    Pub<bool> isSwitchingBucket_{this, &Self::bucketsChanged, false};
    int cachedListingReads_ = 0; // opens still reading their listing from the cache
    // Counts an open as reading its listing from the cache for as long as it lives (or until release).
    class CachedListingRead {
    public:
        explicit CachedListingRead(S3ViewModel& model);
        CachedListingRead(const CachedListingRead&) = delete;
        CachedListingRead& operator=(const CachedListingRead&) = delete;
        ~CachedListingRead() { release(); }
        void release();

    private:
        QPointer<S3ViewModel> model_;
    };
    Pub<std::vector<Workspace>> workspaces_{this, &Self::dataSourcesChanged};
    bool isInitializing_ = true;
    std::function<TimePoint()> listingClock_;
    CacheDataManager* cacheManager_ = nullptr;
    KeyedRequestOrder<std::string, std::unordered_map<std::string, RequestOrder::Ticket>> listingRequests_;
    std::set<std::string> incompleteListingKeys_;
    std::map<std::string, std::vector<LocalChange>> localChanges_;
    RequestOrder localChangeNumbers_;
    std::map<std::string, std::multiset<RequestOrder::Ticket>> listingsInFlight_;
    Pub<std::optional<std::string>> listingFailure_{this, &Self::objectsChanged};
    std::string moveJournalFolder_;
    std::function<void(const QUrl&)> openExternalURL_;
    std::function<bool(const std::filesystem::path& file)> openLocalFile_;

private:
    QCoro::Task<> runTreeBuild(RequestOrder::Ticket ticket, ObjectList listing);
    QCoro::Task<> runSearchIndexBuild(ObjectList listing);
    QFuture<FileTreeBuildResult> startTreeBuild(ObjectList listing,
                                                bool reportProgress, RequestOrder::Ticket ticket);
    QCoro::Task<> loadSelectedBucket(S3BucketSummary bucket, core::Uuid dataSourceId, bool indexed,
                                     RequestOrder::Ticket selection);
    // Once the opened bucket's listing has been asked for, reads its versioning state (S3ViewModel+Versions.cpp).
    QCoro::Task<> readVersioningOnceListed(QCoro::Task<> listing, RequestOrder::Ticket selection);

    // Encodes saved documents off the GUI thread, one at a time and in the order they were asked for,
    // so the later snapshot of a map is the one stored. Waited for on destruction.
    std::unique_ptr<QThreadPool> encodingQueue_;
    Transfers* transfers_ = new Transfers(this); // child of the view model
    bool isPreviewPanelVisible_ = true;
    Editing* editing_ = nullptr; // child of the view model
    std::string searchText_;
    std::optional<Workspace> currentWorkspace_;
    EventTracker trackEvent_;
    ErrorTracker trackError_;
    EventTracker captureEvent_;
    ConnectionStatus* connectionStatus_ = nullptr; // child of the view model
    LargeBucketIndexing* largeBuckets_ = nullptr;  // child of the view model
    RequestOrder treeBuilds_;             // rebuild requests
    RequestOrder::Ticket shownTree_ = 0;  // the request whose tree is shown
    RequestOrder searchIndexBuilds_;      // search-index builds and assignments
    int searchIndexBuildsRunning_ = 0;
    RequestOrder bucketSelections_;
    std::vector<FileTreeNode> databasePageNodes_;
    // The figures of the folder rows of the last database page, and the bucket (its cache key) it was of.
    std::string databasePageFiguresBucket_;
    std::map<std::string, ObjectRepository::FolderFigures> databasePageFolderFigures_;
    const ObjectRepository::FolderFigures* databasePageFigures(const std::string& folderPath) const;
    // Trees and search indexes are built here, off the GUI thread; waited for on destruction.
    std::unique_ptr<QThreadPool> treePool_;
    core::CancellationToken lifetime_; // cancelled when the view model goes
    // The start-up read of the saved connections' secrets: finished once they are joined in (or the
    // read failed and was reported). Waited for on destruction.
    QFuture<void> storedSecretsRead_;
    QFuture<void> storedSecretsApplied_;
    std::shared_ptr<Prompter> prompter_;
    mutable DecliningPrompter decliningPrompter_;

    // Sheets and alerts: `present` emits the request, `closePresentation` says its flow ended.
    void present(PresentationRequest request);
    void closePresentation(PresentationKind kind);
    void raiseExternalEditUploadPrompt(std::string sessionId);
    void openQuickEditSheet(const S3ObjectSummary& object);
    void closeQuickEditSheet();
    std::optional<LargeBucketAlertRequest> pendingLargeBucketAlert_;
    std::optional<DataSource> ssoExpiredDataSource_;
    std::optional<std::string> ssoExpiredMessage_;
    bool isQuickEditSheetOpen_ = false;
    std::optional<std::string> externalEditUploadPromptSessionId_;
    bool isExternalEditUploadPromptUploading_ = false;
    ShareLinkDuration shareLinkDuration_;
    VersionBrowserModel* versions_ = nullptr; // child of the view model
    // What an operation's scope reads of the browser.
    const std::vector<DataSource>& scopeConnections() const override { return dataSources_.get(); }
    const std::optional<DataSource>& scopeCurrentConnection() const override {
        return currentDataSource_.get();
    }
    const std::optional<S3BucketSummary>& scopeShownBucket() const override { return selectedBucket_.get(); }
    std::shared_ptr<S3Service> scopeService() const override { return s3Service_; }
    bool scopeIsStillSelected(const std::string& bucketName, const core::Uuid& connectionId) const override {
        return isStillSelected(bucketName, connectionId);
    }
};

} // namespace ferrowyn
