#pragma once

#include "app/model/DataSource.h"
#include "app/model/DataSourceSecretStore.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowyn {

class UserDefaults;

// A stored connection list that could not be read in full. Its value is kept under backupKey, so no
// later save can lose it; the readable records were loaded. A list that held secrets inline (an older
// version's) is kept there with its secret fields emptied, and whole in the keyring under the account
// backupKey; the reason says so. The settings file never holds a secret in the clear.
struct UnreadableConnectionList {
    QString key;
    QString backupKey;
    std::string reason; // names the fault, never the stored content
};

// The saved connections of each workspace: one JSON document per workspace in the defaults
// database, never holding a secret, with the secrets routed to the secret store.
class DataSourcePersistence {
public:
    static constexpr const char* savedDataSourcesKey = "SavedDataSources";
    // Backups of unreadable lists are "Unreadable." + the list's key + "." + a UTC time stamp; the
    // prefix keeps them out of the keys that migration visits.
    static constexpr const char* unreadableBackupPrefix = "Unreadable.";

    struct LoadResult {
        std::vector<DataSource> dataSources;
        // The first failure to read a connection's secrets; those connections are kept without them.
        std::exception_ptr secretFailure;
        std::optional<UnreadableConnectionList> unreadable;
    };

    DataSourcePersistence(UserDefaults& userDefaults, DataSourceSecretStore secretStore);

    // "SavedDataSources", or "SavedDataSources_" + the workspace id while a workspace is current.
    static QString storageKey(const std::optional<core::Uuid>& workspaceId);

    QByteArray encodeWithoutSecrets(const std::vector<DataSource>& dataSources) const;
    // The keychain is written first; the list is stored only when that succeeded.
    void save(const std::vector<DataSource>& dataSources, const QString& key) const;
    void remove(const std::set<core::Uuid>& ids, const std::vector<DataSource>& current,
                const QString& key) const;
    void migrateCredentials(const QString& key) const;
    // Every stored list; one failing list does not stop the others, the first failure is thrown.
    void migrateLegacyCredentials() const;
    LoadResult load(const QString& key) const;
    // The readable connections of the list as stored, without their keyring secrets and without touching
    // the keyring or the file: what the window can show before the secrets have been read.
    std::vector<DataSource> loadWithoutSecrets(const QString& key) const;

    UserDefaults& userDefaults() const { return *userDefaults_; }
    const DataSourceSecretStore& secretStore() const { return secretStore_; }

private:
    // Before a stored list is replaced: keeps its value under a backup key if it does not read in full.
    std::optional<UnreadableConnectionList> preserveIfUnreadable(const QString& key) const;
    void storeList(const QString& key, const QByteArray& data) const;

    UserDefaults* userDefaults_;
    DataSourceSecretStore secretStore_;
};

} // namespace ferrowyn
