#include "app/services/FilePickerFolder.h"

#include <QDir>
#include <QFileInfo>

namespace ferrowyn::FilePickerFolder {

namespace {

QString& remembered() {
    static QString folder; // GUI thread only, like the pickers
    return folder;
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
    const QFileInfo info(chosenPath);
    remembered() = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

void reset() {
    remembered().clear();
}

} // namespace ferrowyn::FilePickerFolder
