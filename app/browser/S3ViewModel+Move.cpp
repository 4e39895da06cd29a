// Moves started from the file list, and the recovery of moves interrupted by a crash or a lost
// connection before a bucket is listed again.
#include "app/browser/S3ViewModel.h"

#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"
#include "app/jobs/Prompter.h"
#include "app/model/DisplayText.h"
#include "app/move/S3MoveCoordinator.h"
#include "app/move/S3MoveJournalStore.h"
#include "app/services/AnalyticsErrorCapture.h"
#include "app/services/NotificationManager.h"
#include "app/services/ProductAnalytics.h"
#include "app/services/UserDefaults.h"
#include "app/storage/PoolFuture.h"
#include "app/storage/ProcessPools.h"
#include "app/storage/S3MovePlan.h"
#include "app/storage/S3Service.h"
#include "core/Cancellation.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <utility>

namespace ferrowyn {

namespace {

// Moves, recoveries and the "Move recovery unavailable" error share this id, so they take the same
// notice place. The set-aside report has its own id, because it can be shown alongside a
// recovery's outcome and must not be overwritten by it.
const QString moveNoticeId = QStringLiteral("move-operation");
const QString setAsideNoticeId = QStringLiteral("move-record-set-aside");
// Read in moveItems and in confirmMoveInfoIfNeeded, written when the person continues with the
// suppression box ticked. A changed string would bring the explanation back for people who had
// dismissed it.
const QString infoAcknowledgedKey = QStringLiteral("MoveTransactionInfoAcknowledgedV1");
constexpr double rowLifetime = 31536000; // a year

// Moves and recoveries block for their whole run: threads of their own.
QThreadPool& movePool() {
    // Made at the first call and kept for the life of the process. The initialisation of a local
    // static is thread-safe, so the first call may come from any thread.
    static QThreadPool& pool = makeProcessPool(2);
    return pool;
}

// The work runs on another thread and may outlive the view model, so callers capture services,
// names and plans by value and leave the view model's members alone inside it.
template <typename Work> auto runMoveWork(Work work) { return runOnPool(movePool(), std::move(work)); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

// What moves where, said first in the move's prompts: the item (or how many) and the folder of the bucket.
QString moveWhatAndWhere(const std::vector<S3ObjectSummary>& items, const std::string& destinationPrefix,
                         const std::string& bucket) {
    // One item is named by the last part of its key, several by their count. For example the key
    // "docs/2024/" going to "archive/" in bucket "b" names "2024", then "archive" in "b"; an empty
    // prefix reads as the top level of the bucket.
    QString what;
    if (items.size() == 1) {
        QString key = qs(items.front().key);
        // Folder keys end with a slash. Left in place, the last section of "docs/2024/" would be
        // the empty text after it.
        if (key.endsWith(QLatin1Char('/')))
            key.chop(1);
        what = quotedName(key.section(QLatin1Char('/'), -1));
    } else {
        what = itemCountText(static_cast<std::int64_t>(items.size()));
    }
    QString folder = qs(destinationPrefix);
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QString where = folder.isEmpty()
                              ? QStringLiteral("the top level of %1").arg(quotedName(qs(bucket)))
                              : QStringLiteral("%1 in %2").arg(quotedName(folder), quotedName(qs(bucket)));
    return QStringLiteral("Moving %1 to %2.").arg(what, where);
}

// Rethrows the stored exception to reach its message. The pointer must not be null, since
// rethrowing a null one is undefined; callers come here only after they have checked that there is
// a failure.
std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown error";
    }
}

// Gives the engine's own error kind, or nullopt for any other exception. Comparing nullopt with a
// kind is false, so foreign exceptions fall through to the general failure branches of the
// callers. The pointer must not be null here either.
std::optional<S3MoveCoordinatorError::Kind> coordinatorErrorKind(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const S3MoveCoordinatorError& error) {
        return error.kind();
    } catch (...) {
        return std::nullopt;
    }
}

// The result keeps its trailing slash so that it can be compared directly with a destination
// prefix: "a/b/c.txt" gives "a/b/", the folder "a/b/" gives "a/", and "c.txt" at the top level
// gives an empty string.
std::string parentFolderOf(const std::string& key) {
    std::string_view trimmed = key;
    while (trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(trimmed.substr(0, slash + 1));
}


} // namespace

// Clears the progress fields but not the active move's bucket and connection; finishMoveState does
// both.
void S3ViewModel::resetProcessingState() {
    isProcessingFiles_ = false;
    processingProgress_ = 0.0;
    processingStatus_ = std::string();
    processingTotalFiles_ = 0;
    processingCompletedFiles_ = 0;
}

// Every path that set the active move fields must come through here while the view model lives. A
// leftover bucket name would make recoverInterruptedMoves return early each time, and a leftover
// isProcessingFiles_ would refuse the next move.
void S3ViewModel::finishMoveState() {
    activeMoveBucketName_ = std::nullopt;
    activeMoveDataSourceID_ = std::nullopt;
    resetProcessingState();
}

// Returns true at once when the explanation was dismissed for good, otherwise the person's answer.
// False also stands for a view model destroyed while the prompt was open, so the caller has to
// check its own pointer before touching members. Without userDefaults_ the prompt is shown each
// time.
QCoro::Task<bool> S3ViewModel::confirmMoveInfoIfNeeded(bool versioned, QString whatAndWhere) {
    if (userDefaults_ && userDefaults_->value(infoAcknowledgedKey).toBool())
        co_return true;
    // The view model can be destroyed while this coroutine is suspended. The pointer then turns
    // null, and it is tested after the wait before any member is used.
    QPointer<S3ViewModel> self(this);
    recordEvent("file.move_info_shown");
    Alert alert;
    alert.objectName = QStringLiteral("moveAlert");
    alert.style = Alert::Style::informational;
    alert.title = QStringLiteral("Move items safely");
    alert.message =
        whatAndWhere +
        QStringLiteral("\n\nFerrowyn protects your files during the move and can recover if it\u2019s "
                       "interrupted.");
    if (versioned)
        alert.message += QStringLiteral(" Versioning is on, so the original location keeps its version history.");
    alert.buttons = {QStringLiteral("Continue"), QStringLiteral("Cancel")};
    alert.suppressionText = QStringLiteral("Don\u2019t show this again");
    auto asking = prompter().alert(std::move(alert));
    const AlertAnswer answer = co_await std::move(asking);
    if (!self)
        co_return false;
    // The answer is an index into the buttons above: 0 is Continue, and anything else counts as a
    // refusal. A ticked suppression box is ignored on refusal, so cancelling never silences the
    // explanation.
    if (answer.button != 0) {
        recordEvent("file.move_info_cancel");
        co_return false;
    }
    recordEvent("file.move_info_continue", {{"dont_show_again", answer.suppressed}});
    if (answer.suppressed && userDefaults_)
        userDefaults_->setValue(infoAcknowledgedKey, true);
    co_return true;
}

// Asked whenever the plan has conflicts, with no way to suppress it, because existing objects are
// about to be replaced. As above, false covers both Cancel and a view model that has gone.
QCoro::Task<bool> S3ViewModel::confirmReplaceExisting(int conflictCount, QString whatAndWhere) {
    QPointer<S3ViewModel> self(this);
    const AnalyticsProperties properties{{"conflict_count", static_cast<std::int64_t>(conflictCount)}};
    recordEvent("file.move_replace_prompt", properties);
    Alert alert;
    alert.objectName = QStringLiteral("moveAlert");
    alert.style = Alert::Style::warning;
    alert.title = QStringLiteral("Replace existing items?");
    alert.message =
        whatAndWhere +
        QStringLiteral("\n\nSome items already exist in the destination. Matching items will be replaced, "
                       "while destination-only "
                       "items will be kept. If the move fails, replaced items will be restored.");
    alert.buttons = {QStringLiteral("Replace"), QStringLiteral("Cancel")};
    auto asking = prompter().alert(std::move(alert));
    const AlertAnswer answer = co_await std::move(asking);
    if (!self)
        co_return false;
    recordEvent(answer.button == 0 ? "file.move_replace" : "file.move_replace_cancel", properties);
    co_return answer.button == 0;
}

// Used twice per move: with a count of 0 before the plan exists, then with the plan's real file
// count. A single folder is always "Moving folder"; otherwise 0 gives "Moving items", 1 gives
// "Moving file" and 5 gives "Moving 5 files".
std::string S3ViewModel::moveProgressTitle(const std::vector<S3ObjectSummary>& items, int fileCount) {
    if (items.size() == 1 && items.front().key.ends_with('/'))
        return "Moving folder";
    if (fileCount == 1)
        return "Moving file";
    if (fileCount < 2)
        return "Moving items";
    return "Moving " + std::to_string(fileCount) + " files";
}

// Maps a phase and its counts to a text and a place on one overall bar. The phases own adjoining
// ranges ending at 0.15, 0.55, 0.70, 0.95 and 1.0, so the bar does not jump back between them.
// Copying 3 of 4 gives "Copying 3/4" and 0.15 + 0.40 * 0.75 = 0.45. A changed share must be
// matched in the start of the next phase.
std::pair<std::string, double> S3ViewModel::moveProgressDetail(S3MovePhase phase, int completed, int total) {
    // A phase with nothing to do counts as complete, which also avoids dividing by zero.
    const double f = total == 0 ? 1.0 : static_cast<double>(completed) / static_cast<double>(total);
    const std::string count = std::to_string(completed) + "/" + std::to_string(total);
    switch (phase) {
    case S3MovePhase::backingUp:
        return {total == 0 ? "Preparing recovery" : "Preparing recovery " + count, 0.15 * f};
    case S3MovePhase::copying:
        return {"Copying " + count, 0.15 + 0.40 * f};
    case S3MovePhase::verifying:
        return {"Verifying " + count, 0.55 + 0.15 * f};
    case S3MovePhase::deletingSources:
        return {"Finishing " + count, 0.70 + 0.25 * f};
    case S3MovePhase::cleaningUp:
        return {"Cleaning up", 0.95 + 0.05 * f};
    case S3MovePhase::rollingBack:
    case S3MovePhase::recoveryPending:
        // Undoing has no place on the forward scale, so the fraction falls to 0. The move's notice
        // shows no fraction while rolling back, and recovery uses just the text.
        return {"Restoring changes", 0.0};
    }
    return {"", 0.0};
}

// Makes a new store on each call; what the stores have in common is the folder on disk, not state
// in memory. With no folder set, nullopt leaves the choice of the folder to the store.
std::shared_ptr<S3MoveJournalStore> S3ViewModel::moveJournal() const {
    return std::make_shared<S3MoveJournalStore>(
        moveJournalFolder_.empty() ? std::nullopt : std::optional(moveJournalFolder_));
}

// Runs in stages: refusals that need no job, the job and its explanation, the plan, the replace
// prompt, the engine, then one branch per outcome. The arguments are taken by value because they
// must survive in the coroutine's frame across the waits.
QCoro::Task<> S3ViewModel::moveItems(std::vector<S3ObjectSummary> items, std::optional<S3ObjectSummary> destination) {
    QPointer<S3ViewModel> self(this);
    const auto itemCount = static_cast<std::int64_t>(items.size());
    recordEvent("file.move", {{"item_count", itemCount}, {"has_target_folder", destination.has_value()}});

    // Fixes the bucket, connection and service the move belongs to. The person may open another
    // bucket during any wait below, so later steps use this scope and not the current selection.
    const OperationScope scope = OperationScope::take(*this, selectedBucket_.get());
    const std::shared_ptr<S3Service> service = scope.service;
    if (!service || !scope.bucket || !scope.connection) {
        errorMessage_ = std::string("Not connected to any S3 connection.");
        co_return;
    }
    const S3BucketSummary bucket = *scope.bucket;
    const DataSource dataSource = *scope.connection;
    if (isMoveBlockingBucket(bucket.name, dataSource.id)) {
        notificationManager_->warning(QStringLiteral("Reconnect to finish move recovery"));
        co_return;
    }
    // Both checks are needed: a move's job already runs while its explanation is on screen, but
    // isProcessingFiles_ is set only after that has been confirmed.
    if (isProcessingFiles_.get() || jobs_->isRunning({JobKind::move, JobKind::moveRecovery})) {
        notificationManager_->warning(QStringLiteral("Wait for the current operation to finish"));
        co_return;
    }
    // Holds the move back only for uploads still under way into this bucket on this connection.
    // Finished, cancelled and failed uploads do not count, nor do those going to other buckets.
    for (const UploadItem& upload : transfers_->uploadItems())
        if (upload.targetBucket.name == bucket.name && upload.targetDataSource.id == dataSource.id &&
            !upload.isFinished && !upload.isCancelled && !upload.error) {
            notificationManager_->warning(QStringLiteral("Wait for uploads to finish"));
            co_return;
        }

    // Without a target folder the items go to the folder being shown. A given folder's key gets
    // its slash if it lacks one, so "docs" becomes "docs/" and can serve as a prefix.
    std::string destinationPrefix = destination ? destination->key : currentPrefix_.get();
    if (destination && !destinationPrefix.ends_with('/'))
        destinationPrefix += '/';
    // Items dropped onto the folder that already holds them stay where they are.
    if (!items.empty() && std::all_of(items.begin(), items.end(), [&](const S3ObjectSummary& item) {
            // With destination "a/", the items "a/x.txt" and "a/sub/" both have the parent "a/",
            // so nothing happens. One item from elsewhere is enough for the move to go on with the
            // whole list.
            return parentFolderOf(item.key) == destinationPrefix;
        }))
        co_return;

    // From here on a second drop is refused: the tracker runs one move at a time, as the move engine does.
    const std::shared_ptr<Job> job =
        jobs_->begin(JobKind::move, scope, qs(moveProgressTitle(items, 0)), {}, moveNoticeId);
    // No job means the tracker refused it, although the check above had passed.
    if (!job) {
        notificationManager_->warning(QStringLiteral("Wait for the current operation to finish"));
        co_return;
    }
    // Nothing was moved: the job ends without a toast.
    const auto endUnstarted = [&] { job->finish(JobOutcome::stopped()); };
    // The versioning state matters only to the explanation's wording, so the request is skipped
    // once the explanation has been dismissed.
    bool versioned = false;
    if (!(userDefaults_ && userDefaults_->value(infoAcknowledgedKey).toBool())) {
        try {
            auto reading = runMoveWork([service, name = bucket.name] {
                return BucketVersioningState::isEnabledOrSuspended(service->getBucketVersioning(name));
            });
            versioned = co_await reading;
        } catch (const std::exception&) {
            versioned = false; // the explanation then leaves out the versioning sentence
        }
        if (!self)
            co_return;
        // The rows were dropped in a view the person has left meanwhile: nothing was started.
        if (!scope.isShown(*this) || s3Service_ != service) {
            endUnstarted();
            co_return;
        }
    }
    const QString whatAndWhere = moveWhatAndWhere(items, destinationPrefix, bucket.name);
    auto confirming = confirmMoveInfoIfNeeded(versioned, whatAndWhere);
    const bool confirmed = co_await std::move(confirming);
    if (!self)
        co_return;
    // Checked again because the prompt can stay open for long: the job may have been stopped,
    // another bucket opened or the connection's service replaced. Nothing has been written yet, so
    // ending the job is enough.
    if (!confirmed || job->requestsStopped() || !scope.isShown(*this) || s3Service_ != service) {
        endUnstarted();
        co_return;
    }

    const std::string separator = S3Service::endpointKeySeparator(dataSource.credentials.endpoint);
    // Shared, because the stop connection, the progress callback and the work on the pool each
    // hold the engine, and the last two can outlive this coroutine when the view model is
    // destroyed.
    const auto coordinator = std::make_shared<S3MoveCoordinator>(service, moveJournal());
    // The job's stop is the engine's cancel: it takes effect at the move's next object, or stops the
    // copy in flight, and what was moved is taken back.
    connect(job.get(), &Job::stopRequested, this, [this, coordinator] {
        recordEvent("file.move_cancel");
        coordinator->cancel();
    });
    // Progress callbacks hold the job weakly, so a report still waiting in the event loop does not
    // keep it alive. If the job has gone, the lock gives null and the report is dropped.
    const std::weak_ptr<Job> weakJob = job;
    std::vector<S3MoveObjectSnapshot> snapshots;
    // These describe the objects as the list showed them. They are the input for the plan and are
    // used again after the move, to update the index of a large bucket.
    for (const S3ObjectSummary& item : items)
        snapshots.push_back({item.key, item.size, item.eTag, item.key.ends_with('/')});

    // From here on, each way out with a living view model has to call finishMoveState. The bucket
    // name set here also keeps the reload at the end of the move from starting a recovery.
    activeMoveBucketName_ = bucket.name;
    activeMoveDataSourceID_ = dataSource.id;
    isProcessingFiles_ = true;
    processingStatus_ = std::string("Moving");
    processingProgress_ = 0.0;
    processingTotalFiles_ = 0;
    processingCompletedFiles_ = 0;
    job->showProgress(QStringLiteral("Preparing move"), 0.0, false);

    std::optional<S3MovePlan> plan;
    std::exception_ptr failure;
    // Reports of the move reach the notice through the event loop; once the move is over, late ones
    // must not replace its outcome.
    const auto over = std::make_shared<std::atomic<bool>>(false);
    // Planning, the replace prompt and the engine share one handler. The exception is only stored
    // there and dealt with after the block, since C++ does not allow co_await inside a catch
    // handler and some outcomes need to wait for a refresh.
    try {
        auto preparing = runMoveWork([=] {
            return prepareMovePlan(snapshots, bucket.name, destinationPrefix, separator, *service,
                                   core::Uuid::random());
        });
        plan = co_await preparing;
        if (!self)
            co_return;
        // Takes the path of an ordinary failure, so a plan without entries ends with an error
        // notice and is not reported as a finished move.
        if (plan->entries.empty())
            throw S3MovePreparationError();
        // An entry whose destination is filled in has an object already at its target key. These
        // are the conflicts the person is asked about.
        const auto conflictCount = static_cast<int>(
            std::count_if(plan->entries.begin(), plan->entries.end(), [](const S3MoveEntry& e) { return e.destination.has_value(); }));
        if (conflictCount > 0) {
            auto replacing = confirmReplaceExisting(conflictCount, whatAndWhere);
            const bool replace = co_await std::move(replacing);
            if (!self)
                co_return;
            if (!replace) {
                // The job ends without a toast: its progress notice goes.
                finishMoveState();
                endUnstarted();
                co_return;
            }
        }
        // The title counts files only, while the total below counts every entry. A plan of five
        // entries, one of them a folder, reads "Moving 4 files" with a total of 5.
        const auto fileCount = static_cast<int>(
            std::count_if(plan->entries.begin(), plan->entries.end(), [](const S3MoveEntry& e) { return !e.source.isFolder; }));
        processingTotalFiles_ = static_cast<std::int64_t>(plan->entries.size());
        const QString title = qs(moveProgressTitle(items, fileCount));
        const core::CancellationToken stop = job->token();
        S3MoveProgress progress = [self, title, weakJob, over, stop, coordinator](S3MovePhase phase, int done,
                                                                                  int total) {
            // A stop that came before the engine started (while the plan was made) reaches it here, on
            // its own thread, at its first report.
            if (stop.isCancelled() && phase != S3MovePhase::cleaningUp && phase != S3MovePhase::rollingBack)
                coordinator->cancel();
            // The engine reports from a pool thread, so the work on the notice and the members is
            // handed to the application's thread. The values are captured by copy, as the engine
            // has moved on by the time this runs.
            QMetaObject::invokeMethod(qApp, [=] {
                const std::shared_ptr<Job> moving = weakJob.lock();
                // Drops reports that arrive after the view model or the job has gone, or after the
                // move has ended. The flag is set before the outcome is shown.
                if (!self || !moving || *over)
                    return;
                const auto [message, fraction] = moveProgressDetail(phase, done, total);
                moving->report(JobProgress{done, total, {}});
                self->processingProgress_ = fraction;
                self->processingCompletedFiles_ = done;
                // Left empty while cleaning up or rolling back, so the notice offers no cancelling
                // in phases that have to run to their end.
                std::function<void()> onCancel;
                if (phase != S3MovePhase::cleaningUp && phase != S3MovePhase::rollingBack)
                    onCancel = [weakJob] {
                        if (const std::shared_ptr<Job> stopping = weakJob.lock())
                            stopping->stop();
                    };
                self->notificationManager_->progress(
                    title, qs(message),
                    phase == S3MovePhase::rollingBack ? std::nullopt : std::optional<double>(fraction), false,
                    {}, std::move(onCancel), moving->noticeId());
            });
        };
        // A stop made during planning or while the replace prompt was open ends the move here,
        // before the engine is given the plan.
        core::throwIfCancelled(stop);
        // The plan is copied into the work because the original is still needed afterwards for the
        // counts and for the refresh.
        auto running = runMoveWork([coordinator, movePlan = *plan, id = dataSource.id, progress] {
            coordinator->start(movePlan, id, progress);
        });
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    *over = true;
    if (!self)
        co_return;

    // Counts the plan's entries, or with true only those that replace something. It gives 0 if the
    // failure came before there was a plan.
    const auto planCount = [&](bool replacing) -> std::int64_t {
        if (!plan)
            return 0;
        if (!replacing)
            return static_cast<std::int64_t>(plan->entries.size());
        return std::count_if(plan->entries.begin(), plan->entries.end(),
                             [](const S3MoveEntry& e) { return e.destination.has_value(); });
    };
    // The moved keys land in the bucket they were moved in: its index or cached listing, and what is
    // shown only while that bucket is still open on its connection.
    const auto refresh = [&]() -> QCoro::Task<> {
        // The lambdas refresh and completed are coroutines that capture by reference. They are
        // valid only while moveItems is suspended waiting for them, so they must be awaited here
        // and never left to run on their own. A removed connection has no listing left to update.
        if (!plan || !scope.connectionExists(*this))
            co_return;
        std::vector<std::pair<std::string, std::string>> moved;
        for (const S3MoveEntry& entry : plan->entries)
            moved.emplace_back(entry.source.key, entry.destinationKey);
        // Passes on pairs of old and new key before any listing is loaded again.
        noteLocalRenames(bucket.name, dataSource.id, moved);
        // An indexed bucket is not listed again: the plan is applied to its stored rows and the
        // shown page is read from them. Only if that fails is the bucket loaded anew.
        if (isLargeBucketIndexed(bucket.name, dataSource.id)) {
            bool applied = true;
            try {
                auto applying = cacheData().objectRepository().applyMovePlan(*plan, snapshots, bucket.name,
                                                                              dataSource.id, rowLifetime);
                co_await applying;
            } catch (const std::exception&) {
                applied = false;
            }
            // The index has been brought up to date even if the person has moved on; just the
            // visible reload is skipped.
            if (!self || !scope.isShown(*this))
                co_return;
            if (applied) {
                auto reloading = reloadDatabasePage();
                co_await std::move(reloading);
                if (self) {
                    auto metrics = refreshBucketMetricsFromDatabase();
                    co_await std::move(metrics);
                }
            } else {
                auto loading = loadLargeBucket(bucket, dataSource.id);
                co_await std::move(loading);
            }
            co_return;
        }
        if (!scope.isShown(*this)) {
            // The stored listing still has the old keys. Dropping it keeps them from turning up
            // when the bucket is next opened.
            forgetStoredListing(bucket.name, dataSource.id);
            co_return;
        }
        auto refreshing = refreshAfterFileOperation(bucket, dataSource.id);
        co_await std::move(refreshing);
    };

    // A move whose objects all moved: the listing follows it, and the bucket is free again.
    const auto completed = [&](bool cleanupPending) -> QCoro::Task<bool> {
        auto refreshing = refresh();
        co_await std::move(refreshing);
        // False means just that the view model has gone, and the caller must then return without
        // touching members.
        if (!self)
            co_return false;
        setMoveRecoveryBlocked(false, bucket.name, dataSource.id);
        AnalyticsProperties properties{
            {"item_count", itemCount}, {"object_count", planCount(false)}, {"conflict_count", planCount(true)}};
        if (cleanupPending)
            properties["cleanup_pending"] = true;
        recordEvent("file.move_completed", properties);
        co_return true;
    };
    if (!failure) {
        auto completing = completed(false);
        if (!co_await std::move(completing))
            co_return;
        const auto files = std::count_if(plan->entries.begin(), plan->entries.end(),
                                         [](const S3MoveEntry& e) { return !e.source.isFolder; });
        // The wording follows what was chosen first and the file count second: one folder gives
        // "Folder moved" even if it held a single file, while one file in total gives "File
        // moved".
        QString title = QStringLiteral("Files moved");
        if (items.size() == 1 && items.front().key.ends_with('/'))
            title = QStringLiteral("Folder moved");
        else if (files == 1)
            title = QStringLiteral("File moved");
        // Called after the refresh has been awaited, so the active bucket name is still set while
        // the bucket reloads and recoverInterruptedMoves returns early.
        finishMoveState();
        // The move is made, but the person must learn what the copies lost; this one stays.
        if (coordinator->notKept().empty())
            job->finish(JobOutcome::done(planCount(false)), JobNotice::of(NotificationType::success, title));
        else
            job->finish(JobOutcome::done(planCount(false)),
                        JobNotice::of(NotificationType::warning, title,
                                  qs("Moved, but " + copiesNotKeptText(coordinator->notKept()) + "."), 0));
        co_return;
    }

    JobOutcome outcome = job->outcomeOf(failure);
    // A stop is the person's own choice, so it gets an info notice and its own event and is not
    // recorded as a failure.
    if (outcome.kind == JobOutcome::Kind::stopped) {
        recordEvent("file.move_cancelled", {{"item_count", itemCount}});
        finishMoveState();
        job->finish(std::move(outcome), JobNotice::of(NotificationType::info, QStringLiteral("Move cancelled"),
                                                  QStringLiteral("Changes were restored")));
        co_return;
    }
    const std::optional<S3MoveCoordinatorError::Kind> kind = coordinatorErrorKind(failure);
    // Treated as a completed move, with the same refresh and unblocking, because what is left over
    // is the engine's bookkeeping and not the objects.
    if (kind == S3MoveCoordinatorError::Kind::cleanupPending) {
        auto completing = completed(true);
        if (!co_await std::move(completing))
            co_return;
        errorMessage_ =
            std::string("Temporary recovery data will be cleaned up when this bucket reconnects.");
        finishMoveState();
        // Every object moved; only the engine's own records wait for the next opening.
        job->finish(JobOutcome::done(planCount(false)),
                    JobNotice::of(NotificationType::warning, QStringLiteral("Move completed"),
                              QStringLiteral("Temporary recovery data will be cleaned up after reconnecting")));
        co_return;
    }
    const std::string text = describe(failure);
    const AnalyticsProperties properties{{"item_count", itemCount},
                                         {"has_target_folder", destination.has_value()},
                                         {"error_kind", errorKind(text)}};
    addAnalyticsBreadcrumb("file.move failed", "user.action", AnalyticsLevel::error, properties);
    recordEvent("file.move_failed", properties);
    // A journal on a full disk stops the move whatever it was doing: the notice says so, and what to do.
    const bool diskFull = isJournalDiskFull(failure);
    const std::string journalFolder = moveJournal()->directory();
    JobNotice notice = JobNotice::of(NotificationType::error, QStringLiteral("Move failed"));
    // Some changes are not yet restored, so the bucket is blocked. moveItems refuses it until
    // recoverInterruptedMoves lifts the block.
    if (kind == S3MoveCoordinatorError::Kind::recoveryPending) {
        setMoveRecoveryBlocked(true, bucket.name, dataSource.id);
        notice.title = QStringLiteral("Move recovery pending");
        if (diskFull) {
            const std::string text = journalDiskFullText(journalFolder, journalDiskFullPendingEnding);
            errorMessage_ = text + ".";
            notice.message = qs(text);
        } else {
            errorMessage_ = std::string("Reconnect to this bucket to finish restoring changes.");
            notice.message = QStringLiteral("Reconnect to this bucket to finish restoring changes");
        }
    } else if (diskFull) {
        // Any other kind of failure means the changes were taken back, so the full-disk text gets
        // the rolled-back ending here and the pending ending above.
        const std::string text = journalDiskFullText(journalFolder, journalDiskFullRolledBackEnding);
        errorMessage_ = text + ".";
        notice.message = qs(text);
    } else {
        errorMessage_ = std::string("The move could not be completed. Any completed changes were restored.");
        notice.message = QStringLiteral("Any completed changes were restored");
    }
    finishMoveState();
    job->finish(std::move(outcome), std::move(notice));
}

// Finishes or undoes what the journal still holds for this bucket. It goes from the cheapest check
// to the dearest: a running move, the journal folder, the records of this bucket, and only then a
// job that runs the engine. The outcome tells the caller whether nothing waited, the work was
// done, or it failed.
QCoro::Task<S3ViewModel::MoveRecoveryOutcome> S3ViewModel::recoverInterruptedMoves(S3BucketSummary bucket,
                                                                                   core::Uuid dataSourceId) {
    QPointer<S3ViewModel> self(this);
    // A move or another recovery runs: also the reload at the end of a move lands here.
    if (activeMoveBucketName_.get() || jobs_->isRunning({JobKind::move, JobKind::moveRecovery}))
        co_return MoveRecoveryOutcome::nothingPending;
    const OperationScope scope = OperationScope::take(*this, bucket);
    const std::shared_ptr<S3Service> service = scope.service;
    // Without a service nothing can be restored. The bucket's block is left as it was, since
    // nothing has been learned about it.
    if (!service)
        co_return MoveRecoveryOutcome::nothingPending;
    const std::shared_ptr<S3MoveJournalStore> journal = moveJournal();
    // The common case, a journal without a single record: one read of its folder, here on the GUI
    // thread, answers what the full check would, without the trip to the move pool and back. A folder
    // that cannot be read is left to the full check, which reports it.
    bool anyRecord = true;
    // The flag starts as true, so a folder that cannot be read leads to the full check and is not
    // taken for an empty one.
    try {
        anyRecord = journal->hasRecords();
    } catch (const std::exception&) {
        // The full check below meets the same failure and says so.
    }
    // No record at all means none for this bucket either, so a block left from earlier can be
    // lifted.
    if (!anyRecord) {
        setMoveRecoveryBlocked(false, bucket.name, dataSourceId);
        co_return MoveRecoveryOutcome::nothingPending;
    }
    const std::string coordinatorJournalFolder = journal->directory();
    const auto coordinator = std::make_shared<S3MoveCoordinator>(service, journal);

    int pending = 0;
    std::vector<S3MoveSetAsideRecord> setAside;
    try {
        // Records that do not read are moved out of the way first: one of this bucket blocks it below,
        // one that names no bucket blocks nothing, and those of other buckets wait for their own.
        auto counting = runMoveWork([coordinator, dataSourceId, name = bucket.name] {
            // Setting aside has to come before counting, so that the count does not run into
            // records that cannot be read. Both happen in one trip to the pool.
            std::vector<S3MoveSetAsideRecord> aside = coordinator->setAsideUnreadable(dataSourceId, name);
            return std::pair(std::move(aside), coordinator->pendingTransactionCount(dataSourceId, name));
        });
        std::tie(setAside, pending) = co_await counting;
    } catch (const std::exception& error) {
        if (!self)
            co_return MoveRecoveryOutcome::failed;
        // When the journal cannot be checked, an unfinished move cannot be ruled out, so the
        // bucket is blocked until a later attempt succeeds.
        setMoveRecoveryBlocked(true, bucket.name, dataSourceId);
        recordError("file.move_recovery", &error, {{"error_kind", errorKind(error.what())}});
        notificationManager_->error(QStringLiteral("Move recovery unavailable"),
                                    QStringLiteral("Reconnect to this bucket to retry recovery"),
                                    moveNoticeId);
        co_return MoveRecoveryOutcome::failed;
    }
    if (!self)
        co_return MoveRecoveryOutcome::failed;
    // Tells what was set aside; true when the bucket stays blocked for it (until it is opened again).
    const auto reportSetAside = [&]() -> bool {
        // Sends one notice for all the records set aside, with their paths joined by commas. A
        // single record of this bucket among them is enough to make it an error and block the
        // bucket; otherwise it is a warning and the block is not touched.
        if (setAside.empty())
            return false;
        bool own = false;
        QStringList paths;
        for (const S3MoveSetAsideRecord& record : setAside) {
            own |= record.ofThisBucket;
            paths << qs(record.path);
        }
        const QString message = QStringLiteral("Saved as %1").arg(paths.join(QStringLiteral(", ")));
        if (own) {
            setMoveRecoveryBlocked(true, bucket.name, dataSourceId);
            notificationManager_->error(
                QStringLiteral("Unreadable move record set aside"),
                message + QStringLiteral(". Check this bucket before moving items in it."), setAsideNoticeId);
        } else {
            notificationManager_->warning(QStringLiteral("Unreadable move record set aside"), message,
                                          setAsideNoticeId, 0);
        }
        return own;
    };
    // Nothing is left to restore, but an unreadable record of this bucket still counts as a
    // failure and keeps it blocked.
    if (pending < 1) {
        if (reportSetAside())
            co_return MoveRecoveryOutcome::failed;
        setMoveRecoveryBlocked(false, bucket.name, dataSourceId);
        co_return MoveRecoveryOutcome::nothingPending;
    }

    // Something waits: the recovery is a job of its own from here, one at a time like the moves. (A
    // bucket with nothing pending makes no job, so its opening leaves the move's toasts alone.)
    const QString title = QStringLiteral("Restoring interrupted move");
    const std::shared_ptr<Job> job = jobs_->begin(JobKind::moveRecovery, scope, title,
                                                  moveRecoveryKey(bucket.name, dataSourceId), moveNoticeId);
    // A move may have begun while the records were being counted on the pool. Recovery then gives
    // way: its job ends without a notice and the block stays as it was.
    if (!job || jobs_->isRunning({JobKind::move})) {
        if (job)
            job->finish(JobOutcome::stopped());
        co_return MoveRecoveryOutcome::nothingPending;
    }
    // Set before the engine starts, so a recovery that fails leaves the bucket blocked with no
    // further step. Only success and a pending cleanup lift it below.
    setMoveRecoveryBlocked(true, bucket.name, dataSourceId);
    activeMoveBucketName_ = bucket.name;
    activeMoveDataSourceID_ = dataSourceId;
    isProcessingFiles_ = true;
    processingStatus_ = std::string("Moving");
    // Restoring is not stopped halfway: the progress has no Stop, and the job's stop is not passed on.
    job->showProgress(QStringLiteral("Checking recovery data"), std::nullopt, false);
    const auto over = std::make_shared<std::atomic<bool>>(false);
    const std::weak_ptr<Job> weakJob = job;
    // Recovery reports its phase as text without a fraction. As with a move, late reports are
    // dropped by the flag so that they do not replace the final notice.
    S3MoveProgress progress = [self, weakJob, over](S3MovePhase phase, int done, int total) {
        QMetaObject::invokeMethod(qApp, [=] {
            const std::shared_ptr<Job> recovering = weakJob.lock();
            if (!self || !recovering || *over)
                return;
            recovering->report(JobProgress{done, total, {}});
            recovering->showProgress(qs(moveProgressDetail(phase, done, total).first), std::nullopt, false);
        });
    };
    std::exception_ptr failure;
    try {
        auto recovering = runMoveWork([coordinator, dataSourceId, name = bucket.name, progress] {
            coordinator->recoverPending(dataSourceId, name, progress);
        });
        co_await recovering;
    } catch (...) {
        failure = std::current_exception();
    }
    *over = true;
    if (!self)
        co_return MoveRecoveryOutcome::failed;
    if (!failure) {
        // The order matters: the block is lifted first, and reportSetAside at the end may put it
        // back for an unreadable record of this bucket. The result is then failed, although the
        // readable records were recovered.
        setMoveRecoveryBlocked(false, bucket.name, dataSourceId);
        finishMoveState();
        // The count is of interrupted moves, not of objects: two pending records give 2, however
        // many files each one covered.
        job->finish(JobOutcome::done(pending),
                    JobNotice::of(NotificationType::success, QStringLiteral("Move recovery completed")));
        co_return reportSetAside() ? MoveRecoveryOutcome::failed : MoveRecoveryOutcome::recovered;
    }
    reportSetAside();
    const AnalyticsProperties properties{{"error_kind", errorKind(describe(failure))}};
    addAnalyticsBreadcrumb("file.move_recovery failed", "user.action", AnalyticsLevel::error, properties);
    recordEvent("file.move_recovery_failed", properties);
    MoveRecoveryOutcome outcome = MoveRecoveryOutcome::failed;
    finishMoveState();
    if (coordinatorErrorKind(failure) == S3MoveCoordinatorError::Kind::cleanupPending) {
        setMoveRecoveryBlocked(false, bucket.name, dataSourceId);
        // Every change was restored or finished; only the engine's own records wait.
        job->finish(JobOutcome::done(pending),
                    JobNotice::of(NotificationType::warning, QStringLiteral("Move completed"),
                              QStringLiteral("Temporary recovery data will be cleaned up after reconnecting")));
        outcome = MoveRecoveryOutcome::completedCleanupPending;
    } else if (isJournalDiskFull(failure)) {
        // A full disk is named in the notice along with the journal's folder, since reconnecting
        // alone would not free any space.
        job->finish(job->outcomeOf(failure),
                    JobNotice::of(NotificationType::error, QStringLiteral("Move recovery pending"),
                              qs(journalDiskFullText(coordinatorJournalFolder, journalDiskFullPendingEnding))));
    } else {
        // The block set before the run stays in force, and the next call for this bucket tries the
        // recovery again.
        job->finish(job->outcomeOf(failure),
                    JobNotice::of(NotificationType::error, QStringLiteral("Move recovery pending"),
                              QStringLiteral("Reconnect to this bucket to finish restoring changes")));
    }
    co_return outcome;
}

} // namespace ferrowyn
