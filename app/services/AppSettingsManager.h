#pragma once

#include "app/services/AppSettings.h"

#include <QObject>
#include <QTimer>
#include <QString>

#include <optional>
#include <vector>
#include <string>

namespace ferrowyn {

class UserDefaults;

// A stored settings document that could not be read in full. Its value is kept under backupKey as it
// was (less any session token of a shared link), so no later save can lose it; everything that could
// be read was loaded.
struct UnreadableSettings {
    QString key;
    QString backupKey;
    std::string reason; // the first fault, naming the field, never the stored content
};

// Owns the running application's settings record: loads it when made, publishes every assignment,
// and stores it on request as one JSON document. Used on the GUI thread.
class AppSettingsManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* defaultSettingsKey = "AppSettings";
    // Posted on NotificationCenter after every save, whatever changed.
    static constexpr const char* shortcutsDidChange = "shortcutsDidChange";
    // Backups of unreadable documents are "Unreadable." + the key + "." + a UTC time stamp.
    static constexpr const char* unreadableBackupPrefix = "Unreadable.";

    explicit AppSettingsManager(UserDefaults& userDefaults, QObject* parent = nullptr);

    const AppSettings& settings() const { return settings_; }
    // Publishes; nothing is stored until save().
    void setSettings(AppSettings settings);

    // Replaces the settings by the stored record where one is stored. A document that does not read
    // in full is kept under a backup key and reported; what can be read of it is loaded.
    std::optional<UnreadableSettings> load();
    // Stores the record (keeping an unreadable stored document first) and posts shortcutsDidChange.
    // Throws SettingsEncodingError (nothing stored, nothing posted) or UserDefaults::WriteError (the
    // file could not be written; posted all the same, as the value is in the defaults database).
    void save();

    UserDefaults& userDefaults() const { return *userDefaults_; }
    const QString& settingsKey() const { return settingsKey_; }
    // The last unreadable document met by load() or save(), for the shell to report at start-up.
    const std::optional<UnreadableSettings>& unreadableSettings() const { return unreadable_; }

signals:
    void settingsChanged();
    // Emitted when load() meets an unreadable document, or save() one it has not met before; the one
    // met while the manager was made is in unreadableSettings().
    void unreadableSettingsFound();

private:
    // Removes the credentials of the history's expired links from the record and from the stored
    // document, and wakes up again at the next link's expiry.
    void retireExpiredLinks();
    void scheduleLinkExpiry();

    // Keeps the stored document, which does not read in full, under a backup key (one per distinct
    // value); true when that backup is new.
    bool keepIfUnreadable(const std::string& problem);
    void forgetSessionTokens(const std::vector<std::string>& tokens);

    AppSettings settings_;
    UserDefaults* userDefaults_;
    QString settingsKey_ = QString::fromLatin1(defaultSettingsKey);
    std::optional<UnreadableSettings> unreadable_;
    QTimer* linkExpiry_ = nullptr;
};

} // namespace ferrowyn
