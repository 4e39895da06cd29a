#pragma once

#include <QString>

#include <functional>
#include <vector>

class QIcon;
class QMenu;
class QWidget;

namespace ferrowyn {

// One entry of a sidebar menu as data, so tests read the menu without opening it. A separator has no
// title; a text line has a title and no action; an entry with children is a submenu.
struct MenuItemDescription {
    enum class Kind { action, text, separator, submenu };
    Kind kind = Kind::action;
    QString title;
    QString symbolName; // the symbol the item shows; mapped to a theme icon
    bool enabled = true;
    bool destructive = false;
    std::vector<MenuItemDescription> children;
    std::function<void()> action;

    static MenuItemDescription item(QString title, QString symbol, std::function<void()> action,
                                    bool enabled = true, bool destructive = false);
    static MenuItemDescription text(QString title);
    static MenuItemDescription separator();
    static MenuItemDescription submenu(QString title, QString symbol,
                                       std::vector<MenuItemDescription> children);
};
using MenuDescription = std::vector<MenuItemDescription>;

// The theme icon for a symbol name ("pin", "trash", ...); the symbol name is kept as the icon's
// "symbolName" property on the widgets and actions that show it.
QIcon sidebarSymbolIcon(const QString& symbolName);

// A QMenu of the description; each action carries its symbol in the "symbolName" property.
QMenu* buildMenu(const MenuDescription& description, QWidget* parent);

} // namespace ferrowyn
