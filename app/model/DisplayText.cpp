#include "app/model/DisplayText.h"

#include "core/ByteCountFormat.h"

#include <QDateTime>
#include <QRegularExpression>

namespace ferrowyn {

std::chrono::system_clock::time_point distantPast() {
    return std::chrono::system_clock::time_point::min();
}

QString byteCountText(std::int64_t bytes) {
    // The one size formatter of the application, so the list, the inspector and the toolbar agree.
    return QString::fromStdString(core::formatByteCount(bytes));
}

QString countText(std::int64_t count) {
    return QString::fromStdString(core::formatDecimalCount(count));
}

QString itemCountText(std::int64_t count) {
    return countText(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

QString quotedName(const QString& name) {
    return QStringLiteral("\u201c") + name + QStringLiteral("\u201d");
}

QString dateText(std::optional<std::chrono::system_clock::time_point> date) {
    if (!date || *date <= distantPast())
        return QString::fromUtf8(emDash);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
}

QString mediumDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

} // namespace ferrowyn
