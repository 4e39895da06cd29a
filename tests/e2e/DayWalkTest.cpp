// A person's day with Ferrowyn, from the first connection to the restart, through the real main window
// against the local S3 server (behind a proxy that can hold an answer), in a private keyring and a
// temporary home. What the server holds is read back with the AWS CLI after each step that changes it.
// Setting FERROWYN_WALK_SCREENSHOTS to a folder records the day there as numbered pictures.

#include "app/browser/S3ViewModel.h"
#include "app/connections/views/ConnectDialog.h"
#include "app/connections/views/WorkspaceForms.h"
#include "app/connections/views/WorkspaceManagerView.h"
#include "app/connections/views/WorkspaceSwitcher.h"
#include "app/filelist/DeleteConfirmationSheet.h"
#include "app/filelist/FileTableColumns.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/filelist/RenameSheet.h"
#include "app/inspector/FileInspectorView.h"
#include "app/inspector/FileVersionsSection.h"
#include "app/inspector/ObjectInspector.h"
#include "app/preview/views/FilePreviewContent.h"
#include "app/preview/views/QuickEditSheet.h"
#include "app/services/AppSettingsManager.h"
#include "app/settings/SettingsView.h"
#include "app/settings/ShortcutsSettingsView.h"
#include "app/sidebar/BucketConfirmationDialog.h"
#include "app/storageclass/views/ChangeStorageClassSheet.h"
#include "app/storageclass/views/StorageClassChoiceRow.h"
#include "app/versions/views/VersionAlertDialog.h"
#include "e2e/ConnectedBucketWalkTest.h"
#include "preview/PreviewSamples.h"
#include "support/CurlFetch.h"
#include "support/ZipEntries.h"

#include <QClipboard>
#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

namespace fs = std::filesystem;

class DayWalkTest : public ConnectedBucketWalkTest {
protected:
    DayWalkTest() { picturePattern_ = "day-%1-%2"; }

    void writeFile(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The table's keys from top to bottom.
    std::vector<std::string> shownKeys() {
        std::vector<std::string> keys;
        for (int row = 0; row < table()->model()->rowCount(); ++row)
            keys.push_back(table()->model()->index(row, 0).data(FileTableModel::KeyRole).toString().toStdString());
        return keys;
    }
    void clickHeader(int column) {
        QHeaderView* header = table()->header();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                                 header->height() / 2));
    }
    FilePreviewContent* pane() { return run.window->findChild<FilePreviewContent*>(); }
    bool paneShows(const char* state) {
        FilePreviewContent* shown = pane();
        return shown && shown->isVisible() && shown->shownState() == QLatin1String(state);
    }
    // Types at the end of the open editor, Return for each line break, and saves with Ctrl+S; waits until the sheet has closed.
    void typeAndSave(QuickEditSheet* sheet, const QString& text) {
        sheet->editor()->setFocus();
        sheet->editor()->moveCursor(QTextCursor::End);
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(sheet->editor(), Qt::Key_Return);
            QTest::keyClicks(sheet->editor(), lines[i]);
        }
        ASSERT_TRUE(sheet->saveButton()->isEnabled());
        picture("quick-edit");
        QPointer<QuickEditSheet> open(sheet);
        QTest::keyClick(sheet->editor(), Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(runEventLoopUntil([&] { return !open || !open->isVisible(); }, 20000));
    }
    // The bucket's typed-name confirmation from its sidebar menu, answered.
    void confirmBucketAction(const std::string& bucket, const QString& item, const char* name) {
        chooseFromContextMenu(sidebar()->treeView(), bucketRow(bucket), sidebar(), {item});
        BucketConfirmationDialog* dialog = nullptr;
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                dialog = run.window->findChild<BucketConfirmationDialog*>(QLatin1String(name));
                return dialog && dialog->isVisible();
            },
            20000));
        // Versioning is on: the confirmation says that the old versions go too.
        auto* note = dialog->findChild<QLabel*>(QStringLiteral("versioningNote"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text(),
                  QStringLiteral("Versioning is on, so all old versions and deleted files are removed permanently too."));
        auto* confirm = child<QPushButton>(dialog, "confirmButton");
        EXPECT_FALSE(confirm->isEnabled());
        QTest::keyClicks(child<QLineEdit>(dialog, "confirmationField"), QString::fromStdString(bucket));
        ASSERT_TRUE(confirm->isEnabled());
        picture(name);
        QTest::mouseClick(confirm, Qt::LeftButton);
    }
};

TEST_F(DayWalkTest, FromTheFirstConnectionToTheRestart) {
    HoldingProxy proxy(server_->endpoint());
    const fs::path home = TempHome::current()->path();
    // A bucket from before the day, with a file, kept to the end.
    const std::string keep = S3TestServer::uniqueBucketName("day-keep");
    addBucket(keep);
    put(keep, "keep.txt", "kept all day");
    // The folder on the desktop: an image, a text, a PDF, a list to rename, a day's log and an archive.
    const fs::path trip = home / "Desktop" / "trip";
    const std::map<std::string, std::string> tripFiles{
        {"photo.png", samples::str(samples::png(320, 200))},
        {"notes.txt", "Packing list\n- towel\n"},
        {"report.pdf", samples::str(samples::pdf(2))},
        {"todo.txt", "book the train"},
        {"days/day1.txt", "arrived"},
        {"archive/old.txt", std::string(3000, 'o')},
    };
    for (const auto& [path, bytes] : tripFiles)
        writeFile(trip / path, bytes);

    // 1. Add a connection through the sheet.
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    picture("no-connections");
    ConnectDialog* sheet = openConnectionSheet();
    ASSERT_NE(sheet, nullptr);
    fillConnection(*sheet, QStringLiteral("My storage"), proxy.endpoint());
    picture("add-connection");
    saveConnection(sheet);
    ASSERT_TRUE(runEventLoopUntil([&] { return bucketRow(keep).isValid(); }, 20000));
    EXPECT_TRUE(sidebarRow(QStringLiteral("connectionRow_My storage")).isValid());
    S3ViewModel& browser = run.session->browser();
    ASSERT_EQ(browser.dataSources().size(), 1u);

    // 2. Create a bucket from the connection's menu and open it.
    const std::string bucket = S3TestServer::uniqueBucketName("day");
    chooseFromContextMenu(sidebar()->treeView(), sidebarRow(QStringLiteral("connectionRow_My storage")), sidebar(),
                          {QStringLiteral("Add bucket")});
    QDialog* createBucket = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        for (QDialog* dialog : run.window->findChildren<QDialog*>(QStringLiteral("createBucketSheet")))
            if (dialog->isVisible())
                createBucket = dialog;
        return createBucket != nullptr;
    }));
    QTest::keyClicks(child<QLineEdit>(createBucket, "bucketNameField"), QString::fromStdString(bucket));
    picture("create-bucket");
    QTest::mouseClick(child<QPushButton>(createBucket, "createBucketConfirmButton"), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return bucketRow(bucket).isValid(); }, 20000));
    EXPECT_EQ(server_->aws({"s3api", "head-bucket", "--bucket", bucket}).first, 0);
    openBucket(bucket, "");

    // 3. Upload the folder by dropping it from the desktop onto the file list.
    dropFiles(table()->viewport(), {QString::fromStdString(trip.string())});
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("trip/").isValid(); }, 30000));
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.transfers().isUploading(); }, 30000));
    run.window->setShowingUploadPopover(false);
    picture("uploaded");
    QStringList expectedKeys{QStringLiteral("trip/"), QStringLiteral("trip/archive/"), QStringLiteral("trip/days/")};
    for (const auto& [path, bytes] : tripFiles)
        expectedKeys << QStringLiteral("trip/") + QString::fromStdString(path);
    expectedKeys.sort();
    EXPECT_EQ(serverKeys(bucket), expectedKeys);
    // Every file's bytes as the server gives them, read in one call.
    const fs::path uploaded = home / "day-uploaded";
    ASSERT_EQ(server_->aws({"s3", "cp", "--recursive", "--only-show-errors", "s3://" + bucket + "/trip/",
                            uploaded.string()})
                  .first,
              0);
    EXPECT_EQ(filesBelow(uploaded), tripFiles);

    // 4. Browse into the folder, sort by size and back by name, search and clear the search.
    doubleClick(table(), tableRow("trip/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("trip/notes.txt").isValid(); }, 20000));
    EXPECT_EQ(browser.currentPrefix(), "trip/");
    clickHeader(sizeColumn);
    ASSERT_TRUE(runEventLoopUntil([&] { return table()->header()->sortIndicatorSection() == sizeColumn; }));
    const auto sizeOrder = [&] {
        std::vector<std::int64_t> sizes;
        for (const std::string& key : shownKeys())
            if (!key.ends_with('/'))
                sizes.push_back(std::int64_t(tripFiles.at(key.substr(5)).size()));
        return sizes;
    };
    ASSERT_TRUE(runEventLoopUntil([&] {
        const auto sizes = sizeOrder();
        return sizes.size() == 4 && (std::is_sorted(sizes.begin(), sizes.end()) ||
                                     std::is_sorted(sizes.rbegin(), sizes.rend()));
    })) << shownKeys().size();
    picture("sorted-by-size");
    clickHeader(nameColumn);
    ASSERT_TRUE(runEventLoopUntil([&] { return table()->header()->sortIndicatorSection() == nameColumn; }));
    auto* search = child<QLineEdit>(run.window, "fileSearchField");
    QApplication::setActiveWindow(run.window);
    table()->setFocus();
    QTest::keyClick(table(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(runEventLoopUntil([&] { return search->hasFocus(); }));
    QTest::keyClicks(search, QStringLiteral("notes"));
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return tableRow("trip/notes.txt").isValid() && !tableRow("trip/photo.png").isValid(); }, 20000));
    picture("search");
    QTest::keyClick(search, Qt::Key_Escape);
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("trip/photo.png").isValid(); }, 20000));

    // 5. Preview an image, a text and a PDF beside the list.
    const std::vector<std::pair<std::string, const char*>> previews{
        {"trip/photo.png", "image"}, {"trip/notes.txt", "text"}, {"trip/report.pdf", "pdf"}};
    for (const auto& [key, state] : previews) {
        click(table(), tableRow(key));
        ASSERT_TRUE(runEventLoopUntil([&] { return paneShows(state); }, 20000)) << key;
        picture((std::string("preview-") + state).c_str());
    }

    // 6. Quick-edit the text from its inspector's Edit button.
    auto* inspector = run.window->findChild<FileInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    click(table(), tableRow("trip/notes.txt"));
    ASSERT_TRUE(runEventLoopUntil([&] {
        return inspector->titleText() == QLatin1String("notes.txt") && inspector->objectInspector() &&
               inspector->objectInspector()->button("fileInspectorEditButton");
    }, 20000));
    QTest::mouseClick(inspector->objectInspector()->button("fileInspectorEditButton"), Qt::LeftButton);
    QuickEditSheet* editor = quickEditSheet();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->editor()->toPlainText(), QString::fromStdString(tripFiles.at("notes.txt")));
    typeAndSave(editor, QStringLiteral("- sun cream\n"));
    const std::string firstEdit = "Packing list\n- towel\n- sun cream\n";
    EXPECT_EQ(serverBody(bucket, "trip/notes.txt"), firstEdit);

    // 7. Rename a file from its menu, then drag a folder onto another folder's row.
    const QPointer<RenameSheet> renaming = renameFromMenu("trip/todo.txt", QStringLiteral("plan.txt"), "rename");
    ASSERT_TRUE(runEventLoopUntil([&] { return !renaming || !renaming->isVisible(); }, 30000));
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return tableRow("trip/plan.txt").isValid() && !tableRow("trip/todo.txt").isValid(); }, 20000));
    EXPECT_EQ(serverBody(bucket, "trip/plan.txt"), "book the train");
    EXPECT_FALSE(serverKeys(bucket).contains(QStringLiteral("trip/todo.txt")));

    expectAlerts({{QStringLiteral("Move items safely"), QStringLiteral("Continue"), "move-explanation", true}});
    dragOnto({"trip/days/"}, "trip/archive/");
    ASSERT_TRUE(runEventLoopUntil([&] { return toastShown(QStringLiteral("Folder moved")); }, 30000))
        << toastTitles().join(" | ").toStdString();
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.isProcessingFiles(); }, 20000));
    EXPECT_EQ(answeredAlerts_, std::vector<std::string>{"Move items safely"});
    ASSERT_TRUE(runEventLoopUntil([&] { return !tableRow("trip/days/").isValid(); }, 20000));
    picture("moved");
    {
        const QStringList keys = serverKeys(bucket);
        EXPECT_TRUE(keys.contains(QStringLiteral("trip/archive/days/day1.txt"))) << keys.join(' ').toStdString();
        EXPECT_TRUE(keys.filter(QStringLiteral("trip/days/")).isEmpty()) << keys.join(' ').toStdString();
    }
    EXPECT_EQ(serverBody(bucket, "trip/archive/days/day1.txt"), "arrived");

    // 8. Versioning on from the bucket's menu (its prompt is the real one), the text overwritten with
    // the file list's Edit, and its older version restored from the inspector.
    turnOnVersioningFromMenu(bucket, "versioning-prompt");

    click(table(), tableRow("trip/notes.txt"));
    chooseFromContextMenu(table(), tableRow("trip/notes.txt"), run.window, {QStringLiteral("Edit")});
    editor = quickEditSheet();
    ASSERT_NE(editor, nullptr);
    typeAndSave(editor, QStringLiteral("- hat\n"));
    EXPECT_EQ(serverBody(bucket, "trip/notes.txt"), firstEdit + "- hat\n");

    click(table(), tableRow("trip/notes.txt"));
    FileVersionsDisclosure* disclosure = openVersionsSection(2);
    ASSERT_NE(disclosure, nullptr);
    std::string older;
    for (const S3ObjectVersion& version : disclosure->section()->versions())
        if (!version.isLatest)
            older = version.versionId;
    ASSERT_FALSE(older.empty());
    // The section sits low in the inspector: it is scrolled to, as a person does, for the picture.
    if (auto* scroll = inspector->findChild<QScrollArea*>())
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    picture("versions");
    restoreVersion(disclosure, older);
    EXPECT_EQ(serverBody(bucket, "trip/notes.txt"), firstEdit);

    // 9. Change the PDF's storage class from its menu, with the server standing in for Amazon S3.
    const DataSource connection = standInForAmazon();
    click(table(), tableRow("trip/report.pdf"));
    chooseFromContextMenu(table(), tableRow("trip/report.pdf"), run.window, {QStringLiteral("Change storage class...")});
    auto* classes = shownChild<ChangeStorageClassSheet>();
    ASSERT_NE(classes, nullptr);
    QTest::mouseClick(child<StorageClassChoiceRow>(classes, "storageClassOption_GLACIER_IR"), Qt::LeftButton);
    picture("storage-class", classes);
    QPointer<ChangeStorageClassSheet> changing(classes);
    QTest::mouseClick(child<QPushButton>(classes, "changeStorageClassConfirm"), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return !changing || !changing->isVisible(); }, 20000));
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.isStorageClassBatchRunning(); }, 20000));
    showConnectionAs(connection);
    EXPECT_EQ(serverClass(bucket, "trip/report.pdf"), "GLACIER_IR");

    // 10. Copy a link to the image valid for an hour and fetch it with another HTTP client.
    QGuiApplication::clipboard()->clear();
    chooseFromContextMenu(table(), tableRow("trip/photo.png"), table(), {"Share link", "1 hour"});
    ASSERT_TRUE(runEventLoopUntil([&] { return !QGuiApplication::clipboard()->text().isEmpty(); }, 20000));
    const QString link = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(link.contains(QStringLiteral("X-Amz-Expires=3600"))) << link.toStdString();
    EXPECT_EQ(fetchWithCurl(link.toStdString()), serverBody(bucket, "trip/photo.png"));
    picture("link-copied");

    // 11. Download a folder into a folder chosen in the panel, then the whole bucket as a zip from its
    // sidebar menu; both compared with what the server holds.
    const fs::path serverCopy = home / "day-server-copy";
    ASSERT_EQ(server_->aws({"s3", "cp", "--recursive", "--only-show-errors", "s3://" + bucket + "/", serverCopy.string()})
                  .first,
              0);
    const std::map<std::string, std::string> onServer = filesBelow(serverCopy);
    const fs::path chosen = home / "Downloads-day";
    fs::create_directories(chosen);
    answerNextFilePanel(chosen, "download-panel");
    chooseFromContextMenu(table(), tableRow("trip/archive/"), table(), {QStringLiteral("Download 2 files")});
    ASSERT_TRUE(runEventLoopUntil([&] { return toastShown(QStringLiteral("Files downloaded")); }, 30000));
    std::map<std::string, std::string> expectedFolder;
    for (const auto& [path, bytes] : onServer)
        if (path.starts_with("trip/archive/"))
            expectedFolder[path.substr(5)] = bytes;
    EXPECT_EQ(expectedFolder.size(), 2u);
    EXPECT_EQ(filesBelow(chosen), expectedFolder);

    const fs::path zipFile = home / "Downloads-day" / (bucket + ".zip");
    answerNextFilePanel(zipFile, nullptr);
    chooseFromContextMenu(sidebar()->treeView(), bucketRow(bucket), sidebar(),
                          {QStringLiteral("Download"), QStringLiteral("As zip")});
    ASSERT_TRUE(runEventLoopUntil([&] { return toastShown(QStringLiteral("Bucket downloaded")); }, 30000));
    picture("downloaded");
    std::map<std::string, std::string> expectedArchive;
    for (const auto& [path, bytes] : onServer)
        expectedArchive[bucket + "/" + path] = bytes;
    EXPECT_EQ(zipEntries(zipFile), expectedArchive);
    EXPECT_EQ(panelTitles_, (std::vector<std::string>{"Choose download destination", "Save zip file"}));
    // With no download folder yet, the first panel opens at home, the next where the person chose.
    EXPECT_EQ(panelFolders_, (QStringList{QDir::home().canonicalPath(),
                                          QDir(QString::fromStdString(chosen.string())).canonicalPath()}));

    // 12. The settings with their shortcut: Refresh set to Ctrl+Shift+J, which then lists the folder again.
    QApplication::setActiveWindow(run.window);
    QTest::keyClick(run.window, Qt::Key_Comma, Qt::ControlModifier);
    SettingsView* settings = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] { return (settings = shownWindow<SettingsView>()) != nullptr; }));
    QApplication::setActiveWindow(settings);
    QTabBar* tabs = settings->tabs()->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {},
                      tabs->tabRect(settings->tabs()->indexOf(settings->shortcuts())).center());
    ASSERT_EQ(settings->tabs()->currentWidget(), settings->shortcuts());
    ShortcutRow* refresh = settings->shortcuts()->row(QStringLiteral("refresh"));
    ASSERT_NE(refresh, nullptr);
    QTest::mouseClick(refresh->shortcutButton(), Qt::LeftButton);
    ASSERT_TRUE(refresh->isRecording());
    QTest::keyClick(refresh->recorder(), Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(refresh->shortcutButton()->text(), QStringLiteral("Ctrl+Shift+J"));
    picture("settings-shortcut", settings);
    settings->close();
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return run.app->refreshAction()->shortcut() == QKeySequence(QStringLiteral("Ctrl+Shift+J")); }));
    const std::size_t listingsBefore = proxy.requestCount(HoldingProxy::listObjects(bucket));
    QApplication::setActiveWindow(run.window);
    QTest::keyClick(run.window, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(runEventLoopUntil(
        [&] { return proxy.requestCount(HoldingProxy::listObjects(bucket)) > listingsBefore; }, 20000));
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.isLoadingObjects(); }, 20000));

    // 13. A second workspace made in the manager, switched to and back.
    chooseInSwitcher(QStringLiteral("Configure..."));
    auto* switcher = child<WorkspaceSwitcher>(run.window, "workspaceSwitcher");
    WorkspaceManagerView* manager = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        manager = switcher->manager();
        return manager && manager->isVisible();
    }));
    QTest::mouseClick(manager->findChild<QToolButton*>(QStringLiteral("addWorkspaceButton")), Qt::LeftButton);
    WorkspaceFormView* form = manager->presentedForm();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(runEventLoopUntil([&] { return form->isVisible(); }));
    QTest::keyClicks(form->nameField(), QStringLiteral("Work"));
    QTest::keyClick(form->nameField(), Qt::Key_Return);
    ASSERT_EQ(browser.workspaces().size(), 2u);
    QTest::mouseClick(manager->findChild<QPushButton*>(QStringLiteral("workspaceManagerDone")), Qt::LeftButton);
    chooseInSwitcher(QStringLiteral("Work"));
    ASSERT_TRUE(runEventLoopUntil([&] { return !sidebarRow(QStringLiteral("connectionRow_My storage")).isValid(); }));
    EXPECT_EQ(switcher->labelText(), QStringLiteral("Work"));
    picture("workspace-work");
    chooseInSwitcher(QStringLiteral("Default"));
    ASSERT_TRUE(runEventLoopUntil([&] { return bucketRow(bucket).isValid() && bucketRow(keep).isValid(); }, 20000));
    EXPECT_EQ(switcher->labelText(), QStringLiteral("Default"));
    openBucket(bucket, "trip/");
    doubleClick(table(), tableRow("trip/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("trip/archive/").isValid(); }, 20000));

    // 14. Delete a folder, then empty the bucket and delete it, each behind its confirmation.
    chooseFromContextMenu(table(), tableRow("trip/archive/"), table(), {QStringLiteral("Delete folder")});
    auto* confirmDelete = shownChild<DeleteConfirmationSheet>();
    ASSERT_NE(confirmDelete, nullptr);
    picture("delete-folder");
    QTest::mouseClick(child<QPushButton>(confirmDelete, "deleteConfirmButton"), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return !tableRow("trip/archive/").isValid(); }, 30000));
    const QStringList left = serverKeys(bucket);
    EXPECT_TRUE(left.filter(QStringLiteral("trip/archive/")).isEmpty());
    EXPECT_TRUE(left.contains(QStringLiteral("trip/notes.txt")));

    confirmBucketAction(bucket, QStringLiteral("Empty"), "emptyBucketAlert");
    // Wait on the window first: a poll of the server blocks the event loop for seconds on a loaded
    // machine, leaving the application only moments between polls to do the emptying.
    ASSERT_TRUE(runEventLoopUntil([&] { return toastShown(QStringLiteral("Bucket emptied")); }, 60000))
        << toastTitles().join(QStringLiteral(", ")).toStdString();
    ASSERT_TRUE(runEventLoopUntil([&] { return serverKeys(bucket).isEmpty(); }, 30000))
        << serverKeys(bucket).join(' ').toStdString();
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            return server_->aws({"s3api", "list-object-versions", "--bucket", bucket, "--query",
                                 "length([Versions,DeleteMarkers][])", "--output", "text"})
                       .second == "0\n";
        },
        30000))
        << "the old versions go too";
    confirmBucketAction(bucket, QStringLiteral("Delete"), "deleteBucketAlert");
    ASSERT_TRUE(runEventLoopUntil([&] { return !bucketRow(bucket).isValid(); }, 30000));
    EXPECT_NE(server_->aws({"s3api", "head-bucket", "--bucket", bucket}).first, 0);
    picture("bucket-deleted");

    // 15. The kept bucket opened, then Quit; a new window over the same home shows the connection and,
    // while the server holds the bucket's listing back, the listing it had.
    openBucket(keep, "keep.txt");
    run.quit();
    const int held = proxy.hold(HoldingProxy::listObjects(keep), HoldingProxy::unlimited);
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return sidebarRow(QStringLiteral("connectionRow_My storage")).isValid() && bucketRow(keep).isValid(); },
        20000));
    EXPECT_FALSE(bucketRow(bucket).isValid());
    if (!tableRow("keep.txt").isValid())
        click(sidebar()->treeView(), bucketRow(keep));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("keep.txt").isValid(); }, 20000));
    picture("restarted");
    proxy.release(held);
    EXPECT_EQ(serverKeys(keep), QStringList{QStringLiteral("keep.txt")});
}

} // namespace
