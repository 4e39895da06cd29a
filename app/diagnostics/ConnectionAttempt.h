#pragma once

#include "core/Uuid.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

// One step line of a connection attempt.
struct ConnectionLogEntry {
    enum class LogStatus { info, success, warning, error };

    core::Uuid id{};
    std::chrono::system_clock::time_point timestamp{};
    std::string step{};
    LogStatus status = LogStatus::info;
    std::optional<std::string> details{};

    bool operator==(const ConnectionLogEntry&) const = default;

    // "info", "success", "warning", "error".
    static std::string_view rawValue(LogStatus status);
    static std::optional<LogStatus> statusFromRawValue(std::string_view text);

    // Throws core::json::DecodingError, also for a status outside the four.
    static ConnectionLogEntry fromJson(const nlohmann::json& object);
};

// One request captured during an attempt and its response. Signing values are masked by the writer.
struct ConnectionLogRequest {
    core::Uuid id{};
    std::chrono::system_clock::time_point timestamp{};
    std::string operation{}; // "List buckets", "Validate bucket", ...
    std::string method{};
    std::string path{};
    std::map<std::string, std::string> requestHeaders{};
    std::optional<std::string> requestBody{};
    std::optional<int> responseStatusCode{};
    std::map<std::string, std::string> responseHeaders{};
    std::optional<std::string> responseBody{};
    std::optional<std::string> errorCode{};    // S3 error code, or "URLError.<code>" for a transport failure
    std::optional<std::string> errorMessage{}; // the server's or the transport's message
    std::optional<double> duration{};          // seconds

    bool operator==(const ConnectionLogRequest&) const = default;

    static ConnectionLogRequest fromJson(const nlohmann::json& object);
};

// One connection check: its step lines and captured requests. Equal (and hashed) by id alone.
struct ConnectionAttempt {
    core::Uuid id{};
    std::chrono::system_clock::time_point timestamp{};
    std::string connectionName{};
    std::string provider{};
    std::optional<std::string> endpoint{};
    std::string region{};
    std::vector<ConnectionLogEntry> logs{};
    std::vector<ConnectionLogRequest> requests{};
    std::optional<bool> isSuccessful{}; // absent while the attempt runs

    bool operator==(const ConnectionAttempt& other) const { return id == other.id; }

    bool isRunning() const { return !isSuccessful.has_value(); }

    // A missing or null "requests" reads as no requests; every other field but the optionals is required.
    static ConnectionAttempt fromJson(const nlohmann::json& object);
};

nlohmann::json toJson(const ConnectionLogEntry& value);
nlohmann::json toJson(const ConnectionLogRequest& value);
nlohmann::json toJson(const ConnectionAttempt& value);

} // namespace ferrowyn

template <> struct std::hash<ferrowyn::ConnectionAttempt> {
    std::size_t operator()(const ferrowyn::ConnectionAttempt& value) const noexcept {
        return std::hash<ferrowyn::core::Uuid>{}(value.id);
    }
};
template <> struct std::hash<ferrowyn::ConnectionLogEntry> {
    std::size_t operator()(const ferrowyn::ConnectionLogEntry& value) const noexcept;
};
template <> struct std::hash<ferrowyn::ConnectionLogRequest> {
    std::size_t operator()(const ferrowyn::ConnectionLogRequest& value) const noexcept;
};
