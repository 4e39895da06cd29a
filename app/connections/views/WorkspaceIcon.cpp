/*
 * Turns a workspace's symbol name into an icon of the current desktop theme. The symbol is first
 * mapped to a theme icon name, and the ending of that name decides whether the icon is tinted or
 * taken as the theme draws it.
 */
#include "app/connections/views/WorkspaceIcon.h"

#include "app/services/SymbolIcon.h"

#include <QColor>
#include <QGuiApplication>
#include <QHash>

namespace ferrowyn {

// The form's grid follows this order. A symbol added here also needs candidates below, or it shows
// as a folder.
const QStringList& workspaceIconSymbols() {
    static const QStringList symbols{
        QStringLiteral("briefcase"), QStringLiteral("person.circle"), QStringLiteral("building.2"),
        QStringLiteral("globe"),     QStringLiteral("lock"),          QStringLiteral("gear"),
        QStringLiteral("house"),     QStringLiteral("creditcard"),
    };
    return symbols;
}

QString workspaceThemeIconName(const QString& symbolName) {
    // Symbolic names first (they take one colour), then the full-colour names of other themes.
    static const QHash<QString, QStringList> candidates{
        {QStringLiteral("briefcase"), {"folder-documents-symbolic", "emblem-documents-symbolic", "folder-documents"}},
        {QStringLiteral("person.circle"), {"avatar-default-symbolic", "user-info-symbolic", "avatar-default"}},
        {QStringLiteral("building.2"), {"network-workgroup-symbolic", "network-server-symbolic", "network-workgroup"}},
        {QStringLiteral("globe"), {"web-browser-symbolic", "applications-internet", "web-browser"}},
        {QStringLiteral("lock"), {"system-lock-screen-symbolic", "changes-prevent-symbolic", "system-lock-screen"}},
        {QStringLiteral("gear"), {"emblem-system-symbolic", "preferences-system-symbolic", "emblem-system"}},
        {QStringLiteral("house"), {"go-home-symbolic", "user-home-symbolic", "go-home"}},
        {QStringLiteral("creditcard"), {"auth-smartcard-symbolic", "x-office-address-book-symbolic", "auth-smartcard"}},
    };
    // An unknown symbol gives an empty list, so the loop is skipped and the folder fallback
    // applies.
    for (const QString& name : candidates.value(symbolName))
        if (QIcon::hasThemeIcon(name))
            return name;
    return QIcon::hasThemeIcon(QStringLiteral("folder-symbolic")) ? QStringLiteral("folder-symbolic")
                                                                  : QStringLiteral("folder");
}

// The colour has no effect when the chosen name lacks the -symbolic ending.
QIcon workspaceIcon(const QString& symbolName, const QColor& color) {
    const QString name = workspaceThemeIconName(symbolName);
    if (!name.endsWith(QLatin1String("-symbolic")))
        return QIcon::fromTheme(name);
    QIcon tinted;
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // One pixmap is drawn per size, so the 14 pixel form cells and the 16 pixel row icons each
    // find a drawing of their own size.
    for (int size : {14, 16, 24, 32})
        tinted.addPixmap(tintedThemeIcon(name, size, ratio, color));
    return tinted;
}

} // namespace ferrowyn
