// Quick edit as a person reaches it in the real main window: a click on a text file, Edit in its
// inspector, typing in the sheet, Save & upload; then the file list's Edit on a second file and Escape
// with unsaved text, answered with Discard. The server's bytes are read back with the AWS CLI.

#include "app/connections/views/ConnectDialog.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/inspector/FileInspectorView.h"
#include "app/inspector/ObjectInspector.h"
#include "app/preview/views/QuickEditSheet.h"
#include "app/widgets/ShellIcons.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "e2e/ConnectedBucketWalkTest.h"
#include "e2e/WindowTestSupport.h"
#include "inspector/InspectorTestSupport.h"
#include "support/HoldingProxy.h"
#include "support/KeyringSession.h"
#include "support/S3TestServer.h"
#include "support/ScriptedPrompter.h"
#include "support/TempHome.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <fstream>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class EditingWalkTest : public ConnectedBucketWalkTest {};

TEST_F(EditingWalkTest, QuickEditATextFileSaveAndReadTheServersBytes) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-edit");
    addBucket(bucket);
    put(bucket, "notes.md", "# Notes\nfirst line\n");
    put(bucket, "todo.txt", "milk");
    HoldingProxy proxy(server_->endpoint());

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Editing walk"), proxy.endpoint(), bucket);
    auto* inspector = run.window->findChild<FileInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    S3ViewModel& browser = run.session->browser();

    // 1. The text file's inspector: Edit opens the sheet with the file's text.
    click(table(), tableRow("notes.md"));
    ASSERT_TRUE(runEventLoopUntil([&] { return inspector->titleText() == QLatin1String("notes.md"); }));
    ASSERT_TRUE(runEventLoopUntil([&] {
        return inspector->objectInspector() && inspector->objectInspector()->button("fileInspectorEditButton");
    }));
    QTest::mouseClick(inspector->objectInspector()->button("fileInspectorEditButton"), Qt::LeftButton);
    QuickEditSheet* sheet = quickEditSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleText(), QStringLiteral("notes.md"));
    EXPECT_EQ(sheet->editor()->toPlainText(), QStringLiteral("# Notes\nfirst line\n"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());

    // 2. Typing at the end, then Ctrl+S.
    sheet->editor()->setFocus();
    sheet->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(sheet->editor(), QStringLiteral("second line"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_EQ(sheet->countText(), QStringLiteral("30 characters"));
    QPointer<QuickEditSheet> open(sheet);
    QTest::keyClick(sheet->editor(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(runEventLoopUntil([&] { return !open || !open->isVisible(); }, 20000));
    EXPECT_EQ(serverBody(bucket, "notes.md"), "# Notes\nfirst line\nsecond line");
    ASSERT_TRUE(runEventLoopUntil([&] { return browser.objectSummaryForKey("notes.md")->size == 30; }));

    // 3. The file list's Edit on another file, some typing, then Escape: Discard closes, nothing is sent.
    int asked = 0;
    const std::shared_ptr<ScriptedPrompter> prompter = ScriptedPrompter::installOn(browser);
    prompter->onAlert = [&](const Alert& alert) {
        ++asked;
        EXPECT_EQ(alert.message, QStringLiteral("Save changes before closing the editor?"));
        return AlertAnswer{1}; // Discard
    };
    click(table(), tableRow("todo.txt"));
    chooseFromContextMenu(table(), tableRow("todo.txt"), run.window, {QStringLiteral("Edit")});
    sheet = quickEditSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->editor()->toPlainText(), QStringLiteral("milk"));
    sheet->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(sheet->editor(), QStringLiteral(" and bread"));
    open = sheet;
    QTest::keyClick(sheet->editor(), Qt::Key_Escape);
    ASSERT_TRUE(runEventLoopUntil([&] { return !open || !open->isVisible(); }, 20000));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(serverBody(bucket, "todo.txt"), "milk");
}

TEST_F(EditingWalkTest, EditInTheDefaultAppFromTheFileListAndUploadTheChange) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-external");
    addBucket(bucket);
    put(bucket, "plan.txt", "step one");
    HoldingProxy proxy(server_->endpoint());
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("External walk"), proxy.endpoint(), bucket, "plan.txt");
    S3ViewModel& browser = run.session->browser();
    std::vector<std::filesystem::path> opened;
    browser.setOpenLocalFileForTesting([&](const std::filesystem::path& file) {
        opened.push_back(file);
        return true;
    });
    browser.setApplicationActiveCheck([] { return true; }); // the person comes back from the other application

    // 1. The file list's Edit, then "Edit in default app": the other application gets a private copy.
    click(table(), tableRow("plan.txt"));
    chooseFromContextMenu(table(), tableRow("plan.txt"), run.window, {QStringLiteral("Edit")});
    QuickEditSheet* sheet = quickEditSheet();
    ASSERT_NE(sheet, nullptr);
    QPushButton* defaultApp = buttonWithText(sheet, QStringLiteral("Edit in default app"));
    ASSERT_NE(defaultApp, nullptr);
    // The copy goes to a temporary folder: asked first, as every open is.
    expectAlerts({{QStringLiteral("Open file"), QStringLiteral("Open"), "external-edit-question", false}});
    QTest::mouseClick(defaultApp, Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return !opened.empty() && !browser.editing().externalEditSessions().empty(); }, 20000));
    const std::filesystem::path copy = opened.front();
    EXPECT_EQ(browser.editing().externalEditSessions().begin()->second.localFile, copy);
    EXPECT_EQ(std::filesystem::status(copy).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    picture("external-edit-opened");

    // 2. The other application saves; the prompt offers the upload, and Upload sends it.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << "step one, step two";
    QPushButton* upload = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            for (QPushButton* button : widget->findChildren<QPushButton*>())
                if (button->text() == QLatin1String("Upload") && button->isVisible())
                    upload = button;
        return upload != nullptr;
    }, 20000));
    picture("external-edit-prompt");
    QTest::mouseClick(upload, Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return toastShown(QStringLiteral("Changes uploaded")); }, 20000));
    EXPECT_EQ(serverBody(bucket, "plan.txt"), "step one, step two");
}

} // namespace
