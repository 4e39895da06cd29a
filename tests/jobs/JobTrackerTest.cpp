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

// Every kind of work, as the session runs two of it at once and as quitting sees it.
TEST_F(JobTrackerTest, EveryKindKeepsItsSecondRunRuleAndQuitQuestion) {
    using Rule = JobTracker::SecondRun;
    struct Case {
        JobKind kind;
        Rule second;
        bool quitAsks;
    };
    const Case cases[] = {
        {JobKind::deletion, Rule::allowed, false},
        {JobKind::emptyBucket, Rule::allowed, false},
        {JobKind::rename, Rule::allowed, false},
        {JobKind::fileDownload, Rule::allowed, true},
        {JobKind::folderDownload, Rule::allowed, true},
        {JobKind::bucketDownload, Rule::allowed, true},
        {JobKind::zipDownload, Rule::allowed, true},
        {JobKind::upload, Rule::allowed, false},
        {JobKind::bulkUpload, Rule::allowed, false},
        {JobKind::storageClassChange, Rule::refused, false},
        {JobKind::archiveRestore, Rule::refused, false},
        {JobKind::versionCleanup, Rule::allowed, false},
        {JobKind::recoverAll, Rule::allowed, false},
        {JobKind::bulkRecover, Rule::allowed, false},
        {JobKind::bulkRestore, Rule::allowed, false},
        {JobKind::bulkDelete, Rule::allowed, false},
        {JobKind::purgeDeleted, Rule::allowed, false},
        {JobKind::largeBucketIndex, Rule::stopsEarlierOfKey, false},
        {JobKind::move, Rule::refused, false},
        {JobKind::moveRecovery, Rule::refused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(jobKindName(c.kind));
        NotificationManager notices;
        JobTracker tracker(&notices);
        EXPECT_EQ(JobTracker::secondRunRule(c.kind), c.second);
        const auto first = tracker.begin(c.kind, {}, QStringLiteral("Working"), "k", QStringLiteral("work"));
        ASSERT_TRUE(first);
        EXPECT_EQ(tracker.quitNeedsConfirmation(), c.quitAsks);
        const auto second = tracker.begin(c.kind, {}, QStringLiteral("Working"), "k", QStringLiteral("work"));
        switch (c.second) {
        case Rule::refused:
            EXPECT_FALSE(second);
            break;
        case Rule::stopsEarlierOfKey:
            ASSERT_TRUE(second);
            EXPECT_TRUE(first->isStoppedByUser());
            EXPECT_FALSE(second->isStoppedByUser());
            break;
        case Rule::allowed:
            ASSERT_TRUE(second);
            EXPECT_NE(second->noticeId(), first->noticeId());
            // Stop on the second stops it alone; the first ends with its own outcome.
            second->stop();
            EXPECT_FALSE(first->token().isCancelled());
            first->finish(first->outcomeOf(nullptr, 1));
            second->finish(second->outcomeOf(std::make_exception_ptr(core::CancellationError())));
            EXPECT_EQ(first->outcome()->kind, JobOutcome::Kind::done);
            EXPECT_EQ(second->outcome()->kind, JobOutcome::Kind::stopped);
            break;
        }
        // Quitting, once confirmed, stops the downloads and leaves the rest to end with the process.
        JobTracker quitting(&notices);
        const auto running = quitting.begin(c.kind, {}, QStringLiteral("Working"));
        quitting.stopForQuit();
        EXPECT_EQ(running->isStoppedByUser(), c.quitAsks);
    }
}

} // namespace
} // namespace ferrowyn
