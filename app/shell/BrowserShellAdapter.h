/*
 * Puts an S3ViewModel behind the ShellViewModel interface, so that code written against the
 * interface can work the browser without knowing its class. The object count and the total size
 * are answered from two fields held here, while the other state reads are defined out of line.
 * Several operations return QCoro::Task and can be awaited by the caller.
 */
#pragma once

#include "app/browser/ShellViewModel.h"

namespace ferrowyn {

// A forward declaration is enough because this header only names the class through a reference and
// a pointer.
class S3ViewModel;

// The main window's side of the browser view model: answers the window's reads from the view model's
// getters, passes on its change signals and its sheet and alert requests, and forwards the window's
// operations to it.
class BrowserShellAdapter : public ShellViewModel {
    Q_OBJECT
public:
    // The view model is taken by reference and only its address is kept, so it must stay alive for
    // as long as the adapter uses it.
    explicit BrowserShellAdapter(S3ViewModel& browser, QObject* parent = nullptr);
    ~BrowserShellAdapter() override;

    S3ViewModel& browser() const { return *browser_; }

    bool isConnected() const override;
    bool isLoadingObjects() const override;
    bool isSwitchingBucket() const override;
    bool isAwaitingCachedListing() const override;
    std::optional<S3BucketSummary> selectedBucket() const override;
    std::optional<core::Uuid> selectedBucketDataSourceId() const override;
    std::optional<DataSource> currentDataSource() const override;
    std::set<core::Uuid> bucketLoadErrorRequiresLoginDataSourceIds() const override;
    bool isListingFailed() const override;
    // Costs the same however long the listing is, because it reads the stored sum.
    std::int64_t objectCount() const override { return objectCount_; }
    std::int64_t objectsTotalSize() const override { return objectsTotalSize_; }
    // Without a value, DetailText::detailSubtitle falls back to objectCount() and
    // objectsTotalSize().
    std::optional<BucketMetrics> openBucketMetrics() const override;
    std::optional<TimePoint> openBucketLastUpdated() const override;
    bool isOpenListingPartial() const override;
    bool isShowingVersions() const override;
    std::optional<std::string> activeMoveBucketName() const override;
    bool isSelectedBucketMoveBlocked() const override;
    bool shouldPromptLargeBucketSearch() const override;
    bool isUploading() const override;
    bool isLoadingPreview() const override;
    bool isLargeBucketIndexing() const override;
    bool isPreviewPanelVisible() const override;
    bool hasActiveDownloads() const override;
    bool hasZipDownload() const override;
    // FerrowynApp shows this as the message of its quit alert.
    QString quitText() const override;

    NotificationManager* notificationManager() override;

    QCoro::Task<> refreshCurrentBucket(bool triggeredByUser) override;
    void setSearchText(const QString& text) override;
    void setPreviewPanelVisible(bool visible) override;
    void setSwitchingBucket(bool switching) override;
    void closeSelectedBucket() override;
    void trimCachesToSelectedBucket() override;
    void presentLargeBucketSearchAlert(const S3BucketSummary& bucket,
                                       const core::Uuid& dataSourceId) override;
    bool canUploadFiles() const override { return true; }
    void uploadFiles(const QStringList& paths) override;
    void clearUploadsIfIdle() override;
    // A confirmed quit calls this twice, on the answer and again in the clean-up, so a call with
    // nothing left to cancel must be harmless.
    void cancelAllDownloads() override;
    Prompter& prompter() override;
    QCoro::Task<> promptExternalEditUploadsIfNeeded() override;

    void removeDataSource(const DataSource& dataSource) override;
    void handleSSOExpiredLogin() override;
    void cancelSSOExpiredAlert() override;
    QCoro::Task<> confirmLargeBucketAlert() override;
    void clearPendingLargeBucketAlert() override;
    void cancelLargeBucketIndexing() override;
    QCoro::Task<> refreshRestoringObjects() override;
    void presentRestoreSheetForObject(const S3ObjectSummary& object, const std::string& source) override;

private:
    void objectsDidChange();

    // Set from a reference, so browser() dereferences it without a check.
    S3ViewModel* browser_;
    // Sums of the listing, kept apart so that other changes do not walk it again.
    std::int64_t objectCount_ = 0;
    std::int64_t objectsTotalSize_ = 0;
};

} // namespace ferrowyn
