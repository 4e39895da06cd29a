// Destructive entries of the sidebar's and the versions list's menus are drawn in red; the others, and
// a destructive entry while disabled, in the menu's own colours.

#include "app/versions/views/VersionsContextMenu.h"
#include "app/widgets/SidebarMenu.h"
#include "services/GuiTestApplication.h"

#include <QAction>
#include <QImage>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>

namespace ferrowyn::test {
namespace {

class DestructiveMenuTest : public GuiTest {
protected:
    // Whether any pixel of the action's row is clearly red.
    static bool drawnInRed(QMenu& menu, QAction* action) {
        menu.popup(QPoint(0, 0));
        runEventLoopUntil([&] { return menu.isVisible(); });
        const QImage shot = menu.grab(menu.actionGeometry(action)).toImage();
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > c.green() + 60 && c.red() > c.blue() + 60)
                    return true;
            }
        return false;
    }
    static QAction* titled(QMenu& menu, const QString& title) {
        for (QAction* action : menu.actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }
};

TEST_F(DestructiveMenuTest, TheSidebarMenusDrawTheirDestructiveEntriesInRed) {
    const MenuDescription description{
        // The same icon as the destructive entry: only the text's colour tells them apart.
        MenuItemDescription::item(QStringLiteral("Refresh"), QStringLiteral("trash"), [] {}),
        MenuItemDescription::separator(),
        MenuItemDescription::item(
            QStringLiteral("Empty"), QStringLiteral("xmark.bin"), [] {}, false, true),
        MenuItemDescription::item(
            QStringLiteral("Delete"), QStringLiteral("trash"), [] {}, true, true),
    };
    std::unique_ptr<QMenu> menu(buildMenu(description, nullptr));
    EXPECT_FALSE(drawnInRed(*menu, titled(*menu, QStringLiteral("Refresh"))));
    EXPECT_FALSE(drawnInRed(*menu, titled(*menu, QStringLiteral("Empty")))) << "disabled: greyed, not red";
    EXPECT_TRUE(drawnInRed(*menu, titled(*menu, QStringLiteral("Delete"))));
}

TEST_F(DestructiveMenuTest, TheVersionsMenuDrawsItsPermanentDeletionsInRed) {
    using Kind = VersionMenuEntry::Kind;
    const std::vector<VersionMenuEntry> entries{
        {Kind::action, QStringLiteral("Recover file"), QStringLiteral("trash"), [] {}},
        {Kind::separator, {}, {}, {}},
        {Kind::destructive, QStringLiteral("Delete permanently\u2026"), QStringLiteral("trash"), [] {}},
    };
    QMenu menu;
    fillVersionMenu(menu, entries);
    QAction* purge = titled(menu, QStringLiteral("Delete permanently\u2026"));
    ASSERT_NE(purge, nullptr);
    EXPECT_EQ(purge->objectName(), QStringLiteral("versionsPurgeDeletedMenuItem"));
    EXPECT_TRUE(drawnInRed(menu, purge));
    EXPECT_FALSE(drawnInRed(menu, titled(menu, QStringLiteral("Recover file"))));
}

} // namespace
} // namespace ferrowyn::test
