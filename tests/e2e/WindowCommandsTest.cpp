// The commands of the real window as a person meets them: no two share a default key, every menu item
// and key either acts or says that it is not available yet, Escape leaves what it should, and file
// pickers open in the home folder.

#include "app/browser/S3ViewModel.h"
#include "app/connections/views/ConnectDialog.h"
#include "app/diagnostics/views/ConnectionLogView.h"
#include "app/filelist/DeleteConfirmationSheet.h"
#include "app/filelist/FileListView.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/filelist/RenameSheet.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/FilePickerFolder.h"
#include "app/services/NotificationManager.h"
#include "app/services/ShortcutsSettings.h"
#include "app/settings/SettingsView.h"
#include "app/settings/AboutWindow.h"
#include "app/shell/BrowserSession.h"
#include "app/shell/FerrowynApp.h"
#include "app/shell/MainWindow.h"
#include "app/widgets/ShellIcons.h"
#include "app/services/UITestEnvironment.h"
#include "app/services/views/UploadChooser.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "e2e/ConnectedBucketWalkTest.h"
#include "services/GuiTestApplication.h"
#include "support/KeyringSession.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

// Drives the real main window with simulated clicks and keys and checks what a person would see.
// One test gathers the keys of the menu bar and of the default settings into a single map and
// reports any key that stands for two commands. The other opens a bucket on the test server and
// walks through menus, toasts, the inspector, the search field and file pickers in one window, so
// its later steps build on the state the earlier ones leave. The helpers turn menus into
// comparable text and select rows through the view.
QStringList shortcutTexts(QMenu* menu) {
    QStringList texts;
    // Submenus are not entered and actions without a key are left out; an action "Rename" on F2
    // gives "Rename F2".
    for (QAction* action : menu->actions())
        if (!action->shortcut().isEmpty())
            texts << action->text() + QStringLiteral(" ") +
                         action->shortcut().toString(QKeySequence::NativeText);
    return texts;
}

class WindowCommandsTest : public ConnectedBucketWalkTest {
protected:
    NotificationManager& toasts() { return *run.session->browser().notificationManager(); }

    // Selects through a real click, then waits until the browser's own selection holds the key. A
    // failed ASSERT ends only this helper, not the test that called it.
    void selectRow(const std::string& key) {
        const QModelIndex index = tableRow(key);
        ASSERT_TRUE(index.isValid()) << key;
        // The row must be inside the viewport first: visualRect is in viewport coordinates, and a
        // click on a point outside it would miss the row.
        table()->scrollTo(index);
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, table()->visualRect(index).center());
        ASSERT_TRUE(
            runEventLoopUntil([&] { return run.session->browser().selectedObjectIds().contains(key); }));
    }
};

TEST_F(WindowCommandsTest, NoTwoCommandsShareADefaultKeyAndEscapeClosesAbout) {
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    // The settings' shortcuts reach the menu bar after the window shows.
    ASSERT_TRUE(runEventLoopUntil([&] { return !run.app->refreshAction()->shortcut().isEmpty(); }));

    // Each key with the command it runs; menu items that carry a setting's shortcut are that command.
    std::map<QString, QString> commandByKey;
    QStringList clashes;
    // Records the first command seen for a key; a later, different command on that key is a clash,
    // while the same command again is not. Empty keys are skipped, or all keyless commands would
    // clash with one another.
    const auto bind = [&](const QKeySequence& key, const QString& command) {
        if (key.isEmpty())
            return;
        // An existing entry is left untouched by emplace, so the iterator then points at the
        // command that took the key first.
        const auto [it, added] = commandByKey.emplace(key.toString(QKeySequence::PortableText), command);
        if (!added && it->second != command)
            clashes << it->first + QStringLiteral(": ") + it->second + QStringLiteral(" and ") + command;
    };
    // Without this mapping the menu's "Refresh" and the setting "refresh" would look like two
    // commands on one key. Both preview titles lead to one setting, so the check holds whichever
    // title the item shows.
    const std::map<QString, QString> settingOfTitle{
        {QStringLiteral("Refresh"), QStringLiteral("refresh")},
        {QStringLiteral("Toggle sidebar"), QStringLiteral("toggleSidebar")},
        {QStringLiteral("Show preview"), QStringLiteral("togglePreview")},
        {QStringLiteral("Hide preview"), QStringLiteral("togglePreview")}};
    int menuItems = 0;
    // A std::function rather than a plain lambda, because it calls itself for submenus.
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* action : menu->actions()) { // enabled or not
            if (action->menu())
                walk(action->menu());
            // Counts each action met, including separators and the entries that open submenus.
            ++menuItems;
            const auto setting = settingOfTitle.find(action->text());
            bind(action->shortcut(), setting == settingOfTitle.end() ? action->text() : setting->second);
        }
    };
    for (QAction* top : run.window->menuBar()->actions())
        if (top->menu())
            walk(top->menu());
    // Guards against an empty walk, which would find no clashes and prove nothing.
    EXPECT_GT(menuItems, 8);
    // The file list's, the sidebar's and the search's commands, under their settings' names.
    const nlohmann::json defaults = toJson(ShortcutsSettings::defaultShortcuts());
    for (const auto& [name, stored] : defaults.items())
        bind(Shortcut::fromJson(stored).keySequence(), QString::fromStdString(name));
    EXPECT_EQ(clashes, QStringList{});
    // Shown the Linux way.
    EXPECT_EQ(run.app->refreshAction()->shortcut().toString(QKeySequence::NativeText),
              QStringLiteral("Ctrl+R"));
    EXPECT_EQ(run.session->addConnectionAction()->shortcut().toString(QKeySequence::NativeText),
              QStringLiteral("Ctrl+N"));

    // Escape closes the About window.
    QPointer<AboutWindowView> about(&run.app->openAboutWindow());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about.data()));
    QApplication::setActiveWindow(about);
    QTest::keyClick(about.data(), Qt::Key_Escape);
    // Hidden and deleted both count as closed; the QPointer turns null if the window is destroyed.
    EXPECT_TRUE(runEventLoopUntil([&] { return !about || !about->isVisible(); }));
}

TEST_F(WindowCommandsTest, CommandsWithoutTheirSubsystemSaySoAndKeysFollowTheDesktop) {
    const std::string bucket = S3TestServer::uniqueBucketName("commands");
    addBucket(bucket);
    for (const char* key : {"a.txt", "docs/b.txt"})
        ASSERT_EQ(server_->aws({"s3api", "put-object", "--bucket", bucket, "--key", key}).first, 0);
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Local server"), server_->endpoint(), bucket, "a.txt");
    // A fatal failure inside connectAndOpen returns only from that helper, so the test has to stop
    // itself here.
    if (HasFatalFailure())
        return;

    // The file's menu shows its keys the Linux way: rename F2, delete the Delete key.
    selectRow("a.txt");
    {
        const QModelIndex index = tableRow("a.txt");
        const QPoint point = table()->visualRect(index).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, table()->viewport()->mapToGlobal(point));
        QApplication::sendEvent(table()->viewport(), &event);
        QMenu* menu = nullptr;
        // sendEvent delivers synchronously, so this wait is reached only if the handler returns
        // with the menu still open.
        ASSERT_TRUE(runEventLoopUntil([&] {
            menu = visibleChild<QMenu>(table());
            return menu != nullptr;
        }));
        const QStringList texts = shortcutTexts(menu);
        for (const char* expected :
             {"Rename F2", "Delete Del", "Download Ctrl+Shift+D", "View details Ctrl+I"})
            EXPECT_TRUE(texts.contains(QString::fromLatin1(expected)))
                << expected << " in " << texts.join(", ").toStdString();
        // An open popup would take the mouse input meant for the next steps.
        menu->close();
    }

    QTreeView* buckets = sidebar()->treeView();
    const struct {
        const char* name;
        std::function<void()> act;
        const char* toast;
    } cases[] = {
        {"quick connect code",
         [&] {
             // The row's name is "connectionRow_" followed by the name given to connectAndOpen
             // above.
             chooseFromContextMenu(buckets, sidebarRow(QStringLiteral("connectionRow_Local server")),
                                   sidebar(), {"Show QR for mobile"});
         },
         "Quick connect is not available yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each case so that a toast left from an earlier step cannot satisfy the
        // wait.
        toasts().setNotifications({});
        c.act();
        EXPECT_TRUE(runEventLoopUntil([&] { return toastTitles().contains(QString::fromLatin1(c.toast)); }))
            << toastTitles().join(" | ").toStdString();
        // No file picker opens for files that could not be uploaded.
        EXPECT_EQ(visibleChild<QFileDialog>(run.window), nullptr);
        EXPECT_EQ(run.window->currentAlert(), nullptr);
    }

    // The shared-link history opens the settings window on its tab.
    chooseFromContextMenu(table(), tableRow("a.txt"), table(), {"Share link", "View history"});
    SettingsView* settings = nullptr;
    EXPECT_TRUE(runEventLoopUntil([&] {
        settings = shownWindow<SettingsView>();
        return settings && settings->selectedTab() == SettingsTab::sharedLinks;
    }));
    // The wait above is an EXPECT, so the test goes on after a failure and the pointer may be null
    // here.
    if (settings)
        settings->close();
    QApplication::setActiveWindow(run.window);

    // View detail shows the inspector with the object.
    auto* previewToggle = child<QToolButton>(run.window, "previewToggleButton");
    // The inspector must be hidden first, otherwise the check after "View details" would pass
    // without the command doing anything.
    if (previewToggle->isChecked())
        QTest::mouseClick(previewToggle, Qt::LeftButton);
    auto* inspector = child<QWidget>(run.window, "filePreviewInspector");
    ASSERT_TRUE(runEventLoopUntil([&] { return !inspector->isVisible(); }));
    chooseFromContextMenu(table(), tableRow("a.txt"), table(), {"View details"});
    EXPECT_TRUE(runEventLoopUntil([&] { return inspector->isVisible(); }));

    // Escape clears the focused file search field.
    auto* search = child<QLineEdit>(run.window, "fileSearchField");
    QApplication::setActiveWindow(run.window);
    table()->setFocus();
    QTest::keyClick(table(), Qt::Key_F, Qt::ControlModifier);
    // Typing before the focus has moved would not test the shortcut's effect.
    ASSERT_TRUE(runEventLoopUntil([&] { return search->hasFocus(); }));
    QTest::keyClicks(search, QStringLiteral("zzz"));
    // Shows that the filter really was set, so the empty text after Escape means it was cleared.
    ASSERT_EQ(run.window->localSearchText(), QStringLiteral("zzz"));
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(search->text(), QString());
    EXPECT_EQ(run.window->localSearchText(), QString());

    // A file picker opens in the home folder, then where the person last chose from.
    FilePickerFolder::reset();
    const QString elsewhere =
        QString::fromStdString(TempHome::current()->path()) + QStringLiteral("/exports");
    // The folder has to exist: canonicalPath gives an empty string for a missing one, and the
    // export is saved into it.
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ConnectionLogView& logs = run.session->openConnectionLog(QStringLiteral("Local server"), run.window);
    QTest::mouseClick(child<QPushButton>(&logs, "connectionLogsExportAllButton"), Qt::LeftButton);
    QFileDialog* save = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        save = visibleChild<QFileDialog>(&logs);
        return save != nullptr;
    }));
    // Canonical paths resolve symbolic links, so two spellings of one folder compare equal.
    EXPECT_EQ(QDir(save->directory()).canonicalPath(), QDir::home().canonicalPath());
    // If the working directory were the home folder, a picker opened in either would pass the
    // check above.
    EXPECT_NE(QDir::current().canonicalPath(), QDir::home().canonicalPath())
        << "the test tells the two apart";
    save->selectFile(elsewhere + QStringLiteral("/diagnostics.txt"));
    // QFileDialog declares accept as protected while QDialog has it public; the call is virtual,
    // so the file dialog's own version still runs.
    static_cast<QDialog*>(save)->accept(); // as the Save button does
    ASSERT_TRUE(
        runEventLoopUntil([&] { return QFile::exists(elsewhere + QStringLiteral("/diagnostics.txt")); }));
    logs.close();
    QString opened;
    // Queued before the call below, which blocks while its modal picker is open; the lambda then
    // runs inside that nested event loop. If no picker appears, the text stays empty and the final
    // comparison fails.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(
            runEventLoopUntil([&] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }));
        auto* pick = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        opened = QDir(pick->directory()).canonicalPath();
        // Closes the picker without a choice, which lets the blocked call return.
        pick->reject();
    });
    UITestEnvironment::chooseUploadURLs(run.window);
    // The export above was saved in "exports", so the upload picker has to start there and no
    // longer in the home folder.
    EXPECT_EQ(opened, QDir(elsewhere).canonicalPath());
}

} // namespace
