#include "app/services/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferrowyn {

namespace {
const QString organization = QStringLiteral("Ferrowyn");

// The file holds links, logs and connection details: it is the user's alone. A missing file is created
// private before anything is written to it (Qt's writer keeps the mode of the file it replaces), and one
// left readable by an earlier version is made private.
void makePrivate(const QString& fileName) {
    if (fileName.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(fileName);
    const QFileInfo info(fileName);
    if (!info.exists()) {
        const QByteArray folder = QFile::encodeName(info.absolutePath());
        QDir().mkpath(info.absolutePath());
        ::chmod(folder.constData(), 0700);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    if (info.permissions() & ~(ownerOnly | QFile::ReadUser | QFile::WriteUser))
        ::chmod(path.constData(), 0600);
}
// Whether the file holds more entries than were read from it: a broken quote makes the reader take the
// lines after it as part of one value (or give up), and the next write would leave them out. Each
// entry the writer makes is one "key=value" line.
bool lostEntriesOnRead(const QSettings& settings) {
    if (settings.status() == QSettings::FormatError)
        return true;
    QFile file(settings.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    qsizetype entries = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty() && line[0] != '[' && line[0] != ';' && line[0] != '#' && line.contains('='))
            ++entries;
    }
    return entries > settings.allKeys().size();
}

// A shared link made with temporary credentials carries their session token in its query. A kept copy
// of a document that could not be read lives on after every link in it has expired, so it keeps
// everything but the token's value: no credential outlives the link that carried it.
const QRegularExpression& sessionTokenValue() {
    static const QRegularExpression pattern(QStringLiteral("(X-Amz-Security-Token=)[^&\"\\\\\\s]+"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// A copy of the file as it is, "<file>.unreadable-<UTC time>", private like the file, less any
// session token.
void keepUnreadableFile(const QString& fileName) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    QString copy = fileName + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(copy); ++n)
        copy = fileName + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    QFile source(fileName);
    if (!source.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = source.readAll();
    const QByteArray kept =
        QString::fromLatin1(bytes).replace(sessionTokenValue(), QStringLiteral("\\1removed")).toLatin1();
    const int fd = ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    for (qsizetype written = 0; written < kept.size();) {
        const ssize_t n = ::write(fd, kept.constData() + written, static_cast<size_t>(kept.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
}

// Qt writes a changed settings object from the event loop of the thread it belongs to, the GUI thread
// here, where a write (a rename and a flush to disk) stalls the window for milliseconds. The defaults
// write their changes on their own thread instead, so that request is declined.
class DeferredWriteSettings : public QSettings {
public:
    using QSettings::QSettings;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest)
            return true;
        return QSettings::event(event);
    }
};

} // namespace

UserDefaults::WriteError::WriteError(const QString& fileName)
    : std::runtime_error("The settings file could not be written: " + fileName.toStdString()) {}

UserDefaults::UserDefaults(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

void UserDefaults::prepareFile() {
    // Before the first change, which Qt may write out on its own at any time.
    if (fileIsPrivate_)
        return;
    // A file that was not read whole is copied before the first change rewrites it without the rest.
    if (QFileInfo::exists(settings_->fileName()) && lostEntriesOnRead(*settings_))
        keepUnreadableFile(settings_->fileName());
    makePrivate(settings_->fileName());
    fileIsPrivate_ = true;
}

UserDefaults::UserDefaults(const QString& filePath)
    : UserDefaults(std::make_unique<DeferredWriteSettings>(filePath, QSettings::NativeFormat)) {}

UserDefaults::~UserDefaults() {
    // A change made after the deferred writes ended is written by the settings object as it goes.
    finishDeferredWrites();
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults instance(std::make_unique<DeferredWriteSettings>(
        QSettings::NativeFormat, QSettings::UserScope, organization, organization));
    return instance;
}

std::unique_ptr<UserDefaults> UserDefaults::suite(const QString& suiteName) {
    return std::unique_ptr<UserDefaults>(new UserDefaults(std::make_unique<DeferredWriteSettings>(
        QSettings::NativeFormat, QSettings::UserScope, organization, suiteName)));
}

QString UserDefaults::fileName() const {
    std::lock_guard lock(mutex_);
    return settings_->fileName();
}

bool UserDefaults::contains(const QString& key) const {
    std::lock_guard lock(mutex_);
    return settings_->contains(key);
}

QVariant UserDefaults::value(const QString& key) const {
    std::lock_guard lock(mutex_);
    return settings_->value(key);
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    {
        std::lock_guard lock(mutex_);
        prepareFile();
        settings_->setValue(key, value);
    }
    scheduleWrite();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    return bytesOf(value(key));
}

std::optional<QByteArray> UserDefaults::bytesOf(const QVariant& stored) {
    switch (stored.typeId()) {
    case QMetaType::QByteArray:
        return stored.toByteArray();
    case QMetaType::QString:
        return stored.toString().toUtf8();
    default:
        return std::nullopt;
    }
}

void UserDefaults::setData(const QString& key, const QByteArray& value) {
    setValue(key, value);
}

std::optional<QString> UserDefaults::text(const QString& key) const {
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    return stored.toString();
}

void UserDefaults::setText(const QString& key, const QString& value) {
    setValue(key, value);
}

void UserDefaults::remove(const QString& key) {
    {
        std::lock_guard lock(mutex_);
        prepareFile();
        settings_->remove(key);
    }
    scheduleWrite();
}

QStringList UserDefaults::allKeys() const {
    std::lock_guard lock(mutex_);
    return settings_->allKeys();
}

void UserDefaults::sync() {
    {
        // This write takes every change made so far: a deferred write still due has nothing left to
        // write, and must not bring back a file removed after it.
        std::lock_guard pendingLock(writeMutex_);
        writePending_ = false;
    }
    std::lock_guard lock(mutex_);
    settings_->sync();
    if (settings_->status() == QSettings::AccessError)
        throw WriteError(settings_->fileName());
    makePrivate(settings_->fileName());
}

void UserDefaults::scheduleWrite() {
    std::lock_guard lock(writeMutex_);
    // A write already due takes this change too: one write per delay at most.
    if (writesEnded_ || writePending_)
        return;
    writePending_ = true;
    writeDue_ = std::chrono::steady_clock::now() + deferredWriteDelay;
    if (!writer_.joinable())
        writer_ = std::thread([this] { runDeferredWrites(); });
    else
        writeWake_.notify_all();
}

void UserDefaults::runDeferredWrites() {
    std::unique_lock lock(writeMutex_);
    for (;;) {
        writeWake_.wait(lock, [&] { return writePending_ || writesEnded_; });
        if (writesEnded_)
            return;
        if (writeWake_.wait_until(lock, writeDue_, [&] { return writesEnded_; }))
            return; // finishDeferredWrites() writes it
        if (!writePending_)
            continue; // a sync() meanwhile wrote the changes
        writePending_ = false;
        lock.unlock();
        try {
            sync();
        } catch (const WriteError& e) {
            // The changes stay in the database; the next write that succeeds takes them to the file.
            qWarning("%s", e.what());
        }
        lock.lock();
    }
}

void UserDefaults::finishDeferredWrites() {
    bool pending = false;
    {
        std::lock_guard lock(writeMutex_);
        pending = writePending_;
        writePending_ = false;
        writesEnded_ = true;
    }
    writeWake_.notify_all();
    if (writer_.joinable())
        writer_.join();
    if (pending) {
        try {
            sync();
        } catch (const WriteError&) {
            // Kept in the database: a later sync(), or the settings object as it goes, writes it.
        }
    }
}

QVariant UserDefaults::withoutSessionTokens(const QVariant& stored) {
    if (stored.typeId() != QMetaType::QString)
        return stored;
    QString text = stored.toString();
    text.replace(sessionTokenValue(), QStringLiteral("\\1removed"));
    return text;
}

UserDefaults::KeptCopy UserDefaults::keepCopy(const QString& key, const QString& backupPrefix) {
    return keepCopy(key, backupPrefix, value(key));
}

UserDefaults::KeptCopy UserDefaults::keepCopy(const QString& key, const QString& backupPrefix,
                                              const QVariant& stored) {
    const QString prefix = backupPrefix + key + QLatin1Char('.');
    const QVariant kept = withoutSessionTokens(stored);
    // The same unreadable value met again (every launch until the next save) keeps its one copy.
    for (const QString& existing : allKeys()) {
        if (existing.startsWith(prefix) && value(existing) == kept)
            return {existing, false};
    }
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    QString copyKey = prefix + stamp;
    for (int n = 2; contains(copyKey); ++n)
        copyKey = prefix + stamp + QLatin1Char('-') + QString::number(n);
    setValue(copyKey, kept);
    return {copyKey, true};
}

UserDefaults::KeptCopy UserDefaults::keepUnreadable(const QString& key, const QString& backupPrefix) {
    const KeptCopy copy = keepCopy(key, backupPrefix);
    if (copy.madeNow) {
        try {
            sync();
        } catch (const WriteError&) {
            // the copy stays pending in the database
        }
    }
    return copy;
}

} // namespace ferrowyn
