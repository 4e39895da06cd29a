#pragma once

#include <QModelIndex>
#include <QPoint>

class QAbstractItemView;
class QKeyEvent;

namespace ferrowyn {

// The keys that open the context menu of what is selected: the Menu key, and Shift+F10 where the
// keyboard has none.
bool isContextMenuKey(const QKeyEvent& event);

// Where a menu opened from the keyboard appears: below the start of the row, or at the view's top
// left when there is no row; in global coordinates.
QPoint keyboardMenuPosition(const QAbstractItemView& view, const QModelIndex& row);

} // namespace ferrowyn
