#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

class QSettings;

namespace ferrowyn {

// The defaults database: values under fixed keys in a QSettings file of the native format under the
// XDG config folder. Values that are JSON documents are kept as JSON text. One instance may be used
// from several threads; each call is serialised. A change is in the database at once and reaches the
// file within deferredWriteDelay, written on a thread of the instance's own, never on the thread that
// made it: a burst of changes is one write. sync() writes at once; finishDeferredWrites() and
// destruction write what is left.
class UserDefaults {
public:
    // The settings file could not be written (no space, no permission, read-only folder).
    class WriteError : public std::runtime_error {
    public:
        explicit WriteError(const QString& fileName);
    };

    // A defaults file at the given path (tests, tools).
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The prefix of the keys that keep stored documents which could not be read: "Unreadable." + the
    // document's key + "." + a UTC time stamp.
    static constexpr const char* unreadableBackupPrefix = "Unreadable.";

    // The user's own defaults ("Ferrowyn/Ferrowyn.conf").
    static UserDefaults& standard();
    // A separate defaults file of the same organisation, e.g. the UI-test suite.
    static std::unique_ptr<UserDefaults> suite(const QString& suiteName);

    QString fileName() const;

    bool contains(const QString& key) const;
    // The stored value as it is, for copying it elsewhere unchanged; invalid when absent.
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    // Bytes of a data value, or the UTF-8 of a text value; absent when missing or of another kind.
    std::optional<QByteArray> data(const QString& key) const;
    // The same for a value already read.
    static std::optional<QByteArray> bytesOf(const QVariant& stored);
    void setData(const QString& key, const QByteArray& value);
    // A text value; absent when missing or of another kind.
    std::optional<QString> text(const QString& key) const;
    void setText(const QString& key, const QString& value);
    void remove(const QString& key);
    QStringList allKeys() const;

    // Keeps the value under `key`, unchanged, under "<backupPrefix><key>.<UTC time>" so that a stored
    // document that cannot be read is not lost when it is next replaced. A value kept before keeps
    // its one copy. The copy is written to the file by the next sync.
    struct KeptCopy {
        QString key;
        bool madeNow = false;
    };
    // The value's text with the value of every shared link's session token replaced by "removed", as
    // kept copies hold it.
    static QVariant withoutSessionTokens(const QVariant& stored);
    KeptCopy keepCopy(const QString& key, const QString& backupPrefix);
    // The same, keeping `kept` (the value in a form fit for this file) in place of the value itself.
    KeptCopy keepCopy(const QString& key, const QString& backupPrefix, const QVariant& kept);

    // Keeps a stored document that cannot be read in full (keepCopy) and writes a new copy to the file
    // at once. A file that cannot be written keeps the copy in the database: it goes out with the next
    // write that succeeds, before the document it keeps could be replaced in the file.
    KeptCopy keepUnreadable(const QString& key, const QString& backupPrefix);

    // Writes pending changes to the file and picks up changes made by other processes.
    // Throws WriteError when the file could not be written. Takes the place of a deferred write
    // still due.
    void sync();

    // The longest a change waits for its deferred write.
    static constexpr std::chrono::milliseconds deferredWriteDelay{500};
    // Writes what is pending and ends the deferred writes: the writing thread is joined, and later
    // changes wait for sync() or destruction. Called once the application's event loop has returned,
    // before static destruction, from one thread at a time.
    void finishDeferredWrites();

private:
    explicit UserDefaults(std::unique_ptr<QSettings> settings);
    void prepareFile(); // under mutex_
    void scheduleWrite();
    void runDeferredWrites();

    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
    bool fileIsPrivate_ = false; // guarded by mutex_

    // The deferred write, guarded by writeMutex_; neither mutex is taken while the other is held.
    std::mutex writeMutex_;
    std::condition_variable writeWake_;
    bool writePending_ = false;
    bool writesEnded_ = false;
    std::chrono::steady_clock::time_point writeDue_;
    std::thread writer_;
};

} // namespace ferrowyn
