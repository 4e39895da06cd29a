// The inspector as a person reaches it in the real main window: a click on an object shows its
// inspector with what the server tells about it, Ctrl+clicks on two more show the selection's summary,
// and an edit made in another application is offered for upload as a sheet.

#include "app/connections/ConnectDialog.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/inspector/FileInspectorView.h"
#include "app/inspector/InspectorBlocks.h"
#include "app/inspector/ObjectInspector.h"
#include "app/preview/ExternalEditUploadDialog.h"
#include "app/shell/ShellIcons.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "e2e/WindowTestSupport.h"
#include "inspector/InspectorTestSupport.h"
#include "support/HoldingProxy.h"
#include "support/KeyringSession.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class InspectorWalkTest : public ::testing::Test {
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

    void put(const std::string& bucket, const std::string& key, const std::string& body,
             std::vector<std::string> extra = {}) {
        const QString path = QString::fromStdString(TempHome::current()->path()) + QStringLiteral("/walk-body");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body.data(), qint64(body.size()));
        file.close();
        std::vector<std::string> arguments{"s3api", "put-object", "--bucket", bucket,
                                           "--key", key,          "--body",   path.toStdString()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ASSERT_EQ(server_->aws(arguments).first, 0);
    }

    // The connection sheet, filled and saved as a person does; then the bucket's row is clicked.
    void connectAndOpen(const QString& name, const std::string& endpoint, const std::string& bucket) {
        QTest::mouseClick(child<QAbstractButton>(run.window, "addConnectionFooterButton"), Qt::LeftButton);
        ConnectDialog* dialog = nullptr;
        ASSERT_TRUE(runEventLoopUntil([&] {
            dialog = visibleChild<ConnectDialog>(run.window);
            return dialog != nullptr;
        }));
        QTest::keyClicks(child<QLineEdit>(dialog, "connectionNameField"), name);
        choose(child<QComboBox>(dialog, "providerPicker"), QStringLiteral("Other"));
        QTest::keyClicks(child<QLineEdit>(dialog, "endpointField"), QString::fromStdString(endpoint));
        QTest::keyClicks(child<QLineEdit>(dialog, "accessKeyField"), QString::fromStdString(server_->accessKeyId()));
        QTest::keyClicks(child<QLineEdit>(dialog, "secretKeyField"), QStringLiteral("inspector-walk"));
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
            [&] { return tableRow("notes.md").isValid() && !run.session->browser().isLoadingObjects.get(); },
            30000));
    }

    FileTableView* table() { return run.window->findChild<FileTableView*>(); }
    QModelIndex tableRow(const std::string& key) {
        return table() ? findRow(*table()->model(), FileTableModel::KeyRole, QString::fromStdString(key))
                       : QModelIndex();
    }
    void click(QTreeView* view, const QModelIndex& index, Qt::KeyboardModifiers modifiers = {}) {
        ASSERT_TRUE(index.isValid());
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(index).center());
    }
    QString row(FileInspectorView* inspector, const char* label) {
        return inspectorRow(*inspector, QLatin1String(label)).value_or(QString());
    }

    static std::unique_ptr<S3TestServer> server_;
    RunningApp run;
};

std::unique_ptr<S3TestServer> InspectorWalkTest::server_;

TEST_F(InspectorWalkTest, OneObjectThenThreeSelected) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-insp");
    ASSERT_EQ(server_->aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
    put(bucket, "notes.md", "# Notes\nfirst line\n", {"--content-type", "text/markdown", "--storage-class",
                                                      "STANDARD_IA", "--metadata", R"({"owner":"<b>ops</b>"})"});
    put(bucket, "photo.jpg", std::string(2500, 'p'));
    put(bucket, "data.csv", std::string(1200, 'c'));
    HoldingProxy proxy(server_->endpoint());

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Inspector walk"), proxy.endpoint(), bucket);
    auto* inspector = run.window->findChild<FileInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    EXPECT_EQ(inspector->mode(), QStringLiteral("bucket"));
    EXPECT_EQ(inspector->titleText(), QString::fromStdString(bucket));

    // 1. A click on one object: its inspector, the listed facts first, then the server's.
    const int head = proxy.hold(HoldingProxy::objectRequest("HEAD", bucket, "notes.md"));
    click(table(), tableRow("notes.md"));
    ASSERT_TRUE(runEventLoopUntil([&] { return inspector->titleText() == QLatin1String("notes.md"); }));
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(head) == 1; }, 20000));
    EXPECT_EQ(row(inspector, "Storage class"), QStringLiteral("Standard-IA"));
    EXPECT_TRUE(row(inspector, "ETag").isEmpty());
    proxy.release(head);
    ASSERT_TRUE(runEventLoopUntil([&] { return !row(inspector, "ETag").isEmpty(); }, 20000));
    const auto [status, eTag] =
        server_->aws({"s3api", "head-object", "--bucket", bucket, "--key", "notes.md", "--query", "ETag",
                      "--output", "text"});
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(QString::fromStdString(eTag).contains(row(inspector, "ETag")));
    EXPECT_EQ(row(inspector, "Size"), inspectorSizeText(19));
    EXPECT_EQ(row(inspector, "Bucket"), QString::fromStdString(bucket));
    EXPECT_EQ(row(inspector, "Path"), QStringLiteral("notes.md"));
    ObjectInspector* object = inspector->objectInspector();
    ASSERT_NE(object, nullptr);
    // A text file of a few bytes can be edited; the pane is the detail column's inspector.
    EXPECT_NE(object->button("fileInspectorEditButton"), nullptr);
    EXPECT_TRUE(inspector->isVisible());
    EXPECT_EQ(inspector->parentWidget()->objectName(), QStringLiteral("filePreviewInspector"));

    // 2. Ctrl+clicks on two more: the selection's summary.
    click(table(), tableRow("photo.jpg"), Qt::ControlModifier);
    click(table(), tableRow("data.csv"), Qt::ControlModifier);
    ASSERT_TRUE(runEventLoopUntil([&] { return inspector->mode() == QLatin1String("selection"); }));
    EXPECT_EQ(inspector->titleText(), QStringLiteral("3 items selected"));
    EXPECT_EQ(row(inspector, "Files"), QStringLiteral("3"));
    EXPECT_EQ(row(inspector, "Folders"), QStringLiteral("0"));
    EXPECT_EQ(row(inspector, "Total size"), inspectorSizeText(19 + 2500 + 1200));

    // 3. An edit made in another application: the window offers the upload as a sheet, and Upload
    // sends the edited copy over the object.
    S3ViewModel& browser = run.session->browser();
    const std::string edited = TempHome::current()->path() + "/notes-edited.md";
    {
        QFile copy(QString::fromStdString(edited));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("# Notes\nedited elsewhere\n");
    }
    ExternalEditSession session;
    session.id = "walk";
    session.object = *browser.objectSummaryForKey("notes.md");
    session.bucket = bucket;
    session.dataSourceId = browser.currentDataSource.get()->id;
    session.localFile = edited;
    session.lastUploadedState = ExternalEditFileState{"before", 19, std::nullopt};
    browser.externalEditSessions["walk"] = session;
    QCoro::waitFor(browser.checkExternalEditSessions());
    ASSERT_TRUE(browser.showExternalEditUploadPrompt.get());
    ExternalEditUploadDialog* sheet = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        sheet = visibleChild<ExternalEditUploadDialog>(run.window);
        return sheet != nullptr;
    }));
    EXPECT_EQ(sheet->locationText(), QString::fromStdString(bucket) + QStringLiteral(" / notes.md"));
    QPointer<ExternalEditUploadDialog> open(sheet);
    QTest::mouseClick(sheet->uploadButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return !open || !open->isVisible(); }, 20000));
    const std::string readBack = TempHome::current()->path() + "/notes-read-back.md";
    ASSERT_EQ(server_->aws({"s3api", "get-object", "--bucket", bucket, "--key", "notes.md", readBack}).first, 0);
    QFile stored(QString::fromStdString(readBack));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), QByteArray("# Notes\nedited elsewhere\n"));
}

} // namespace
