#pragma once

#include "app/jobs/OperationScope.h"
#include "app/services/NotificationItem.h"
#include "core/Cancellation.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn {

// Every kind of long work the browser runs.
enum class JobKind {
    deletion,
    emptyBucket,
    rename,
    fileDownload,   // files and selections to a folder, and copies to open
    folderDownload,
    bucketDownload,
    zipDownload,
    upload,
    bulkUpload,
    storageClassChange,
    archiveRestore,
    versionCleanup,
    recoverAll,
    bulkRecover,
    bulkRestore,
    bulkDelete,
    purgeDeleted,
    largeBucketIndex,
    move,
    moveRecovery,
};

// The kind's name, for logs and test output ("versionCleanup").
const char* jobKindName(JobKind kind);
// Downloads of every sort: what quitting asks about.
bool isDownloadKind(JobKind kind);

// How far a job has come, in the words of its work.
struct JobProgress {
    std::int64_t done = 0;
    std::int64_t total = 0; // 0: not known yet
    std::string item;       // the item in hand, where there is one
};

// One item a job could not do, and why.
struct JobFailedItem {
    std::string item;
    std::exception_ptr error;
};

// How a job ended: exactly one of these.
struct JobOutcome {
    enum class Kind {
        done,               // everything it was asked to do
        doneWithExceptions, // the rest done; `failedItems` were not
        failed,             // `error` ended it
        stopped,            // the user stopped it (or quitting did)
    };
    Kind kind = Kind::done;
    std::int64_t succeeded = 0;
    std::vector<JobFailedItem> failedItems;
    std::exception_ptr error;

    static JobOutcome done(std::int64_t succeeded = 0);
    // Done when nothing failed.
    static JobOutcome withExceptions(std::int64_t succeeded, std::vector<JobFailedItem> failedItems);
    static JobOutcome failed(std::exception_ptr error, std::int64_t succeeded = 0);
    static JobOutcome stopped(std::int64_t succeeded = 0);
};

const char* outcomeKindName(JobOutcome::Kind kind);

// The toast a job ends with, under the job's own identifier.
struct JobNotice {
    NotificationType type = NotificationType::info;
    QString title;
    std::optional<QString> message;
    std::optional<QUrl> reveal; // a local file the toast can show in the file manager
    // Seconds; below zero: the toast kind's usual time (success and info 3, warning 4, error until closed).
    double duration = -1;

    static JobNotice of(NotificationType type, QString title, std::optional<QString> message = std::nullopt,
                        double duration = -1, std::optional<QUrl> reveal = std::nullopt);
};

// One run of long work. It is made with what it acts on (its scope) and its own stop token, and ends
// with exactly one outcome. GUI thread, apart from token() and requestsStopped().
//
// A stop asked for by the user cancels the token and makes the outcome "stopped". A job that stops its
// own requests in flight after a failure calls failAndStop(): the token is cancelled the same way, but
// the outcome is that failure, whatever the stopped requests then throw.
class Job : public QObject {
    Q_OBJECT

public:
    Job(JobKind kind, OperationScope scope, QString title, std::string key, quint64 serial, QString noticeId);

    JobKind kind() const { return kind_; }
    const OperationScope& scope() const { return scope_; }
    const QString& title() const { return title_; }
    // What the job is known by among its kind (a download key, a bucket's cache key); may be empty.
    const std::string& key() const { return key_; }
    // Numbers the jobs of a session in the order they were made.
    quint64 serial() const { return serial_; }
    // The identifier of this job's toasts: no other running job has it.
    const QString& noticeId() const { return noticeId_; }
    const core::CancellationToken& token() const { return token_; }

    // The user's Stop (or quitting's). Does nothing once the job has ended.
    void stop();
    bool isStoppedByUser() const { return stoppedByUser_; }
    // Ends the job's own requests after `failure`; the first failure is the one kept.
    void failAndStop(std::exception_ptr failure);
    const std::exception_ptr& failure() const { return failure_; }
    // Whether the token was cancelled, by either of the two above.
    bool requestsStopped() const { return token_.isCancelled(); }

    // The outcome of work that ended by throwing `error` (null: it returned): the failure kept by
    // failAndStop() first; then a cancellation after a stop is "stopped"; any other error is "failed".
    JobOutcome outcomeOf(const std::exception_ptr& error, std::int64_t succeeded = 0) const;

    void report(JobProgress progress);
    const JobProgress& progress() const { return progress_; }

    // Shows (or updates) the job's progress toast: its title, `message`, the fraction done (none:
    // indeterminate) and, while `stoppable`, a Stop that stops this job.
    void showProgress(const QString& message, std::optional<double> fraction = std::nullopt, bool stoppable = true);

    // Ends the job with its outcome and, where given, its last toast. Only the first call counts.
    void finish(JobOutcome outcome, std::optional<JobNotice> notice = std::nullopt);
    bool isFinished() const { return outcome_.has_value(); }
    const std::optional<JobOutcome>& outcome() const { return outcome_; }
    const std::optional<JobNotice>& lastNotice() const { return lastNotice_; }

signals:
    void progressed();
    // The job's progress toast is to be shown or updated.
    void progressShown(const QString& message, std::optional<double> fraction, bool stoppable);
    void stopRequested();
    void finished();

private:
    JobKind kind_;
    OperationScope scope_;
    QString title_;
    std::string key_;
    quint64 serial_;
    QString noticeId_;
    core::CancellationToken token_;
    bool stoppedByUser_ = false;
    std::exception_ptr failure_;
    JobProgress progress_;
    std::optional<JobOutcome> outcome_;
    std::optional<JobNotice> lastNotice_;
};

// A progress handler that may be called on any thread: each fraction reaches the job's progress toast on
// the GUI thread as a percentage ("42%"), while the job lives and has not ended.
std::function<void(double fraction)> percentShownBy(std::weak_ptr<Job> job);

} // namespace ferrowyn
