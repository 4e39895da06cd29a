#pragma once

// Values that hold secrets print with those secrets replaced, so a failing assertion never puts a
// secret access key or session token into the test output.

#include "core/QuickConnectPayload.h"
#include "core/S3Credentials.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn::core {

namespace testprint {

inline void text(std::ostream& os, const char* key, const std::optional<std::string>& value) {
    os << key << '=';
    if (value)
        os << '"' << *value << '"';
    else
        os << "absent";
    os << ' ';
}

inline void secret(std::ostream& os, const char* key, const std::optional<std::string>& value) {
    os << key << '=' << (value ? "<redacted>" : "absent") << ' ';
}

inline void list(std::ostream& os, const std::optional<std::vector<std::string>>& value) {
    os << "bucketNames=";
    if (!value) {
        os << "absent";
        return;
    }
    os << '[';
    for (const auto& item : *value)
        os << '"' << item << "\",";
    os << ']';
}

} // namespace testprint

inline void PrintTo(const S3Credentials& c, std::ostream* os) {
    *os << "S3Credentials{";
    testprint::text(*os, "accessKeyId", c.accessKeyId);
    testprint::secret(*os, "secretAccessKey", c.secretAccessKey);
    testprint::secret(*os, "sessionToken", c.sessionToken);
    testprint::text(*os, "region", c.region);
    testprint::text(*os, "endpoint", c.endpoint);
    testprint::text(*os, "profileName", c.profileName);
    testprint::list(*os, c.bucketNames);
    *os << '}';
}

inline void PrintTo(const QuickConnectPayload& p, std::ostream* os) {
    *os << "QuickConnectPayload{version=" << p.version << ' ';
    testprint::text(*os, "type", p.type);
    testprint::text(*os, "name", p.name);
    testprint::text(*os, "providerName", p.providerName);
    *os << ' ';
    PrintTo(p.credentials(), os);
    *os << '}';
}

} // namespace ferrowyn::core

namespace ferrowyn::test {

// Replaces every occurrence of each secret with a marker.
inline std::string redacted(std::string text, std::initializer_list<std::string_view> secrets) {
    for (auto secret : secrets) {
        if (secret.empty())
            continue;
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
            text.replace(at, secret.size(), "<redacted>");
    }
    return text;
}

// Byte-for-byte comparison whose failure message shows both texts with the secrets replaced.
inline ::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected,
                                            std::initializer_list<std::string_view> secrets) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  actual:   " << redacted(actual, secrets)
                                         << "\n  expected: " << redacted(expected, secrets);
}

// Whether a text holds none of the secrets; the failure names no secret.
inline ::testing::AssertionResult holdsNoSecret(std::string_view text,
                                                std::initializer_list<std::string_view> secrets) {
    for (auto secret : secrets)
        if (!secret.empty() && text.find(secret) != std::string_view::npos)
            return ::testing::AssertionFailure() << "a text holds a secret (text not shown)";
    return ::testing::AssertionSuccess();
}

} // namespace ferrowyn::test
