// "Clear all data" as a person reaches it in the real main window, after the application has made copies
// of objects: a text previewed beside the list, a file the pane shows through "Show preview", a text
// quick-edited and saved, a text opened for editing in another application, and, after the temporary
// folder was changed in the settings, a text opened under the new one. Afterwards no file in the home
// or in the temporary folders the application used holds the bytes of any of them.
// The suite has its own CTest entry, so its process: the reset removes the application's settings.

#include "app/preview/QuickLookCopies.h"
#include "app/preview/views/FilePreviewContent.h"
#include "app/settings/AdvancedSettingsView.h"
#include "app/settings/SettingsView.h"
#include "app/storage/S3Service.h"
#include "core/Uuid.h"
#include "e2e/ConnectedBucketWalkTest.h"
#include "support/S3TestCredentials.h"

#include <QDirIterator>
#include <QTemporaryDir>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class ClearAllDataWalkTest : public ConnectedBucketWalkTest {
protected:
    // The application's temporary folder is one of the test's own while the walk runs, so that what the
    // application leaves there is found, and no other program's files are read.
    void SetUp() override {
        ConnectedBucketWalkTest::SetUp();
        ASSERT_TRUE(temporary_.isValid());
        savedTemporary_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", temporary_.path().toLocal8Bit());
        ASSERT_EQ(QDir::tempPath(), temporary_.path());
    }
    void TearDown() override {
        ConnectedBucketWalkTest::TearDown();
        if (savedTemporary_.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTemporary_);
    }

    FilePreviewContent* pane() { return run.window->findChild<FilePreviewContent*>(); }
    bool paneShows(const char* state) {
        FilePreviewContent* p = pane();
        return p && p->isVisible() && p->shownState() == QLatin1String(state);
    }

    // Every file below the home and the temporary folder that holds one of the byte strings.
    QStringList filesHolding(const std::vector<QByteArray>& contents) {
        QStringList found;
        for (const QString& root : {QString::fromStdString(TempHome::current()->path()), temporary_.path()})
            for (QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
                 it.hasNext();) {
                QFile file(it.next());
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray bytes = file.readAll();
                for (const QByteArray& content : contents)
                    if (bytes.contains(content)) {
                        found << file.fileName();
                        break;
                    }
            }
        return found;
    }

    QTemporaryDir temporary_{QDir::tempPath() + QStringLiteral("/ferrowyn-walk-temp-XXXXXX")};
    QByteArray savedTemporary_;
};

TEST_F(ClearAllDataWalkTest, AfterPreviewQuickEditAndAnotherApplicationNoCopyOfAnObjectIsLeft) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-clear");
    ASSERT_EQ(server_->aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
    // Each object's bytes are its own, and named nowhere else (not in a key, not in a file of the test).
    const auto bytesOf = [](const char* what) { return QByteArray(what) + " " + core::Uuid::random().toString().c_str(); };
    const QByteArray previewed = bytesOf("previewed");
    const QByteArray shown = bytesOf("shown through the preview");
    const QByteArray quickEdited = bytesOf("quick-edited");
    const QByteArray elsewhere = bytesOf("edited in another application");
    const QByteArray later = bytesOf("opened under another temporary folder");
    {
        S3Service service(credentialsFor(*server_));
        service.uploadFile(previewed.toStdString(), "notes.txt", bucket, "text/plain");
        service.uploadFile(("PK\x05\x06" + std::string(18, '\0')) + shown.toStdString(), "backup.zip", bucket,
                           std::nullopt);
        service.uploadFile(quickEdited.toStdString(), "quick.txt", bucket, "text/plain");
        service.uploadFile(elsewhere.toStdString(), "plan.txt", bucket, "text/plain");
        service.uploadFile(later.toStdString(), "r\xc3\xa9sum\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f.txt", bucket,
                           "text/plain");
    }
    const std::vector<QByteArray> objectBytes{previewed, shown, quickEdited, elsewhere, later};
    ASSERT_EQ(filesHolding(objectBytes), QStringList());

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Clear walk"), server_->endpoint(), bucket, "notes.txt");
    if (HasFatalFailure())
        return;
    S3ViewModel& browser = run.session->browser();
    FileTableView* rows = table();
    std::vector<std::filesystem::path> opened;
    browser.setOpenLocalFileForTesting([&](const std::filesystem::path& file) {
        opened.push_back(file);
        return true;
    });

    // 1. A text previewed beside the list.
    click(rows, tableRow("notes.txt"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("text"); }, 20000));
    EXPECT_EQ(pane()->textContent(), QString::fromLatin1(previewed));

    // 2. A text quick-edited and saved.
    click(rows, tableRow("quick.txt"));
    chooseFromContextMenu(rows, tableRow("quick.txt"), run.window, {QStringLiteral("Edit")});
    QuickEditSheet* sheet = quickEditSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->editor()->setFocus();
    sheet->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(sheet->editor(), QStringLiteral(" and more"));
    QPointer<QuickEditSheet> open(sheet);
    QTest::keyClick(sheet->editor(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(runEventLoopUntil([&] { return !open || !open->isVisible(); }, 20000));
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            const auto saved = browser.objectSummaryForKey("quick.txt");
            return saved && saved->size == quickEdited.size() + 9;
        },
        20000));

    // 3. A text opened for editing in another application, from the quick editor.
    click(rows, tableRow("plan.txt"));
    chooseFromContextMenu(rows, tableRow("plan.txt"), run.window, {QStringLiteral("Edit")});
    sheet = quickEditSheet();
    ASSERT_NE(sheet, nullptr);
    QPushButton* defaultApp = buttonWithText(sheet, QStringLiteral("Edit in default app"));
    ASSERT_NE(defaultApp, nullptr);
    expectAlerts({{QStringLiteral("Open file"), QStringLiteral("Open"), nullptr, false}});
    QTest::mouseClick(defaultApp, Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return !opened.empty() && !browser.editing().externalEditSessions().empty(); }, 20000));

    // 4. A file the pane cannot show as text, shown through "Show preview"; it stays selected.
    click(rows, tableRow("backup.zip"));
    QPushButton* showPreview = nullptr;
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            showPreview = pane()->findChild<QPushButton*>(QStringLiteral("quickLookLoadButton"));
            return showPreview && showPreview->isVisible();
        },
        20000));
    expectAlerts({{QStringLiteral("Preview file"), QStringLiteral("Preview"), nullptr, false}});
    QTest::mouseClick(showPreview, Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("quickLook"); }, 20000));

    // The search sees the copies the application keeps now: that of the other application in the home,
    // and the one the pane shows in the temporary folder.
    const QStringList before = filesHolding(objectBytes);
    EXPECT_TRUE(before.contains(QString::fromStdString(opened.front().string()))) << before.join(", ").toStdString();
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const QString& path) {
        return path.startsWith(QuickLookCopies::rootFolder() + QLatin1Char('/'));
    })) << before.join(", ").toStdString();

    // 5. Preferences, Advanced: the temporary folder is another one now. A text opened afterwards is
    // copied under it; the copies made so far stay under the old one.
    const std::filesystem::path oldCopies = browser.localCacheURL("FerrowynDownloadCache");
    const std::filesystem::path oldEditCopies = browser.localCacheURL("FerrowynExternalEditCache");
    ASSERT_TRUE(std::filesystem::exists(oldCopies) && std::filesystem::exists(oldEditCopies));
    const QString newBase = temporary_.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(newBase));
    run.app->settingsAction()->trigger();
    SettingsView* settings = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] { return (settings = shownWindow<SettingsView>()) != nullptr; }));
    settings->selectTab(SettingsTab::advanced);
    QLineEdit* location = settings->advanced()->locationField();
    location->selectAll();
    QTest::keyClicks(location, newBase);
    QTest::keyClick(location, Qt::Key_Return);
    ASSERT_TRUE(runEventLoopUntil([&] {
        return QString::fromStdString(browser.localCacheURL("FerrowynDownloadCache").string())
            .startsWith(newBase + QLatin1Char('/'));
    }));
    QApplication::setActiveWindow(run.window);
    const std::string laterKey = "r\xc3\xa9sum\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f.txt";
    click(rows, tableRow(laterKey));
    expectAlerts({{QStringLiteral("Open file"), QStringLiteral("Open"), nullptr, false}});
    chooseFromContextMenu(rows, tableRow(laterKey), run.window, {QStringLiteral("Open")});
    ASSERT_TRUE(runEventLoopUntil([&] { return opened.size() == 2; }, 20000));
    EXPECT_TRUE(QString::fromStdString(opened.back().string()).startsWith(newBase + QLatin1Char('/')))
        << opened.back();
    EXPECT_TRUE(filesHolding({later}).contains(QString::fromStdString(opened.back().string())));
    EXPECT_TRUE(filesHolding({elsewhere}).contains(QString::fromStdString(opened.front().string())));
    const std::filesystem::path newCopies = browser.localCacheURL("FerrowynDownloadCache");

    // 6. Preferences, Advanced, "Clear all data", confirmed with "Clear & quit".
    run.app->settingsAction()->trigger();
    ASSERT_TRUE(runEventLoopUntil([&] { return (settings = shownWindow<SettingsView>()) != nullptr; }));
    settings->selectTab(SettingsTab::advanced);
    const QString settingsFile = run.app->userDefaults().fileName();
    const QString store = browser.cacheData().storeFolder();
    const std::size_t answered = answeredAlerts_.size();
    expectAlerts(
        {{QStringLiteral("Are you sure you want to clear all data? This action cannot be undone and the "
                         "application will close."),
          QStringLiteral("Clear & quit"), nullptr, false}});
    QTest::mouseClick(settings->advanced()->clearAllDataButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            return answeredAlerts_.size() == answered + 1 && !QFileInfo::exists(store) &&
                   !QFileInfo::exists(settingsFile) &&
                   !std::filesystem::exists(browser.localCacheURL("FerrowynExternalEditCache")) &&
                   !std::filesystem::exists(oldCopies) && !std::filesystem::exists(oldEditCopies) &&
                   !std::filesystem::exists(newCopies);
        },
        20000));
    // Nothing is left once the reset is done, nor after the application has ended as it does then.
    EXPECT_EQ(filesHolding(objectBytes), QStringList());
    run.quit();
    EXPECT_EQ(filesHolding(objectBytes), QStringList());
}

} // namespace
