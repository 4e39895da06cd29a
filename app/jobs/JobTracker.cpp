/*
 * Registers running jobs and ties their signals to toasts. begin() applies the second-run rule,
 * makes the job, connects it and adds it to running_, which shares ownership until the job's
 * finished signal leads to ended(). That removes the job, replaces or dismisses its toast and
 * tells listeners. Stopping a job only requests its end, so it stays in running_, and counts as
 * running, until its work calls finish().
 */
#include "app/jobs/JobTracker.h"

#include "app/services/NotificationManager.h"

#include <algorithm>

namespace ferrowyn {

JobTracker::SecondRun JobTracker::secondRunRule(JobKind kind) {
    switch (kind) {
    // One move engine per session: a second move or recovery waits for the user to start it again.
    case JobKind::move:
    case JobKind::moveRecovery:
        return SecondRun::refused;
    // One batch of class changes and one of restores at a time: a second confirm of the kind while one
    // runs starts nothing. A change and a restore may run beside each other.
    case JobKind::storageClassChange:
    case JobKind::archiveRestore:
        return SecondRun::refused;
    // A bucket is indexed by one run: a new run of the same bucket takes over from the earlier one.
    case JobKind::largeBucketIndex:
        return SecondRun::stopsEarlierOfKey;
    default:
        return SecondRun::allowed;
    }
}

JobTracker::JobTracker(NotificationManager* notifications, QObject* parent)
    : QObject(parent), notifications_(notifications) {}

// Only running jobs are compared, so a base becomes free again once its holder ends. With base
// "upload" already held, job 7 gets "upload-job-7"; with no base it gets "job-7". The serial keeps
// these apart.
QString JobTracker::freeNoticeId(const QString& base, quint64 serial) const {
    const QString own = QStringLiteral("job-") + QString::number(serial);
    if (base.isEmpty())
        return own;
    const bool taken = std::any_of(running_.begin(), running_.end(),
                                   [&](const std::shared_ptr<Job>& job) { return job->noticeId() == base; });
    return taken ? base + QStringLiteral("-") + own : base;
}

std::shared_ptr<Job> JobTracker::begin(JobKind kind, OperationScope scope, QString title, std::string key,
                                       QString noticeBase) {
    switch (secondRunRule(kind)) {
    case SecondRun::refused:
        if (isRunning({kind}))
            return nullptr;
        break;
    case SecondRun::stopsEarlierOfKey:
        // Walks the copy made by runningOf(), so a job that ends inside stop() can leave running_
        // without disturbing the loop. An earlier run that needs longer to end overlaps with the
        // new one, which then gets a different toast identifier if both use the same base.
        for (const std::shared_ptr<Job>& earlier : runningOf({kind}))
            if (earlier->key() == key)
                earlier->stop();
        break;
    case SecondRun::allowed:
        break;
    }
    // Reached only after the rule has let the job through, so a refused run uses up no number.
    const quint64 serial = ++serial_;
    auto job = std::make_shared<Job>(kind, std::move(scope), std::move(title), std::move(key), serial,
                                     freeNoticeId(noticeBase, serial));
    // The handlers below are stored in the job's own connections. A shared pointer captured there
    // would make the job own itself and never be destroyed.
    std::weak_ptr<Job> weak = job;
    connect(job.get(), &Job::progressShown, this,
            [this, weak](const QString& message, std::optional<double> fraction, bool stoppable) {
                const std::shared_ptr<Job> shown = weak.lock();
                if (!shown || !notifications_)
                    return;
                // Stays empty for a step that cannot be stopped. Otherwise it holds the job
                // weakly, so a toast left open does not keep a finished job alive.
                std::function<void()> onStop;
                if (stoppable)
                    onStop = [weak] {
                        if (const std::shared_ptr<Job> stopped = weak.lock())
                            stopped->stop();
                    };
                notifications_->progress(shown->title(), message, fraction, false, {}, std::move(onStop),
                                         shown->noticeId());
            });
    connect(job.get(), &Job::finished, this, [this, weak] {
        if (const std::shared_ptr<Job> done = weak.lock())
            ended(done);
    });
    // The job is registered before the signals go out, so listeners already find it in running().
    running_.push_back(job);
    emit jobStarted(job);
    emit runningChanged();
    return job;
}

void JobTracker::ended(const std::shared_ptr<Job>& job) {
    const auto found = std::find(running_.begin(), running_.end(), job);
    if (found == running_.end())
        return;
    // Removed before the toast and the signals, so that listeners asking isRunning() or running()
    // no longer see this job. The caller's shared pointer keeps it alive for the rest of the
    // method.
    running_.erase(found);
    if (notifications_) {
        if (const std::optional<JobNotice>& notice = job->lastNotice()) {
            const QString& id = job->noticeId();
            switch (notice->type) {
            case NotificationType::success:
                notifications_->success(notice->title, notice->message, notice->reveal, id,
                                        notice->duration < 0 ? 3 : notice->duration);
                break;
            case NotificationType::error:
                // A negative duration becomes 0 here, not a number of seconds as for the other
                // types: -1 gives 0, while 10 stays 10.
                notifications_->error(notice->title, notice->message, id, std::max(0.0, notice->duration));
                break;
            case NotificationType::warning:
                notifications_->warning(notice->title, notice->message, id,
                                        notice->duration < 0 ? 4 : notice->duration);
                break;
            case NotificationType::info:
            // A finished job has no progress left to show, so a notice of this type appears as
            // plain information.
            case NotificationType::progress:
                notifications_->info(notice->title, notice->message, id, notice->duration < 0 ? 3 : notice->duration);
                break;
            }
        } else {
            // Without a last notice the progress toast has to be taken down here, or it would
            // remain after the job.
            notifications_->dismiss(job->noticeId());
        }
    }
    emit jobFinished(job);
    emit runningChanged();
}

std::shared_ptr<Job> JobTracker::find(JobKind kind, const std::string& key) const {
    // New jobs are appended, so searching from the back finds the newest. This matters while a
    // stopped index run and its successor share a key.
    for (auto it = running_.rbegin(); it != running_.rend(); ++it)
        if ((*it)->kind() == kind && (*it)->key() == key)
            return *it;
    return nullptr;
}

std::vector<std::shared_ptr<Job>> JobTracker::runningOf(std::initializer_list<JobKind> kinds) const {
    std::vector<std::shared_ptr<Job>> found;
    for (const std::shared_ptr<Job>& job : running_)
        if (std::find(kinds.begin(), kinds.end(), job->kind()) != kinds.end())
            found.push_back(job);
    return found;
}

bool JobTracker::isRunning(std::initializer_list<JobKind> kinds) const {
    return !runningOf(kinds).empty();
}

int JobTracker::stopAll(std::initializer_list<JobKind> kinds) {
    // The copy keeps the jobs alive and the loop valid even if stop() makes one end at once. The
    // count includes jobs that were already stopped but have not finished yet.
    const std::vector<std::shared_ptr<Job>> stopping = runningOf(kinds);
    for (const std::shared_ptr<Job>& job : stopping)
        job->stop();
    return static_cast<int>(stopping.size());
}

bool JobTracker::quitNeedsConfirmation() const {
    return std::any_of(running_.begin(), running_.end(),
                       [](const std::shared_ptr<Job>& job) { return isDownloadKind(job->kind()); });
}

bool JobTracker::zipDownloadRuns() const {
    return isRunning({JobKind::zipDownload});
}

QString JobTracker::quitText() const {
    // The zip text wins when other downloads run as well.
    return zipDownloadRuns() ? QStringLiteral("If you quit now, the zip file will not be saved.")
                             : QStringLiteral("If you quit now, the download will be cancelled.");
}

void JobTracker::stopForQuit() {
    // These kinds have to match isDownloadKind(): a kind added only there would make quitting ask
    // about a download that is then not stopped here. The call does not wait for the jobs to end.
    stopAll({JobKind::fileDownload, JobKind::folderDownload, JobKind::bucketDownload, JobKind::zipDownload});
}

} // namespace ferrowyn
