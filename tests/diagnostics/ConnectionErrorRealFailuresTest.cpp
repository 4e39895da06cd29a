// Real failures of a bucket-list check, from the local S3 server, the network stack, a TLS server with
// a private certificate, and the loopback responder for the answers no server gives on demand; each is
// classified from the error's own evidence and diagnosed with its title, fix and checks.
#include "app/diagnostics/ConnectionErrorResolution.h"
#include "core/AwsCredentials.h"
#include "core/S3Client.h"
#include "core/S3ClientConfiguration.h"
#include "core/S3Operations.h"
#include "support/LoopbackResponder.h"
#include "support/Process.h"
#include "support/S3TestServer.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace std::chrono_literals;
using T = ConnectionErrorType;
using S = ConnectionDiagnosticCheckState;

namespace {

// Builds the configuration for one check against `endpoint`. Path style keeps the bucket name in
// the URL path, so loopback addresses work without a host name per bucket; the region default is
// for endpoints that are not the test server.
core::S3ClientConfiguration configurationFor(const std::string& endpoint, core::AwsCredentials credentials,
                                             const std::string& region = "us-east-1") {
    core::S3ClientConfiguration c;
    c.endpoint = endpoint;
    c.region = region;
    c.forcePathStyle = true;
    c.credentials = std::make_shared<core::StaticCredentialsProvider>(std::move(credentials));
    // One attempt makes the first failure the reported one. It also fits the responder tests,
    // which queue a single reply per call: a second try would find no reply of its own.
    c.retry.maxAttempts = 1;
    c.connectTimeout = 5s;
    return c;
}

// The evidence of the failure of `call`; fails the test when the call succeeds.
ConnectionErrorEvidence failureOf(const core::S3ClientConfiguration& configuration,
                                  const std::function<void(core::S3Operations&)>& call) {
    // Client and operations live just for this call, so each failure comes from a fresh client and
    // no connection is carried over from an earlier case.
    core::S3Client client(configuration);
    core::S3Operations operations(client);
    try {
        call(operations);
    } catch (const std::exception& error) {
        // The evidence is returned by value from inside the handler, so the caller can inspect it
        // after the exception object is gone.
        return ConnectionErrorEvidence::from(error);
    }
    // ADD_FAILURE is used because googletest's fatal assertions need a function that returns void.
    // The test goes on with empty evidence, so the caller's own expectations run too.
    ADD_FAILURE() << "the call succeeded";
    return {};
}

// Adapter with the signature `failureOf` takes. The bucket list is dropped, since these tests look
// at the failure alone.
void listBuckets(core::S3Operations& operations) {
    operations.listBuckets();
}

// The visible result of a diagnosis. `checks` is compared as a vector, so the order of the checks
// counts as well as their states.
struct Expected {
    T type;
    std::string title;
    std::string fix;
    std::vector<ConnectionDiagnosticCheck> checks;
};

// Classifies the evidence, then builds the resolution from the type that came out rather than the
// expected one, so a wrong classification also shows in the words and checks. `buckets` is nullopt
// when no bucket names go with the failure. `name` labels every expectation, as several cases
// share one test.
void expectDiagnosis(const ConnectionErrorEvidence& evidence, ConnectionFailureStage stage,
                     const std::optional<std::vector<std::string>>& buckets, const Expected& expected,
                     const std::string& name) {
    const T type = ConnectionErrorResolution::classify(evidence, stage, buckets);
    EXPECT_EQ(type, expected.type) << name << ": code " << evidence.errorCode.value_or("-") << ", status "
                                   << evidence.httpStatus.value_or(0) << ", message "
                                   << evidence.message.value_or("-");
    // A custom endpoint names no provider, so the fix has no provider hint.
    const ConnectionErrorResolution resolution = ConnectionErrorResolution::make(
        type, ConnectionErrorResolution::detectProvider("Custom S3-Compatible", "http://127.0.0.1"));
    EXPECT_EQ(resolution.title, expected.title) << name;
    EXPECT_EQ(resolution.suggestedFix, expected.fix) << name;
    EXPECT_EQ(resolution.checks, expected.checks) << name;
}

// These two lists must stay above the `Expected` constants: objects at namespace scope in one
// source file are initialized in order of definition, and the constants copy them. Endpoint is
// unknown even though a server answered, because `make` gets a type and a provider but no recorded
// response.
const std::vector<ConnectionDiagnosticCheck> credentialsFailed{
    {"Credentials", S::failed}, {"Endpoint", S::unknown}, {"Permission", S::unknown}};
// Shared by the unreachable and TLS diagnoses: when no connection comes about, nothing is learned
// about credentials or permission.
const std::vector<ConnectionDiagnosticCheck> endpointFailed{
    {"Credentials", S::unknown}, {"Endpoint", S::failed}, {"Permission", S::unknown}};

const Expected signatureMismatch{
    T::signatureMismatch, "Signature mismatch",
    "Check the secret key, region, endpoint, and signing method. For Google Cloud "
    "Storage, use HMAC keys.",
    credentialsFailed};
const Expected invalidCredentials{
    T::invalidCredentials, "Invalid credentials",
    "Check the access key and secret key. If you use a temporary token, make sure the "
    "session token is included and still valid.",
    credentialsFailed};
const Expected sessionExpired{T::sessionExpired, "Session expired",
                              "Log in again, then retry the connection.", credentialsFailed};
// Here the middle check is Bucket in place of Endpoint; the rate limit diagnosis puts Provider
// there in the same way.
const Expected bucketNotFound{
    T::bucketNotFound,
    "Bucket not found",
    "Check the bucket name and make sure this credential can access it.",
    {{"Credentials", S::unknown}, {"Bucket", S::failed}, {"Permission", S::unknown}}};
const Expected unreachable{
    T::endpointUnreachable, "Endpoint unreachable",
    "Check the endpoint URL, network connection, VPN/proxy, and whether the provider accepts "
    "HTTPS on this address.",
    endpointFailed};
const Expected tlsFailed{
    T::tlsFailed, "Secure connection failed",
    "Check that the endpoint uses a valid TLS certificate. For local MinIO, use the correct HTTP "
    "or HTTPS endpoint.",
    endpointFailed};
const Expected rateLimited{
    T::rateLimited,
    "Rate limited",
    "Wait a moment, then retry.",
    {{"Credentials", S::unknown}, {"Provider", S::failed}, {"Permission", S::unknown}}};

// Builds an S3-style XML error. `code` and `message` go into the XML without escaping, so they
// must not contain characters such as `<` or `&`.
LoopbackResponder::Reply errorReply(int status, const std::string& code, const std::string& message) {
    LoopbackResponder::Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/xml"}, {"x-amz-request-id", "REQ1"}};
    reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" +
                 message + "</Message><RequestId>REQ1</RequestId></Error>";
    return reply;
}

} // namespace

// Gives these tests their own suite name while keeping the set-up and `server()` of the base
// fixture.
class ConnectionErrorServerFailuresTest : public S3ServerTest {};

TEST_F(ConnectionErrorServerFailuresTest, RefusedCredentialsAndMissingBucketsAreDiagnosed) {
    // A server that ignores signatures would accept the wrong secret, and `failureOf` would then
    // report that the call succeeded.
    if (!server().checksSignatures())
        GTEST_SKIP() << "needs a server that checks signatures";
    // The key id is real and just the secret differs, so the server knows the key but computes
    // another signature. The next case turns this round: a real secret under an id the server does
    // not know, which is diagnosed as invalid credentials instead.
    const core::AwsCredentials wrongSecret{server().accessKeyId(), server().secretAccessKey() + "x", {}, {}};
    expectDiagnosis(
        failureOf(configurationFor(server().endpoint(), wrongSecret, server().region()), listBuckets),
        ConnectionFailureStage::bucketListing, std::nullopt, signatureMismatch, "wrong secret");

    const core::AwsCredentials unknownKey{"AKIAUNKNOWNKEY000000", server().secretAccessKey(), {}, {}};
    expectDiagnosis(
        failureOf(configurationFor(server().endpoint(), unknownKey, server().region()), listBuckets),
        ConnectionFailureStage::bucketListing, std::nullopt, invalidCredentials, "unknown key");

    const core::AwsCredentials good{server().accessKeyId(), server().secretAccessKey(), {}, {}};
    const std::string missing = S3TestServer::uniqueBucketName("missing");
    // A HEAD response has no body, so no XML error code can arrive and the stage has to give the
    // 404 its meaning: during bucket validation it means a missing bucket, while during a listing
    // without bucket names it would count as an unreachable endpoint.
    expectDiagnosis(failureOf(configurationFor(server().endpoint(), good, server().region()),
                              [&missing](core::S3Operations& s3) { s3.headBucket({missing}); }),
                    ConnectionFailureStage::bucketValidation, std::vector<std::string>{missing},
                    bucketNotFound, "missing bucket");
}

TEST(ConnectionErrorNetworkFailuresTest, RefusedPortsUnknownHostsAndUntrustedCertificatesAreDiagnosed) {
    // Made-up keys are enough: the three failures happen before a server reads a request, and the
    // final listing is expected to succeed with them.
    const core::AwsCredentials keys{"AKIDEXAMPLE", "secret", {}, {}};
    const int closedPort = freeLoopbackPort(); // nothing listens there
    const ConnectionErrorEvidence refused =
        failureOf(configurationFor("http://127.0.0.1:" + std::to_string(closedPort), keys), listBuckets);
    EXPECT_EQ(refused.transportCode, -1004);
    expectDiagnosis(refused, ConnectionFailureStage::bucketListing, std::nullopt, unreachable,
                    "refused port");

    // The `.invalid` top-level domain is reserved and does not resolve, so the failure is in the
    // name lookup (-1003) and not in the connection (-1004). Both end in the same diagnosis.
    const ConnectionErrorEvidence unknownHost =
        failureOf(configurationFor("http://ferrowyn-no-such-host.invalid", keys), listBuckets);
    EXPECT_EQ(unknownHost.transportCode, -1003);
    expectDiagnosis(unknownHost, ConnectionFailureStage::bucketListing, std::nullopt, unreachable,
                    "unknown host");

    // A TLS server whose certificate only a private bundle trusts.
    const std::string folder = makeTemporaryDirectory("ferrowyn-diagnostics-tls");
    const std::string cert = folder + "/cert.pem";
    const std::string key = folder + "/key.pem";
    // The certificate signs itself, so default trust rejects it. The IP entry in subjectAltName is
    // needed for the last step: the client connects by address, and host verification has to match
    // even when the certificate is trusted. `-nodes` leaves the key without a passphrase, so the
    // server can start unattended.
    const auto [rc, output] = Process::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                            "-keyout", key, "-out", cert, "-days", "1", "-subj",
                                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(rc, 0) << output;
    const int port = freeLoopbackPort();
    Process::Options options;
    // Keeps the server's temporary files inside the folder that is removed at the end.
    options.environment = {{"TMPDIR", folder}};
    options.captureOutput = true;
    Process moto({"moto_server", "-H", "127.0.0.1", "-p", std::to_string(port), "-c", cert, "-k", key},
                 options);
    // Without the wait, the request could arrive before the server listens and fail as refused
    // (-1004) instead of as a TLS failure (-1200).
    ASSERT_TRUE(waitForPort(port, 30s)) << moto.output();
    core::S3ClientConfiguration tls = configurationFor("https://127.0.0.1:" + std::to_string(port), keys);
    const ConnectionErrorEvidence untrusted = failureOf(tls, listBuckets);
    EXPECT_EQ(untrusted.transportCode, -1200);
    expectDiagnosis(untrusted, ConnectionFailureStage::bucketListing, std::nullopt, tlsFailed,
                    "untrusted TLS");
    tls.caBundlePath = cert; // the same server is reachable once its certificate is trusted
    // A new client is built after the bundle path is set. Its success shows that trust alone
    // caused the failure above, not the port, the address or the server.
    core::S3Client trusting(tls);
    EXPECT_NO_THROW(core::S3Operations(trusting).listBuckets());
    // The server is stopped before its folder goes, since its certificate, key and temporary files
    // are in there.
    moto.stop();
    removeTree(folder);
}

// An expired session token and a throttling storm: answers the local server does not give on demand.
TEST(ConnectionErrorResponderFailuresTest, ExpiredTokensAndSlowDownAreDiagnosed) {
    LoopbackResponder responder;
    const core::AwsCredentials temporary{"ASIAEXAMPLE", "secret", "token", {}};
    // The reply has to be queued before the call that consumes it. Status 400 says little by
    // itself; the code ExpiredToken leads to the session diagnosis.
    responder.enqueue(errorReply(400, "ExpiredToken", "The provided token has expired."));
    expectDiagnosis(failureOf(configurationFor(responder.endpoint(), temporary), listBuckets),
                    ConnectionFailureStage::bucketListing, std::nullopt, sessionExpired, "expired token");

    // A bare 503 is classified as service unavailable, so this case passes because the error code
    // is weighed before the status.
    responder.enqueue(errorReply(503, "SlowDown", "Please reduce your request rate."));
    const ConnectionErrorEvidence slowDown =
        failureOf(configurationFor(responder.endpoint(), temporary), listBuckets);
    EXPECT_EQ(slowDown.httpStatus, 503);
    EXPECT_EQ(slowDown.errorCode, "SlowDown");
    expectDiagnosis(slowDown, ConnectionFailureStage::bucketListing, std::nullopt, rateLimited,
                    "503 SlowDown");
}
