// Uploads of local files and folders: the run, the window of uploads in flight, one item's attempts,
// the folder markers, the overall state (toast, completion report) and cancellation.

#include "app/browser/S3ViewModel.h"

#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"
#include "app/services/NotificationCenter.h"
#include "app/services/NotificationManager.h"
#include "app/services/ProductAnalytics.h"
#include "app/storage/PoolFuture.h"
#include "app/storage/ProcessPools.h"
#include "app/storage/S3Service.h"
#include "app/transfers/SecurityScopedFolderAccess.h"
#include "app/transfers/UploadCandidates.h"
#include "app/transfers/UploadRules.h"
#include "core/ByteSizes.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QVariant>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace ferrowyn {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* uploadToastId = "upload-progress";
constexpr const char* moveRunningText = "Wait for the move to finish";
constexpr const char* noServiceText = "Service not available";
constexpr const char* openUploadPopoverName = "OpenUploadPopover";

// Uploads block for as long as their requests take: one thread for each upload in flight, apart from
// the listing's and the operations' threads. Never destroyed, like the storage pool.
QThreadPool& uploadPool() {
    static QThreadPool& pool = makeProcessPool(static_cast<int>(UploadRules::uploadsInFlight));
    return pool;
}

// Folder walking: off the GUI thread, one walk at a time.
QThreadPool& walkPool() {
    static QThreadPool& pool = makeProcessPool(1);
    return pool;
}

// The handle of one item's upload: cancelling it cancels the token its transfer runs with.
class TokenUploadTask final : public UploadTask {
public:
    explicit TokenUploadTask(core::CancellationToken token) : token_(std::move(token)) {}
    void cancel() override { token_.cancel(); }

private:
    core::CancellationToken token_;
};

// The window of uploads in flight of one run; the run awaits `next()` until an upload ends.
struct UploadWindow {
    std::size_t inFlight = 0;
    std::optional<QPromise<void>> waiter;

    void ended() {
        --inFlight;
        if (waiter) {
            waiter->finish();
            waiter.reset();
        }
    }
    QFuture<void> next() {
        waiter.emplace();
        waiter->start();
        return waiter->future();
    }
};

QCoro::Task<> runWindowItem(QPointer<S3ViewModel> self, UploadItem item, core::CancellationToken cancel,
                            std::shared_ptr<UploadRun> run, std::shared_ptr<UploadWindow> window) {
    if (self) {
        try {
            auto uploading = self->uploadQueuedItem(std::move(item), std::move(cancel), std::move(run));
            co_await std::move(uploading);
        } catch (...) {
            // An item records its own outcome; nothing reaches the window.
        }
    }
    window->ended();
}

// A failure that no other file of the run could escape: the run's bucket is gone. It ends the run.
bool endsTheRun(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const S3ServiceError& error) {
        const S3ServiceError& inner = error.innermost();
        const std::optional<std::string>& code = inner.responseCode() ? inner.responseCode() : error.responseCode();
        return code && *code == "NoSuchBucket";
    } catch (...) {
        return false;
    }
}

std::string failureTextOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return UploadRules::failureText(error);
    } catch (...) {
        return "Unknown error";
    }
}

std::exception_ptr failureOf(const std::string& text, std::exception_ptr cause) {
    return cause ? cause : std::make_exception_ptr(std::runtime_error(text));
}

struct UploadedFile {
    std::int64_t size = 0;
    std::optional<std::chrono::system_clock::time_point> modified;
};

} // namespace

// An uploaded object enters the listing of the run's bucket: the index or the listing on show as the
// browser records them, else the cached listing of that bucket when there is one, else what is stored
// of that bucket is dropped. Never the listing of another bucket that is on show now.
QCoro::Task<> S3ViewModel::landUploadedObject(std::string key, std::int64_t size,
                                              std::optional<TimePoint> modified, S3BucketSummary bucket,
                                              core::Uuid dataSourceId) {
    S3ViewModel& model = *this;
    if (model.isLargeBucketIndexed(bucket.name, dataSourceId) || model.isStillSelected(bucket.name, dataSourceId)) {
        auto recording = model.recordUploadedObject(std::move(key), size, modified, bucket, dataSourceId);
        co_await std::move(recording);
        co_return;
    }
    S3ObjectSummary summary;
    summary.key = std::move(key);
    summary.size = size;
    summary.lastModified = modified;
    // A listing of that bucket already running takes it over when it answers.
    model.noteLocalChange(bucket.name, dataSourceId, summary);
    const std::string cacheKey = S3ViewModel::bucketCacheKey(dataSourceId, bucket.name);
    const auto cached = objectCache_.find(cacheKey);
    if (cached == objectCache_.end()) {
        // The listing was let go of when other buckets were opened: the stored one is from before the
        // upload and must not be shown as the bucket.
        model.forgetStoredListing(bucket.name, dataSourceId);
        co_return;
    }
    ObjectList listing = cached->second;
    auto& rows = listing.edit();
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const S3ObjectSummary& row) { return row.key == summary.key; });
    if (it != rows.end())
        *it = summary;
    else
        rows.push_back(summary);
    cached->second = std::move(listing);
    model.persistObjectCache(bucket.name, dataSourceId);
}

// The run

void S3ViewModel::uploadFiles(std::vector<fs::path> urls, std::optional<std::string> destinationPrefix) {
    [](QPointer<S3ViewModel> self, std::vector<fs::path> chosen, std::optional<std::string> prefix) -> QCoro::Task<> {
        if (!self)
            co_return;
        auto run = self->performUploads(std::move(chosen), std::move(prefix));
        co_await std::move(run);
    }(QPointer<S3ViewModel>(this), std::move(urls), std::move(destinationPrefix));
}

QCoro::Task<> S3ViewModel::performUploads(std::vector<fs::path> urls, std::optional<std::string> destinationPrefix) {
    QPointer<S3ViewModel> self(this);
    recordEvent("upload.start", {{"item_count", static_cast<std::int64_t>(urls.size())}});
    // What the run acts on, whatever the browser shows later.
    const OperationScope scope = OperationScope::ofSelection(*this);
    if (!scope.bucket || !scope.connection)
        co_return;
    const S3BucketSummary bucket = *scope.bucket;
    const DataSource connection = *scope.connection;
    std::vector<SecurityScopedFolderAccess> access;
    access.reserve(urls.size());
    for (const fs::path& url : urls)
        access.emplace_back(url);
    std::string prefix = destinationPrefix ? *destinationPrefix : currentPrefix_.get();
    if (!prefix.empty() && !prefix.ends_with('/'))
        prefix.push_back('/');
    const std::shared_ptr<S3Service> service = scope.service;

    if (!jobs_->isRunning({JobKind::upload, JobKind::bulkUpload}))
        transfers_->forgetCreatedFolderMarkers();

    std::vector<UploadCandidate> candidates;
    {
        auto walking = runOnPool(walkPool(), [urls] { return collectUploadCandidates(urls); });
        candidates = co_await std::move(walking);
    }
    if (!self)
        co_return;

    // Files whose names the open folder already shows are replaced only when the person says so, as a
    // file manager asks before it replaces a file (a rename onto an existing name is refused outright).
    if (property(UploadRules::asksBeforeReplacingProperty).toBool() && scope.isShown(*this)) {
        std::vector<std::string> keys;
        keys.reserve(candidates.size());
        for (const UploadCandidate& candidate : candidates)
            keys.push_back(UploadRules::objectKey(prefix, candidate.folderName, candidate.url.filename().string()));
        auto looking = heldObjectKeys(keys, bucket, connection.id);
        const std::set<std::string> held = co_await std::move(looking);
        if (!self)
            co_return;
        std::vector<std::string> existing;
        for (const std::string& key : keys)
            if (held.contains(key))
                existing.push_back(key);
        if (!existing.empty()) {
            const bool onlyExisting = existing.size() == candidates.size();
            const QString firstName = QString::fromStdString(fs::path(existing.front()).filename().string());
            const QString title = existing.size() == 1
                                      ? QStringLiteral("Replace \u201C%1\u201D?").arg(firstName)
                                      : QStringLiteral("Replace %1 existing files?").arg(existing.size());
            const QString message =
                existing.size() == 1
                    ? QStringLiteral("A file with this name already exists here. Replacing it overwrites its contents.")
                    : QStringLiteral("Files with these names already exist here. Replacing them overwrites their "
                                     "contents.");
            QStringList buttons{QStringLiteral("Replace")};
            if (!onlyExisting)
                buttons << QStringLiteral("Skip existing");
            buttons << QStringLiteral("Cancel");
            recordEvent("upload.replace_prompt", {{"item_count", static_cast<std::int64_t>(existing.size())}});
            const int cancel = int(buttons.size()) - 1;
            auto asking = askEditAlert(title, message, buttons);
            const int answer = co_await std::move(asking);
            if (!self)
                co_return;
            if (answer == cancel)
                co_return;
            if (answer == 1 && !onlyExisting) {
                const std::set<std::string> skipped(existing.begin(), existing.end());
                std::erase_if(candidates, [&](const UploadCandidate& candidate) {
                    return skipped.contains(
                        UploadRules::objectKey(prefix, candidate.folderName, candidate.url.filename().string()));
                });
            }
        }
    }

    const bool bulk = candidates.size() > UploadRules::bulkThreshold;
    auto run = std::make_shared<UploadRun>();
    run->bulk = bulk;
    run->job = jobs_->begin(bulk ? JobKind::bulkUpload : JobKind::upload, scope, QStringLiteral("Upload"));
    const std::shared_ptr<Job> job = run->job;
    if (!job)
        co_return;
    // The user's stop of this run: its own files only.
    std::weak_ptr<UploadRun> stopping = run;
    connect(job.get(), &Job::stopRequested, this, [this, stopping] {
        if (const std::shared_ptr<UploadRun> stopped = stopping.lock())
            stopUploadRunItems(*stopped, true);
    });

    // A bulk batch starts the panel's figures afresh; a second bulk run joins the batch going on.
    if (bulk)
        transfers_->beginBulkBatch();

    std::set<fs::path> listed;
    for (const UploadItem& item : transfers_->uploadItems())
        listed.insert(item.fileURL);
    std::vector<UploadItem> newItems;
    for (UploadCandidate& candidate : candidates) {
        if (listed.contains(candidate.url))
            continue;
        newItems.push_back(UploadItem::queued(std::move(candidate.url), std::move(candidate.folderName), bucket,
                                              connection, prefix, service));
        run->itemIds.insert(newItems.back().id);
    }
    transfers_->addUploadItems(newItems, bulk);
    updateUploadState();
    const auto total = static_cast<std::int64_t>(newItems.size());
    job->report(JobProgress{0, total, {}});
    if (newItems.empty()) {
        job->finish(JobOutcome::done());
        co_return;
    }

    std::int64_t totalBytes = 0;
    bool hasFolder = false;
    std::set<std::string> folderNames;
    for (const UploadItem& item : newItems) {
        std::error_code error;
        const auto size = fs::file_size(item.fileURL, error);
        if (!error)
            totalBytes = core::addSizes(totalBytes, static_cast<std::int64_t>(std::min<std::uintmax_t>(size, core::largestObjectSize)));
        if (item.folderName) {
            hasFolder = true;
            folderNames.insert(*item.folderName);
        }
    }
    AnalyticsProperties runProperties{{"provider", connection.providerName},
                                      {"item_count", static_cast<std::int64_t>(newItems.size())},
                                      {"is_bulk", bulk},
                                      {"has_target_folder", hasFolder},
                                      {"total_bytes_bucket", sizeBucket(totalBytes)}};
    const auto capture = [this](std::string_view name, const AnalyticsProperties& properties) {
        if (captureEvent_)
            captureEvent_(name, properties);
        else
            captureAnalyticsEvent(name, properties);
    };
    capture("upload.started", runProperties);

    // Folder markers first, all levels of all folders at once.
    if (service && !folderNames.empty()) {
        std::vector<QCoro::Task<>> markers;
        for (const std::string& folderName : folderNames)
            markers.push_back(ensureFolderMarkers(folderName, bucket, prefix, connection, service));
        for (auto& marker : markers)
            co_await std::move(marker);
        if (!self)
            co_return;
    }

    // The window: at most `uploadsInFlight` uploads at once, in list order, the next as one ends;
    // nothing new starts once the run's job was stopped or failed.
    auto window = std::make_shared<UploadWindow>();
    std::size_t next = 0;
    while (self && !job->requestsStopped()) {
        while (window->inFlight < UploadRules::uploadsInFlight && next < newItems.size()) {
            UploadItem item = newItems[next++];
            core::CancellationToken cancel;
            const auto handle = std::make_shared<TokenUploadTask>(cancel);
            transfers_->changeUploadItemQuietly(item.id, [&](UploadItem& listedItem) {
                listedItem.task = handle;
                // An item cancelled before it started keeps its handle cancelled.
                if (listedItem.isCancelled)
                    cancel.cancel();
            });
            item.task = handle;
            ++window->inFlight;
            runWindowItem(self, std::move(item), std::move(cancel), run, window);
            if (!self || job->requestsStopped())
                break;
        }
        if (window->inFlight == 0)
            break;
        co_await window->next();
    }
    while (window->inFlight > 0)
        co_await window->next();
    if (!self)
        co_return;
    if (bulk && next < newItems.size()) {
        // Files of a bulk batch that never started after a stop end as cancelled (after a failure of the
        // run, as failed with it), so the batch comes to its end and reports them.
        for (std::size_t i = next; i < newItems.size(); ++i) {
            const core::Uuid& id = newItems[i].id;
            if (const std::exception_ptr& failure = job->failure()) {
                markUploadFailed(*run, newItems[i].fileURL.filename().string(), failureTextOf(failure), id, failure);
            } else {
                transfers_->countBulkCancelled();
                ++run->cancelled;
                settleBulkItem(id, [](UploadItem& item) { item.isCancelled = true; });
            }
        }
        updateUploadState();
    } else if (next < newItems.size()) {
        // The same for the rows of a smaller run: none stays queued once the run has ended.
        for (std::size_t i = next; i < newItems.size(); ++i) {
            const UploadItem* listedItem = transfers_->uploadItem(newItems[i].id);
            if (!listedItem || listedItem->isFinished || listedItem->error || listedItem->isCancelled)
                continue;
            markUploadStopped(*run, newItems[i].fileURL.filename().string(), newItems[i].id);
        }
    }

    // End of the run: one event for the batch.
    UploadBatchSummary summary = uploadBatchSummary(run->itemIds);
    if (bulk && summary.succeededCount + summary.failedCount + summary.cancelledCount == 0) {
        // A bulk batch counts its outcomes, not its items' flags.
        summary.failedCount = static_cast<std::int64_t>(run->failedItems.size());
        summary.cancelledCount = run->cancelled;
        summary.succeededCount = run->succeeded;
        summary.firstErrorMessage = run->firstError;
    }
    if (summary.failedCount >= 1) {
        runProperties["error_kind"] = errorKind(summary.firstErrorMessage.value_or(""));
        capture("upload.failed", runProperties);
    } else if (summary.succeededCount >= 1 && summary.cancelledCount == 0) {
        capture("upload.completed", runProperties);
    }
    for (SecurityScopedFolderAccess& held : access)
        held.stopAccessing();
    // The panel and the completion report say what became of each file; the job keeps the outcome.
    JobOutcome outcome = job->outcomeOf(nullptr, run->succeeded);
    if (outcome.kind == JobOutcome::Kind::done)
        outcome = JobOutcome::withExceptions(run->succeeded, run->failedItems);
    job->finish(std::move(outcome));
}

// One item

QCoro::Task<> S3ViewModel::uploadQueuedItem(UploadItem item, core::CancellationToken cancel,
                                             std::shared_ptr<UploadRun> run) {
    QPointer<S3ViewModel> self(this);
    const AnalyticsProperties fileProperties{{"has_folder", item.folderName.has_value()}};
    recordEvent("upload.file", fileProperties);
    const bool bulk = run->bulk;
    const core::Uuid id = item.id;

    if (isMoveBlockingBucket(item.targetBucket.name, item.targetDataSource.id)) {
        // Counted as failed, so that a bulk batch still comes to its end.
        markUploadFailed(*run, item.fileURL.filename().string(), moveRunningText, id);
        co_return;
    }
    const std::shared_ptr<S3Service> service = item.targetService;
    if (!service) {
        markUploadServiceUnavailable(*run, id);
        co_return;
    }
    if (cancel.isCancelled() || shouldStopUpload(*run, id)) {
        markUploadStopped(*run, item.fileURL.filename().string(), id);
        co_return;
    }

    const std::string fileName = item.fileURL.filename().string();
    const std::string key = UploadRules::objectKey(item.targetPrefix, item.folderName, fileName);
    for (int attempt = 1;; ++attempt) {
        if (item.folderName) {
            auto markers = ensureFolderMarkers(*item.folderName, item.targetBucket, item.targetPrefix,
                                               item.targetDataSource, item.targetService);
            co_await std::move(markers);
            if (!self)
                co_return;
        }
        if (cancel.isCancelled() || run->job->requestsStopped()) {
            markUploadStopped(*run, fileName, id);
            co_return;
        }
        S3Service::ProgressHandler progress;
        if (!bulk) {
            markUploadStarted(id);
            // Byte reports arrive on the transfer's thread; at most one every 0.1 s is handed to the
            // GUI thread, the others are dropped.
            auto target = std::make_shared<QPointer<S3ViewModel>>(self);
            auto last = std::make_shared<std::atomic<std::int64_t>>(std::numeric_limits<std::int64_t>::min());
            progress = [target, last, id](double fraction) {
                const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count();
                const std::int64_t previous = last->load();
                if (previous != std::numeric_limits<std::int64_t>::min() &&
                    now - previous <= static_cast<std::int64_t>(UploadRules::progressInterval * 1e6))
                    return;
                last->store(now);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [target, id, fraction] {
                        if (*target)
                            (*target)->setUploadProgress(id, fraction);
                    },
                    Qt::QueuedConnection);
            };
        }
        std::exception_ptr failure;
        bool cancelled = false;
        UploadedFile uploaded;
        try {
            auto sending = runOnPool(uploadPool(), [service, path = item.fileURL, key,
                                                    bucketName = item.targetBucket.name, progress, cancel] {
                const UploadRules::LocalFileFacts facts = UploadRules::checkLocalFile(path);
                const S3Service::StoredUpload stored =
                    service->uploadLocalFile(path, key, bucketName, std::nullopt, progress, cancel);
                // The row shows the server's date for the new object, not the local file's: the date
                // of the answer that stored it, else a read of the object; the local facts stand in
                // only when the server says neither.
                if (stored.date)
                    return UploadedFile{stored.size, stored.date};
                try {
                    const S3ObjectMetadata stored = service->getObjectMetadata(key, bucketName, cancel);
                    if (stored.lastModified)
                        return UploadedFile{stored.size > 0 ? stored.size : facts.size, stored.lastModified};
                } catch (...) {
                    // The object is stored; where its date cannot be read the local file's stands in.
                }
                return UploadedFile{facts.size, facts.modified};
            });
            uploaded = co_await std::move(sending);
        } catch (const core::CancellationError&) {
            cancelled = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (!failure && !cancelled) {
            auto recording = landUploadedObject(key, uploaded.size, uploaded.modified, item.targetBucket,
                                                item.targetDataSource.id);
            co_await std::move(recording);
            if (!self)
                co_return;
            markUploadCompleted(*run, id);
            co_return;
        }
        if (cancelled) {
            markUploadStopped(*run, fileName, id);
            co_return;
        }
        bool retry = false;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            retry = UploadRules::isRetryable(error) && attempt < UploadRules::maximumAttempts;
            if (!retry) {
                recordError("upload.file", &error, fileProperties);
                markUploadFailed(*run, fileName, UploadRules::failureText(error), id, failure);
            }
        } catch (...) {
            markUploadFailed(*run, fileName, "Unknown error", id, failure);
        }
        if (!retry) {
            // The other files would meet the same answer: the run ends with this failure, and its
            // requests in flight stop (their files fail with it, they are not cancelled).
            if (endsTheRun(failure) && !run->job->requestsStopped()) {
                run->job->failAndStop(failure);
                stopUploadRunItems(*run, false);
            }
            co_return;
        }
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(UploadRules::retryDelay(attempt, transfers_->uploadRetryDelayUnit()));
        co_await qCoro(wait).waitForTimeout();
        if (!self)
            co_return;
    }
}

bool S3ViewModel::shouldStopUpload(const UploadRun& run, const core::Uuid& itemId) const {
    if (run.job->requestsStopped())
        return true;
    const UploadItem* item = transfers_->uploadItem(itemId);
    return !run.bulk && (!item || item->isCancelled);
}

void S3ViewModel::markUploadStarted(const core::Uuid& itemId) {
    transfers_->changeUploadItem(itemId, [](UploadItem& item) {
        item.isUploading = true;
        item.progress = 0;
    });
    updateUploadState();
}

void S3ViewModel::setUploadProgress(const core::Uuid& itemId, double progress) {
    if (!transfers_->changeUploadItem(itemId, [progress](UploadItem& item) { item.progress = progress; }))
        return;
    updateUploadState();
}

namespace {

void reportRun(const UploadRun& run) {
    run.job->report(JobProgress{run.succeeded + run.cancelled + static_cast<std::int64_t>(run.failedItems.size()),
                                static_cast<std::int64_t>(run.itemIds.size()),
                                {}});
}

} // namespace

void S3ViewModel::markUploadCompleted(UploadRun& run, const core::Uuid& itemId) {
    ++run.succeeded;
    // Stored is what happened, also when Cancel was pressed as the upload ended.
    if (run.bulk) {
        transfers_->countBulkSucceeded();
        settleBulkItem(itemId, [](UploadItem& item) {
            item.isFinished = true;
            item.isCancelled = false;
            item.progress = 1.0;
        });
    } else {
        transfers_->changeUploadItem(itemId, [](UploadItem& item) {
            item.isUploading = false;
            item.isCancelled = false;
            item.isFinished = true;
            item.progress = 1.0;
        });
    }
    reportRun(run);
    updateUploadState();
}

void S3ViewModel::markUploadFailed(UploadRun& run, const std::string& fileName, const std::string& error,
                                   const core::Uuid& itemId, std::exception_ptr cause) {
    run.failedItems.push_back(JobFailedItem{fileName, failureOf(error, std::move(cause))});
    if (!run.firstError)
        run.firstError = error;
    if (run.bulk) {
        transfers_->countBulkFailed(fileName, error);
        settleBulkItem(itemId, [&](UploadItem& item) { item.error = error; });
    } else {
        transfers_->changeUploadItem(itemId, [&](UploadItem& item) {
            item.isUploading = false;
            item.error = error;
        });
    }
    reportRun(run);
    updateUploadState();
}

void S3ViewModel::markUploadCancelled(UploadRun& run, const core::Uuid& itemId) {
    ++run.cancelled;
    if (run.bulk) {
        transfers_->countBulkCancelled();
        settleBulkItem(itemId, [](UploadItem& item) { item.isCancelled = true; });
    } else {
        transfers_->changeUploadItem(itemId, [](UploadItem& item) {
            item.isUploading = false;
            item.isCancelled = true;
        });
    }
    reportRun(run);
    updateUploadState();
}

void S3ViewModel::markUploadStopped(UploadRun& run, const std::string& fileName, const core::Uuid& itemId) {
    const UploadItem* item = transfers_->uploadItem(itemId);
    const bool cancelledByUser = item && item->isCancelled;
    if (const std::exception_ptr& failure = run.job->failure(); failure && !cancelledByUser)
        markUploadFailed(run, fileName, failureTextOf(failure), itemId, failure);
    else
        markUploadCancelled(run, itemId);
}

void S3ViewModel::stopUploadRunItems(const UploadRun& run, bool markCancelled) {
    if (markCancelled) {
        transfers_->changeUploadItems([&](std::vector<UploadItem>& items) {
            for (UploadItem& item : items) {
                if (!run.itemIds.contains(item.id) || item.isFinished || item.isCancelled)
                    continue;
                if (item.task)
                    item.task->cancel();
                item.isCancelled = true;
                item.isUploading = false;
            }
        });
        updateUploadState();
        return;
    }
    for (const UploadItem& item : transfers_->uploadItems())
        if (run.itemIds.contains(item.id) && item.task && !item.isFinished)
            item.task->cancel();
}

// The rows of a bulk batch stand still while it runs, but each takes its outcome without a signal, so
// that once the batch is over the list says what became of every file (and none reads as pending).
void S3ViewModel::settleBulkItem(const core::Uuid& itemId, const std::function<void(UploadItem&)>& settle) {
    transfers_->changeUploadItemQuietly(itemId, [&](UploadItem& item) {
        item.isUploading = false;
        settle(item);
    });
}

void S3ViewModel::markUploadServiceUnavailable(UploadRun& run, const core::Uuid& itemId) {
    // Counted as failed, so that a bulk batch still comes to its end.
    const UploadItem* item = transfers_->uploadItem(itemId);
    markUploadFailed(run, item ? item->fileURL.filename().string() : std::string(), noServiceText, itemId);
}

QCoro::Task<std::set<std::string>> S3ViewModel::heldObjectKeys(std::vector<std::string> keys, S3BucketSummary bucket,
                                                                 core::Uuid dataSourceId) {
    if (isLargeBucketIndexed(bucket.name, dataSourceId)) {
        try {
            auto reading = cacheData().objectRepository().heldKeys(std::move(keys), bucket.name, dataSourceId);
            co_return co_await std::move(reading);
        } catch (const std::exception&) {
            co_return std::set<std::string>{}; // the database cannot tell: nothing is known to be there
        }
    }
    std::set<std::string> held;
    if (!isStillSelected(bucket.name, dataSourceId))
        co_return held;
    const std::set<std::string> wanted(keys.begin(), keys.end());
    for (const auto* rows : {&objects_->vector(), &largeBuckets_->pagedObjects()})
        for (const S3ObjectSummary& object : *rows)
            if (wanted.contains(object.key))
                held.insert(object.key);
    co_return held;
}

// Folder markers

QCoro::Task<> S3ViewModel::ensureFolderMarkers(std::string folderName, S3BucketSummary bucket, std::string prefix,
                                               DataSource dataSource, std::shared_ptr<S3Service> service) {
    QPointer<S3ViewModel> self(this);
    const std::shared_ptr<S3Service>& storage = service;
    if (!storage)
        co_return;
    const std::string cacheKey = bucketCacheKey(dataSource.id, bucket.name);
    for (const std::string& key : UploadRules::folderMarkerKeys(prefix, folderName)) {
        const std::string marker = key + UploadRules::folderSeparator;
        const std::string created = cacheKey + "\n" + key;
        if (transfers_->isFolderMarkerKnown(created))
            continue;
        // The listing on show counts only when it is the listing of this run's bucket; an index holds a
        // folder row for every folder of its keys.
        if (isStillSelected(bucket.name, dataSource.id) &&
            std::any_of(objects_->begin(), objects_->end(),
                        [&](const S3ObjectSummary& object) { return object.key.starts_with(marker); }))
            continue;
        if (isLargeBucketIndexed(bucket.name, dataSource.id)) {
            auto looking = heldObjectKeys({marker}, bucket, dataSource.id);
            const bool indexed = !(co_await std::move(looking)).empty();
            if (!self)
                co_return;
            if (indexed)
                continue;
        }
        transfers_->beginFolderMarker(created);
        bool stored = false;
        try {
            auto creating = runOnPool(uploadPool(), [storage, key, name = bucket.name] { storage->createFolder(key, name); });
            co_await std::move(creating);
            stored = true;
        } catch (...) {
            // A marker that cannot be made is left out; the files still carry the folder path.
        }
        if (!self)
            co_return;
        transfers_->endFolderMarker(created, stored);
        if (stored) {
            auto recording = landUploadedObject(marker, 0, Clock::now(), bucket, dataSource.id);
            co_await std::move(recording);
            if (!self)
                co_return;
        }
    }
}

// Overall state

void S3ViewModel::updateUploadState() {
    const bool pending = hasPendingUploads();
    const bool wasUploading = transfers_->isUploading();
    transfers_->setUploading(pending);
    const BulkUploadCounts& counts = transfers_->bulkUpload();
    const std::vector<UploadItem>& uploadItems = transfers_->uploadItems();
    if (pending) {
        const bool bulk = counts.isActive;
        const double fraction =
            bulk ? (counts.totalFiles < 1 ? 0.0
                                          : static_cast<double>(counts.processedFiles) /
                                                static_cast<double>(counts.totalFiles))
                 : UploadRules::overallFraction(uploadItems);
        const std::int64_t files = bulk ? counts.totalFiles : static_cast<std::int64_t>(uploadItems.size());
        const std::string title = UploadRules::progressTitle(files, fraction, counts.errorCount, bulk);
        QPointer<S3ViewModel> self(this);
        notificationManager_->progress(
            QString::fromStdString(title), std::nullopt, fraction, true,
            [self] {
                if (self)
                    self->showUploads();
            },
            {}, QString::fromLatin1(uploadToastId), 0);
        return;
    }
    notificationManager_->dismiss(QString::fromLatin1(uploadToastId));
    if (!wasUploading)
        return;
    transfers_->resetUploadProgress();
    if (counts.isActive && counts.processedFiles >= counts.totalFiles) {
        const std::int64_t errors = counts.errorCount;
        const std::int64_t cancelled = counts.cancelledCount;
        const std::int64_t succeeded = counts.processedFiles - errors - cancelled;
        const auto showDialog = [this](std::string title, std::string message) {
            present(UploadCompletionRequest{std::move(title), std::move(message)});
        };
        if (errors >= 1) {
            showDialog("Upload completed with errors",
                       "Successfully uploaded: " + std::to_string(succeeded) + " files\nFailed: " +
                           std::to_string(errors) + " files\n\nView failed files in upload popover.");
            recordEvent("upload.completion_shown", {{"has_errors", true}, {"has_cancellations", false}});
        } else if (cancelled >= 1) {
            showDialog("Upload completed with cancellations",
                       "Successfully uploaded: " + std::to_string(succeeded) + " files\nCancelled: " +
                           std::to_string(cancelled) + " files");
            recordEvent("upload.completion_shown", {{"has_errors", false}, {"has_cancellations", true}});
        }
        transfers_->endBulkBatch();
    }
    const auto& items = transfers_->uploadItems();
    if (!items.empty() && std::all_of(items.begin(), items.end(), [](const UploadItem& item) {
            return item.isFinished || item.isCancelled || item.error;
        })) {
        [](QPointer<S3ViewModel> model) -> QCoro::Task<> {
            if (!model)
                co_return;
            auto reloading = model->reloadAfterUploads();
            co_await std::move(reloading);
        }(QPointer<S3ViewModel>(this));
    }
}

QCoro::Task<> S3ViewModel::reloadAfterUploads() {
    const auto& bucket = selectedBucket_.get();
    const auto& connection = currentDataSource_.get();
    if (bucket && connection && isLargeBucketIndexed(bucket->name, connection->id)) {
        auto reloading = reloadDatabasePage();
        co_await std::move(reloading);
    }
}

void S3ViewModel::showUploads() {
    const auto& items = transfers_->uploadItems();
    const auto running =
        std::find_if(items.begin(), items.end(), [](const UploadItem& item) { return item.isUploading && !item.isCancelled; });
    const auto post = [] { NotificationCenter::defaultCenter().post(QString::fromLatin1(openUploadPopoverName)); };
    if (running == items.end()) {
        post();
        return;
    }
    if (selectedBucket_.get() && selectedBucket_.get()->name == running->targetBucket.name &&
        currentDataSource_.get() && currentDataSource_.get()->id == running->targetDataSource.id) {
        post();
        return;
    }
    [](QPointer<S3ViewModel> self, DataSource dataSource, S3BucketSummary bucket) -> QCoro::Task<> {
        if (!self)
            co_return;
        auto opening = self->openUploadTarget(std::move(dataSource), std::move(bucket));
        co_await std::move(opening);
    }(QPointer<S3ViewModel>(this), running->targetDataSource, running->targetBucket);
}

QCoro::Task<> S3ViewModel::openUploadTarget(DataSource dataSource, S3BucketSummary bucket) {
    QPointer<S3ViewModel> self(this);
    if (!currentDataSource_.get() || currentDataSource_.get()->id != dataSource.id) {
        auto switching = switchDataSource(std::move(dataSource), std::nullopt);
        co_await std::move(switching);
        if (!self)
            co_return;
    }
    selectUploadBucketAndOpenPopover(std::move(bucket));
}

void S3ViewModel::selectUploadBucketAndOpenPopover(S3BucketSummary bucket) {
    if (!selectedBucket_.get() || selectedBucket_.get()->name != bucket.name)
        selectBucket(bucket);
    QTimer::singleShot(100ms, this, [] { NotificationCenter::defaultCenter().post(QString::fromLatin1(openUploadPopoverName)); });
}

// Cancellation

void S3ViewModel::cancelUpload(const core::Uuid& itemId) {
    recordEvent("upload.cancel_item", {{"is_bulk", transfers_->isBulkUploadMode()}});
    const bool listed = transfers_->changeUploadItem(itemId, [](UploadItem& item) {
        if (item.task)
            item.task->cancel();
        item.isCancelled = true;
        item.isUploading = false;
    });
    if (!listed)
        return;
    updateUploadState();
}

void S3ViewModel::cancelAllUploads() {
    recordEvent("upload.cancel_all", {{"is_bulk", transfers_->isBulkUploadMode()}});
    // Each run's stop cancels its own files; what is left over of ended runs is cancelled here.
    jobs_->stopAll({JobKind::upload, JobKind::bulkUpload});
    transfers_->changeUploadItems([](std::vector<UploadItem>& items) {
        for (UploadItem& item : items) {
            if (item.isFinished || item.isCancelled)
                continue;
            if (item.task)
                item.task->cancel();
            item.isCancelled = true;
            item.isUploading = false;
        }
    });
    updateUploadState();
}

} // namespace ferrowyn
