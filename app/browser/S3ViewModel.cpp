/*
 * Sets up the browser state behind the main window, tears it down again, and holds the small
 * setters and lookups that act on it. The constructor creates the helper objects, fills in the
 * analytics trackers, restores the saved state and queues the launch task, which restores the
 * caches and then loads the bucket lists. Assigning a published field emits its area's signal, so
 * the order of assignments decides what a slot sees. Tree and search-index builds carry tickets,
 * and replacing or clearing an index makes older builds stale. Coroutines check that the object
 * still exists after an await before they touch it.
 */
#include "app/browser/S3ViewModel.h"

#include "app/services/MemoryPressureSource.h"
#include "app/cache/CacheMigrationManager.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/AsyncUserDefaults.h"
#include "app/services/NotificationManager.h"
#include "app/services/ProductAnalytics.h"
#include "app/services/UserDefaults.h"
#include "app/versions/VersionBrowserModel.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cctype>

namespace ferrowyn {

S3ViewModel::S3ViewModel(AppSettingsManager* settingsManager, ServiceFactory serviceFactory,
                         UserDefaults& userDefaults, DataSourceSecretStore secretStore, Options options,
                         QObject* parent)
    : QObject(parent), serviceFactory_(serviceFactory), settingsManager_(settingsManager),
      backgroundActor_(std::make_shared<S3BackgroundActor>(serviceFactory)), userDefaults_(&userDefaults),
      asyncUserDefaults_(std::make_shared<AsyncUserDefaults>(userDefaults)),
      dataSourceSecretStore_(std::move(secretStore)), encodingQueue_(std::make_unique<QThreadPool>()),
      trackEvent_(std::move(options.trackEvent)), trackError_(std::move(options.trackError)) {
    encodingQueue_->setMaxThreadCount(1);
    treePool_ = std::make_unique<QThreadPool>();
    treePool_->setMaxThreadCount(2);
    connectionStatus_ = new ConnectionStatus(this);
    largeBuckets_ = new LargeBucketIndexing(this);
    notificationManager_ = new NotificationManager(this);
    editing_ = new Editing(this);
    // The tracker is handed the notification manager's pointer, so that object has to be created
    // first.
    jobs_ = new JobTracker(notificationManager_, this);
    versions_ = new VersionBrowserModel(this);
    followSelectionInVersions();
    // Filled in before the loads below, because recordEvent and recordError call the trackers
    // unchecked and an empty std::function throws std::bad_function_call.
    if (!trackEvent_)
        trackEvent_ = [](std::string_view name, const AnalyticsProperties& properties) {
            ferrowyn::trackEvent(name, properties);
        };
    if (!trackError_)
        trackError_ = [](std::string_view name, const std::exception* error,
                         const AnalyticsProperties& properties) {
            ferrowyn::trackError(name, error, properties);
        };

    // The workspace comes first: the scoped defaults keys contain the current workspace's id, so
    // state loaded earlier would be looked up under a different key.
    loadWorkspaces();
    if (options.readSecretsInBackground)
        loadDataSourcesSecretsLater();
    else
        loadDataSources();
    loadExpandedDataSources();
    loadShowingHiddenBuckets();
    loadHiddenBuckets();
    loadPinnedBuckets();
    loadLargeBucketStates();
    // Needs both the connections and the stored expanded set, so it has to follow those two loads.
    expandAllWhenNoneExpanded();
    loadBucketCustomDomains();
    loadPreviewPanelVisible();

    if (options.startLaunchTask) {
        // Queued: the task's body begins only after the initialiser has returned.
        QMetaObject::invokeMethod(
            this, [this] { launchTask(); }, Qt::QueuedConnection);
    }
    isInitializing_ = false;
    rebuildFileTree();
    // A source passed in the options wins over the system one, even when
    // useSystemMemoryPressureSource is true.
    if (options.memoryPressureSource)
        installMemoryPressureSource(std::move(options.memoryPressureSource));
    else if (options.useSystemMemoryPressureSource)
        installMemoryPressureSource(MemoryPressureSource::system());
}

// Blocks the caller. The encoding queue is drained first because a document still being encoded
// would miss the flush.
void S3ViewModel::flushPersistence() {
    encodingQueue_->waitForDone();
    asyncUserDefaults_->flush();
}

// Cancels the lifetime token before the blocking waits, so that work watching it can end early.
// The pools are drained while the members still exist. Child objects such as jobs_ are still alive
// here, because QObject deletes children only after this class's members are gone; their
// destructors must therefore not use those members.
S3ViewModel::~S3ViewModel() {
    lifetime_.cancel();
    storedSecretsRead_.waitForFinished();
    treePool_->waitForDone();
    encodingQueue_->waitForDone();
    if (treeUpdateTask_)
        treeUpdateTask_->cancel();
    if (objectEnumerationTask_)
        objectEnumerationTask_->cancel();
    if (jobs_)
        jobs_->stopAll({JobKind::largeBucketIndex});
}

// The flag is a plain field, so the signal is emitted by hand, also when the value is unchanged.
void S3ViewModel::setPreviewPanelVisible(bool visible) {
    isPreviewPanelVisible_ = visible;
    emit previewChanged();
    if (!isInitializing_)
        savePreviewPanelVisible();
}

void S3ViewModel::setSearchText(std::string text) {
    if (text == searchText_)
        return;
    searchText_ = std::move(text);
    emit searchTextDidChange(QString::fromStdString(searchText_));
}

void S3ViewModel::present(PresentationRequest request) {
    emit presentationRequested(request);
}

void S3ViewModel::closePresentation(PresentationKind kind) {
    emit presentationClosed(kind);
}

// Passing none leaves the stored workspace id as it was, so the next start can still find the last
// workspace.
void S3ViewModel::setCurrentWorkspace(std::optional<Workspace> workspace) {
    currentWorkspace_ = std::move(workspace);
    if (currentWorkspace_) {
        // At once, not debounced: the next start must find the workspace the user was in.
        userDefaults_->setText(QString::fromLatin1(currentWorkspaceIDKey),
                               QString::fromStdString(currentWorkspace_->id.toString()));
    }
    emit dataSourcesChanged();
}

void S3ViewModel::beginBucketSwitch() {
    isSwitchingBucket_ = true;
}

void S3ViewModel::finishBucketSwitch() {
    isSwitchingBucket_ = false;
}

// The check spares a bucketsChanged when no bucket is open. Clearing the connection id still emits
// one, so closing an open bucket emits two.
void S3ViewModel::closeBucket() {
    if (selectedBucket_.get().has_value())
        selectedBucket_ = std::nullopt;
    selectedBucketDataSourceId_ = std::nullopt;
}

// The connection id goes in first because the overload called next receives only the bucket. The
// bucketsChanged emitted in between shows the new id beside the previously open bucket.
void S3ViewModel::selectBucket(const S3BucketSummary& bucket, const core::Uuid& dataSourceId) {
    selectedBucketDataSourceId_ = dataSourceId;
    selectBucket(bucket);
}

// Emits selectionChanged twice; during the first, the new type is paired with the old order.
void S3ViewModel::sortBy(SortType type, SortOrder order) {
    sortType_ = type;
    sortOrder_ = order;
}

void S3ViewModel::setErrorMessage(std::optional<std::string> message) {
    errorMessage_ = std::move(message);
}

void S3ViewModel::setProviderName(std::string providerName) {
    providerName_ = std::move(providerName);
}

// Pinned connections move to the front and both groups keep their saved order: A, B (pinned), C, D
// (pinned) becomes B, D, A, C. Works on a copy, so dataSources_ is untouched.
std::vector<DataSource> S3ViewModel::sortedDataSources() const {
    std::vector<DataSource> sorted = dataSources_;
    std::stable_partition(sorted.begin(), sorted.end(), [](const DataSource& d) { return d.isPinned; });
    return sorted;
}

std::optional<ConnectionErrorResolution> S3ViewModel::bucketLoadErrorResolution(const core::Uuid& id) const {
    const auto& resolutions = connectionStatus_->loadErrorResolutions();
    if (const auto it = resolutions.find(id); it != resolutions.end())
        return it->second;
    return std::nullopt;
}

// Only the UUID is lowercased; the bucket name keeps its case, so id "AB12" and bucket "Photos"
// would give "ab12|Photos". The "|" form differs from bucketCacheKey's "_" form, so the two keys
// are not interchangeable.
std::string S3ViewModel::moveRecoveryKey(const std::string& bucketName, const core::Uuid& dataSourceId) {
    std::string id = dataSourceId.toString();
    // The unsigned char parameter matters: std::tolower is undefined for negative char values.
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id + "|" + bucketName;
}

// A bucket is blocked by a running move or by a recorded recovery block. With no move active the
// optionals are empty and equal no value, so only the recorded set decides.
bool S3ViewModel::isMoveBlockingBucket(const std::string& bucketName, const core::Uuid& dataSourceId) const {
    if (activeMoveBucketName_.get() == bucketName && activeMoveDataSourceID_.get() == dataSourceId)
        return true;
    return moveRecoveryBlockedBuckets_->contains(moveRecoveryKey(bucketName, dataSourceId));
}

bool S3ViewModel::isSelectedBucketMoveBlocked() const {
    if (!selectedBucket_.get() || !currentDataSource_.get())
        return false;
    return isMoveBlockingBucket(selectedBucket_.get()->name, currentDataSource_.get()->id);
}

void S3ViewModel::setMoveRecoveryBlocked(bool blocked, const std::string& bucketName,
                                         const core::Uuid& dataSourceId) {
    const std::string key = moveRecoveryKey(bucketName, dataSourceId);
    // Every opening of a bucket says whether it is blocked: only a change is published.
    if (moveRecoveryBlockedBuckets_->contains(key) == blocked)
        return;
    moveRecoveryBlockedBuckets_.modify([&](std::set<std::string>& keys) {
        if (blocked)
            keys.insert(key);
        else
            keys.erase(key);
    });
}

bool S3ViewModel::hasPendingUploads() const {
    return transfers_->hasPendingUploads();
}

// Returns a shared empty index when none is held, so callers need no null check; hasNodeIndex
// tells the two cases apart. The reference must not be kept across setNodeIndex or
// clearListingIndexes.
const FileTreeNodeIndex& S3ViewModel::nodeIndex() const {
    static const FileTreeNodeIndex empty;
    return nodeIndex_ ? *nodeIndex_ : empty;
}

// An empty index is stored as none, which makes hasNodeIndex false.
void S3ViewModel::setNodeIndex(FileTreeNodeIndex index) {
    if (index.empty())
        nodeIndex_.reset();
    else
        nodeIndex_ = std::move(index);
}

const S3ViewModel::SearchIndex& S3ViewModel::searchIndex() const {
    static const SearchIndex empty;
    return searchIndex_ ? *searchIndex_ : empty;
}

void S3ViewModel::setSearchIndex(SearchIndex index) {
    searchIndexBuilds_.next(); // a search index still being built for an older listing is stale now
    if (index.empty())
        searchIndex_.reset();
    else
        searchIndex_ = std::move(index);
}

void S3ViewModel::clearListingIndexes() {
    // A tree build still running was started from the listing dropped here: its result is stale.
    if (treeUpdateTask_)
        treeUpdateTask_->cancel();
    // Takes a new ticket and records it as the one shown: older builds no longer hold the newest
    // ticket, and the empty tree counts as up to date.
    shownTree_ = treeBuilds_.next();
    nodeIndex_.reset();
    // Goes through the setter rather than a plain reset so that a search-index build still running
    // becomes stale too.
    setSearchIndex({});
    cachedFilteredNodes_.reset();
    cachedObjectsById_.clear();
    // Published after the indexes are cleared, so slots do not meet entries of the old listing
    // there. While fileTreeChanged is emitted, objects_ still holds the old rows.
    fileTree_ = {};
    objects_ = {};
}

// Gives a copy of the connection, or none when the id is unset or no longer matches a saved
// connection.
std::optional<DataSource> S3ViewModel::selectedBucketDataSource() const {
    if (!selectedBucketDataSourceId_.get())
        return std::nullopt;
    for (const auto& dataSource : dataSources_.get())
        if (dataSource.id == *selectedBucketDataSourceId_.get())
            return dataSource;
    return std::nullopt;
}

void S3ViewModel::recordEvent(std::string_view name, const AnalyticsProperties& properties) const {
    trackEvent_(name, properties);
}

void S3ViewModel::recordError(std::string_view name, const std::exception* error,
                              const AnalyticsProperties& properties) const {
    trackError_(name, error, properties);
}

} // namespace ferrowyn

namespace ferrowyn {

QCoro::Task<> S3ViewModel::launchTask() {
    // Lives in the coroutine frame, so it can still be read after an await during which the view
    // model was deleted.
    QPointer<S3ViewModel> self(this);
    removeStaleDownloadStagingFiles();
    co_await restoreLocalCaches();
    if (!self)
        co_return;
    co_await loadAllBucketLists();
}

QCoro::Task<> S3ViewModel::restoreLocalCaches() {
    QPointer<S3ViewModel> self(this);
    // The caches earlier versions kept in the defaults go into the database before it is read; a
    // failed migration is reported by the migration itself, tried again at the next start, and never
    // stops the restore.
    try {
        CacheMigrationManager migration(*userDefaults_, cacheData());
        co_await migration.performMigrationIfNeeded();
    } catch (const std::exception&) {
        // The migration reports its own failure and runs again at the next start.
    }
    // Placed after the try block so that it covers a failed migration as well as a finished one.
    if (!self)
        co_return;
    co_await restoreCachesFromDatabase();
}

// The old source is disconnected first, since another owner may keep it alive and emitting.
// Passing null leaves no source installed.
void S3ViewModel::installMemoryPressureSource(std::shared_ptr<MemoryPressureSource> source) {
    if (memoryPressureSource_)
        disconnect(memoryPressureSource_.get(), nullptr, this, nullptr);
    memoryPressureSource_ = std::move(source);
    // The queued connection runs the handler from this object's event loop, even when the source
    // emits on another thread.
    if (memoryPressureSource_)
        connect(memoryPressureSource_.get(), &MemoryPressureSource::memoryPressure, this,
                &S3ViewModel::handleMemoryPressure, Qt::QueuedConnection);
}

// Also makes a running search-index build stale, through setSearchIndex. The node index is dropped
// only above 50000 listed objects: exactly 50000 keeps it, 50001 does not, and nodeIndex() then
// returns the empty one.
void S3ViewModel::handleMemoryPressure() {
    trimCachesToSelectedBucket();
    setSearchIndex({});
    if (objects_->size() > 50000)
        nodeIndex_.reset();
}

} // namespace ferrowyn
