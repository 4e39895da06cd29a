/*
 * Builds the quick-edit sheet on a view model that has loaded a file from a bucket, then takes it
 * through its states: loaded and clean, edited, under the remote-change alert, and loading again.
 * One sheet object serves for the whole run and follows the view model, so each check depends on
 * the state left by the steps before it. The helper shows a widget first and writes its picture
 * afterwards if a folder is set, so the checks on visibility work either way.
 */
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/preview/views/QuickEditSheet.h"
#include "app/shell/WidgetPrompter.h"
#include "app/widgets/ShellIcons.h"
#include "editing/EditingTestSupport.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace ferrowyn::test {
namespace {

// Pictures of the quick-edit sheet with its text, with unsaved changes, and of the remote-change alert
// (scripts/screenshot-editing); without FERROWYN_SCREENSHOT_DIR the same forms are built and checked
// for what a person would see, and nothing is saved.
class QuickEditScreenshotTest : public EditingServerTest {
protected:
    void SetUp() override {
        EditingServerTest::SetUp();
        ShellIcons::installFallbackTheme();
    }

    void save(QWidget& widget, const QString& name) {
        widget.show();
        // Gives the event loop 200 ms to lay out and paint, since show() alone does not finish
        // either.
        runEventLoop(200);
        const QString folder = qEnvironmentVariable("FERROWYN_SCREENSHOT_DIR");
        // Leaves after the widget is shown, because the isVisible() checks that follow need it on
        // screen with or without a folder.
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        EXPECT_TRUE(widget.grab().save(folder + QStringLiteral("/editing-") + name + QStringLiteral(".png")));
    }
};

TEST_F(QuickEditScreenshotTest, TheSheetCleanDirtyAndTheRemoteChangeAlert) {
    const std::string bucket = makeBucket();
    const std::string text = "# Release plan\n\n- Freeze the branch on Monday\n- Tag the build\n- Write the notes "
                             "with a line long enough to wrap at the edge of the editor without any help from "
                             "the person typing it\n";
    put(bucket, "notes/plan.md", text);
    open(bucket);
    quickEdit("notes/plan.md");
    QuickEditSheet sheet(*viewModel);
    sheet.resize(760, 520);
    save(sheet, QStringLiteral("sheet"));
    EXPECT_EQ(sheet.contentState(), QStringLiteral("editor"));
    EXPECT_EQ(sheet.titleText(), QStringLiteral("plan.md"));
    EXPECT_EQ(sheet.subtitleText(),
              byteCountText(std::int64_t(text.size())) + QStringLiteral(" \u00B7 Text"));
    EXPECT_EQ(sheet.editor()->toPlainText(), QString::fromStdString(text));
    EXPECT_TRUE(sheet.closeButton()->isVisible());
    EXPECT_TRUE(sheet.defaultAppButton()->isVisible());
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    // Every button sits inside the sheet.
    for (QPushButton* button : {sheet.closeButton(), sheet.defaultAppButton(), sheet.saveButton()})
        EXPECT_TRUE(sheet.rect().contains(QRect(button->mapTo(&sheet, QPoint(0, 0)), button->size())));

    // The text ends in a line break, so the typing starts a new line. "- Announce it" gives the 13
    // added to the expected count below, and the accent joins its last "t".
    sheet.editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(sheet.editor(), QStringLiteral("- Announce it"));
    sheet.editor()->insertPlainText(QStringLiteral("\u0301")); // a combining accent
    EXPECT_TRUE(viewModel->hasUnsavedQuickEditChanges());
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    // An accent made of two code points counts once.
    EXPECT_EQ(sheet.countText(), QString::number(QString::fromStdString(text).size() + 13) + QStringLiteral(" characters"));
    save(sheet, QStringLiteral("unsaved"));

    // Declared after the sheet, the box is deleted before it, so the sheet passed to it outlives
    // it.
    std::unique_ptr<QMessageBox> alert(WidgetPrompter::makeAlertBox(
        S3ViewModel::editAlert(
            QStringLiteral("File changed remotely"),
            QStringLiteral("The remote file has changed since you opened it. Overwrite it with your current changes?"),
            {QStringLiteral("Overwrite"), QStringLiteral("Cancel")}),
        &sheet));
    // Non-modal, the box can be shown and grabbed while the test runs on, and it does not block
    // input to the sheet.
    alert->setWindowModality(Qt::NonModal);
    save(*alert, QStringLiteral("remote-change"));
    EXPECT_EQ(alert->defaultButton()->text(), QStringLiteral("Overwrite"));
    EXPECT_EQ(alert->escapeButton()->property("text").toString(), QStringLiteral("Cancel"));
    alert->close();

    // While the text loads: "Preparing editor" and a lone Close, disabled.
    viewModel->resetQuickEditState();
    viewModel->editing().startLoadingQuickEdit("notes/plan.md");
    viewModel->setQuickEditSheetOpenForTesting(true);
    EXPECT_EQ(sheet.contentState(), QStringLiteral("preparing"));
    EXPECT_FALSE(sheet.closeButton()->isEnabled());
    // The sheet is still on screen from the first picture, so false here means that the button
    // itself is hidden.
    EXPECT_FALSE(sheet.saveButton()->isVisible());
    save(sheet, QStringLiteral("preparing"));
    viewModel->editing().stopLoadingQuickEdit();
    viewModel->setQuickEditSheetOpenForTesting(false);
}

} // namespace
} // namespace ferrowyn::test
