#pragma once

#include "app/browser/PresentationRequest.h"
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

// The main window's side of the browser view model: what the window reads of it, the sheets and alerts
// its flows raise, and the operations the window calls. The browser's adapter answers from the view
// model; the defaults read as no connection and do nothing, so the window runs before a browser is
// attached.
class ShellViewModel : public QObject {
    Q_OBJECT
public:
    using TimePoint = std::chrono::system_clock::time_point;

    using QObject::QObject;
    ~ShellViewModel() override;

    // Connection and listing.
    virtual bool isConnected() const { return false; }
    virtual bool isLoadingObjects() const { return false; }
    virtual bool isSwitchingBucket() const { return false; }
    // The open bucket's listing is still being read from the cache.
    virtual bool isAwaitingCachedListing() const { return false; }
    virtual std::optional<S3BucketSummary> selectedBucket() const { return std::nullopt; }
    virtual std::optional<core::Uuid> selectedBucketDataSourceId() const { return std::nullopt; }
    virtual std::optional<DataSource> currentDataSource() const { return std::nullopt; }
    virtual std::set<core::Uuid> bucketLoadErrorRequiresLoginDataSourceIds() const { return {}; }
    // The open bucket's listing failed and nothing of it is shown.
    virtual bool isListingFailed() const { return false; }
    // The entries of the listing shown, and the sum of their sizes.
    virtual std::int64_t objectCount() const { return 0; }
    virtual std::int64_t objectsTotalSize() const { return 0; }
    virtual std::optional<BucketMetrics> openBucketMetrics() const { return std::nullopt; }
    virtual std::optional<TimePoint> openBucketLastUpdated() const { return std::nullopt; }
    // The rows are only the bucket's first pages.
    virtual bool isOpenListingPartial() const { return false; }
    virtual bool isShowingVersions() const { return false; }

    // Work in progress.
    virtual std::optional<std::string> activeMoveBucketName() const { return std::nullopt; }
    virtual bool isSelectedBucketMoveBlocked() const { return false; }
    virtual bool shouldPromptLargeBucketSearch() const { return false; }
    virtual bool isUploading() const { return false; }
    virtual bool isLoadingPreview() const { return false; }
    virtual bool isLargeBucketIndexing() const { return false; }
    virtual bool isPreviewPanelVisible() const { return false; }

    // Downloads, as far as quitting needs them: any runs, one packs a zip archive, and what the quit
    // question says about them.
    virtual bool hasActiveDownloads() const { return false; }
    virtual bool hasZipDownload() const { return false; }
    virtual QString quitText() const { return {}; }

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

signals:
    // Something the window reads changed.
    void stateChanged();
    // The view model asks for a sheet or an alert (see PresentationRequest).
    void presentationRequested(const PresentationRequest& request);
    // The flow behind the sheet of that kind ended: the window closes it without acting.
    void presentationClosed(PresentationKind kind);
    // The connections or their shown hidden buckets changed: the bucket selection is pruned.
    void bucketListingChanged();
};

} // namespace ferrowyn
