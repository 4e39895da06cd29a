// A person previews files in the real main window against the local S3 server: an image and a text
// beside the list, then the Preview command's window for a PDF, opened with its shortcut.

#include "app/preview/views/QuickLookPanel.h"
#include "app/preview/views/FilePreviewContent.h"
#include "app/preview/QuickLookCopies.h"
#include "app/preview/views/QuickLookPreview.h"
#include "app/services/ApplicationFolders.h"
#include "app/storage/S3Service.h"
#include "e2e/ConnectedBucketWalkTest.h"
#include "preview/PreviewSamples.h"
#include "support/S3TestCredentials.h"

#include <QFileInfo>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class PreviewWalkTest : public ConnectedBucketWalkTest {
protected:
    PreviewWalkTest() {
        picturesVariable_ = "FERROWYN_PREVIEW_SCREENSHOTS";
        picturePattern_ = "%2";
    }

    FilePreviewContent* pane() { return run.window->findChild<FilePreviewContent*>(); }
    bool paneShows(const char* state) {
        FilePreviewContent* p = pane();
        return p && p->isVisible() && p->shownState() == QLatin1String(state);
    }
};

TEST_F(PreviewWalkTest, ImageTextAndTheModalPreviewOfAPdf) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-preview");
    addBucket(bucket);
    {
        S3Service service(credentialsFor(*server_));
        service.uploadFile(samples::str(samples::png(640, 400)), "beach.png", bucket, "image/png");
        service.uploadFile("Packing list\n- towel\n- sun cream\n", "notes.txt", bucket, "text/plain");
        service.uploadFile(samples::str(samples::pdf(2)), "report.pdf", bucket, "application/pdf");
        service.uploadFile("PK\x05\x06" + std::string(18, '\0'), "backup.zip", bucket, std::nullopt);
        service.uploadFile(samples::str(samples::png().left(40)), "broken.png", bucket, "image/png");
        for (int i = 0; i < 20; ++i)
            service.uploadFile("page " + std::to_string(i),
                               QStringLiteral("pages/p%1.txt").arg(i, 2, 10, QChar('0')).toStdString(),
                               bucket, "text/plain");
    }
    // The window reaches the server through a proxy that can slow every answer down.
    HoldingProxy proxy(server_->endpoint());
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Previews"), proxy.endpoint(), bucket, "beach.png");
    FileTableView* rows = table();

    // 1. Select an image: it shows beside the list.
    click(rows, tableRow("beach.png"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("image"); }, 20000));
    EXPECT_EQ(pane()->image().size(), QSize(640, 400));
    auto* split = child<QWidget>(run.window, "previewSplit");
    EXPECT_TRUE(pane()->window() == run.window && split->isVisible());
    picture("pane-image");

    // 2. Select a text: its text shows.
    click(rows, tableRow("notes.txt"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("text"); }, 20000));
    EXPECT_EQ(pane()->textContent(), QStringLiteral("Packing list\n- towel\n- sun cream\n"));
    picture("pane-text");

    click(rows, tableRow("report.pdf"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("pdf"); }, 20000));
    picture("pane-pdf");
    click(rows, tableRow("broken.png"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("error"); }, 20000));
    EXPECT_EQ(pane()->errorMessage(), QStringLiteral("Unable to create image from data"));
    picture("pane-error");
    click(rows, tableRow("backup.zip"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("quickLookPlaceholder"); }, 20000));
    picture("pane-other");

    // 3. Twenty texts passed over quickly with the Down key, each answer slow as from a distant server:
    // once the key is released only the last one's fetch runs, and only it is shown.
    rows->setFocus();
    doubleClick(rows, tableRow("pages/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("pages/p00.txt").isValid(); }, 20000));
    click(rows, tableRow("pages/p00.txt"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("text"); }, 20000));
    proxy.setDelay(std::chrono::milliseconds(300));
    for (int i = 1; i < 20; ++i) {
        QTest::keyClick(rows, Qt::Key_Down);
        QTest::qWait(15);
    }
    EXPECT_TRUE(runEventLoopUntil([] { return FilePreviewContent::fetchesInFlight() <= 1; }, 1500))
        << FilePreviewContent::fetchesInFlight() << " fetches still running";
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("text"); }, 20000));
    EXPECT_EQ(pane()->textContent(), QStringLiteral("page 19"));
    proxy.setDelay(std::chrono::milliseconds(0));
    QTest::keyClick(rows, Qt::Key_Up, Qt::AltModifier);
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("report.pdf").isValid(); }, 20000));

    // 4. The PDF's modal preview, with the Preview shortcut (Space).
    click(rows, tableRow("report.pdf"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("pdf"); }, 20000));
    QApplication::setActiveWindow(run.window);
    rows->setFocus();
    // The question comes first; "Preparing preview" shows while the copy is fetched.
    expectAlerts({{QStringLiteral("Preview file"), QStringLiteral("Preview"), "preview-question", false}});
    bool preparing = false;
    NotificationManager* toasts = run.session->browser().notificationManager();
    QObject::connect(toasts, &NotificationManager::notificationsChanged, toasts, [&] {
        for (const NotificationItem& item : toasts->notifications())
            preparing = preparing || item.title == QLatin1String("Preparing preview");
    });
    QTest::keyClick(rows, Qt::Key_Space);
    QuickLookPanel* panel = nullptr;
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            panel = rows->quickLookPanel();
            return panel && panel->isVisible() && panel->shownKind() == QLatin1String("pdf");
        },
        20000))
        << "panel " << (panel ? panel->shownKind().toStdString() : "none") << ", active "
        << run.window->isActiveWindow();
    EXPECT_TRUE(preparing);
    const QString copy = panel->currentURL().toLocalFile();
    EXPECT_TRUE(copy.startsWith(QuickLookCopies::rootFolder())) << copy.toStdString();
    EXPECT_TRUE(QFile::exists(copy));
    picture("modal-pdf");
    // Closing the window removes its copy.
    QTest::keyClick(panel, Qt::Key_Space);
    ASSERT_TRUE(runEventLoopUntil([&] { return !panel->isVisible(); }));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(copy).absolutePath()));

    // 5. A file the pane cannot show: "Show preview", then "Open with default application". The other
    // application gets the lasting copy of the download cache, which outlives the next selection.
    std::vector<std::filesystem::path> opened;
    run.session->browser().setOpenLocalFileForTesting([&](const std::filesystem::path& file) {
        opened.push_back(file);
        return true;
    });
    click(rows, tableRow("backup.zip"));
    QPushButton* show = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        show = pane()->findChild<QPushButton*>(QStringLiteral("quickLookLoadButton"));
        return show && show->isVisible();
    }, 20000));
    expectAlerts(
        {{QStringLiteral("Preview file"), QStringLiteral("Preview"), "show-preview-question", false}});
    QTest::mouseClick(show, Qt::LeftButton);
    QPushButton* openButton = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        for (QPushButton* button : pane()->findChildren<QPushButton*>())
            if (button->text() == QLatin1String("Open with default application") && button->isVisible())
                openButton = button;
        return openButton != nullptr;
    }, 20000));
    picture("open-with-default-application");
    expectAlerts({{QStringLiteral("Open file"), QStringLiteral("Open"), "open-question", false}});
    QTest::mouseClick(openButton, Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return !opened.empty(); }, 20000));
    const QString cache = QString::fromStdString(
        run.session->browser().localCacheURL(ApplicationFolders::downloadCacheFolderName).string());
    EXPECT_TRUE(QString::fromStdString(opened[0].string()).startsWith(cache)) << opened[0];
    click(rows, tableRow("notes.txt"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("text"); }, 20000));
    EXPECT_TRUE(std::filesystem::exists(opened[0]));
}

// The Preview command's panel opens the object it shows, by its key and connection: the copy of
// "docs/report.docx" opens that object, never the root's "report.docx" whose name the copy shares, and
// a file of a folder whose name the root does not hold opens too. The panel stays over the window while
// the person goes back up to the root, where the other "report.docx" is on show.
TEST_F(PreviewWalkTest, ThePanelOpensTheObjectItShowsNotOneNamedLikeItsCopy) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-panel");
    addBucket(bucket);
    const std::map<std::string, std::string> bytes{
        {"docs/report.docx", "PK the report kept in docs"},
        {"report.docx", "PK the report at the root, of another size"},
        {"docs/caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f.docx", "PK notes with a name of its own"}};
    {
        S3Service service(credentialsFor(*server_));
        for (const auto& [key, content] : bytes)
            service.uploadFile(content, key, bucket, std::nullopt);
    }
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Panel"), server_->endpoint(), bucket, "report.docx");
    if (HasFatalFailure())
        return;
    FileTableView* rows = table();
    std::vector<std::filesystem::path> opened;
    run.session->browser().setOpenLocalFileForTesting([&](const std::filesystem::path& file) {
        opened.push_back(file);
        return true;
    });
    const auto contents = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    for (const std::string key : {"docs/report.docx", "docs/caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f.docx"}) {
        SCOPED_TRACE(key);
        // The root's rows as they stand once the last round's open has settled.
        ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("docs/").isValid(); }, 20000));
        doubleClick(rows, tableRow("docs/"));
        ASSERT_TRUE(runEventLoopUntil([&] { return tableRow(key).isValid(); }, 20000));
        click(rows, tableRow(key));
        QApplication::setActiveWindow(run.window);
        rows->setFocus();
        expectAlerts({{QStringLiteral("Preview file"), QStringLiteral("Preview"), nullptr, false}});
        QTest::keyClick(rows, Qt::Key_Space);
        QuickLookPanel* panel = nullptr;
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                panel = rows->quickLookPanel();
                return panel && panel->isVisible() && panel->shownKind() == QLatin1String("other");
            },
            20000));
        // Back up at the root, where "report.docx" is the root's own.
        rows->setFocus();
        QTest::keyClick(rows, Qt::Key_Up, Qt::AltModifier);
        ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("report.docx").isValid(); }, 20000));
        ASSERT_TRUE(panel->isVisible());
        auto* openButton = panel->findChild<QPushButton*>(QStringLiteral("openInDefaultApplicationButton"));
        ASSERT_NE(openButton, nullptr);
        ASSERT_TRUE(openButton->isVisible());
        const std::size_t before = opened.size();
        expectAlerts({{QStringLiteral("Open file"), QStringLiteral("Open"), nullptr, false}});
        QTest::mouseClick(openButton, Qt::LeftButton);
        ASSERT_TRUE(runEventLoopUntil([&] { return opened.size() == before + 1; }, 20000))
            << toastTitles().join(", ").toStdString();
        EXPECT_EQ(contents(opened.back()), bytes.at(key));
        EXPECT_EQ(opened.back(),
                  run.session->browser().downloadCacheFileURL(
                      S3ObjectSummary{.key = key}, OperationScope::ofSelection(run.session->browser())));
        QTest::keyClick(panel, Qt::Key_Escape);
        ASSERT_TRUE(runEventLoopUntil([&] { return !panel->isVisible(); }));
    }
}

} // namespace
