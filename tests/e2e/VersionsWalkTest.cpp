// Versions as a person reaches them in the real main window: versioning turned on behind its prompt,
// a file written three times, the versions mode opened, and the first version restored from the
// inspector's versions section.

#include "app/inspector/FileVersionsSection.h"
#include "app/inspector/ObjectInspector.h"
#include "app/versions/VersionAlertDialog.h"
#include "app/versions/VersionBrowserModel.h"
#include "e2e/ConnectedBucketWalkTest.h"

#include <QToolButton>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class VersionsWalkTest : public ConnectedBucketWalkTest {};

TEST_F(VersionsWalkTest, TurnOnVersioningOverwriteTwiceAndRestoreTheFirstVersion) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-versions");
    ASSERT_EQ(server_->aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
    put(bucket, "plan.txt", "first draft");
    run.start();
    connectAndOpen(QStringLiteral("Versions walk"), server_->endpoint(), bucket, "plan.txt");
    S3ViewModel& browser = run.session->browser();

    // The prompt is the real one: its "Turn on" button is pressed.
    bool prompted = false;
    QTimer::singleShot(0, [&] {
        VersionAlertDialog* prompt = nullptr;
        runEventLoopUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<VersionAlertDialog*>(top); found && found->isVisible())
                    prompt = found;
            return prompt != nullptr;
        });
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->text(), QStringLiteral("Turn on versioning?"));
        prompted = true;
        prompt->confirmButton()->click();
    });
    auto turningOn = browser.changeBucketVersioning(*browser.selectedBucket.get(), *browser.currentDataSource.get(), true);
    ASSERT_TRUE(runEventLoopUntil([&] { return browser.isSelectedBucketVersioningEnabled(); }, 20000));
    EXPECT_TRUE(prompted);
    EXPECT_EQ(server_->aws({"s3api", "get-bucket-versioning", "--bucket", bucket, "--query", "Status", "--output", "text"})
                  .second,
              "Enabled\n");

    put(bucket, "plan.txt", "second draft");
    put(bucket, "plan.txt", "third draft");

    browser.toggleVersionsMode();
    VersionBrowserModel& versions = *browser.versionBrowser;
    ASSERT_TRUE(runEventLoopUntil([&] { return !versions.isLoading() && versions.loadedPageCount() >= 1; }, 20000));
    ASSERT_EQ(versions.groups().size(), 1u);
    ASSERT_EQ(versions.groups()[0].versions.size(), 3u);
    const S3ObjectVersion first = versions.groups()[0].versions.back();

    // The file's inspector: its versions section opened and the first version restored.
    click(table(), tableRow("plan.txt"));
    auto* inspector = run.window->findChild<FileInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    FileVersionsDisclosure* disclosure = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        ObjectInspector* page = inspector->objectInspector();
        disclosure = page ? page->versionsDisclosure() : nullptr;
        return disclosure != nullptr;
    }, 20000));
    if (!disclosure->isExpanded())
        QTest::mouseClick(disclosure->toggle(), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] {
        return disclosure->section() && !disclosure->section()->isLoading() && disclosure->section()->versions().size() == 3;
    }, 20000));
    QPushButton* restore = disclosure->section()->findChild<QPushButton*>(
        QStringLiteral("fileDetailRestoreVersion_") + QString::fromStdString(first.versionId));
    ASSERT_NE(restore, nullptr);
    QTest::mouseClick(restore, Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] {
        return disclosure->section() && !disclosure->section()->busyVersionId() &&
               disclosure->section()->versions().size() == 4;
    }, 20000));
    EXPECT_EQ(serverBody(bucket, "plan.txt"), "first draft");
    // The versions mode shows the new history too.
    ASSERT_TRUE(runEventLoopUntil([&] {
        return !versions.isLoading() && !versions.groups().empty() && versions.groups()[0].versions.size() == 4;
    }, 20000));
}

} // namespace
