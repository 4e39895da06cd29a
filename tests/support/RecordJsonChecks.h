#pragma once

// The checks every stored record's JSON form passes, over a table of records: each case names its
// record, a full JSON form, its required and optional keys and a round trip (decode, then encode).

#include "core/JsonCoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ferrowyn::test {

struct RecordCase {
    const char* name;
    core::json::Json full;
    std::vector<const char*> required;
    std::vector<const char*> optional;
    std::function<core::json::Json(const core::json::Json&)> roundTrip;
};

// A value of another JSON type than the given one.
inline core::json::Json wrongTypeFor(const core::json::Json& value) {
    if (value.is_string())
        return 12;
    return "text";
}

// The full form reads back as written, each field under its own name and no other key.
inline void expectFullRoundTrip(const std::vector<RecordCase>& cases) {
    for (const auto& c : cases) {
        const core::json::Json written = c.roundTrip(c.full);
        EXPECT_TRUE(written == c.full) << c.name;
        EXPECT_EQ(written.size(), c.required.size() + c.optional.size()) << c.name;
    }
}

// A required key missing, null or of another type fails the whole record.
inline void expectRequiredKeysFail(const std::vector<RecordCase>& cases) {
    using core::json::DecodingError;
    for (const auto& c : cases)
        for (const char* key : c.required) {
            auto missing = c.full;
            missing.erase(key);
            EXPECT_THROW(c.roundTrip(missing), DecodingError) << c.name << " without " << key;
            auto null = c.full;
            null[key] = nullptr;
            EXPECT_THROW(c.roundTrip(null), DecodingError) << c.name << " with null " << key;
            auto mistyped = c.full;
            mistyped[key] = wrongTypeFor(c.full[key]);
            EXPECT_THROW(c.roundTrip(mistyped), DecodingError) << c.name << " with mistyped " << key;
        }
}

// An optional key may be missing or null (and is then left out when written); of another type it fails.
inline void expectOptionalKeysMayBeMissing(const std::vector<RecordCase>& cases) {
    for (const auto& c : cases)
        for (const char* key : c.optional) {
            auto expected = c.full;
            expected.erase(key);
            auto null = c.full;
            null[key] = nullptr;
            EXPECT_TRUE(c.roundTrip(expected) == expected) << c.name << " without " << key;
            EXPECT_TRUE(c.roundTrip(null) == expected) << c.name << " with null " << key;
            auto mistyped = c.full;
            mistyped[key] = wrongTypeFor(c.full[key]);
            EXPECT_THROW(c.roundTrip(mistyped), core::json::DecodingError) << c.name << " with mistyped " << key;
        }
}

// Keys the record does not know (`unknownKey`, one a later version might write, and a nested one) are
// ignored; a form that is no JSON object fails.
inline void expectUnknownKeysIgnored(const std::vector<RecordCase>& cases, const core::json::Json& unknownKey) {
    for (const auto& c : cases) {
        auto extra = c.full;
        extra.update(unknownKey);
        extra["future"] = {{"nested", true}};
        EXPECT_TRUE(c.roundTrip(extra) == c.full) << c.name;
        EXPECT_THROW(c.roundTrip(core::json::Json::array()), core::json::DecodingError) << c.name;
        EXPECT_THROW(c.roundTrip(core::json::Json("text")), core::json::DecodingError) << c.name;
    }
}

} // namespace ferrowyn::test
