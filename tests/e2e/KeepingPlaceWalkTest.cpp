// Keys and clicks that keep a person's place in the window, sheets that take the keyboard however they
// were opened, and what the window says where it cannot do or know something: each walked through the
// main window against the local S3 server.

#include "app/browser/S3ViewModel.h"
#include "app/filelist/FileTableView.h"
#include "app/services/AnalyticsConfiguration.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/UpdateChecker.h"
#include "app/settings/GeneralSettingsView.h"
#include "app/settings/SettingsView.h"
#include "app/widgets/SheetFocus.h"
#include "e2e/ConnectedBucketWalkTest.h"

#include <QDialog>
#include <QLabel>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>
#include <QHelpEvent>

#include <filesystem>
#include <fstream>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class KeepingPlaceWalkTest : public ConnectedBucketWalkTest {
protected:
    KeepingPlaceWalkTest() { picturePattern_ = "place-%1-%2"; }

    S3ViewModel& browser() { return run.session->browser(); }
    std::string openBucketName() {
        const auto& bucket = browser().selectedBucket();
        return bucket ? bucket->name : std::string();
    }
    // A first run that connects (to `endpoint`, the server's own address when empty), opens the bucket
    // and goes into the folder, until the table shows `key`.
    void openFolder(const QString& connection, const std::string& bucket, const std::string& folder,
                    const std::string& key, std::string endpoint = {}) {
        run.start();
        connectAndOpen(connection, endpoint.empty() ? server_->endpoint() : endpoint, bucket);
        if (HasFatalFailure())
            return;
        browser().navigateToPrefix(folder);
        ASSERT_TRUE(runEventLoopUntil([&] { return tableRow(key).isValid(); }, 20000));
    }
    void press(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(widget, key, modifiers);
        runEventLoop(50);
    }
    // The menu that shows now, owned by the widget.
    QMenu* shownMenu(QWidget* owner) {
        QMenu* menu = nullptr;
        runEventLoopUntil([&] { return (menu = visibleChild<QMenu>(owner)) != nullptr; });
        return menu;
    }
    static QStringList titles(const QMenu& menu) {
        QStringList out;
        for (QAction* action : menu.actions())
            if (!action->isSeparator())
                out << action->text();
        return out;
    }
    // A person's double-click on a widget of the main window: both clicks come through the window, the
    // first one's release acts.
    void doubleClickWidget(QWidget* widget) {
        QWindow* window = run.window->windowHandle();
        const QPoint point = widget->mapTo(run.window, widget->rect().center());
        QTest::mousePress(window, Qt::LeftButton, {}, point);
        QTest::mouseRelease(window, Qt::LeftButton, {}, point);
        QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
        QTest::mousePress(window, Qt::LeftButton, {}, point);
        QTest::mouseRelease(window, Qt::LeftButton, {}, point);
    }
};

// Down and Up move the keyboard's row between the buckets without opening them: the open bucket and
// its folder stay; Return or Space opens the row.
TEST_F(KeepingPlaceWalkTest, ArrowKeysMoveBetweenBucketsAndKeepTheOpenOne) {
    // One unique stem for the three: on a shared server no other bucket sorts between them.
    const std::string stem = S3TestServer::uniqueBucketName("keys");
    const std::string first = makeBucket(stem + "-a", {{"a.txt", "a"}});
    const std::string second = makeBucket(stem + "-b", {{"notes.md", "notes"}, {"docs/report.txt", "r"}});
    const std::string third = makeBucket(stem + "-c", {{"c.txt", "c"}});
    openFolder(QStringLiteral("Keys"), second, "docs/", "docs/report.txt");
    ASSERT_FALSE(HasFatalFailure());
    SidebarTreeView* tree = sidebar()->treeView();
    QApplication::setActiveWindow(run.window);
    tree->setFocus();
    ASSERT_EQ(tree->currentIndex(), bucketRow(second));

    const struct {
        Qt::Key key;
        std::string current; // the keyboard's row afterwards
    } moves[] = {{Qt::Key_Down, third}, {Qt::Key_Up, second}, {Qt::Key_Up, first}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.current);
        press(tree, move.key);
        EXPECT_EQ(tree->currentIndex(), bucketRow(move.current));
        EXPECT_EQ(openBucketName(), second);
        EXPECT_EQ(browser().currentPrefix(), "docs/");
        EXPECT_TRUE(tree->selectionModel()->isSelected(bucketRow(second)));
        EXPECT_EQ(run.window->detailPageName(), QStringLiteral("files"));
    }
    // Typing a name moves the keyboard's row to it, as the arrows do.
    QTest::keyClicks(tree, QString::fromStdString(third));
    runEventLoop(50);
    EXPECT_EQ(tree->currentIndex(), bucketRow(third));
    EXPECT_EQ(openBucketName(), second);
    EXPECT_EQ(browser().currentPrefix(), "docs/");
    press(tree, Qt::Key_Up);
    press(tree, Qt::Key_Up);
    ASSERT_EQ(tree->currentIndex(), bucketRow(first));
    picture("arrow-keys");

    // Return opens the row the keyboard is on, Space too.
    press(tree, Qt::Key_Return);
    ASSERT_TRUE(runEventLoopUntil([&] { return openBucketName() == first && tableRow("a.txt").isValid(); }, 20000));
    EXPECT_TRUE(tree->selectionModel()->isSelected(bucketRow(first)));
    EXPECT_FALSE(tree->selectionModel()->isSelected(bucketRow(second)));
    press(tree, Qt::Key_Down);
    press(tree, Qt::Key_Down);
    EXPECT_EQ(openBucketName(), first);
    press(tree, Qt::Key_Space);
    ASSERT_TRUE(runEventLoopUntil([&] { return openBucketName() == third && tableRow("c.txt").isValid(); }, 20000));
}

// A click on the sidebar where there is no bucket changes nothing: the open bucket and its folder stay.
TEST_F(KeepingPlaceWalkTest, AClickOnNoBucketKeepsTheBucketAndFolder) {
    const std::string bucket = makeBucket("blank", {{"notes.md", "notes"}, {"docs/reports/r.txt", "r"}});
    // The connection names its bucket in the endpoint, so it lists that bucket alone: on a shared
    // server the buckets of other tests would fill the sidebar and leave no blank space below the rows.
    openFolder(QStringLiteral("Blank"), bucket, "docs/reports/", "docs/reports/r.txt",
               server_->endpoint() + "/" + bucket);
    ASSERT_FALSE(HasFatalFailure());
    SidebarTreeView* tree = sidebar()->treeView();
    // The connections of the walk's earlier tests list every bucket of a shared server: folded, as a
    // person would fold them, they leave blank space below the rows.
    for (int row = 0; row < tree->model()->rowCount(); ++row) {
        const QModelIndex header = tree->model()->index(row, 0);
        if (header.data(SidebarModel::IdentifierRole).toString() != QStringLiteral("connectionRow_Blank"))
            tree->collapse(header);
    }
    runEventLoop(50);
    QWidget* viewport = tree->viewport();
    int lastRowBottom = 0;
    for (QModelIndex index = tree->model()->index(0, 0); index.isValid(); index = tree->indexBelow(index))
        lastRowBottom = std::max(lastRowBottom, tree->visualRect(index).bottom());
    ASSERT_LT(lastRowBottom + 10, viewport->height()) << "no blank space below the rows";
    const QPoint blank(viewport->width() / 2, (lastRowBottom + viewport->height()) / 2);
    ASSERT_FALSE(tree->indexAt(blank).isValid());

    // A click, a double-click and a click with Ctrl held: none of them is a choice of bucket.
    const std::function<void()> clicks[] = {
        [&] { QTest::mouseClick(viewport, Qt::LeftButton, {}, blank); },
        [&] { QTest::mouseDClick(viewport, Qt::LeftButton, {}, blank); },
        [&] { QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, blank); },
    };
    for (std::size_t i = 0; i < std::size(clicks); ++i) {
        SCOPED_TRACE(i);
        clicks[i]();
        runEventLoop(100);
        EXPECT_EQ(openBucketName(), bucket);
        EXPECT_EQ(browser().currentPrefix(), "docs/reports/");
        EXPECT_TRUE(tree->selectionModel()->isSelected(bucketRow(bucket)));
        EXPECT_TRUE(tableRow("docs/reports/r.txt").isValid());
    }
    picture("blank-click");
}

// Every sheet takes the keyboard in its first field as it opens: after a double-click on the control
// that opens it, whose second click activates the main window under it as the X11 platform does; from
// a menu, whose closing gives the window back its activation; and from a key.
TEST_F(KeepingPlaceWalkTest, EverySheetTakesTheKeyboardInItsFirstField) {
    const std::string bucket = makeBucket("sheets", {{"notes.md", "notes"}});
    run.start();
    connectAndOpen(QStringLiteral("Sheets"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char* name;
        const char* field;
        std::function<void()> open;
    };
    const std::vector<Case> cases{
        {"new folder, double-click", "folderNameField",
         [&] { doubleClickWidget(child<QWidget>(run.window, "createFolderMenuButton")); }},
        {"add connection, double-click", "connectionNameField",
         [&] { doubleClickWidget(child<QWidget>(run.window, "addConnectionFooterButton")); }},
        {"create bucket, menu", "bucketNameField",
         [&] {
             chooseFromContextMenu(sidebar()->treeView(), sidebarRow(QStringLiteral("connectionRow_Sheets")),
                                   sidebar(), {QStringLiteral("Add bucket")});
         }},
        {"rename, key", "renameTextField",
         [&] {
             click(table(), tableRow("notes.md"));
             QTest::keyClick(table(), Qt::Key_F2);
         }},
        {"new folder, key", "folderNameField",
         [&] { QTest::keyClick(table(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setActiveWindow(run.window);
        runEventLoop(50);
        c.open();
        QDialog* sheet = nullptr;
        ASSERT_TRUE(runEventLoopUntil([&] {
            for (QDialog* dialog : run.window->findChildren<QDialog*>())
                if (dialog->isVisible() && dialog->findChild<QWidget*>(QString::fromLatin1(c.field)))
                    sheet = dialog;
            return sheet != nullptr;
        }));
        // What the platform does with the second click of a double-click, and a menu's closing: the
        // window under it becomes active.
        run.window->activateWindow();
        QWidget* field = sheet->findChild<QWidget*>(QString::fromLatin1(c.field));
        EXPECT_TRUE(runEventLoopUntil(
            [&] { return QApplication::activeWindow() == sheet && QApplication::focusWidget() == field; }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "no focus");
        EXPECT_EQ(firstSheetField(sheet), field);
        QPointer<QDialog> open(sheet);
        if (QApplication::focusWidget() == field) {
            // Typing goes into the field, and Escape closes the sheet.
            if (auto* line = qobject_cast<QLineEdit*>(field)) {
                line->selectAll();
                QTest::keyClicks(field, QStringLiteral("typed"));
                EXPECT_EQ(line->text(), QStringLiteral("typed"));
            }
            QTest::keyClick(field, Qt::Key_Escape);
            EXPECT_TRUE(runEventLoopUntil([&] { return !open || !open->isVisible(); }));
        } else {
            sheet->reject();
        }
        runEventLoopUntil([&] { return !open || !open->isVisible(); });
        runEventLoop(100);
    }
}

// On an endpoint that offers only the Standard class, the files' menu keeps "Change storage class",
// disabled, saying why; on one with a choice it is there to use.
TEST_F(KeepingPlaceWalkTest, TheStorageClassItemSaysWhyAnEndpointHasNoChoice) {
    const std::string bucket = makeBucket("classes", {{"notes.md", "notes"}, {"b.txt", "b"}});
    run.start();
    connectAndOpen(QStringLiteral("Classes"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    const struct {
        const char* name;
        bool amazon;
        bool enabled;
        QString toolTip;
    } cases[] = {
        {"custom endpoint", false, false, QStringLiteral("Only the Standard storage class is available on this endpoint")},
        {"Amazon S3", true, true, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<DataSource> original;
        if (c.amazon)
            original = standInForAmazon();
        for (const std::vector<std::string>& files :
             {std::vector<std::string>{"notes.md"}, std::vector<std::string>{"notes.md", "b.txt"}}) {
            click(table(), tableRow(files.front()));
            if (files.size() > 1)
                click(table(), tableRow(files.back()), Qt::ControlModifier);
            const QPoint point = table()->visualRect(tableRow(files.front())).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, point, table()->viewport()->mapToGlobal(point));
            QApplication::sendEvent(table()->viewport(), &event);
            QMenu* menu = shownMenu(run.window);
            ASSERT_NE(menu, nullptr);
            auto* change = menu->findChild<QAction*>(QStringLiteral("changeStorageClassMenuItem"));
            ASSERT_NE(change, nullptr) << titles(*menu).join(" | ").toStdString();
            EXPECT_EQ(change->isEnabled(), c.enabled);
            // A usable item tells no reason (its tip is its own title).
            if (c.toolTip.isEmpty())
                EXPECT_FALSE(change->toolTip().contains(QStringLiteral("available"))) << change->toolTip().toStdString();
            else
                EXPECT_EQ(change->toolTip(), c.toolTip);
            if (!c.toolTip.isEmpty()) {
                // Pointing at the item shows the reason.
                const QPoint at = menu->actionGeometry(change).center();
                QHelpEvent help(QEvent::ToolTip, at, menu->mapToGlobal(at));
                QApplication::sendEvent(menu, &help);
                EXPECT_TRUE(runEventLoopUntil([&] { return QToolTip::isVisible() && QToolTip::text() == c.toolTip; }));
                if (files.size() == 1)
                    picture("storage-class-reason");
                QToolTip::hideText();
            }
            menu->close();
            runEventLoop(50);
        }
        if (original)
            showConnectionAs(*original);
    }
}

// Shift+F10 and the Menu key open the menu of the selection, in the file table and in the sidebar, as
// does the platform's menu request from the keyboard; Open is on Return.
TEST_F(KeepingPlaceWalkTest, MenuKeysOpenTheSelectionsMenu) {
    const std::string bucket = makeBucket("menu-keys", {{"notes.md", "notes"}, {"zebra.txt", "z"}});
    run.start();
    connectAndOpen(QStringLiteral("Menus"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    click(table(), tableRow("zebra.txt"));
    table()->setFocus();
    const QStringList fileMenu = [&] {
        std::unique_ptr<QMenu> built(table()->buildContextMenu(table()->visualRect(tableRow("zebra.txt")).center()));
        return titles(*built);
    }();
    ASSERT_EQ(fileMenu.front(), QStringLiteral("Open"));

    const SidebarView* side = sidebar();
    const QStringList bucketMenu = [&] {
        QStringList out;
        for (const MenuItemDescription& item : sidebar()->contextMenuDescription(bucketRow(bucket)))
            if (!item.title.isEmpty())
                out << item.title;
        return out;
    }();
    ASSERT_FALSE(bucketMenu.isEmpty());

    struct Case {
        const char* name;
        QWidget* target;
        QWidget* owner;
        std::function<void(QWidget*)> ask;
        QStringList expected;
    };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers m) {
        return [k, m](QWidget* target) { QTest::keyClick(target, k, m); };
    };
    // Where the pointer is has nothing to say: the request names the keyboard's row.
    const auto platformRequest = [](QWidget* target) {
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2), target->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(target, &event);
    };
    const std::vector<Case> cases{
        {"table, Menu key", table(), run.window, key(Qt::Key_Menu, {}), fileMenu},
        {"table, Shift+F10", table(), run.window, key(Qt::Key_F10, Qt::ShiftModifier), fileMenu},
        {"table, platform request", table(), run.window, platformRequest, fileMenu},
        {"sidebar, Menu key", sidebar()->treeView(), sidebar(), key(Qt::Key_Menu, {}), bucketMenu},
        {"sidebar, Shift+F10", sidebar()->treeView(), sidebar(), key(Qt::Key_F10, Qt::ShiftModifier), bucketMenu},
        {"sidebar, platform request", sidebar()->treeView(), sidebar(), platformRequest, bucketMenu},
    };
    (void)side;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.target->setFocus();
        c.ask(c.target);
        QMenu* menu = shownMenu(c.owner);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(titles(*menu), c.expected);
        if (c.target == table()) {
            QAction* open = menu->actions().front();
            EXPECT_EQ(open->shortcut(), QKeySequence(Qt::Key_Return));
            if (std::string(c.name) == "table, Menu key")
                picture("menu-key");
        }
        menu->close();
        runEventLoop(50);
        EXPECT_EQ(openBucketName(), bucket);
    }
    // Return opens the selected file as a double-click does; Ctrl+Down stays a second key for it.
    EXPECT_EQ(run.app->settingsManager().settings().shortcuts.open.displayString(), QStringLiteral("Return"));
}

// A bucket whose listing failed shows its error and no count: a count that failed is unknown.
TEST_F(KeepingPlaceWalkTest, ABucketThatFailedToLoadShowsNoCount) {
    const std::string bucket = makeBucket("loads", {{"notes.md", "notes"}});
    const std::string failing = makeBucket("failing", {{"f.txt", "f"}});
    HoldingProxy proxy(server_->endpoint());
    run.start();
    connectAndOpen(QStringLiteral("Failing"), proxy.endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(run.window->subtitleText().startsWith(QStringLiteral("1 item"))) << run.window->subtitleText().toStdString();
    proxy.setRefusing(true);
    click(sidebar()->treeView(), bucketRow(failing));
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return openBucketName() == failing && browser().listingFailure().has_value(); }, 30000));
    runEventLoop(200);
    const QString subtitle = run.window->subtitleText();
    EXPECT_FALSE(subtitle.contains(QStringLiteral("item"))) << subtitle.toStdString();
    EXPECT_FALSE(subtitle.contains(QStringLiteral("bytes"))) << subtitle.toStdString();
    picture("failed-bucket");
    proxy.setRefusing(false);
}

// While a folder's files land one after another, the new folder shows in the table as they land, not
// once the last has; the inspector keeps its page meanwhile.
TEST_F(KeepingPlaceWalkTest, AFolderUploadShowsItsFolderWhileItsFilesLand) {
    const std::string bucket = makeBucket("landing", {{"notes.md", "notes"}});
    const std::filesystem::path folder = std::filesystem::path(TempHome::current()->path()) / "Desktop" / "album";
    std::filesystem::create_directories(folder);
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("photo-" + std::to_string(10 + i) + ".txt");
        std::ofstream(folder / names.back()) << names.back();
    }
    HoldingProxy proxy(server_->endpoint());
    run.start();
    connectAndOpen(QStringLiteral("Landing"), proxy.endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    auto* inspector = run.window->findChild<QWidget*>(QStringLiteral("fileInspector"));
    ASSERT_NE(inspector, nullptr);
    ASSERT_NE(inspector->findChild<QWidget*>(QStringLiteral("bucketInspector")), nullptr);
    // After each change of the listing, once the inspector has followed it: its page is on screen, never
    // an empty pane waiting for the next turn of the event loop.
    int pagesChecked = 0;
    int pagesMissing = 0;
    QObject::connect(&browser(), &S3ViewModel::objectsChanged, inspector, [&] {
        QTimer::singleShot(0, inspector, [&] {
            QWidget* page = inspector->findChild<QWidget*>(QStringLiteral("bucketInspector"));
            ++pagesChecked;
            pagesMissing += !page || !page->isVisible();
        });
    });

    // Every file but the first is held; they are then let go one at a time, each after the one
    // before has landed, a stream of landings that never pauses as long as the folder is not shown.
    std::vector<int> holds;
    for (std::size_t i = 1; i < names.size(); ++i)
        holds.push_back(proxy.hold(HoldingProxy::objectRequest("PUT", bucket, "album/" + names[i]), 1));
    dropFiles(table()->viewport(), {QString::fromStdString(folder.string())});
    std::size_t released = 0;
    const auto landed = [&](std::size_t i) {
        return std::any_of(browser().objects().begin(), browser().objects().end(),
                           [&](const S3ObjectSummary& object) { return object.key == "album/" + names[i]; });
    };
    QTimer stream;
    stream.setInterval(100);
    QObject::connect(&stream, &QTimer::timeout, [&] {
        if (released < holds.size() && landed(released) && proxy.heldCount(holds[released]) > 0)
            proxy.release(holds[released++]);
    });
    ASSERT_TRUE(runEventLoopUntil([&] { return landed(0); }, 30000));
    stream.start();
    EXPECT_TRUE(runEventLoopUntil([&] { return tableRow("album/").isValid(); }, 20000));
    EXPECT_LT(released, holds.size()) << "the folder showed only once every file had landed";
    picture("folder-landing");
    for (int hold : holds)
        proxy.release(hold);
    stream.stop();
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser().transfers().isUploading(); }, 30000));
    EXPECT_TRUE(tableRow("album/").isValid());
    EXPECT_GT(pagesChecked, 0);
    EXPECT_EQ(pagesMissing, 0) << "the inspector showed an empty pane while the files landed";
}

// First start: analytics and update checks keep their switches on, and the settings say that nothing
// is sent or checked while no address is set; with addresses set the notes go.
TEST_F(KeepingPlaceWalkTest, SettingsSayNothingIsSentUntilAnAddressIsSet) {
    const std::shared_ptr<const AnalyticsConfiguration> before = currentAnalyticsConfiguration();
    for (const bool addressed : {false, true}) {
        SCOPED_TRACE(addressed);
        run.start();
        if (addressed) {
            AnalyticsConfiguration configured;
            configured.analyticsHost = "https://analytics.example.test";
            configured.analyticsProjectKey = "project-key";
            setCurrentAnalyticsConfiguration(configured);
            run.app->userDefaults().setText(QString::fromLatin1(UpdaterDelegate::feedURLKey),
                                        QStringLiteral("https://updates.example.test/appcast.xml"));
        }
        QApplication::setActiveWindow(run.window);
        run.app->settingsAction()->trigger();
        SettingsView* settings = nullptr;
        ASSERT_TRUE(runEventLoopUntil([&] { return (settings = shownWindow<SettingsView>()) != nullptr; }));
        auto* general = settings->findChild<GeneralSettingsView*>();
        ASSERT_NE(general, nullptr);
        EXPECT_TRUE(general->analyticsSwitch()->isChecked());
        EXPECT_TRUE(general->automaticUpdatesSwitch()->isChecked());
        EXPECT_EQ(general->analyticsNote()->isVisible(), !addressed);
        EXPECT_EQ(general->updatesNote()->isVisible(), !addressed);
        EXPECT_EQ(general->analyticsNote()->text(), QStringLiteral("Nothing is sent until an analytics address is set."));
        EXPECT_EQ(general->updatesNote()->text(),
                  QStringLiteral("Nothing is checked until an update feed address is set."));
        if (!addressed)
            picture("settings-notes", settings);
        settings->close();
        if (addressed) {
            run.app->userDefaults().remove(QString::fromLatin1(UpdaterDelegate::feedURLKey));
            setCurrentAnalyticsConfiguration(before ? *before : AnalyticsConfiguration{});
        }
        run.quit();
    }
}

} // namespace
