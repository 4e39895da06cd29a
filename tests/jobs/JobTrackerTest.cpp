#include "app/jobs/JobTracker.h"
#include "app/services/NotificationManager.h"
#include "services/GuiTestApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>

namespace ferrowyn {
namespace {

class JobTrackerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::guiApplication()); }
};

const NotificationItem* toast(const NotificationManager& notices, const QString& id) {
    for (const NotificationItem& item : notices.notifications())
        if (item.id == id)
            return &item;
    return nullptr;
}

TEST_F(JobTrackerTest, TwoRunsOfAKindEachHaveTheirOwnToastStopAndOutcome) {
    NotificationManager notices;
    JobTracker tracker(&notices);
    const auto first = tracker.begin(JobKind::versionCleanup, {}, QStringLiteral("Deleting old versions"), {},
                                     QStringLiteral("versions-cleanup"));
    const auto second = tracker.begin(JobKind::versionCleanup, {}, QStringLiteral("Deleting old versions"), {},
                                      QStringLiteral("versions-cleanup"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->noticeId(), QStringLiteral("versions-cleanup"));
    EXPECT_NE(second->noticeId(), first->noticeId());
    first->showProgress(QStringLiteral("Deleted 1 version"));
    second->showProgress(QStringLiteral("Finding old versions"));
    ASSERT_TRUE(toast(notices, first->noticeId()) && toast(notices, second->noticeId()));

    // The second toast's Stop stops the second job alone.
    toast(notices, second->noticeId())->onCancel();
    EXPECT_TRUE(second->isStoppedByUser());
    EXPECT_TRUE(second->token().isCancelled());
    EXPECT_FALSE(first->token().isCancelled());

    second->finish(second->outcomeOf(std::make_exception_ptr(core::CancellationError())),
                   JobNotice{NotificationType::info, QStringLiteral("Cleanup stopped"), std::nullopt});
    first->finish(first->outcomeOf(nullptr, 3),
                  JobNotice{NotificationType::success, QStringLiteral("Deleted 3 versions"), std::nullopt});
    EXPECT_EQ(second->outcome()->kind, JobOutcome::Kind::stopped);
    EXPECT_EQ(first->outcome()->kind, JobOutcome::Kind::done);
    EXPECT_EQ(first->outcome()->succeeded, 3);
    EXPECT_EQ(toast(notices, first->noticeId())->title, QStringLiteral("Deleted 3 versions"));
    EXPECT_EQ(toast(notices, second->noticeId())->title, QStringLiteral("Cleanup stopped"));
    EXPECT_TRUE(tracker.running().empty());

    // Once the first has ended, its identifier is free again.
    const auto third = tracker.begin(JobKind::versionCleanup, {}, QStringLiteral("Deleting old versions"), {},
                                     QStringLiteral("versions-cleanup"));
    EXPECT_EQ(third->noticeId(), QStringLiteral("versions-cleanup"));
}

// How a job's ending is read: a failure that stopped the job's own requests stays the failure.
TEST_F(JobTrackerTest, TheOutcomeSaysWhatEndedTheJob) {
    const auto failure = std::make_exception_ptr(std::runtime_error("File name too long"));
    const auto cancelled = std::make_exception_ptr(core::CancellationError());
    struct Case {
        const char* name;
        bool userStops;
        bool failsAndStops;
        std::exception_ptr thrown;
        JobOutcome::Kind expected;
    };
    const Case cases[] = {
        {"returned", false, false, nullptr, JobOutcome::Kind::done},
        {"failed", false, false, failure, JobOutcome::Kind::failed},
        {"stopped by the user", true, false, cancelled, JobOutcome::Kind::stopped},
        {"stopped by the user, returned", true, false, nullptr, JobOutcome::Kind::stopped},
        {"own failure stopped its requests", false, true, cancelled, JobOutcome::Kind::failed},
        {"own failure, then returned", false, true, nullptr, JobOutcome::Kind::failed},
        {"own failure, then the user stopped", true, true, cancelled, JobOutcome::Kind::failed},
        {"a cancellation nobody asked for", false, false, cancelled, JobOutcome::Kind::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobTracker tracker(nullptr);
        const auto job = tracker.begin(JobKind::zipDownload, {}, QStringLiteral("Downloading"));
        if (c.failsAndStops)
            job->failAndStop(failure);
        if (c.userStops)
            job->stop();
        const JobOutcome outcome = job->outcomeOf(c.thrown);
        EXPECT_EQ(outcomeKindName(outcome.kind), std::string(outcomeKindName(c.expected)));
        if (c.failsAndStops)
            EXPECT_EQ(outcome.error, failure);
    }
}

TEST_F(JobTrackerTest, SecondRunsFollowTheirKindsRule) {
    JobTracker tracker(nullptr);
    const auto move = tracker.begin(JobKind::move, {}, QStringLiteral("Moving"));
    ASSERT_TRUE(move);
    EXPECT_FALSE(tracker.begin(JobKind::move, {}, QStringLiteral("Moving")));
    move->finish(JobOutcome::done());
    EXPECT_TRUE(tracker.begin(JobKind::move, {}, QStringLiteral("Moving")));

    const auto indexA = tracker.begin(JobKind::largeBucketIndex, {}, QStringLiteral("Indexing"), "a");
    const auto indexB = tracker.begin(JobKind::largeBucketIndex, {}, QStringLiteral("Indexing"), "b");
    const auto indexA2 = tracker.begin(JobKind::largeBucketIndex, {}, QStringLiteral("Indexing"), "a");
    EXPECT_TRUE(indexA->isStoppedByUser());
    EXPECT_FALSE(indexB->isStoppedByUser());
    EXPECT_EQ(tracker.find(JobKind::largeBucketIndex, "a"), indexA2);

    const auto cleanups = {tracker.begin(JobKind::versionCleanup, {}, QStringLiteral("Deleting old versions")),
                           tracker.begin(JobKind::versionCleanup, {}, QStringLiteral("Deleting old versions"))};
    for (const auto& job : cleanups)
        EXPECT_TRUE(job);
}

TEST_F(JobTrackerTest, QuittingAsksWhileADownloadRunsAndNamesAZip) {
    JobTracker tracker(nullptr);
    const auto upload = tracker.begin(JobKind::upload, {}, QStringLiteral("Uploading"));
    EXPECT_FALSE(tracker.quitNeedsConfirmation());
    const auto download = tracker.begin(JobKind::folderDownload, {}, QStringLiteral("Downloading"), "a/");
    EXPECT_TRUE(tracker.quitNeedsConfirmation());
    EXPECT_EQ(tracker.quitText(), QStringLiteral("If you quit now, the download will be cancelled."));
    const auto zip = tracker.begin(JobKind::zipDownload, {}, QStringLiteral("Downloading"), "photos");
    EXPECT_EQ(tracker.quitText(), QStringLiteral("If you quit now, the zip file will not be saved."));
    tracker.stopForQuit();
    EXPECT_TRUE(download->isStoppedByUser() && zip->isStoppedByUser());
    EXPECT_FALSE(upload->isStoppedByUser());
}

} // namespace
} // namespace ferrowyn
