/*
 * Turns symbol names into icons of the desktop's theme. Names are first translated to theme names;
 * symbolic icons are then tinted from a palette, while the others come from the theme unchanged.
 * The fallback theme gives the lookup something to search where the platform sets no theme.
 */
#include "app/widgets/ShellIcons.h"

#include "app/services/SymbolIcon.h"

#include <QGuiApplication>
#include <QHash>
#include <QObject>
#include <QPalette>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

namespace ferrowyn::ShellIcons {

QString themeName(const QString& symbolName) {
    static const QHash<QString, QString> names{
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("arrow.up.circle"), QStringLiteral("go-up")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new")},
        {QStringLiteral("sidebar.right"), QStringLiteral("sidebar-show-right-symbolic")},
        {QStringLiteral("tray.full"), QStringLiteral("folder-remote")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning")},
        {QStringLiteral("globe"), QStringLiteral("web-browser")},
        {QStringLiteral("envelope"), QStringLiteral("mail-send")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("help-faq")},
        {QStringLiteral("message"), QStringLiteral("chat-message-new-symbolic")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("go-jump")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
    };
    // A name without an entry is returned as it is, so a theme name can be passed directly.
    return names.value(symbolName, symbolName);
}

// The tint is fixed in the pixmaps when the icon is made, so after a palette change the icon has
// to be requested again.
QIcon icon(const QString& symbolName, const QPalette& palette) {
    const QString name = themeName(symbolName);
    if (!name.endsWith(QLatin1String("-symbolic")))
        return QIcon::fromTheme(name);
    QIcon tinted;
    // Without an application object there is no ratio to ask for, and 1.0 is used.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Each of the six sizes gets a normal and a disabled pixmap, twelve in all, so that QIcon has
    // a near match for common sizes and need not derive the disabled look itself.
    for (int size : {16, 18, 22, 24, 32, 48}) {
        tinted.addPixmap(
            tintedThemeIcon(name, size, ratio, palette.color(QPalette::Active, QPalette::WindowText)),
            QIcon::Normal);
        tinted.addPixmap(
            tintedThemeIcon(name, size, ratio, palette.color(QPalette::Disabled, QPalette::WindowText)),
            QIcon::Disabled);
    }
    return tinted;
}

QIcon icon(const QString& symbolName) {
    // Takes the application's palette as it is at the time of the call.
    return icon(symbolName, QGuiApplication::palette());
}

void installFallbackTheme() {
    // Platform plugins without a desktop theme (offscreen, minimal) search only Qt's resources.
    QStringList paths = QIcon::themeSearchPaths();
    // Folders already listed are not repeated, and new ones go to the end, so the existing paths
    // keep their precedence.
    for (const QString& folder : QStandardPaths::locateAll(
             QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory))
        if (!paths.contains(folder))
            paths.append(folder);
    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackThemeName(QString::fromLatin1(fallbackTheme));
    // Here hicolor counts as having no theme, since it is the common base that themes fall back
    // to. A theme chosen by the desktop is left in place.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == u"hicolor")
        QIcon::setThemeName(QString::fromLatin1(fallbackTheme));
}

// Records the name as a property of the object and sets no icon.
void tag(QObject* object, const QString& symbolName) {
    object->setProperty(symbolProperty, symbolName);
}

} // namespace ferrowyn::ShellIcons
