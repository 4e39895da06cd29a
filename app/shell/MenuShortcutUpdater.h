#pragma once

#include "app/services/ShortcutsSettings.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QAction;
class QKeySequence;
class QMenuBar;

namespace ferrowyn {

// Writes the user's shortcuts into the menu items titled "Refresh", "Toggle sidebar", "Hide preview"
// and "Show preview" of every registered menu bar, wherever they sit, so a change made in the
// settings takes effect without a restart. A key held by two commands goes to the first of them only.
class MenuShortcutUpdater : public QObject {
    Q_OBJECT
public:
    static MenuShortcutUpdater& shared();

    void registerMenuBar(QMenuBar* menuBar);

    // Applies the value on a later turn of the GUI thread; nothing is done synchronously.
    void updateMenuShortcuts(const ShortcutsSettings& shortcuts);
    void updateMainMenu(const ShortcutsSettings& shortcuts);
    static void updateMenuItem(QAction* item, const ShortcutsSettings& shortcuts);

    // How a menu command binds a shortcut when it is built: the first character of the key (the space
    // key when empty) with Ctrl, Alt, Meta and Shift from the four modifier bits; other bits ignored.
    // An empty shortcut without modifiers (one given up to another command) binds nothing.
    static QKeySequence commandKeySequence(const Shortcut& shortcut);

private:
    MenuShortcutUpdater() = default;
    QList<QPointer<QMenuBar>> menuBars_;
};

} // namespace ferrowyn
