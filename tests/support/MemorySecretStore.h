/*
 * Implements the secret backing store as a mutex-guarded map from account to value, and wraps a
 * fresh one in a `DataSourceSecretStore` for each caller, so two tests never share secrets.
 */
#pragma once

// A connection secret store that keeps its secrets in memory: the view model's tests need a store,
// not the keyring.

#include "app/model/DataSourceSecretStore.h"
#include "app/services/DataSourceSecretBackingStore.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ferrowyn::test {

class MemorySecretBackingStore : public DataSourceSecretBackingStore {
public:
    void save(const std::string& account, const std::string& value) override {
        std::lock_guard lock(mutex_);
        items_[account] = value;
    }
    // Returns a copy made under the lock. An unknown account gives nullopt, which differs from an
    // account saved with an empty value.
    std::optional<std::string> read(const std::string& account) override {
        std::lock_guard lock(mutex_);
        const auto it = items_.find(account);
        return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Removing an unknown account does nothing.
    void remove(const std::string& account) override {
        std::lock_guard lock(mutex_);
        items_.erase(account);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

inline std::unique_ptr<DataSourceSecretStore> memorySecretStore() {
    return std::make_unique<DataSourceSecretStore>(std::make_shared<MemorySecretBackingStore>());
}

} // namespace ferrowyn::test
