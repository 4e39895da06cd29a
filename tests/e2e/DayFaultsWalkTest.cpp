// What tripped a new user during a day in the real window, each step walked through the main window as a
// person does against the local S3 server, and what the window shows compared with what the server holds.

#include "app/browser/S3ViewModel.h"
#include "app/filelist/FileTableColumns.h"
#include "app/model/DisplayText.h"
#include "app/preview/views/FilePreviewContent.h"
#include "app/preview/views/QuickLookPanel.h"
#include "app/settings/AdvancedSettingsView.h"
#include "app/settings/SettingsView.h"
#include "app/sidebar/BucketConfirmationDialog.h"
#include "app/versions/views/VersionsListView.h"
#include "app/versions/views/VersionsOutlineView.h"
#include "e2e/ConnectedBucketWalkTest.h"
#include "support/KeyFiller.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimeZone>

#include <filesystem>
#include <fstream>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class DayFaultsWalkTest : public ConnectedBucketWalkTest {
protected:
    DayFaultsWalkTest() { picturePattern_ = "faults-%1-%2"; }

    SettingsView* openSettings() {
        QApplication::setActiveWindow(run.window);
        run.app->settingsAction()->trigger();
        SettingsView* settings = nullptr;
        runEventLoopUntil([&] { return (settings = shownWindow<SettingsView>()) != nullptr; });
        EXPECT_NE(settings, nullptr);
        return settings;
    }
    // The bucket deleted from its sidebar menu behind its typed-name confirmation.
    void deleteFromSidebar(const std::string& bucket) {
        chooseFromContextMenu(sidebar()->treeView(), bucketRow(bucket), sidebar(), {QStringLiteral("Delete")});
        BucketConfirmationDialog* dialog = nullptr;
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                dialog = run.window->findChild<BucketConfirmationDialog*>(QStringLiteral("deleteBucketAlert"));
                return dialog && dialog->isVisible();
            },
            20000));
        QTest::keyClicks(child<QLineEdit>(dialog, "confirmationField"), QString::fromStdString(bucket));
        QTest::mouseClick(child<QPushButton>(dialog, "confirmButton"), Qt::LeftButton);
        ASSERT_TRUE(runEventLoopUntil([&] { return !bucketRow(bucket).isValid(); }, 30000));
    }
    bool sidebarSays(const QString& message) {
        const QAbstractItemModel& model = *sidebar()->treeView()->model();
        std::function<bool(const QModelIndex&)> has = [&](const QModelIndex& parent) {
            for (int row = 0; row < model.rowCount(parent); ++row) {
                const QModelIndex index = model.index(row, 0, parent);
                if (index.data().toString() == message || has(index))
                    return true;
            }
            return false;
        };
        return has({});
    }
};

// Clearing every cache from the settings leaves the open bucket and the sidebar as the server has them:
// the listing is read again (a file added meanwhile on the server shows), and another bucket opens.
TEST_F(DayFaultsWalkTest, ClearAllCacheReloadsWhatIsOnScreenFromTheServer) {
    const std::string bucket = makeBucket("clear", {{"notes.md", "notes"}});
    const std::string other = makeBucket("clear-other", {{"other.txt", "other"}});
    run.start();
    connectAndOpen(QStringLiteral("Clearing"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    put(bucket, "added.txt", "on the server only");

    SettingsView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    settings->tabs()->setCurrentWidget(settings->advanced());
    expectAlerts(
        {{QStringLiteral("This will remove all cached bucket and object data. The app will need to fetch "
                         "fresh data from your S3 connections on next access."),
          QStringLiteral("Clear cache"), "clear-cache", false}});
    QTest::mouseClick(settings->advanced()->clearCacheButton(), Qt::LeftButton);
    EXPECT_EQ(answeredAlerts_.size(), 1u);
    settings->close();

    EXPECT_TRUE(runEventLoopUntil(
        [&] {
            return tableRow("notes.md").isValid() && tableRow("added.txt").isValid() &&
                   run.window->subtitleText().startsWith(QStringLiteral("2 items"));
        },
        20000))
        << run.window->subtitleText().toStdString();
    EXPECT_TRUE(bucketRow(other).isValid());
    EXPECT_FALSE(sidebarSays(QStringLiteral("No buckets found")));
    openBucket(other, "other.txt");
    EXPECT_FALSE(sidebarSays(QStringLiteral("No buckets found")));
    openBucket(bucket, "added.txt");
}

// A bucket of more than one page: Cancel in its prompt still shows the first page to browse; once indexed,
// deleting another bucket (created and deleted meanwhile) leaves its index alone and it opens without a prompt.
TEST_F(DayFaultsWalkTest, LargeBucketPromptCancelShowsTheFirstPageAndAnotherBucketsDeletionKeepsTheIndex) {
    std::vector<std::string> keys;
    for (int i = 0; i < 1005; ++i)
        keys.push_back("file-" + std::to_string(10000 + i) + ".txt");
    const auto [small, large] = openSmallBesideALargeBucket(keys);
    ASSERT_FALSE(HasFatalFailure());
    S3ViewModel& browser = run.session->browser();

    click(sidebar()->treeView(), bucketRow(large));
    press(shownAlert(QStringLiteral("Large bucket detected")), QStringLiteral("Cancel"));
    EXPECT_TRUE(runEventLoopUntil([&] { return tableRow("file-10000.txt").isValid(); }, 20000))
        << "Cancel leaves the bucket with nothing to browse";
    picture("large-cancelled");

    // Loaded in full from the prompt that Refresh shows.
    loadAllFromRefreshPrompt(large, "file-10000.txt");
    ASSERT_FALSE(HasFatalFailure());

    // Another bucket created and deleted from the sidebar; the large one opens from its index.
    const std::string passing = makeBucket("passing", {});
    chooseFromContextMenu(sidebar()->treeView(), sidebarRow(QStringLiteral("connectionRow_Large")), sidebar(),
                          {QStringLiteral("Refresh")});
    ASSERT_TRUE(runEventLoopUntil([&] { return bucketRow(passing).isValid(); }, 20000));
    deleteFromSidebar(passing);
    ASSERT_FALSE(HasFatalFailure());
    openBucket(small, "notes.md");
    click(sidebar()->treeView(), bucketRow(large));
    EXPECT_TRUE(runEventLoopUntil([&] { return tableRow("file-10000.txt").isValid(); }, 20000));
    EXPECT_EQ(shownAlert(QStringLiteral("Large bucket detected"), 500), nullptr);
    EXPECT_TRUE(browser.isLargeBucketIndexed(large, browser.currentDataSource()->id));
}

// While a dropped folder is uploading (one of its files held by the server), the bucket's own rows stay in
// the table beside the new folder.
TEST_F(DayFaultsWalkTest, AFolderUploadKeepsTheBucketsRowsOnScreen) {
    const std::string bucket = makeBucket("upload-rows", {{"notes.md", "notes"}, {"zebra.txt", "z"}});
    const std::filesystem::path folder = std::filesystem::path(TempHome::current()->path()) / "Desktop" / "trip";
    std::filesystem::create_directories(folder);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        std::ofstream(folder / name) << name;
    HoldingProxy proxy(server_->endpoint());
    run.start();
    connectAndOpen(QStringLiteral("Uploading"), proxy.endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    const int held = proxy.hold(HoldingProxy::objectRequest("PUT", bucket, "trip/b.txt"), HoldingProxy::unlimited);
    dropFiles(table()->viewport(), {QString::fromStdString(folder.string())});
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) > 0; }, 30000));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("trip/").isValid(); }, 20000));
    runEventLoop(300);
    EXPECT_TRUE(tableRow("notes.md").isValid());
    EXPECT_TRUE(tableRow("zebra.txt").isValid());
    picture("upload-progress");
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return !run.session->browser().transfers().isUploading(); }, 30000));
    EXPECT_TRUE(tableRow("notes.md").isValid());
    EXPECT_TRUE(tableRow("trip/").isValid());
}

// Escape with the sidebar focused keeps the open bucket and the folder the user is in; with the filter
// focused it clears the filter, then closes it, and nothing else.
TEST_F(DayFaultsWalkTest, EscapeInTheSidebarKeepsTheOpenBucketAndFolder) {
    const std::string bucket = makeBucket("escape", {{"notes.md", "notes"}, {"docs/a.txt", "a"}});
    run.start();
    connectAndOpen(QStringLiteral("Escaping"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    S3ViewModel& browser = run.session->browser();
    doubleClick(table(), tableRow("docs/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("docs/a.txt").isValid(); }, 20000));

    QApplication::setActiveWindow(run.window);
    sidebar()->treeView()->setFocus();
    ASSERT_TRUE(runEventLoopUntil([&] { return sidebar()->treeView()->hasFocus(); }));
    QTest::keyClick(sidebar()->treeView(), Qt::Key_Escape);
    runEventLoop(200);
    ASSERT_TRUE(browser.selectedBucket().has_value());
    EXPECT_EQ(browser.selectedBucket()->name, bucket);
    EXPECT_EQ(browser.currentPrefix(), "docs/");
    EXPECT_TRUE(tableRow("docs/a.txt").isValid());

    QTest::mouseClick(child<QToolButton>(run.window, "bucketFilterToggle"), Qt::LeftButton);
    auto* filter = child<QLineEdit>(run.window, "sidebarSearchField");
    ASSERT_TRUE(runEventLoopUntil([&] { return filter->isVisible(); }));
    QTest::mouseClick(filter, Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return filter->hasFocus(); }));
    QTest::keyClicks(filter, QStringLiteral("esc"));
    QTest::keyClick(filter, Qt::Key_Escape);
    EXPECT_TRUE(filter->text().isEmpty());
    QTest::keyClick(filter, Qt::Key_Escape);
    runEventLoop(200);
    ASSERT_TRUE(browser.selectedBucket().has_value());
    EXPECT_EQ(browser.currentPrefix(), "docs/");
    EXPECT_TRUE(tableRow("docs/a.txt").isValid());
}

// The modal preview opened with Space closes with Escape and with its visible close control.
TEST_F(DayFaultsWalkTest, TheModalPreviewClosesWithEscapeAndItsCloseButton) {
    const std::string bucket = makeBucket("modal", {{"notes.md", "# Notes\nPacking list\n"}});
    run.start();
    connectAndOpen(QStringLiteral("Previewing"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    FileTableView* rows = table();
    const auto openPanel = [&]() -> QuickLookPanel* {
        click(rows, tableRow("notes.md"));
        QApplication::setActiveWindow(run.window);
        rows->setFocus();
        // The Preview command asks before it fetches a copy.
        expectAlerts(
            {{QStringLiteral("Preview file"), QStringLiteral("Preview"), "preview-question", false}});
        QTest::keyClick(rows, Qt::Key_Space);
        QuickLookPanel* panel = nullptr;
        runEventLoopUntil(
            [&] {
                panel = rows->quickLookPanel();
                return panel && panel->isVisible() && panel->shownKind() == QLatin1String("text");
            },
            20000);
        return panel && panel->isVisible() ? panel : nullptr;
    };
    QuickLookPanel* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    picture("modal-preview");
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_TRUE(runEventLoopUntil([&] { return !panel->isVisible(); }, 2000)) << "Escape leaves the preview open";

    panel = openPanel();
    ASSERT_NE(panel, nullptr);
    auto* close = panel->findChild<QAbstractButton*>(QStringLiteral("quickLookCloseButton"));
    ASSERT_NE(close, nullptr) << "the preview has no close control";
    EXPECT_TRUE(close->isVisible());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(runEventLoopUntil([&] { return !panel->isVisible(); }, 2000));
}

// The settings window opens centred on the main window, whole on its screen, also after a restart and with
// the main window near the screen's edge, and Escape closes it.
TEST_F(DayFaultsWalkTest, SettingsOpenCentredOnTheWindowOnScreenAndCloseWithEscape) {
    const auto check = [&](const char* name) {
        SettingsView* settings = openSettings();
        ASSERT_NE(settings, nullptr);
        runEventLoop(100);
        const QRect available = run.window->screen()->availableGeometry();
        const QRect frame = settings->geometry();
        EXPECT_TRUE(available.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                               << frame.height() << " on " << available.width() << "x"
                                               << available.height() << " " << name;
        const QPoint centre = run.window->geometry().center();
        // Centred on the window as far as the screen lets it be.
        if (available.adjusted(frame.width() / 2, frame.height() / 2, -frame.width() / 2, -frame.height() / 2)
                .contains(centre)) {
            EXPECT_LE((frame.center() - centre).manhattanLength(), 4) << name;
        }
        picture(name, settings);
        QApplication::setActiveWindow(settings);
        QTest::keyClick(settings, Qt::Key_Escape);
        EXPECT_TRUE(runEventLoopUntil([&] { return !settings->isVisible(); }, 2000)) << "Escape leaves " << name;
        settings->close();
    };
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    const QRect available = run.window->screen()->availableGeometry();
    run.window->resize(std::min(700, available.width()), std::min(560, available.height()));
    run.window->move(available.topLeft() + QPoint(40, 20));
    check("settings");
    // After a restart, with the window pushed against the screen's right edge.
    run.quit();
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    run.window->resize(std::min(700, available.width()), std::min(560, available.height()));
    run.window->move(available.right() - run.window->width() / 3, available.top() + 10);
    check("settings-after-restart");
}

// Help's Report Bug and Send Feedback say why they cannot open a form; Ctrl+Shift+F with the sidebar's
// filter hidden shows the filter and puts the cursor in it.
TEST_F(DayFaultsWalkTest, HelpItemsAndTheFilterShortcutActOrSayWhyNot) {
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    for (const QString& item : {QStringLiteral("Report bug..."), QStringLiteral("Send feedback...")}) {
        QAction* found = nullptr;
        for (QMenu* menu : run.app->menus())
            for (QAction* action : menu->actions())
                if (action->text() == item)
                    found = action;
        ASSERT_NE(found, nullptr) << item.toStdString();
        found->trigger();
        QMessageBox* told = nullptr;
        EXPECT_TRUE(runEventLoopUntil([&] {
            told = visibleChild<QMessageBox>(run.window);
            return told != nullptr;
        })) << item.toStdString() << " does nothing and says nothing";
        if (told) {
            EXPECT_FALSE(told->text().isEmpty());
            picture("help-item", told);
            told->close();
            runEventLoop(50);
        }
    }

    const std::string bucket = makeBucket("filter", {{"notes.md", "notes"}});
    connectAndOpen(QStringLiteral("Filtering"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    auto* filter = child<QLineEdit>(run.window, "sidebarSearchField");
    ASSERT_FALSE(filter->isVisible());
    QApplication::setActiveWindow(run.window);
    table()->setFocus();
    QTest::keyClick(table(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(runEventLoopUntil([&] { return filter->isVisible() && filter->hasFocus(); }, 2000));
}

// A right-click on another bucket shows its menu and leaves the open bucket open; the sidebar does not move
// when the open bucket's counts arrive.
TEST_F(DayFaultsWalkTest, ARightClickOnABucketOnlyShowsItsMenuAndTheSidebarKeepsItsPlace) {
    const std::string first = makeBucket("right-a", {{"notes.md", "notes"}});
    const std::string second = makeBucket("right-b", {{"other.txt", "other"}});
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    addConnection(QStringLiteral("Clicking"), server_->endpoint(), first);
    ASSERT_FALSE(HasFatalFailure());
    const int sidebarTop = sidebar()->mapTo(run.window, QPoint()).y();
    openBucket(first, "notes.md");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(runEventLoopUntil([&] { return !run.window->subtitleText().isEmpty(); }));
    runEventLoop(100);
    EXPECT_EQ(sidebar()->mapTo(run.window, QPoint()).y(), sidebarTop) << "the sidebar moved under the cursor";

    QTreeView* tree = sidebar()->treeView();
    const QModelIndex row = bucketRow(second);
    ASSERT_TRUE(row.isValid());
    // A server holding other buckets too may list this one below the visible rows.
    tree->scrollTo(row);
    const QPoint point = tree->visualRect(row).center();
    QTest::mousePress(tree->viewport(), Qt::RightButton, {}, point);
    QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, point);
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, tree->viewport()->mapToGlobal(point));
    QApplication::sendEvent(tree->viewport(), &event);
    QMenu* menu = nullptr;
    EXPECT_TRUE(runEventLoopUntil([&] {
        menu = visibleChild<QMenu>(sidebar());
        return menu != nullptr;
    }));
    picture("sidebar-right-click");
    runEventLoop(300);
    S3ViewModel& browser = run.session->browser();
    ASSERT_TRUE(browser.selectedBucket().has_value());
    EXPECT_EQ(browser.selectedBucket()->name, first);
    EXPECT_TRUE(tableRow("notes.md").isValid());
    if (menu)
        menu->close();
}

// The uploads list: the progress bar that replaces the Upload button opens it, a click elsewhere closes it
// and still does what it was meant to (selects the row), and its footer shows only while it holds a control.
TEST_F(DayFaultsWalkTest, TheUploadsListOpensFromTheProgressBarAndClosesWithoutSwallowingTheClick) {
    const std::string bucket = makeBucket("transfers", {{"notes.md", "notes"}, {"zebra.txt", "z"}});
    const std::filesystem::path file = std::filesystem::path(TempHome::current()->path()) / "Desktop" / "plan.txt";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "the plan";
    HoldingProxy proxy(server_->endpoint());
    run.start();
    connectAndOpen(QStringLiteral("Transfers"), proxy.endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    S3ViewModel& browser = run.session->browser();
    const int held = proxy.hold(HoldingProxy::objectRequest("PUT", bucket, "plan.txt"), HoldingProxy::unlimited);
    dropFiles(table()->viewport(), {QString::fromStdString(file.string())});
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) > 0 && run.window->showingUploadPopover(); },
                                  30000));
    auto* popover = child<QWidget>(run.window, "uploadPopover");
    ASSERT_TRUE(runEventLoopUntil([&] { return popover->isVisible(); }));
    EXPECT_TRUE(child<QWidget>(popover, "uploadFooter")->isVisible());

    // A click on a row closes the list and selects the row.
    click(table(), tableRow("zebra.txt"));
    EXPECT_TRUE(runEventLoopUntil([&] { return !popover->isVisible(); }, 2000));
    EXPECT_TRUE(table()->selectionModel()->isSelected(tableRow("zebra.txt"))) << "the click was swallowed";

    // The progress bar standing in for Upload opens it again.
    auto* progress = child<QWidget>(run.window, "uploadButtonProgress");
    ASSERT_TRUE(progress->isVisible());
    QTest::mouseClick(progress, Qt::LeftButton);
    EXPECT_TRUE(runEventLoopUntil([&] { return popover->isVisible(); }, 2000)) << "the progress bar does nothing";
    picture("upload-progress-list");

    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.transfers().isUploading(); }, 30000));
    run.window->setShowingUploadPopover(true);
    ASSERT_TRUE(runEventLoopUntil([&] { return popover->isVisible(); }));
    runEventLoop(100);
    EXPECT_FALSE(child<QWidget>(popover, "uploadFooter")->isVisible()) << "an empty footer shows";
}

// The pickers say what they are for, and the temporary-location picker opens at the location in use.
TEST_F(DayFaultsWalkTest, PickersAreTitledAndOpenWhereTheSettingIs) {
    const std::string bucket = makeBucket("pickers", {{"notes.md", "notes"}});
    const std::filesystem::path home = TempHome::current()->path();
    const std::filesystem::path file = home / "Desktop" / "picked.txt";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "picked";
    run.start();
    connectAndOpen(QStringLiteral("Pickers"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());

    answerNextFilePanel(file, nullptr);
    QTest::mouseClick(child<QToolButton>(run.window, "uploadButton"), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("picked.txt").isValid(); }, 30000));
    ASSERT_TRUE(runEventLoopUntil([&] { return !run.session->browser().transfers().isUploading(); }, 30000));
    run.window->setShowingUploadPopover(false);

    SettingsView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    settings->tabs()->setCurrentWidget(settings->advanced());
    const std::filesystem::path chosen = home / "temporary-choice";
    std::filesystem::create_directories(chosen);
    const QString inUse = settings->advanced()->downloadCachePath();
    QString expected = inUse;
    while (!QFileInfo(expected).isDir())
        expected = QFileInfo(expected).absolutePath();
    answerNextFilePanel(chosen, nullptr);
    QTest::mouseClick(child<QPushButton>(settings->advanced(), "chooseTempLocationButton"), Qt::LeftButton);
    settings->close();
    ASSERT_EQ(panelTitles_.size(), 2u);
    EXPECT_EQ(panelTitles_[0], "Upload files");
    EXPECT_EQ(panelTitles_[1], "Choose temporary location");
    EXPECT_EQ(panelFolders_[1], QDir(expected).canonicalPath()) << inUse.toStdString();
}

// Dropping a file onto a name the folder already shows asks first: Cancel keeps the server's object, Replace
// overwrites it.
TEST_F(DayFaultsWalkTest, AnUploadOntoAnExistingNameAsksBeforeReplacing) {
    const std::string bucket = makeBucket("replace", {{"notes.md", "on the server"}});
    const std::filesystem::path file = std::filesystem::path(TempHome::current()->path()) / "Desktop" / "notes.md";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "from the desktop";
    run.start();
    connectAndOpen(QStringLiteral("Replacing"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    S3ViewModel& browser = run.session->browser();

    expectAlerts({{QStringLiteral("Replace \u201Cnotes.md\u201D?"), QStringLiteral("Cancel"), "upload-replace", false}});
    dropFiles(table()->viewport(), {QString::fromStdString(file.string())});
    ASSERT_TRUE(runEventLoopUntil([&] { return answeredAlerts_.size() == 1; }, 10000)) << "no question asked";
    runEventLoop(500);
    EXPECT_FALSE(browser.transfers().isUploading());
    EXPECT_EQ(serverBody(bucket, "notes.md"), "on the server");

    expectAlerts({{QStringLiteral("Replace \u201Cnotes.md\u201D?"), QStringLiteral("Replace"), "upload-replace", false}});
    dropFiles(table()->viewport(), {QString::fromStdString(file.string())});
    ASSERT_TRUE(runEventLoopUntil([&] { return answeredAlerts_.size() == 2; }, 10000));
    ASSERT_TRUE(runEventLoopUntil([&] { return serverBody(bucket, "notes.md") == "from the desktop"; }, 30000));
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.transfers().isUploading(); }, 30000));
}

// A search hit inside folders shows where it is: its folders are opened, not left for the user to open.
TEST_F(DayFaultsWalkTest, SearchHitsShowInsideTheirOpenedFolders) {
    const std::string bucket =
        makeBucket("search", {{"notes.md", "notes"}, {"docs/guide/readme.txt", "read me"}, {"docs/other.txt", "o"}});
    run.start();
    connectAndOpen(QStringLiteral("Searching"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    auto* search = child<QLineEdit>(run.window, "fileSearchField");
    QApplication::setActiveWindow(run.window);
    table()->setFocus();
    QTest::keyClick(table(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(runEventLoopUntil([&] { return search->hasFocus(); }));
    QTest::keyClicks(search, QStringLiteral("readme"));
    EXPECT_TRUE(runEventLoopUntil(
        [&] {
            const QModelIndex hit = tableRow("docs/guide/readme.txt");
            return hit.isValid() && !table()->visualRect(hit).isEmpty() && !tableRow("notes.md").isValid();
        },
        20000))
        << "the hit sits inside a closed folder";
    picture("search-hits");
}

// The server gone while a file is selected, then back: the next refresh shows the file's preview again
// and takes away the failure toast of that bucket's listing, without the file being selected again.
TEST_F(DayFaultsWalkTest, AfterTheServerComesBackARefreshShowsThePreviewAndDropsTheFailureToast) {
    const std::string bucket = makeBucket("comeback", {{"notes.md", "notes of the day"}, {"zebra.txt", "z"}});
    HoldingProxy proxy(server_->endpoint());
    run.start();
    connectAndOpen(QStringLiteral("Coming back"), proxy.endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    const auto paneShows = [&](const char* state) {
        auto* pane = run.window->findChild<FilePreviewContent*>();
        return pane && pane->isVisible() && pane->shownState() == QLatin1String(state);
    };

    proxy.setRefusing(true);
    click(table(), tableRow("notes.md"));
    ASSERT_TRUE(runEventLoopUntil([&] { return paneShows("error"); }, 30000));
    QApplication::setActiveWindow(run.window);
    run.app->refreshAction()->trigger();
    ASSERT_TRUE(runEventLoopUntil([&] { return toastShown(QStringLiteral("Failed to load files")); }, 30000));
    picture("server-gone");

    proxy.setRefusing(false);
    run.app->refreshAction()->trigger();
    EXPECT_TRUE(runEventLoopUntil([&] { return paneShows("text"); }, 30000))
        << run.window->findChild<FilePreviewContent*>()->shownState().toStdString();
    EXPECT_TRUE(runEventLoopUntil([&] { return !toastShown(QStringLiteral("Failed to load files")); }, 10000))
        << toastTitles().join(", ").toStdString();
    EXPECT_TRUE(tableRow("notes.md").isValid());
}

// A quick-edit save shows the new contents at once: the open preview and the inspector's ETag follow the
// server's new object without the file being selected again.
TEST_F(DayFaultsWalkTest, AQuickEditSaveShowsTheNewContentsAndETagAtOnce) {
    const std::string bucket = makeBucket("quick-save", {{"notes.md", "first line"}});
    run.start();
    connectAndOpen(QStringLiteral("Saving"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    auto* inspector = run.window->findChild<FileInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    const auto pane = [&] { return run.window->findChild<FilePreviewContent*>(); };
    click(table(), tableRow("notes.md"));
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            return pane() && pane()->shownState() == QLatin1String("text") &&
                   !row(inspector, "ETag").isEmpty() && inspector->objectInspector() &&
                   inspector->objectInspector()->button("fileInspectorEditButton");
        },
        20000));
    const QString oldETag = row(inspector, "ETag");

    QTest::mouseClick(inspector->objectInspector()->button("fileInspectorEditButton"), Qt::LeftButton);
    QuickEditSheet* sheet = quickEditSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->editor()->setFocus();
    sheet->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(sheet->editor(), QStringLiteral(" and a second"));
    QPointer<QuickEditSheet> open(sheet);
    QTest::keyClick(sheet->editor(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(runEventLoopUntil([&] { return !open || !open->isVisible(); }, 20000));
    ASSERT_EQ(serverBody(bucket, "notes.md"), "first line and a second");
    const auto [status, eTag] = server_->aws({"s3api", "head-object", "--bucket", bucket, "--key", "notes.md",
                                              "--query", "ETag", "--output", "text"});
    ASSERT_EQ(status, 0);

    EXPECT_TRUE(runEventLoopUntil(
        [&] { return pane() && pane()->textContent() == QStringLiteral("first line and a second"); }, 20000))
        << (pane() && pane()->textContent() ? pane()->textContent()->toStdString() : std::string("none"));
    EXPECT_TRUE(runEventLoopUntil(
        [&] {
            const QString shown = row(inspector, "ETag");
            return !shown.isEmpty() && shown != oldETag && QString::fromStdString(eTag).contains(shown);
        },
        20000))
        << row(inspector, "ETag").toStdString() << " / " << eTag;
}

// An uploaded file's row takes the date the server gave the new object, not the local file's old one.
TEST_F(DayFaultsWalkTest, AnUploadedRowTakesTheServersDate) {
    const std::string bucket = makeBucket("upload-date", {{"notes.md", "notes"}});
    const std::filesystem::path file =
        std::filesystem::path(TempHome::current()->path()) / "Desktop" / "old.txt";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "written long ago";
    const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 5);
    std::filesystem::last_write_time(file, longAgo);
    run.start();
    connectAndOpen(QStringLiteral("Upload date"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    S3ViewModel& browser = run.session->browser();
    dropFiles(table()->viewport(), {QString::fromStdString(file.string())});
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("old.txt").isValid() && !browser.transfers().isUploading(); },
                                  30000));
    const auto [status, stored] = server_->aws({"s3api", "head-object", "--bucket", bucket, "--key",
                                                "old.txt", "--query", "LastModified", "--output", "text"});
    ASSERT_EQ(status, 0);
    const QString storedText = QString::fromStdString(stored).trimmed();
    QDateTime serverDate = QDateTime::fromString(storedText, Qt::ISODate);
    if (!serverDate.isValid()) { // the HTTP form, "Fri, 18 Dec 2026 10:02:09 GMT"
        serverDate = QLocale::c().toDateTime(storedText, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        serverDate.setTimeZone(QTimeZone::utc());
    }
    ASSERT_TRUE(serverDate.isValid()) << stored;
    const auto shown = browser.objectSummaryForKey("old.txt");
    ASSERT_TRUE(shown && shown->lastModified);
    const qint64 shownSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(shown->lastModified->time_since_epoch()).count();
    EXPECT_EQ(shownSeconds, serverDate.toSecsSinceEpoch()) << "the row shows the local file's date";
}

// A server that takes every request and answers none: after the stall time the window says the server is not
// responding, rather than a spinner alone, and the bucket's inspector keeps its lines; the words go once the
// server answers.
TEST_F(DayFaultsWalkTest, AFrozenServerIsSaidToBeNotRespondingAndTheInspectorKeepsItsLines) {
    const std::string bucket = makeBucket("frozen", {{"notes.md", "notes"}, {"zebra.txt", "z"}});
    HoldingProxy proxy(server_->endpoint());
    run.start();
    connectAndOpen(QStringLiteral("Frozen"), proxy.endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    auto* inspector = run.window->findChild<FileInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    ASSERT_TRUE(runEventLoopUntil([&] { return row(inspector, "Items") == countText(2); }, 20000))
        << row(inspector, "Items").toStdString();
    const auto lines = inspector->rows();
    run.window->setStallTime(std::chrono::milliseconds(300));
    const int frozen = proxy.hold([](const HoldingProxy::Seen&) { return true; }, HoldingProxy::unlimited);
    QApplication::setActiveWindow(run.window);
    run.app->refreshAction()->trigger();
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(frozen) > 0; }, 20000));
    EXPECT_TRUE(
        runEventLoopUntil([&] { return run.window->subtitleText() == MainWindow::notRespondingText; }, 20000))
        << run.window->subtitleText().toStdString();
    picture("not-responding");
    EXPECT_EQ(inspector->titleText(), QString::fromStdString(bucket));
    EXPECT_EQ(inspector->rows(), lines);

    proxy.release(frozen);
    EXPECT_TRUE(runEventLoopUntil(
        [&] {
            return !run.session->browser().isLoadingObjects() &&
                   run.window->subtitleText().startsWith(QStringLiteral("2 items"));
        },
        20000))
        << run.window->subtitleText().toStdString();
    EXPECT_EQ(row(inspector, "Items"), countText(2));
}

// A selected folder's count follows its listing: a file added into it shows in the inspector's count at the
// next listing, without the folder being selected again.
TEST_F(DayFaultsWalkTest, ASelectedFoldersCountFollowsTheListing) {
    const std::string bucket =
        makeBucket("folder-count", {{"notes.md", "n"}, {"docs/a.txt", "a"}, {"docs/b.txt", "b"}});
    run.start();
    connectAndOpen(QStringLiteral("Counting"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    auto* inspector = run.window->findChild<FileInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    click(table(), tableRow("docs/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return row(inspector, "Contents") == itemCountText(2); }, 20000))
        << row(inspector, "Contents").toStdString();

    put(bucket, "docs/c.txt", "c");
    QApplication::setActiveWindow(run.window);
    run.app->refreshAction()->trigger();
    EXPECT_TRUE(runEventLoopUntil([&] { return row(inspector, "Contents") == itemCountText(3); }, 20000))
        << row(inspector, "Contents").toStdString();
    EXPECT_EQ(inspector->titleText(), QStringLiteral("docs"));
}

// Files dragged over a folder row show that row highlighted as the place they go; leaving takes it away.
TEST_F(DayFaultsWalkTest, ADragOverAFolderRowHighlightsIt) {
    const std::string bucket = makeBucket("drag-highlight", {{"notes.md", "n"}, {"docs/a.txt", "a"}});
    const std::filesystem::path file =
        std::filesystem::path(TempHome::current()->path()) / "Desktop" / "drop.txt";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "dropped";
    run.start();
    connectAndOpen(QStringLiteral("Dragging"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    FileTableView* view = table();
    const QRect folderRow = view->visualRect(tableRow("docs/"));
    const QImage before = view->viewport()->grab(folderRow).toImage();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    const QPoint point = folderRow.center();
    QDragEnterEvent enter(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent over(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &over);
    ASSERT_TRUE(over.isAccepted());
    EXPECT_EQ(view->dropHighlightKey(), std::optional<std::string>("docs/"));
    EXPECT_NE(view->viewport()->grab(folderRow).toImage(), before) << "the folder row looks the same";
    picture("drag-highlight");

    const QPoint fileRow = view->visualRect(tableRow("notes.md")).center();
    QDragMoveEvent overFile(fileRow, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &overFile);
    EXPECT_EQ(view->dropHighlightKey(), std::nullopt);
    QDragLeaveEvent leave;
    QApplication::sendEvent(view->viewport(), &leave);
    EXPECT_EQ(view->dropHighlightKey(), std::nullopt);
    EXPECT_EQ(view->viewport()->grab(folderRow).toImage(), before);
}

} // namespace

// Folders of an indexed large bucket show what their index holds below them, as folders of a listed bucket
// show what is below them: the bytes and newest date on the folder's row, its size and file count when selected.
TEST_F(DayFaultsWalkTest, FoldersOfAnIndexedBucketShowTheirSizeAndDate) {
    const std::string small = makeBucket("indexed-small", {{"notes.md", "notes"}});
    const std::string large = makeBucket("indexed-folders", {});
    std::vector<std::string> keys;
    for (int i = 0; i < 1005; ++i)
        keys.push_back("file-" + std::to_string(10000 + i) + ".txt");
    KeyFiller::put(*filler().s3Client(), large, keys);
    put(large, "docs/a.txt", std::string(1000, 'a'));
    put(large, "docs/deep/b.txt", std::string(2345, 'b'));
    const auto newest = filler().getObjectMetadata("docs/deep/b.txt", large).lastModified;
    ASSERT_TRUE(newest.has_value());
    run.start();
    connectAndOpen(QStringLiteral("Indexed folders"), server_->endpoint(), small);
    ASSERT_FALSE(HasFatalFailure());

    indexFromTheSidebar(large, "docs/");
    ASSERT_FALSE(HasFatalFailure());
    const QModelIndex folder = tableRow("docs/");
    EXPECT_EQ(folder.siblingAtColumn(sizeColumn).data().toString(), byteCountText(3345));
    EXPECT_EQ(folder.siblingAtColumn(modifiedColumn).data().toString(), dateText(newest));

    auto* inspector = run.window->findChild<FileInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    click(table(), folder);
    EXPECT_TRUE(runEventLoopUntil([&] { return row(inspector, "Contents") == itemCountText(2); }, 20000))
        << row(inspector, "Contents").toStdString();
    EXPECT_EQ(row(inspector, "Size"), inspectorSizeText(3345));
    picture("indexed-folder");
}

// In the versions mode a chosen entry of a file's history shows its own details beside the list: an
// older version its ID, size and date, the file's row those of its latest entry; leaving the mode
// gives the inspector back to the listing.
TEST_F(DayFaultsWalkTest, AVersionChosenInTheVersionsModeShowsItsDetails) {
    const std::string bucket = S3TestServer::uniqueBucketName("version-details");
    addBucket(bucket, true);
    put(bucket, "plan.txt", "first draft");
    put(bucket, "plan.txt", "second");
    run.start();
    connectAndOpen(QStringLiteral("Version details"), server_->endpoint(), bucket, "plan.txt");
    ASSERT_FALSE(HasFatalFailure());
    auto* toggle = run.window->findChild<QToolButton*>(QStringLiteral("showVersionsToggle"));
    ASSERT_TRUE(runEventLoopUntil([&] { return toggle && toggle->isVisible(); }, 20000));
    QTest::mouseClick(toggle, Qt::LeftButton);
    auto* list = run.window->findChild<VersionsListView*>();
    ASSERT_NE(list, nullptr);
    VersionsOutlineView* outline = list->outline();
    QModelIndex plan;
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            plan = outline->outlineModel()->groupIndex("plan.txt");
            return list->isVisible() && plan.isValid();
        },
        20000));
    outline->expand(plan);
    ASSERT_EQ(outline->outlineModel()->rowCount(plan), 1);
    const QModelIndex older = outline->outlineModel()->index(0, 0, plan);
    const auto entry = outline->outlineModel()->row(older);
    ASSERT_TRUE(entry && entry->version);
    const S3ObjectVersion version = *entry->version;

    auto* inspector = run.window->findChild<FileInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    click(outline, older);
    ASSERT_TRUE(runEventLoopUntil([&] { return inspector->mode() == QLatin1String("version"); }, 10000))
        << inspector->mode().toStdString();
    EXPECT_EQ(inspector->titleText(), QStringLiteral("plan.txt"));
    EXPECT_EQ(row(inspector, "Version ID"), QString::fromStdString(version.versionId));
    EXPECT_EQ(row(inspector, "Size"), inspectorSizeText(11));
    EXPECT_EQ(row(inspector, "Modified"), dateText(version.lastModified));
    EXPECT_EQ(row(inspector, "Path"), QStringLiteral("plan.txt"));
    picture("version-details");

    click(outline, outline->outlineModel()->groupIndex("plan.txt"));
    ASSERT_TRUE(runEventLoopUntil([&] { return row(inspector, "Size") == inspectorSizeText(6); }, 10000))
        << row(inspector, "Size").toStdString();
    EXPECT_NE(row(inspector, "Version ID"), QString::fromStdString(version.versionId));

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(runEventLoopUntil([&] { return inspector->mode() != QLatin1String("version"); }, 10000));
}

// "Edit in default app" on a desktop where no application opens the file says so in the window, naming
// the file, instead of leaving the word to the opener's standard error.
TEST_F(DayFaultsWalkTest, EditInTheDefaultAppWithNoApplicationSaysSo) {
    const std::string bucket = makeBucket("no-app", {{"notes.md", "some notes"}});
    // A generic desktop with nothing to open a file: no display, no known desktop, a browser that is not there.
    struct Environment {
        std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
        void set(const char* name, std::optional<QByteArray> value) {
            saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
        ~Environment() {
            for (auto it = saved.rbegin(); it != saved.rend(); ++it)
                it->second ? qputenv(it->first, *it->second) : qunsetenv(it->first);
        }
    } environment;
    environment.set("XDG_CURRENT_DESKTOP", QByteArray("X-Generic"));
    environment.set("DISPLAY", std::nullopt);
    environment.set("WAYLAND_DISPLAY", std::nullopt);
    environment.set("BROWSER", QByteArray("ferrowyn-test-no-such-browser"));
    run.start();
    connectAndOpen(QStringLiteral("No application"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    auto* inspector = run.window->findChild<FileInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    click(table(), tableRow("notes.md"));
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return inspector->objectInspector() && inspector->objectInspector()->button("fileInspectorEditButton"); },
        20000));
    QTest::mouseClick(inspector->objectInspector()->button("fileInspectorEditButton"), Qt::LeftButton);
    QuickEditSheet* sheet = quickEditSheet();
    ASSERT_NE(sheet, nullptr);
    QPushButton* defaultApp = buttonWithText(sheet, QStringLiteral("Edit in default app"));
    ASSERT_NE(defaultApp, nullptr);
    expectAlerts({{QStringLiteral("Open file"), QStringLiteral("Open"), nullptr, false}});
    QTest::mouseClick(defaultApp, Qt::LeftButton);
    const auto failure = [&]() -> std::optional<QString> {
        for (const NotificationItem& item : run.session->browser().notificationManager()->notifications())
            if (item.title == QLatin1String("Failed to open file"))
                return item.message.value_or(QString());
        return std::nullopt;
    };
    ASSERT_TRUE(runEventLoopUntil([&] { return failure().has_value(); }, 30000)) << toastTitles().join(", ").toStdString();
    EXPECT_EQ(*failure(), QStringLiteral("No application is set to open \u201Cnotes.md\u201D."));
    picture("no-default-app");
}

// The settings window's tabs are titled in sentence case like the window's other titles, and the
// inspector writes a file's date as the file list beside it does.
TEST_F(DayFaultsWalkTest, InspectorDatesReadAsTheListsAndSettingsTabsKeepTheirTitles) {
    // A locale whose short and long dates differ (in the C locale they read alike).
    struct LocaleForTheTest {
        QLocale previous;
        LocaleForTheTest() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
        ~LocaleForTheTest() { QLocale::setDefault(previous); }
    } locale;
    const std::string bucket = makeBucket("texts", {{"notes.md", "notes"}});
    run.start();
    connectAndOpen(QStringLiteral("Texts"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    auto* inspector = run.window->findChild<FileInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    click(table(), tableRow("notes.md"));
    const QString listed = tableRow("notes.md").siblingAtColumn(modifiedColumn).data().toString();
    ASSERT_FALSE(listed.isEmpty());
    EXPECT_TRUE(runEventLoopUntil([&] { return row(inspector, "Modified") == listed; }, 10000))
        << row(inspector, "Modified").toStdString() << " / " << listed.toStdString();

    SettingsView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    QStringList titles;
    for (int i = 0; i < settings->tabs()->count(); ++i)
        titles << settings->tabs()->tabText(i);
    EXPECT_EQ(titles, (QStringList{"General", "Shared links", "Shortcuts", "Advanced", "About"}));
    settings->close();
}
