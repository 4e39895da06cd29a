#pragma once

#include "app/services/DataSourceSecretBackingStore.h"

#include <optional>
#include <string>

namespace ferrowyn::bench {

// A secret store that keeps nothing: the benches never reach the desktop's keyring.
class NoSecrets : public DataSourceSecretBackingStore {
public:
    void save(const std::string&, const std::string&) override {}
    std::optional<std::string> read(const std::string&) override { return std::nullopt; }
    void remove(const std::string&) override {}
};

} // namespace ferrowyn::bench
