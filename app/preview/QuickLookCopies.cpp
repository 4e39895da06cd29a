#include "app/preview/QuickLookCopies.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace ferrowyn::QuickLookCopies {

namespace {

const QString ownerFile = QStringLiteral(".owner");

std::mutex& ownedMutex() {
    static std::mutex mutex;
    return mutex;
}
QSet<QString>& owned() {
    static QSet<QString> folders;
    return folders;
}

bool processRuns(qint64 pid) {
    if (pid <= 0)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

QString rootFolder() {
    return QDir::tempPath() + QStringLiteral("/FerrowynPreview");
}

QString makeFolder() {
    const QString folder =
        rootFolder() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkpath(folder))
        return {};
    QFile marker(folder + QLatin1Char('/') + ownerFile);
    if (marker.open(QIODevice::WriteOnly))
        marker.write(QByteArray::number(QCoreApplication::applicationPid()));
    std::lock_guard lock(ownedMutex());
    owned().insert(folder);
    return folder;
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
    QDir(folder).removeRecursively();
}

void removeCopy(const QUrl& fileURL) {
    if (fileURL.isLocalFile())
        removeFolder(QFileInfo(fileURL.toLocalFile()).absolutePath());
}

void removeLeftovers() {
    QDir root(rootFolder());
    for (const QFileInfo& entry : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (QUuid::fromString(entry.fileName()).isNull())
            continue; // not a copy folder
        QFile marker(entry.absoluteFilePath() + QLatin1Char('/') + ownerFile);
        const qint64 pid = marker.open(QIODevice::ReadOnly) ? marker.readAll().trimmed().toLongLong() : 0;
        if (pid == QCoreApplication::applicationPid() || processRuns(pid))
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
