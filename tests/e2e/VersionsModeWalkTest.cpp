// The versions mode as a person reaches it in the real main window: the toolbar's Versions toggle,
// a file expanded to its older versions, one restored from its context menu, and the mode left.

#include "app/inspector/FileInspectorView.h"
#include "app/inspector/FileVersionsSection.h"
#include "app/inspector/ObjectInspector.h"
#include "app/services/NotificationManager.h"
#include "app/versions/VersionBrowserModel.h"
#include "app/versions/views/VersionAlertDialog.h"
#include "app/versions/views/VersionsListView.h"
#include "app/versions/views/VersionsOutlineView.h"
#include "e2e/ConnectedBucketWalkTest.h"
#include "support/HoldingProxy.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include <algorithm>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class VersionsModeWalkTest : public ConnectedBucketWalkTest {
protected:
    void makeBucket(const std::string& bucket, bool versioned) {
        addBucket(bucket, versioned);
        put(bucket, "a.txt", "a");
    }
    // Opens the bucket with a click on its row in the sidebar, without waiting for its listing.
    void clickBucket(const std::string& bucket) {
        ASSERT_TRUE(runEventLoopUntil([&] { return bucketRow(bucket).isValid(); }, 20000)) << bucket;
        click(sidebar()->treeView(), bucketRow(bucket));
    }

    // The toolbar's Versions toggle, when the window has one.
    QToolButton* toggle() const { return run.window->findChild<QToolButton*>(QStringLiteral("showVersionsToggle")); }
    bool toggleShown() const { return toggle() && toggle()->isVisible(); }
    bool opened(const std::string& bucket) {
        const auto& selected = run.session->browser().selectedBucket();
        return selected && selected->name == bucket && !run.session->browser().isLoadingObjects();
    }
    std::optional<BucketVersioningState> stateOf(const std::string& bucket) {
        S3ViewModel& browser = run.session->browser();
        if (!browser.currentDataSource())
            return std::nullopt;
        return browser.bucketVersioningState(bucket, browser.currentDataSource()->id);
    }

    // Clicks the file in the table and says whether its inspector offers the versions section.
    bool inspectorOffersVersions(const std::string& key) {
        if (!runEventLoopUntil([&] { return tableRow(key).isValid(); }, 20000))
            return false;
        table()->scrollTo(tableRow(key));
        click(table(), tableRow(key));
        auto* inspector = run.window->findChild<FileInspectorView*>();
        return runEventLoopUntil(
            [&] {
                ObjectInspector* page = inspector ? inspector->objectInspector() : nullptr;
                return page && page->versionsDisclosure() != nullptr;
            },
            3000);
    }
};

TEST_F(VersionsModeWalkTest, ToggleExpandRestoreLeave) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-vers");
    addBucket(bucket, true);
    put(bucket, "plan.txt", "first");
    put(bucket, "plan.txt", "second");
    put(bucket, "plan.txt", "third");
    put(bucket, "docs/readme.md", "r");

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Versions walk"), server_->endpoint(), bucket, "plan.txt");

    // 1. The toolbar's Versions toggle appears once the bucket's versioning is known; a click turns
    // the file list into the versions list.
    ASSERT_TRUE(runEventLoopUntil([&] { return toggleShown(); }, 20000));
    QTest::mouseClick(toggle(), Qt::LeftButton);
    auto* list = run.window->findChild<VersionsListView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(runEventLoopUntil([&] { return list->isVisible(); }));
    EXPECT_FALSE(run.window->findChild<FileTableView*>()->isVisible());
    VersionsOutlineView* outline = list->outline();
    VersionsOutlineModel* model = outline->outlineModel();
    QModelIndex plan;
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            plan = model->groupIndex("plan.txt");
            return plan.isValid();
        },
        20000));
    EXPECT_EQ(plan.siblingAtColumn(VersionsOutlineModel::versionsColumn).data().toString(), "3 versions");

    // 2. Expand the file: its two older versions.
    outline->scrollTo(plan);
    const QRect rect = outline->visualRect(plan);
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {},
                      QPoint(rect.left() - outline->indentation() / 2, rect.center().y()));
    if (!outline->isExpanded(plan))
        outline->expand(plan); // the style draws no clickable triangle there
    ASSERT_TRUE(outline->isExpanded(plan));
    ASSERT_EQ(model->rowCount(plan), 2);
    const QModelIndex oldest = model->index(1, 0, plan);

    // 3. Restore the oldest from its context menu.
    chooseFromContextMenu(outline, oldest, outline, {QStringLiteral("Restore as latest")});
    ASSERT_TRUE(runEventLoopUntil([&] { return serverBody(bucket, "plan.txt") == "first"; }, 20000));
    // The list reloads: the file now has four versions.
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            const QModelIndex row = model->groupIndex("plan.txt");
            return row.isValid() &&
                   row.siblingAtColumn(VersionsOutlineModel::versionsColumn).data().toString() == "4 versions";
        },
        20000));

    // 4. Leave with Done: the table is back.
    QTest::mouseClick(list->findChild<QPushButton*>(QStringLiteral("versionsDoneButton")), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return run.window->findChild<FileTableView*>()->isVisible(); }));
    EXPECT_FALSE(list->isVisible());
    EXPECT_FALSE(run.session->browser().versions().isShowingVersions());
}

// Opening a bucket reads its versioning state once its listing has been asked for: the toggle shows
// for a versioned bucket and stays hidden for a plain one, with no other flow reading the state.
TEST_F(VersionsModeWalkTest, OpeningABucketReadsWhetherItKeepsVersions) {
    const std::string versioned = S3TestServer::uniqueBucketName("open-ver");
    const std::string plain = S3TestServer::uniqueBucketName("open-plain");
    makeBucket(versioned, true);
    put(versioned, "docs/b.txt", "b");
    makeBucket(plain, false);
    HoldingProxy proxy(server_->endpoint());

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Versions walk"), proxy.endpoint(), versioned, "a.txt");
    ASSERT_TRUE(runEventLoopUntil([&] { return toggleShown(); }, 20000));
    EXPECT_EQ(stateOf(versioned), BucketVersioningState::enabled);
    // One read for the opening, after the listing; moving between folders reads nothing more.
    const auto versioningReads = [&](const std::string& bucket) {
        return proxy.requestCount(HoldingProxy::bucketRequest("GET", bucket, "versioning"));
    };
    EXPECT_TRUE(inspectorOffersVersions("a.txt"));
    S3ViewModel& browser = run.session->browser();
    browser.navigateToPrefix("docs/");
    ASSERT_TRUE(runEventLoopUntil([&] { return browser.currentPrefix() == "docs/" && opened(versioned); }));
    browser.navigateUp();
    ASSERT_TRUE(runEventLoopUntil([&] { return browser.currentPrefix().empty() && opened(versioned); }));
    runEventLoopUntil([] { return false; }, 300);
    EXPECT_TRUE(toggleShown());
    EXPECT_EQ(versioningReads(versioned), 1u);
    const std::vector<HoldingProxy::Seen> seen = proxy.requests();
    const auto firstOf = [&](const HoldingProxy::Matcher& matcher) {
        return std::find_if(seen.begin(), seen.end(), matcher) - seen.begin();
    };
    EXPECT_LT(firstOf(HoldingProxy::listObjects(versioned)),
              firstOf(HoldingProxy::bucketRequest("GET", versioned, "versioning")));

    clickBucket(plain);
    ASSERT_TRUE(runEventLoopUntil([&] { return stateOf(plain).has_value(); }, 20000));
    EXPECT_NE(stateOf(plain), BucketVersioningState::enabled);
    EXPECT_FALSE(toggleShown());
    EXPECT_FALSE(inspectorOffersVersions("a.txt"));

    // The versioned bucket's answer is held while the person opens the plain one: when it comes, it
    // is for a bucket no longer open and is dropped.
    const int held = proxy.hold(HoldingProxy::bucketRequest("GET", versioned, "versioning"), 1,
                                HoldingProxy::Phase::afterServer);
    clickBucket(versioned);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) == 1; }, 20000));
    const std::size_t plainReads = versioningReads(plain);
    clickBucket(plain);
    ASSERT_TRUE(runEventLoopUntil([&] { return opened(plain) && versioningReads(plain) > plainReads; }, 20000));
    // Forget what the first opening learnt, so a late answer taken after all would show.
    browser.versions().setBucketState(BucketVersioningState::unversioned,
                                      BucketSelectionKey{browser.currentDataSource()->id, versioned});
    proxy.release(held);
    EXPECT_FALSE(runEventLoopUntil([&] { return stateOf(versioned) == BucketVersioningState::enabled; }, 1500));
    EXPECT_FALSE(toggleShown());
    EXPECT_EQ(browser.selectedBucket()->name, plain);
}

// Two maintenance runs of the versions list at once: a permanent delete of a deleted file and a clean-up
// of another file's old versions. Stop on the delete's toast stops the delete, whether the clean-up has
// ended already or still runs, and the clean-up always finishes.
TEST_F(VersionsModeWalkTest, StopOnOneOfTwoMaintenanceRunsStopsThatRunAndTheOtherFinishes) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-runs");
    makeBucket(bucket, true);
    for (const char* round : {"1", "2"}) {
        for (const char* text : {"one", "two", "three"})
            put(bucket, std::string("plan-") + round + ".txt", text);
        put(bucket, std::string("gone-") + round + ".txt", "g1");
        put(bucket, std::string("gone-") + round + ".txt", "g2");
        ASSERT_EQ(server_->aws({"s3api", "delete-object", "--bucket", bucket, "--key",
                                std::string("gone-") + round + ".txt"})
                      .first,
                  0);
    }
    // Versions and delete markers the server keeps under the key.
    const auto versionsOf = [&](const std::string& key) {
        return server_
            ->aws({"s3api", "list-object-versions", "--bucket", bucket, "--prefix", key, "--query",
                   "length([Versions[], DeleteMarkers[]][])", "--output", "text"})
            .second;
    };
    ASSERT_EQ(versionsOf("gone-1.txt"), "3\n");
    HoldingProxy proxy(server_->endpoint());

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Two runs"), proxy.endpoint(), bucket, "plan-1.txt");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(runEventLoopUntil([&] { return toggleShown(); }, 20000));
    QTest::mouseClick(toggle(), Qt::LeftButton);
    auto* list = run.window->findChild<VersionsListView*>();
    ASSERT_NE(list, nullptr);
    VersionsOutlineView* outline = list->outline();
    VersionsOutlineModel* model = outline->outlineModel();
    NotificationManager& toasts = *run.session->browser().notificationManager();
    const auto toastTitle = [&](const QString& id) {
        for (const NotificationItem& item : toasts.notifications())
            if (item.id == id)
                return item.title;
        return QString();
    };
    const auto stopButton = [&](const QString& id) {
        QAbstractButton* shown = nullptr;
        for (QAbstractButton* button :
             run.window->findChildren<QAbstractButton*>(QStringLiteral("notification_cancel_") + id))
            if (button->isVisible())
                shown = button;
        return shown;
    };
    // The versions listing of one file, as a run reads it before it deletes anything.
    const auto listingOf = [](const std::string& key) -> HoldingProxy::Matcher {
        return [key](const HoldingProxy::Seen& seen) {
            return seen.method == "GET" && seen.hasQuery("versions") && seen.target.find(key) != std::string::npos;
        };
    };
    const auto confirmNextPrompt = [&] {
        answerNextDialog<VersionAlertDialog>(
            [](VersionAlertDialog* prompt) { QTest::mouseClick(prompt->confirmButton(), Qt::LeftButton); });
    };

    for (const bool cleanUpStillRuns : {false, true}) {
        SCOPED_TRACE(cleanUpStillRuns ? "Stop while the clean-up runs" : "Stop after the clean-up ended");
        const std::string round = cleanUpStillRuns ? "2" : "1";
        const std::string gone = "gone-" + round + ".txt";
        const std::string plan = "plan-" + round + ".txt";
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                return !run.session->browser().versions().isLoading() && model->groupIndex(gone).isValid() &&
                       model->groupIndex(plan).isValid();
            },
            20000));

        // 1. Delete the deleted file permanently; its first request waits at the server.
        const int purgeListing = proxy.hold(listingOf(gone));
        confirmNextPrompt();
        chooseFromContextMenu(outline, model->groupIndex(gone), outline, {QStringLiteral("Delete permanently\u2026")});
        ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(purgeListing) >= 1; }, 20000));

        // 2. Meanwhile delete the other file's old versions: that run ends, or waits at the server too.
        const int cleanUpListing = cleanUpStillRuns ? proxy.hold(listingOf(plan)) : 0;
        confirmNextPrompt();
        chooseFromContextMenu(outline, model->groupIndex(plan), outline, {QStringLiteral("Delete old versions\u2026")});
        if (cleanUpStillRuns)
            ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(cleanUpListing) >= 1; }, 20000));
        else
            ASSERT_TRUE(runEventLoopUntil(
                [&] { return toastTitle(QStringLiteral("versions-cleanup")) == QStringLiteral("Deleted 2 versions"); },
                20000))
                << toastTitle(QStringLiteral("versions-cleanup")).toStdString();

        // 3. Stop on the permanent delete's toast.
        QAbstractButton* stop = nullptr;
        ASSERT_TRUE(runEventLoopUntil([&] {
            stop = stopButton(QStringLiteral("versions-purge-deleted"));
            return stop != nullptr;
        }));
        QTest::mouseClick(stop, Qt::LeftButton);
        proxy.release(purgeListing);
        ASSERT_TRUE(runEventLoopUntil(
            [&] { return toastTitle(QStringLiteral("versions-purge-deleted")) == QStringLiteral("Delete stopped"); },
            20000))
            << toastTitle(QStringLiteral("versions-purge-deleted")).toStdString();
        if (cleanUpStillRuns) {
            EXPECT_EQ(toastTitle(QStringLiteral("versions-cleanup")), QStringLiteral("Deleting old versions"));
            proxy.release(cleanUpListing);
            ASSERT_TRUE(runEventLoopUntil(
                [&] { return toastTitle(QStringLiteral("versions-cleanup")) == QStringLiteral("Deleted 2 versions"); },
                20000))
                << toastTitle(QStringLiteral("versions-cleanup")).toStdString();
        }
        EXPECT_EQ(versionsOf(gone), "3\n");
        EXPECT_EQ(versionsOf(plan), "1\n");
    }
}

} // namespace
