#pragma once

#include <optional>
#include <string>

namespace ferrowyn {

// The keychain access the connection secret store relies on: text items keyed by account. Any
// outcome other than those named here is thrown to the caller unchanged.
class DataSourceSecretBackingStore {
public:
    virtual ~DataSourceSecretBackingStore() = default;
    // Creates the item or replaces the value of an existing one.
    virtual void save(const std::string& account, const std::string& value) = 0;
    // No value when there is no item.
    virtual std::optional<std::string> read(const std::string& account) = 0;
    // A missing item is no failure.
    virtual void remove(const std::string& account) = 0;
};

} // namespace ferrowyn
