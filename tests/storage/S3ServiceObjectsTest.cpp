/*
 * Checks what S3Service does with objects and buckets, partly on links it builds without a server
 * and partly on a running one. The link tests start from offlineCredentials, take the URL apart
 * with queryItems and queryValue, and let expectedSignature recompute the signature from the
 * link's own date and scope, so they don't depend on the clock. The server tests act through the
 * service and look at the result through the test bucket, the AWS CLI or curl. Where telemetry
 * matters, the recorder is created after the setup calls and before the calls whose events are
 * counted.
 */
#include "app/model/S3ObjectMetadata.h"
#include "app/storage/S3Service.h"
#include "app/storage/S3ServiceError.h"

#include "ObjectOperationsTestSupport.h"
#include "s3/S3TransferTestSupport.h"
#include "support/LoopbackResponder.h"
#include "support/Process.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using ferrowyn::S3Service;
using ferrowyn::S3ServiceError;
using ferrowyn::test::Process;
using ferrowyn::test::objects::credentialsFor;
using ferrowyn::test::objects::TelemetryRecorder;
using ferrowyn::test::transfer::TransferBucket;
namespace fs = std::filesystem;

namespace {

// Endpoint and region are handed on untouched, so blank or padded values reach the service as the
// test wrote them. The secret is fixed because expectedSignature has to be given the same one.
ferrowyn::core::S3Credentials offlineCredentials(std::optional<std::string> endpoint,
                                                 std::string region = "us-east-1") {
    ferrowyn::core::S3Credentials credentials;
    credentials.accessKeyId = "AKIDEXAMPLE";
    credentials.secretAccessKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    credentials.region = std::move(region);
    credentials.endpoint = std::move(endpoint);
    return credentials;
}

// The query of a URL as (name, value) pairs in their order, values left encoded.
std::vector<std::pair<std::string, std::string>> queryItems(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> items;
    const std::size_t question = url.find('?');
    if (question == std::string::npos)
        return items;
    std::size_t start = question + 1;
    // The bound is inclusive so that a trailing '&' still yields a last, empty item; after it,
    // start is one past the size and the loop ends. For "?a=1&b" the result is ("a", "1") and
    // ("b", "").
    while (start <= url.size()) {
        std::size_t end = url.find('&', start);
        if (end == std::string::npos)
            end = url.size();
        const std::string item = url.substr(start, end - start);
        const std::size_t equals = item.find('=');
        // Without a '=', equals is npos, so the first substr takes the whole item as the name and
        // the value has to be chosen separately: npos + 1 would wrap to 0 and repeat the name.
        items.emplace_back(item.substr(0, equals),
                           equals == std::string::npos ? "" : item.substr(equals + 1));
        start = end + 1;
    }
    return items;
}

// Gives the first match, still percent-encoded. A missing name gives a marker text instead of an
// empty string, so a failed comparison shows whether the parameter was absent or merely empty.
std::string queryValue(const std::string& url, const std::string& name) {
    for (const auto& [key, value] : queryItems(url))
        if (key == name)
            return value;
    return "<absent>";
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' counts as an escape only with two characters after it; nearer the end it is copied
        // as it is. The digits must be hexadecimal, or stoi throws. A '+' stays a '+', as
        // Signature Version 4 writes a space as %20.
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Writes two lowercase digits for each byte, so 0x0a becomes "0a". Signature Version 4 uses
// lowercase hex, and the comparison with the link is case-sensitive.
std::string hex(const unsigned char* bytes, std::size_t size) {
    std::string out;
    char pair[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

// Returns the raw digest, not its hex form, because each step of the key derivation uses the
// previous result as its key. The explicit length keeps zero bytes inside the digest from cutting
// the string short.
std::string hmac(const std::string& key, const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return hex(digest, length);
}

// The signature of a query-signed GET link whose only signed header is the host, worked out from the
// link itself step by step as AWS documents Signature Version 4.
std::string expectedSignature(const std::string& url, const std::string& secret) {
    // The URL must have a scheme, a slash after the host and a query, since none of these searches
    // is checked for npos. Skipping three characters passes "://".
    const std::size_t hostStart = url.find("://") + 3;
    const std::size_t pathStart = url.find('/', hostStart);
    const std::size_t question = url.find('?');
    const std::string host = url.substr(hostStart, pathStart - hostStart);
    const std::string path = url.substr(pathStart, question - pathStart);
    // A signature can't cover itself, so the query ends just before it. The rest is used exactly
    // as the link has it, without sorting or encoding again; the result therefore matches a
    // verifier's only if the service already wrote the parameters in canonical order.
    const std::string query = url.substr(question + 1, url.find("&X-Amz-Signature=") - question - 1);
    // The header block ends with a newline of its own and is followed by an empty line, hence the
    // two newlines after the host. The last line is the fixed text that stands in place of a body
    // hash in query-signed links.
    const std::string canonicalRequest =
        "GET\n" + path + "\n" + query + "\nhost:" + host + "\n\nhost\nUNSIGNED-PAYLOAD";
    const std::string credential = percentDecoded(queryValue(url, "X-Amz-Credential"));
    // The decoded credential is the access key followed by the scope, so everything after the
    // first slash is the scope. This needs an access key without a slash.
    const std::string scope = credential.substr(credential.find('/') + 1);
    const std::string date = scope.substr(0, 8);
    // The date takes positions 0 to 7 and its slash position 8, so the region starts at 9. For
    // "auto" the next slash is at 13, which gives a length of 4.
    const std::string region = scope.substr(9, scope.find('/', 9) - 9);
    const std::string stringToSign = "AWS4-HMAC-SHA256\n" + queryValue(url, "X-Amz-Date") + "\n" + scope +
                                     "\n" + sha256Hex(canonicalRequest);
    // The order is fixed: date, region, service, closing word. They must be the same parts as in
    // the scope, or the derived key belongs to a different scope than the one signed.
    const std::string key = hmac(hmac(hmac(hmac("AWS4" + secret, date), region), "s3"), "aws4_request");
    const std::string signature = hmac(key, stringToSign);
    return hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

} // namespace

// The key is encoded but keeps its slashes, and '+', '&' and '=' stay readable too, while a space,
// '?', '#' and the two UTF-8 bytes of "ü" are escaped. An endpoint without a scheme gets https,
// trailing slashes are dropped, and a blank region becomes us-east-1.
TEST(S3ServicePublicURLTest, AddressesTheObjectTheWayEachProviderServesIt) {
    struct Case {
        std::optional<std::string> endpoint;
        std::string region;
        std::string key;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Amazon S3: virtual-hosted, in the connection's region.
        {std::nullopt, "eu-west-1", "a b/c+d.txt", "https://bkt.s3.eu-west-1.amazonaws.com/a%20b/c+d.txt"},
        {"", "ap-south-1", "k", "https://bkt.s3.ap-south-1.amazonaws.com/k"},
        {std::nullopt, "", "k", "https://bkt.s3.us-east-1.amazonaws.com/k"},
        // An Amazon bucket host names the bucket already.
        {"bkt.s3.eu-west-1.amazonaws.com", "eu-west-1", "k", "https://bkt.s3.eu-west-1.amazonaws.com/k"},
        // Google Cloud Storage: always the global XML-API host, path style.
        {"https://storage.googleapis.com", "auto", "dir/ü.txt",
         "https://storage.googleapis.com/bkt/dir/%C3%BC.txt"},
        {"https://bkt.storage.googleapis.com", "auto", "k", "https://storage.googleapis.com/bkt/k"},
        // Other providers: path style under the endpoint, the bucket named once.
        {"https://acct.r2.cloudflarestorage.com", "auto", "k?#",
         "https://acct.r2.cloudflarestorage.com/bkt/k%3F%23"},
        {"https://proj.supabase.co/storage/v1/s3", "eu-central-1", "k",
         "https://proj.supabase.co/storage/v1/s3/bkt/k"},
        {"http://127.0.0.1:9000/bkt/", "us-east-1", "k", "http://127.0.0.1:9000/bkt/k"},
        {"https://minio.example.com/other", "us-east-1", "k", "https://minio.example.com/other/bkt/k"},
        {"minio.example.com///", "us-east-1", "k", "https://minio.example.com/bkt/k"},
        {"https://s3.eu-central-1.wasabisys.com", "eu-central-1", "a&b=c",
         "https://s3.eu-central-1.wasabisys.com/bkt/a&b=c"},
    };
    for (const Case& c : cases) {
        const S3Service service(offlineCredentials(c.endpoint, c.region));
        EXPECT_EQ(service.publicURL(c.key, "bkt"), c.expected) << c.endpoint.value_or("(none)");
    }
}

// Whether the bucket is added depends on the bucket asked for, not on the endpoint alone: the same
// Amazon host that names b gets no path segment for b but "/c" for c. A lone space counts as no
// endpoint. "k%" becomes "k%25", so a key is not taken to be encoded already.
TEST(S3ServicePublicURLTest, NamesTheBucketOnce) {
    struct Case {
        std::optional<std::string> endpoint;
        std::string bucket;
        std::string key;
        std::string url;
    };
    const std::vector<Case> cases{
        {std::nullopt, "b", "a b.txt", "https://b.s3.eu-west-1.amazonaws.com/a%20b.txt"},
        {std::string(" "), "b", "dir/x+y.txt", "https://b.s3.eu-west-1.amazonaws.com/dir/x+y.txt"},
        {std::string("minio.example.com:9000"), "b", "k", "https://minio.example.com:9000/b/k"},
        {std::string("http://127.0.0.1:9000/"), "b", "k%", "http://127.0.0.1:9000/b/k%25"},
        {std::string("https://files.example.com/b/"), "b", "k", "https://files.example.com/b/k"},
        {std::string("https://b.s3.us-east-2.amazonaws.com"), "b", "k",
         "https://b.s3.us-east-2.amazonaws.com/k"},
        {std::string("https://b.s3.us-east-2.amazonaws.com"), "c", "k",
         "https://b.s3.us-east-2.amazonaws.com/c/k"},
        {std::string("https://storage.googleapis.com"), "b", "k", "https://storage.googleapis.com/b/k"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S3Service(offlineCredentials(c.endpoint, "eu-west-1")).publicURL(c.key, c.bucket), c.url)
            << c.endpoint.value_or("(none)") << " " << c.bucket;
}

// Fractions are cut off (3600.9 gives 3600), and 30 days, 2592000 seconds, is held to 604800,
// which is seven days. NaN fails every ordered comparison and converting it to an integer is
// undefined in C++, so it needs a defined result of its own, here 1. Both endpoints must agree on
// each value.
TEST(S3ServicePresignTest, LifetimesAreClampedOnEveryPath) {
    const struct {
        double requested;
        // The underscore is there because "signed" is a C++ keyword.
        std::string signed_;
    } cases[] = {
        {0, "1"},
        {-5, "1"},
        {3600.9, "3600"},
        {30.0 * 86400, "604800"},
        {std::numeric_limits<double>::quiet_NaN(), "1"},
        {std::numeric_limits<double>::infinity(), "604800"},
    };
    S3Service library(offlineCredentials("http://127.0.0.1:9"));
    S3Service byHand(offlineCredentials("https://storage.googleapis.com", "auto"));
    for (const auto& c : cases) {
        EXPECT_EQ(queryValue(library.generatePresignedURL("k", "bkt", c.requested), "X-Amz-Expires"),
                  c.signed_)
            << c.requested;
        EXPECT_EQ(queryValue(byHand.generatePresignedURL("k", "bkt", c.requested), "X-Amz-Expires"),
                  c.signed_)
            << c.requested;
    }
}

TEST(S3ServicePresignTest, LinksOfACustomEndpointArePathStyleAndLiveBetweenOneSecondAndSevenDays) {
    S3Service service(offlineCredentials(std::string("https://s3.example.com")));
    // The closing '&' is part of each expected text: without it, "X-Amz-Expires=1" would also
    // match a lifetime of 10 or 1000 seconds.
    const std::vector<std::pair<double, std::string>> cases{
        {3600, "X-Amz-Expires=3600&"},
        {10 * 86400, "X-Amz-Expires=604800&"},
        {0, "X-Amz-Expires=1&"},
        {-5, "X-Amz-Expires=1&"},
        {std::numeric_limits<double>::quiet_NaN(), "X-Amz-Expires=1&"},
        {std::numeric_limits<double>::infinity(), "X-Amz-Expires=604800&"},
    };
    for (const auto& [lifetime, expected] : cases) {
        const std::string url = service.generatePresignedURL("a b.txt", "b", lifetime);
        EXPECT_TRUE(url.starts_with("https://s3.example.com/b/a%20b.txt?")) << url;
        EXPECT_NE(url.find(expected), std::string::npos) << lifetime << " " << url;
    }
}

TEST(S3ServicePresignTest, GoogleCloudStorageLinksArePathStyleOnTheServiceHost) {
    // Each value is untidy on purpose: the host names the bucket, lacks a scheme and ends in a
    // slash, the region is blank and the access key is padded. The link must come out with the
    // plain service host, region "auto" and the trimmed key.
    ferrowyn::core::S3Credentials credentials = offlineCredentials("bkt.storage.googleapis.com/", "  ");
    credentials.accessKeyId = "  GOOGKEY  ";
    credentials.sessionToken = "token/with+chars";
    S3Service service(credentials);
    const std::string url = service.generatePresignedURL("dir/a b+?#.txt", "bkt", 3600);

    // Here '+' in the key becomes %2B, whereas publicURL leaves it as it is. The signed path must
    // match the form the server works out for itself.
    EXPECT_TRUE(url.starts_with("https://storage.googleapis.com/bkt/dir/a%20b%2B%3F%23.txt?")) << url;
    std::vector<std::string> names;
    for (const auto& item : queryItems(url))
        names.push_back(item.first);
    // Comparing the whole list checks the order as well as the set. Canonical order is by name,
    // and expectedSignature relies on it because it doesn't sort.
    const std::vector<std::string> expectedNames = {
        "X-Amz-Algorithm",      "X-Amz-Credential",    "X-Amz-Date",     "X-Amz-Expires",
        "X-Amz-Security-Token", "X-Amz-SignedHeaders", "X-Amz-Signature"};
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(queryValue(url, "X-Amz-Algorithm"), "AWS4-HMAC-SHA256");
    const std::string credential = queryValue(url, "X-Amz-Credential");
    EXPECT_TRUE(credential.starts_with("GOOGKEY%2F")) << credential; // trimmed, slashes encoded
    EXPECT_TRUE(credential.ends_with("%2Fauto%2Fs3%2Faws4_request")) << credential;
    EXPECT_EQ(queryValue(url, "X-Amz-Security-Token"), "token%2Fwith%2Bchars");
    EXPECT_EQ(queryValue(url, "X-Amz-SignedHeaders"), "host");
    EXPECT_EQ(queryValue(url, "X-Amz-Signature"), expectedSignature(url, credentials.secretAccessKey));

    // A version's link takes the same path-style form, with the version in its query.
    const std::string versionURL = service.generateVersionPresignedURL("dir/a.txt", "v/1", "bkt", 3600);
    EXPECT_TRUE(versionURL.starts_with("https://storage.googleapis.com/bkt/dir/a.txt?")) << versionURL;
    // A slash is escaped inside a query value, unlike in the object's path, where it separates
    // segments.
    EXPECT_EQ(queryValue(versionURL, "versionId"), "v%2F1");
    EXPECT_EQ(queryValue(versionURL, "X-Amz-Signature"),
              expectedSignature(versionURL, credentials.secretAccessKey));
}

TEST(S3ServicePresignTest, GoogleCloudStorageNeedsKeys) {
    ferrowyn::core::S3Credentials credentials = offlineCredentials("https://storage.googleapis.com", "auto");
    // Whitespace instead of an empty string, so the secret has to be trimmed before it is tested
    // for being there.
    credentials.secretAccessKey = " \n";
    S3Service service(credentials);
    try {
        (void)service.generatePresignedURL("k", "bkt", 60);
        // FAIL records the failure and returns from the test; it doesn't throw, so the handler
        // below sees just what the service threw.
        FAIL() << "signed without a secret";
    } catch (const S3ServiceError& error) {
        EXPECT_EQ(error.value(),
                  S3ServiceError::Case(S3ServiceError::AuthenticationError{"Access key is missing"}));
    }
}

// Gives each test its own bucket and service, built in SetUp and held by pointer so that TearDown
// can release them in reverse order, the service before the bucket it worked on.
class S3ServiceObjectsTest : public ferrowyn::test::S3ServerTest {
protected:
    void SetUp() override {
        bucket_ = std::make_unique<TransferBucket>(server(), "obj");
        service_ = std::make_unique<S3Service>(credentialsFor(server()));
    }
    void TearDown() override {
        service_.reset();
        bucket_.reset();
    }

    const std::string& bucket() const { return bucket_->name(); }

    std::unique_ptr<TransferBucket> bucket_;
    std::unique_ptr<S3Service> service_;
};

TEST_F(S3ServiceObjectsTest, MetadataOfAMissingObjectIsAReportedFailure) {
    const TelemetryRecorder telemetry;
    try {
        (void)service_->getObjectMetadata("nothing-here", bucket());
        FAIL() << "metadata of a missing object";
    } catch (const S3ServiceError& error) {
        // The service may wrap the server's answer in further errors, so the innermost one is
        // compared, with its kind and text together.
        EXPECT_EQ(error.innermost().value(),
                  S3ServiceError::Case(S3ServiceError::UnknownError{"Resource not found (404)"}));
    }
    const auto failures = telemetry.failures();
    // ASSERT, because the next line reads the first entry.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].properties.value("operation", ""), "getObjectMetadata");
}

// The name is trimmed, and a slash is added where the trimmed name has none at its end. Slashes
// already there are not collapsed: "x//" stays "x//", while "  a/b \n" becomes "a/b/".
TEST_F(S3ServiceObjectsTest, FolderMarkersAreStoredWithExactlyOneSlash) {
    for (const std::string key : {"photos", "docs/", "  a/b \n", "x//", "photos/2024"})
        service_->createFolder(key, bucket());
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"a/b/", "docs/", "photos/", "photos/2024/", "x//"}));

    const auto marker = bucket_->head("photos/");
    EXPECT_EQ(marker.value("ContentType", ""), "application/x-directory");
    // The default of -1 keeps a missing length from passing as a length of zero.
    EXPECT_EQ(marker.value("ContentLength", -1), 0);
    const ferrowyn::S3ObjectMetadata metadata = service_->getObjectMetadata("photos/", bucket());
    EXPECT_EQ(metadata.size, 0);

    // A folder without a name would address the bucket itself: refused before anything is sent.
    const TelemetryRecorder telemetry;
    // The second name is blank after trimming and must be refused like the empty one. ADD_FAILURE
    // lets the loop go on to the next name. Neither refusal counts as a failure in telemetry, and
    // the five markers from above are still the whole content.
    for (const std::string key : {"", " \t"}) {
        try {
            service_->createFolder(key, bucket());
            ADD_FAILURE() << "created a folder named '" << key << "'";
        } catch (const S3ServiceError& error) {
            EXPECT_EQ(error.kind(), S3ServiceError::Kind::validationError);
        }
    }
    EXPECT_TRUE(telemetry.failures().empty());
    EXPECT_EQ(bucket_->keys().size(), 5u);
}

TEST_F(S3ServiceObjectsTest, DeletesOneObjectOrManyInTheModeTheEndpointTakes) {
    for (const std::string key : {"a", "b", "c", "d", "e"})
        service_->uploadFile("x", key, bucket(), std::nullopt);
    service_->createFolder("photos", bucket());
    service_->uploadFile("inside", "photos/inside.txt", bucket(), std::nullopt);

    const TelemetryRecorder telemetry;
    // The marker goes, and only the marker.
    service_->deleteFile("photos/", bucket());
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"a", "b", "c", "d", "e", "photos/inside.txt"}));

    // A plain endpoint gets DeleteObjects first; the local server takes them, so nothing falls back.
    service_->deleteFiles({"a", "b"}, bucket());
    EXPECT_TRUE(telemetry.fallbacks().empty());
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"c", "d", "e", "photos/inside.txt"}));

    // An endpoint that names the bucket takes DeleteObjects.
    S3Service bucketEndpoint(credentialsFor(server(), server().endpoint() + "/" + bucket()));
    bucketEndpoint.deleteFiles({"c", "d", "photos/inside.txt"}, bucket());
    EXPECT_TRUE(telemetry.fallbacks().empty());
    EXPECT_EQ(bucket_->keys(), std::vector<std::string>{"e"});

    // Nothing to delete sends nothing, not even to a bucket that does not exist.
    EXPECT_NO_THROW(service_->deleteFiles({}, "no-such-bucket-" + bucket()));
    EXPECT_TRUE(telemetry.failures().empty());
}

// The stand-in plays a server without DeleteObjects: the connection falls back once and remembers it,
// and every call that goes one key at a time says so.
TEST_F(S3ServiceObjectsTest, AServerWithoutDeleteObjectsIsRememberedForTheConnection) {
    ferrowyn::test::LoopbackResponder responder;
    ferrowyn::test::LoopbackResponder::Reply refusal;
    refusal.status = 400;
    refusal.headers = {{"Content-Type", "application/xml"}};
    refusal.body = "<Error><Code>InvalidRequest</Code><Message>DeleteObjects is not supported</Message></Error>";
    ferrowyn::test::LoopbackResponder::Reply deleted;
    deleted.status = 204;
    // Replies are queued in the order the requests are expected: one refusal for the first
    // DeleteObjects, then four successes for the keys a, b, c and d.
    responder.enqueue(refusal);
    responder.enqueue(deleted, 4);
    S3Service service(credentialsFor(server(), responder.endpoint()));
    const TelemetryRecorder telemetry;
    // The refusal of the batch request is not a refusal of keys, so the returned list is empty
    // once the single deletes succeed.
    EXPECT_TRUE(service.deleteFilesReportingRefused({"a", "b", "c"}, "photos").empty());
    service.deleteFiles({"d"}, "photos");
    const auto fallbacks = telemetry.fallbacks();
    // One event per call, not per key: the first call deletes three keys and the second one, which
    // makes two.
    ASSERT_EQ(fallbacks.size(), 2u);
    for (const auto& fallback : fallbacks)
        EXPECT_EQ(fallback.properties.value("quirk", ""), "single_object_delete");
    const auto requests = responder.requests();
    // One POST and four DELETEs. Had the connection forgotten the refusal, the second call would
    // have opened with another POST.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].method, "POST");
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].method, "DELETE");
    EXPECT_TRUE(telemetry.failures().empty());
}

TEST_F(S3ServiceObjectsTest, CreatesAndDeletesBuckets) {
    // This bucket is not the fixture's, so the test has to delete it itself, and the name must not
    // clash with one from another run.
    const std::string name = ferrowyn::test::S3TestServer::uniqueBucketName("made");
    service_->createBucket(name);
    // The first member of the pair is the exit status of the CLI command, so 0 means the bucket
    // was found; the last check of the test expects the opposite.
    EXPECT_EQ(server().aws({"s3api", "head-bucket", "--bucket", name}).first, 0);

    service_->uploadFile("x", "k", name, std::nullopt);
    const TelemetryRecorder telemetry;
    try {
        service_->deleteBucket(name);
        FAIL() << "deleted a bucket that holds an object";
    } catch (const S3ServiceError& error) {
        EXPECT_EQ(error.innermost().value(), S3ServiceError::Case(S3ServiceError::UnknownError{
                                                 "Bucket is not empty. All objects must be deleted first."}));
    }
    ASSERT_EQ(telemetry.failures().size(), 1u);
    EXPECT_EQ(telemetry.failures()[0].properties.value("operation", ""), "deleteBucket");

    // The object has to go first, for the same reason that the deletion above was refused.
    service_->deleteFile("k", name);
    service_->deleteBucket(name);
    EXPECT_NE(server().aws({"s3api", "head-bucket", "--bucket", name}).first, 0);
}

class S3ServicePresignServerTest : public ferrowyn::test::S3OpenServerTest {};

// The open server: moto in its signature-checking mode answers every presigned link with a 500.
TEST_F(S3ServicePresignServerTest, APresignedLinkFetchedWithCurlReturnsTheObject) {
    TransferBucket bucket(server(), "link");
    S3Service service(credentialsFor(server()));
    // The space and the '+' matter: a link that mixed up their encodings would address a different
    // key, and the fetch would fail.
    const std::string key = "shared/a b+c.txt";
    service.uploadFile("the shared bytes", key, bucket.name(), std::nullopt);

    const std::string url = service.generatePresignedURL(key, bucket.name(), 600);
    EXPECT_EQ(queryValue(url, "X-Amz-Expires"), "600");
    const std::string target = bucket.path("fetched");
    // With --fail, an HTTP error gives a non-zero exit status instead of an error page saved as
    // the object. No header is added, since the link carries its authorisation in the query.
    const auto [rc, output] =
        Process::run({"curl", "--silent", "--show-error", "--fail", "--output", target, url});
    ASSERT_EQ(rc, 0) << output;
    std::ifstream in(target, std::ios::binary);
    // The stream iterators read raw bytes, whitespace included; the empty braces make the end
    // iterator.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the shared bytes");
}
