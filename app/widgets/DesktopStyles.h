#pragma once

class QAbstractScrollArea;
class QColor;
class QMenu;
class QPalette;

namespace ferrowyn {

// The one red of destructive entries and buttons, lighter on a dark palette.
QColor destructiveRed(const QPalette& palette);

// Lays the area's scroll bars over its content, shown while it scrolls or is hovered and faded out
// after: the application's style with the transient scroll-bar hint on.
void useOverlayScrollBars(QAbstractScrollArea* area);

// Draws the menu's enabled actions whose "destructive" property is true in red, in the application's
// style otherwise. Each submenu needs its own call.
void drawDestructiveEntriesInRed(QMenu* menu);

// From now on every message box of the application is, when it shows, at least as wide as its title
// needs: the title bar cuts a long title ("Replace “note.txt”?") but does not widen the box.
void fitAlertsToTheirTitles();

} // namespace ferrowyn
