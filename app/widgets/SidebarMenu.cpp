/*
 * Turns menu descriptions, plain data, into live QMenu objects. The static factories fill in one
 * entry each, and submenu entries hold further entries, so a description is a tree. buildMenu
 * creates the top menu and addItems walks the tree, calling itself for each submenu and asking
 * sidebarSymbolIcon for the icons. Nothing here shows a menu; the caller gets a pointer to the
 * finished one.
 */
#include "app/widgets/SidebarMenu.h"

#include "app/widgets/DesktopStyles.h"

#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QWidgetAction>

namespace ferrowyn {

// The kind stays at its default, action. The strings and the callback are taken by value and moved
// in, so a caller passing temporaries pays for no extra copy.
MenuItemDescription MenuItemDescription::item(QString title, QString symbol, std::function<void()> action,
                                              bool enabled, bool destructive) {
    MenuItemDescription entry;
    entry.title = std::move(title);
    entry.symbolName = std::move(symbol);
    entry.action = std::move(action);
    entry.enabled = enabled;
    entry.destructive = destructive;
    return entry;
}

// Marked disabled in the data too, so code reading the description sees the same state as the
// built menu, where addItems disables text lines whatever this flag says.
MenuItemDescription MenuItemDescription::text(QString title) {
    MenuItemDescription entry;
    entry.kind = Kind::text;
    entry.title = std::move(title);
    entry.enabled = false;
    return entry;
}

MenuItemDescription MenuItemDescription::separator() {
    MenuItemDescription entry;
    entry.kind = Kind::separator;
    return entry;
}

MenuItemDescription MenuItemDescription::submenu(QString title, QString symbol,
                                                 std::vector<MenuItemDescription> children) {
    MenuItemDescription entry;
    entry.kind = Kind::submenu;
    entry.title = std::move(title);
    entry.symbolName = std::move(symbol);
    entry.children = std::move(children);
    return entry;
}

// Tries the candidates in order and takes the first one the theme has: "pin" tries view-pin, then
// view-pin-symbolic, then emblem-important. The table is built once, on the first call.
QIcon sidebarSymbolIcon(const QString& symbolName) {
    // Freedesktop names first, then the Adwaita symbolic ones the fallback theme ships.
    static const QHash<QString, QStringList> names{
        {"plus.circle", {"list-add", "list-add-symbolic"}},
        {"plus", {"list-add", "list-add-symbolic"}},
        {"pencil", {"document-edit", "document-edit-symbolic"}},
        {"arrow.clockwise", {"view-refresh", "view-refresh-symbolic"}},
        {"pin", {"view-pin", "view-pin-symbolic", "emblem-important"}},
        {"pin.fill", {"view-pin", "view-pin-symbolic", "emblem-important"}},
        {"pin.slash", {"window-close", "window-close-symbolic"}},
        {"eye", {"view-reveal", "view-reveal-symbolic", "view-visible"}},
        {"eye.slash", {"view-conceal", "view-conceal-symbolic", "view-hidden"}},
        {"qrcode", {"view-grid", "view-grid-symbolic", "insert-image"}},
        {"trash", {"edit-delete", "user-trash", "user-trash-symbolic"}},
        {"arrow.down.circle", {"document-save", "folder-download", "folder-download-symbolic"}},
        {"folder", {"folder", "folder-symbolic"}},
        {"doc.zipper", {"package-x-generic", "package-x-generic-symbolic"}},
        {"xmark.bin", {"edit-clear", "edit-clear-all-symbolic", "user-trash-full"}},
        {"clock.arrow.circlepath", {"document-open-recent", "document-open-recent-symbolic"}},
        {"externaldrive", {"drive-harddisk", "drive-harddisk-symbolic"}},
        {"externaldrive.badge.plus", {"drive-harddisk", "drive-harddisk-symbolic"}},
        {"exclamationmark.triangle.fill", {"dialog-warning", "dialog-warning-symbolic"}},
        {"exclamationmark.triangle", {"dialog-warning", "dialog-warning-symbolic"}},
        {"line.3.horizontal.decrease.circle", {"view-filter", "edit-find", "edit-find-symbolic"}},
        {"line.3.horizontal.decrease.circle.fill", {"view-filter", "edit-find", "edit-find-symbolic"}},
        {"doc.on.doc", {"edit-copy", "edit-copy-symbolic"}},
        {"checkmark", {"object-select", "object-select-symbolic", "emblem-ok"}},
    };
    // A symbol missing from the table yields an empty list, so the loop is skipped and the null
    // icon below is returned, just as when the theme has none of the candidates. The entry then
    // shows its title alone.
    for (const QString& name : names.value(symbolName))
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    return {};
}

namespace {

// Appends to the menu in description order and leaves what is already there. An empty description
// adds nothing.
void addItems(QMenu* menu, const MenuDescription& description) {
    for (const MenuItemDescription& entry : description) {
        switch (entry.kind) {
        case MenuItemDescription::Kind::separator:
            menu->addSeparator();
            break;
        case MenuItemDescription::Kind::text: {
            QAction* action = menu->addAction(entry.title);
            action->setEnabled(false);
            break;
        }
        case MenuItemDescription::Kind::submenu: {
            // The parent menu owns the submenu made here, so deleting the top menu frees the whole
            // tree.
            QMenu* child = menu->addMenu(sidebarSymbolIcon(entry.symbolName), entry.title);
            drawDestructiveEntriesInRed(child);
            // The property goes on the action that represents the submenu in its parent, not on
            // the QMenu itself. The entry's enabled flag, destructive flag and callback are not
            // read for this kind.
            child->menuAction()->setProperty("symbolName", entry.symbolName);
            addItems(child, entry.children);
            break;
        }
        case MenuItemDescription::Kind::action: {
            QAction* action = menu->addAction(sidebarSymbolIcon(entry.symbolName), entry.title);
            // Different symbols can share an icon, as "pin" and "pin.fill" do, so the property is
            // what tells them apart on the built action.
            action->setProperty("symbolName", entry.symbolName);
            action->setProperty("destructive", entry.destructive);
            action->setEnabled(entry.enabled);
            // Calling an empty std::function throws, so an entry without a callback gets no
            // connection. The lambda holds its own copy, which lets the description be destroyed
            // once the menu is built.
            if (entry.action)
                QObject::connect(action, &QAction::triggered, menu, [run = entry.action] { run(); });
            break;
        }
        }
    }
}

} // namespace

// A non-null parent owns the returned menu; with a null parent the caller must delete it.
QMenu* buildMenu(const MenuDescription& description, QWidget* parent) {
    auto* menu = new QMenu(parent);
    drawDestructiveEntriesInRed(menu);
    addItems(menu, description);
    return menu;
}

} // namespace ferrowyn
