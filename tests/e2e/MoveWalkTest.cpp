// A person moves rows of the file table onto a folder row: the one-time explanation, the replace
// prompt, the progress notice with its Cancel, the moved rows, and what the server holds afterwards; then
// a move whose source went away meanwhile ends with the failure notice. Setting
// FERROWYN_WALK_SCREENSHOTS to a folder records the walk there as numbered pictures.

#include "app/browser/S3ViewModel.h"
#include "app/connections/ConnectDialog.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/services/ApplicationFolders.h"
#include "app/services/NotificationItem.h"
#include "app/services/NotificationManager.h"
#include "app/services/UserDefaults.h"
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
#include <QRegularExpression>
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

    void addConnection(const std::string& bucket, const std::string& endpoint = {}) {
        // The empty window offers its own button; once connections exist, the sidebar's footer has it.
        auto* first = run.window->findChild<QAbstractButton*>(QStringLiteral("addConnectionButton"));
        QTest::mouseClick(first && first->isVisible() ? first : child<QAbstractButton>(run.window, "addConnectionFooterButton"),
                          Qt::LeftButton);
        ConnectDialog* dialog = nullptr;
        ASSERT_TRUE(runEventLoopUntil([&] {
            for (ConnectDialog* found : run.window->findChildren<ConnectDialog*>())
                if (found->isVisible())
                    dialog = found;
            return dialog != nullptr;
        }));
        QTest::keyClicks(child<QLineEdit>(dialog, "connectionNameField"), QStringLiteral("Local server"));
        choose(child<QComboBox>(dialog, "providerPicker"), QStringLiteral("Other"));
        QTest::keyClicks(child<QLineEdit>(dialog, "endpointField"), QString::fromStdString(endpoint.empty() ? server().endpoint() : endpoint));
        QTest::keyClicks(child<QLineEdit>(dialog, "accessKeyField"), QString::fromStdString(server().accessKeyId()));
        QTest::keyClicks(child<QLineEdit>(dialog, "secretKeyField"),
                         QStringLiteral("walk-") + QString::fromStdString(core::Uuid::random().toString()));
        choose(child<QComboBox>(dialog, "regionPicker"), QString::fromStdString(server().region()));
        QPointer<ConnectDialog> saving(dialog);
        QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
        ASSERT_TRUE(runEventLoopUntil([&] { return !saving || !saving->isVisible(); }, 20000));
        openBucket(bucket, "inbox/");
    }

    // Clicks the bucket's row in the sidebar and waits until its listing shows `shownKey`.
    void openBucket(const std::string& bucket, const std::string& shownKey) {
        const QString row = QStringLiteral("bucketRow_") + QString::fromStdString(bucket);
        ASSERT_TRUE(runEventLoopUntil([&] { return sidebarRow(row).isValid(); }, 20000));
        QTreeView* buckets = child<SidebarView>(run.window, "sidebar")->treeView();
        buckets->scrollTo(sidebarRow(row));
        QTest::mouseClick(buckets->viewport(), Qt::LeftButton, {}, buckets->visualRect(sidebarRow(row)).center());
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                const auto& selected = run.session->browser().selectedBucket.get();
                return selected && selected->name == bucket && tableRow(shownKey).isValid() &&
                       !run.session->browser().isLoadingObjects.get();
            },
            20000))
            << bucket << " does not show " << shownKey << "; selected "
            << (run.session->browser().selectedBucket.get() ? run.session->browser().selectedBucket.get()->name : "none")
            << " loading " << run.session->browser().isLoadingObjects.get() << " row " << tableRow(shownKey).isValid()
            << " modal " << (QApplication::activeModalWidget() != nullptr);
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
        ASSERT_EQ(nodes.size(), keys.size())
            << "enabled " << view->isEnabled() << " modal " << (QApplication::activeModalWidget() != nullptr)
            << " selected " << view->selectionModel()->selectedRows().size() << " model rows "
            << view->model()->rowCount();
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

    QString moveNotice(const QString& id = QStringLiteral("move-operation")) {
        auto* title = run.window->findChild<QLabel*>(QStringLiteral("notification_") + id);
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
    // The bucket's keys, sorted, one space after each.
    std::string sortedServerKeys(const std::string& bucket) {
        QStringList keys = QString::fromStdString(serverKeys(bucket)).split(QRegularExpression(QStringLiteral("\\s+")),
                                                                           Qt::SkipEmptyParts);
        keys.sort();
        std::string joined;
        for (const QString& key : keys)
            joined += key.toStdString() + " ";
        return joined;
    }
    void seed(const std::string& bucket, const std::vector<std::string>& keys) {
        ASSERT_EQ(server().aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
        const QString body = QDir::tempPath() + QStringLiteral("/ferrowyn-move-walk-seed.txt");
        QFile file(body);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("seeded bytes");
        file.close();
        for (const std::string& key : keys)
            ASSERT_EQ(server().aws({"s3", "cp", "--only-show-errors", body.toStdString(), "s3://" + bucket + "/" + key}).first,
                      0);
        QFile::remove(body);
    }
    // Records of moves that were not finished or rolled back.
    static int journalRecords() {
        return int(QDir(ApplicationFolders::dataFolder() + QStringLiteral("/MoveTransactions"))
                       .entryList({QStringLiteral("*.json")}, QDir::Files)
                       .size());
    }
    void acknowledgeExplanation() {
        run.session->browser().userDefaults->setValue(QStringLiteral("MoveTransactionInfoAcknowledgedV1"), true);
    }
    // The copy of a move into `folder` of the bucket, held at the proxy.
    static HoldingProxy::Matcher copyInto(const std::string& bucket, const std::string& folder) {
        return [prefix = "/" + bucket + "/" + folder](const HoldingProxy::Seen& seen) {
            return seen.method == "PUT" && seen.header("x-amz-copy-source") && seen.path().starts_with(prefix);
        };
    }
    bool showsKey(const std::string& key) {
        for (const S3ObjectSummary& object : run.session->browser().objects.get())
            if (object.key == key)
                return true;
        return false;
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

// The person drops rows and, while the move still awaits the server, opens another bucket or drops
// again. Before the move runs (its explanation awaits the bucket's versioning state) a second drop is
// refused and leaving the bucket drops the move unstarted; once it runs, the sidebar and the table are
// locked, the move goes on to its end in its own bucket, and nothing of it reaches the other bucket.
TEST_F(MoveWalkTest, SwitchingBucketOrDroppingAgainWhileTheServerIsHeld) {
    HoldingProxy proxy(server().endpoint());
    const std::string bucket = S3TestServer::uniqueBucketName("walk-move-held");
    const std::string other = S3TestServer::uniqueBucketName("walk-move-other");
    seed(bucket, {"inbox/a.txt", "inbox/b.txt", "archive/old.txt"});
    seed(other, {"inbox/note.txt", "archive/plan.txt"});
    const std::string before = "archive/old.txt inbox/a.txt inbox/b.txt ";
    const std::string otherKeys = "archive/plan.txt inbox/note.txt ";
    S3ViewModel* browser = nullptr;

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    addConnection(bucket, proxy.endpoint());
    browser = &run.session->browser();
    browser->userDefaults->setValue(QStringLiteral("MoveTransactionInfoAcknowledgedV1"), false);
    table()->expand(tableRow("inbox/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("inbox/b.txt").isValid(); }));

    // 1. The explanation waits for the bucket's versioning state.
    const int versioning = proxy.hold(HoldingProxy::bucketRequest("GET", bucket, "versioning"));
    dragOnto({"inbox/a.txt"}, "archive/");
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(versioning) == 1; }, 20000));
    dragOnto({"inbox/b.txt"}, "archive/");
    EXPECT_TRUE(runEventLoopUntil([&] {
        for (const NotificationItem& item : browser->notificationManager->notifications())
            if (item.title == QStringLiteral("Wait for the current operation to finish"))
                return true;
        return false;
    }));
    openBucket(other, "inbox/");
    proxy.release(versioning);
    runEventLoop(1000);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the explanation of a move left behind";
    EXPECT_EQ(moveNotice(), QString());
    EXPECT_FALSE(browser->isProcessingFiles.get());
    EXPECT_EQ(browser->selectedBucket.get()->name, other);
    EXPECT_EQ(sortedServerKeys(bucket), before);
    EXPECT_EQ(journalRecords(), 0);

    // 2. Back in the first bucket, the move runs and its first copy is held.
    openBucket(bucket, "inbox/");
    acknowledgeExplanation();
    table()->expand(tableRow("inbox/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("inbox/b.txt").isValid(); }));
    const int copy = proxy.hold(copyInto(bucket, "archive/"));
    dragOnto({"inbox/a.txt", "inbox/b.txt"}, "archive/");
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(copy) == 1; }, 20000));
    EXPECT_TRUE(moveNotice().startsWith(QStringLiteral("Moving 2 files: Copying 0/2"))) << moveNotice().toStdString();
    EXPECT_FALSE(table()->isEnabled()) << "a second move could be dropped into the moving bucket";
    QTreeView* buckets = child<SidebarView>(run.window, "sidebar")->treeView();
    const QModelIndex otherRow = sidebarRow(QStringLiteral("bucketRow_") + QString::fromStdString(other));
    QTest::mouseClick(buckets->viewport(), Qt::LeftButton, {}, buckets->visualRect(otherRow).center());
    runEventLoop(500);
    EXPECT_EQ(browser->selectedBucket.get()->name, bucket) << "the bucket changed under a running move";

    proxy.release(copy);
    ASSERT_TRUE(runEventLoopUntil([&] { return moveNotice() == QStringLiteral("Files moved"); }, 30000))
        << moveNotice().toStdString();
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser->isProcessingFiles.get(); }));
    EXPECT_EQ(sortedServerKeys(bucket), "archive/a.txt archive/b.txt archive/old.txt ");
    EXPECT_EQ(journalRecords(), 0);

    // The other bucket shows its own rows only.
    openBucket(other, "archive/");
    table()->expand(tableRow("archive/"));
    EXPECT_TRUE(runEventLoopUntil([&] { return tableRow("archive/plan.txt").isValid(); }));
    EXPECT_FALSE(showsKey("archive/a.txt"));
    EXPECT_FALSE(showsKey("archive/old.txt"));
    EXPECT_EQ(sortedServerKeys(other), otherKeys);
}

// Cancel is pressed while the server has made a copy and its answer waits. The move is rolled back
// at once: the copy the move never heard of is removed, and the sources stay.
TEST_F(MoveWalkTest, CancelWhileACopysAnswerIsHeld) {
    HoldingProxy proxy(server().endpoint());
    const std::string bucket = S3TestServer::uniqueBucketName("walk-move-cancel");
    seed(bucket, {"inbox/a.txt", "inbox/b.txt", "archive/old.txt"});

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    addConnection(bucket, proxy.endpoint());
    acknowledgeExplanation();
    table()->expand(tableRow("inbox/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("inbox/b.txt").isValid(); }));

    const int held = proxy.hold(copyInto(bucket, "archive/"), 1, HoldingProxy::Phase::afterServer);
    dragOnto({"inbox/a.txt", "inbox/b.txt"}, "archive/");
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) == 1; }, 20000));
    EXPECT_EQ(sortedServerKeys(bucket), "archive/a.txt archive/old.txt inbox/a.txt inbox/b.txt ");

    QWidget* cancel = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        cancel = run.window->findChild<QWidget*>(QStringLiteral("notification_cancel_move-operation"));
        return cancel && cancel->isVisible();
    }));
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return moveNotice() == QStringLiteral("Move cancelled: Changes were restored"); }, 30000))
        << moveNotice().toStdString();
    EXPECT_EQ(proxy.heldCount(held), 1u) << "the cancel waited for the held answer";
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return !run.session->browser().isProcessingFiles.get(); }));

    EXPECT_EQ(sortedServerKeys(bucket), "archive/old.txt inbox/a.txt inbox/b.txt ");
    EXPECT_EQ(journalRecords(), 0);
    EXPECT_TRUE(runEventLoopUntil([&] { return table()->isEnabled(); }));
    EXPECT_TRUE(showsKey("inbox/a.txt"));
    EXPECT_FALSE(showsKey("archive/a.txt"));
}
