#pragma once

#include "app/model/DataSource.h"
#include "app/services/DataSourceSecretBackingStore.h"
#include "core/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

// One connection's secrets as the registry item holds them.
struct StoredDataSourceSecrets {
    std::string accessKeyId;
    std::string secretAccessKey;
    std::optional<std::string> sessionToken;

    // Byte for byte: a secret that changed in any way is rewritten.
    bool operator==(const StoredDataSourceSecrets&) const = default;

    // Throws core::json::DecodingError.
    static StoredDataSourceSecrets fromJson(const nlohmann::json& object);
};

nlohmann::json toJson(const StoredDataSourceSecrets& secrets);

class DataSourceSecretStoreError : public std::runtime_error {
public:
    enum class Kind { invalidData, incompleteCredentials };
    explicit DataSourceSecretStoreError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const DataSourceSecretStoreError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// Fields of the per-connection keychain items that earlier versions wrote; read and deleted, never
// written. allLegacySecretFields is the order of reading and deleting.
enum class LegacySecretField { accessKeyId, secretAccessKey, sessionToken };
inline constexpr std::array<LegacySecretField, 3> allLegacySecretFields{
    LegacySecretField::accessKeyId, LegacySecretField::secretAccessKey, LegacySecretField::sessionToken};
std::string_view rawValue(LegacySecretField field);

// A connection's legacy values; a value is present when its item exists, even if empty.
struct LegacySecretValues {
    std::optional<std::string> accessKeyId;
    std::optional<std::string> secretAccessKey;
    std::optional<std::string> sessionToken;

    bool anyPresent() const { return accessKeyId || secretAccessKey || sessionToken; }
};

// Keeps the secrets of all saved connections in one keychain item, the registry: a JSON object from
// connection id (upper-case UUID text) to that connection's secrets. Holds no state of its own: every
// operation reads the keychain afresh and failures pass to the caller unchanged.
class DataSourceSecretStore {
public:
    using Registry = std::map<std::string, StoredDataSourceSecrets>;

    static constexpr const char* defaultRegistryKey = "datasource.credentials";

    // What a save does to one connection's registry entry.
    struct CredentialUpdate {
        enum class Kind { store, remove, preserve };
        Kind kind;
        std::optional<StoredDataSourceSecrets> secrets; // present for store

        static CredentialUpdate storing(StoredDataSourceSecrets secrets) {
            return {Kind::store, std::move(secrets)};
        }
        static CredentialUpdate removing() { return {Kind::remove, std::nullopt}; }
        static CredentialUpdate preserving() { return {Kind::preserve, std::nullopt}; }
        bool operator==(const CredentialUpdate&) const = default;

        // A profile connection keeps no secrets; both keys are stored; all three secret fields empty
        // keep what is stored. Throws incompleteCredentials for any other combination.
        static CredentialUpdate from(const S3Credentials& credentials);
    };

    DataSourceSecretStore(std::shared_ptr<DataSourceSecretBackingStore> backingStore,
                          std::string registryKey = defaultRegistryKey);

    // The application's store over the shared keychain helper.
    static const DataSourceSecretStore& shared();

    const std::shared_ptr<DataSourceSecretBackingStore>& backingStore() const { return backingStore_; }
    const std::string& registryKey() const { return registryKey_; }

    // Building blocks.
    Registry loadRegistry() const;
    void saveRegistry(const Registry& registry) const;
    LegacySecretValues readLegacySecret(const core::Uuid& id) const;
    static StoredDataSourceSecrets loadLegacySecrets(const LegacySecretValues& values);
    void deleteLegacySecrets(const std::set<core::Uuid>& ids) const;

    // What the rest of the application calls.
    std::optional<StoredDataSourceSecrets> loadSecrets(const core::Uuid& id) const;
    void applyCredentialUpdates(const std::map<core::Uuid, S3Credentials>& credentials) const;
    void migrateLegacySecrets(const std::vector<DataSource>& dataSources) const;
    void removeSecrets(const std::set<core::Uuid>& ids) const;

    static std::string legacyAccount(const core::Uuid& id, LegacySecretField field);

private:
    std::shared_ptr<DataSourceSecretBackingStore> backingStore_;
    std::string registryKey_;
};

} // namespace ferrowyn
