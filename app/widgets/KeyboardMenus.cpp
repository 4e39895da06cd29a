/*
 * Decides which key presses ask for a context menu and where the menu then opens.
 */
#include "app/widgets/KeyboardMenus.h"

#include <QAbstractItemView>
#include <QKeyEvent>

namespace ferrowyn {

bool isContextMenuKey(const QKeyEvent& event) {
    // The keypad flag only tells where the key sits, so it is dropped before comparing.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (event.key() == Qt::Key_Menu)
        return modifiers == Qt::NoModifier;
    return event.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier;
}

QPoint keyboardMenuPosition(const QAbstractItemView& view, const QModelIndex& row) {
    QWidget* viewport = view.viewport();
    const QRect rect = row.isValid() ? view.visualRect(row) : QRect();
    // A row scrolled out of view would put the menu outside the list, so it counts as no row.
    if (!rect.isValid() || !viewport->rect().intersects(rect))
        return viewport->mapToGlobal(QPoint(8, 8));
    return viewport->mapToGlobal(QPoint(rect.left() + 8, rect.bottom()));
}

} // namespace ferrowyn
