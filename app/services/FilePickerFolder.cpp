#include "app/services/FilePickerFolder.h"

#include <QDir>
#include <QFileInfo>

namespace ferrowyn::FilePickerFolder {

namespace {

QString& remembered() {
    static QString folder; // GUI thread only, like the pickers
    return folder;
}

QString& rememberedDownload() {
    static QString folder;
    return folder;
}

QString folderOf(const QString& chosenPath) {
    const QFileInfo info(chosenPath);
    return info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

} // namespace

QString start() {
    const QString& last = remembered();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return QDir::homePath();
}

void remember(const QString& chosenPath) {
    if (chosenPath.isEmpty())
        return;
    remembered() = folderOf(chosenPath);
}

QString lastDownloadFolder() {
    const QString& last = rememberedDownload();
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : QString();
}

void rememberDownload(const QString& chosenPath) {
    if (chosenPath.isEmpty())
        return;
    rememberedDownload() = folderOf(chosenPath);
    remember(chosenPath);
}

void reset() {
    remembered().clear();
    rememberedDownload().clear();
}

} // namespace ferrowyn::FilePickerFolder
