/*
 * Checks how stored shortcuts become Qt key sequences and how they reach the menus. The first test
 * converts single values; the second follows a change made in the settings manager through the
 * event loop to the running window's menu items; the third calls the updater directly on a
 * hand-built menu bar. A settings change is applied later, so that test has to turn the event loop
 * before it looks, while the direct call takes effect before it returns.
 */
#include "ShellTestSupport.h"
#include "app/services/AppSettingsManager.h"
#include "app/shell/FerrowynApp.h"
#include "app/shell/MainWindow.h"
#include "app/shell/MenuShortcutUpdater.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace ferrowyn {
namespace {

TEST(MenuShortcutTest, CommandsBindTheFirstCharacterAndFourModifiers) {
    // Stored command becomes Qt's Ctrl, option Alt and control Meta. Bits outside the four
    // modifiers are dropped, so adding 1 << 23 still gives Ctrl+Shift+P. A negative value counts
    // as no modifiers at all: -5 has nearly all its bits set, yet the result is a plain K. Of
    // "xyz" just the X is used, and an empty key stands for Space.
    const struct {
        Shortcut stored;
        const char* bound;
    } cases[] = {
        {{"r", Shortcut::command}, "Ctrl+R"},
        {{"b", Shortcut::command}, "Ctrl+B"},
        {{"p", Shortcut::command | Shortcut::shift}, "Ctrl+Shift+P"},
        {{"p", Shortcut::command | Shortcut::shift | (1 << 23)}, "Ctrl+Shift+P"},
        {{"", Shortcut::command}, "Ctrl+Space"},
        {{"xyz", Shortcut::option}, "Alt+X"},
        {{"k", -5}, "K"},
        {{"k", Shortcut::control}, "Meta+K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.key + " " + std::to_string(c.stored.modifiers));
        EXPECT_EQ(MenuShortcutUpdater::commandKeySequence(c.stored).toString().toStdString(), c.bound);
    }
}

class MenuShortcutsFollowSettings : public test::GuiTest {};

TEST_F(MenuShortcutsFollowSettings, ASavedChangeRebindsTheMenuWithoutRestart) {
    FerrowynApp app;
    app.setQuitFunction([] {});
    MainWindow& window = app.showMainWindow();
    ASSERT_TRUE(
        test::runEventLoopUntil([&] { return app.refreshAction()->shortcut() == QKeySequence("Ctrl+R"); }));
    EXPECT_EQ(app.toggleSidebarAction()->shortcut(), QKeySequence("Ctrl+B"));
    EXPECT_EQ(app.togglePreviewAction()->shortcut(), QKeySequence("Ctrl+Shift+P"));

    AppSettings settings = app.settingsManager().settings();
    settings.shortcuts.refresh = {"g", Shortcut::command | Shortcut::shift};
    settings.shortcuts.toggleSidebar = {"", Shortcut::command};
    app.settingsManager().setSettings(settings);
    app.settingsManager().save();
    // Applied on a later turn of the event loop, into the items of the window's menu bar.
    EXPECT_EQ(app.refreshAction()->shortcut(), QKeySequence("Ctrl+R"));
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] { return app.refreshAction()->shortcut() == QKeySequence("Ctrl+Shift+G"); }));
    // An empty key clears the menu item's shortcut, although commandKeySequence alone turns the
    // same value into Ctrl+Space.
    EXPECT_TRUE(app.toggleSidebarAction()->shortcut().isEmpty());
    bool inMenuBar = false;
    // The action is looked for inside the menus of this window's bar, because a rebound action
    // that sits in no menu would pass the checks above.
    for (QAction* top : window.menuBar()->actions())
        if (top->menu() && top->menu()->actions().contains(app.refreshAction()))
            inMenuBar = true;
    EXPECT_TRUE(inMenuBar);

    // The tool tip built from the settings follows at once too.
    EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("refreshButton"))->toolTip(),
              QStringLiteral("Refresh files (Ctrl+Shift+G)"));
}

TEST_F(MenuShortcutsFollowSettings, UpdaterMatchesTitlesAtAnyDepthOnly) {
    QMenuBar bar;
    QMenu top(QStringLiteral("View"));
    QMenu nested(QStringLiteral("More"));
    QAction refresh(QStringLiteral("Refresh"));
    QAction preview(QStringLiteral("Hide preview"));
    // Begins with a title that does match, so a prefix comparison would wrongly bind it to Ctrl+Y.
    QAction other(QStringLiteral("Refresh all"));
    nested.addAction(&refresh);
    top.addMenu(&nested);
    top.addAction(&preview);
    top.addAction(&other);
    bar.addMenu(&top);
    MenuShortcutUpdater::shared().registerMenuBar(&bar);
    ShortcutsSettings shortcuts;
    shortcuts.refresh = {"y", Shortcut::command};
    shortcuts.togglePreview = {"o", Shortcut::option};
    MenuShortcutUpdater::shared().updateMainMenu(shortcuts);
    EXPECT_EQ(refresh.shortcut(), QKeySequence("Ctrl+Y"));
    EXPECT_EQ(preview.shortcut(), QKeySequence("Alt+O"));
    EXPECT_TRUE(other.shortcut().isEmpty());
}

} // namespace
} // namespace ferrowyn
