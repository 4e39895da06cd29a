#include "app/services/ApplicationFolders.h"

#include "app/services/AppSettings.h"

#include <QDir>
#include <QStandardPaths>

namespace ferrowyn::ApplicationFolders {

QString dataFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QLatin1String(folderName));
}

QString legacyDataFolder() {
    return QDir(dataFolder()).filePath(QLatin1String(folderName));
}

namespace {

QString cacheFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QLatin1String(folderName));
}

} // namespace

QString imageCacheFolder() {
    return QDir(cacheFolder()).filePath(QStringLiteral("FerrowynImageCache"));
}

QString legacyImageCacheFolder() {
    return QDir(QDir(cacheFolder()).filePath(QLatin1String(folderName))).filePath(QStringLiteral("FerrowynImageCache"));
}

QString downloadCacheFolder(const GeneralSettings& general) {
    QString base;
    // The chosen folder is kept as a path; there is no bookmark to resolve on this platform.
    if (general.customTempDirectory && !general.customTempDirectory->empty())
        base = QString::fromStdString(*general.customTempDirectory);
    else
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return QDir(base).filePath(QLatin1String(downloadCacheFolderName));
}

} // namespace ferrowyn::ApplicationFolders
