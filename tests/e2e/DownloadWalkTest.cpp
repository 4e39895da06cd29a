// A person downloads through the real main window: a folder from the file list's menu into a folder
// chosen in the panel, and a whole bucket as one zip archive from the sidebar's bucket menu. Against
// the local S3 server, in a private keyring and a temporary home. Setting FERROWYN_WALK_SCREENSHOTS to
// a folder records the walk there as numbered pictures.

#include "app/browser/S3ViewModel.h"
#include "app/connections/ConnectDialog.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/services/NotificationManager.h"
#include "app/shell/BrowserSession.h"
#include "app/shell/MainWindow.h"
#include "app/shell/ShellIcons.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "e2e/WindowTestSupport.h"
#include "services/GuiTestApplication.h"
#include "support/HoldingProxy.h"
#include "support/KeyringSession.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"
#include "support/ZipEntries.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().lexically_relative(folder).generic_string()] =
                std::string(std::istreambuf_iterator<char>(in), {});
        }
    return files;
}

class DownloadWalkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = S3TestServer::start(S3TestServer::Mode::open);
        KeyringSession::ensureStarted();
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        ASSERT_NE(guiApplication(), nullptr);
        QApplication::setOrganizationName(QStringLiteral("Ferrowyn"));
        QApplication::setApplicationName(QStringLiteral("Ferrowyn"));
        ShellIcons::installFallbackTheme();
        root = fs::path(TempHome::current()->path()) / ("download-walk-" + core::Uuid::random().toString());
        fs::create_directories(root);
    }
    void TearDown() override {
        run.quit();
        runEventLoopUntil([] { return TimeLimitedStepThreads::instance().idle(); }, 30000);
        QCoreApplication::processEvents();
        flushDeferredDeletes();
    }

    void picture(const char* name) {
        const QString folder = qEnvironmentVariable("FERROWYN_WALK_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        runEventLoop(300);
        QDir().mkpath(folder);
        QPixmap pixmap;
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            pixmap = QGuiApplication::primaryScreen()->grabWindow(0);
        else
            pixmap = run.window->grab();
        const QString file = QStringLiteral("%1/download-%2-%3.png")
                                 .arg(folder)
                                 .arg(++pictureNumber_, 2, 10, QChar('0'))
                                 .arg(name);
        EXPECT_TRUE(pixmap.save(file)) << file.toStdString();
    }

    SidebarView* sidebar() { return child<SidebarView>(run.window, "sidebar"); }
    QModelIndex sidebarRow(const QString& identifier) {
        SidebarView* view = sidebar();
        return view ? findRow(*view->treeView()->model(), SidebarModel::IdentifierRole, identifier)
                    : QModelIndex();
    }
    FileTableView* table() { return run.window->findChild<FileTableView*>(); }
    QModelIndex tableRow(const std::string& key) {
        return findRow(*table()->model(), FileTableModel::KeyRole, QString::fromStdString(key));
    }

    // Adds the server as a connection through the sheet, as a person fills it in.
    void addConnection(const std::string& bucket) {
        QTest::mouseClick(child<QPushButton>(run.window, "addConnectionButton"), Qt::LeftButton);
        ConnectDialog* dialog = nullptr;
        ASSERT_TRUE(runEventLoopUntil([&] {
            for (ConnectDialog* open : run.window->findChildren<ConnectDialog*>())
                if (open->isVisible())
                    dialog = open;
            return dialog != nullptr;
        }));
        QTest::keyClicks(child<QLineEdit>(dialog, "connectionNameField"), QStringLiteral("Local server"));
        choose(child<QComboBox>(dialog, "providerPicker"), QStringLiteral("Other"));
        QTest::keyClicks(child<QLineEdit>(dialog, "endpointField"),
                         QString::fromStdString(proxy->endpoint()));
        QTest::keyClicks(child<QLineEdit>(dialog, "accessKeyField"),
                         QString::fromStdString(server_->accessKeyId()));
        QTest::keyClicks(child<QLineEdit>(dialog, "secretKeyField"),
                         QString::fromStdString("walk-" + core::Uuid::random().toString()));
        choose(child<QComboBox>(dialog, "regionPicker"), QString::fromStdString(server_->region()));
        QPointer<ConnectDialog> saving(dialog);
        QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
        ASSERT_TRUE(runEventLoopUntil([&] { return !saving || !saving->isVisible(); }, 20000));
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                return sidebarRow(QStringLiteral("bucketRow_") + QString::fromStdString(bucket)).isValid();
            },
            20000));
    }

    // Answers the next file panel: types the path into its name field and presses its accept button.
    void answerNextFilePanel(const fs::path& path, const char* pictureName) {
        auto* poll = new QTimer(run.window);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, path, pictureName] {
            QFileDialog* panel = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* candidate = qobject_cast<QFileDialog*>(widget); candidate && candidate->isVisible())
                    panel = candidate;
            if (!panel)
                return;
            poll->stop();
            poll->deleteLater();
            panelTitles.push_back(panel->windowTitle().toStdString());
            auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(path.string()));
            if (pictureName)
                picturePanel(panel, pictureName);
            auto* buttons = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            ASSERT_NE(buttons, nullptr);
            QPushButton* accept = nullptr;
            for (QAbstractButton* button : buttons->buttons())
                if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                    accept = qobject_cast<QPushButton*>(button);
            ASSERT_NE(accept, nullptr);
            QTest::mouseClick(accept, Qt::LeftButton);
        });
        poll->start();
    }
    void picturePanel(QWidget* panel, const char* name) {
        const QString folder = qEnvironmentVariable("FERROWYN_WALK_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        panel->grab().save(QStringLiteral("%1/download-%2-%3.png")
                               .arg(folder)
                               .arg(++pictureNumber_, 2, 10, QChar('0'))
                               .arg(name));
    }

    bool toastShown(const QString& title) {
        for (const NotificationItem& item : run.session->browser().notificationManager->notifications())
            if (item.title == title)
                return true;
        return false;
    }

    static std::unique_ptr<S3TestServer> server_;
    // Between the window and the server, so a step can hold an answer while the person looks.
    std::unique_ptr<HoldingProxy> proxy = std::make_unique<HoldingProxy>(server_->endpoint());
    fs::path root;
    RunningApp run;
    std::vector<std::string> panelTitles;
    int pictureNumber_ = 0;
};

std::unique_ptr<S3TestServer> DownloadWalkTest::server_;

TEST_F(DownloadWalkTest, AFolderToAChosenFolderAndTheBucketAsAZip) {
    // The bucket: a folder of nested files and a file beside it, put there by the independent client.
    const std::string bucket = S3TestServer::uniqueBucketName("walk-dl");
    ASSERT_EQ(server_->aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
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
    addConnection(bucket);
    const QModelIndex bucketRow = sidebarRow(QStringLiteral("bucketRow_") + QString::fromStdString(bucket));
    QTest::mouseClick(sidebar()->treeView()->viewport(), Qt::LeftButton, {},
                      sidebar()->treeView()->visualRect(bucketRow).center());
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("reports/").isValid(); }, 20000));
    ASSERT_TRUE(runEventLoopUntil([&] { return !run.session->browser().isLoadingObjects.get(); }, 20000));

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
    for (const NotificationItem& item : run.session->browser().notificationManager->notifications())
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
    EXPECT_EQ(panelTitles, std::vector<std::string>{"Choose download destination"});

    // 2. Open "readme.md": the confirmation comes first; Cancel opens nothing.
    std::vector<std::string> alertTexts;
    auto* poll = new QTimer(run.window);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* alert = qobject_cast<QMessageBox*>(widget);
            if (!alert || !alert->isVisible() || alert->text() != QLatin1String("Open File"))
                continue;
            poll->stop();
            poll->deleteLater();
            alertTexts.push_back(alert->informativeText().toStdString());
            EXPECT_NE(alert->checkBox(), nullptr);
            if (alert->checkBox())
                EXPECT_EQ(alert->checkBox()->text(), QStringLiteral("Do not show this message again"));
            picturePanel(alert, "open-confirmation");
            QTest::mouseClick(alert->button(QMessageBox::Cancel), Qt::LeftButton);
            return;
        }
    });
    poll->start();
    chooseFromContextMenu(table(), tableRow("readme.md"), table(), QStringList{QStringLiteral("Open")});
    ASSERT_TRUE(runEventLoopUntil([&] { return !alertTexts.empty(); }, 10000));
    runEventLoop(200);
    EXPECT_FALSE(toastShown(QStringLiteral("File downloaded")));

    // 3. The whole bucket as one zip archive, from the sidebar's bucket menu.
    const fs::path zipFile = root / "saved" / (bucket + ".zip");
    fs::create_directories(zipFile.parent_path());
    answerNextFilePanel(zipFile, "zip-save-panel");
    chooseFromContextMenu(sidebar()->treeView(), bucketRow, sidebar(),
                          QStringList{QStringLiteral("Download"), QStringLiteral("As zip")});
    ASSERT_TRUE(runEventLoopUntil([&] { return toastShown(QStringLiteral("Bucket downloaded")); }, 30000));
    picture("bucket-zipped");
    EXPECT_EQ(panelTitles.back(), "Save zip file");

    std::map<std::string, std::string> expectedArchive;
    for (const auto& [path, bytes] : onServer)
        expectedArchive[bucket + "/" + path] = bytes;
    EXPECT_EQ(zipEntries(zipFile), expectedArchive);
    EXPECT_FALSE(run.session->browser().hasActiveDownloads());
}

} // namespace
