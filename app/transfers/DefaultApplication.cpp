#include "app/transfers/DefaultApplication.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

namespace ferrowyn {

bool openWithDefaultApplication(const std::filesystem::path& file) {
    const QString path = QString::fromStdString(file.string());
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return true;
    // A platform without desktop integration (offscreen, framebuffer) hands nothing on: ask the
    // desktop's own opener, as the desktop integration does.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return !opener.isEmpty() && QProcess::startDetached(opener, {path});
}

} // namespace ferrowyn
