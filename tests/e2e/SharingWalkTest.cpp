// A person shares files from the real main window: a link of a preset lifetime from the file's menu,
// a link of a chosen lifetime through the dialog (a choice beyond seven days refused), an object URL,
// and the history of the links made. Each link is fetched with an HTTP client. Setting
// FERROWYN_SHARING_SCREENSHOTS to a folder saves pictures of the dialog and of the history there.

#include "app/services/AppSettingsManager.h"
#include "app/sharing/views/PresignedURLDialog.h"
#include "app/sharing/views/SharedLinksSettingsView.h"
#include "e2e/ConnectedBucketWalkTest.h"
#include "support/CurlFetch.h"

#include <QClipboard>
#include <QToolButton>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

// The server does not check signatures: moto's signature mode answers every presigned link with a 500.
class SharingWalkTest : public ConnectedBucketWalkTest {
protected:
    SharingWalkTest() {
        picturesVariable_ = "FERROWYN_SHARING_SCREENSHOTS";
        picturePattern_ = "%2";
        grabScreen_ = false;
    }

    QString clipboard() { return QGuiApplication::clipboard()->text(); }
};

} // namespace

TEST_F(SharingWalkTest, CopyLinksOfAFileFetchThemAndFindThemInTheHistory) {
    const std::string bucket = S3TestServer::uniqueBucketName("sharing");
    addBucket(bucket);
    const QString local = QString::fromStdString(TempHome::current()->path()) + QStringLiteral("/walk.txt");
    {
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the walk's bytes");
    }
    ASSERT_EQ(server_->aws({"s3api", "put-object", "--bucket", bucket, "--key", "a b+c.txt", "--body",
                            local.toStdString()}).first,
              0);
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Local server"), server_->endpoint(), bucket, "a b+c.txt");
    if (HasFatalFailure())
        return;

    // 1. A link valid for an hour, from the file's menu.
    QGuiApplication::clipboard()->clear();
    chooseFromContextMenu(table(), tableRow("a b+c.txt"), table(), {"Share link", "1 hour"});
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return toastTitles().contains(QStringLiteral("Share URL copied (valid for 1 hour)")); }))
        << toastTitles().join(" | ").toStdString();
    const QString hourLink = clipboard();
    EXPECT_TRUE(hourLink.contains(QStringLiteral("X-Amz-Expires=3600"))) << hourLink.toStdString();
    EXPECT_EQ(fetchWithCurl(hourLink.toStdString()), "the walk's bytes");

    // 2. A link of a chosen lifetime: more than seven days is refused, two days is made.
    chooseFromContextMenu(table(), tableRow("a b+c.txt"), table(), {"Share link", "Custom duration..."});
    PresignedURLDialog* dialog = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        dialog = visibleChild<PresignedURLDialog>(run.window);
        return dialog != nullptr;
    }));
    auto* field = child<QLineEdit>(dialog, "presignedURLDurationField");
    auto* unit = child<QComboBox>(dialog, "presignedURLUnitPicker");
    auto* copy = child<QPushButton>(dialog, "presignedURLCopyButton");
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("8"));
    choose(unit, QStringLiteral("Days"));
    EXPECT_TRUE(child<QWidget>(dialog, "presignedURLSevenDayWarning")->isVisible());
    EXPECT_FALSE(copy->isEnabled());
    picture("presigned-link-dialog-warning", dialog);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("2"));
    EXPECT_FALSE(child<QWidget>(dialog, "presignedURLSevenDayWarning")->isVisible());
    picture("presigned-link-dialog", dialog);
    QPointer<PresignedURLDialog> open(dialog);
    QTest::mouseClick(copy, Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return !open || !open->isVisible(); }));
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return toastTitles().contains(QStringLiteral("Share URL copied (valid for 2 days)")); }))
        << toastTitles().join(" | ").toStdString();
    const QString daysLink = clipboard();
    EXPECT_TRUE(daysLink.contains(QStringLiteral("X-Amz-Expires=172800"))) << daysLink.toStdString();
    EXPECT_EQ(fetchWithCurl(daysLink.toStdString()), "the walk's bytes");
    EXPECT_EQ(visibleChild<PresignedURLDialog>(run.window), nullptr);

    // 3. The plain URL and the file name.
    chooseFromContextMenu(table(), tableRow("a b+c.txt"), table(), {"Copy", "Copy URL"});
    EXPECT_EQ(clipboard(), QString::fromStdString(server_->endpoint() + "/" + bucket + "/a%20b+c.txt"));
    chooseFromContextMenu(table(), tableRow("a b+c.txt"), table(), {"Copy", "Copy file name"});
    EXPECT_EQ(clipboard(), QStringLiteral("a b+c.txt"));

    // 4. The history lists both links, newest first; a link is copied again from it.
    chooseFromContextMenu(table(), tableRow("a b+c.txt"), table(), {"Share link", "View history"});
    SharedLinksSettingsView* history = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        QWidget* settings = run.app->settingsWindow();
        history = settings ? settings->findChild<SharedLinksSettingsView*>() : nullptr;
        return history && history->isVisible();
    }));
    const auto rows = history->rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->link().url, daysLink.toStdString());
    EXPECT_EQ(rows[1]->link().url, hourLink.toStdString());
    picture("shared-links-history", history);
    QTest::mouseClick(rows[1]->findChild<QToolButton*>(QStringLiteral("copySharedLinkButton")), Qt::LeftButton);
    EXPECT_EQ(clipboard(), hourLink);
    EXPECT_EQ(fetchWithCurl(clipboard().toStdString()), "the walk's bytes");
    // Kept with the settings.
    EXPECT_EQ(run.app->settingsManager().settings().sharedLinks.size(), 2u);
    run.app->settingsWindow()->close();
}
