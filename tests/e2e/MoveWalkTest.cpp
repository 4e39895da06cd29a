// A person moves rows of the file table onto a folder row: the one-time explanation, the replace
// prompt, the progress notice with its Cancel, the moved rows, and what the server holds afterwards; then
// a move whose source went away meanwhile ends with the failure notice. Setting
// FERROWYN_WALK_SCREENSHOTS to a folder records the walk there as numbered pictures.

#include "app/browser/S3ViewModel.h"
#include "app/connections/ConnectDialog.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/services/UserDefaults.h"
#include "app/shell/BrowserSession.h"
#include "app/shell/MainWindow.h"
#include "app/shell/ShellIcons.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "e2e/WindowTestSupport.h"
#include "services/GuiTestApplication.h"
#include "support/KeyringSession.h"
#include "support/S3TestServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class MoveWalkTest : public ::testing::Test {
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
        runEventLoopUntil([] { return TimeLimitedStepThreads::instance().idle(); }, 30000);
        QCoreApplication::processEvents();
        flushDeferredDeletes();
    }

    S3TestServer& server() { return *server_; }

    void picture(const char* name, QWidget* widget = nullptr) {
        const QString folder = qEnvironmentVariable("FERROWYN_WALK_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        runEventLoop(300);
        QDir().mkpath(folder);
        QPixmap pixmap;
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            pixmap = QGuiApplication::primaryScreen()->grabWindow(0);
        else
            pixmap = (widget ? widget : static_cast<QWidget*>(run.window))->grab();
        const QString file =
            QStringLiteral("%1/%2-move-%3.png").arg(folder).arg(++pictureNumber_, 2, 10, QChar('0')).arg(name);
        EXPECT_TRUE(pixmap.save(file)) << file.toStdString();
    }

    FileTableView* table() { return run.window->findChild<FileTableView*>(); }
    QModelIndex tableRow(const std::string& key) {
        return findRow(*table()->model(), FileTableModel::KeyRole, QString::fromStdString(key));
    }
    QModelIndex sidebarRow(const QString& identifier) {
        auto* view = child<SidebarView>(run.window, "sidebar");
        return findRow(*view->treeView()->model(), SidebarModel::IdentifierRole, identifier);
    }

    void addConnection(const std::string& bucket) {
        QTest::mouseClick(child<QPushButton>(run.window, "addConnectionButton"), Qt::LeftButton);
        ConnectDialog* dialog = nullptr;
        ASSERT_TRUE(runEventLoopUntil([&] {
            for (ConnectDialog* found : run.window->findChildren<ConnectDialog*>())
                if (found->isVisible())
                    dialog = found;
            return dialog != nullptr;
        }));
        QTest::keyClicks(child<QLineEdit>(dialog, "connectionNameField"), QStringLiteral("Local server"));
        choose(child<QComboBox>(dialog, "providerPicker"), QStringLiteral("Other"));
        QTest::keyClicks(child<QLineEdit>(dialog, "endpointField"), QString::fromStdString(server().endpoint()));
        QTest::keyClicks(child<QLineEdit>(dialog, "accessKeyField"), QString::fromStdString(server().accessKeyId()));
        QTest::keyClicks(child<QLineEdit>(dialog, "secretKeyField"),
                         QStringLiteral("walk-") + QString::fromStdString(core::Uuid::random().toString()));
        choose(child<QComboBox>(dialog, "regionPicker"), QString::fromStdString(server().region()));
        QPointer<ConnectDialog> saving(dialog);
        QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
        ASSERT_TRUE(runEventLoopUntil([&] { return !saving || !saving->isVisible(); }, 20000));
        const QString row = QStringLiteral("bucketRow_") + QString::fromStdString(bucket);
        ASSERT_TRUE(runEventLoopUntil([&] { return sidebarRow(row).isValid(); }, 20000));
        QTreeView* buckets = child<SidebarView>(run.window, "sidebar")->treeView();
        QTest::mouseClick(buckets->viewport(), Qt::LeftButton, {}, buckets->visualRect(sidebarRow(row)).center());
        ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("inbox/").isValid(); }, 20000));
        ASSERT_TRUE(runEventLoopUntil([&] { return !run.session->browser().isLoadingObjects.get(); }, 20000));
    }

    // Selects the rows with ctrl-clicks, then drags them as the table does and drops them on `target`.
    void dragOnto(const std::vector<std::string>& keys, const std::string& target) {
        FileTableView* view = table();
        view->clearSelection();
        for (const std::string& key : keys) {
            const QModelIndex index = tableRow(key);
            ASSERT_TRUE(index.isValid()) << key;
            view->scrollTo(index);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, view->visualRect(index).center());
        }
        // What the table's own drag start does before the platform drag takes over.
        std::vector<FileTreeNode> nodes;
        QModelIndexList rows = view->selectionModel()->selectedRows();
        for (const QModelIndex& index : rows)
            if (const FileTreeNode* node = static_cast<FileTableModel*>(view->model())->nodeAt(index))
                nodes.push_back(*node);
        ASSERT_EQ(nodes.size(), keys.size());
        view->beginDrag(std::move(nodes));
        std::unique_ptr<QMimeData> mime(view->model()->mimeData(rows));
        const QModelIndex targetRow = tableRow(target);
        ASSERT_TRUE(targetRow.isValid()) << target;
        const QPoint point = view->visualRect(targetRow).center();
        QDragEnterEvent enter(point, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDragMoveEvent over(point, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &over);
        ASSERT_TRUE(over.isAccepted()) << "the table refuses the drop on " << target;
        QDropEvent drop(QPointF(point), Qt::MoveAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &drop);
        ASSERT_TRUE(drop.isAccepted());
        view->endDrag();
    }

    // The move's alerts are modal: they run an event loop of their own, so they are answered from a
    // timer that fires inside it. Each expected alert is pictured, its box ticked when asked, and the
    // named button pressed.
    struct ExpectedAlert {
        QString text;
        QString button;
        const char* picture;
        bool tick;
    };
    void expectAlerts(std::vector<ExpectedAlert> alerts) {
        expectedAlerts_ = std::move(alerts);
        auto* timer = new QTimer(run.window);
        timer->setInterval(50);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!alert || !alert->isVisible() || expectedAlerts_.empty())
                return;
            const ExpectedAlert expected = expectedAlerts_.front();
            expectedAlerts_.erase(expectedAlerts_.begin());
            EXPECT_EQ(alert->text(), expected.text);
            answeredAlerts_.push_back(alert->text().toStdString());
            picture(expected.picture, alert);
            if (expected.tick && alert->checkBox())
                alert->checkBox()->setChecked(true);
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* candidate : alert->buttons())
                if (candidate->text() == expected.button)
                    chosen = candidate;
            EXPECT_NE(chosen, nullptr) << expected.button.toStdString();
            if (chosen)
                QTest::mouseClick(chosen, Qt::LeftButton);
            else
                alert->reject();
            if (expectedAlerts_.empty())
                timer->deleteLater();
        });
        timer->start();
    }

    QString moveNotice() {
        auto* title = run.window->findChild<QLabel*>(QStringLiteral("notification_move-operation"));
        if (!title || !title->isVisible())
            return {};
        QString text = title->text();
        if (auto* message = title->parentWidget()->findChild<QLabel*>(QStringLiteral("notificationMessage")))
            text += QStringLiteral(": ") + message->text();
        return text;
    }

    std::string serverKeys(const std::string& bucket) {
        return server()
            .aws({"s3api", "list-objects-v2", "--bucket", bucket, "--query", "Contents[].Key", "--output", "text"})
            .second;
    }

    static std::unique_ptr<S3TestServer> server_;
    RunningApp run;
    std::vector<ExpectedAlert> expectedAlerts_;
    std::vector<std::string> answeredAlerts_;
    int pictureNumber_ = 0;
};

std::unique_ptr<S3TestServer> MoveWalkTest::server_;

} // namespace

TEST_F(MoveWalkTest, TwoFilesAndAFolderDraggedOntoAFolderRow) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-move");
    ASSERT_EQ(server().aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
    const QString upload = QDir::tempPath() + QStringLiteral("/ferrowyn-move-walk.txt");
    {
        QFile file(upload);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("walk");
    }
    for (const char* key : {"inbox/a.txt", "inbox/b.txt", "inbox/photos/one.jpg", "inbox/photos/two.jpg",
                            "inbox/keep.txt", "archive/a.txt"})
        ASSERT_EQ(server().aws({"s3", "cp", "--only-show-errors", upload.toStdString(), std::string("s3://") + bucket + "/" + key}).first, 0);

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    addConnection(bucket);
    table()->expand(tableRow("inbox/"));
    table()->expand(tableRow("archive/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("inbox/photos/").isValid(); }));

    expectAlerts({{QStringLiteral("Move items safely"), QStringLiteral("Continue"), "explanation", true},
                  {QStringLiteral("Replace existing items?"), QStringLiteral("Replace"), "replace-prompt", false}});
    dragOnto({"inbox/a.txt", "inbox/b.txt", "inbox/photos/"}, "archive/");
    bool sawProgress = false;
    bool sawCancel = false;
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            const QString notice = moveNotice();
            if (notice.startsWith(QStringLiteral("Moving 4 files: Copying")) && !sawCancel) {
                sawProgress = true;
                auto* cancel = run.window->findChild<QWidget*>(QStringLiteral("notification_cancel_move-operation"));
                sawCancel = cancel && cancel->isVisible();
                if (sawCancel)
                    picture("progress-with-cancel");
            }
            return notice == QStringLiteral("Files moved");
        },
        60000))
        << moveNotice().toStdString();
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(answeredAlerts_, (std::vector<std::string>{"Move items safely", "Replace existing items?"}));
    picture("moved");

    // The rows followed the move, and the server holds exactly the moved keys.
    ASSERT_TRUE(runEventLoopUntil([&] { return !run.session->browser().isProcessingFiles.get(); }));
    table()->expand(tableRow("archive/"));
    table()->expand(tableRow("archive/photos/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("archive/photos/two.jpg").isValid(); }, 20000));
    EXPECT_FALSE(tableRow("inbox/a.txt").isValid());
    EXPECT_TRUE(tableRow("inbox/keep.txt").isValid());
    std::string keys = serverKeys(bucket);
    for (char& c : keys)
        if (c == '\t' || c == '\n')
            c = ' ';
    EXPECT_EQ(keys, "archive/a.txt archive/b.txt archive/photos/one.jpg archive/photos/two.jpg inbox/keep.txt ");
    EXPECT_EQ(run.session->browser().userDefaults->value(QStringLiteral("MoveTransactionInfoAcknowledgedV1")).toBool(),
              true);

    // A file deleted by someone else before the move starts: the move fails and nothing changes.
    ASSERT_EQ(server().aws({"s3", "rm", "--only-show-errors", "s3://" + bucket + "/inbox/keep.txt"}).first, 0);
    dragOnto({"inbox/keep.txt"}, "archive/");
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return moveNotice() == QStringLiteral("Move failed: Any completed changes were restored"); }, 30000))
        << moveNotice().toStdString();
    picture("failure-notice");
    EXPECT_EQ(run.session->browser().errorMessage.get(),
              "The move could not be completed. Any completed changes were restored.");
    QFile::remove(upload);
}
