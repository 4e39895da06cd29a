/*
 * Maps the interface's symbol names to freedesktop icon names and loads the icons. themeIconName
 * is a pure table lookup that never asks the theme, while symbolIcon starts from its result and
 * checks what the current theme really carries. Both end at the generic text document: the first
 * for a symbol it does not know, the second for an icon the theme lacks.
 */
#include "app/widgets/SymbolThemeIcon.h"

#include <QHash>

namespace ferrowyn {

QString themeIconName(const QString& symbolName) {
    // Several symbols may share one theme name: "link", "link.circle" and "link.badge.plus" all
    // give insert-link, so the result cannot be mapped back to a symbol.
    static const QHash<QString, QString> names = {
        {"folder.fill", "folder"},
        {"folder", "folder"},
        {"folder.badge.plus", "folder-new"},
        {"photo.fill", "image-x-generic"},
        {"video.fill", "video-x-generic"},
        {"music.note", "audio-x-generic"},
        {"doc.fill", "application-pdf"},
        {"doc.text.fill", "x-office-document"},
        {"doc.plaintext.fill", "text-x-generic"},
        {"tablecells.fill", "x-office-spreadsheet"},
        {"rectangle.stack.fill", "x-office-presentation"},
        {"archivebox.fill", "package-x-generic"},
        {"curlybraces", "text-x-script"},
        {"chevron.left.forwardslash.chevron.right", "text-x-script"},
        {"info.circle", "dialog-information"},
        {"arrow.clockwise", "view-refresh"},
        {"arrow.up.circle", "go-up"},
        {"clock.arrow.circlepath", "document-open-recent"},
        {"arrow.down.doc", "document-open"},
        {"eye", "document-preview"},
        {"square.and.pencil", "document-edit"},
        {"snowflake", "weather-snow"},
        {"square.stack.3d.up", "edit-select-all"},
        {"arrow.down.circle", "go-down"},
        {"link.badge.plus", "insert-link"},
        {"link", "insert-link"},
        {"doc.on.doc", "edit-copy"},
        {"doc.text", "edit-copy"},
        {"pencil", "edit-rename"},
        {"trash", "edit-delete"},
        {"timer", "chronometer"},
        {"clock", "chronometer"},
        {"checkmark", "emblem-default"},
        {"externaldrive", "drive-harddisk"},
        {"chevron.compact.right", "go-next"},
        {"arrow.turn.left.up", "go-up"},
        {"chevron.left", "go-previous"},
        {"chevron.right", "go-next"},
        {"arrow.up.forward.app", "document-open"},
        {"arrow.up", "go-up"},
        {"exclamationmark.triangle.fill", "dialog-warning"},
        {"exclamationmark.triangle", "dialog-warning"},
        {"ellipsis.circle", "view-more"},
        {"checkmark.circle.fill", "emblem-default"},
        {"info.circle.fill", "dialog-information"},
        {"link.circle", "insert-link"},
    };
    return names.value(symbolName, QStringLiteral("text-x-generic"));
}

// For "clock" the order is chronometer, then alarm-symbolic, then text-x-generic. If the theme
// lacks that last one as well, the icon returned is null.
QIcon symbolIcon(const QString& symbolName) {
    // Themes differ in the names they carry: a second name where the usual one is often missing, then
    // a generic document, which beats an empty space.
    static const QHash<QString, QString> secondNames = {
        {"pencil", "accessories-text-editor"},
        // Themes of the GNOME family carry these only in their symbolic form.
        {"snowflake", "weather-snow-symbolic"},
        {"clock", "alarm-symbolic"},
        {"eye", "view-reveal-symbolic"},
        {"ellipsis.circle", "view-more-symbolic"},
        {"checkmark.circle.fill", "emblem-ok-symbolic"},
    };
    const QString name = themeIconName(symbolName);
    // Looked up by symbol, not by theme name: "checkmark" and "checkmark.circle.fill" both map to
    // emblem-default, but only the latter has a second name. The result is empty for symbols
    // without one.
    const QString second = secondNames.value(symbolName);
    // The second name is used only when the theme lacks the first, so a theme that has the usual
    // icon keeps it.
    if (!second.isEmpty() && !QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(second, QIcon::fromTheme(QStringLiteral("text-x-generic")));
    return QIcon::fromTheme(name, QIcon::fromTheme(QStringLiteral("text-x-generic")));
}

} // namespace ferrowyn
