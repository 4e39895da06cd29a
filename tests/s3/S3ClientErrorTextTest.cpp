/*
 * Pins down the texts a user sees when an S3 operation fails. Raw messages go through
 * cleanClientErrorMessage, failures of several exception types go through
 * ClassifiedS3Error::mapError, and the resulting value is compared by kind and payload. The first
 * tests use tables of inputs and expected results, with helpers that build S3ClientError values by
 * hand. The fixture at the end repeats part of the mapping with errors from a running server, and
 * there the order counts: the bucket must hold an object before its deletion can be refused, and
 * must be emptied before it can go.
 */
#include "support/S3TestServer.h"

#include "core/Cancellation.h"
#include "core/ClassifiedS3Error.h"
#include "core/S3Client.h"
#include "core/S3ClientError.h"
#include "core/S3ClientErrorText.h"
#include "core/S3TransferError.h"
#include "core/S3TransferPlanner.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

using namespace ferrowyn::core;
using namespace ferrowyn::test;

namespace ferrowyn::core {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ClassifiedS3Error. Two unequal values can still print alike: unknownError("m:") and
// unknownError("m") share both kind and user text.
void PrintTo(const ClassifiedS3Error& error, std::ostream* os) {
    *os << static_cast<int>(error.kind()) << " \"" << error.what() << "\"";
}
} // namespace ferrowyn::core

namespace {

constexpr const char* fallbackText = "The operation couldn't be completed.";
constexpr const char* sslText =
    "An SSL error has occurred and a secure connection to the server cannot be made.";

struct CleanCase {
    const char* input;
    const char* cleaned;
};

// The rows also fix the order of the steps. In "(std::bad_alloc):" the group has to go while it
// still holds "std::"; with the namespace taken off first, "(bad_alloc)" would carry no marker and
// stay. Trailing colons, semicolons and blanks are stripped as one run, so "The upload failed ; :"
// loses its last four characters, while a full stop stays.
TEST(CleanClientErrorMessageTest, RemovesWhatIsWrittenForProgrammers) {
    const CleanCase cases[] = {
        {"", fallbackText},
        {" \n\t ", fallbackText},
        {"(Error Domain=NSURLErrorDomain Code=-1001)", fallbackText},
        {"::;", fallbackText},
        {"The upload failed:", "The upload failed"},
        {"The upload failed ; :", "The upload failed"},
        {"  The upload failed.\n", "The upload failed."},
        // Groups without a marker stay: a region, or "error" without a blank before its number.
        {"Bucket is in another region (eu-west-1)", "Bucket is in another region (eu-west-1)"},
        {"Timed out (error42)", "Timed out (error42)"},
        // Each marker, in any letter case; the white space before the group goes with it.
        {"The upload failed (error 42)", "The upload failed"},
        {"The upload failed (ERROR 7) twice", "The upload failed twice"},
        {"The upload failed\t(see Code=5 for details)", "The upload failed"},
        {"Stopped (code=5)", "Stopped"},
        {"Stopped (an Exception was raised)", "Stopped"},
        {"Stopped (nsurlerror -1001)", "Stopped"},
        {"Stopped (CFNetwork internal)", "Stopped"},
        {"Stopped (Error Domain=x)", "Stopped"},
        {"Stopped (thrown by ferrowyn::core::S3Client)", "Stopped"},
        {"Stopped (std::bad_alloc)", "Stopped"},
        {"Stopped (__gnu_cxx::recursive_init_error)", "Stopped"},
        {"Stopped\u00a0(Code=5)", "Stopped"},
        {"One (Code=1) two (eu-west-1) three (error 3)", "One two (eu-west-1) three"},
        // A group ends at the first ")": the inner "(" belongs to the outer group.
        {"x (a (Code=1) b)", "x b)"},
        {"Unclosed (Code=1", "Unclosed (Code=1"},
        // Runtime namespaces go from qualified type names, which stay; only at the start of a word.
        {"Unexpected ferrowyn::core::S3ClientError value", "Unexpected S3ClientError value"},
        {"std::bad_alloc", "bad_alloc"},
        {"std::std::x", "x"},
        {"mystd::thing and STD::thing", "mystd::thing and STD::thing"},
        {"\u00e9std::thing", "\u00e9std::thing"},
        {"(std::bad_alloc):", fallbackText},
        // Text that is not UTF-8 passes through unharmed.
        {"Bad \xff\xfe name (Code=1)", "Bad \xff\xfe name"},
    };
    for (const CleanCase& c : cases)
        EXPECT_EQ(cleanClientErrorMessage(c.input), c.cleaned) << "input: " << c.input;
}

// Size is the point here: looking for a ")" afresh from each of 200,000 opening brackets would
// take about 20 billion steps, and cutting 20,000 groups out one by one would move the rest of the
// text each time. No time limit is set, so a quadratic scan would show as a very long run.
TEST(CleanClientErrorMessageTest, CopesWithLongHostileText) {
    const std::string opens(200000, '(');
    EXPECT_EQ(cleanClientErrorMessage(opens + "Code=1"), opens + "Code=1");
    // One added ")" closes the group that starts at the first bracket, so the whole text is a
    // single group with a marker and nothing is left.
    EXPECT_EQ(cleanClientErrorMessage(opens + "Code=1)"), fallbackText);
    std::string groups;
    for (int i = 0; i < 20000; ++i)
        groups += " (eu) (Code=1)";
    std::string kept;
    for (int i = 0; i < 20000; ++i)
        kept += " (eu)";
    // The leading "a" keeps the first blank inside the text; at the very start it would be
    // trimmed, and the expected string would be one character too long.
    EXPECT_EQ(cleanClientErrorMessage("a" + groups), "a" + kept);
}

struct TextCase {
    ClassifiedS3Error error;
    const char* text;
};

// Two rows show where cleaning applies: unknownError turns "Failed (Code=3):" into "Failed",
// whereas validationError keeps "(Code=1)" and adds no prefix at all. An empty payload gets the
// fallback text behind the prefix.
TEST(ClassifiedS3ErrorTest, UserTextsPerCase) {
    const TextCase cases[] = {
        {ClassifiedS3Error::invalidResponse("no body"), "Invalid response: no body"},
        {ClassifiedS3Error::httpError(500, "Server trouble"), "HTTP error 500: Server trouble"},
        {ClassifiedS3Error::parsingError("bad XML"), "Parsing error: bad XML"},
        {ClassifiedS3Error::networkError("The request timed out."), "Network error: The request timed out."},
        {ClassifiedS3Error::authenticationError("Access denied"), "Authentication error: Access denied"},
        {ClassifiedS3Error::unknownError("Bucket is not empty"), "Unknown error: Bucket is not empty"},
        {ClassifiedS3Error::unknownError("Failed (Code=3):"), "Unknown error: Failed"},
        {ClassifiedS3Error::unknownError(""), "Unknown error: The operation couldn't be completed."},
        {ClassifiedS3Error::validationError("Files larger than 5 TB cannot be uploaded. (Code=1)"),
         "Files larger than 5 TB cannot be uploaded. (Code=1)"},
    };
    for (const TextCase& c : cases) {
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_EQ(c.error.errorDescription(), c.text);
    }
}

TEST(ClassifiedS3ErrorTest, EqualWhenCaseAndPayloadAreEqual) {
    EXPECT_EQ(ClassifiedS3Error::httpError(404, "m"), ClassifiedS3Error::httpError(404, "m"));
    EXPECT_FALSE(ClassifiedS3Error::httpError(404, "m") == ClassifiedS3Error::httpError(500, "m"));
    EXPECT_FALSE(ClassifiedS3Error::httpError(404, "m") == ClassifiedS3Error::httpError(404, "n"));
    EXPECT_FALSE(ClassifiedS3Error::unknownError("m") == ClassifiedS3Error::networkError("m"));
    // Texts that clean to the same user text are still different payloads.
    EXPECT_FALSE(ClassifiedS3Error::unknownError("m:") == ClassifiedS3Error::unknownError("m"));
    EXPECT_EQ(ClassifiedS3Error::httpError(404, "m").statusCode(), 404);
    EXPECT_EQ(ClassifiedS3Error::validationError("m").statusCode(), std::nullopt);
}

// Builds the error of a request the server answered. The request ID is fixed because the mapping
// puts it into the text when neither code nor status is recognised: status 500, code InternalError
// and "Object 404 went missing" become "InternalError: Object 404 went missing (HTTP 500, request
// ID REQ123)". A nullopt code stands for an answer that named none.
S3ClientError requestFailure(long status, std::optional<std::string> code, std::string message) {
    S3ClientError::Details d;
    d.kind = S3ClientError::Kind::service;
    d.operation = "DeleteBucket";
    d.httpStatus = status;
    d.code = std::move(code);
    d.message = std::move(message);
    d.requestId = "REQ123";
    return S3ClientError(std::move(d));
}

// Leaves status and code at their defaults, so the mapping has to go by kind and message. Callers
// pass a transport code for transport failures and leave it at 0 otherwise.
S3ClientError otherFailure(S3ClientError::Kind kind, std::string message, int transportCode = 0) {
    S3ClientError::Details d;
    d.kind = kind;
    d.message = std::move(message);
    d.transportCode = transportCode;
    return S3ClientError(std::move(d));
}

// Rows hold different exception types, so the error sits behind a pointer to the base; a
// std::exception stored by value would lose the derived part that mapError looks at.
struct MapCase {
    const char* name;
    std::shared_ptr<const std::exception> error;
    ClassifiedS3Error expected;
};

// Deduces E from the argument and allocates exactly that type before converting to the base
// pointer. The dynamic type therefore survives, and the shared pointer still destroys the object
// as an E.
template <class E> std::shared_ptr<const std::exception> held(E error) {
    return std::make_shared<const E>(std::move(error));
}

TEST(ClassifiedS3ErrorTest, MapsFailuresFirstMatchWins) {
    const auto tooLarge = S3TransferPlanner::PlanError::objectTooLarge(5497558138880);
    // Precedence is what many rows check. A specific code beats its status: 409 with
    // BucketNotEmpty gives "Bucket is not empty", 409 with OperationAborted gives "Conflict". The
    // AccessDenied code and status 403 each suffice for "Access denied". Plain exceptions have
    // neither field, so their text is searched, where "TLS handshake: AccessDenied" counts as an
    // SSL failure because that check comes before the one for access.
    const MapCase cases[] = {
        {"own error unchanged", held(ClassifiedS3Error::httpError(418, "teapot")),
         ClassifiedS3Error::httpError(418, "teapot")},
        // Transport failures keep their text, uncleaned.
        {"timeout", held(otherFailure(S3ClientError::Kind::transport, "The request timed out.", -1001)),
         ClassifiedS3Error::networkError("The request timed out.")},
        {"tls", held(otherFailure(S3ClientError::Kind::transport, sslText, -1200)),
         ClassifiedS3Error::networkError(sslText)},
        {"transport text kept", held(otherFailure(S3ClientError::Kind::transport, "Lost (Code=1):", -1005)),
         ClassifiedS3Error::networkError("Lost (Code=1):")},
        // The transfer layer's own errors show their text as it is.
        {"plan error", held(tooLarge),
         ClassifiedS3Error::validationError("Files larger than 5 TB cannot be uploaded.")},
        {"transfer error", held(S3TransferError::missingPartETag(3)),
         ClassifiedS3Error::validationError("The storage provider did not confirm upload part 3.")},
        // Request failures by S3 error code and HTTP status.
        {"BucketNotEmpty",
         held(requestFailure(409, "BucketNotEmpty", "The bucket you tried to delete is not empty")),
         ClassifiedS3Error::unknownError("Bucket is not empty")},
        {"NoSuchBucket", held(requestFailure(404, "NoSuchBucket", "The specified bucket does not exist")),
         ClassifiedS3Error::unknownError("Bucket does not exist")},
        {"AccessDenied", held(requestFailure(403, "AccessDenied", "Access Denied")),
         ClassifiedS3Error::authenticationError("Access denied")},
        {"403 without that code",
         held(requestFailure(403, "SignatureDoesNotMatch", "The signature does not match")),
         ClassifiedS3Error::authenticationError("Access denied")},
        {"AccessDenied code on another status", held(requestFailure(400, "AccessDenied", "x")),
         ClassifiedS3Error::authenticationError("Access denied")},
        {"InvalidBucketName",
         held(requestFailure(400, "InvalidBucketName", "The specified bucket is not valid.")),
         ClassifiedS3Error::unknownError("Invalid bucket name")},
        {"404 without a code",
         held(requestFailure(404, std::nullopt, "The server answered with HTTP status 404.")),
         ClassifiedS3Error::unknownError("Resource not found")},
        {"409", held(requestFailure(409, "OperationAborted", "A conflicting operation is in progress")),
         ClassifiedS3Error::unknownError("Conflict")},
        // Words and digits in a message do not classify a request failure: its code and status do.
        {"404 only in the message", held(requestFailure(500, "InternalError", "Object 404 went missing")),
         ClassifiedS3Error::unknownError(
             "InternalError: Object 404 went missing (HTTP 500, request ID REQ123)")},
        {"AccessDenied only in the message",
         held(requestFailure(400, "InvalidRequest", "AccessDenied by policy")),
         ClassifiedS3Error::unknownError(
             "InvalidRequest: AccessDenied by policy (HTTP 400, request ID REQ123)")},
        {"SSL only in the message", held(requestFailure(400, "InvalidRequest", "SSL is required")),
         ClassifiedS3Error::unknownError("InvalidRequest: SSL is required (HTTP 400, request ID REQ123)")},
        {"credentials", held(otherFailure(S3ClientError::Kind::credentials, "No credentials were found:")),
         ClassifiedS3Error::unknownError("No credentials were found")},
        {"unreadable answer",
         held(otherFailure(S3ClientError::Kind::invalidResponse, "The answer was not XML.")),
         ClassifiedS3Error::unknownError("The answer was not XML.")},
        // Errors without status or code are judged by their type and text; SSL comes first.
        {"TLS and AccessDenied", held(std::runtime_error("TLS handshake: AccessDenied")),
         ClassifiedS3Error::networkError(sslText)},
        {"secure connection", held(std::runtime_error("no secure connection")),
         ClassifiedS3Error::networkError(sslText)},
        {"text BucketNotEmpty", held(std::runtime_error("BucketNotEmpty")),
         ClassifiedS3Error::unknownError("Bucket is not empty")},
        {"text NoSuchBucket", held(std::runtime_error("NoSuchBucket here")),
         ClassifiedS3Error::unknownError("Bucket does not exist")},
        {"text 403", held(std::runtime_error("status 403")),
         ClassifiedS3Error::authenticationError("Access denied")},
        {"text InvalidBucketName", held(std::runtime_error("InvalidBucketName")),
         ClassifiedS3Error::unknownError("Invalid bucket name")},
        {"text 404", held(std::runtime_error("status 404")),
         ClassifiedS3Error::unknownError("Resource not found")},
        {"text 409", held(std::runtime_error("status 409")), ClassifiedS3Error::unknownError("Conflict")},
        {"case-sensitive", held(std::runtime_error("accessdenied, ssl, nosuchbucket")),
         ClassifiedS3Error::unknownError("accessdenied, ssl, nosuchbucket")},
        {"cleaned otherwise", held(std::runtime_error("Something broke (Code=3);")),
         ClassifiedS3Error::unknownError("Something broke")},
        {"runtime text", held(std::bad_alloc()), ClassifiedS3Error::unknownError("bad_alloc")},
    };
    for (const MapCase& c : cases)
        EXPECT_EQ(ClassifiedS3Error::mapError(*c.error), c.expected) << c.name;
}

// The outer text holds no word the mapping knows, so the SSL result can come only from the inner
// exception.
TEST(ClassifiedS3ErrorTest, ClassifiesTheErrorsThatAnErrorWraps) {
    try {
        try {
            throw std::runtime_error("handshake: TLS alert");
        } catch (...) {
            // Has to run inside the handler: it stores the exception being handled and throws a
            // type derived from both std::runtime_error and std::nested_exception. The handler for
            // std::exception below can therefore catch it with the inner error still attached.
            std::throw_with_nested(std::runtime_error("Request failed"));
        }
    } catch (const std::exception& error) {
        EXPECT_EQ(ClassifiedS3Error::mapError(error), ClassifiedS3Error::networkError(sslText));
    }
}

TEST(ClassifiedS3ErrorTest, CancellationIsNeverMapped) {
    // mapError throws the cancellation instead of returning a value, so code that maps inside a
    // catch block still has to expect an exception. The cast to void marks the result as unused on
    // purpose.
    EXPECT_THROW((void)ClassifiedS3Error::mapError(CancellationError()), CancellationError);
}

// The same mapping over the errors a real server sends.
class ClassifiedS3ErrorServerTest : public S3ServerTest {
protected:
    // Takes the secret as a parameter so that a second client can be built whose signature will
    // not match. A single attempt makes the first answer the one that is mapped, with no retries
    // in between.
    static S3ClientConfiguration configuration(std::string secret) {
        S3ClientConfiguration c;
        c.endpoint = server().endpoint();
        c.region = server().region();
        c.forcePathStyle = true;
        c.credentials = std::make_shared<StaticCredentialsProvider>(
            AwsCredentials{server().accessKeyId(), std::move(secret), {}, {}});
        c.retry.maxAttempts = 1;
        return c;
    }

    static ClassifiedS3Error failureOf(S3Client& client, const S3Request& request) {
        try {
            client.send(request);
        } catch (const std::exception& error) {
            return ClassifiedS3Error::mapError(error);
        }
        ADD_FAILURE() << request.operation << " succeeded";
        // ADD_FAILURE does not leave the function, so a value is still due. The validation kind
        // differs from the expectations in this test, which makes the caller's comparison fail as
        // well.
        return ClassifiedS3Error::validationError("no failure");
    }

    static S3Request bucketRequest(std::string operation, std::string method, const std::string& bucket) {
        S3Request r;
        r.operation = std::move(operation);
        r.method = std::move(method);
        r.bucket = bucket;
        return r;
    }
};

TEST_F(ClassifiedS3ErrorServerTest, MapsTheServersAnswers) {
    S3Client client(configuration(server().secretAccessKey()));
    const std::string bucket = S3TestServer::uniqueBucketName("map");
    ASSERT_EQ(server().aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
    S3Request put;
    put.operation = "PutObject";
    put.method = "PUT";
    put.bucket = bucket;
    put.key = "photos/";
    put.body = std::string();
    client.send(put);

    EXPECT_EQ(failureOf(client, bucketRequest("DeleteBucket", "DELETE", bucket)),
              ClassifiedS3Error::unknownError("Bucket is not empty"));
    // A fresh name that is not created, so both checks below ask for a bucket the server does not
    // have. The GET answer names a code and gives "Bucket does not exist"; the HEAD answer gives
    // the more general text.
    const std::string missing = S3TestServer::uniqueBucketName("gone");
    EXPECT_EQ(failureOf(client, bucketRequest("ListObjectsV2", "GET", missing)),
              ClassifiedS3Error::unknownError("Bucket does not exist"));
    // A HEAD answer has no body, so no code: the status alone decides.
    EXPECT_EQ(failureOf(client, bucketRequest("HeadBucket", "HEAD", missing)),
              ClassifiedS3Error::unknownError("Resource not found"));

    // Same access key ID with another secret: the server knows the key but computes a different
    // signature. The bucket exists, so its absence cannot be the reason for the refusal.
    S3Client wrongSecret(configuration("not-the-secret"));
    EXPECT_EQ(failureOf(wrongSecret, bucketRequest("ListObjectsV2", "GET", bucket)),
              ClassifiedS3Error::authenticationError("Access denied"));

    S3Request remove = put;
    remove.operation = "DeleteObject";
    remove.method = "DELETE";
    remove.body = {};
    client.send(remove);
    client.send(bucketRequest("DeleteBucket", "DELETE", bucket));
}

} // namespace
