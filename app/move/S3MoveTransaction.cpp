#include "app/move/S3MoveTransaction.h"

#include "core/JsonCoding.h"

#include <array>
#include <utility>

namespace ferrowyn {

namespace json = core::json;

namespace {

constexpr std::array<std::pair<S3MovePhase, std::string_view>, 7> phaseNames{{
    {S3MovePhase::backingUp, "backingUp"},
    {S3MovePhase::copying, "copying"},
    {S3MovePhase::verifying, "verifying"},
    {S3MovePhase::deletingSources, "deletingSources"},
    {S3MovePhase::cleaningUp, "cleaningUp"},
    {S3MovePhase::rollingBack, "rollingBack"},
    {S3MovePhase::recoveryPending, "recoveryPending"},
}};

json::Json snapshotJson(const S3MoveObjectSnapshot& snapshot) {
    json::Json object = json::Json::object();
    json::putOptional(object, "eTag", snapshot.eTag);
    object["isFolder"] = snapshot.isFolder;
    object["key"] = snapshot.key;
    object["size"] = snapshot.size;
    return object;
}

S3MoveObjectSnapshot snapshotFrom(const json::Json& object) {
    json::requireObject(object, "snapshot");
    return S3MoveObjectSnapshot{json::requireString(object, "key"), json::requireInt64(object, "size"),
                                json::optionalString(object, "eTag"), json::requireBool(object, "isFolder")};
}

json::Json planJson(const S3MovePlan& plan) {
    json::Json entries = json::Json::array();
    for (const S3MoveEntry& entry : plan.entries) {
        json::Json object = json::Json::object();
        json::putOptional(object, "backupKey", entry.backupKey);
        if (entry.destination)
            object["destination"] = snapshotJson(*entry.destination);
        object["destinationKey"] = entry.destinationKey;
        object["source"] = snapshotJson(entry.source);
        entries.push_back(std::move(object));
    }
    return json::Json{{"bucket", plan.bucket}, {"entries", std::move(entries)}, {"id", json::encodeUuid(plan.id)}};
}

S3MovePlan planFrom(const json::Json& object) {
    json::requireObject(object, "plan");
    S3MovePlan plan{json::requireUuid(object, "id"), json::requireString(object, "bucket"), {}};
    const json::Json& entries = json::requireKey(object, "entries");
    if (!entries.is_array())
        throw json::DecodingError("plan entries are not a list");
    for (const json::Json& entry : entries) {
        json::requireObject(entry, "entry");
        S3MoveEntry decoded{snapshotFrom(json::requireKey(entry, "source")),
                            json::requireString(entry, "destinationKey"), std::nullopt,
                            json::optionalString(entry, "backupKey")};
        if (const auto it = entry.find("destination"); it != entry.end() && !it->is_null())
            decoded.destination = snapshotFrom(*it);
        plan.entries.push_back(std::move(decoded));
    }
    return plan;
}

json::Json setJson(const std::set<std::string>& keys) {
    json::Json list = json::Json::array();
    for (const std::string& key : keys)
        list.push_back(key);
    return list;
}

std::set<std::string> setFrom(const json::Json& object, const char* key, bool required) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required)
            throw json::DecodingError(std::string("missing ") + key);
        return {};
    }
    if (!it->is_array())
        throw json::DecodingError(std::string(key) + " is not a list");
    std::set<std::string> keys;
    for (const json::Json& value : *it) {
        if (!value.is_string())
            throw json::DecodingError(std::string(key) + " holds a value that is not a string");
        keys.insert(value.get<std::string>());
    }
    return keys;
}

std::map<std::string, std::string> mapFrom(const json::Json& object, const char* key, bool required) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required)
            throw json::DecodingError(std::string("missing ") + key);
        return {};
    }
    if (!it->is_object())
        throw json::DecodingError(std::string(key) + " is not an object");
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : it->items()) {
        if (!value.is_string())
            throw json::DecodingError(std::string(key) + " holds a value that is not a string");
        values.emplace(name, value.get<std::string>());
    }
    return values;
}

} // namespace

std::string_view toString(S3MovePhase phase) {
    for (const auto& [value, name] : phaseNames)
        if (value == phase)
            return name;
    return "backingUp";
}

std::optional<S3MovePhase> movePhaseFromString(std::string_view text) {
    for (const auto& [value, name] : phaseNames)
        if (name == text)
            return value;
    return std::nullopt;
}

nlohmann::json S3MoveTransaction::toJson() const {
    // nlohmann's object keeps its keys sorted, so the written record is in key order.
    return json::Json{{"backupETags", backupETags},
                      {"backupIntentKeys", setJson(backupIntentKeys)},
                      {"connectionID", json::encodeUuid(connectionID)},
                      {"copiedDestinationETags", copiedDestinationETags},
                      {"copyIntentKeys", setJson(copyIntentKeys)},
                      {"createdAt", json::encodeDate(createdAt)},
                      {"deleteIntentKeys", setJson(deleteIntentKeys)},
                      {"deletedSourceKeys", setJson(deletedSourceKeys)},
                      {"phase", std::string(toString(phase))},
                      {"plan", planJson(plan)},
                      {"restoredDestinationKeys", setJson(restoredDestinationKeys)},
                      {"restoredSourceETags", restoredSourceETags}};
}

S3MoveTransaction S3MoveTransaction::fromJson(const nlohmann::json& value) {
    json::requireObject(value, "move transaction");
    S3MoveTransaction transaction;
    transaction.connectionID = json::requireUuid(value, "connectionID");
    transaction.plan = planFrom(json::requireKey(value, "plan"));
    const std::string phase = json::requireString(value, "phase");
    const std::optional<S3MovePhase> decoded = movePhaseFromString(phase);
    if (!decoded)
        throw json::DecodingError("unknown move phase " + phase);
    transaction.phase = *decoded;
    transaction.backupETags = mapFrom(value, "backupETags", true);
    transaction.copiedDestinationETags = mapFrom(value, "copiedDestinationETags", true);
    transaction.deletedSourceKeys = setFrom(value, "deletedSourceKeys", true);
    // Seconds as a double carry about a microsecond of noise; records are stamped in whole milliseconds.
    transaction.createdAt = std::chrono::round<std::chrono::milliseconds>(json::requireDate(value, "createdAt"));
    transaction.backupIntentKeys = setFrom(value, "backupIntentKeys", false);
    transaction.copyIntentKeys = setFrom(value, "copyIntentKeys", false);
    transaction.deleteIntentKeys = setFrom(value, "deleteIntentKeys", false);
    transaction.restoredDestinationKeys = setFrom(value, "restoredDestinationKeys", false);
    transaction.restoredSourceETags = mapFrom(value, "restoredSourceETags", false);
    return transaction;
}

} // namespace ferrowyn
