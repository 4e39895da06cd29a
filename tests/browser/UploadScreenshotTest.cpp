// The upload panel, the completion report and the progress toast as a user sees them, drawn from a
// view model in the states the upload queue leaves it in. With FERROWYN_SCREENSHOT_DIR set
// (scripts/screenshot-uploads runs this under Xvfb) the pictures are kept.

#include "ViewModelTestSupport.h"
#include "app/services/views/NotificationContainer.h"
#include "app/services/NotificationManager.h"
#include "app/services/views/NotificationView.h"
#include "app/widgets/ShellIcons.h"
#include "app/transfers/views/UploadCompletionDialog.h"
#include "app/transfers/views/UploadView.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace ferrowyn::test {
namespace {

// Shows the upload widgets over a view model, checks their texts, bars and buttons, and takes
// pictures of them. The fixture builds the view model with an in-memory secret store, a selected
// bucket and a callback that records event names. Tests put items or bulk counts into its
// Transfers object, then find child widgets by object name and compare what they display. The
// widgets are locals of the test body, so they are gone before TearDown destroys the view model
// they were built on.
class UploadScreenshotTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ShellIcons::installFallbackTheme();
        NotificationView::setAnimationsEnabled(false);
        // The settings and the secret store must exist before the view model, which is handed
        // references to both.
        defaults = std::make_unique<UserDefaults>(uniqueConfigPath("upload-shots"));
        secrets = memorySecretStore();
        viewModel = std::make_unique<S3ViewModel>(nullptr, serverServiceFactory(), *defaults, *secrets,
                                                  recordingOptions([this](std::string name, const AnalyticsProperties&) {
                                                      events.push_back(std::move(name));
                                                  }));
        // The panel lists uploads of the selected bucket only, so this name must match the one
        // that item() puts into its uploads.
        viewModel->setSelectedBucketForTesting(S3BucketSummary{"media-archive", std::nullopt});
    }
    // The view model goes first, while the objects handed to it still exist. The animation switch
    // is static and outlives this fixture, so it is turned back on for tests that run later in the
    // same process.
    void TearDown() override {
        viewModel.reset();
        NotificationView::setAnimationsEnabled(true);
        GuiTest::TearDown();
    }

    // The event loop runs for 100 ms first so that pending layout and painting can finish. On xcb
    // the picture is read from the screen, so it shows the window as displayed; on other platforms
    // the widget draws itself into a pixmap. The picture is checked in every run but written only
    // when the variable is set.
    void save(QWidget* widget, const char* name) {
        runEventLoop(100);
        QImage picture = QGuiApplication::platformName() == u"xcb"
                             ? QGuiApplication::primaryScreen()->grabWindow(widget->winId()).toImage()
                             : widget->grab().toImage();
        EXPECT_FALSE(picture.isNull()) << name;
        if (const char* folder = std::getenv("FERROWYN_SCREENSHOT_DIR")) {
            // QImage does not create folders, so this fails if the target folder does not exist.
            EXPECT_TRUE(picture.save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name)));
        }
    }

    // Each call makes a new random connection id, so items share a bucket but not a connection.
    // The panel test still expects all six of its items to be listed.
    UploadItem item(const std::string& path, std::optional<std::string> folder) {
        DataSource connection;
        connection.id = core::Uuid::random();
        return UploadItem::queued(path, std::move(folder), S3BucketSummary{"media-archive", std::nullopt}, connection,
                                  "", nullptr);
    }

    // isVisibleTo asks whether a label would show if root were shown, so labels hidden inside the
    // panel are left out. The result follows the order of the child widgets, which the expected
    // lists rely on.
    QStringList texts(QWidget* root, const char* name) {
        QStringList found;
        for (QLabel* label : root->findChildren<QLabel*>(QString::fromLatin1(name)))
            if (label->isVisibleTo(root))
                found << label->text();
        return found;
    }

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<S3ViewModel> viewModel;
    // Written by the callback from SetUp. As the last member it would be destroyed before
    // viewModel, so the reset in TearDown is what keeps the callback's target alive for as long as
    // the view model exists.
    std::vector<std::string> events;
};

TEST_F(UploadScreenshotTest, PanelInNormalAndBulkMode) {
    UploadView panel(*viewModel, true);
    panel.resize(420, 360);
    panel.show();
    // With nothing queued the button is hidden; the same check after items are added expects it to
    // show.
    EXPECT_FALSE(panel.findChild<QPushButton*>(QStringLiteral("uploadCancelAll"))->isVisibleTo(&panel));
    save(&panel, "upload-panel-empty.png");

    std::vector<UploadItem> items;
    // The long name shows how a row copes with the panel's width of 420 pixels.
    items.push_back(item("/home/me/Photos/2020/a-rather-long-name-of-a-holiday-picture-from-the-beach.jpg", "Photos/2020"));
    items.back().isUploading = true;
    items.back().progress = 0.42;
    // No flag, progress or error is set, which is the state shown as "Queued".
    items.push_back(item("/home/me/report.pdf", std::nullopt));
    items.push_back(item("/home/me/gone.txt", std::nullopt));
    items.back().error = "File not found";
    items.push_back(item("/home/me/notes.md", std::nullopt));
    items.back().isFinished = true;
    items.back().progress = 1;
    items.push_back(item("/home/me/draft.doc", std::nullopt));
    items.back().isCancelled = true;
    items.push_back(item("/home/me/odd.bin", std::nullopt));
    items.back().isUploading = true;
    items.back().progress = 7.5; // a report beyond the end draws a full bar
    // The panel is already open, and its labels are read right after this call without running the
    // event loop, so they must be up to date when it returns.
    viewModel->transfers().addUploadItems(items, false);
    EXPECT_EQ(texts(&panel, "uploadItemStatus"),
              (QStringList{"Uploading...", "Queued", "Failed", "Complete", "Cancelled", "Uploading..."}));
    EXPECT_EQ(texts(&panel, "uploadItemError"), QStringList{"File not found"});
    const auto bars = panel.findChildren<QProgressBar*>(QStringLiteral("uploadItemProgress"));
    // The last bar belongs to odd.bin, whose progress of 7.5 must stop at the maximum.
    EXPECT_EQ(bars.back()->value(), bars.back()->maximum());
    EXPECT_TRUE(panel.findChild<QPushButton*>(QStringLiteral("uploadCancelAll"))->isVisibleTo(&panel));
    save(&panel, "upload-panel-normal.png");

    // Another bucket on show: its uploads only.
    viewModel->setSelectedBucketForTesting(S3BucketSummary{"other", std::nullopt});
    EXPECT_TRUE(texts(&panel, "uploadItemStatus").isEmpty());
    viewModel->setSelectedBucketForTesting(S3BucketSummary{"media-archive", std::nullopt});

    // A bulk batch of 250 files: 100 processed, 3 failed, 2 cancelled.
    Transfers& transfers = viewModel->transfers();
    // Opens the batch that the counts below belong to. The six items added earlier stay out of its
    // total, which is 250 and not 256.
    transfers.beginBulkBatch();
    std::vector<UploadItem> batch;
    for (int i = 0; i < 250; ++i)
        batch.push_back(item("/home/me/batch/file-" + std::to_string(i) + ".jpg", "batch"));
    transfers.addUploadItems(batch, true);
    for (int i = 0; i < 95; ++i)
        transfers.countBulkSucceeded();
    for (int i = 0; i < 3; ++i)
        transfers.countBulkFailed("file-" + std::to_string(i) + ".jpg", "File not found");
    for (int i = 0; i < 2; ++i)
        transfers.countBulkCancelled();
    // The title counts successes only, so it reads 95, while the bar below counts every processed
    // file: 95 + 3 + 2 = 100.
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("uploadBulkTitle"))->text(), QStringLiteral("Upload 95/250"));
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("uploadBulkFailed"))->text(), QStringLiteral("3 failed"));
    auto* bulkBar = panel.findChild<QProgressBar*>(QStringLiteral("uploadBulkProgress"));
    EXPECT_EQ(bulkBar->value(), 100);
    EXPECT_EQ(bulkBar->maximum(), 250);
    save(&panel, "upload-panel-bulk.png");

    // A simulated click is handled before mouseClick returns, so the recorded event and the
    // cancelled items can be checked at once.
    QTest::mouseClick(panel.findChild<QPushButton*>(QStringLiteral("uploadCancelAll")), Qt::LeftButton);
    EXPECT_NE(std::find(events.begin(), events.end(), "upload.cancel_all_button"), events.end());
    // Every file not yet ended is cancelled.
    for (const UploadItem& item : viewModel->transfers().uploadItems())
        EXPECT_TRUE(item.isFinished || item.isCancelled) << item.fileURL;
}

TEST_F(UploadScreenshotTest, CompletionReportListsTenFailuresAndTheRest) {
    // The first failure carries a long message, so the picture also shows how a long error fits
    // into its entry.
    std::vector<BulkUploadFailedItem> failed;
    for (int i = 0; i < 25; ++i)
        failed.push_back({"photo-" + std::to_string(i) + ".jpg",
                          i == 0 ? "Authentication error: Access denied. Check your permissions. The bucket policy "
                                   "refuses writes from this connection's key, so nothing of this file was stored."
                                 : "File not found"});
    // The dialog is given only a title and a message; the failures it lists have to be counted in
    // the view model before it is built.
    viewModel->transfers().beginBulkBatch();
    for (const BulkUploadFailedItem& file : failed)
        viewModel->transfers().countBulkFailed(file.fileName, file.error);
    ASSERT_EQ(viewModel->transfers().bulkUploadErrorCount(), 25);
    // The figures in this message are plain text passed in by the test; the 215 successes are not
    // counted anywhere here.
    UploadCompletionDialog dialog(*viewModel, QStringLiteral("Upload completed with errors"),
                                  QStringLiteral("Successfully uploaded: 215 files\nFailed: 25 files\n\n"
                                                 "View failed files in upload popover."));
    dialog.show();
    // Of the 25 failures 10 get an entry, and the line below them covers the other 25 - 10 = 15.
    EXPECT_EQ(dialog.findChildren<QWidget*>(QStringLiteral("uploadCompletionEntry")).size(), 10);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("uploadCompletionMore"))->text(), QStringLiteral("And 15 more..."));
    save(&dialog, "upload-completion-errors.png");

    // show() returns at once, unlike exec(), so the test can press Return itself. The key closes
    // the dialog and records the same kind of event as a button would.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_NE(std::find(events.begin(), events.end(), "upload.completion_close"), events.end());
}

TEST_F(UploadScreenshotTest, ProgressToastShowsTheOverallPercentage) {
    QWidget host;
    host.resize(900, 500);
    // The host widget is the parent and deletes the container, so no delete is needed here.
    auto* container = new NotificationContainer(viewModel->notificationManager(), &host);
    host.show();
    std::vector<UploadItem> items;
    for (double progress : {0.5, 0.25, 0.0, 0.0}) {
        items.push_back(item("/home/me/file.bin", std::nullopt));
        items.back().progress = progress;
    }
    // These two items keep a progress of 0, so they add to the percentage only because finished
    // and failed items count as done.
    items[2].isFinished = true;
    items[3].error = "File not found";
    viewModel->transfers().addUploadItems(items, false);
    viewModel->updateUploadState();
    flushDeferredDeletes();
    // Ends the test if there is no card, since front() on an empty list is undefined.
    ASSERT_EQ(container->cards().size(), 1);
    // (0.5 + 0.25 + 1 + 1) / 4 = 0.6875, which is cut to 68%; rounding would give 69%. The 4
    // includes the finished and the failed item, and the title does not mention the failure.
    EXPECT_EQ(container->cards().front()->notification().title, QStringLiteral("Uploading 4 files (68%)"));
    // The first two items have neither finished nor failed, so the queue still counts as
    // uploading.
    EXPECT_TRUE(viewModel->transfers().isUploading());
    save(&host, "upload-toast.png");
}

} // namespace
} // namespace ferrowyn::test
