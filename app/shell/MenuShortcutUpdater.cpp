/*
 * Pushes a changed set of shortcuts into the live actions of the registered menu bars. An update
 * is queued with its own copy of the settings, then shared keys are resolved once for the whole
 * set and each bar's tree of items is walked, matching on titles. Building a command's first key
 * sequence is a separate path that touches no menu bar.
 */
#include "app/shell/MenuShortcutUpdater.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace ferrowyn {

MenuShortcutUpdater& MenuShortcutUpdater::shared() {
    static MenuShortcutUpdater* instance = new MenuShortcutUpdater; // kept for the life of the process
    return *instance;
}

void MenuShortcutUpdater::registerMenuBar(QMenuBar* menuBar) {
    menuBars_.removeAll(nullptr);
    if (!menuBars_.contains(menuBar))
        menuBars_.append(menuBar);
}

void MenuShortcutUpdater::updateMenuShortcuts(const ShortcutsSettings& shortcuts) {
    // The queued call may run after the caller's settings are gone, so the lambda owns a copy.
    QMetaObject::invokeMethod(
        this, [this, copy = shortcuts] { updateMainMenu(copy); }, Qt::QueuedConnection);
}

void MenuShortcutUpdater::updateMainMenu(const ShortcutsSettings& shortcuts) {
    // Destroyed bars leave null pointers behind; the loop below dereferences each entry unchecked,
    // so they must go first.
    menuBars_.removeAll(nullptr);
    const ShortcutsSettings bound = shortcuts.withoutSharedKeys();
    for (const QPointer<QMenuBar>& menuBar : menuBars_)
        for (QAction* item : menuBar->actions())
            updateMenuItem(item, bound);
}

// Recurses through submenus; the title must match exactly, so renaming an item cuts it off from
// its shortcut.
void MenuShortcutUpdater::updateMenuItem(QAction* item, const ShortcutsSettings& shortcuts) {
    const QString title = item->text();
    const Shortcut* shortcut = nullptr;
    if (title == u"Refresh")
        shortcut = &shortcuts.refresh;
    else if (title == u"Toggle sidebar")
        shortcut = &shortcuts.toggleSidebar;
    else if (title == u"Hide preview" || title == u"Show preview")
        shortcut = &shortcuts.togglePreview;
    // The stored value whole: a key of several characters or none is no Qt shortcut and clears it.
    if (shortcut)
        item->setShortcut(shortcut->keySequence());
    if (QMenu* submenu = item->menu())
        for (QAction* child : submenu->actions())
            updateMenuItem(child, shortcuts);
}

QKeySequence MenuShortcutUpdater::commandKeySequence(const Shortcut& shortcut) {
    constexpr std::int64_t known = Shortcut::shift | Shortcut::control | Shortcut::option | Shortcut::command;
    // Has to come before the empty-key fallback, which would bind the space key instead.
    if (shortcut == Shortcut{}) // given up to another command: binds nothing
        return {};
    Shortcut bound;
    // Splitting by code point keeps a character made of two UTF-16 units whole.
    const QList<uint> codePoints = QString::fromStdString(shortcut.key).toUcs4();
    bound.key =
        codePoints.isEmpty()
            ? std::string(Shortcut::space)
            : QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), 1).toStdString();
    bound.modifiers = shortcut.modifiers < 0 ? 0 : (shortcut.modifiers & known);
    return bound.keySequence();
}

} // namespace ferrowyn
