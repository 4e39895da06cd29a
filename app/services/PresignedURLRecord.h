#pragma once

#include "core/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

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

// Throws SettingsEncodingError when `duration` is not finite. An expired link is written retired.
nlohmann::json toJson(const PresignedURLRecord& record);

} // namespace ferrowyn
