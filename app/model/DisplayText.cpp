#include "app/model/DisplayText.h"

#include <QDateTime>
#include <QRegularExpression>

namespace ferrowyn {

std::chrono::system_clock::time_point distantPast() {
    return std::chrono::system_clock::time_point::min();
}

QString byteCountText(std::int64_t bytes) {
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000 && bytes > -1000)
        return QLocale().toString(static_cast<qlonglong>(bytes)) + QStringLiteral(" bytes");
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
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
