#pragma once

#include "core/Uuid.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowyn {

// One failed S3 request of the storage service, as the connection log keeps it.
struct S3RequestFailureRecord {
    core::Uuid id{};
    std::chrono::system_clock::time_point timestamp{};
    std::string endpointKey{}; // ConnectionLogManager::endpointKey of the connection
    std::string operation{};   // "listObjects", the operation's name without its argument labels
    std::optional<std::string> errorCode{};
    std::optional<int> httpStatus{};
    std::optional<std::string> requestID{};
    std::optional<std::string> server{};
    std::optional<std::string> message{};

    bool operator==(const S3RequestFailureRecord&) const = default;

    // "<endpoint with scheme, lower-cased>|<region lower-cased>", or "aws|<region>" with no endpoint.
    static std::string endpointKeyOf(std::optional<std::string_view> endpoint, std::string_view region);

    // Keys are the field names; the date is seconds since 2001-01-01 UTC, the id upper-case text.
    // Throws core::json::DecodingError.
    static S3RequestFailureRecord fromJson(const nlohmann::json& object);
};

nlohmann::json toJson(const S3RequestFailureRecord& value);

} // namespace ferrowyn

template <> struct std::hash<ferrowyn::S3RequestFailureRecord> {
    std::size_t operator()(const ferrowyn::S3RequestFailureRecord& value) const noexcept;
};
