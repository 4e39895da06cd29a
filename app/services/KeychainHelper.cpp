#include "app/services/KeychainHelper.h"

#include "app/services/ApplicationIdentity.h"
#include "core/UnicodeText.h"

#include <libsecret/secret.h>

namespace ferrowyn {

namespace {

// Generic-password items: identified by (service, account), nothing else.
const SecretSchema* itemSchema() {
    static const SecretSchema schema = {"dev.ferrowyn.GenericPassword",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error)
            g_error_free(error);
    }
};

struct ValueHolder {
    SecretValue* value = nullptr;
    ~ValueHolder() {
        if (value)
            secret_value_unref(value);
    }
};

[[noreturn]] void fail(std::int32_t status, const std::string& detail) {
    throw KeychainHelper::KeychainError(KeychainHelper::KeychainError::Kind::unknown, status, detail);
}

[[noreturn]] void failFromGError(const GError* error) {
    fail(KeychainHelper::statusNotAvailable,
         error && error->message ? error->message : "Secret Service error");
}

void storeBytes(const std::string& service, const std::string& key, const std::string& value) {
    ValueHolder secret;
    secret.value = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    const std::string label = service + " (" + key + ")";
    ErrorHolder err;
    // Storing with the same attributes replaces the item's secret in place.
    gboolean ok = secret_password_store_binary_sync(itemSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                    secret.value, nullptr, &err.error, "service",
                                                    service.c_str(), "account", key.c_str(), nullptr);
    if (!ok)
        failFromGError(err.error);
}

bool itemExists(const std::string& service, const std::string& key) {
    ErrorHolder err;
    GList* items = secret_password_search_sync(itemSchema(), SECRET_SEARCH_ALL, nullptr, &err.error,
                                               "service", service.c_str(), "account", key.c_str(), nullptr);
    if (err.error)
        failFromGError(err.error);
    bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    return found;
}

} // namespace

KeychainHelper::KeychainError::KeychainError(Kind kind, std::int32_t status, const std::string& detail)
    : std::runtime_error("keychain status " + std::to_string(status) + (detail.empty() ? "" : ": " + detail)),
      kind_(kind), status_(status) {}

KeychainHelper::KeychainHelper(std::string service) : service_(std::move(service)) {}

KeychainHelper& KeychainHelper::shared() {
    static KeychainHelper instance(applicationIdentifier);
    return instance;
}

void KeychainHelper::save(const std::string& key, const std::string& value) {
    if (!core::isValidUtf8(value))
        fail(statusInvalidParameter, "the value is not UTF-8 text");
    storeBytes(service_, key, value);
}

std::optional<std::string> KeychainHelper::read(const std::string& key) {
    ErrorHolder err;
    ValueHolder secret;
    secret.value = secret_password_lookup_binary_sync(itemSchema(), nullptr, &err.error, "service",
                                                      service_.c_str(), "account", key.c_str(), nullptr);
    if (err.error)
        failFromGError(err.error);
    if (!secret.value)
        return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(secret.value, &length);
    if (!data)
        fail(statusDecodeFailure, "the item has no data");
    std::string text(data, length);
    if (!core::isValidUtf8(text))
        fail(statusDecodeFailure, "the item's data is not UTF-8 text");
    return text;
}

void KeychainHelper::remove(const std::string& key) {
    ErrorHolder err;
    secret_password_clear_sync(itemSchema(), nullptr, &err.error, "service", service_.c_str(), "account",
                               key.c_str(), nullptr);
    if (err.error)
        failFromGError(err.error);
}

void KeychainHelper::deleteAll() {
    ErrorHolder err;
    secret_password_clear_sync(itemSchema(), nullptr, &err.error, "service", service_.c_str(), nullptr);
    if (err.error)
        failFromGError(err.error);
}

void KeychainHelper::update(const std::string& key, const std::string& value) {
    if (!core::isValidUtf8(value))
        fail(statusInvalidParameter, "the value is not UTF-8 text");
    if (!itemExists(service_, key))
        fail(statusItemNotFound, "no item to update");
    storeBytes(service_, key, value);
}

} // namespace ferrowyn
