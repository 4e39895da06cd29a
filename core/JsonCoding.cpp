#include "core/JsonCoding.h"

#include <cmath>
#include <cstdint>

namespace ferrowyn::core::json {

// Whole seconds and the fraction are converted apart, the fraction rounded to the clock's tick, so a
// number read and written again is the same number (converting the tick count through one double
// loses up to a few hundred nanoseconds each way).
static_assert(Date::period::num == 1);
namespace {
constexpr std::int64_t ticksPerSecond = Date::period::den;
constexpr auto referenceOffsetSeconds = static_cast<std::int64_t>(referenceDateOffset);
// Whole seconds since the Unix epoch that the clock can hold, with room for the fraction.
constexpr std::int64_t maxClockSeconds = INT64_MAX / ticksPerSecond - 1;

bool representableDate(double seconds) {
    return std::fabs(seconds + referenceDateOffset) <= static_cast<double>(maxClockSeconds);
}
} // namespace

double secondsSinceReferenceDate(Date date) {
    const auto ticks = date.time_since_epoch().count();
    const auto wholeSinceUnix = ticks / ticksPerSecond; // toward zero: no overflow near the clock's limits
    const auto rest = ticks % ticksPerSecond;
    return static_cast<double>(wholeSinceUnix - referenceOffsetSeconds) +
           static_cast<double>(rest) / static_cast<double>(ticksPerSecond);
}

// Values the clock cannot hold saturate at its limits; the readers reject them before they get here.
Date dateFromReferenceSeconds(double seconds) {
    if (std::isnan(seconds))
        return Date{};
    if (!representableDate(seconds))
        return seconds > 0 ? Date::max() : Date::min();
    const double whole = std::trunc(seconds);
    const auto fractionTicks = std::llround((seconds - whole) * static_cast<double>(ticksPerSecond));
    const auto wholeSinceUnix = static_cast<std::int64_t>(whole) + referenceOffsetSeconds;
    return Date(Date::duration(wholeSinceUnix * ticksPerSecond + fractionTicks));
}

void requireObject(const Json& value, const char* what) {
    if (!value.is_object())
        throw DecodingError(std::string(what) + ": expected a JSON object");
}

const Json& requireKey(const Json& object, const char* key) {
    requireObject(object, key);
    auto it = object.find(key);
    if (it == object.end())
        throw DecodingError(std::string("missing key \"") + key + "\"");
    if (it->is_null())
        throw DecodingError(std::string("null value for required key \"") + key + "\"");
    return *it;
}

namespace {
const Json* present(const Json& object, const char* key) {
    requireObject(object, key);
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw DecodingError(std::string("key \"") + key + "\" is not " + expected);
}

std::string asString(const Json& v, const char* key) {
    if (!v.is_string())
        wrongType(key, "a string");
    return v.get<std::string>();
}
bool asBool(const Json& v, const char* key) {
    if (!v.is_boolean())
        wrongType(key, "a Boolean");
    return v.get<bool>();
}
double asNumber(const Json& v, const char* key) {
    if (!v.is_number())
        wrongType(key, "a number");
    double d = v.get<double>();
    if (!std::isfinite(d))
        wrongType(key, "a finite number");
    return d;
}
std::int64_t asInt64(const Json& v, const char* key) {
    // The parser keeps integers above the signed range as unsigned; reading those as signed would wrap.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        wrongType(key, "a whole number within the signed 64-bit range");
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    wrongType(key, "a whole number");
}
} // namespace

bool isWholeNumber(const Json& value, std::int64_t number) {
    if (value.is_number_unsigned())
        return number >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(number);
    return value.is_number_integer() && value.get<std::int64_t>() == number;
}

namespace {

Date asDate(const Json& v, const char* key) {
    const double seconds = asNumber(v, key);
    if (!representableDate(seconds))
        wrongType(key, "a date within the clock's range");
    return dateFromReferenceSeconds(seconds);
}
Uuid asUuid(const Json& v, const char* key) {
    auto parsed = Uuid::parse(asString(v, key));
    if (!parsed)
        wrongType(key, "a valid UUID");
    return *parsed;
}
} // namespace

std::string requireString(const Json& o, const char* key) { return asString(requireKey(o, key), key); }
bool requireBool(const Json& o, const char* key) { return asBool(requireKey(o, key), key); }
Date requireDate(const Json& o, const char* key) { return asDate(requireKey(o, key), key); }
Uuid requireUuid(const Json& o, const char* key) { return asUuid(requireKey(o, key), key); }
double requireNumber(const Json& o, const char* key) { return asNumber(requireKey(o, key), key); }
std::int64_t requireInt64(const Json& o, const char* key) { return asInt64(requireKey(o, key), key); }

std::optional<std::string> optionalString(const Json& o, const char* key) {
    const Json* v = present(o, key);
    return v ? std::optional(asString(*v, key)) : std::nullopt;
}
std::optional<bool> optionalBool(const Json& o, const char* key) {
    const Json* v = present(o, key);
    return v ? std::optional(asBool(*v, key)) : std::nullopt;
}
std::optional<Date> optionalDate(const Json& o, const char* key) {
    const Json* v = present(o, key);
    return v ? std::optional(asDate(*v, key)) : std::nullopt;
}
std::optional<Uuid> optionalUuid(const Json& o, const char* key) {
    const Json* v = present(o, key);
    return v ? std::optional(asUuid(*v, key)) : std::nullopt;
}
std::optional<double> optionalNumber(const Json& o, const char* key) {
    const Json* v = present(o, key);
    return v ? std::optional(asNumber(*v, key)) : std::nullopt;
}
std::optional<std::int64_t> optionalInt64(const Json& o, const char* key) {
    const Json* v = present(o, key);
    return v ? std::optional(asInt64(*v, key)) : std::nullopt;
}
std::optional<std::vector<std::string>> optionalStringList(const Json& o, const char* key) {
    const Json* v = present(o, key);
    if (!v)
        return std::nullopt;
    if (!v->is_array())
        wrongType(key, "an array of strings");
    std::vector<std::string> out;
    for (const auto& item : *v)
        out.push_back(asString(item, key));
    return out;
}

Json encodeDate(Date date) { return secondsSinceReferenceDate(date); }
Json encodeUuid(const Uuid& id) { return id.toString(); }

void putOptionalDate(Json& object, const char* key, const std::optional<Date>& value) {
    if (value)
        object[key] = encodeDate(*value);
}

} // namespace ferrowyn::core::json
