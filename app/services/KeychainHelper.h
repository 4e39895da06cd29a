#pragma once

#include "app/services/DataSourceSecretBackingStore.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ferrowyn {

// Short text values kept in the desktop's Secret Service (gnome-keyring, KWallet) as items of one
// service, keyed by account. Stateless apart from the service name: every call goes to the keyring.
class KeychainHelper : public DataSourceSecretBackingStore {
public:
    // Status codes that callers and tests see; they keep the keychain's numbering.
    static constexpr std::int32_t statusSuccess = 0;
    static constexpr std::int32_t statusDuplicateItem = -25299;
    static constexpr std::int32_t statusItemNotFound = -25300;
    static constexpr std::int32_t statusInvalidParameter = -50;
    static constexpr std::int32_t statusDecodeFailure = -26275;
    // The Secret Service could not be reached or refused the request (locked, no daemon, D-Bus error).
    static constexpr std::int32_t statusNotAvailable = -25291;

    class KeychainError : public std::runtime_error {
    public:
        enum class Kind { unknown, duplicateItem, itemNotFound };
        KeychainError(Kind kind, std::int32_t status, const std::string& detail);
        Kind kind() const { return kind_; }
        std::int32_t status() const { return status_; }

    private:
        Kind kind_;
        std::int32_t status_;
    };

    explicit KeychainHelper(std::string service);
    virtual ~KeychainHelper() = default;

    // The process-wide helper on the application's fixed identifier (applicationIdentifier).
    static KeychainHelper& shared();

    const std::string& service() const { return service_; }

    void save(const std::string& key, const std::string& value) override;
    std::optional<std::string> read(const std::string& key) override;
    void remove(const std::string& key) override; // "delete" in the keychain's words
    virtual void deleteAll();
    virtual void update(const std::string& key, const std::string& value);

private:
    std::string service_;
};

} // namespace ferrowyn
