#include "app/preview/QuickLookCopies.h"
#include "app/services/FolderOwner.h"
#include "app/transfers/PrivateCopies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <exception>
#include <mutex>

namespace ferrowyn::QuickLookCopies {

namespace {

const QString ownerFile = QString::fromLatin1(FolderOwner::markerName());

std::mutex& ownedMutex() {
    static std::mutex mutex;
    return mutex;
}
QSet<QString>& owned() {
    static QSet<QString> folders;
    return folders;
}

} // namespace

QString rootFolder() {
    return QString::fromStdString(userTemporaryFolder("FerrowynPreview").string());
}

QString makeFolder() {
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Preview copies are the user's alone: nobody else may look into the folders that hold them. The
    // folder is made and marked as one step, so another instance's sweep never takes it for a leftover.
    try {
        makePrivateFolders(rootFolder().toStdString(), rootFolder().toStdString());
    } catch (const std::exception&) {
        return {};
    }
    if (FolderOwner::makeOwned(rootFolder().toStdString(), name.toStdString()))
        return {};
    const QString folder = rootFolder() + QLatin1Char('/') + name;
    std::lock_guard lock(ownedMutex());
    owned().insert(folder);
    return folder;
}

void sealCopy(const QString& file) {
    makePrivateFile(file.toStdString());
}

QString filePath(const QString& folder, const QString& fileName) {
    QString name = fileName;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || name == ownerFile)
        name = QStringLiteral("file");
    return folder + QLatin1Char('/') + name;
}

void removeFolder(const QString& folder) {
    {
        std::lock_guard lock(ownedMutex());
        if (!owned().remove(folder))
            return;
    }
    // A download finishing on its worker can put its file in place while the folder is being emptied,
    // so the folder outlives this removal: it stays ours, and the fetch's own removal when it ends (or
    // the removal at quit) takes it.
    if (!QDir(folder).removeRecursively() && QFileInfo::exists(folder)) {
        std::lock_guard lock(ownedMutex());
        owned().insert(folder);
    }
}

void removeCopy(const QUrl& fileURL) {
    if (fileURL.isLocalFile())
        removeFolder(QFileInfo(fileURL.toLocalFile()).absolutePath());
}

void removeLeftovers() {
    FolderOwner::removeAbandoned(rootFolder().toStdString());
    QDir root(rootFolder());
    for (const QFileInfo& entry : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (QUuid::fromString(entry.fileName()).isNull())
            continue; // not a copy folder
        if (FolderOwner::ownerRuns(entry.absoluteFilePath().toStdString()))
            continue;
        QDir(entry.absoluteFilePath()).removeRecursively();
    }
}

void removeOwn() {
    QSet<QString> folders;
    {
        std::lock_guard lock(ownedMutex());
        folders.swap(owned());
    }
    for (const QString& folder : folders)
        QDir(folder).removeRecursively();
}

} // namespace ferrowyn::QuickLookCopies
