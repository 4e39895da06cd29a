#pragma once

#include "app/jobs/Prompter.h"
#include "app/model/BucketMetrics.h"
#include "app/model/DataSource.h"
#include "app/model/S3BucketSummary.h"
#include "app/model/S3ObjectSummary.h"
#include "core/Uuid.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace ferrowyn {

class NotificationManager;

// A read of an archived object that was refused, as the "Archived file" alert shows it.
struct ShellArchivedFileBlock {
    S3ObjectSummary object;
    std::string action;      // "preview", "open" or "download"
    std::string message;     // the browser's archivedBlockMessage for the block
    bool canRestore = false; // not being restored, and the provider offers archive restore
    bool operator==(const ShellArchivedFileBlock&) const = default;
};

// What the main window reads of the browser view model, under the view model's own field names. The
// browser feeds it with setState after each change; the window never writes it.
struct ShellViewModelState {
    using TimePoint = std::chrono::system_clock::time_point;

    // Connection and listing.
    bool isConnected = false;
    bool isLoadingObjects = false;
    bool isSwitchingBucket = false;
    std::optional<S3BucketSummary> selectedBucket;
    std::optional<core::Uuid> selectedBucketDataSourceId;
    std::optional<DataSource> currentDataSource;
    std::set<core::Uuid> bucketLoadErrorRequiresLoginDataSourceIds;
    bool isListingFailed = false;      // the open bucket's listing failed and nothing of it is shown
    std::int64_t objectCount = 0;      // entries of `objects`
    std::int64_t objectsTotalSize = 0; // sum of their sizes
    std::optional<BucketMetrics> openBucketMetrics;
    std::optional<TimePoint> openBucketLastUpdated;
    bool isOpenListingPartial = false; // the rows are only the bucket's first pages
    bool isShowingVersions = false; // versionBrowser.isShowingVersions

    // Work in progress.
    std::optional<std::string> activeMoveBucketName;
    bool isSelectedBucketMoveBlocked = false;
    bool shouldPromptLargeBucketSearch = false;
    bool isUploading = false;
    bool isLoadingPreview = false;
    bool isLargeBucketIndexing = false;
    bool isPreviewPanelVisible = false;

    // Downloads, as far as quitting needs them.
    bool hasActiveDownloads = false;
    bool hasZipDownload = false; // a running download packs a zip archive
    QString quitText;            // what the quit question says about them

    // Presentations the view model raises.
    bool showSSOExpiredAlert = false;
    std::optional<DataSource> ssoExpiredDataSource;
    bool isLargeBucketAlertPresented = false;
    std::string largeBucketAlertTitle;
    std::string largeBucketAlertConfirmTitle;
    std::string largeBucketAlertMessage;
    bool showUploadCompletionDialog = false;
    std::string uploadCompletionTitle;
    std::string uploadCompletionMessage;
    bool showingPresignedURLDialog = false;
    bool showQuickEditSheet = false;
    bool showExternalEditUploadPrompt = false;
    std::optional<core::Uuid> restoreSheetTarget;      // the target's id
    std::optional<core::Uuid> storageClassSheetTarget; // the target's id
    std::optional<core::Uuid> storageClassReport;      // the report's id
    std::optional<ShellArchivedFileBlock> archivedFileBlock;

    bool operator==(const ShellViewModelState&) const = default;
};

// The presentations whose flag or item the main window resets when they close.
enum class ViewModelPresentation {
    ssoExpiredAlert,
    largeBucketAlert,
    uploadCompletionDialog,
    presignedURLDialog,
    quickEditSheet,
    externalEditUploadPrompt,
    restoreSheet,
    storageClassSheet,
    storageClassReport,
    archivedFileBlock,
};

// The main window's side of the browser view model: its state, and the operations the window calls.
// The browser's adapter overrides the operations; the defaults do nothing, so the window runs (with an
// empty state) before a browser is attached.
class ShellViewModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ShellViewModel() override;

    const ShellViewModelState& state() const { return state_; }
    // Emits stateChanged when the value differs.
    void setState(ShellViewModelState state);

    virtual NotificationManager* notificationManager() { return nullptr; }
    // What the shell asks the user through (quitting during downloads); without one, every question is
    // declined.
    virtual Prompter& prompter();

    // Browsing.
    virtual QCoro::Task<> refreshCurrentBucket(bool triggeredByUser);
    virtual void setSearchText(const QString& text);
    virtual void setPreviewPanelVisible(bool visible);
    virtual void setSwitchingBucket(bool switching);
    // selectedBucket and selectedBucketDataSourceId to none.
    virtual void closeSelectedBucket();
    virtual void trimCachesToSelectedBucket();
    virtual void presentLargeBucketSearchAlert(const S3BucketSummary& bucket, const core::Uuid& dataSourceId);

    // Uploads and downloads. Without uploads the window asks for no files.
    virtual bool canUploadFiles() const { return false; }
    virtual void uploadFiles(const QStringList& paths);
    virtual void clearUploadsIfIdle();
    virtual void cancelAllDownloads();

    // Application activation.
    virtual QCoro::Task<> promptExternalEditUploadsIfNeeded();
    virtual QCoro::Task<> refreshRestoringObjects();

    // Alert actions.
    virtual void removeDataSource(const DataSource& dataSource);
    virtual void handleSSOExpiredLogin();
    virtual void cancelSSOExpiredAlert();
    virtual QCoro::Task<> confirmLargeBucketAlert();
    virtual void clearPendingLargeBucketAlert();
    virtual void cancelLargeBucketIndexing();
    virtual void presentRestoreSheetForObject(const S3ObjectSummary& object, const std::string& source);
    // Sets the presentation's flag to false or its item to none.
    virtual void dismiss(ViewModelPresentation presentation);

signals:
    void stateChanged();
    // The connections or their shown hidden buckets changed: the bucket selection is pruned.
    void bucketListingChanged();

private:
    ShellViewModelState state_;
};

} // namespace ferrowyn
