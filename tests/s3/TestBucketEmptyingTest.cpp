// The tests' own bucket emptying against the local S3 server: more than one page of keys, of versions
// and delete markers, and open uploads, all gone, as the independent client lists them.

#include "S3TransferTestSupport.h"

#include "support/BucketEmptying.h"

#include <gtest/gtest.h>

#include <string>

using namespace ferrowyn::core;
using namespace ferrowyn::test;
using namespace ferrowyn::test::transfer;

namespace {

// Keys outside ASCII are signed in a way the local server's IAM mode refuses (see S3TestServer::Mode).
class TestBucketEmptyingTest : public S3OpenServerTest {};

// What the independent client still lists of the bucket: versions, delete markers, open uploads.
std::size_t leftIn(const TransferBucket& bucket) {
    const nlohmann::json versions = bucket.cli({"s3api", "list-object-versions", "--bucket", bucket.name()});
    EXPECT_TRUE(versions.is_object()) << "list-object-versions failed";
    return versions.value("Versions", nlohmann::json::array()).size() +
           versions.value("DeleteMarkers", nlohmann::json::array()).size() + bucket.openUploads();
}

TEST_F(TestBucketEmptyingTest, EveryPageOfKeysVersionsAndUploadsGoes) {
    struct Case {
        const char* name;
        bool versioned;
        int keys;
    };
    // More than the 1,000 entries of one listing page in each: 1,001 keys; 600 keys with two versions
    // and a delete marker each.
    for (const Case& c : {Case{"plain bucket", false, 1001}, Case{"versioned bucket", true, 600}}) {
        SCOPED_TRACE(c.name);
        TransferBucket bucket(server(), "empty");
        S3Client client(configurationFor(server()));
        S3Operations operations(client);
        if (c.versioned)
            operations.putBucketVersioning({bucket.name(), {std::string("Enabled"), std::nullopt}});
        for (int i = 0; i < c.keys; ++i) {
            // Keys of several scripts, in an order that differs from their creation order.
            const std::string key =
                std::string(i % 2 ? "é" : "k") + "/" + std::to_string(100000 - i) + "-日本";
            for (int version = 0; version < (c.versioned ? 2 : 1); ++version) {
                PutObjectRequest put;
                put.bucket = bucket.name();
                put.key = key;
                put.body = std::string("v") + std::to_string(version);
                operations.putObject(std::move(put));
            }
            if (c.versioned)
                operations.deleteObject({bucket.name(), key, std::nullopt});
        }
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(
                operations.createMultipartUpload({bucket.name(), "open-" + std::to_string(i)}).uploadId);
        ASSERT_GT(leftIn(bucket), 1000u);

        bucket.empty();

        EXPECT_EQ(leftIn(bucket), 0u);
    }
}

} // namespace
