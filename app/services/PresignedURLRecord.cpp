#include "app/services/PresignedURLRecord.h"

#include "core/JsonCoding.h"
#include "core/ModelValueSupport.h"

#include <algorithm>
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

std::optional<std::string> linkQueryValue(const std::string& url, std::string_view name) {
    const std::size_t query = url.find('?');
    if (query == std::string::npos)
        return std::nullopt;
    const std::size_t end = std::min(url.find('#', query), url.size());
    for (std::size_t at = query + 1; at < end;) {
        std::size_t next = url.find('&', at);
        if (next == std::string::npos || next > end)
            next = end;
        const std::string_view item = std::string_view(url).substr(at, next - at);
        if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=')
            return std::string(item.substr(name.size() + 1));
        at = next + 1;
    }
    return std::nullopt;
}

std::optional<std::string> sessionTokenOf(const std::string& url) {
    std::optional<std::string> token = linkQueryValue(url, "X-Amz-Security-Token");
    if (token && token->empty())
        return std::nullopt;
    return token;
}

std::optional<std::vector<std::string>> retiredSessionTokens(const nlohmann::json& storedLinks,
                                                             std::chrono::system_clock::time_point now) {
    if (!storedLinks.is_array())
        return std::nullopt;
    std::vector<std::string> tokens;
    for (const auto& record : storedLinks) {
        const auto url = record.is_object() ? record.find("url") : record.end();
        if (!record.is_object() || url == record.end() || !url->is_string())
            continue; // no link, no token
        bool retired = false;
        try {
            PresignedURLRecord::fromJson(record);
            retired = json::requireDate(record, "expirationDate") <= now;
        } catch (const json::DecodingError&) {
            retired = true;
        }
        if (!retired)
            continue;
        if (std::optional<std::string> token = sessionTokenOf(url->get<std::string>()))
            tokens.push_back(std::move(*token));
    }
    return tokens;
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
