// The inspector as a person reaches it in the real main window: a click on an object shows its
// inspector with what the server tells about it, Ctrl+clicks on two more show the selection's summary,
// and an edit made in another application is offered for upload as a sheet.

#include "app/connections/views/ConnectDialog.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/inspector/FileInspectorView.h"
#include "app/inspector/InspectorBlocks.h"
#include "app/inspector/ObjectInspector.h"
#include "app/preview/views/ExternalEditUploadDialog.h"
#include "app/widgets/ShellIcons.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "e2e/ConnectedBucketWalkTest.h"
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

class InspectorWalkTest : public ConnectedBucketWalkTest {};

TEST_F(InspectorWalkTest, OneObjectThenThreeSelected) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-insp");
    addBucket(bucket);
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
    session.dataSourceId = browser.currentDataSource()->id;
    session.localFile = edited;
    session.lastUploadedState = ExternalEditFileState{"before", 19, std::nullopt};
    browser.editing().addExternalEditSession(session);
    QCoro::waitFor(browser.checkExternalEditSessions());
    ASSERT_TRUE(browser.externalEditUploadPromptSessionId().has_value());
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
