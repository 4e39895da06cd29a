#include "app/services/PresignedURLRecord.h"

#include "core/JsonCoding.h"
#include "core/ModelValueSupport.h"

#include <cmath>

namespace ferrowyn {

namespace json = core::json;
using core::valuesupport::equalTexts;

bool PresignedURLRecord::operator==(const PresignedURLRecord& other) const {
    return id == other.id && core::canonicallyEqual(url, other.url) &&
           core::canonicallyEqual(fileName, other.fileName) && equalTexts(bucketName, other.bucketName) &&
           equalTexts(key, other.key) && equalTexts(connectionName, other.connectionName) &&
           createdAt == other.createdAt && expirationDate == other.expirationDate &&
           duration == other.duration;
}

PresignedURLRecord PresignedURLRecord::fromJson(const nlohmann::json& object) {
    json::requireObject(object, "shared link");
    PresignedURLRecord r;
    r.id = json::requireUuid(object, "id");
    r.url = json::requireString(object, "url");
    r.fileName = json::requireString(object, "fileName");
    r.bucketName = json::optionalString(object, "bucketName");
    r.key = json::optionalString(object, "key");
    r.connectionName = json::optionalString(object, "connectionName");
    r.createdAt = json::requireDate(object, "createdAt");
    r.expirationDate = json::requireDate(object, "expirationDate");
    r.duration = json::requireNumber(object, "duration");
    return r;
}

bool retireExpiredCredential(PresignedURLRecord& record, std::chrono::system_clock::time_point now) {
    if (record.expirationDate > now)
        return false;
    const std::size_t query = record.url.find_first_of("?#");
    if (query == std::string::npos)
        return false;
    record.url.erase(query);
    return true;
}

nlohmann::json toJson(const PresignedURLRecord& record) {
    // JSON has no form for these; writing null would make the whole settings document unreadable.
    if (!std::isfinite(record.duration))
        throw SettingsEncodingError("a shared link's duration is not a finite number");
    PresignedURLRecord written = record;
    retireExpiredCredential(written, std::chrono::system_clock::now());
    json::Json object = json::Json::object();
    object["id"] = json::encodeUuid(record.id);
    object["url"] = written.url;
    object["fileName"] = record.fileName;
    json::putOptional(object, "bucketName", record.bucketName);
    json::putOptional(object, "key", record.key);
    json::putOptional(object, "connectionName", record.connectionName);
    object["createdAt"] = json::encodeDate(record.createdAt);
    object["expirationDate"] = json::encodeDate(record.expirationDate);
    object["duration"] = record.duration;
    return object;
}

} // namespace ferrowyn
