#pragma once

#include "app/browser/ShellViewModel.h"

namespace ferrowyn {

class S3ViewModel;

// The main window's side of the browser view model: rebuilds the window's state from the view model
// after each of its changes, and forwards the window's operations to it.
class BrowserShellAdapter : public ShellViewModel {
    Q_OBJECT
public:
    explicit BrowserShellAdapter(S3ViewModel& browser, QObject* parent = nullptr);
    ~BrowserShellAdapter() override;

    S3ViewModel& browser() const { return *browser_; }

    // The window's state as the view model stands now.
    static ShellViewModelState stateOf(const S3ViewModel& browser);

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
    void cancelAllDownloads() override;
    Prompter& prompter() override;
    QCoro::Task<> promptExternalEditUploadsIfNeeded() override;

    void removeDataSource(const DataSource& dataSource) override;
    void handleSSOExpiredLogin() override;
    void cancelSSOExpiredAlert() override;
    QCoro::Task<> confirmLargeBucketAlert() override;
    void clearPendingLargeBucketAlert() override;
    void cancelLargeBucketIndexing() override;
    void dismiss(ViewModelPresentation presentation) override;
    QCoro::Task<> refreshRestoringObjects() override;
    void presentRestoreSheetForObject(const S3ObjectSummary& object, const std::string& source) override;

private:
    void update();
    void objectsDidChange();

    S3ViewModel* browser_;
    // Sums of the listing, kept apart so that other changes do not walk it again.
    std::int64_t objectCount_ = 0;
    std::int64_t objectsTotalSize_ = 0;
};

} // namespace ferrowyn
