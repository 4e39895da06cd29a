/*
 * Checks how failure evidence becomes a diagnosis without making a network request: text, status,
 * stage and bucket names go into `classify`, which gives a type, and `make` turns a type, a
 * provider family and an endpoint into the title, fix and checks. `resolve` does the whole path
 * for a recorded attempt, taking the evidence from its requests and the outcome from its success
 * flag. Most inputs are tables whose rows pin down which rule wins when several could match. The
 * tests share no mutable state, so their order does not matter.
 */
#include "app/diagnostics/ConnectionErrorResolution.h"
#include "app/diagnostics/ConnectionAttempt.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using namespace ferrowyn;
using T = ConnectionErrorType;
using F = ConnectionProviderFamily;
using S = ConnectionDiagnosticCheckState;
using Stage = ConnectionFailureStage;

namespace {

// How callers pass one evidence text: as it is for codes, lower-cased for phrases.
T classifyText(const std::string& evidence, std::optional<int> status = std::nullopt,
               Stage stage = Stage::general, std::optional<std::vector<std::string>> buckets = std::nullopt) {
    std::string lower = evidence;
    // The cast to unsigned char is required: `std::tolower` has undefined behaviour for negative
    // values, which a plain char can hold for bytes outside ASCII.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ConnectionErrorResolution::classify(evidence, lower, status, stage, buckets);
}

// Builds a finished, failed attempt. The details given to each narration step are bait: they hold
// words that would point to denied access, TLS or a timeout if the classifier read the log steps.
// Tests pass the evidence that should count in `requests`.
ConnectionAttempt failedAttempt(std::vector<ConnectionLogRequest> requests,
                                std::vector<std::string> narration) {
    ConnectionAttempt attempt;
    attempt.id = core::Uuid::random();
    attempt.connectionName = "Work";
    attempt.provider = "MinIO";
    attempt.endpoint = "http://127.0.0.1:9000";
    attempt.region = "us-east-1";
    attempt.isSuccessful = false;
    for (std::string& step : narration)
        attempt.logs.push_back(
            ConnectionLogEntry{.step = std::move(step), .details = "Access Denied over tls: timeout"});
    attempt.requests = std::move(requests);
    return attempt;
}

} // namespace

// Many rows match more than one rule, so the table fixes the order of the rules as well as their
// effect. Moving a rule in the classifier can break a row even if the rule itself stays the same.
TEST(ConnectionErrorClassificationTest, TheFirstMatchingRuleDecides) {
    struct Case {
        std::string evidence;
        std::optional<int> status;
        Stage stage;
        // Nullopt and an empty list are separate inputs with the same expected outcome: a 404
        // during listing is an unreachable endpoint for both, and a missing bucket once the list
        // holds a name such as "photos".
        std::optional<std::vector<std::string>> buckets;
        T expected;
    };
    const std::vector<std::string> oneBucket{"photos"};
    // Examples of the order: the expired SSO session wins over AccessDenied and its 403; a
    // certificate error wins over "timed out"; throttling wins over "service unavailable";
    // SlowDown wins over the 503 it comes with. A bare `{}` in the buckets column makes nullopt,
    // which is why the empty list is spelled out with its type.
    const std::vector<Case> cases{
        {"AccessDenied: Your SSO session has expired", 403, Stage::general, {}, T::sessionExpired},
        {"ExpiredToken", std::nullopt, Stage::general, {}, T::sessionExpired},
        {"SignatureDoesNotMatch", 403, Stage::general, {}, T::signatureMismatch},
        {"RequestTimeTooSkewed", 403, Stage::general, {}, T::signatureMismatch},
        {"the request signature does not match", std::nullopt, Stage::general, {}, T::signatureMismatch},
        {"AccessDenied", 403, Stage::general, {}, T::cannotListBuckets},
        {"", 403, Stage::general, {}, T::cannotListBuckets},
        {"InvalidAccessKeyId", 403, Stage::general, {}, T::invalidCredentials},
        {"", 401, Stage::general, {}, T::invalidCredentials},
        {"", 503, Stage::general, {}, T::serviceUnavailable},
        {"", 429, Stage::general, {}, T::rateLimited},
        {"", 418, Stage::general, {}, T::unknown},
        {"", std::nullopt, Stage::general, {}, T::unknown},
        {"", 404, Stage::bucketValidation, {}, T::bucketNotFound},
        {"", 404, Stage::bucketListing, {}, T::endpointUnreachable},
        {"", 404, Stage::bucketListing, oneBucket, T::bucketNotFound},
        {"", 404, Stage::bucketListing, std::vector<std::string>{}, T::endpointUnreachable},
        {"NoSuchBucket", 404, Stage::general, {}, T::bucketNotFound},
        {"certificate verify failed: timed out", std::nullopt, Stage::general, {}, T::tlsFailed},
        {"Throttling: service unavailable", std::nullopt, Stage::general, {}, T::rateLimited},
        {"SlowDown", 503, Stage::general, {}, T::rateLimited},
        {"InternalError", std::nullopt, Stage::general, {}, T::serviceUnavailable},
        {"Connection refused", std::nullopt, Stage::general, {}, T::endpointUnreachable},
        {"permission denied", std::nullopt, Stage::general, {}, T::cannotListBuckets},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyText(c.evidence, c.status, c.stage, c.buckets), c.expected) << c.evidence;

    // Codes are matched with their case: "accessdenied" alone is no code, and no phrase either.
    EXPECT_EQ(ConnectionErrorResolution::classify("accessdenied", "accessdenied", std::nullopt,
                                                  Stage::general, std::nullopt),
              T::unknown);
}

// Uses the overload that takes the evidence as separate fields, where a transport code can decide
// even if there is no text to search.
TEST(ConnectionErrorClassificationTest, StructuredEvidenceDecidesWhereItsWordsSayNothing) {
    // A transport failure is known by its code even when its text names nothing the rules look for.
    ConnectionErrorEvidence refused{.errorCode = "URLError.-1004", .message = "Oops"};
    // The code arrives here as the text "URLError.-1004", not in `transportCode`, and the message
    // "Oops" matches no phrase. The number inside the error code must therefore be enough.
    EXPECT_EQ(ConnectionErrorResolution::classify(refused, Stage::bucketListing, std::nullopt),
              T::endpointUnreachable);
    // The reverse form: just the numeric field is set, with no code, status or message.
    ConnectionErrorEvidence tls{.transportCode = -1200};
    EXPECT_EQ(ConnectionErrorResolution::classify(tls, Stage::general, std::nullopt), T::tlsFailed);
    // With all three fields present and agreeing, a refusal during listing means the listing is
    // not permitted, not that the keys are wrong.
    ConnectionErrorEvidence server{
        .errorCode = "AccessDenied", .httpStatus = 403, .message = "Access Denied"};
    EXPECT_EQ(ConnectionErrorResolution::classify(server, Stage::bucketListing, std::nullopt),
              T::cannotListBuckets);
}

TEST(ConnectionErrorClassificationTest, AnAttemptIsJudgedByItsRequestsNotByItsNarration) {
    ConnectionAttempt running = failedAttempt({}, {"Attempting to list buckets"});
    // An empty success flag marks an attempt that is still running. It resolves to pending with
    // all checks unknown, whatever its steps say so far.
    running.isSuccessful.reset();
    const ConnectionErrorResolution pending = ConnectionErrorResolution::resolve(running);
    EXPECT_EQ(pending.type, T::pending);
    EXPECT_EQ(pending.title, "Pending");
    // The inner parentheses keep the commas of the braced list from being taken as separators
    // between macro arguments.
    EXPECT_EQ(pending.checks,
              (std::vector<ConnectionDiagnosticCheck>{
                  {"Credentials", S::unknown}, {"Endpoint", S::unknown}, {"Permission", S::unknown}}));

    // The step texts speak of "Access Denied", "tls" and "timeout"; the request says nothing known.
    ConnectionLogRequest teapot{
        .operation = "List buckets", .method = "GET", .path = "/", .responseStatusCode = 418};
    EXPECT_EQ(ConnectionErrorResolution::resolve(failedAttempt({teapot}, {"Test connection failed"})).type,
              T::unknown);
    // Without requests there is no evidence at all. The result is unknown and not pending, because
    // the success flag is already set to false.
    EXPECT_EQ(ConnectionErrorResolution::resolve(failedAttempt({}, {"Test connection failed"})).type,
              T::unknown);

    ConnectionLogRequest missing{
        .operation = "Validate bucket", .method = "HEAD", .path = "/photos", .responseStatusCode = 404};
    // `resolve` is given no stage, so it has to come from the recorded request. That decides this
    // case: the 404 of a "Validate bucket" request means a missing bucket, where the same status
    // in a listing without names would mean an unreachable endpoint.
    const ConnectionAttempt validation = failedAttempt({missing}, {});
    EXPECT_EQ(ConnectionErrorResolution::failureStage(validation), Stage::bucketValidation);
    EXPECT_EQ(ConnectionErrorResolution::resolve(validation).type, T::bucketNotFound);

    // An earlier request's code counts; the last one's status decides the status rules.
    ConnectionLogRequest throttled{.operation = "List buckets", .errorCode = "SlowDown"};
    // Carries a status but no code. By itself it resolves to denied listing, as checked below, so
    // the rate limit result for the pair can come just from the SlowDown of the request before it.
    ConnectionLogRequest denied{.operation = "List buckets", .responseStatusCode = 403};
    EXPECT_EQ(ConnectionErrorResolution::resolve(failedAttempt({throttled, denied}, {})).type,
              T::rateLimited);
    EXPECT_EQ(ConnectionErrorResolution::resolve(failedAttempt({denied}, {})).type, T::cannotListBuckets);

    // The success flag comes before the evidence: the recorded 403 is ignored and the attempt
    // counts as connected.
    ConnectionAttempt succeeded = failedAttempt({denied}, {});
    succeeded.isSuccessful = true;
    EXPECT_EQ(ConnectionErrorResolution::resolve(succeeded).type, T::connected);
}

// The name is tried first; the endpoint is consulted when the name tells nothing. "Amazon S3"
// stays AWS even on a loopback address, while "Custom S3-Compatible" on a loopback address becomes
// `other`.
TEST(ConnectionErrorClassificationTest, ProviderFamiliesComeFromTheNameThenTheEndpoint) {
    struct Case {
        std::string name;
        std::optional<std::string> endpoint;
        F expected;
    };
    const std::vector<Case> cases{
        {"AWS S3", std::nullopt, F::awsS3},
        {"Amazon S3", "http://127.0.0.1", F::awsS3},
        {"Google Cloud Storage", std::nullopt, F::googleCloudStorage},
        {"Cloudflare R2", std::nullopt, F::cloudflareR2},
        {"Backblaze B2", std::nullopt, F::backblazeB2},
        {"DigitalOcean Spaces", std::nullopt, F::digitalOceanSpaces},
        {"Wasabi", std::nullopt, F::wasabi},
        {"Supabase Storage", std::nullopt, F::supabase},
        {"MinIO", std::nullopt, F::minIO},
        {"Other", std::nullopt, F::awsS3},
        {"Custom S3-Compatible", "", F::awsS3},
        {"Other", "https://storage.googleapis.com", F::googleCloudStorage},
        {"Other", "https://acct.r2.cloudflarestorage.com", F::cloudflareR2},
        {"Other", "https://s3.us-west-004.backblazeb2.com", F::backblazeB2},
        {"Other", "https://nyc3.digitaloceanspaces.com", F::digitalOceanSpaces},
        {"Other", "https://s3.eu-central-1.wasabisys.com", F::wasabi},
        {"Other", "https://proj.supabase.co/storage/v1/s3", F::supabase},
        {"Other", "http://MinIO.lan:9000", F::minIO},
        {"Other", "https://s3.eu-west-1.amazonaws.com", F::awsS3},
        {"Custom S3-Compatible", "http://127.0.0.1:9000", F::other},
    };
    for (const Case& c : cases) {
        // The view borrows the string held by the table row, which outlives the call. It stays
        // empty when the row has no endpoint, so a missing endpoint and an empty one reach the
        // function as different inputs.
        std::optional<std::string_view> endpoint;
        if (c.endpoint)
            endpoint = *c.endpoint;
        EXPECT_EQ(ConnectionErrorResolution::detectProvider(c.name, endpoint), c.expected)
            << c.name << " " << c.endpoint.value_or("-");
    }
    // Normalizing removes the hyphen, the space and the exclamation mark and lower-cases the rest.
    // Accented letters count as letters: "Ü" becomes "ü" and is not dropped, so handling ASCII
    // alone would fail here.
    EXPECT_EQ(ConnectionErrorResolution::normalizedProviderName("Ünï-Cödé S3!"), "ünïcödés3");
}

// Each endpoint is checked on two paths, directly through `make` and through `resolve` on an
// attempt that recorded it, so both must read the scheme in the same way.
TEST(ConnectionErrorClassificationTest, AnUnreachableEndpointIsAskedAboutTheSchemeItUses) {
    const std::string head = "Check the endpoint URL, network connection, VPN/proxy, and whether the provider accepts ";
    const struct {
        std::optional<std::string> endpoint;
        const char* scheme;
    } cases[] = {
        {std::nullopt, "HTTPS"},
        {"https://s3.example.com", "HTTPS"},
        {"s3.example.com", "HTTPS"},
        {"http://127.0.0.1:9000", "HTTP"},
        {"  HTTP://minio.local:9000 ", "HTTP"},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> endpoint;
        if (c.endpoint)
            endpoint = *c.endpoint;
        const std::string expected = head + c.scheme + " on this address.";
        EXPECT_EQ(ConnectionErrorResolution::make(T::endpointUnreachable, F::other, endpoint).suggestedFix,
                  expected)
            << c.endpoint.value_or("-");
        ConnectionAttempt attempt;
        attempt.endpoint = c.endpoint;
        attempt.isSuccessful = false;
        ConnectionLogRequest request;
        // This code alone makes `resolve` choose the unreachable type, the one whose fix mentions
        // the scheme.
        request.errorCode = "URLError.-1004";
        attempt.requests.push_back(request);
        const ConnectionErrorResolution resolved = ConnectionErrorResolution::resolve(attempt);
        EXPECT_EQ(resolved.type, T::endpointUnreachable);
        // A recorded attempt's provider may add its hint after the fix.
        EXPECT_TRUE(resolved.suggestedFix.starts_with(expected)) << resolved.suggestedFix;
    }
    // Other fixes keep their words whatever the scheme.
    EXPECT_EQ(ConnectionErrorResolution::make(T::tlsFailed, F::other, "http://a").suggestedFix,
              ConnectionErrorResolution::make(T::tlsFailed, F::other).suggestedFix);
}

// A hint depends on the pair of type and provider, not on the provider alone: AWS adds its IAM
// advice when buckets cannot be listed but nothing when a session has expired. The whole text is
// compared, so changing a word or a space in a fix or a hint means changing it here too.
TEST(ConnectionErrorClassificationTest, FixesAddTheProviderHintWhereOneApplies) {
    EXPECT_EQ(
        ConnectionErrorResolution::suggestedFixText(T::cannotListBuckets, F::awsS3),
        "Check that the credentials are correct and have permission to list buckets. If this account cannot "
        "list buckets, turn off bucket listing and enter bucket names manually. For AWS S3, check IAM policy "
        "for s3:ListAllMyBuckets or bucket-level s3:ListBucket.");
    EXPECT_EQ(ConnectionErrorResolution::suggestedFixText(T::sessionExpired, F::awsS3),
              "Log in again, then retry the connection.");
    // No endpoint is passed, so the sentence uses HTTPS, and the family `other` adds no hint.
    EXPECT_EQ(
        ConnectionErrorResolution::suggestedFixText(T::endpointUnreachable, F::other),
        "Check the endpoint URL, network connection, VPN/proxy, and whether the provider accepts HTTPS on "
        "this address.");
    EXPECT_EQ(ConnectionErrorResolution::suggestedFixText(T::tlsFailed, F::minIO),
              "Check that the endpoint uses a valid TLS certificate. For local MinIO, use the correct HTTP "
              "or HTTPS "
              "endpoint. For MinIO, check endpoint host, port, TLS mode, and user policy.");
    // Raw values are matched with their case. An unknown value gives an empty result instead of
    // falling back to some default type or state.
    EXPECT_EQ(connectionErrorTypeFromRawValue("tlsFailed"), T::tlsFailed);
    EXPECT_FALSE(connectionErrorTypeFromRawValue("TLSFailed"));
    EXPECT_FALSE(checkStateFromRawValue("ok"));
    // The id joins name and state, so the same check gets a different id when its state changes.
    EXPECT_EQ((ConnectionDiagnosticCheck{"Bucket", S::failed}).id(), "Bucket-failed");
}

// A server that answered, whatever it refused, is a reachable endpoint; one that never answered stays
// unknown or failed as its type says. The one-line explanation is the title and the fix.
TEST(ConnectionErrorClassificationTest, AnEndpointThatAnsweredIsReachable) {
    // The rows separate what the type says from what the recorded response says. "wrong secret"
    // and "signature words without an answer" have the same type, but the first has status 403 and
    // its endpoint passes, while the second has no status and its endpoint stays unknown. An
    // unreachable endpoint is failed by its type.
    const struct {
        const char* name;
        ConnectionLogRequest request;
        T type;
        std::vector<ConnectionDiagnosticCheck> checks;
    } cases[] = {
        {"wrong secret",
         {.operation = "List buckets", .responseStatusCode = 403, .errorCode = "SignatureDoesNotMatch"},
         T::signatureMismatch,
         {{"Credentials", S::failed}, {"Endpoint", S::passed}, {"Permission", S::unknown}}},
        {"unknown key",
         {.operation = "List buckets", .responseStatusCode = 403, .errorCode = "InvalidAccessKeyId"},
         T::invalidCredentials,
         {{"Credentials", S::failed}, {"Endpoint", S::passed}, {"Permission", S::unknown}}},
        {"a status nothing else explains",
         {.operation = "List buckets", .responseStatusCode = 418},
         T::unknown,
         {{"Credentials", S::unknown}, {"Endpoint", S::passed}, {"Permission", S::unknown}}},
        {"refused connection",
         {.operation = "List buckets", .errorCode = "URLError.-1004", .errorMessage = "Could not connect"},
         T::endpointUnreachable,
         {{"Credentials", S::unknown}, {"Endpoint", S::failed}, {"Permission", S::unknown}}},
        {"signature words without an answer",
         {.operation = "List buckets", .errorMessage = "signature does not match"},
         T::signatureMismatch,
         {{"Credentials", S::failed}, {"Endpoint", S::unknown}, {"Permission", S::unknown}}},
    };
    for (const auto& c : cases) {
        // Adds the row's name to any failure in this iteration, since the expectations below do
        // not print it themselves.
        SCOPED_TRACE(c.name);
        // One request and no narration, so type and checks can come just from the row's request.
        const ConnectionErrorResolution resolution = ConnectionErrorResolution::resolve(failedAttempt({c.request}, {}));
        EXPECT_EQ(resolution.type, c.type);
        EXPECT_EQ(resolution.checks, c.checks);
        EXPECT_EQ(resolution.explanation(), resolution.title + " \u2014 " + resolution.suggestedFix);
    }
}
