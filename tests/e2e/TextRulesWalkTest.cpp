// One form of each kind of text: the windows, sheets, alerts and menus a person opens from the main
// window are read, widget by widget and item by item, and every text is held to the rules of the look
// and feel (sentence case, one quote style, one separator, successes said as what was done).

#include "app/connections/views/ConnectionQuickConnectSheet.h"
#include "app/connections/views/WorkspaceForms.h"
#include "app/connections/views/WorkspaceManagerView.h"
#include "app/diagnostics/views/ConnectionLogView.h"
#include "app/filelist/DeleteConfirmationSheet.h"
#include "app/settings/AboutWindow.h"
#include "app/settings/AdvancedSettingsView.h"
#include "app/settings/SettingsView.h"
#include "app/sidebar/BucketConfirmationDialog.h"
#include "app/sidebar/CreateBucketSheet.h"
#include "app/sidebar/CreateFolderSheet.h"
#include "e2e/ConnectedBucketWalkTest.h"
#include "e2e/TextRules.h"

#include <QMenuBar>
#include <QTabWidget>

#include <memory>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

// Each row goes through textRuleViolations, and only whether the list of reasons is empty is
// compared, not which reason was given. A row expected to fail should therefore break just the
// rule it stands for, or it could go on passing after that rule stops working.
TEST(TextRulesTest, EachKindOfTextHasOneForm) {
    struct Case {
        const char* text;
        bool keepsTheRules;
    };
    // Some rows pin down exceptions. "Secret Access Key" gives two reasons, for Access and Key,
    // since the first word of a sentence is not checked. "can't" passes because a single quote
    // counts only at the start or after a space or bracket. In "Settings > General." the ">"
    // starts a new sentence. R2 and HMAC are not one capital followed by small letters. "Glacier
    // Deep Archive" is checked as "Glacier name", and "My Docs" in curly quotes also becomes
    // "name".
    const std::vector<Case> cases{
        {"Add connection", true},
        {"Add Connection", false},
        {"Secret Access Key", false},
        {"Cached buckets: 2", true},
        {"Cached Buckets: 2", false},
        {"Deleting \u201cdocs\u201d will remove 3 files in this folder.", true},
        {"Deleting 'docs' will remove 3 files in this folder.", false},
        {"Failed to delete bucket \"docs\"", false},
        {"You can't undo this.", true},
        {"Standard \u00b7 current", true},
        {"MD \u2022 2 KB", false},
        {"plan.txt - 2 KB", false},
        {"Folder created", true},
        {"Folder created successfully", false},
        {"You can change this behavior later in Settings > General.", true},
        {"Cloudflare R2 uses the region \u201cauto\u201d", true},
        {"Glacier Deep Archive", true},
        {"Google Cloud Storage (HMAC keys)", true},
        {"Turn on versioning for \u201cMy Docs\u201d?", true},
        {"Ferrowyn protects your files. Versioning is on.", true},
        {"Press Ctrl+Shift+F or Return", true},
    };
    // The text is streamed into the failure message, since the two booleans alone would not tell
    // which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(textRuleViolations(QString::fromUtf8(c.text)).isEmpty(), c.keepsTheRules) << c.text;
}

// Adds two ways of reading to the walk, one for dialogs and one for context menus. Both feed the
// same reader, and the rules are checked once at the end, so a single run reports every broken
// text instead of stopping at the first.
class TextRulesWalkTest : public ConnectedBucketWalkTest {
protected:
    // Runs `open`; the first dialog that shows afterwards is read and closed as Escape closes it, from a
    // timer, so that a dialog running its own event loop is read too.
    void readNextDialog(const QString& where, const std::function<void()>& open) {
        // What the timer's callback and the waiting code share: the dialogs that were already
        // visible, and whether a new one has been read.
        struct State {
            QSet<QDialog*> before;
            bool read = false;
        };
        auto state = std::make_shared<State>();
        // Dialogs already on screen are noted before anything opens; otherwise the first tick
        // would read and close one of those instead of the new one.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                state->before.insert(dialog);
        // A QPointer, because the timer asks for its own deletion once it has found a dialog. The
        // pointer then turns null by itself, and the delete at the end does nothing; after a
        // timeout the timer is still alive and that delete is what ends it.
        QPointer<QTimer> poll = new QTimer(run.window);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, state, where] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget);
                    dialog && dialog->isVisible() && !state->before.contains(dialog)) {
                    // Stopped before the reading, so that no further tick can take the same dialog
                    // if events are processed meanwhile. The deletion is deferred because this
                    // code runs inside the timer's own signal.
                    poll->stop();
                    poll->deleteLater();
                    reader_.readWidget(dialog, where);
                    picture(where.toUtf8().constData());
                    state->read = true;
                    // Rejecting takes the cancel path, so a delete or clear question is read
                    // without being agreed to. If the dialog runs its own event loop, this is also
                    // what lets `open` return.
                    dialog->reject();
                    return;
                }
        });
        // The timer has to run before `open` is called: a dialog with its own event loop keeps
        // `open` from returning until the timer has closed it.
        poll->start();
        open();
        // For a dialog that blocks, the flag is already set here; for one that is merely shown,
        // this wait lets the timer tick. A dialog that never comes is reported under its name
        // after 20 seconds, and the walk goes on to the next.
        EXPECT_TRUE(runEventLoopUntil([&] { return state->read; }, 20000)) << where.toStdString();
        delete poll; // none left to take the next dialog

        runEventLoop(100);
    }
    // The menu a secondary click on the row opens, read and closed.
    void readContextMenu(QTreeView* view, const QModelIndex& index, QWidget* owner, const QString& where) {
        // A failed ASSERT leaves only this helper, not the test that called it, so the walk
        // continues with the next menu.
        ASSERT_TRUE(index.isValid()) << where.toStdString();
        // Scrolling comes first because visualRect is in viewport coordinates: for a row out of
        // view its centre would lie outside the visible area.
        view->scrollTo(index);
        const QPoint point = view->visualRect(index).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, view->viewport()->mapToGlobal(point));
        QApplication::sendEvent(view->viewport(), &event);
        QMenu* menu = nullptr;
        ASSERT_TRUE(runEventLoopUntil([&] { return (menu = visibleChild<QMenu>(owner)) != nullptr; }));
        reader_.readMenu(menu, where);
        // Closed before returning, so that the next call's search for a visible menu under the
        // same owner does not find this one.
        menu->close();
        runEventLoop(50);
    }

    // Collects over the whole walk. A submenu it has already entered is not read a second time.
    TextReader reader_;
};

TEST_F(TextRulesWalkTest, EveryWindowSheetAlertAndMenuKeepsOneFormOfEachKind) {
    // The bucket and its objects exist before the app starts. "notes.md" gives the file row and
    // "docs/a.txt" the "docs/" folder row that the menus below are opened on.
    const std::string bucket = S3TestServer::uniqueBucketName("texts");
    addBucket(bucket);
    put(bucket, "notes.md", "# notes");
    put(bucket, "docs/a.txt", "alpha");
    run.start();
    // scripts/screenshots pictures this walk at the default width and at the narrowest.
    if (const int width = qEnvironmentVariableIntValue("FERROWYN_SCREENSHOT_WIDTH"); width > 0)
        run.window->resize(width, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));

    // The empty window and the menu bar.
    reader_.readWidget(run.window, QStringLiteral("empty window"));
    // An action without a menu gives null here, which readMenu skips.
    for (QAction* action : run.window->menuBar()->actions())
        reader_.readMenu(action->menu(), QStringLiteral("menu bar"));

    // The connection sheet with each provider's fields, then filled and saved.
    ConnectDialog* sheet = openConnectionSheet();
    ASSERT_NE(sheet, nullptr);
    auto* providers = child<QComboBox>(sheet, "providerPicker");
    // Every provider is chosen in turn, with a short wait for the sheet to follow. The provider's
    // name is part of the place, so a text broken under two providers is listed twice.
    for (int i = 0; i < providers->count(); ++i) {
        choose(providers, providers->itemText(i));
        runEventLoop(50);
        const QString where =
            QStringLiteral("connection sheet (") + providers->itemText(i) + QLatin1Char(')');
        reader_.readWidget(sheet, where);
        if (i < 3)
            picture(where.toUtf8().constData());
    }
    // Back to the first provider, since the loop leaves the last one chosen and the form is filled
    // for the local server.
    providers->setCurrentIndex(0);
    fillConnection(*sheet, QStringLiteral("Texts"), server_->endpoint());
    saveConnection(sheet);
    openBucket(bucket, "notes.md");
    click(table(), tableRow("notes.md"));
    runEventLoop(200);
    reader_.readWidget(run.window, QStringLiteral("main window"));
    picture("main window");

    // The menus of the connection, the bucket, a file and a folder.
    const QModelIndex connection = sidebarRow(QStringLiteral("connectionRow_Texts"));
    readContextMenu(sidebar()->treeView(), connection, sidebar(), QStringLiteral("connection menu"));
    readContextMenu(sidebar()->treeView(), bucketRow(bucket), sidebar(), QStringLiteral("bucket menu"));
    readContextMenu(table(), tableRow("notes.md"), table(), QStringLiteral("file menu"));
    readContextMenu(table(), tableRow("docs/"), table(), QStringLiteral("folder menu"));

    // The sheets and alerts those menus open: which row's menu (the connection's, the bucket's, a
    // file's or a folder's), the item, and what it opens.
    enum class Row { connection, bucket, file, folder };
    // `path` holds the items to choose from the outside in: {"Versioning", "Turn on…"} is a
    // submenu and then an item in it.
    struct Opening {
        const char* what;
        Row row;
        QStringList path;
    };
    const std::vector<Opening> openings{
        {"add bucket sheet", Row::connection, {QStringLiteral("Add bucket")}},
        {"edit connection sheet", Row::connection, {QStringLiteral("Edit")}},
        {"delete connection alert", Row::connection, {QStringLiteral("Delete")}},
        {"empty bucket alert", Row::bucket, {QStringLiteral("Empty")}},
        {"delete bucket alert", Row::bucket, {QStringLiteral("Delete")}},
        {"versioning prompt", Row::bucket, {QStringLiteral("Versioning"), QStringLiteral("Turn on\u2026")}},
        {"rename sheet", Row::file, {QStringLiteral("Rename")}},
        {"delete file sheet", Row::file, {QStringLiteral("Delete")}},
        {"open prompt", Row::file, {QStringLiteral("Open")}},
        {"edit sheet", Row::file, {QStringLiteral("Edit")}},
        {"delete folder sheet", Row::folder, {QStringLiteral("Delete folder")}},
        {"create folder sheet", Row::folder, {QStringLiteral("Create folder")}},
    };
    // The row is looked up anew for each opening rather than kept in the table. Later entries need
    // "notes.md" and "docs/" to be still there, which is why each dialog is cancelled and not
    // accepted.
    for (const Opening& opening : openings)
        readNextDialog(QString::fromLatin1(opening.what), [&] {
            const bool inSidebar = opening.row == Row::connection || opening.row == Row::bucket;
            const QModelIndex index = opening.row == Row::connection
                                          ? sidebarRow(QStringLiteral("connectionRow_Texts"))
                                      : opening.row == Row::bucket ? bucketRow(bucket)
                                      : opening.row == Row::file   ? tableRow("notes.md")
                                                                   : tableRow("docs/");
            if (inSidebar)
                chooseFromContextMenu(sidebar()->treeView(), index, sidebar(), opening.path);
            else
                chooseFromContextMenu(table(), index, table(), opening.path);
        });
    readNextDialog(QStringLiteral("connection log"), [&] {
        // Needs the connection to be still open, because the current data source is dereferenced.
        run.window->presentConnectionDetails(*run.session->browser().currentDataSource());
    });

    // A folder made through its sheet, then the window with its toast.
    chooseFromContextMenu(table(), tableRow("docs/"), table(), {QStringLiteral("Create folder")});
    // Not opened through readNextDialog, which would cancel the sheet: here the folder must really
    // be created for its toast to appear.
    auto* createFolder = shownChild<CreateFolderSheet>();
    ASSERT_NE(createFolder, nullptr);
    QTest::keyClicks(createFolder->findChild<QLineEdit*>(), QStringLiteral("made"));
    QTest::keyClick(createFolder->findChild<QLineEdit*>(), Qt::Key_Return);
    ASSERT_TRUE(runEventLoopUntil([&] { return toastShown(QStringLiteral("Folder created")); }, 20000))
        << toastTitles().join(QLatin1Char('|')).toStdString();
    // Read as soon as the toast is up, so that its text is among the texts collected.
    reader_.readWidget(run.window, QStringLiteral("main window with a toast"));
    picture("main window with a toast");

    // The settings window, every tab, and the questions of the advanced tab.
    QApplication::setActiveWindow(run.window);
    QTest::keyClick(run.window, Qt::Key_Comma, Qt::ControlModifier);
    SettingsView* settings = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] { return (settings = shownWindow<SettingsView>()) != nullptr; }));
    for (int i = 0; i < settings->tabs()->count(); ++i) {
        settings->tabs()->setCurrentIndex(i);
        runEventLoop(50);
        picture(("settings " + settings->tabs()->tabText(i)).toUtf8().constData(), settings);
    }
    // One read covers all the tabs, since readWidget also takes widgets on pages that are not
    // showing. The loop above turns the pages for the pictures.
    reader_.readWidget(settings, QStringLiteral("settings"));
    for (const char* button : {"Clear all cache", "Empty directory", "Clear all data"}) {
        QPushButton* pressed = buttonWithText(settings, QString::fromLatin1(button));
        ASSERT_NE(pressed, nullptr) << button;
        readNextDialog(QStringLiteral("settings question ") + QLatin1String(button),
                       [pressed] { pressed->click(); });
    }
    settings->close();

    // The About window.
    run.app->aboutAction()->trigger();
    // The window pointer is tested before its visibility, as it may still be null while waiting.
    ASSERT_TRUE(
        runEventLoopUntil([&] { return run.app->aboutWindow() && run.app->aboutWindow()->isVisible(); }));
    reader_.readWidget(run.app->aboutWindow(), QStringLiteral("About window"));
    picture("about window");
    run.app->aboutWindow()->close();

    // The workspace manager and its form.
    QApplication::setActiveWindow(run.window);
    chooseInSwitcher(QStringLiteral("Configure..."));
    auto* switcher = child<WorkspaceSwitcher>(run.window, "workspaceSwitcher");
    WorkspaceManagerView* manager = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] { return (manager = switcher->manager()) && manager->isVisible(); }));
    reader_.readWidget(manager, QStringLiteral("workspace manager"));
    picture("workspace manager");
    QTest::mouseClick(manager->findChild<QToolButton*>(QStringLiteral("addWorkspaceButton")), Qt::LeftButton);
    WorkspaceFormView* form = manager->presentedForm();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(runEventLoopUntil([&] { return form->isVisible(); }));
    reader_.readWidget(form, QStringLiteral("workspace form"));
    picture("workspace form");
    // The form is closed before Done is clicked on the manager beneath it.
    form->reject();
    QTest::mouseClick(manager->findChild<QPushButton*>(QStringLiteral("workspaceManagerDone")),
                      Qt::LeftButton);

    // The reader read what the window shows, and every text keeps the rules.
    for (const char* shown :
         {"Add connection", "Secret access key", "Add bucket", "Rename file", "Delete folder",
          "Clear all data", "Shared links", "Current workspace", "Folder created"})
        EXPECT_TRUE(reader_.contains(QString::fromUtf8(shown))) << shown;
    // The check for known texts comes first because a reader that had collected nothing would have
    // no violations either. Each line here gives the place, the text and the reason, with repeats
    // removed.
    const QStringList violations = reader_.violations();
    EXPECT_TRUE(violations.isEmpty()) << violations.size() << " texts of another form:\n"
                                      << violations.join(QLatin1Char('\n')).toStdString();
}

} // namespace
