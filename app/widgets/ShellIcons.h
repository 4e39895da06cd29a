#pragma once

#include <QIcon>
#include <QString>

class QObject;
class QPalette;

namespace ferrowyn::ShellIcons {

// Property every themed control carries with the symbol name it stands for.
inline constexpr const char* symbolProperty = "symbolName";

// The desktop theme's icon for a symbol name ("arrow.clockwise" -> "view-refresh"); the fallback theme
// the application sets supplies it where the desktop's theme lacks it.
QString themeName(const QString& symbolName);
// Symbolic icons (black in the theme) are drawn in the palette's text colour.
QIcon icon(const QString& symbolName, const QPalette& palette);
QIcon icon(const QString& symbolName); // with the application's palette
// Sets the icon's symbol name as a property of the object (an action, a button, a label).
void tag(QObject* object, const QString& symbolName);

// The freedesktop fallback theme the set-up script installs.
inline constexpr const char* fallbackTheme = "Adwaita";
// Sets it as the fallback theme, and as the theme where the desktop names none (a bare X server).
void installFallbackTheme();

} // namespace ferrowyn::ShellIcons
