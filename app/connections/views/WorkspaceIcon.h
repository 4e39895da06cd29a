#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

class QColor;

namespace ferrowyn {

// The symbols a workspace can carry, in the order the forms offer them.
const QStringList& workspaceIconSymbols();

// The freedesktop icon standing for a workspace's symbol ("house" -> "go-home-symbolic"): the first
// the theme has of the symbol's candidates, else a plain folder, so an unknown or foreign symbol still
// shows an icon.
QString workspaceThemeIconName(const QString& symbolName);

// The symbol's icon drawn in one colour (the accent colour, white on a selected cell).
QIcon workspaceIcon(const QString& symbolName, const QColor& color);

} // namespace ferrowyn
