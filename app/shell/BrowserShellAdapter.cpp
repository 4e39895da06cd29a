#include "app/shell/BrowserShellAdapter.h"

#include "app/browser/LargeBucketPrompt.h"

#include "app/browser/S3ViewModel.h"
#include "core/ByteSizes.h"

namespace ferrowyn {

BrowserShellAdapter::BrowserShellAdapter(S3ViewModel& browser, QObject* parent)
    : ShellViewModel(parent), browser_(&browser) {
    const auto changed = [this] { update(); };
    const auto listingChanged = [this] {
        update();
        emit bucketListingChanged();
    };
    connect(browser_, &S3ViewModel::objectsChanged, this, &BrowserShellAdapter::objectsDidChange);
    connect(browser_, &S3ViewModel::bucketsChanged, this, listingChanged);
    connect(browser_, &S3ViewModel::dataSourcesChanged, this, listingChanged);
    connect(browser_, &S3ViewModel::sidebarChanged, this, listingChanged);
    for (auto signal :
         {&S3ViewModel::selectionChanged, &S3ViewModel::largeBucketChanged, &S3ViewModel::metricsChanged,
          &S3ViewModel::uploadsChanged, &S3ViewModel::processingChanged, &S3ViewModel::previewChanged,
          &S3ViewModel::alertsChanged, &S3ViewModel::fileTreeChanged})
        connect(browser_, signal, this, changed);
    // The quit question reads the running downloads.
    connect(browser_->jobs(), &JobTracker::runningChanged, this, changed);
    objectsDidChange();
}

BrowserShellAdapter::~BrowserShellAdapter() = default;

ShellViewModelState BrowserShellAdapter::stateOf(const S3ViewModel& b) {
    ShellViewModelState s;
    s.isConnected = b.isConnected();
    s.isLoadingObjects = b.isLoadingObjects();
    s.isSwitchingBucket = b.isSwitchingBucket();
    s.selectedBucket = b.selectedBucket();
    s.selectedBucketDataSourceId = b.selectedBucketDataSourceId();
    s.currentDataSource = b.currentDataSource();
    s.bucketLoadErrorRequiresLoginDataSourceIds = b.bucketLoadErrorRequiresLoginDataSourceIds;
    s.isListingFailed = b.listingFailure().has_value();
    s.openBucketMetrics = b.selectedBucketMetrics();
    s.openBucketLastUpdated = b.selectedBucketLastUpdated();
    s.isOpenListingPartial = b.isShownListingPartial();

    s.activeMoveBucketName = b.activeMoveBucketName();
    s.isSelectedBucketMoveBlocked = b.isSelectedBucketMoveBlocked();
    s.shouldPromptLargeBucketSearch = b.shouldPromptLargeBucketSearch();
    s.isUploading = b.isUploading;
    s.isLoadingPreview = b.isLoadingPreview;
    s.isLargeBucketIndexing = b.isLargeBucketIndexing;
    s.isPreviewPanelVisible = b.isPreviewPanelVisible();

    s.hasActiveDownloads = b.hasActiveDownloads();
    s.hasZipDownload = b.hasZipDownload();
    s.quitText = b.jobs()->quitText();

    s.showSSOExpiredAlert = b.showSSOExpiredAlert;
    s.ssoExpiredDataSource = b.ssoExpiredDataSource;
    s.isLargeBucketAlertPresented = b.isLargeBucketAlertPresented;
    if (s.isLargeBucketAlertPresented) {
        s.largeBucketAlertTitle = b.largeBucketAlertTitle();
        s.largeBucketAlertConfirmTitle = b.largeBucketAlertConfirmTitle();
        s.largeBucketAlertMessage = b.largeBucketAlertMessage();
    }
    s.showUploadCompletionDialog = b.showUploadCompletionDialog;
    s.uploadCompletionTitle = b.uploadCompletionTitle;
    s.uploadCompletionMessage = b.uploadCompletionMessage;
    s.showingPresignedURLDialog = b.showingPresignedURLDialog;
    s.showQuickEditSheet = b.showQuickEditSheet;
    s.showExternalEditUploadPrompt = b.showExternalEditUploadPrompt;
    if (b.restoreSheetTarget.get())
        s.restoreSheetTarget = b.restoreSheetTarget.get()->id;
    if (b.storageClassSheetTarget.get())
        s.storageClassSheetTarget = b.storageClassSheetTarget.get()->id;
    if (b.storageClassReport.get())
        s.storageClassReport = b.storageClassReport.get()->id;
    if (const auto& block = b.archivedFileBlock.get())
        s.archivedFileBlock = ShellArchivedFileBlock{
            block->object, block->action, b.archivedBlockMessage(*block),
            b.storageCapabilities().archiveRestore &&
                archiveRestoreState(block->object.storageClass, block->object.restoreInProgress,
                                    block->object.restoreExpiryDate, std::nullopt)
                        .kind() != ArchiveRestoreState::Case::restoring};
    return s;
}

void BrowserShellAdapter::update() {
    ShellViewModelState next = stateOf(*browser_);
    next.objectCount = objectCount_;
    next.objectsTotalSize = objectsTotalSize_;
    setState(std::move(next));
}

void BrowserShellAdapter::objectsDidChange() {
    const auto& objects = browser_->objects();
    objectCount_ = static_cast<std::int64_t>(objects.size());
    objectsTotalSize_ = 0;
    for (const auto& object : objects)
        objectsTotalSize_ = core::addSizes(objectsTotalSize_, object.size);
    update();
}

NotificationManager* BrowserShellAdapter::notificationManager() {
    return browser_->notificationManager();
}

QCoro::Task<> BrowserShellAdapter::refreshCurrentBucket(bool triggeredByUser) {
    auto refreshing = browser_->refreshCurrentBucket(triggeredByUser);
    co_await std::move(refreshing);
}

void BrowserShellAdapter::setSearchText(const QString& text) {
    browser_->setSearchText(text.toStdString());
}

void BrowserShellAdapter::setPreviewPanelVisible(bool visible) {
    browser_->setPreviewPanelVisible(visible);
    update();
}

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
    browser_->presentLargeBucketAlert(LargeBucketAlertType::search, bucket, dataSourceId);
}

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

void BrowserShellAdapter::clearPendingLargeBucketAlert() {
    declineLargeBucketAlert(*browser_);
}

void BrowserShellAdapter::cancelLargeBucketIndexing() {
    browser_->cancelLargeBucketIndexing();
}

QCoro::Task<> BrowserShellAdapter::refreshRestoringObjects() {
    co_await browser_->refreshRestoringObjects();
}

void BrowserShellAdapter::presentRestoreSheetForObject(const S3ObjectSummary& object, const std::string& source) {
    browser_->openRestoreSheet({object}, source);
}

void BrowserShellAdapter::dismiss(ViewModelPresentation presentation) {
    S3ViewModel& b = *browser_;
    switch (presentation) {
    case ViewModelPresentation::ssoExpiredAlert:
        b.showSSOExpiredAlert = false;
        break;
    case ViewModelPresentation::largeBucketAlert:
        b.isLargeBucketAlertPresented = false;
        break;
    case ViewModelPresentation::uploadCompletionDialog:
        b.showUploadCompletionDialog = false;
        break;
    case ViewModelPresentation::presignedURLDialog:
        b.showingPresignedURLDialog = false;
        break;
    case ViewModelPresentation::quickEditSheet:
        b.showQuickEditSheet = false;
        break;
    case ViewModelPresentation::externalEditUploadPrompt:
        b.showExternalEditUploadPrompt = false;
        break;
    case ViewModelPresentation::restoreSheet:
        b.restoreSheetTarget = std::nullopt;
        break;
    case ViewModelPresentation::storageClassSheet:
        b.storageClassSheetTarget = std::nullopt;
        break;
    case ViewModelPresentation::storageClassReport:
        b.storageClassReport = std::nullopt;
        break;
    case ViewModelPresentation::archivedFileBlock:
        b.archivedFileBlock = std::nullopt;
        break;
    }
}

QCoro::Task<> BrowserShellAdapter::promptExternalEditUploadsIfNeeded() {
    auto checking = browser_->checkExternalEditSessions();
    co_await std::move(checking);
}

} // namespace ferrowyn
