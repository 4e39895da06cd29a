// A person previews files in the real main window against the local S3 server: an image and a text
// beside the list, then the Preview command's window for a PDF, opened with its shortcut.

#include "app/browser/S3ViewModel.h"
#include "app/connections/ConnectDialog.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/filelist/QuickLookPanel.h"
#include "app/preview/FilePreviewContent.h"
#include "app/preview/QuickLookCopies.h"
#include "app/preview/QuickLookPreview.h"
#include "app/shell/ShellIcons.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "app/storage/S3Service.h"
#include "e2e/WindowTestSupport.h"
#include "preview/PreviewSamples.h"
#include "support/HoldingProxy.h"
#include "support/KeyringSession.h"
#include "support/S3TestCredentials.h"
#include "support/S3TestServer.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class PreviewWalkTest : public ::testing::Test {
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
    }
    void TearDown() override {
        run.quit();
        runEventLoopUntil([] { return TimeLimitedStepThreads::instance().idle(); }, 30000);
        QCoreApplication::processEvents();
        flushDeferredDeletes();
    }

    QModelIndex sidebarRow(const QString& identifier) {
        auto* view = child<SidebarView>(run.window, "sidebar");
        return view ? findRow(*view->treeView()->model(), SidebarModel::IdentifierRole, identifier)
                    : QModelIndex();
    }
    FileTableView* table() { return run.window->findChild<FileTableView*>(); }
    QModelIndex tableRow(const std::string& key) {
        return findRow(*table()->model(), FileTableModel::KeyRole, QString::fromStdString(key));
    }
    void clickRow(QTreeView* view, const QModelIndex& index) {
        ASSERT_TRUE(index.isValid());
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }
    void connectAndOpen(const std::string& bucket, const std::string& firstKey, const std::string& endpoint) {
        auto* empty = run.window->findChild<QPushButton*>(QStringLiteral("addConnectionButton"));
        QAbstractButton* button = empty && empty->isVisible()
                                      ? static_cast<QAbstractButton*>(empty)
                                      : child<QAbstractButton>(run.window, "addConnectionFooterButton");
        QTest::mouseClick(button, Qt::LeftButton);
        ConnectDialog* dialog = nullptr;
        ASSERT_TRUE(runEventLoopUntil([&] {
            for (auto* d : run.window->findChildren<ConnectDialog*>())
                if (d->isVisible())
                    dialog = d;
            return dialog != nullptr;
        }));
        QTest::keyClicks(child<QLineEdit>(dialog, "connectionNameField"), QStringLiteral("Previews"));
        choose(child<QComboBox>(dialog, "providerPicker"), QStringLiteral("Other"));
        QTest::keyClicks(child<QLineEdit>(dialog, "endpointField"), QString::fromStdString(endpoint));
        QTest::keyClicks(child<QLineEdit>(dialog, "accessKeyField"),
                         QString::fromStdString(server_->accessKeyId()));
        QTest::keyClicks(child<QLineEdit>(dialog, "secretKeyField"),
                         QString::fromStdString("walk-" + core::Uuid::random().toString()));
        choose(child<QComboBox>(dialog, "regionPicker"), QString::fromStdString(server_->region()));
        QPointer<ConnectDialog> saving(dialog);
        QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
        ASSERT_TRUE(runEventLoopUntil([&] { return !saving || !saving->isVisible(); }, 20000));
        const QString row = QStringLiteral("bucketRow_") + QString::fromStdString(bucket);
        ASSERT_TRUE(runEventLoopUntil([&] { return sidebarRow(row).isValid(); }, 20000));
        clickRow(child<SidebarView>(run.window, "sidebar")->treeView(), sidebarRow(row));
        ASSERT_TRUE(runEventLoopUntil([&] { return tableRow(firstKey).isValid(); }, 30000));
    }
    void picture(const char* name) {
        const QString folder = qEnvironmentVariable("FERROWYN_PREVIEW_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        runEventLoop(300);
        QDir().mkpath(folder);
        QPixmap pixmap = QGuiApplication::platformName() == QLatin1String("xcb")
                             ? QGuiApplication::primaryScreen()->grabWindow(0)
                             : run.window->grab();
        EXPECT_TRUE(pixmap.save(QStringLiteral("%1/%2.png").arg(folder, QLatin1String(name))));
    }
    void doubleClickFolder(const std::string& folder, const std::string& firstKey) {
        FileTableView* view = table();
        const QModelIndex index = tableRow(folder);
        ASSERT_TRUE(index.isValid());
        view->scrollTo(index);
        QWindow* window = run.window->windowHandle();
        const QPoint point = view->viewport()->mapTo(run.window, view->visualRect(index).center());
        QTest::mousePress(window, Qt::LeftButton, {}, point);
        QTest::mouseRelease(window, Qt::LeftButton, {}, point);
        QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
        QTest::mousePress(window, Qt::LeftButton, {}, point);
        QTest::mouseRelease(window, Qt::LeftButton, {}, point);
        ASSERT_TRUE(runEventLoopUntil([&] { return tableRow(firstKey).isValid(); }, 20000));
    }
    FilePreviewContent* pane() { return run.window->findChild<FilePreviewContent*>(); }
    bool paneShows(const char* state) {
        FilePreviewContent* p = pane();
        return p && p->isVisible() && p->shownState() == QLatin1String(state);
    }

    static std::unique_ptr<S3TestServer> server_;
    RunningApp run;
};

std::unique_ptr<S3TestServer> PreviewWalkTest::server_;

TEST_F(PreviewWalkTest, ImageTextAndTheModalPreviewOfAPdf) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-preview");
    ASSERT_EQ(server_->aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
    {
        S3Service service(credentialsFor(*server_));
        service.uploadFile(samples::str(samples::png(640, 400)), "beach.png", bucket, "image/png");
        service.uploadFile("Packing list\n- towel\n- sun cream\n", "notes.txt", bucket, "text/plain");
        service.uploadFile(samples::str(samples::pdf(2)), "report.pdf", bucket, "application/pdf");
        service.uploadFile("PK\x05\x06" + std::string(18, '\0'), "backup.zip", bucket, std::nullopt);
        service.uploadFile(samples::str(samples::png().left(40)), "broken.png", bucket, "image/png");
        for (int i = 0; i < 20; ++i)
            service.uploadFile("page " + std::to_string(i),
                               QStringLiteral("pages/p%1.txt").arg(i, 2, 10, QChar('0')).toStdString(),
                               bucket, "text/plain");
    }
    // The window reaches the server through a proxy that can slow every answer down.
    HoldingProxy proxy(server_->endpoint());
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(bucket, "beach.png", proxy.endpoint());
    FileTableView* rows = table();

    // 1. Select an image: it shows beside the list.
    clickRow(rows, tableRow("beach.png"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("image"); }, 20000));
    EXPECT_EQ(pane()->image().size(), QSize(640, 400));
    auto* split = child<QWidget>(run.window, "previewSplit");
    EXPECT_TRUE(pane()->window() == run.window && split->isVisible());
    picture("pane-image");

    // 2. Select a text: its text shows.
    clickRow(rows, tableRow("notes.txt"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("text"); }, 20000));
    EXPECT_EQ(pane()->textContent(), QStringLiteral("Packing list\n- towel\n- sun cream\n"));
    picture("pane-text");

    clickRow(rows, tableRow("report.pdf"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("pdf"); }, 20000));
    picture("pane-pdf");
    clickRow(rows, tableRow("broken.png"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("error"); }, 20000));
    EXPECT_EQ(pane()->errorMessage(), QStringLiteral("Unable to create image from data"));
    picture("pane-error");
    clickRow(rows, tableRow("backup.zip"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("quickLookPlaceholder"); }, 20000));
    picture("pane-other");

    // 3. Twenty texts passed over quickly with the Down key, each answer slow as from a distant server:
    // once the key is released only the last one's fetch runs, and only it is shown.
    rows->setFocus();
    doubleClickFolder("pages/", "pages/p00.txt");
    clickRow(rows, tableRow("pages/p00.txt"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("text"); }, 20000));
    proxy.setDelay(std::chrono::milliseconds(300));
    for (int i = 1; i < 20; ++i) {
        QTest::keyClick(rows, Qt::Key_Down);
        QTest::qWait(15);
    }
    EXPECT_TRUE(runEventLoopUntil([] { return FilePreviewContent::fetchesInFlight() <= 1; }, 1500))
        << FilePreviewContent::fetchesInFlight() << " fetches still running";
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("text"); }, 20000));
    EXPECT_EQ(pane()->textContent(), QStringLiteral("page 19"));
    proxy.setDelay(std::chrono::milliseconds(0));
    QTest::keyClick(rows, Qt::Key_Up, Qt::AltModifier);
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("report.pdf").isValid(); }, 20000));

    // 4. The PDF's modal preview, with the Preview shortcut (Space).
    clickRow(rows, tableRow("report.pdf"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("pdf"); }, 20000));
    QApplication::setActiveWindow(run.window);
    rows->setFocus();
    QTest::keyClick(rows, Qt::Key_Space);
    QuickLookPanel* panel = nullptr;
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            panel = rows->quickLookPanel();
            return panel && panel->isVisible() && panel->shownKind() == QLatin1String("pdf");
        },
        20000))
        << "panel " << (panel ? panel->shownKind().toStdString() : "none") << ", active "
        << run.window->isActiveWindow();
    const QString copy = panel->currentURL().toLocalFile();
    EXPECT_TRUE(copy.startsWith(QuickLookCopies::rootFolder())) << copy.toStdString();
    EXPECT_TRUE(QFile::exists(copy));
    picture("modal-pdf");
    // Closing the window removes its copy.
    QTest::keyClick(panel, Qt::Key_Space);
    ASSERT_TRUE(runEventLoopUntil([&] { return !panel->isVisible(); }));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(copy).absolutePath()));
}

} // namespace
