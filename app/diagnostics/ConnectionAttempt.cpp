/*
 * Converts connection attempts, their step entries and their captured requests to JSON and back,
 * and hashes entries and requests. Writing builds each object key by key and nests entries and
 * requests as arrays inside the attempt. Reading goes the same way down: each fromJson first
 * checks that it holds an object, then pulls typed fields through the json helpers, and a
 * DecodingError from a nested item ends the reading of the whole attempt. Key names are spelled
 * once in toJson and once in fromJson, so a renamed key must change in both. The hash functions
 * mix the members in a fixed order.
 */
#include "app/diagnostics/ConnectionAttempt.h"

#include "core/JsonCoding.h"

#include <limits>

namespace ferrowyn {

namespace json = core::json;

namespace {

// Starts from an explicit object so that an empty map is written as {} and not as null, which
// requireHeaders would refuse.
json::Json encodeHeaders(const std::map<std::string, std::string>& headers) {
    json::Json object = json::Json::object();
    for (const auto& [name, value] : headers)
        object[name] = value;
    return object;
}

// Reads a mandatory header map. An empty object is accepted, but one value that is a number, null
// or a nested object rejects the whole map, so no header is dropped silently.
std::map<std::string, std::string> requireHeaders(const json::Json& object, const char* key) {
    const json::Json& value = json::requireKey(object, key);
    if (!value.is_object())
        throw json::DecodingError(std::string(key) + " is not an object");
    std::map<std::string, std::string> headers;
    for (const auto& [name, text] : value.items()) {
        if (!text.is_string())
            throw json::DecodingError(std::string(key) + " holds a value that is not text");
        headers.emplace(name, text.get<std::string>());
    }
    return headers;
}

// Reads through 64 bits and narrows only after a range check. A stored 3000000000 therefore throws
// instead of wrapping into some other status code, while an absent value stays absent.
std::optional<int> optionalInt(const json::Json& object, const char* key) {
    const auto value = json::optionalInt64(object, key);
    if (!value)
        return std::nullopt;
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        throw json::DecodingError(std::string(key) + " is out of range");
    return static_cast<int>(*value);
}

// Folds one value into the running hash. The old h takes part through its shifts, so the order of
// the calls matters and swapping two fields gives another result. The arithmetic is unsigned, so
// overflow simply wraps.
template <typename T> void mix(std::size_t& h, const T& value) {
    h ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
}

template <typename T> void mixOptional(std::size_t& h, const std::optional<T>& value) {
    // The presence flag goes in first, so an absent text and a present but empty one feed
    // different input into the hash.
    mix(h, value.has_value());
    if (value)
        mix(h, *value);
}

void mixHeaders(std::size_t& h, const std::map<std::string, std::string>& headers) {
    // Mixing the count first marks where one map ends and the next field begins. Equal maps are
    // walked in the same sorted order, so they hash equally.
    mix(h, headers.size());
    for (const auto& [name, value] : headers) {
        mix(h, name);
        mix(h, value);
    }
}

} // namespace

std::string_view ConnectionLogEntry::rawValue(LogStatus status) {
    switch (status) {
    case LogStatus::info:
        return "info";
    case LogStatus::success:
        return "success";
    case LogStatus::warning:
        return "warning";
    case LogStatus::error:
        return "error";
    }
    // Reached only by a value outside the four enumerators; it is then written as the default
    // status.
    return "info";
}

// Searches through rawValue instead of keeping a second table, so both directions share the same
// spellings. The match is exact: "success" is found, "Success" gives nullopt. A new status must be
// added to this list as well as to the switch.
std::optional<ConnectionLogEntry::LogStatus> ConnectionLogEntry::statusFromRawValue(std::string_view text) {
    for (LogStatus status : {LogStatus::info, LogStatus::success, LogStatus::warning, LogStatus::error}) {
        if (rawValue(status) == text)
            return status;
    }
    return std::nullopt;
}

json::Json toJson(const ConnectionLogEntry& value) {
    json::Json object = json::Json::object();
    object["id"] = json::encodeUuid(value.id);
    object["timestamp"] = json::encodeDate(value.timestamp);
    object["step"] = value.step;
    object["status"] = std::string(ConnectionLogEntry::rawValue(value.status));
    json::putOptional(object, "details", value.details);
    return object;
}

ConnectionLogEntry ConnectionLogEntry::fromJson(const json::Json& object) {
    json::requireObject(object, "ConnectionLogEntry");
    // The status is decoded before the entry is built because an unknown word must throw; falling
    // back to info would hide a damaged log.
    const std::string statusText = json::requireString(object, "status");
    const auto status = statusFromRawValue(statusText);
    if (!status)
        throw json::DecodingError("status is not one of info, success, warning, error");
    return ConnectionLogEntry{
        .id = json::requireUuid(object, "id"),
        .timestamp = json::requireDate(object, "timestamp"),
        .step = json::requireString(object, "step"),
        .status = *status,
        .details = json::optionalString(object, "details"),
    };
}

// The two header maps are written even when empty, since fromJson requires both keys. The fields
// that may be unset go through putOptional.
json::Json toJson(const ConnectionLogRequest& value) {
    json::Json object = json::Json::object();
    object["id"] = json::encodeUuid(value.id);
    object["timestamp"] = json::encodeDate(value.timestamp);
    object["operation"] = value.operation;
    object["method"] = value.method;
    object["path"] = value.path;
    object["requestHeaders"] = encodeHeaders(value.requestHeaders);
    json::putOptional(object, "requestBody", value.requestBody);
    json::putOptional(object, "responseStatusCode", value.responseStatusCode);
    object["responseHeaders"] = encodeHeaders(value.responseHeaders);
    json::putOptional(object, "responseBody", value.responseBody);
    json::putOptional(object, "errorCode", value.errorCode);
    json::putOptional(object, "errorMessage", value.errorMessage);
    json::putOptional(object, "duration", value.duration);
    return object;
}

ConnectionLogRequest ConnectionLogRequest::fromJson(const json::Json& object) {
    json::requireObject(object, "ConnectionLogRequest");
    // Designated initializers must follow the order in which the struct declares its members, so a
    // new field goes to the same place in both.
    return ConnectionLogRequest{
        .id = json::requireUuid(object, "id"),
        .timestamp = json::requireDate(object, "timestamp"),
        .operation = json::requireString(object, "operation"),
        .method = json::requireString(object, "method"),
        .path = json::requireString(object, "path"),
        .requestHeaders = requireHeaders(object, "requestHeaders"),
        .requestBody = json::optionalString(object, "requestBody"),
        .responseStatusCode = optionalInt(object, "responseStatusCode"),
        .responseHeaders = requireHeaders(object, "responseHeaders"),
        .responseBody = json::optionalString(object, "responseBody"),
        .errorCode = json::optionalString(object, "errorCode"),
        .errorMessage = json::optionalString(object, "errorMessage"),
        .duration = json::optionalNumber(object, "duration"),
    };
}

json::Json toJson(const ConnectionAttempt& value) {
    json::Json object = json::Json::object();
    object["id"] = json::encodeUuid(value.id);
    object["timestamp"] = json::encodeDate(value.timestamp);
    object["connectionName"] = value.connectionName;
    object["provider"] = value.provider;
    json::putOptional(object, "endpoint", value.endpoint);
    object["region"] = value.region;
    json::Json logs = json::Json::array();
    for (const ConnectionLogEntry& entry : value.logs)
        logs.push_back(toJson(entry));
    // The array is moved into the object, so logs must not be used after this line.
    object["logs"] = std::move(logs);
    json::Json requests = json::Json::array();
    for (const ConnectionLogRequest& request : value.requests)
        requests.push_back(toJson(request));
    object["requests"] = std::move(requests);
    // An unset value means that the attempt is still running, so it must not be written as false,
    // which would read back as a failure.
    json::putOptional(object, "isSuccessful", value.isSuccessful);
    return object;
}

ConnectionAttempt ConnectionAttempt::fromJson(const json::Json& object) {
    json::requireObject(object, "ConnectionAttempt");
    // The two lists are not named here, so they start empty and are filled below, after their JSON
    // types have been checked.
    ConnectionAttempt attempt{
        .id = json::requireUuid(object, "id"),
        .timestamp = json::requireDate(object, "timestamp"),
        .connectionName = json::requireString(object, "connectionName"),
        .provider = json::requireString(object, "provider"),
        .endpoint = json::optionalString(object, "endpoint"),
        .region = json::requireString(object, "region"),
        .isSuccessful = json::optionalBool(object, "isSuccessful"),
    };
    const json::Json& logs = json::requireKey(object, "logs");
    if (!logs.is_array())
        throw json::DecodingError("logs is not a list");
    for (const json::Json& entry : logs)
        attempt.logs.push_back(ConnectionLogEntry::fromJson(entry));
    // Attempts written before requests were captured have no such key.
    const auto requests = object.find("requests");
    // The end test must come first, because the iterator may be dereferenced only when the key
    // exists. A missing key and a null both leave the list empty; any other type that is not an
    // array throws.
    if (requests != object.end() && !requests->is_null()) {
        if (!requests->is_array())
            throw json::DecodingError("requests is not a list");
        for (const json::Json& request : *requests)
            attempt.requests.push_back(ConnectionLogRequest::fromJson(request));
    }
    return attempt;
}

} // namespace ferrowyn

// Covers the same members that the defaulted operator== compares. A member may be left out of the
// hash without harm, but one that equality ignores must never be mixed in, or equal entries could
// land in different buckets.
std::size_t std::hash<ferrowyn::ConnectionLogEntry>::operator()(
    const ferrowyn::ConnectionLogEntry& value) const noexcept {
    std::size_t h = std::hash<ferrowyn::core::Uuid>{}(value.id);
    ferrowyn::mix(h, value.timestamp.time_since_epoch().count());
    ferrowyn::mix(h, value.step);
    ferrowyn::mix(h, static_cast<int>(value.status));
    ferrowyn::mixOptional(h, value.details);
    return h;
}

// Both header maps and the optional fields are mixed with their size or presence, so moving a
// value from one field to a neighbour changes the input to the hash.
std::size_t std::hash<ferrowyn::ConnectionLogRequest>::operator()(
    const ferrowyn::ConnectionLogRequest& value) const noexcept {
    std::size_t h = std::hash<ferrowyn::core::Uuid>{}(value.id);
    ferrowyn::mix(h, value.timestamp.time_since_epoch().count());
    ferrowyn::mix(h, value.operation);
    ferrowyn::mix(h, value.method);
    ferrowyn::mix(h, value.path);
    ferrowyn::mixHeaders(h, value.requestHeaders);
    ferrowyn::mixOptional(h, value.requestBody);
    ferrowyn::mixOptional(h, value.responseStatusCode);
    ferrowyn::mixHeaders(h, value.responseHeaders);
    ferrowyn::mixOptional(h, value.responseBody);
    ferrowyn::mixOptional(h, value.errorCode);
    ferrowyn::mixOptional(h, value.errorMessage);
    ferrowyn::mixOptional(h, value.duration);
    return h;
}
