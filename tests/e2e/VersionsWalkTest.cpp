// Versions as a person reaches them in the real main window: versioning turned on behind its prompt,
// a file written three times, the versions mode opened, and the first version restored from the
// inspector's versions section.

#include "app/connections/ConnectDialog.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/inspector/FileInspectorView.h"
#include "app/inspector/FileVersionsSection.h"
#include "app/inspector/ObjectInspector.h"
#include "app/shell/ShellIcons.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "app/versions/VersionAlertDialog.h"
#include "app/versions/VersionBrowserModel.h"
#include "e2e/WindowTestSupport.h"
#include "support/KeyringSession.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class VersionsWalkTest : public ::testing::Test {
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

    void put(const std::string& bucket, const std::string& key, const std::string& body) {
        const QString path = QString::fromStdString(TempHome::current()->path()) + QStringLiteral("/walk-body");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body.data(), qint64(body.size()));
        file.close();
        ASSERT_EQ(server_->aws({"s3api", "put-object", "--bucket", bucket, "--key", key, "--body", path.toStdString()})
                      .first,
                  0);
    }
    std::string currentBytes(const std::string& bucket, const std::string& key) {
        const std::string path = TempHome::current()->path() + "/walk-read";
        EXPECT_EQ(server_->aws({"s3api", "get-object", "--bucket", bucket, "--key", key, path}).first, 0);
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().toStdString();
    }

    void connectAndOpen(const std::string& bucket) {
        QTest::mouseClick(child<QAbstractButton>(run.window, "addConnectionFooterButton"), Qt::LeftButton);
        ConnectDialog* dialog = nullptr;
        ASSERT_TRUE(runEventLoopUntil([&] {
            dialog = visibleChild<ConnectDialog>(run.window);
            return dialog != nullptr;
        }));
        QTest::keyClicks(child<QLineEdit>(dialog, "connectionNameField"), QStringLiteral("Versions walk"));
        choose(child<QComboBox>(dialog, "providerPicker"), QStringLiteral("Other"));
        QTest::keyClicks(child<QLineEdit>(dialog, "endpointField"), QString::fromStdString(server_->endpoint()));
        QTest::keyClicks(child<QLineEdit>(dialog, "accessKeyField"), QString::fromStdString(server_->accessKeyId()));
        QTest::keyClicks(child<QLineEdit>(dialog, "secretKeyField"), QStringLiteral("versions-walk"));
        choose(child<QComboBox>(dialog, "regionPicker"), QString::fromStdString(server_->region()));
        QPointer<ConnectDialog> saving(dialog);
        QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
        ASSERT_TRUE(runEventLoopUntil([&] { return !saving || !saving->isVisible(); }, 20000));
        auto* sidebar = child<SidebarView>(run.window, "sidebar");
        QModelIndex row;
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                row = findRow(*sidebar->treeView()->model(), SidebarModel::IdentifierRole,
                              QStringLiteral("bucketRow_") + QString::fromStdString(bucket));
                return row.isValid();
            },
            20000));
        click(sidebar->treeView(), row);
        ASSERT_TRUE(runEventLoopUntil(
            [&] { return tableRow("plan.txt").isValid() && !run.session->browser().isLoadingObjects.get(); }, 30000));
    }

    FileTableView* table() { return run.window->findChild<FileTableView*>(); }
    QModelIndex tableRow(const std::string& key) {
        return table() ? findRow(*table()->model(), FileTableModel::KeyRole, QString::fromStdString(key))
                       : QModelIndex();
    }
    void click(QTreeView* view, const QModelIndex& index) {
        ASSERT_TRUE(index.isValid());
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }

    static std::unique_ptr<S3TestServer> server_;
    RunningApp run;
};

std::unique_ptr<S3TestServer> VersionsWalkTest::server_;

TEST_F(VersionsWalkTest, TurnOnVersioningOverwriteTwiceAndRestoreTheFirstVersion) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-versions");
    ASSERT_EQ(server_->aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
    put(bucket, "plan.txt", "first draft");
    run.start();
    connectAndOpen(bucket);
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
    EXPECT_EQ(currentBytes(bucket, "plan.txt"), "first draft");
    // The versions mode shows the new history too.
    ASSERT_TRUE(runEventLoopUntil([&] {
        return !versions.isLoading() && !versions.groups().empty() && versions.groups()[0].versions.size() == 4;
    }, 20000));
}

} // namespace
