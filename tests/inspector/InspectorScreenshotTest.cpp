/*
 * Builds the inspector in its object, folder, bucket and selection forms, and the upload dialog
 * for an external edit, and checks their geometry and icons. The steps go in a fixed order: bring
 * the widget into the wanted state, call save, which shows it and lets its layout settle, then
 * check it. The checks run whether or not pictures are written. One inspector serves the four
 * forms in turn, so the size and the cached folder figures set in one step carry over to the next.
 */
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/inspector/BucketInspector.h"
#include "app/model/Sha256Hex.h"
#include "app/preview/views/ExternalEditUploadDialog.h"
#include "app/widgets/ShellIcons.h"
#include "inspector/InspectorTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <fstream>

namespace ferrowyn::test {
namespace {

// Pictures of each inspector and of the upload dialog for a look at them (scripts/screenshot-inspector);
// without FERROWYN_SCREENSHOT_DIR the same widgets are built and checked for what a person would see
// as wrong, and nothing is saved.
class InspectorScreenshotTest : public InspectorServerTest {
protected:
    // The fallback icon theme is installed before a test builds its widgets, because the checks
    // below fail on an empty icon or pixmap.
    void SetUp() override {
        InspectorServerTest::SetUp();
        ShellIcons::installFallbackTheme();
    }

    // Showing the widget and running the loop for 200 ms come before the early return on purpose:
    // the layout checks that follow a save need settled positions even when no picture is written.
    void save(QWidget& widget, const QString& name) {
        widget.show();
        runEventLoop(200);
        const QString folder = qEnvironmentVariable("FERROWYN_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        EXPECT_TRUE(widget.grab().save(folder + QStringLiteral("/inspector-") + name + QStringLiteral(".png")));
    }

    // Labels of a section end on one line; values start on one line; nothing leaves the pane.
    void checkLayout(const QString& form) {
        // Expects a shown and laid out inspector, so save has to run first. The form's name just
        // marks the messages of failed checks.
        InspectorPage* page = inspector->page();
        ASSERT_NE(page, nullptr);
        // Across the sections of one inspector too.
        std::optional<int> labelRight, valueLeft;
        for (auto* section : page->findChildren<InspectorSection*>()) {
            for (auto* label : section->findChildren<QLabel*>(QStringLiteral("inspectorLabel"))) {
                // Positions are mapped to the coordinates of the whole inspector; in those of
                // their own sections, labels of different sections could not be compared.
                const int right = label->mapTo(inspector.get(), label->rect().topRight()).x();
                // The first label has nothing to be compared with. Later ones are compared with
                // the one before, so if no check fails they share a single edge; the values below
                // work the same way.
                if (labelRight) {
                    EXPECT_EQ(right, *labelRight) << form.toStdString() << " " << label->text().toStdString();
                }
                labelRight = right;
            }
            for (auto* value : section->findChildren<InspectorValueText*>()) {
                const QRect box(value->mapTo(inspector.get(), QPoint(0, 0)), value->size());
                if (valueLeft) {
                    EXPECT_EQ(box.left(), *valueLeft) << form.toStdString();
                }
                valueLeft = box.left();
                EXPECT_LE(box.right(), inspector->width()) << form.toStdString() << " " << value->text().toStdString();
                // The whole text is laid out inside the box: no line is cut off.
                EXPECT_LE(value->document()->size().height(), value->height() + 1)
                    << form.toStdString() << " " << value->text().toStdString();
            }
        }
        for (auto* button : page->findChildren<QToolButton*>())
            EXPECT_FALSE(button->icon().isNull()) << form.toStdString() << " " << button->objectName().toStdString();
    }
};

// Takes one bucket through the four forms. The long key and the narrow pane of 340 pixels force
// titles and values to wrap, which is where the alignment would go wrong first.
TEST_F(InspectorScreenshotTest, EachForm) {
    const std::string bucket = makeBucket();
    const std::string deep = "projects/2026/quarterly-reports/final-drafts/"
                             "board-presentation-with-a-very-long-file-name-revision-12.txt";
    put(bucket, deep, "Quarterly figures for the board.\n", {"--storage-class", "STANDARD_IA"});
    put(bucket, "photos/a.jpg", std::string(3000, 'a'));
    put(bucket, "photos/b.jpg", std::string(4000, 'b'));
    put(bucket, "readme.md", "# Read me\n");
    open(bucket);
    inspector->resize(340, 760);

    select({deep});
    // Waits for the server's details, so that the rows they add are in the picture and in the
    // layout check.
    ASSERT_TRUE(runEventLoopUntil([&] { return inspector->objectInspector()->isMetadataLoaded(); }, 20000));
    save(*inspector, QStringLiteral("object"));
    checkLayout(QStringLiteral("object"));
    // Narrow, the actions show their icons alone; wide enough, their titles too.
    ObjectInspector* page = inspector->objectInspector();
    EXPECT_EQ(page->button("fileInspectorOpenButton")->toolButtonStyle(), Qt::ToolButtonIconOnly);
    // Resizing keeps the selected object and therefore its inspector, so the page pointer taken
    // above stays usable.
    inspector->resize(520, 760);
    save(*inspector, QStringLiteral("object-wide"));
    checkLayout(QStringLiteral("object-wide"));
    EXPECT_EQ(page->button("fileInspectorOpenButton")->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    inspector->resize(340, 760);

    // The figures are written into the caches by hand and match the stored objects: two photos of
    // 3000 and 4000 bytes make 7000.
    viewModel->folderCountCacheForTesting()[S3ViewModel::bucketCacheKey(connection.id, bucket)]["photos/"] =
        2;
    viewModel->folderSizeCacheForTesting()[S3ViewModel::bucketCacheKey(connection.id, bucket)]["photos/"] =
        7000;
    select({"photos/"});
    auto* icon = inspector->page()->findChild<QLabel*>(QStringLiteral("inspectorFolderIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
    save(*inspector, QStringLiteral("folder"));
    checkLayout(QStringLiteral("folder"));

    select({});
    save(*inspector, QStringLiteral("bucket"));
    checkLayout(QStringLiteral("bucket"));
    EXPECT_FALSE(inspector->page()->findChild<QLabel*>(QStringLiteral("inspectorSymbol"))->pixmap().isNull());

    // Two files, one of them in a nested folder, and a folder, so both kinds are counted in the
    // summary.
    select({deep, "readme.md", "photos/"});
    save(*inspector, QStringLiteral("selection"));
    checkLayout(QStringLiteral("selection"));
}

TEST_F(InspectorScreenshotTest, ExternalEditDialog) {
    const std::filesystem::path path = files.path().toStdString() + "/notes.md";
    std::ofstream(path, std::ios::binary) << std::string(2048, 'n');
    ExternalEditSession session;
    session.id = "S1";
    session.object = object("team/meeting-notes/2026/december/notes.md", 1000);
    session.bucket = "team-documents";
    session.dataSourceId = connection.id;
    session.localFile = path;
    // The hash and the size describe the same 2048 bytes that were just written to the local file,
    // so the session agrees with what is on disk.
    session.currentState = {sha256Hex(std::string(2048, 'n')), 2048, std::nullopt};
    // The prompt below finds the session by its id S1, so the session has to be registered first,
    // and the dialog is built last, when the prompt is already there.
    viewModel->editing().addExternalEditSession(session);
    viewModel->showExternalEditUploadPromptForTesting("S1");
    ExternalEditUploadDialog dialog(*viewModel);
    save(dialog, QStringLiteral("external-edit"));
    EXPECT_FALSE(dialog.uploadButton()->icon().isNull());
    EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("externalEditFileIcon"))->pixmap().isNull());
    // The message wraps inside the dialog's width.
    auto* message = dialog.findChild<QLabel*>(QStringLiteral("externalEditMessage"));
    // The right edge of the message is mapped to the dialog. A message that did not wrap would
    // reach past its width.
    EXPECT_LE(message->mapTo(&dialog, message->rect().bottomRight()).x(), dialog.width());
}

} // namespace
} // namespace ferrowyn::test
