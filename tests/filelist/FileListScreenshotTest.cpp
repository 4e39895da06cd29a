/*
 * Builds the file list window and its delete and rename sheets over a made-up media listing,
 * checks that the main parts are visible, and grabs pictures of them. The listing is put straight
 * into the view model, so no server takes part. openMedia() prepares the data and the view, the
 * tests bring up a state, and save() takes the picture. The palette belongs to the whole
 * application, so the fixture saves it and puts it back.
 */
#include "app/filelist/BreadcrumbView.h"
#include "app/filelist/DeleteConfirmationSheet.h"
#include "app/filelist/FileListView.h"
#include "app/filelist/FileTableColumns.h"
#include "app/filelist/RenameSheet.h"
#include "app/services/UserDefaults.h"
#include "filelist/FileListTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QStyleFactory>

namespace ferrowyn::test {
namespace {

// Pictures of the file list for a look at it (scripts/screenshot-filelist); without
// FERROWYN_SCREENSHOT_DIR the same windows are built and checked, nothing is saved.
class FileListScreenshotTest : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        // A theme without a folder icon gives a null icon here; Adwaita is then named as the theme
        // to look icons up in.
        if (QIcon::fromTheme("folder").isNull())
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        // TearDown puts this palette back; otherwise the dark round would colour the tests that
        // run later in the same process.
        savedPalette_ = QApplication::palette();
        makeViewModel();
        // Stored before openMedia() builds the view on these defaults. The light and dark test
        // relies on it when it expects the class column not to be hidden.
        defaults->setValue(QString::fromUtf8(shownColumnsKey), QStringList{"class"});
    }
    void TearDown() override {
        view.reset();
        QApplication::setPalette(savedPalette_);
        ViewModelTest::TearDown();
    }

    static QPalette darkPalette() {
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(40, 40, 42));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        dark.setColor(QPalette::AlternateBase, QColor(38, 38, 40));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        dark.setColor(QPalette::Button, QColor(55, 55, 58));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        dark.setColor(QPalette::Highlight, QColor(10, 100, 220));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
        dark.setColor(QPalette::Mid, QColor(70, 70, 72));
        // setColor without a group writes the colour for all groups, so the two disabled colours
        // must come after the plain ones or they would be overwritten.
        dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(110, 110, 110));
        dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(110, 110, 110));
        return dark;
    }

    void openMedia() {
        using namespace std::chrono;
        // Each step adds a day and 3917 seconds, so the time of day moves as well: day(2) is
        // 1733000000 + 172800 + 7834 = 1733180634. The fixed start keeps the dates independent of
        // when the test runs.
        const auto day = [](int d) { return at(1733000000 + d * 86400LL + d * 3917LL); };
        std::vector<S3ObjectSummary> listing{
            file("media/2024/raw/IMG_0001.CR3", 31457280, day(1)),
            file("media/2024/raw/IMG_0002.CR3", 29884416, day(2)),
            file("media/2024/edits/cover.psd", 158334976, day(5)),
            file("media/2024/edits/"),
            file("media/2024/archive/"),
            file("media/2024/holiday-video.mp4", 734003200, day(3), "STANDARD_IA"),
            file("media/2024/notes.txt", 1843, day(9)),
            file("media/2024/poster.png", 2411724, day(7), "GLACIER"),
            file("media/2024/backup.TAR.GZ", 5368709120LL, day(4), "DEEP_ARCHIVE"),
            file("media/2024/report.final.pdf", 402653, day(8), "GLACIER"),
            file("media/2024/budget.xlsx", 88211, day(6), "ONEZONE_IA"),
        };
        // The indexes count from zero in the list above: 7 is poster.png, still being restored,
        // and 9 is report.final.pdf, restored until day(20). An entry inserted before them shifts
        // both.
        listing[7].restoreInProgress = true;
        listing[9].restoreInProgress = false;
        listing[9].restoreExpiryDate = day(20);
        // With these, media/2024/ has 1009 direct children: three folders, six files and a
        // thousand frames. That is more than one page of 1000, which is why the page bar is
        // expected. Numbers from 10000 to 10999 have equal width, so name order is number order.
        for (int i = 0; i < 1000; ++i)
            listing.push_back(file("media/2024/zz-frame-" + std::to_string(10000 + i) + ".jpg",
                                   150000 + i * 37, day(i % 30)));
        DataSource aws = connection("Production");
        viewModel->setCurrentDataSourceForTesting(aws);
        viewModel->setSelectedBucketForTesting(S3BucketSummary{"media-library", std::nullopt});
        viewModel->setObjectsForTesting(listing);
        // The tree is built from the objects set above and must be finished before the view is
        // made over it.
        viewModel->rebuildFileTree();
        waitForTree();
        viewModel->navigateToPrefix("media/2024/");
        view = std::make_unique<FileListView>(viewModel.get(), *defaults, ShortcutsSettings{},
                                              FileListNeighbours{});
        view->resize(1100, 640);
        view->show();
        // Called directly instead of waiting for the view's own delayed update, so the rows are
        // there when raw/ is looked up and expanded next.
        view->recompute();
        view->render();
        view->table()->expand(view->table()->fileModel()->indexForKey("media/2024/raw/"));
        viewModel->selectObjectInTree({"media/2024/poster.png"});
        view->render();
        runEventLoop(150);
    }

    // A failed ASSERT leaves only this function, not the calling test. The picture is grabbed and
    // checked even when the variable is unset. QImage::save does not create directories, so the
    // folder has to exist.
    void save(QWidget& widget, const QString& name) {
        const QImage picture = widget.grab().toImage();
        ASSERT_FALSE(picture.isNull());
        if (const char* folder = std::getenv("FERROWYN_SCREENSHOT_DIR")) {
            EXPECT_TRUE(picture.save(QString::fromLocal8Bit(folder) + "/" + name + ".png"));
        }
    }

    std::unique_ptr<FileListView> view;
    QPalette savedPalette_;
};

TEST_F(FileListScreenshotTest, TheListInLightAndDark) {
    for (const bool dark : {false, true}) {
        // Set before openMedia() creates the widgets, so each round builds its window under its
        // own palette.
        QApplication::setPalette(dark ? darkPalette() : savedPalette_);
        openMedia();
        EXPECT_TRUE(view->pageBar()->isVisible());
        EXPECT_TRUE(view->breadcrumb()->isVisible());
        EXPECT_FALSE(view->table()->isColumnHidden(classColumn));
        save(*view, dark ? QStringLiteral("filelist-dark") : QStringLiteral("filelist-light"));
        view.reset();
    }
}

TEST_F(FileListScreenshotTest, TheDeleteAndRenameSheets) {
    openMedia();
    viewModel->selectObjectInTree({"media/2024/raw/"});
    view->promptDeleteSelection();
    ASSERT_NE(view->deleteSheet(), nullptr);
    runEventLoop(100);
    save(*view->deleteSheet(), QStringLiteral("filelist-delete-sheet"));
    view->deleteSheet()->cancelButton()->click();
    // The result is dereferenced unchecked, so the key must be one that openMedia() lists.
    view->beginRename(*viewModel->objectSummaryForKey("media/2024/report.final.pdf"));
    ASSERT_NE(view->renameSheet(), nullptr);
    runEventLoop(100);
    save(*view->renameSheet(), QStringLiteral("filelist-rename-sheet"));
    view->renameSheet()->cancelButton()->click();
    // Replaced on the live view after the first delete sheet has been closed, so only the last
    // picture is taken with versioning reported as on.
    view->neighbours().isSelectedBucketVersioningEnabled = [] { return true; };
    viewModel->selectObjectInTree({"media/2024/notes.txt", "media/2024/budget.xlsx"});
    view->promptDeleteSelection();
    runEventLoop(100);
    save(*view->deleteSheet(), QStringLiteral("filelist-delete-sheet-versioned"));
    view->deleteSheet()->cancelButton()->click();
}

} // namespace
} // namespace ferrowyn::test
