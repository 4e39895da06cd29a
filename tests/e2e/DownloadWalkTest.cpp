// A person downloads through the real main window: a folder from the file list's menu into a folder
// chosen in the panel, and a whole bucket as one zip archive from the sidebar's bucket menu. Against
// the local S3 server, in a private keyring and a temporary home. Setting FERROWYN_WALK_SCREENSHOTS to
// a folder records the walk there as numbered pictures.

#include "e2e/ConnectedBucketWalkTest.h"
#include "support/ZipEntries.h"

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

namespace fs = std::filesystem;

class DownloadWalkTest : public ConnectedBucketWalkTest {
protected:
    DownloadWalkTest() { picturePattern_ = "download-%1-%2"; }

    void SetUp() override {
        ConnectedBucketWalkTest::SetUp();
        root = fs::path(TempHome::current()->path()) / ("download-walk-" + core::Uuid::random().toString());
        fs::create_directories(root);
    }

    // Between the window and the server, so a step can hold an answer while the person looks.
    std::unique_ptr<HoldingProxy> proxy = std::make_unique<HoldingProxy>(server_->endpoint());
    fs::path root;
};

TEST_F(DownloadWalkTest, AFolderToAChosenFolderAndTheBucketAsAZip) {
    // The bucket: a folder of nested files and a file beside it, put there by the independent client.
    const std::string bucket = S3TestServer::uniqueBucketName("walk-dl");
    addBucket(bucket);
    const fs::path source = root / "source";
    const std::map<std::string, std::string> contents{
        {"reports/q1.csv", "quarter,total\n1,100\n"},
        {"reports/2024/summary.txt", std::string(300000, 's')},
        {"reports/2024/charts/c.bin", std::string("\x00\x01\x02\xff", 4)},
        {"readme.md", "# walk\n"},
    };
    for (const auto& [key, bytes] : contents) {
        fs::create_directories((source / key).parent_path());
        std::ofstream(source / key, std::ios::binary) << bytes;
    }
    ASSERT_EQ(
        server_
            ->aws({"s3", "cp", "--recursive", "--only-show-errors", source.string(), "s3://" + bucket + "/"})
            .first,
        0);
    // What the server holds, read back with the independent client.
    const fs::path serverCopy = root / "server-copy";
    ASSERT_EQ(server_
                  ->aws({"s3", "cp", "--recursive", "--only-show-errors", "s3://" + bucket + "/",
                         serverCopy.string()})
                  .first,
              0);
    const std::map<std::string, std::string> onServer = filesBelow(serverCopy);
    ASSERT_EQ(onServer.size(), contents.size());

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Local server"), proxy->endpoint(), bucket, "reports/");
    const QModelIndex bucketRow = this->bucketRow(bucket);

    // 1. The folder "reports" from the file list's menu, into a folder chosen in the panel.
    const fs::path chosen = root / "chosen";
    fs::create_directories(chosen);
    answerNextFilePanel(chosen, "folder-panel");
    const int held = proxy->hold([](const HoldingProxy::Seen& seen) {
        return seen.method == "GET" && seen.path().ends_with("/reports/2024/summary.txt");
    });
    chooseFromContextMenu(table(), tableRow("reports/"), table(),
                          QStringList{QStringLiteral("Download 3 files")});
    // While one file is on its way the progress toast counts the files and offers to cancel.
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(held) == 1; }, 20000));
    runEventLoop(200);
    bool progressShown = false;
    for (const NotificationItem& item : run.session->browser().notificationManager()->notifications())
        if (item.type == NotificationType::progress && item.title == QLatin1String("Downloading 3 files")) {
            progressShown = true;
            EXPECT_TRUE(item.onCancel != nullptr);
        }
    EXPECT_TRUE(progressShown);
    picture("folder-progress");
    proxy->release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return toastShown(QStringLiteral("Files downloaded")); }, 30000));
    picture("folder-downloaded");
    std::map<std::string, std::string> expectedFolder;
    for (const auto& [path, bytes] : onServer)
        if (path.starts_with("reports/"))
            expectedFolder[path] = bytes;
    EXPECT_EQ(filesBelow(chosen), expectedFolder);
    EXPECT_EQ(panelTitles_, std::vector<std::string>{"Choose download destination"});

    // 2. Open "readme.md": the confirmation comes first; Cancel opens nothing.
    std::vector<std::string> alertTexts;
    auto* poll = new QTimer(run.window);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* alert = qobject_cast<QMessageBox*>(widget);
            if (!alert || !alert->isVisible() || alert->text() != QLatin1String("Open file"))
                continue;
            poll->stop();
            poll->deleteLater();
            alertTexts.push_back(alert->informativeText().toStdString());
            EXPECT_NE(alert->checkBox(), nullptr);
            if (alert->checkBox()) {
                EXPECT_EQ(alert->checkBox()->text(), QStringLiteral("Do not show this message again"));
            }
            picture("open-confirmation", alert);
            QAbstractButton* cancel = nullptr;
            for (QAbstractButton* button : alert->buttons())
                if (button->text() == QLatin1String("Cancel"))
                    cancel = button;
            EXPECT_NE(cancel, nullptr);
            if (cancel)
                QTest::mouseClick(cancel, Qt::LeftButton);
            else
                alert->reject();
            return;
        }
    });
    poll->start();
    chooseFromContextMenu(table(), tableRow("readme.md"), table(), QStringList{QStringLiteral("Open")});
    ASSERT_TRUE(runEventLoopUntil([&] { return !alertTexts.empty(); }, 10000));
    runEventLoop(200);
    EXPECT_FALSE(toastShown(QStringLiteral("File downloaded")));
    EXPECT_FALSE(toastShown(QStringLiteral("File opened")));

    // 3. The whole bucket as one zip archive, from the sidebar's bucket menu.
    const fs::path zipFile = root / "saved" / (bucket + ".zip");
    fs::create_directories(zipFile.parent_path());
    answerNextFilePanel(zipFile, "zip-save-panel");
    chooseFromContextMenu(sidebar()->treeView(), bucketRow, sidebar(),
                          QStringList{QStringLiteral("Download"), QStringLiteral("As zip")});
    ASSERT_TRUE(runEventLoopUntil([&] { return toastShown(QStringLiteral("Bucket downloaded")); }, 30000));
    picture("bucket-zipped");
    EXPECT_EQ(panelTitles_.back(), "Save zip file");

    std::map<std::string, std::string> expectedArchive;
    for (const auto& [path, bytes] : onServer)
        expectedArchive[bucket + "/" + path] = bytes;
    EXPECT_EQ(zipEntries(zipFile), expectedArchive);
    EXPECT_FALSE(run.session->browser().hasActiveDownloads());
}

TEST_F(DownloadWalkTest, ABucketAsAFolderTheQuitPromptAndCancelFromTheToast) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-dl-cancel");
    addBucket(bucket);
    const fs::path source = root / "source";
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        fs::create_directories(source);
        std::ofstream(source / name, std::ios::binary) << "contents of " << name;
    }
    ASSERT_EQ(
        server_
            ->aws({"s3", "cp", "--recursive", "--only-show-errors", source.string(), "s3://" + bucket + "/"})
            .first,
        0);
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Local server"), proxy->endpoint(), bucket, "a.txt");
    S3ViewModel& browser = run.session->browser();

    // 1. "Download > As folder" from the sidebar's bucket menu, one file held on its way.
    const fs::path chosen = root / "as-folder";
    fs::create_directories(chosen);
    answerNextFilePanel(chosen, "bucket-folder-panel");
    const int held = proxy->hold([](const HoldingProxy::Seen& seen) {
        return seen.method == "GET" && seen.path().ends_with("/b.txt");
    });
    chooseFromContextMenu(sidebar()->treeView(), bucketRow(bucket), sidebar(),
                          QStringList{QStringLiteral("Download"), QStringLiteral("As folder")});
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(held) == 1; }, 20000));
    picture("bucket-folder-progress");

    // 2. Quit while it runs: the prompt says what happens; Cancel keeps the download going.
    run.app->requestQuit();
    QMessageBox* prompt = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        prompt = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->objectName() == QLatin1String("quitConfirmation") && box->isVisible())
                prompt = box;
        return prompt != nullptr;
    }, 10000));
    EXPECT_EQ(prompt->informativeText(), QStringLiteral("If you quit now, the download will be cancelled."));
    picture("quit-prompt", prompt);
    QAbstractButton* keep = nullptr;
    for (QAbstractButton* button : prompt->buttons())
        if (button->text() == QLatin1String("Cancel"))
            keep = button;
    ASSERT_NE(keep, nullptr);
    QTest::mouseClick(keep, Qt::LeftButton);
    runEventLoop(100);
    EXPECT_TRUE(browser.hasActiveDownloads());

    // 3. Cancel from the download's toast.
    const QString cancelName = QStringLiteral("notification_cancel_bucket-") + QString::fromStdString(bucket);
    QAbstractButton* cancel = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        for (QWidget* widget : QApplication::allWidgets())
            if (widget->objectName() == cancelName && widget->isVisible())
                cancel = qobject_cast<QAbstractButton*>(widget);
        return cancel != nullptr;
    }, 10000));
    QTest::mouseClick(cancel, Qt::LeftButton);
    proxy->release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.hasActiveDownloads(); }, 20000));
    ASSERT_TRUE(runEventLoopUntil([&] { return toastShown(QStringLiteral("Download cancelled")); }, 10000));
    picture("bucket-folder-cancelled");
    EXPECT_FALSE(toastShown(QStringLiteral("Bucket downloaded")));
    // What was written is whole; the held file never arrived.
    for (const auto& [path, bytes] : filesBelow(chosen / bucket))
        EXPECT_EQ(bytes, "contents of " + path) << path;
    EXPECT_FALSE(fs::exists(chosen / bucket / "b.txt"));
}

} // namespace
