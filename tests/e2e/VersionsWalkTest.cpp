// Versions as a person reaches them in the real main window: versioning turned on behind its prompt,
// a file written three times, the versions mode opened, and the first version restored from the
// inspector's versions section.

#include "app/inspector/FileVersionsSection.h"
#include "app/inspector/ObjectInspector.h"
#include "app/versions/views/VersionAlertDialog.h"
#include "app/versions/VersionBrowserModel.h"
#include "e2e/ConnectedBucketWalkTest.h"

#include <QToolButton>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class VersionsWalkTest : public ConnectedBucketWalkTest {};

// Chosen from another bucket's menu while one is shown: the prompt and the toast name the bucket the
// menu belongs to, and only that bucket changes.
TEST_F(VersionsWalkTest, ThePromptAndTheToastNameTheBucketOfTheMenuNotTheShownOne) {
    const std::string shown = S3TestServer::uniqueBucketName("scratch");
    const std::string other = S3TestServer::uniqueBucketName("docs");
    addBucket(shown);
    addBucket(other);
    put(shown, "a.txt", "a");
    put(other, "b.txt", "b");
    run.start();
    connectAndOpen(QStringLiteral("Named prompts"), server_->endpoint(), shown, "a.txt");

    QString asked;
    answerNextDialog<VersionAlertDialog>([&](VersionAlertDialog* prompt) {
        asked = prompt->text();
        QTest::mouseClick(prompt->confirmButton(), Qt::LeftButton);
    });
    chooseFromContextMenu(sidebar()->treeView(), bucketRow(other), sidebar(),
                          {QStringLiteral("Versioning"), QStringLiteral("Turn on\u2026")});
    const QString toast =
        QStringLiteral("Versioning turned on for \u201c%1\u201d").arg(QString::fromStdString(other));
    ASSERT_TRUE(runEventLoopUntil([&] { return toastShown(toast); }, 20000))
        << toastTitles().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(asked,
              QStringLiteral("Turn on versioning for \u201c%1\u201d?").arg(QString::fromStdString(other)));
    const auto status = [&](const std::string& bucket) {
        return server_
            ->aws({"s3api", "get-bucket-versioning", "--bucket", bucket, "--query", "Status", "--output",
                   "text"})
            .second;
    };
    EXPECT_EQ(status(other), "Enabled\n");
    EXPECT_EQ(status(shown), "None\n");
}

TEST_F(VersionsWalkTest, TurnOnVersioningOverwriteTwiceAndRestoreTheFirstVersion) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-versions");
    addBucket(bucket);
    put(bucket, "plan.txt", "first draft");
    run.start();
    connectAndOpen(QStringLiteral("Versions walk"), server_->endpoint(), bucket, "plan.txt");
    S3ViewModel& browser = run.session->browser();

    // From the bucket's menu; the prompt is the real one: its "Turn on" button is pressed.
    turnOnVersioningFromMenu(bucket);

    // The bucket menu's "Auto-delete old versions..." opens the rule's prompt; "Turn on" writes the
    // rule to the bucket. No help page is set, so the prompt has no help button.
    bool ruleAsked = false;
    answerNextDialog<VersionAlertDialog>([&](VersionAlertDialog* prompt) {
        EXPECT_EQ(prompt->text(), QStringLiteral("Auto-delete old versions"));
        EXPECT_EQ(prompt->helpButton(), nullptr);
        ruleAsked = true;
        QTest::mouseClick(prompt->confirmButton(), Qt::LeftButton);
    });
    chooseFromContextMenu(sidebar()->treeView(), bucketRow(bucket), sidebar(),
                          {QStringLiteral("Versioning"), QStringLiteral("Auto-delete old versions\u2026")});
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            return ruleAsked &&
                   server_->aws({"s3api", "get-bucket-lifecycle-configuration", "--bucket", bucket}).first == 0;
        },
        20000));
    EXPECT_NE(server_->aws({"s3api", "get-bucket-lifecycle-configuration", "--bucket", bucket})
                  .second.find("NoncurrentVersionExpiration"),
              std::string::npos);

    put(bucket, "plan.txt", "second draft");
    put(bucket, "plan.txt", "third draft");

    // The toolbar's Versions toggle, shown now that the bucket keeps versions.
    QToolButton* toggle = nullptr;
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            toggle = run.window->findChild<QToolButton*>(QStringLiteral("showVersionsToggle"));
            return toggle && toggle->isVisible();
        },
        20000));
    QTest::mouseClick(toggle, Qt::LeftButton);
    VersionBrowserModel& versions = browser.versions();
    ASSERT_TRUE(runEventLoopUntil([&] { return !versions.isLoading() && versions.loadedPageCount() >= 1; }, 20000));
    ASSERT_EQ(versions.groups().size(), 1u);
    ASSERT_EQ(versions.groups()[0].versions.size(), 3u);
    const S3ObjectVersion first = versions.groups()[0].versions.back();

    // The file's inspector: its versions section opened and the first version restored.
    click(table(), tableRow("plan.txt"));
    FileVersionsDisclosure* disclosure = openVersionsSection(3);
    restoreVersion(disclosure, first.versionId);
    EXPECT_EQ(serverBody(bucket, "plan.txt"), "first draft");
    // The versions mode shows the new history too.
    ASSERT_TRUE(runEventLoopUntil([&] {
        return !versions.isLoading() && !versions.groups().empty() && versions.groups()[0].versions.size() == 4;
    }, 20000));
}

} // namespace
