// The bucket-list request as the connection log captures it: tables of connections and errors.
#include "app/connections/BucketListRequestCapture.h"
#include "app/storage/S3ServiceError.h"
#include "core/S3ClientError.h"

#include <gtest/gtest.h>

using namespace ferrowyn;

namespace {

// Leaving out the buckets gives no allow-list at all, which is different from passing an empty
// one. The keys are fixed, so cases differ only in endpoint and allow-list.
core::S3Credentials keys(std::optional<std::string> endpoint,
                         std::optional<std::vector<std::string>> buckets = {}) {
    core::S3Credentials c;
    c.accessKeyId = "AKIACAPTURE000000000";
    c.secretAccessKey = "capture-secret";
    c.region = "us-east-1";
    c.endpoint = std::move(endpoint);
    c.bucketNames = std::move(buckets);
    return c;
}

struct SummaryCase {
    core::S3Credentials credentials;
    // Empty when the connection makes no bucket-list request that could be summarised.
    std::optional<BucketListRequestCapture::Summary> expected;
};

TEST(ConnectionManagementRequestCaptureTest, TheOperationFollowsTheAllowListAndTheEndpoint) {
    // One allowed bucket gives a HEAD on it. Three give the plural title, but the path names only
    // the first, "/a". An empty allow-list counts as none and lists with GET on "/". An endpoint
    // whose host already starts with a bucket name has no summary, while the plain regional host
    // lists as usual.
    const std::vector<SummaryCase> cases{
        {keys(std::nullopt, std::vector<std::string>{"photos"}), {{"Validate bucket", "HEAD", "/photos"}}},
        {keys(std::nullopt, std::vector<std::string>{"a", "b", "c"}), {{"Validate buckets", "HEAD", "/a"}}},
        {keys(std::nullopt, std::vector<std::string>{}), {{"List buckets", "GET", "/"}}},
        {keys("https://photos.s3.eu-west-1.amazonaws.com"), std::nullopt},
        {keys("https://s3.eu-west-1.amazonaws.com"), {{"List buckets", "GET", "/"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BucketListRequestCapture::summary(c.credentials), c.expected)
            << c.credentials.endpoint.value_or("-");
}

TEST(ConnectionManagementRequestCaptureTest, HeadersAreMaskedAndTheHostIsTheEndpointsHost) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> hosts{
        {std::nullopt, "Default endpoint"},
        {std::string(), "Default endpoint"},
        {"minio.local", "minio.local"},
        {"http://127.0.0.1:9000/some/path", "127.0.0.1"},
    };
    for (const auto& [endpoint, host] : hosts)
        EXPECT_EQ(BucketListRequestCapture::requestHost(keys(endpoint)), host);

    core::S3Credentials withToken = keys("minio.local");
    // Four headers without a session token; setting one adds exactly the token header, which makes
    // five.
    EXPECT_EQ(BucketListRequestCapture::maskedRequestHeaders(withToken).size(), 4u);
    withToken.sessionToken = "token-value";
    const auto headers = BucketListRequestCapture::maskedRequestHeaders(withToken);
    ASSERT_EQ(headers.size(), 5u);
    EXPECT_EQ(headers.at("x-amz-security-token"), "Masked");
    EXPECT_EQ(headers.at("x-amz-content-sha256"), "e3b0c442...");
    // Goes through the whole map, so the token may not turn up under another header either.
    for (const auto& [name, value] : headers)
        EXPECT_EQ(value.find("token-value"), std::string::npos) << name;
}

TEST(ConnectionManagementRequestCaptureTest, StatusAndCodeComeFromWhatTheErrorCarriesNeverItsWords) {
    struct Case {
        // An exception_ptr lets one table hold different exception types without slicing them.
        std::exception_ptr error;
        std::optional<std::string> body;
        std::optional<int> status;
        std::optional<std::string> code;
    };
    const auto authentication = S3ServiceError::authenticationError("Access denied (403)");
    // In the first row the 503 handed to the error wins over the 404 in its text, and "SlowDown"
    // in the text gives no code. An attached response supplies both values. An authentication
    // error means 403 even when its text has no digits, but has no code of its own.
    const std::vector<Case> cases{
        {std::make_exception_ptr(S3ServiceError::httpError(503, "SlowDown at 404")), std::nullopt, 503,
         std::nullopt},
        {std::make_exception_ptr(
             S3ServiceError::unknownError("Slow down").withResponse({503, "SlowDown", "REQ-1"})),
         std::nullopt, 503, "SlowDown"},
        // Digits and code names in a message are no answer.
        {std::make_exception_ptr(S3ServiceError::unknownError("text with 404 and 403")), std::nullopt,
         std::nullopt, std::nullopt},
        {std::make_exception_ptr(S3ServiceError::unknownError("code 4000")), std::nullopt, std::nullopt,
         std::nullopt},
        {std::make_exception_ptr(S3ServiceError::unknownError("SlowDown then AccessDenied")), std::nullopt,
         std::nullopt, std::nullopt},
        {std::make_exception_ptr(std::runtime_error("AccessDenied (403)")), std::nullopt, std::nullopt,
         std::nullopt},
        {std::make_exception_ptr(S3ServiceError::unknownError("Refused").withResponse({403, "AccessDenied"})),
         std::nullopt, 403, "AccessDenied"},
        {std::make_exception_ptr(S3ServiceError::authenticationError("refused")), std::nullopt, 403,
         std::nullopt},
        // A body's dates and ids hold digits; the error decides the status, and the document names the code.
        {std::make_exception_ptr(S3ServiceError::wrapped(authentication,
                                                         "<Error><Code>SignatureDoesNotMatch</Code>"
                                                         "<RequestId>4000-500</RequestId></Error>")),
         std::string("<Error><Code>SignatureDoesNotMatch</Code><RequestId>4000-500</RequestId></Error>"), 403,
         "SignatureDoesNotMatch"},
    };
    for (const auto& c : cases) {
        try {
            // Rethrowing gives back the original object, so both functions receive a pointer to
            // the real error and can look at its type, as a caller's catch block would.
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(BucketListRequestCapture::inferredStatusCode(&error, c.body), c.status) << error.what();
            EXPECT_EQ(BucketListRequestCapture::detectedErrorCode(&error, c.body), c.code) << error.what();
        }
    }
    // Without an error there is nothing to infer a status from.
    EXPECT_FALSE(BucketListRequestCapture::inferredStatusCode(nullptr, std::nullopt));
}

TEST(ConnectionManagementRequestCaptureTest, ASuccessfulListingRecordsExactlyTheCallersOutcome) {
    // The null error means success: status, body text and duration are kept as handed in, and no
    // error code or message is made up.
    const auto request =
        BucketListRequestCapture::request(keys("minio.local"), 200, "Buckets: 0", nullptr, 0.25);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->responseStatusCode, 200);
    EXPECT_EQ(request->responseBody, "Buckets: 0");
    EXPECT_FALSE(request->errorCode);
    EXPECT_FALSE(request->errorMessage);
    EXPECT_EQ(request->duration, 0.25);
    // An endpoint that names a bucket gives no request even for a successful 200, in line with its
    // missing summary above.
    EXPECT_FALSE(BucketListRequestCapture::request(keys("https://photos.s3.eu-west-1.amazonaws.com"), 200,
                                                   std::nullopt, nullptr, 0.1));
}

} // namespace
