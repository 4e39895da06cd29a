#include "app/model/S3RequestFailureRecord.h"

#include "core/JsonCoding.h"
#include "core/S3Endpoint.h"

#include <QString>

#include <limits>

namespace ferrowyn {

namespace json = core::json;

std::string S3RequestFailureRecord::endpointKeyOf(std::optional<std::string_view> endpoint,
                                                  std::string_view region) {
    const std::optional<std::string> normalized = core::S3Endpoint::normalized(endpoint);
    const QString host = normalized ? QString::fromStdString(*normalized).toLower() : QStringLiteral("aws");
    const QString regionPart =
        QString::fromUtf8(region.data(), static_cast<qsizetype>(region.size())).toLower();
    return (host + QLatin1Char('|') + regionPart).toStdString();
}

nlohmann::json toJson(const S3RequestFailureRecord& value) {
    json::Json object = json::Json::object();
    object["id"] = json::encodeUuid(value.id);
    object["timestamp"] = json::encodeDate(value.timestamp);
    object["endpointKey"] = value.endpointKey;
    object["operation"] = value.operation;
    json::putOptional(object, "errorCode", value.errorCode);
    json::putOptional(object, "httpStatus", value.httpStatus);
    json::putOptional(object, "requestID", value.requestID);
    json::putOptional(object, "server", value.server);
    json::putOptional(object, "message", value.message);
    return object;
}

S3RequestFailureRecord S3RequestFailureRecord::fromJson(const nlohmann::json& object) {
    json::requireObject(object, "S3RequestFailureRecord");
    std::optional<int> httpStatus;
    if (const auto status = json::optionalInt64(object, "httpStatus")) {
        if (*status < std::numeric_limits<int>::min() || *status > std::numeric_limits<int>::max())
            throw json::DecodingError("httpStatus is out of range");
        httpStatus = static_cast<int>(*status);
    }
    return S3RequestFailureRecord{
        .id = json::requireUuid(object, "id"),
        .timestamp = json::requireDate(object, "timestamp"),
        .endpointKey = json::requireString(object, "endpointKey"),
        .operation = json::requireString(object, "operation"),
        .errorCode = json::optionalString(object, "errorCode"),
        .httpStatus = httpStatus,
        .requestID = json::optionalString(object, "requestID"),
        .server = json::optionalString(object, "server"),
        .message = json::optionalString(object, "message"),
    };
}

} // namespace ferrowyn

std::size_t std::hash<ferrowyn::S3RequestFailureRecord>::operator()(
    const ferrowyn::S3RequestFailureRecord& value) const noexcept {
    std::size_t h = std::hash<ferrowyn::core::Uuid>{}(value.id);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    const auto text = [&mix](const std::optional<std::string>& s) {
        mix(s ? 1 : 0);
        if (s)
            mix(std::hash<std::string>{}(*s));
    };
    mix(std::hash<std::int64_t>{}(value.timestamp.time_since_epoch().count()));
    mix(std::hash<std::string>{}(value.endpointKey));
    mix(std::hash<std::string>{}(value.operation));
    text(value.errorCode);
    mix(value.httpStatus ? 1 : 0);
    if (value.httpStatus)
        mix(std::hash<int>{}(*value.httpStatus));
    text(value.requestID);
    text(value.server);
    text(value.message);
    return h;
}
