#include "core/S3ProviderDetector.h"
#include "core/S3ProviderRegionCatalog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace ferrowyn::core;
using Provider = S3ProviderDetector::Provider;

struct DetectCase {
    std::optional<std::string> endpoint;
    Provider provider;
    const char* displayName;
};

class ProviderDetectorTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(ProviderDetectorTest, DetectsTheProviderFromTheWholeEndpointText) {
    const auto& c = GetParam();
    EXPECT_EQ(S3ProviderDetector::detect(c.endpoint), c.provider) << c.endpoint.value_or("<absent>");
    EXPECT_EQ(S3ProviderDetector::displayName(c.endpoint), c.displayName) << c.endpoint.value_or("<absent>");
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, ProviderDetectorTest,
    ::testing::Values(
        DetectCase{std::nullopt, Provider::aws, "Amazon S3"}, DetectCase{"", Provider::aws, "Amazon S3"},
        DetectCase{" ", Provider::custom, "Custom S3-compatible"},
        DetectCase{"http://localhost:9000", Provider::custom, "Custom S3-compatible"},
        DetectCase{"127.0.0.1:9000", Provider::custom, "Custom S3-compatible"},
        DetectCase{"https://storage.googleapis.com", Provider::googleCloudStorage, "Google Cloud Storage"},
        DetectCase{"HTTPS://STORAGE.GOOGLEAPIS.COM", Provider::googleCloudStorage, "Google Cloud Storage"},
        DetectCase{"https://us-east1-storage.googleapis.com", Provider::googleCloudStorage,
                   "Google Cloud Storage"},
        DetectCase{"https://my-bucket.storage.googleapis.com", Provider::googleCloudStorage,
                   "Google Cloud Storage"},
        DetectCase{"https://storage.me-central2.rep.googleapis.com", Provider::googleCloudStorage,
                   "Google Cloud Storage"},
        DetectCase{"https://0123456789abcdef.r2.cloudflarestorage.com", Provider::cloudflare,
                   "Cloudflare R2"},
        DetectCase{"https://another-account.eu.r2.cloudflarestorage.com", Provider::cloudflare,
                   "Cloudflare R2"},
        DetectCase{"https://abcdefghijkl.supabase.co/storage/v1/s3", Provider::supabase, "Supabase Storage"},
        DetectCase{"https://s3.eu-west-1.amazonaws.com", Provider::aws, "Amazon S3"},
        DetectCase{"https://s3.amazonaws.com.cn", Provider::aws, "Amazon S3"},
        DetectCase{"https://proxy.example.com/amazonaws.com/bucket", Provider::aws, "Amazon S3"},
        DetectCase{"https://x.r2.cloudflarestorage.com/?next=s3.amazonaws.com", Provider::cloudflare,
                   "Cloudflare R2"},
        DetectCase{"https://storage.googleapis.com/?via=s3.amazonaws.com", Provider::googleCloudStorage,
                   "Google Cloud Storage"},
        DetectCase{"https://nyc3.digitaloceanspaces.com", Provider::custom, "Custom S3-compatible"},
        // Non-ASCII text goes through Unicode lower-casing; text that is not UTF-8 through ASCII
        // lower-casing.
        DetectCase{"https://B\xC3\x9C\x43KET.S3.AMAZONAWS.COM", Provider::aws, "Amazon S3"},
        DetectCase{"https://\xFF.S3.AMAZONAWS.COM", Provider::aws, "Amazon S3"}));

TEST(ProviderDetectorNameTest, ProviderNamesFollowTheOrderOfTheProviders) {
    std::vector<std::string> names;
    for (auto provider : S3ProviderDetector::allProviders)
        names.emplace_back(S3ProviderDetector::providerName(provider));
    EXPECT_EQ(names, (std::vector<std::string>{"Amazon S3", "Google Cloud Storage", "Cloudflare R2",
                                               "Supabase Storage", "Custom S3-compatible"}));
}

struct RegionListCase {
    const char* name;
    const std::vector<std::string>& (*list)();
    std::vector<std::string> entries;
};

TEST(ProviderRegionCatalogTest, ListsHoldTheirExactEntriesInOrder) {
    const std::vector<RegionListCase> cases{
        {"aws",
         S3ProviderRegionCatalog::awsRegions,
         {"us-east-1",      "us-east-2",      "us-west-1",      "us-west-2",      "af-south-1",
          "ap-east-1",      "ap-south-1",     "ap-northeast-1", "ap-northeast-2", "ap-northeast-3",
          "ap-southeast-1", "ap-southeast-2", "ca-central-1",   "eu-central-1",   "eu-west-1",
          "eu-west-2",      "eu-west-3",      "eu-north-1",     "eu-south-1",     "me-south-1",
          "sa-east-1"}},
        {"googleCloudStorage",
         S3ProviderRegionCatalog::googleCloudStorageRegions,
         {"us-central1",
          "us-east1",
          "us-east4",
          "us-east5",
          "us-south1",
          "us-west1",
          "us-west2",
          "us-west3",
          "us-west4",
          "northamerica-northeast1",
          "northamerica-northeast2",
          "northamerica-south1",
          "southamerica-east1",
          "southamerica-west1",
          "europe-central2",
          "europe-north1",
          "europe-north2",
          "europe-southwest1",
          "europe-west1",
          "europe-west2",
          "europe-west3",
          "europe-west4",
          "europe-west6",
          "europe-west8",
          "europe-west9",
          "europe-west10",
          "europe-west12",
          "asia-east1",
          "asia-east2",
          "asia-northeast1",
          "asia-northeast2",
          "asia-northeast3",
          "asia-south1",
          "asia-south2",
          "asia-southeast1",
          "asia-southeast2",
          "asia-southeast3",
          "me-central1",
          "me-central2",
          "me-west1",
          "australia-southeast1",
          "australia-southeast2",
          "africa-south1"}},
        {"cloudflareR2", S3ProviderRegionCatalog::cloudflareR2Regions, {"auto"}},
        {"backblazeB2",
         S3ProviderRegionCatalog::backblazeB2Regions,
         {"us-west-000", "us-west-001", "us-west-002", "us-east-005", "eu-central-003"}},
        {"digitalOceanSpaces",
         S3ProviderRegionCatalog::digitalOceanSpacesRegions,
         {"nyc1", "nyc2", "nyc3", "ams3", "sfo2", "sfo3", "sgp1", "lon1", "fra1", "tor1", "blr1", "syd1",
          "atl1"}},
        {"wasabi",
         S3ProviderRegionCatalog::wasabiRegions,
         {"us-east-1", "us-east-2", "us-central-1", "us-west-1", "us-west-2", "ca-central-1", "eu-central-1",
          "eu-central-2", "eu-west-1", "eu-west-2", "eu-west-3", "eu-south-1", "ap-northeast-1",
          "ap-northeast-2", "ap-southeast-1", "ap-southeast-2"}},
        {"supabase",
         S3ProviderRegionCatalog::supabaseRegions,
         {"us-east-1", "us-west-1", "us-west-2", "ca-central-1", "sa-east-1", "eu-central-1", "eu-west-1",
          "eu-west-2", "eu-west-3", "ch-gva-1", "ap-southeast-1", "ap-northeast-1", "ap-northeast-2",
          "ap-south-1", "ap-southeast-2"}},
        {"minIO", S3ProviderRegionCatalog::minIORegions, {"us-east-1"}},
        {"other", S3ProviderRegionCatalog::otherRegions, {"us-east-1"}},
    };
    const std::vector<std::size_t> counts{21, 43, 1, 5, 13, 16, 15, 1, 1};
    ASSERT_EQ(cases.size(), counts.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].list(), cases[i].entries) << cases[i].name;
        EXPECT_EQ(cases[i].list().size(), counts[i]) << cases[i].name;
        EXPECT_EQ(&cases[i].list(), &cases[i].list()) << cases[i].name << " is built once";
    }
    EXPECT_NE(&S3ProviderRegionCatalog::minIORegions(), &S3ProviderRegionCatalog::otherRegions());
}
