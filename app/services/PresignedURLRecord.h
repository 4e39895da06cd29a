#pragma once

#include "core/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

// A settings value that has no JSON form (a link lifetime that is not a finite number).
class SettingsEncodingError : public std::runtime_error {
public:
    explicit SettingsEncodingError(const std::string& what) : std::runtime_error(what) {}
};

// One entry of the shared-link history, identified by `id`.
struct PresignedURLRecord {
    core::Uuid id;
    std::string url;
    std::string fileName;
    std::optional<std::string> bucketName;
    std::optional<std::string> key;
    std::optional<std::string> connectionName;
    std::chrono::system_clock::time_point createdAt;
    std::chrono::system_clock::time_point expirationDate; // createdAt + duration
    double duration = 0;                                  // seconds

    // Texts compare by Unicode canonical equivalence.
    bool operator==(const PresignedURLRecord& other) const;

    // Throws core::json::DecodingError.
    static PresignedURLRecord fromJson(const nlohmann::json& object);
};

// Once a link has expired its history row keeps what a person reads (object, bucket, lifetime, dates)
// and the address without its query: the signature and any session token it carried are of no use
// any more and are not kept. True when the record changed.
bool retireExpiredCredential(PresignedURLRecord& record, std::chrono::system_clock::time_point now);

// The value of the item `name` of a signed link's query, as it is written there; none without one.
std::optional<std::string> linkQueryValue(const std::string& url, std::string_view name);
// The session token a signed link carries in its query, as it is written there; none without one.
std::optional<std::string> sessionTokenOf(const std::string& url);

// The session tokens a stored history (the settings' "sharedLinks" value as stored) holds that no link
// may use any more: those of records whose expiry, as the record itself gives it, has passed, and those
// of every record that does not decode (it is not loaded, so its link is not on offer). Absent when the
// history is no list: none of its tokens is of use.
std::optional<std::vector<std::string>> retiredSessionTokens(const nlohmann::json& storedLinks,
                                                             std::chrono::system_clock::time_point now);

// Throws SettingsEncodingError when `duration` is not finite. An expired link is written retired.
nlohmann::json toJson(const PresignedURLRecord& record);

} // namespace ferrowyn
