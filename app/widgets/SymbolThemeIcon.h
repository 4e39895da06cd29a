#pragma once

#include <QIcon>
#include <QString>

namespace ferrowyn {

// The freedesktop theme icon standing for a symbol name of the interface ("folder.fill", "trash").
QString themeIconName(const QString& symbolName);
QIcon symbolIcon(const QString& symbolName);

} // namespace ferrowyn
