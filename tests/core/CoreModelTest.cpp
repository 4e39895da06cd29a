#include "RedactedPrinters.h"

#include "core/ByteCountFormat.h"
#include "core/JsonCoding.h"
#include "core/S3Credentials.h"

#include "support/RecordJsonChecks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace ferrowyn::core;
using json::Json;

namespace {

const std::string composedName = "caf\xC3\xA9";    // é as one code point
const std::string decomposedName = "cafe\xCC\x81"; // e followed by the combining acute accent
constexpr const char* testSecret = "wJalrXUtnFEMI-test-only-secret";

S3Credentials fullCredentials() {
    return S3Credentials{"AKIDEXAMPLE",
                         testSecret,
                         "session-token-test-only",
                         "eu-west-1",
                         "https://s3.eu-west-1.amazonaws.com",
                         "work",
                         std::vector<std::string>{"b", "a"}};
}

} // namespace

// --- Byte counts and counts ---

struct ByteCountCase {
    std::int64_t bytes;
    const char* locale;
    const char* text;
};

class ByteCountFormatTest : public ::testing::TestWithParam<ByteCountCase> {};

TEST_P(ByteCountFormatTest, WritesDecimalMultiplesWithTheirUnit) {
    EXPECT_EQ(formatByteCount(GetParam().bytes, GetParam().locale), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ByteCountFormatTest,
    ::testing::Values(ByteCountCase{0, "en_US", "0 bytes"}, ByteCountCase{1, "en_US", "1 byte"},
                      ByteCountCase{532, "en_US", "532 bytes"}, ByteCountCase{999, "en_US", "999 bytes"},
                      ByteCountCase{1000, "en_US", "1 KB"}, ByteCountCase{1499, "en_US", "1 KB"},
                      ByteCountCase{1500, "en_US", "2 KB"}, ByteCountCase{999499, "en_US", "999 KB"},
                      ByteCountCase{999500, "en_US", "1 MB"}, ByteCountCase{1000000, "en_US", "1 MB"},
                      ByteCountCase{1234567, "en_US", "1.2 MB"}, ByteCountCase{12345678, "en_US", "12.3 MB"},
                      ByteCountCase{999950000, "en_US", "1 GB"},
                      ByteCountCase{1250000000, "en_US", "1.25 GB"},
                      ByteCountCase{1000000000000, "en_US", "1 TB"},
                      ByteCountCase{std::numeric_limits<std::int64_t>::max(), "en_US", "9.22 EB"},
                      ByteCountCase{-1, "en_US", "-1 byte"}, ByteCountCase{-2048, "en_US", "-2 KB"},
                      ByteCountCase{1234567, "de_DE", "1,2 MB"},
                      ByteCountCase{1250000000, "de_DE", "1,25 GB"}));

TEST(DecimalCountTest, GroupsDigitsTheLocaleWay) {
    EXPECT_EQ(formatDecimalCount(0, "en_US"), "0");
    EXPECT_EQ(formatDecimalCount(1234567, "en_US"), "1,234,567");
    EXPECT_EQ(formatDecimalCount(-1234, "en_US"), "-1,234");
    EXPECT_EQ(formatDecimalCount(1234567, "de_DE"), "1.234.567");
}

// --- JSON forms: one table per record ---

namespace {

std::vector<ferrowyn::test::RecordCase> recordCases() {
    const Json credentials = {{"accessKeyId", "AKIDEXAMPLE"},
                              {"secretAccessKey", testSecret},
                              {"sessionToken", "session-token-test-only"},
                              {"region", "eu-west-1"},
                              {"endpoint", "https://s3.eu-west-1.amazonaws.com"},
                              {"profileName", "work"},
                              {"bucketNames", {"b", "a"}}};
    return {
        {"S3Credentials",
         credentials,
         {"accessKeyId", "secretAccessKey", "region"},
         {"sessionToken", "endpoint", "profileName", "bucketNames"},
         [](const Json& j) { return toJson(S3Credentials::fromJson(j)); }},
    };
}

} // namespace

TEST(CoreRecordJsonTest, FullObjectsRoundTripWithTheirFieldNamesAsKeys) {
    ferrowyn::test::expectFullRoundTrip(recordCases());
}

TEST(CoreRecordJsonTest, MissingNullOrMistypedRequiredKeysFailTheRecord) {
    ferrowyn::test::expectRequiredKeysFail(recordCases());
}

TEST(CoreRecordJsonTest, OptionalKeysMayBeMissingOrNullAndAreThenLeftOut) {
    ferrowyn::test::expectOptionalKeysMayBeMissing(recordCases());
}

TEST(CoreRecordJsonTest, UnknownKeysAreIgnoredAndNonObjectsFail) {
    ferrowyn::test::expectUnknownKeysIgnored(recordCases(), Json{{"customDomainURL", "https://cdn.example.com"}});
}

TEST(CoreRecordJsonTest, DatesReadBackAsWrittenAndOutOfRangeDatesFail) {
    for (double seconds : {700000000.75, 700000000.123456, -978307200.5, 0.0, 1.0e-3, 8.0e9}) {
        const Json written{{"computedAt", seconds}};
        EXPECT_EQ(json::encodeDate(json::requireDate(written, "computedAt")).get<double>(), seconds);
    }
    for (double seconds : {1.0e300, -1.0e300, 9.3e9, -1.1e10}) {
        const Json written{{"computedAt", seconds}};
        EXPECT_THROW(json::requireDate(written, "computedAt"), json::DecodingError) << seconds;
    }
    // Far from the reference date a date still survives a round trip to the microsecond.
    const auto date = json::Date(std::chrono::microseconds(4102444800123456)); // 2100
    const auto back = json::dateFromReferenceSeconds(json::secondsSinceReferenceDate(date));
    EXPECT_LE(std::chrono::abs(back - date), std::chrono::microseconds(1));
}

TEST(CoreRecordJsonTest, CredentialsCarryTheirSecretsInClearText) {
    const Json written = toJson(fullCredentials());
    EXPECT_TRUE(written["secretAccessKey"] == testSecret);
    EXPECT_TRUE(written["sessionToken"] == "session-token-test-only");
    const S3Credentials blank{"", "", std::nullopt, "us-east-1", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_TRUE(toJson(blank) ==
                Json({{"accessKeyId", ""}, {"secretAccessKey", ""}, {"region", "us-east-1"}}));
    EXPECT_EQ(S3Credentials::fromJson(toJson(blank)), blank);
}

TEST(CoreRecordJsonTest, DecodingErrorsNameTheKeyButNeverTheSecret) {
    Json credentials = toJson(fullCredentials());
    credentials["region"] = testSecret; // a value in the wrong place must not leak through the message
    credentials["secretAccessKey"] = 12;
    try {
        S3Credentials::fromJson(credentials);
        ADD_FAILURE() << "decoded";
    } catch (const json::DecodingError& e) {
        EXPECT_TRUE(ferrowyn::test::holdsNoSecret(e.what(), {testSecret}));
        EXPECT_NE(std::string(e.what()).find("secretAccessKey"), std::string::npos);
    }
}

// --- Equality and hashing ---

TEST(CoreRecordEqualityTest, TextsCompareByCanonicalEquivalenceAndHashAlike) {
    S3Credentials a = fullCredentials(), b = fullCredentials();
    a.profileName = composedName;
    b.profileName = decomposedName;
    a.bucketNames = std::vector<std::string>{composedName};
    b.bucketNames = std::vector<std::string>{decomposedName};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<S3Credentials>{}(a), std::hash<S3Credentials>{}(b));
}

TEST(CoreRecordEqualityTest, EveryCredentialFieldTakesPart) {
    const std::vector<std::pair<const char*, std::function<void(S3Credentials&)>>> changes{
        {"accessKeyId", [](S3Credentials& c) { c.accessKeyId += "X"; }},
        {"secretAccessKey", [](S3Credentials& c) { c.secretAccessKey += "X"; }},
        {"sessionToken absent", [](S3Credentials& c) { c.sessionToken.reset(); }},
        {"sessionToken empty", [](S3Credentials& c) { c.sessionToken = ""; }},
        {"region", [](S3Credentials& c) { c.region = "eu-west-2"; }},
        {"endpoint absent vs empty", [](S3Credentials& c) { c.endpoint = ""; }},
        {"profileName", [](S3Credentials& c) { c.profileName.reset(); }},
        {"bucket order",
         [](S3Credentials& c) {
             c.bucketNames = std::vector<std::string>{"a", "b"};
         }},
        {"bucket list empty", [](S3Credentials& c) { c.bucketNames = std::vector<std::string>{}; }},
        {"bucket list absent", [](S3Credentials& c) { c.bucketNames.reset(); }},
    };
    const auto base = fullCredentials();
    for (const auto& [what, change] : changes) {
        auto changed = base;
        change(changed);
        EXPECT_NE(changed, base) << what;
    }
}
