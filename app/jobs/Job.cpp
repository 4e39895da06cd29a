/*
 * Carries one run of long work from its first progress to a single outcome, and signals the steps
 * so that JobTracker can show them as toasts. Neither stop() nor failAndStop() ends the run: they
 * cancel the token, and the work has to notice that, settle on an outcome, usually through
 * outcomeOf(), and pass it to finish(). Once outcome_ is set, further reports, progress, user
 * stops and finishes are ignored.
 */
#include "app/jobs/Job.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cmath>

namespace ferrowyn {

const char* jobKindName(JobKind kind) {
    switch (kind) {
    case JobKind::deletion: return "deletion";
    case JobKind::emptyBucket: return "emptyBucket";
    case JobKind::rename: return "rename";
    case JobKind::fileDownload: return "fileDownload";
    case JobKind::folderDownload: return "folderDownload";
    case JobKind::bucketDownload: return "bucketDownload";
    case JobKind::zipDownload: return "zipDownload";
    case JobKind::upload: return "upload";
    case JobKind::bulkUpload: return "bulkUpload";
    case JobKind::storageClassChange: return "storageClassChange";
    case JobKind::archiveRestore: return "archiveRestore";
    case JobKind::versionCleanup: return "versionCleanup";
    case JobKind::recoverAll: return "recoverAll";
    case JobKind::bulkRecover: return "bulkRecover";
    case JobKind::bulkRestore: return "bulkRestore";
    case JobKind::bulkDelete: return "bulkDelete";
    case JobKind::purgeDeleted: return "purgeDeleted";
    case JobKind::largeBucketIndex: return "largeBucketIndex";
    case JobKind::move: return "move";
    case JobKind::moveRecovery: return "moveRecovery";
    }
    return "unknown";
}

bool isDownloadKind(JobKind kind) {
    return kind == JobKind::fileDownload || kind == JobKind::folderDownload || kind == JobKind::bucketDownload ||
           kind == JobKind::zipDownload;
}

JobNotice JobNotice::of(NotificationType type, QString title, std::optional<QString> message, double duration,
                        std::optional<QUrl> reveal) {
    JobNotice notice;
    notice.type = type;
    notice.title = std::move(title);
    notice.message = std::move(message);
    notice.reveal = std::move(reveal);
    notice.duration = duration;
    return notice;
}

// The returned handler touches no job on the calling thread: it queues a call to the application
// object's thread and locks the weak pointer there. A handler that outlives its job therefore does
// nothing and does not keep the job alive.
std::function<void(double fraction)> percentShownBy(std::weak_ptr<Job> job) {
    return [job = std::move(job)](double fraction) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [job, fraction] {
                const std::shared_ptr<Job> shown = job.lock();
                // NaN and infinity are dropped because converting them to int is undefined.
                if (!shown || !std::isfinite(fraction))
                    return;
                // Rounding down keeps "100%" for a complete job: 0.999 gives 99.9 and shows "99%".
                shown->showProgress(QStringLiteral("%1%").arg(static_cast<int>(std::floor(100 * fraction))), fraction);
            },
            Qt::QueuedConnection);
    };
}

JobOutcome JobOutcome::done(std::int64_t succeeded) {
    JobOutcome outcome;
    outcome.succeeded = succeeded;
    return outcome;
}

JobOutcome JobOutcome::withExceptions(std::int64_t succeeded, std::vector<JobFailedItem> failedItems) {
    JobOutcome outcome = done(succeeded);
    // An empty list leaves the kind at done, so callers can pass their list without checking it.
    if (!failedItems.empty()) {
        outcome.kind = Kind::doneWithExceptions;
        outcome.failedItems = std::move(failedItems);
    }
    return outcome;
}

JobOutcome JobOutcome::failed(std::exception_ptr error, std::int64_t succeeded) {
    JobOutcome outcome = done(succeeded);
    outcome.kind = Kind::failed;
    outcome.error = std::move(error);
    return outcome;
}

JobOutcome JobOutcome::stopped(std::int64_t succeeded) {
    JobOutcome outcome = done(succeeded);
    outcome.kind = Kind::stopped;
    return outcome;
}

const char* outcomeKindName(JobOutcome::Kind kind) {
    switch (kind) {
    case JobOutcome::Kind::done: return "done";
    case JobOutcome::Kind::doneWithExceptions: return "doneWithExceptions";
    case JobOutcome::Kind::failed: return "failed";
    case JobOutcome::Kind::stopped: return "stopped";
    }
    return "unknown";
}

Job::Job(JobKind kind, OperationScope scope, QString title, std::string key, quint64 serial, QString noticeId)
    : kind_(kind), scope_(std::move(scope)), title_(std::move(title)), key_(std::move(key)), serial_(serial),
      noticeId_(std::move(noticeId)) {}

void Job::stop() {
    if (isFinished() || stoppedByUser_)
        return;
    // Set before the cancel, so that code reacting to the cancelled token already finds
    // isStoppedByUser() true.
    stoppedByUser_ = true;
    token_.cancel();
    emit stopRequested();
}

void Job::failAndStop(std::exception_ptr failure) {
    // Requests cancelled by the first failure may report failures of their own; keeping the first
    // preserves the cause. stoppedByUser_ stays untouched, so this is not taken for the user's
    // stop.
    if (!failure_)
        failure_ = std::move(failure);
    token_.cancel();
}

JobOutcome Job::outcomeOf(const std::exception_ptr& error, std::int64_t succeeded) const {
    // Checked first, because after failAndStop() the other requests usually end with a
    // cancellation, which the test further down would turn into "stopped" and so hide the real
    // error.
    if (failure_)
        return JobOutcome::failed(failure_, succeeded);
    // Work may also react to a stop by returning early instead of throwing; that still counts as
    // stopped, with the items done so far.
    if (!error)
        return stoppedByUser_ ? JobOutcome::stopped(succeeded) : JobOutcome::done(succeeded);
    // A cancellation while this job's token is not cancelled came from somewhere else, so it falls
    // through and counts as a failure.
    if (core::isCancellation(error) && token_.isCancelled())
        return JobOutcome::stopped(succeeded);
    return JobOutcome::failed(error, succeeded);
}

void Job::report(JobProgress progress) {
    if (isFinished())
        return;
    progress_ = std::move(progress);
    emit progressed();
}

void Job::showProgress(const QString& message, std::optional<double> fraction, bool stoppable) {
    if (isFinished())
        return;
    emit progressShown(message, fraction, stoppable);
}

void Job::finish(JobOutcome outcome, std::optional<JobNotice> notice) {
    if (isFinished())
        return;
    // Both members are stored before the signal, since JobTracker reads lastNotice() while
    // handling it. Setting outcome_ also makes a nested finish() return at once.
    outcome_ = std::move(outcome);
    lastNotice_ = std::move(notice);
    emit finished();
}

} // namespace ferrowyn
