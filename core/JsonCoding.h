#pragma once

#include "core/Uuid.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The JSON forms of stored records: keys are field names; a date is seconds (with fraction) since
// 2001-01-01 00:00:00 UTC; a UUID is its canonical text (upper case when written, either case read);
// an absent optional is left out, and a missing key or null reads as absent; unknown keys are ignored.
namespace ferrowyn::core::json {

using Json = nlohmann::json;
using Date = std::chrono::system_clock::time_point;

// A record that does not decode: a required key missing or null, a wrong type, a bad UUID.
class DecodingError : public std::runtime_error {
public:
    explicit DecodingError(const std::string& what) : std::runtime_error(what) {}
};

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr double referenceDateOffset = 978307200.0;

double secondsSinceReferenceDate(Date date);
Date dateFromReferenceSeconds(double seconds);

const Json& requireKey(const Json& object, const char* key);
std::string requireString(const Json& object, const char* key);
bool requireBool(const Json& object, const char* key);
Date requireDate(const Json& object, const char* key);
Uuid requireUuid(const Json& object, const char* key);
double requireNumber(const Json& object, const char* key);
std::int64_t requireInt64(const Json& object, const char* key);

std::optional<std::string> optionalString(const Json& object, const char* key);
std::optional<bool> optionalBool(const Json& object, const char* key);
std::optional<Date> optionalDate(const Json& object, const char* key);
std::optional<Uuid> optionalUuid(const Json& object, const char* key);
std::optional<double> optionalNumber(const Json& object, const char* key);
std::optional<std::int64_t> optionalInt64(const Json& object, const char* key);
std::optional<std::vector<std::string>> optionalStringList(const Json& object, const char* key);

void requireObject(const Json& value, const char* what);
// Whether the value is a JSON integer equal to `number`, compared whole: a reading as int would wrap
// 4294967298 to 2. A fraction (2.0, 2.5) is no integer.
bool isWholeNumber(const Json& value, std::int64_t number);

Json encodeDate(Date date);
Json encodeUuid(const Uuid& id);

template <typename T> void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value)
        object[key] = *value;
}
void putOptionalDate(Json& object, const char* key, const std::optional<Date>& value);

} // namespace ferrowyn::core::json
