#pragma once

#include "app/jobs/Job.h"

#include <QObject>
#include <QPointer>

#include <initializer_list>
#include <memory>
#include <vector>

namespace ferrowyn {

class NotificationManager;

// The running jobs of one browser session. It makes each job, gives it a toast identifier of its own
// (the kind's usual identifier while no other running job holds it), shows its progress toast with a
// Stop for that job alone and its last toast, keeps the rule of a second run of one kind, and answers
// what quitting asks. GUI thread only.
class JobTracker : public QObject {
    Q_OBJECT

public:
    // What happens when a job is begun while another of its kind (and, where it says so, key) runs.
    enum class SecondRun {
        allowed,          // both run, each with its own stop and outcome
        refused,          // begin() gives no job while one of the kind runs
        stopsEarlierOfKey // the earlier run with the same key is stopped; the new one runs
    };
    static SecondRun secondRunRule(JobKind kind);

    explicit JobTracker(NotificationManager* notifications, QObject* parent = nullptr);

    // Makes and registers a job; null when the kind's rule refuses a second run. `noticeBase` is the
    // kind's usual toast identifier (none: "job-" and the job's number).
    std::shared_ptr<Job> begin(JobKind kind, OperationScope scope, QString title, std::string key = {},
                               QString noticeBase = {});

    const std::vector<std::shared_ptr<Job>>& running() const { return running_; }
    // The newest running job of the kind with the key; null when none.
    std::shared_ptr<Job> find(JobKind kind, const std::string& key = {}) const;
    std::vector<std::shared_ptr<Job>> runningOf(std::initializer_list<JobKind> kinds) const;
    bool isRunning(std::initializer_list<JobKind> kinds) const;
    // Stops every running job of the kinds; returns how many.
    int stopAll(std::initializer_list<JobKind> kinds);

    // Quitting: whether to ask (a download of any sort runs), and what the question says.
    bool quitNeedsConfirmation() const;
    bool zipDownloadRuns() const;
    static inline const QString quitTitle = QStringLiteral("Download in progress");
    QString quitText() const;
    // What quitting does once confirmed: stops every download.
    void stopForQuit();

signals:
    void jobStarted(const std::shared_ptr<Job>& job);
    void jobFinished(const std::shared_ptr<Job>& job);
    void runningChanged();

private:
    QString freeNoticeId(const QString& base, quint64 serial) const;
    void ended(const std::shared_ptr<Job>& job);

    QPointer<NotificationManager> notifications_;
    std::vector<std::shared_ptr<Job>> running_;
    quint64 serial_ = 0;
};

} // namespace ferrowyn
