#include "app/model/S3Provider.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using ferrowyn::S3Provider;

namespace {
struct DetectCase {
    std::optional<std::string> endpoint;
    S3Provider::Kind expected;
};
} // namespace

class S3ProviderDetectTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(S3ProviderDetectTest, DetectsFromTheEndpointText) {
    const auto& c = GetParam();
    EXPECT_EQ(S3Provider::detect(c.endpoint).kind(), c.expected) << c.endpoint.value_or("<absent>");
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, S3ProviderDetectTest,
    ::testing::Values(
        DetectCase{std::nullopt, S3Provider::aws}, DetectCase{"", S3Provider::aws},
        DetectCase{" ", S3Provider::custom},
        DetectCase{"HTTPS://STORAGE.GOOGLEAPIS.COM", S3Provider::googleCloudStorage},
        DetectCase{"https://europe-west1-storage.googleapis.com", S3Provider::googleCloudStorage},
        DetectCase{"https://storage.me-central2.rep.googleapis.com", S3Provider::googleCloudStorage},
        DetectCase{"https://0123abcd.r2.cloudflarestorage.com", S3Provider::cloudflare},
        DetectCase{"https://0123abcd.eu.r2.cloudflarestorage.com", S3Provider::cloudflare},
        DetectCase{"https://abcdefgh.supabase.co/storage/v1/s3", S3Provider::supabase},
        DetectCase{"https://s3.eu-central-1.amazonaws.com", S3Provider::aws},
        DetectCase{"S3.AMAZONAWS.COM", S3Provider::aws},
        DetectCase{"http://localhost:9000", S3Provider::custom},
        DetectCase{"http://127.0.0.1:9000/", S3Provider::custom},
        // Both fragments: the Google one comes first in the order of tests.
        DetectCase{"https://storage.googleapis.com/?via=s3.amazonaws.com", S3Provider::googleCloudStorage},
        DetectCase{"https://s3.amazonaws.com.storage.googleapis.com", S3Provider::googleCloudStorage},
        // Not trimmed and not parsed: a blank inside the host still matches.
        DetectCase{" https://s3.amazonaws.com ", S3Provider::aws}));

TEST(S3ProviderTest, RawValuesAreTheDisplayStrings) {
    const std::pair<S3Provider, const char*> table[] = {
        {S3Provider::aws, "Amazon S3"},
        {S3Provider::googleCloudStorage, "Google Cloud Storage"},
        {S3Provider::cloudflare, "Cloudflare R2"},
        {S3Provider::supabase, "Supabase Storage"},
        {S3Provider::custom, "Custom S3-Compatible"},
    };
    for (const auto& [provider, raw] : table) {
        EXPECT_EQ(provider.rawValue(), raw);
        EXPECT_EQ(S3Provider::fromRawValue(raw), provider);
        EXPECT_EQ(std::hash<S3Provider>{}(provider), std::hash<std::string_view>{}(raw));
    }
}

TEST(S3ProviderTest, FromRawValueIsExact) {
    EXPECT_EQ(S3Provider::fromRawValue("Cloudflare R2"), S3Provider(S3Provider::cloudflare));
    for (const char* text : {"cloudflare r2", "Cloudflare R2 ", "AWS S3", "Amazon", "", "Amazon S3 ", "aws",
                             "Custom S3-compatible"})
        EXPECT_EQ(S3Provider::fromRawValue(text), std::nullopt) << text;
}

TEST(S3ProviderTest, DisplayNameForEndpoint) {
    EXPECT_EQ(S3Provider::displayNameForEndpoint(std::nullopt), "Amazon S3");
    EXPECT_EQ(S3Provider::displayNameForEndpoint("http://localhost:9000"), "Custom S3-Compatible");
    EXPECT_EQ(S3Provider::displayNameForEndpoint("https://x.r2.cloudflarestorage.com"), "Cloudflare R2");
}
