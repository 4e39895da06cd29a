#include "core/ConnectionStore.h"

#include "core/JsonCoding.h"
#include "core/S3ProviderDetector.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace ferrowyn::core {

namespace {

// The current time as the records' JSON form holds it, so a record read back from the store equals
// the one that was returned (the clock's nanoseconds do not all survive the conversion to seconds).
std::chrono::system_clock::time_point storableNow() {
    return json::dateFromReferenceSeconds(json::secondsSinceReferenceDate(std::chrono::system_clock::now()));
}

void applyCredentials(StoredConnection& connection, const std::string& name,
                      const S3Credentials& credentials) {
    connection.name = name;
    connection.providerName = S3ProviderDetector::displayName(credentials.endpoint);
    connection.region = credentials.region;
    connection.endpoint = credentials.endpoint;
    connection.bucketNames = credentials.bucketNames;
    connection.lastConnected = storableNow();
}

} // namespace

KeychainConnectionError::KeychainConnectionError(Kind kind, std::optional<std::int32_t> status,
                                                 const std::string& description)
    : std::runtime_error(description), kind_(kind), status_(status) {}

KeychainConnectionError KeychainConnectionError::status(std::int32_t code) {
    return KeychainConnectionError(Kind::status, code, "Keychain error " + std::to_string(code));
}

KeychainConnectionError KeychainConnectionError::invalidValue() {
    return KeychainConnectionError(Kind::invalidValue, std::nullopt, "Invalid keychain value");
}

ConnectionStoreError::ConnectionStoreError(Kind kind, const std::string& description)
    : std::runtime_error(description), kind_(kind) {}

ConnectionStoreError ConnectionStoreError::missingSecret() {
    return ConnectionStoreError(Kind::missingSecret, "Connection secret is missing");
}

ConnectionStore::ConnectionStore(std::shared_ptr<ConnectionMetadataStore> metadataStore,
                                 std::shared_ptr<ConnectionSecretStore> secretStore)
    : metadataStore_(std::move(metadataStore)), secretStore_(std::move(secretStore)) {}

std::string ConnectionStore::accessKeyIdAccount(const std::string& secretKeyId) {
    return "connection." + secretKeyId + ".accessKeyId";
}

std::string ConnectionStore::secretAccessKeyAccount(const std::string& secretKeyId) {
    return "connection." + secretKeyId + ".secretAccessKey";
}

std::string ConnectionStore::sessionTokenAccount(const std::string& secretKeyId) {
    return "connection." + secretKeyId + ".sessionToken";
}

std::vector<StoredConnection> ConnectionStore::listConnections() const {
    std::vector<StoredConnection> connections = metadataStore_->load();
    std::stable_sort(connections.begin(), connections.end(),
                     [](const StoredConnection& a, const StoredConnection& b) {
                         return a.lastConnected > b.lastConnected;
                     });
    return connections;
}

StoredConnection ConnectionStore::addConnection(const std::string& name, const S3Credentials& credentials) {
    StoredConnection connection;
    connection.id = Uuid::random();
    connection.secretKeyId = connection.id.toString();
    applyCredentials(connection, name, credentials);
    connection.createdAt = connection.lastConnected;

    storeSecrets(credentials, connection.secretKeyId);
    std::vector<StoredConnection> connections = metadataStore_->load();
    connections.push_back(connection);
    metadataStore_->save(connections);
    return connection;
}

StoredConnection ConnectionStore::updateConnection(const StoredConnection& connection,
                                                   const std::string& name,
                                                   const S3Credentials& credentials) {
    StoredConnection updated = connection;
    applyCredentials(updated, name, credentials);

    storeSecrets(credentials, updated.secretKeyId);
    std::vector<StoredConnection> connections = metadataStore_->load();
    auto existing = std::find_if(connections.begin(), connections.end(),
                                 [&](const StoredConnection& c) { return c.id == updated.id; });
    if (existing != connections.end())
        *existing = updated;
    else
        connections.push_back(updated);
    metadataStore_->save(connections);
    return updated;
}

void ConnectionStore::removeConnection(const StoredConnection& connection) {
    std::vector<StoredConnection> connections = metadataStore_->load();
    std::erase_if(connections, [&](const StoredConnection& c) { return c.id == connection.id; });
    metadataStore_->save(connections);

    // The record is gone; secret items left behind by a failed deletion are harmless.
    for (const auto& account :
         {accessKeyIdAccount(connection.secretKeyId), secretAccessKeyAccount(connection.secretKeyId),
          sessionTokenAccount(connection.secretKeyId)}) {
        try {
            secretStore_->remove(account);
        } catch (const std::exception&) {
            // A secret item left behind is harmless: nothing reads it once the record is gone.
        }
    }
}

S3Credentials ConnectionStore::credentials(const StoredConnection& connection) const {
    std::optional<std::string> accessKeyId = secretStore_->read(accessKeyIdAccount(connection.secretKeyId));
    if (!accessKeyId)
        throw ConnectionStoreError::missingSecret();
    std::optional<std::string> secretAccessKey =
        secretStore_->read(secretAccessKeyAccount(connection.secretKeyId));
    if (!secretAccessKey)
        throw ConnectionStoreError::missingSecret();
    std::optional<std::string> sessionToken = secretStore_->read(sessionTokenAccount(connection.secretKeyId));

    S3Credentials credentials;
    credentials.accessKeyId = std::move(*accessKeyId);
    credentials.secretAccessKey = std::move(*secretAccessKey);
    credentials.sessionToken = std::move(sessionToken);
    credentials.region = connection.region;
    credentials.endpoint = connection.endpoint;
    credentials.bucketNames = connection.bucketNames;
    return credentials;
}

void ConnectionStore::storeSecrets(const S3Credentials& credentials, const std::string& secretKeyId) {
    secretStore_->save(credentials.accessKeyId, accessKeyIdAccount(secretKeyId));
    secretStore_->save(credentials.secretAccessKey, secretAccessKeyAccount(secretKeyId));
    if (credentials.sessionToken && !credentials.sessionToken->empty()) {
        secretStore_->save(*credentials.sessionToken, sessionTokenAccount(secretKeyId));
        return;
    }
    // Removing a token left by an earlier save is best effort: the new keys are already stored.
    try {
        secretStore_->remove(sessionTokenAccount(secretKeyId));
    } catch (const std::exception&) {
        // The new keys are stored; a stale token item is never read without its keys.
    }
}

} // namespace ferrowyn::core
