/*
 * Presents the view model to the shell through the ShellViewModel interface. Queries are answered
 * by asking the view model, or one of its parts, at the moment of the call, and commands are
 * passed on to it. The exceptions are the object count and total size, which are stored here and
 * recomputed when the object list changes. In the other direction the constructor folds many
 * separate change signals into stateChanged, with bucketListingChanged added for changes to
 * buckets and connections.
 */
#include "app/shell/BrowserShellAdapter.h"

#include "app/browser/LargeBucketPrompt.h"

#include "app/browser/S3ViewModel.h"
#include "app/versions/VersionBrowserModel.h"
#include "core/ByteSizes.h"

namespace ferrowyn {

// The adapter keeps a plain pointer and does not own the view model, which must therefore outlive
// it. Any new query whose answer can change needs its change signal connected here, or the shell
// will not know to ask again.
BrowserShellAdapter::BrowserShellAdapter(S3ViewModel& browser, QObject* parent)
    : ShellViewModel(parent), browser_(&browser) {
    const auto changed = [this] { emit stateChanged(); };
    // Changes to buckets, connections or load errors affect both the general state and the bucket
    // listing, so both signals go out, the general one first.
    const auto listingChanged = [this] {
        emit stateChanged();
        emit bucketListingChanged();
    };
    // This one does not use the shared callback: the stored count and size have to be brought up
    // to date before stateChanged is sent, and objectsDidChange does both in that order.
    connect(browser_, &S3ViewModel::objectsChanged, this, &BrowserShellAdapter::objectsDidChange);
    connect(browser_, &S3ViewModel::bucketsChanged, this, listingChanged);
    connect(browser_, &S3ViewModel::dataSourcesChanged, this, listingChanged);
    connect(browser_, &S3ViewModel::sidebarChanged, this, listingChanged);
    connect(&browser_->connectionStatus(), &ConnectionStatus::loadErrorsChanged, this, listingChanged);
    connect(&browser_->largeBuckets(), &LargeBucketIndexing::progressChanged, this, changed);
    connect(&browser_->largeBuckets(), &LargeBucketIndexing::pagingChanged, this, changed);
    // The braced list works only while its signals share one type, that is, the same parameters on
    // the same class. A signal with other parameters needs its own connect call.
    for (auto signal :
         {&S3ViewModel::selectionChanged, &S3ViewModel::largeBucketChanged, &S3ViewModel::metricsChanged,
          &S3ViewModel::uploadsChanged, &S3ViewModel::processingChanged, &S3ViewModel::previewChanged,
          &S3ViewModel::alertsChanged, &S3ViewModel::fileTreeChanged,
          &S3ViewModel::awaitingCachedListingChanged})
        connect(browser_, signal, this, changed);
    connect(&browser_->transfers(), &Transfers::uploadingChanged, this, changed);
    connect(&browser_->editing(), &Editing::previewLoadingChanged, this, changed);
    connect(&browser_->versions(), &VersionBrowserModel::modeChanged, this, changed);
    // The quit question reads the running downloads.
    connect(browser_->jobs(), &JobTracker::runningChanged, this, changed);
    // Requests to show or close a sheet are forwarded signal to signal, with their arguments
    // unchanged.
    connect(browser_, &S3ViewModel::presentationRequested, this, &ShellViewModel::presentationRequested);
    connect(browser_, &S3ViewModel::presentationClosed, this, &ShellViewModel::presentationClosed);
    // The view model may already hold objects, such as a listing restored from the cache, so the
    // stored numbers are filled in now and not at the next change.
    objectsDidChange();
}

BrowserShellAdapter::~BrowserShellAdapter() = default;

bool BrowserShellAdapter::isConnected() const {
    return browser_->isConnected();
}
bool BrowserShellAdapter::isLoadingObjects() const {
    return browser_->isLoadingObjects();
}
bool BrowserShellAdapter::isSwitchingBucket() const {
    return browser_->isSwitchingBucket();
}
bool BrowserShellAdapter::isAwaitingCachedListing() const {
    return browser_->isAwaitingCachedListing();
}
std::optional<S3BucketSummary> BrowserShellAdapter::selectedBucket() const {
    return browser_->selectedBucket();
}
std::optional<core::Uuid> BrowserShellAdapter::selectedBucketDataSourceId() const {
    return browser_->selectedBucketDataSourceId();
}
std::optional<DataSource> BrowserShellAdapter::currentDataSource() const {
    return browser_->currentDataSource();
}
std::set<core::Uuid> BrowserShellAdapter::bucketLoadErrorRequiresLoginDataSourceIds() const {
    return browser_->connectionStatus().loginRequiredIds();
}
// There is no separate flag: a listing counts as failed for as long as the view model holds a
// failure for it.
bool BrowserShellAdapter::isListingFailed() const {
    return browser_->listingFailure().has_value();
}
std::optional<BucketMetrics> BrowserShellAdapter::openBucketMetrics() const {
    return browser_->selectedBucketMetrics();
}
std::optional<ShellViewModel::TimePoint> BrowserShellAdapter::openBucketLastUpdated() const {
    return browser_->selectedBucketLastUpdated();
}
bool BrowserShellAdapter::isOpenListingPartial() const {
    return browser_->isShownListingPartial();
}
bool BrowserShellAdapter::isShowingVersions() const {
    return browser_->versions().isShowingVersions();
}
std::optional<std::string> BrowserShellAdapter::activeMoveBucketName() const {
    return browser_->activeMoveBucketName();
}
bool BrowserShellAdapter::isSelectedBucketMoveBlocked() const {
    return browser_->isSelectedBucketMoveBlocked();
}
bool BrowserShellAdapter::shouldPromptLargeBucketSearch() const {
    return browser_->shouldPromptLargeBucketSearch();
}
bool BrowserShellAdapter::isUploading() const {
    return browser_->transfers().isUploading();
}
bool BrowserShellAdapter::isLoadingPreview() const {
    return browser_->editing().isLoadingPreview();
}
bool BrowserShellAdapter::isLargeBucketIndexing() const {
    return browser_->largeBuckets().isIndexing();
}
bool BrowserShellAdapter::isPreviewPanelVisible() const {
    return browser_->isPreviewPanelVisible();
}
bool BrowserShellAdapter::hasActiveDownloads() const {
    return browser_->hasActiveDownloads();
}
bool BrowserShellAdapter::hasZipDownload() const {
    return browser_->hasZipDownload();
}
// The job tracker writes this text, and its runningChanged signal is tied to stateChanged, so
// readers are told when to fetch it again.
QString BrowserShellAdapter::quitText() const {
    return browser_->jobs()->quitText();
}

// Goes through the whole list at each change, which spares the shell a pass over the objects
// whenever it asks for the numbers. Objects of 100, 250 and 50 bytes give a count of 3 and a total
// of 400; an empty list gives 0 and 0 and is still announced.
void BrowserShellAdapter::objectsDidChange() {
    const auto& objects = browser_->objects();
    objectCount_ = static_cast<std::int64_t>(objects.size());
    // Without this reset the new sizes would be added to the total of the previous list.
    objectsTotalSize_ = 0;
    for (const auto& object : objects)
        objectsTotalSize_ = core::addSizes(objectsTotalSize_, object.size);
    emit stateChanged();
}

NotificationManager* BrowserShellAdapter::notificationManager() {
    return browser_->notificationManager();
}

// The inner task is awaited, so the task given to the caller ends only when the refresh has ended.
QCoro::Task<> BrowserShellAdapter::refreshCurrentBucket(bool triggeredByUser) {
    auto refreshing = browser_->refreshCurrentBucket(triggeredByUser);
    co_await std::move(refreshing);
}

// The text is handed over as UTF-8, which is what toStdString produces.
void BrowserShellAdapter::setSearchText(const QString& text) {
    browser_->setSearchText(text.toStdString());
}

void BrowserShellAdapter::setPreviewPanelVisible(bool visible) {
    browser_->setPreviewPanelVisible(visible);
    // Sent from here so that listeners read the new visibility at once, without depending on a
    // signal from the view model.
    emit stateChanged();
}

// One flag on the shell's side becomes two calls on the view model: true begins a switch and false
// finishes it.
void BrowserShellAdapter::setSwitchingBucket(bool switching) {
    if (switching)
        browser_->beginBucketSwitch();
    else
        browser_->finishBucketSwitch();
}

void BrowserShellAdapter::closeSelectedBucket() {
    browser_->closeBucket();
}

void BrowserShellAdapter::trimCachesToSelectedBucket() {
    browser_->trimCachesToSelectedBucket();
}

void BrowserShellAdapter::presentLargeBucketSearchAlert(const S3BucketSummary& bucket,
                                                        const core::Uuid& dataSourceId) {
    // The alert type is fixed to search here, so the shell can ask for this kind of large bucket
    // alert only.
    browser_->presentLargeBucketAlert(LargeBucketAlertType::search, bucket, dataSourceId);
}

// Paths are passed on in the order given and without a destination prefix. An empty list is passed
// on as an empty vector.
void BrowserShellAdapter::uploadFiles(const QStringList& paths) {
    std::vector<std::filesystem::path> urls;
    for (const QString& path : paths)
        urls.emplace_back(path.toStdString());
    browser_->uploadFiles(std::move(urls));
}

void BrowserShellAdapter::clearUploadsIfIdle() {
    browser_->clearUploadsIfIdle();
}

void BrowserShellAdapter::cancelAllDownloads() {
    // Stops every download, its archiver and its staging folder.
    browser_->cancelAllDownloads();
}

Prompter& BrowserShellAdapter::prompter() {
    return browser_->prompter();
}

void BrowserShellAdapter::removeDataSource(const DataSource& dataSource) {
    browser_->removeDataSource(dataSource);
}

void BrowserShellAdapter::handleSSOExpiredLogin() {
    browser_->handleSSOExpiredLogin();
}

void BrowserShellAdapter::cancelSSOExpiredAlert() {
    browser_->cancelSSOExpiredAlert();
}

QCoro::Task<> BrowserShellAdapter::confirmLargeBucketAlert() {
    auto confirming = browser_->confirmLargeBucketAlert();
    co_await std::move(confirming);
}

// Declining goes through a free function that works on the view model, whereas confirming calls
// the view model directly.
void BrowserShellAdapter::clearPendingLargeBucketAlert() {
    declineLargeBucketAlert(*browser_);
}

void BrowserShellAdapter::cancelLargeBucketIndexing() {
    browser_->cancelLargeBucketIndexing();
}

QCoro::Task<> BrowserShellAdapter::refreshRestoringObjects() {
    co_await browser_->refreshRestoringObjects();
}

// The view model's call takes a list, so the single object is wrapped in a list of one.
void BrowserShellAdapter::presentRestoreSheetForObject(const S3ObjectSummary& object, const std::string& source) {
    browser_->openRestoreSheet({object}, source);
}

// Runs the view model's check of external edit sessions and completes when that check does.
QCoro::Task<> BrowserShellAdapter::promptExternalEditUploadsIfNeeded() {
    auto checking = browser_->checkExternalEditSessions();
    co_await std::move(checking);
}

} // namespace ferrowyn
