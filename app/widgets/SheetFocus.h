#pragma once

class QWidget;

namespace ferrowyn {

// Gives every sheet (a window-modal dialog) the keyboard, however it was opened: as it shows, it becomes
// the active window with its first field focused (unless it focused a field of its own); and while it
// shows, the window it blocks cannot keep the keyboard: a click there that activates that window (the
// second click of a double-click that opened the sheet) hands the activation back to the sheet.
// Installed once on the application; later calls do nothing.
void installSheetFocus();

// The first field of the sheet in its focus order (a line, a text area, a list to choose from, a
// number field): none when it has no field.
QWidget* firstSheetField(QWidget* sheet);

} // namespace ferrowyn
