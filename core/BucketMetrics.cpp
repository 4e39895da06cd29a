#include "core/BucketMetrics.h"

#include "core/ByteCountFormat.h"
#include "core/JsonCoding.h"

#include <limits>

namespace ferrowyn::core {

BucketMetrics BucketMetrics::fromJson(const nlohmann::json& object) {
    json::requireObject(object, "bucket metrics");
    BucketMetrics m;
    m.totalObjects = json::requireInt64(object, "totalObjects");
    m.totalSize = json::requireInt64(object, "totalSize");
    m.computedAt = json::requireDate(object, "computedAt");
    m.lastModifiedAt = json::optionalDate(object, "lastModifiedAt");
    return m;
}

nlohmann::json toJson(const BucketMetrics& metrics) {
    json::Json object = json::Json::object();
    object["totalObjects"] = metrics.totalObjects;
    object["totalSize"] = metrics.totalSize;
    object["computedAt"] = json::encodeDate(metrics.computedAt);
    json::putOptionalDate(object, "lastModifiedAt", metrics.lastModifiedAt);
    return object;
}

bool BucketMetrics::isFresh(double maxAgeSeconds) const {
    return isFresh(maxAgeSeconds, std::chrono::system_clock::now());
}

bool BucketMetrics::isFresh(double maxAgeSeconds, std::chrono::system_clock::time_point now) const {
    // A date read from a file may lie anywhere in the clock's range: subtract without overflowing.
    using Clock = std::chrono::system_clock;
    double age;
    Clock::rep ticks;
    if (__builtin_sub_overflow(now.time_since_epoch().count(), computedAt.time_since_epoch().count(), &ticks))
        age = now > computedAt ? std::numeric_limits<double>::infinity()
                               : -std::numeric_limits<double>::infinity();
    else
        age = std::chrono::duration_cast<std::chrono::duration<double>>(Clock::duration(ticks)).count();
    return age <= maxAgeSeconds; // false for NaN
}

std::string BucketMetrics::formattedObjectCount() const {
    return formatDecimalCount(totalObjects);
}

std::string BucketMetrics::formattedTotalSize() const {
    return formatByteCount(totalSize);
}

std::string BucketMetrics::summaryText() const {
    return formattedObjectCount() + (totalObjects == 1 ? " item \u00B7 " : " items \u00B7 ") + formattedTotalSize();
}

} // namespace ferrowyn::core
