/*
 * Runs MainWindow against a fake view model: a test edits the model's state or sends a request
 * through it, then reads the window's page, title, buttons, alerts and sheets, and the log of
 * calls the window made back. The fixture stacks a temporary defaults file, a settings manager and
 * the window, and offers two connections with three buckets as a stand-alone sidebar list. Alerts
 * and sheets open without blocking, so a test can inspect them and then click or press a key.
 * Checks follow the edits directly, without waiting, except for the toolbar titles, which give
 * back their width after a delay.
 */
#include "app/shell/MainWindow.h"
#include "ShellTestSupport.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/NotificationCenter.h"
#include "app/services/UserDefaults.h"
#include "app/browser/BucketSelectionController.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace ferrowyn {
namespace {

// The random id is what selection keys and lookups compare; the name serves for display and for
// the texts and calls the tests check.
DataSource connection(const char* name) {
    DataSource dataSource;
    dataSource.id = core::Uuid::random();
    dataSource.name = name;
    return dataSource;
}

// Sorted because QMessageBox arranges its buttons by platform convention. Expected lists are
// therefore written in alphabetical order, such as "Cancel" before "Delete".
QStringList buttonTexts(QMessageBox* box) {
    QStringList texts;
    for (QAbstractButton* button : box->buttons())
        texts << button->text();
    texts.sort();
    return texts;
}

// A text without a button is reported as a test failure that names it, and the test goes on from
// there.
void clickButton(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text) {
            // Returns straight after the click, which can close the box, so neither the box nor
            // its list of buttons is touched again.
            button->click();
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString();
}

class MainWindowTest : public test::GuiTest {
protected:
    void SetUp() override {
        test::GuiTest::SetUp();
        // The order is fixed: the settings manager works on the defaults object, and the window
        // takes the settings manager and the model.
        defaults = std::make_unique<UserDefaults>(temp.path() + QStringLiteral("/settings.conf"));
        settings = std::make_unique<AppSettingsManager>(*defaults);
        window = std::make_unique<MainWindow>(*settings, model);
    }
    void TearDown() override {
        // The window goes first, while the model, the settings and what the base fixture provides
        // are still there for its destructor.
        window.reset();
        test::GuiTest::TearDown();
    }

    // Two connections with their listed buckets, in sidebar order.
    void installSidebar() {
        // The hooks in order: list the keys, resolve a key, open a bucket; the last is left empty.
        // They read the fixture's list when called, so a test changes the sidebar by changing that
        // list. The open hook just notes the name and leaves the model alone, which is why tests
        // call openBucket themselves.
        window->bucketSelection().setSidebarHooks({
            [this] {
                std::vector<BucketSelectionKey> keys;
                for (const auto& [dataSource, bucket] : listed)
                    keys.push_back({dataSource.id, bucket});
                return keys;
            },
            [this](const BucketSelectionKey& key) -> std::optional<BucketActionTarget> {
                // Both parts of the key must match, as two connections can hold buckets of the
                // same name. A key that is no longer listed yields nullopt.
                for (const auto& [dataSource, bucket] : listed)
                    if (dataSource.id == key.dataSourceId && bucket == key.bucketId)
                        return BucketActionTarget{S3BucketSummary{bucket}, dataSource};
                return std::nullopt;
            },
            [this](const BucketActionTarget& target) { opened.push_back(target.bucket.name); },
            {},
        });
    }

    void openBucket(const DataSource& dataSource, const char* bucket) {
        // Sets the connection and the bucket in one edit, so the window does not see a state in
        // between with a bucket but no matching connection.
        model.edit([&](test::FakeViewModel::State& s) {
            s.isConnected = true;
            s.currentDataSource = dataSource;
            s.selectedBucket = S3BucketSummary{bucket};
            s.selectedBucketDataSourceId = dataSource.id;
        });
    }

    QToolButton* button(const char* name) {
        return window->findChild<QToolButton*>(QString::fromLatin1(name));
    }

    // Members are destroyed in reverse order, so the temporary folder, declared first, outlasts
    // the objects that keep their file in it.
    QTemporaryDir temp;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppSettingsManager> settings;
    test::FakeViewModel model;
    std::unique_ptr<MainWindow> window;
    DataSource work = connection("Work");
    DataSource home = connection("Home");
    // Declared after the two connections it copies. The order counts: the sidebar lists alpha,
    // beta, gamma, and the selection test relies on beta coming before gamma and on gamma being
    // last.
    std::vector<std::pair<DataSource, std::string>> listed{{work, "alpha"}, {work, "beta"}, {home, "gamma"}};
    std::vector<std::string> opened;
};

TEST_F(MainWindowTest, DetailContentFollowsConnectionBucketAndExpiredLogin) {
    EXPECT_EQ(window->detailPageName(), QStringLiteral("empty"));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("emptyStateTitle"))->text(),
              QStringLiteral("Connect to S3"));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("emptyStateDescription"))->text(),
              QStringLiteral("Add a connection from the sidebar to get started"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ferrowyn"));

    // A connection without a bucket keeps the empty state but changes its wording from adding a
    // connection to choosing a bucket.
    model.edit([&](test::FakeViewModel::State& s) {
        s.isConnected = true;
        s.currentDataSource = work;
    });
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("emptyStateTitle"))->text(),
              QStringLiteral("Select a bucket"));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("emptyStateDescription"))->text(),
              QStringLiteral("Choose a bucket from the sidebar to view its contents"));

    // Expired login with no bucket open.
    model.edit(
        [&](test::FakeViewModel::State& s) { s.bucketLoadErrorRequiresLoginDataSourceIds = {work.id}; });
    EXPECT_EQ(window->detailPageName(), QStringLiteral("ssoExpired"));

    // An open bucket does not hide the expired login: the page stays while the title already
    // changes to the bucket's name.
    openBucket(work, "alpha");
    EXPECT_EQ(window->detailPageName(), QStringLiteral("ssoExpired"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("alpha"));
    test::RecordedEvents events;
    window->findChild<QPushButton*>(QStringLiteral("ssoLoginAgainButton"))->click();
    // Compares the whole list of events, so the click may record this one and nothing else.
    EXPECT_EQ(events.names(), std::vector<std::string>{"connection.sso_expired_detail_login"});
    EXPECT_EQ(test::countCalls(model, "handleSSOExpiredLogin"), 1);

    // Removing the connection from the expired set is enough. The bucket is still open, so its
    // files take the page's place without a new selection.
    model.edit([](test::FakeViewModel::State& s) { s.bucketLoadErrorRequiresLoginDataSourceIds.clear(); });
    EXPECT_EQ(window->detailPageName(), QStringLiteral("files"));
}

TEST_F(MainWindowTest, ToolbarEnableRules) {
    // isHidden() tells whether the button itself was hidden, isVisibleTo() also takes hidden
    // parents into account. Plain isVisible() would be no help, as it is false for everything in a
    // window that was not shown.
    EXPECT_TRUE(button("refreshButton")->isHidden() || !button("refreshButton")->isVisibleTo(window.get()));
    struct Case {
        const char* name;
        bool connected, loading, uploading, moveBlocked;
        bool refresh, upload, newFolder, preview;
    };
    // The rows follow these rules: refresh needs a connection and no loading, upload needs a
    // connection or an upload already running, new folder and preview need a connection. A running
    // move blocks upload and new folder but leaves refresh and preview, as the last row shows.
    const Case cases[] = {
        {"connected", true, false, false, false, true, true, true, true},
        {"loading", true, true, false, false, false, true, true, true},
        {"disconnected", false, false, false, false, false, false, false, false},
        {"uploadingDisconnected", false, false, true, false, false, true, false, false},
        {"moveRunning", true, false, false, true, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before the edit because it sets isConnected to true, which the row then overrides.
        // The edit assigns all four flags, so nothing carries over from the row before.
        openBucket(work, "alpha");
        model.edit([&](test::FakeViewModel::State& s) {
            s.isConnected = c.connected;
            s.isLoadingObjects = c.loading;
            s.isUploading = c.uploading;
            s.isSelectedBucketMoveBlocked = c.moveBlocked;
        });
        EXPECT_EQ(button("refreshButton")->isEnabled(), c.refresh);
        EXPECT_EQ(button("uploadButton")->isEnabled(), c.upload);
        EXPECT_EQ(button("createFolderMenuButton")->isEnabled(), c.newFolder);
        EXPECT_EQ(button("previewToggleButton")->isEnabled(), c.preview);
    }
    EXPECT_EQ(button("uploadButton")->property("symbolName").toString(), QStringLiteral("arrow.up.circle"));
    EXPECT_EQ(button("previewToggleButton")->toolTip(), QStringLiteral("Show preview panel (Ctrl+Shift+P)"));
    EXPECT_EQ(button("uploadButton")->toolTip(), QStringLiteral("Upload files"));
}

TEST_F(MainWindowTest, DropsUploadOnlyIntoAnOpenBucketOutsideAMove) {
    // One local file and one web address: the list of uploads below must contain the file's path
    // alone.
    const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/data/x.txt")),
                           QUrl(QStringLiteral("https://a.test/b"))};
    // The result tells whether the drop was accepted. It is refused without an open bucket and
    // again while a move blocks the bucket, and in both cases nothing may reach the model.
    EXPECT_FALSE(window->handleFileDrop(urls));
    openBucket(work, "alpha");
    model.edit([](test::FakeViewModel::State& s) { s.isSelectedBucketMoveBlocked = true; });
    EXPECT_FALSE(window->handleFileDrop(urls));
    EXPECT_TRUE(model.uploaded.isEmpty());
    model.edit([](test::FakeViewModel::State& s) { s.isSelectedBucketMoveBlocked = false; });
    EXPECT_TRUE(window->handleFileDrop(urls));
    EXPECT_EQ(model.uploaded, QStringList{QStringLiteral("/data/x.txt")});
    // No file among the items: accepted, nothing uploaded.
    model.uploaded.clear();
    EXPECT_TRUE(window->handleFileDrop({QUrl(QStringLiteral("https://a.test/b"))}));
    EXPECT_TRUE(model.uploaded.isEmpty());
}

TEST_F(MainWindowTest, DeleteConnectionAlert) {
    window->show();
    test::RecordedEvents events;
    // Returns with the alert still open, so the test can read it through currentAlert() and answer
    // it afterwards.
    window->presentDeleteConnection(work);
    QMessageBox* alert = window->currentAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Delete connection"));
    EXPECT_EQ(
        alert->informativeText(),
        QStringLiteral("Are you sure you want to delete \u201cWork\u201d? This action cannot be undone."));
    EXPECT_EQ(buttonTexts(alert), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Delete")}));
    // The default button is what Return presses, so the key press further down confirms the
    // deletion.
    EXPECT_EQ(alert->defaultButton()->text(), QStringLiteral("Delete"));
    QTest::keyClick(alert, Qt::Key_Escape);
    EXPECT_EQ(events.count("connection.delete_cancel"), 1);
    EXPECT_EQ(window->currentAlert(), nullptr);
    // Dismissing with Escape counts as "Cancel": the event is recorded, but the model is not
    // called.
    EXPECT_TRUE(model.calls.empty());

    window->presentDeleteConnection(work);
    // Fetched again, because the alert from the first round is closed and its pointer must not be
    // used any more.
    alert = window->currentAlert();
    ASSERT_NE(alert, nullptr);
    QTest::keyClick(alert, Qt::Key_Return);
    EXPECT_EQ(events.count("connection.delete_confirm"), 1);
    EXPECT_EQ(test::countCalls(model, "removeDataSource:Work"), 1);
}

TEST_F(MainWindowTest, BulkDeleteAndNotSupportedAlerts) {
    window->show();
    std::vector<std::vector<BucketActionTarget>> deleted;
    // Takes the place of the deletion itself. Each call adds one list of targets, so the outer
    // size counts confirmed alerts, not buckets.
    window->setBulkDeleteBucketsTask(
        [&](const std::vector<BucketActionTarget>& targets) { deleted.push_back(targets); });
    test::RecordedEvents events;
    const std::vector<BucketActionTarget> three{
        {S3BucketSummary{"a"}, work}, {S3BucketSummary{"b"}, work}, {S3BucketSummary{"c"}, home}};
    window->presentBulkBucketDelete(three);
    ASSERT_NE(window->currentAlert(), nullptr);
    EXPECT_EQ(window->currentAlert()->text(), QStringLiteral("Delete buckets"));
    EXPECT_EQ(window->currentAlert()->informativeText(),
              QStringLiteral("Are you sure you want to delete 3 buckets? This action cannot be undone."));
    clickButton(window->currentAlert(), QStringLiteral("Cancel"));
    // The count is the number of buckets, 3, not that of the two connections they belong to.
    EXPECT_EQ(events.last("bucket.bulk_delete_cancel")->at("item_count"), AnalyticsValue(3));
    EXPECT_TRUE(deleted.empty());

    // A list of one goes through the same alert and has to give the singular, "1 bucket".
    window->presentBulkBucketDelete({three.front()});
    EXPECT_EQ(window->currentAlert()->informativeText(),
              QStringLiteral("Are you sure you want to delete 1 bucket? This action cannot be undone."));
    clickButton(window->currentAlert(), QStringLiteral("Delete"));
    EXPECT_EQ(events.last("bucket.bulk_delete_confirm")->at("item_count"), AnalyticsValue(1));
    ASSERT_EQ(deleted.size(), 1u);

    window->presentQuickConnectQR(work, true);
    ASSERT_NE(window->currentAlert(), nullptr);
    EXPECT_EQ(window->currentAlert()->text(), QStringLiteral("Not supported"));
    EXPECT_EQ(window->currentAlert()->informativeText(),
              QStringLiteral("Quick connect does not support SSO connections yet"));
    // Nothing is left to decide here, so "OK" is the single button.
    EXPECT_EQ(buttonTexts(window->currentAlert()), QStringList{QStringLiteral("OK")});
    clickButton(window->currentAlert(), QStringLiteral("OK"));
    EXPECT_EQ(events.count("connection.quick_connect_qr_sso_unsupported_dismiss"), 1);
}

TEST_F(MainWindowTest, ViewModelAlerts) {
    window->show();
    test::RecordedEvents events;
    // "Login" with no expired connection recorded: nothing more than the event.
    model.request(SSOExpiredAlertRequest{});
    ASSERT_NE(window->currentAlert(), nullptr);
    EXPECT_EQ(window->currentAlert()->text(), QStringLiteral("SSO connection expired"));
    EXPECT_EQ(window->currentAlert()->informativeText(), QStringLiteral("Please login SSO again"));
    clickButton(window->currentAlert(), QStringLiteral("Login"));
    EXPECT_EQ(events.count("connection.sso_expired_login_button"), 1);
    EXPECT_EQ(test::countCalls(model, "handleSSOExpiredLogin"), 0);
    EXPECT_EQ(window->currentAlert(), nullptr);

    // With the expired connection recorded, the login runs first, then its edit form opens.
    std::vector<MainWindow::SheetRequest> sheets;
    // Stands in for the real forms: it notes the request and returns a plain dialog, which its
    // parent then owns.
    window->setSheetFactory([&](const MainWindow::SheetRequest& request, QWidget* parent) {
        sheets.push_back(request);
        return new QDialog(parent);
    });
    model.request(SSOExpiredAlertRequest{work, "expired"});
    clickButton(window->currentAlert(), QStringLiteral("Login"));
    // This count was 0 after the first "Login", so the 1 belongs to the request that carried a
    // connection.
    EXPECT_EQ(test::countCalls(model, "handleSSOExpiredLogin"), 1);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].sheet, MainWindow::Sheet::editConnection);
    EXPECT_EQ(sheets[0].dataSource->id, work.id);
    // The factory captures a local list by reference, while the window lives on until TearDown, so
    // the factory is taken out before the list goes away.
    window->setSheetFactory({});

    LargeBucketAlertRequest large;
    large.title = "Large bucket detected";
    large.confirmTitle = "Load all items";
    large.message =
        "This bucket needs to load all items to enable search and avoid lag. Loading may take a while.";
    model.request(large);
    ASSERT_NE(window->currentAlert(), nullptr);
    EXPECT_EQ(window->currentAlert()->text(), QStringLiteral("Large bucket detected"));
    EXPECT_EQ(buttonTexts(window->currentAlert()),
              (QStringList{QStringLiteral("Cancel"), QStringLiteral("Load all items")}));
    clickButton(window->currentAlert(), QStringLiteral("Cancel"));
    EXPECT_EQ(events.count("bucket.large_alert_cancel"), 1);
    // Cancelling has to tell the model as well, which otherwise would still hold the request as
    // pending.
    EXPECT_EQ(test::countCalls(model, "clearPendingLargeBucketAlert"), 1);

    // Archived file: restore offered only where it can run; Escape is Cancel.
    model.request(ArchivedFileAlertRequest{S3ObjectSummary{"a.bin"}, "open",
                                           "This file is in GLACIER. Restore it before you open it.", true});
    // The request's last value decides the buttons: true offers "Restore..." next to "Cancel",
    // false, further down, leaves "Cancel" alone.
    ASSERT_NE(window->currentAlert(), nullptr);
    EXPECT_EQ(window->currentAlert()->text(), QStringLiteral("Archived file"));
    EXPECT_EQ(buttonTexts(window->currentAlert()),
              (QStringList{QStringLiteral("Cancel"), QStringLiteral("Restore...")}));
    clickButton(window->currentAlert(), QStringLiteral("Restore..."));
    // The action named in the request, "open", is handed on to the restore sheet and shows up in
    // the logged call.
    EXPECT_EQ(test::countCalls(model, "presentRestoreSheetForObject:open"), 1);
    EXPECT_EQ(window->currentAlert(), nullptr);

    model.request(ArchivedFileAlertRequest{S3ObjectSummary{"a.bin"}, "open", "being restored", false});
    ASSERT_NE(window->currentAlert(), nullptr);
    EXPECT_EQ(buttonTexts(window->currentAlert()), QStringList{QStringLiteral("Cancel")});
    // With "Cancel" as the single button, Escape takes it, and the dismissal is recorded under an
    // event of its own.
    QTest::keyClick(window->currentAlert(), Qt::Key_Escape);
    EXPECT_EQ(events.count("object.archived_blocked_dismiss"), 1);
    EXPECT_EQ(window->currentAlert(), nullptr);
}

TEST_F(MainWindowTest, SheetsOpenFromTheirStateAndResetItWhenClosed) {
    window->show();
    std::vector<MainWindow::SheetRequest> requests;
    window->setSheetFactory([&](const MainWindow::SheetRequest& request, QWidget* parent) {
        requests.push_back(request);
        return new QDialog(parent);
    });
    window->presentEditConnection(work);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].sheet, MainWindow::Sheet::editConnection);
    EXPECT_EQ(requests[0].dataSource->name, "Work");
    // Children are listed in the order they were added, so the last dialog is the one just
    // presented.
    auto* sheet = window->findChildren<QDialog*>().back();
    // Closing has to clear the state behind the sheet, or presenting the same connection once more
    // would not count as a change and no second request would come.
    sheet->reject();
    // Closed: the same connection can be presented again.
    window->presentEditConnection(work);
    EXPECT_EQ(requests.size(), 2u);

    test::RecordedEvents events;
    model.edit([](test::FakeViewModel::State& s) { s.isLargeBucketIndexing = true; });
    ASSERT_EQ(requests.back().sheet, MainWindow::Sheet::largeBucketIndexing);
    QDialog* indexing = nullptr;
    // Searched by the key the window puts on the dialog, since the factory's plain dialogs are
    // otherwise alike and closed ones may still be among the children. If several match, the last
    // one is kept.
    for (QDialog* dialog : window->findChildren<QDialog*>())
        if (dialog->property("presentationKey") == QStringLiteral("largeBucketIndexing"))
            indexing = dialog;
    ASSERT_NE(indexing, nullptr);
    indexing->reject(); // the user closed it while indexing runs
    EXPECT_EQ(events.count("bucket.large_indexing_cancel"), 1);
    // One cancel reaches the model for the user's closing; the checks below expect this number to
    // stay at 1.
    EXPECT_EQ(test::countCalls(model, "cancelLargeBucketIndexing"), 1);
    // Ending by itself closes the sheet and records nothing.
    model.edit([](test::FakeViewModel::State& s) { s.isLargeBucketIndexing = true; });
    model.edit([](test::FakeViewModel::State& s) { s.isLargeBucketIndexing = false; });
    EXPECT_EQ(events.count("bucket.large_indexing_cancel"), 1);
    // The noted request keeps its callback after the sheet is gone, so a late call is possible and
    // must not reach the model.
    requests.back().onCancel(); // after the end: nothing
    EXPECT_EQ(test::countCalls(model, "cancelLargeBucketIndexing"), 1);
}

TEST_F(MainWindowTest, BucketSelectionOpensAndFollowsTheOpenBucket) {
    installSidebar();
    auto& selection = window->bucketSelection();
    model.edit([&](test::FakeViewModel::State& s) {
        s.isConnected = true;
        s.currentDataSource = work;
    });

    // Two buckets, none open: the first in sidebar order opens, even of another connection.
    selection.setSelectedBucketItems({{home.id, "gamma"}, {work.id, "beta"}});
    EXPECT_EQ(opened, std::vector<std::string>{"beta"});
    EXPECT_TRUE(model.state().isSwitchingBucket);
    ASSERT_TRUE(selection.transitioningBucket());
    // Ends the switch by hand, as the fixture's open hook does not open anything. Until then the
    // model counts as switching buckets.
    selection.finishBucketTransition();
    openBucket(work, "beta");

    // Adding a bucket to a selection holding the open one keeps it open; selecting it again does nothing.
    selection.setSelectedBucketItems({{work.id, "beta"}, {work.id, "alpha"}});
    // The selection shrinks from beta and alpha back to beta, which is already open. The opened
    // list therefore stays at one entry and no new switch begins.
    selection.setSelectedBucketItems({{work.id, "beta"}});
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_FALSE(model.state().isSwitchingBucket);

    // A bucket opened elsewhere becomes the selection.
    openBucket(home, "gamma");
    EXPECT_EQ(selection.selectedBucketItems(), (BucketSelectionController::KeySet{{home.id, "gamma"}}));

    // Keys no longer listed are pruned.
    listed.pop_back();
    // The list belongs to the test and the model knows nothing of the change, so the signal that
    // makes the window look again is sent by hand.
    emit model.bucketListingChanged();
    EXPECT_TRUE(selection.selectedBucketItems().empty());
    EXPECT_EQ(test::countCalls(model, "closeSelectedBucket"), 1);
    EXPECT_FALSE(model.state().selectedBucket);
    // The bucket and the id of its connection are cleared together; one left behind would still
    // point at the pruned entry.
    EXPECT_FALSE(model.state().selectedBucketDataSourceId);
}

TEST_F(MainWindowTest, TheToolbarTitlesGrowAtOnceAndGiveBackRoomAfterAMoment) {
    window->show();
    // Widths are compared below, so the window has to be on screen with its layout done first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* title = window->findChild<QLabel*>(QStringLiteral("windowTitleLabel"));
    auto* subtitle = window->findChild<QLabel*>(QStringLiteral("windowSubtitleLabel"));
    ASSERT_TRUE(title && subtitle);
    QWidget* titles = title->parentWidget();
    // Settled means that the box around both titles has exactly the size its texts ask for,
    // neither spare room nor too little.
    const auto settled = [&] { return titles->size() == titles->sizeHint(); };

    // A longer text has its room at once.
    openBucket(work, "a-bucket-with-a-rather-long-name");
    EXPECT_EQ(title->text(), QStringLiteral("a-bucket-with-a-rather-long-name"));
    EXPECT_TRUE(settled());
    const int wide = titles->width();

    // A shorter one, as when another bucket opens, keeps the room a moment; the texts show at once.
    openBucket(work, "b");
    EXPECT_EQ(title->text(), QStringLiteral("b"));
    // Read right after the edit, with no turn of the event loop between: the box still has its old
    // width although the text is already the short one.
    EXPECT_EQ(titles->width(), wide);
    EXPECT_GE(title->width(), title->sizeHint().width());
    // A longer text in between takes the room back again without giving it away.
    openBucket(work, "a-bucket-with-a-rather-long-name");
    // The long text needs the width that was kept, so the box fits again at once. The next edit
    // then starts the delay from this state.
    EXPECT_TRUE(settled());
    openBucket(work, "b");
    // Turns the event loop until the room has been given back; the wait ends with a failure if
    // that does not happen in time.
    EXPECT_TRUE(QTest::qWaitFor(settled));
    EXPECT_LT(titles->width(), wide);
    EXPECT_EQ(title->text(), QStringLiteral("b"));
}

TEST_F(MainWindowTest, EscapeInTheSidebarClearsTheSelection) {
    installSidebar();
    test::RecordedEvents events;
    // With nothing selected, Escape is no clearing, so no event is recorded.
    window->clearBucketSelectionOnEscape();
    EXPECT_EQ(events.count("bucket.selection_clear_escape"), 0);
    window->bucketSelection().setSelectedBucketItems({{work.id, "alpha"}, {work.id, "beta"}});
    window->clearBucketSelectionOnEscape();
    // The count is taken before the selection is emptied, hence 2 and not 0.
    EXPECT_EQ(events.last("bucket.selection_clear_escape")->at("item_count"), AnalyticsValue(2));
    EXPECT_TRUE(window->bucketSelection().selectedBucketItems().empty());
}

TEST_F(MainWindowTest, SearchInAnUnindexedLargeBucketAsksFirst) {
    openBucket(work, "alpha");
    test::RecordedEvents events;
    window->setLocalSearchText(QStringLiteral("cat"));
    EXPECT_EQ(model.searchText, QStringLiteral("cat"));
    model.edit([](test::FakeViewModel::State& s) { s.shouldPromptLargeBucketSearch = true; });
    // The text is not passed on: the question comes instead, and the field and the model's search
    // are both emptied, which also drops the earlier "cat".
    window->setLocalSearchText(QStringLiteral("dog"));
    EXPECT_EQ(window->localSearchText(), QString());
    EXPECT_EQ(model.searchText, QString());
    EXPECT_EQ(test::countCalls(model, "presentLargeBucketSearchAlert"), 1);
    // Both attempts count as searches, including the one that ended in the question.
    EXPECT_EQ(events.count("file.search"), 2);
    // In the versions mode the same text searches at once.
    model.edit([](test::FakeViewModel::State& s) { s.isShowingVersions = true; });
    // The flag that asks for the question is still set, so it is the versions mode that lets the
    // text through.
    window->setLocalSearchText(QStringLiteral("dog"));
    EXPECT_EQ(model.searchText, QStringLiteral("dog"));
    EXPECT_EQ(events.last("file.search")->at("is_versions"), AnalyticsValue(true));
}

TEST_F(MainWindowTest, WindowEvents) {
    openBucket(work, "alpha");
    NotificationCenter::defaultCenter().post(QString::fromLatin1(MainWindow::refreshRequested));
    // Two posts must give two refreshes; they are not merged into one.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(MainWindow::refreshRequested));
    EXPECT_EQ(test::countCalls(model, "refreshCurrentBucket(user)"), 2);

    window->handleApplicationDidBecomeActive();
    std::vector<std::string> activation;
    // The log also holds the refreshes from above, so it is filtered for the two calls of
    // interest. Their order is kept and is part of the check.
    for (const auto& call : model.calls)
        if (call == "promptExternalEditUploadsIfNeeded" || call == "refreshRestoringObjects")
            activation.push_back(call);
    EXPECT_EQ(activation,
              (std::vector<std::string>{"promptExternalEditUploadsIfNeeded", "refreshRestoringObjects"}));

    // Goes through the states 0 to 3, of which two trim the caches. Memory pressure then adds one
    // more, which makes 3.
    for (int state : {0, 1, 2, 3})
        window->handleThermalStateChange(state);
    EXPECT_EQ(test::countCalls(model, "trimCachesToSelectedBucket"), 2);
    window->handleMemoryPressure();
    EXPECT_EQ(test::countCalls(model, "trimCachesToSelectedBucket"), 3);

    // Uploading opens the popover; closing it after the end clears the finished uploads.
    model.edit([](test::FakeViewModel::State& s) { s.isUploading = true; });
    EXPECT_TRUE(window->showingUploadPopover());
    model.edit([](test::FakeViewModel::State& s) { s.isUploading = false; });
    // The end of the uploads does not clear them while the popover is open, so the user can still
    // read the results. The clearing comes when the popover closes.
    EXPECT_EQ(test::countCalls(model, "clearUploadsIfIdle"), 0);
    // Posted while the popover is already showing: the request must leave it open and not toggle
    // it.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(MainWindow::openUploadPopoverNotification));
    EXPECT_TRUE(window->showingUploadPopover());
    window->setShowingUploadPopover(false);
    EXPECT_EQ(test::countCalls(model, "clearUploadsIfIdle"), 1);
}

TEST_F(MainWindowTest, SidebarTakesNoInputDuringAMove) {
    auto* sidebar = window->findChild<QWidget*>(QStringLiteral("sidebarColumn"));
    EXPECT_TRUE(sidebar->isEnabled());
    // A bucket name in this field marks a running move. It disables the sidebar column, while the
    // detail column stays usable.
    model.edit([](test::FakeViewModel::State& s) { s.activeMoveBucketName = "alpha"; });
    EXPECT_FALSE(sidebar->isEnabled());
    EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("detailColumn"))->isEnabled());
    // Hiding the sidebar is a command of the window, so it still works while the column itself
    // takes no input.
    window->toggleSidebar();
    EXPECT_FALSE(window->isSidebarVisible());
}

} // namespace
} // namespace ferrowyn
