// Client behaviour on answers no S3 server gives on demand: a silent or dripping peer, a connection
// dropped mid-body, 503/429 storms, malformed error documents. The loopback responder plays them;
// storage behaviour itself is tested against the real server (S3ClientTest).
#include "support/LoopbackResponder.h"

#include "core/S3Client.h"
#include "core/S3ClientError.h"
#include "core/S3Operations.h"
#include "s3/LoopbackClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

using namespace ferrowyn::core;
using ferrowyn::test::LoopbackResponder;
using Reply = LoopbackResponder::Reply;
using namespace std::chrono_literals;

namespace {

// The millisecond delays keep tests that retry fast. The default of three attempts is the number
// other tests rely on, in "max=3", in the three queued replies and in the expected request counts.
S3ClientConfiguration configurationFor(const LoopbackResponder& responder, int maxAttempts = 3) {
    S3ClientConfiguration c = loopbackClientConfiguration(responder);
    c.retry.maxAttempts = maxAttempts;
    c.retry.baseDelay = 1ms;
    c.retry.maxDelay = 4ms;
    return c;
}

// The base request of these tests. Callers change method or body and may leave the operation name
// alone, so an error from a PUT built this way can still say "GetObject".
S3Request getObject(std::string key = "k") {
    S3Request r;
    r.operation = "GetObject";
    r.bucket = "photos";
    r.key = std::move(key);
    return r;
}

// Message and code are tied together: "SlowDown" yields the message "SlowDown happened", which
// later checks expect. The code goes into the XML as it is, so it must not hold characters that
// need escaping.
Reply errorReply(int status, const std::string& code, const std::string& requestId = "REQ") {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/xml"}};
    r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" + code +
             " happened</Message><RequestId>" + requestId + "</RequestId><HostId>HOST</HostId></Error>";
    return r;
}

Reply okReply(std::string body) {
    Reply r;
    r.body = std::move(body);
    return r;
}

// Runs the call and returns the error it throws; fails the test when it throws nothing.
template <class F> S3ClientError clientError(F&& call) {
    try {
        call();
    } catch (const S3ClientError& e) {
        return e;
    }
    ADD_FAILURE() << "no S3ClientError";
    return S3ClientError({});
}

} // namespace

TEST(S3ClientLoopbackTest, RetriesThrottlingAndServerErrorsThenSucceeds) {
    // Statuses 429, 502 and 504 are retried without any body to explain them. The two rows with
    // status 400 are retried for their code, RequestTimeout or Throttling; the same status with
    // InvalidArgument is final in the next test.
    const std::pair<std::string, Reply> cases[] = {
        {"503 SlowDown", errorReply(503, "SlowDown")},
        {"429 without body",
         [] {
             Reply r;
             r.status = 429;
             return r;
         }()},
        {"500 InternalError", errorReply(500, "InternalError")},
        {"502 without body",
         [] {
             Reply r;
             r.status = 502;
             return r;
         }()},
        {"504 without body",
         [] {
             Reply r;
             r.status = 504;
             return r;
         }()},
        {"400 RequestTimeout", errorReply(400, "RequestTimeout")},
        {"400 Throttling", errorReply(400, "Throttling")},
    };
    for (const auto& [name, failure] : cases) {
        SCOPED_TRACE(name);
        LoopbackResponder responder;
        // Two failures and one success use up the three attempts exactly; a client that stopped
        // sooner would throw instead of returning the body.
        responder.enqueue(failure, 2);
        responder.enqueue(okReply("done"));
        S3Client client(configurationFor(responder));

        const HttpResponse response = client.send(getObject());
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "done");

        const auto requests = responder.requests();
        ASSERT_EQ(requests.size(), 3u);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            // The counter starts at 1, giving "attempt=1; max=3" up to "attempt=3; max=3", while
            // the invocation ID stays the same so that a server can tell retries from new calls.
            EXPECT_EQ(requests[i].header("amz-sdk-request"), "attempt=" + std::to_string(i + 1) + "; max=3");
            EXPECT_EQ(requests[i].header("amz-sdk-invocation-id"),
                      requests[0].header("amz-sdk-invocation-id"));
            EXPECT_TRUE(requests[i].header("Authorization")); // signed again for every attempt
            EXPECT_EQ(requests[i].target, "/photos/k");
        }
    }
}

TEST(S3ClientLoopbackTest, DoesNotRetryWhatAnotherAttemptCannotFix) {
    struct Case {
        std::string name;
        Reply reply;
        bool idempotent;
    };
    const Case cases[] = {
        {"403 AccessDenied", errorReply(403, "AccessDenied"), true},
        {"404 NoSuchKey", errorReply(404, "NoSuchKey"), true},
        {"400 InvalidArgument", errorReply(400, "InvalidArgument"), true},
        {"501 NotImplemented", errorReply(501, "NotImplemented"), true},
        {"503 on a request that is not idempotent", errorReply(503, "SlowDown"), false},
        {"500 on a request that is not idempotent", errorReply(500, "InternalError"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackResponder responder;
        // Three copies are queued so that a mistaken retry would be answered and show up in the
        // count. The last two rows reuse replies that the test above sees retried, which leaves
        // the idempotent flag as the reason for stopping.
        responder.enqueue(c.reply, 3);
        S3Client client(configurationFor(responder));
        S3Request request = getObject();
        request.idempotent = c.idempotent;
        const S3ClientError e = clientError([&] { client.send(request); });
        EXPECT_EQ(e.kind(), S3ClientError::Kind::service);
        EXPECT_EQ(e.httpStatus(), c.reply.status);
        EXPECT_EQ(responder.requestCount(), 1u);
    }
}

TEST(S3ClientLoopbackTest, ReportsTheLastErrorWhenEveryAttemptIsThrottled) {
    LoopbackResponder responder;
    responder.enqueue(errorReply(503, "SlowDown", "LAST"), 4);
    // Four attempts instead of the default three show that the limit comes from the configuration.
    // When they are spent, the caller gets the server's own error with the fields read from the
    // XML, not a general message about retries.
    S3Client client(configurationFor(responder, 4));
    const S3ClientError e = clientError([&] { client.send(getObject()); });
    EXPECT_EQ(responder.requestCount(), 4u);
    EXPECT_EQ(e.kind(), S3ClientError::Kind::service);
    EXPECT_EQ(e.operation(), "GetObject");
    EXPECT_EQ(e.httpStatus(), 503);
    EXPECT_EQ(e.code(), "SlowDown");
    EXPECT_EQ(e.message(), "SlowDown happened");
    EXPECT_EQ(e.requestId(), "LAST");
    EXPECT_EQ(e.details().hostId, "HOST");
    EXPECT_EQ(e.serverHeader(), "LoopbackResponder");
}

TEST(S3ClientLoopbackTest, DroppedConnectionIsNetworkConnectionLostAfterRetries) {
    // The 200 status has already arrived when the connection breaks after 10 of 1,000 bytes, yet
    // the error reports status 0: a transport failure carries no HTTP status. No sink has seen the
    // partial body, so it can be thrown away and the request repeated.
    Reply midBody = okReply(std::string(1000, 'x'));
    midBody.dropAfterBodyBytes = 10;
    Reply nothing;
    nothing.closeBeforeAnswering = true;
    for (const auto& [name, reply] :
         {std::pair{"dropped mid-body", midBody}, std::pair{"closed without answer", nothing}}) {
        SCOPED_TRACE(name);
        LoopbackResponder responder;
        responder.enqueue(reply, 3);
        S3Client client(configurationFor(responder));
        const S3ClientError e = clientError([&] { client.send(getObject()); });
        EXPECT_EQ(responder.requestCount(), 3u);
        EXPECT_EQ(e.kind(), S3ClientError::Kind::transport);
        EXPECT_EQ(e.transportCode(), TransportCode::networkConnectionLost);
        EXPECT_EQ(e.message(), "The network connection was lost.");
        EXPECT_EQ(e.httpStatus(), 0);
    }
}

// No answer does not mean no effect: the server may have started a multipart upload before the
// connection closed, and repeating the POST could start a second one.
TEST(S3ClientLoopbackTest, DroppedConnectionIsNotRetriedForARequestThatIsNotIdempotent) {
    LoopbackResponder responder;
    Reply nothing;
    nothing.closeBeforeAnswering = true;
    responder.enqueue(nothing, 3);
    S3Client client(configurationFor(responder));
    S3Request post = getObject();
    post.method = "POST";
    post.query = {{"uploads", ""}};
    post.idempotent = false;
    const S3ClientError e = clientError([&] { client.send(post); });
    EXPECT_EQ(e.transportCode(), TransportCode::networkConnectionLost);
    EXPECT_EQ(responder.requestCount(), 1u);
}

// Shows where each field comes from when the error document is incomplete. Code and message are
// taken from a readable document; the request ID comes from its Error element first, then from the
// header. A missing message is replaced by a sentence with the status.
TEST(S3ClientLoopbackTest, ReadsErrorsWhoseBodyIsMissingOrMalformed) {
    struct Case {
        std::string name;
        std::string method;
        Reply reply;
        std::optional<std::string> code;
        std::optional<std::string> requestId;
        std::optional<std::string> hostId;
        std::string message;
    };
    Reply malformed;
    malformed.status = 400;
    // The Code element is cut off, so its text "Broken" must not be reported as a code.
    malformed.body = "<Error><Code>Broken";
    Reply html;
    html.status = 403;
    html.body = "<html><body>" + std::string(10000, 'z') + "</body></html>";
    // A HEAD answer has no document to read. The code "NotFound" is therefore derived from status
    // 404, and both IDs come from the headers.
    Reply head404;
    head404.status = 404;
    head404.headers = {{"x-amz-request-id", "RID"}, {"x-amz-id-2", "HID"}};
    head404.contentLength = 0;
    Reply wrapped;
    wrapped.status = 400;
    // This RequestId stands beside Error, not inside it, and the expected ID is "HEADER": the
    // outer element does not take the place of the header.
    wrapped.body = "<ErrorResponse><Error><Code>InvalidToken</Code><Message>bad</Message></Error>"
                   "<RequestId>OUTER</RequestId></ErrorResponse>";
    wrapped.headers = {{"x-amz-request-id", "HEADER"}};
    Reply xmlIdWins = errorReply(409, "BucketNotEmpty", "BODYID");
    xmlIdWins.headers.emplace_back("x-amz-request-id", "HEADERID");
    const Case cases[] = {
        {"malformed XML", "GET", malformed, std::nullopt, std::nullopt, std::nullopt,
         "The server answered with HTTP status 400."},
        {"an HTML page", "GET", html, std::nullopt, std::nullopt, std::nullopt,
         "The server answered with HTTP status 403."},
        {"HEAD without body", "HEAD", head404, "NotFound", "RID", "HID",
         "The server answered with HTTP status 404."},
        {"wrapped error document", "GET", wrapped, "InvalidToken", "HEADER", std::nullopt, "bad"},
        {"request id of the body first", "GET", xmlIdWins, "BucketNotEmpty", "BODYID", "HOST",
         "BucketNotEmpty happened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackResponder responder;
        responder.enqueue(c.reply);
        S3Client client(configurationFor(responder));
        S3Request request = getObject();
        request.method = c.method;
        const S3ClientError e = clientError([&] { client.send(request); });
        EXPECT_EQ(e.kind(), S3ClientError::Kind::service);
        EXPECT_EQ(e.httpStatus(), c.reply.status);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.requestId(), c.requestId);
        EXPECT_EQ(e.details().hostId, c.hostId);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.serverHeader(), "LoopbackResponder");
        // substr cuts at maxBodyExcerpt and returns a shorter body whole, so one line covers the
        // 10,026-byte page as well as the empty HEAD answer.
        EXPECT_EQ(e.details().bodyExcerpt, c.reply.body.substr(0, S3ClientError::maxBodyExcerpt));
    }
}

// How fast a cancellation lands is measured by bench_cancellation (its target is 100 ms); here it must
// end the transfer long before any timeout or retry could have.
namespace {

// Sends a GetObject on a thread of its own; true once it ended in a cancellation.
std::future<bool> sendUntilCancelled(S3Client& client, const SendOptions& options) {
    return std::async(std::launch::async, [&client, &options] {
        try {
            client.send(getObject(), options);
        } catch (const CancellationError&) {
            return true;
        }
        return false;
    });
}

} // namespace

TEST(S3ClientLoopbackTest, CancellationStopsATransferPromptly) {
    Reply silent;
    silent.stallBeforeHeaders = true;
    // Announces 1 MiB, sends 1,000 bytes and then falls silent with the connection open, since the
    // stall flag turns the drop into a pause.
    Reply stalledMidBody = okReply(std::string(1 << 20, 'x'));
    stalledMidBody.dropAfterBodyBytes = 1000;
    stalledMidBody.stallAfterBodyBytes = true;
    Reply dripping = okReply(std::string(100000, 'y'));
    dripping.dripBytes = 10;
    dripping.dripInterval = 200ms;
    // The flag tells whether body bytes must reach the sink before the cancellation, so that it
    // lands in the intended phase of the transfer.
    const std::tuple<std::string, Reply, bool> cases[] = {
        {"silent before the headers", silent, false},
        {"silent in the middle of the body", stalledMidBody, true},
        {"a slowly dripping body", dripping, true},
    };
    for (const auto& [name, reply, waitForData] : cases) {
        SCOPED_TRACE(name);
        LoopbackResponder responder;
        responder.enqueue(reply);
        // Only the cancellation can end these waits: the stall timeout is an hour, and the dripping body
        // would take more than half of one.
        S3ClientConfiguration configuration = configurationFor(responder, 1);
        configuration.lowSpeedTimeout = std::chrono::hours(1);
        S3Client client(configuration);
        std::atomic<bool> gotData{false};
        ResponseSink sink;
        sink.onData = [&](const char*, std::size_t) {
            gotData = true;
            return true;
        };
        SendOptions options;
        options.sink = &sink;
        auto stopped = sendUntilCancelled(client, options);
        ASSERT_TRUE(responder.waitForRequests(1, 10s));
        // Polls for up to 500 times 10 ms, five seconds. For the reply without headers the loop is
        // skipped, and the assertion after it then requires that no data came.
        for (int i = 0; waitForData && !gotData && i < 500; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(gotData.load(), waitForData);
        std::this_thread::sleep_for(50ms); // well inside its wait for bytes
        options.cancel.cancel();
        // get() waits for the thread to finish, so the request count read next is final. It would
        // also rethrow any other exception the transfer ended in.
        EXPECT_TRUE(stopped.get()) << "the transfer did not end in a cancellation";
        EXPECT_EQ(responder.requestCount(), 1u);
    }
}

TEST(S3ClientLoopbackTest, CancellationEndsTheWaitBeforeARetry) {
    LoopbackResponder responder;
    responder.enqueue(errorReply(503, "SlowDown"), 10);
    // An hour's back-off before each attempt: only the cancellation can end the wait.
    S3ClientConfiguration c = configurationFor(responder, 10);
    // Both values have to be raised: a maximum left at the 4 ms from configurationFor would cap
    // the back-off, and the next attempt would start before the cancellation.
    c.retry.baseDelay = std::chrono::hours(1);
    c.retry.maxDelay = std::chrono::hours(1);
    S3Client client(c);
    SendOptions options;
    auto stopped = sendUntilCancelled(client, options);
    ASSERT_TRUE(responder.waitForRequests(1, 10s));
    std::this_thread::sleep_for(50ms); // inside the back-off
    options.cancel.cancel();
    EXPECT_TRUE(stopped.get()) << "the wait before the retry did not end in a cancellation";
    EXPECT_EQ(responder.requestCount(), 1u); // no attempt after the cancellation
}

TEST(S3ClientLoopbackTest, ASinkOnlyReceivesTheSuccessfulAttempt) {
    LoopbackResponder responder;
    responder.enqueue(errorReply(503, "SlowDown"));
    responder.enqueue(okReply("payload"));
    S3Client client(configurationFor(responder));
    std::vector<long> headerStatuses;
    std::string received;
    ResponseSink sink;
    sink.onHeaders = [&](const HttpResponse& head) {
        headerStatuses.push_back(head.status);
        EXPECT_TRUE(head.body.empty());
        EXPECT_EQ(head.headers.get("Content-Length"), "7");
    };
    sink.onData = [&](const char* data, std::size_t size) {
        received.append(data, size);
        return true;
    };
    SendOptions options;
    options.sink = &sink;
    const HttpResponse response = client.send(getObject(), options);
    EXPECT_EQ(response.status, 200);
    // With a sink set, the body goes there and not into the response, which still carries status
    // and headers.
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.headers.get("Server"), "LoopbackResponder");
    EXPECT_EQ(headerStatuses, std::vector<long>{200});
    EXPECT_EQ(received, "payload");
    EXPECT_EQ(responder.requestCount(), 2u);
}

// The 10 bytes handed to the sink cannot be taken back, and a second attempt would append the
// start of the object to them. So the client gives up after one request, although the same drop
// without a sink is retried above.
TEST(S3ClientLoopbackTest, ABodyThatReachedTheSinkIsNotFetchedAgain) {
    LoopbackResponder responder;
    Reply dropped = okReply(std::string(1000, 'x'));
    dropped.dropAfterBodyBytes = 10;
    responder.enqueue(dropped, 3);
    S3Client client(configurationFor(responder));
    std::string received;
    ResponseSink sink;
    sink.onData = [&](const char* data, std::size_t size) {
        received.append(data, size);
        return true;
    };
    SendOptions options;
    options.sink = &sink;
    const S3ClientError e = clientError([&] { client.send(getObject(), options); });
    EXPECT_EQ(e.transportCode(), TransportCode::networkConnectionLost);
    EXPECT_EQ(responder.requestCount(), 1u);
    EXPECT_EQ(received, std::string(10, 'x'));
}

// Returning false from onData means stop. The call ends in a CancellationError, and as this is the
// caller's decision and no failure, the other queued replies stay unused.
TEST(S3ClientLoopbackTest, ASinkThatRefusesDataCancelsTheTransfer) {
    LoopbackResponder responder;
    responder.enqueue(okReply(std::string(100000, 'x')), 3);
    S3Client client(configurationFor(responder));
    ResponseSink sink;
    sink.onData = [](const char*, std::size_t) { return false; };
    SendOptions options;
    options.sink = &sink;
    EXPECT_THROW(client.send(getObject(), options), CancellationError);
    EXPECT_EQ(responder.requestCount(), 1u);
}

TEST(S3ClientLoopbackTest, AStreamBodyIsSentAgainOnlyWhenItRewinds) {
    const std::string payload(300000, 'p');
    for (const bool rewindable : {true, false}) {
        SCOPED_TRACE(rewindable ? "rewindable" : "not rewindable");
        LoopbackResponder responder;
        responder.enqueue(errorReply(500, "InternalError"));
        responder.enqueue(okReply(""));
        S3Client client(configurationFor(responder));
        // Shared by read and rewind through references, so the copy of the stream stored in the
        // request moves the same position.
        std::size_t position = 0;
        int rewinds = 0;
        S3Request put = getObject();
        put.operation = "PutObject";
        put.method = "PUT";
        StreamBody stream;
        stream.length = payload.size();
        stream.read = [&](char* buffer, std::size_t capacity) {
            const std::size_t n = std::min(capacity, payload.size() - position);
            std::memcpy(buffer, payload.data() + position, n);
            position += n;
            return n;
        };
        // A stream without rewind cannot be replayed. The client then reports the 500 from the
        // first attempt instead of sending a second request whose body would be empty.
        if (rewindable)
            stream.rewind = [&] {
                ++rewinds;
                position = 0;
                return true;
            };
        put.body = stream;
        if (rewindable) {
            EXPECT_EQ(client.send(put).status, 200);
            EXPECT_EQ(rewinds, 1);
        } else {
            EXPECT_EQ(clientError([&] { client.send(put); }).httpStatus(), 500);
        }
        const auto requests = responder.requests();
        ASSERT_EQ(requests.size(), rewindable ? 2u : 1u);
        for (const auto& r : requests) {
            EXPECT_EQ(r.body, payload);
            // The signature covers this fixed word in place of a body hash; hashing would mean
            // reading the whole stream before sending it.
            EXPECT_EQ(r.header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
        }
    }
}

TEST(S3ClientLoopbackTest, ASilentServerTimesOut) {
    LoopbackResponder responder;
    Reply stalled = okReply(std::string(1000, 'x'));
    stalled.dropAfterBodyBytes = 10;
    stalled.stallAfterBodyBytes = true;
    responder.enqueue(stalled);
    // A single attempt keeps the test near one second; with the default three, each attempt would
    // wait for the timeout again.
    S3ClientConfiguration c = configurationFor(responder, 1);
    c.lowSpeedTimeout = 1s;
    S3Client client(c);
    const S3ClientError e = clientError([&] { client.send(getObject()); });
    EXPECT_EQ(e.kind(), S3ClientError::Kind::transport);
    EXPECT_EQ(e.transportCode(), TransportCode::timedOut);
    EXPECT_EQ(e.message(), "The request timed out.");
}

// A listing that gets no answer fails after one stall timeout; it is not asked again twice more (three
// whole timeouts). Other reads keep their retries.
TEST(S3ClientLoopbackTest, AListingWithNoAnswerFailsAfterOneStallTimeout) {
    Reply silent;
    silent.stallBeforeHeaders = true;
    // The flag picks the expected number of requests: 1 for a listing, 3 for the read, which
    // therefore takes about three seconds.
    const std::pair<const char*, bool> cases[] = {{"ListBuckets", true},       {"ListObjects", true},
                                                  {"ListObjectsV2", true},     {"ListObjectVersions", true},
                                                  {"GetObject", false}};
    for (const auto& [operation, isListing] : cases) {
        SCOPED_TRACE(operation);
        LoopbackResponder responder;
        responder.enqueue(silent, 3);
        S3ClientConfiguration c = configurationFor(responder, 3);
        c.lowSpeedTimeout = 1s;
        S3Client client(c);
        S3Operations operations(client);
        const S3ClientError e = clientError([&] {
            const std::string name = operation;
            if (name == "ListBuckets")
                operations.listBuckets({});
            else if (name == "ListObjects") {
                ListObjectsRequest request;
                request.bucket = "photos";
                operations.listObjects(request);
            } else if (name == "ListObjectsV2") {
                ListObjectsV2Request request;
                request.bucket = "photos";
                operations.listObjectsV2(request);
            } else if (name == "ListObjectVersions") {
                ListObjectVersionsRequest request;
                request.bucket = "photos";
                operations.listObjectVersions(request);
            }
            else
                client.send(getObject());
        });
        EXPECT_EQ(e.transportCode(), TransportCode::timedOut);
        EXPECT_EQ(responder.requestCount(), isListing ? 1u : 3u);
    }
}

// Nothing is queued at the responder, and the count at the end must be 0: these faults have to be
// found before a request leaves. Blocks keep the clients apart while they share one responder.
TEST(S3ClientLoopbackTest, RefusesRequestsItCannotSendSafelyWithoutSendingThem) {
    LoopbackResponder responder;
    {
        S3Client client(configurationFor(responder));
        S3Request put = getObject();
        put.method = "PUT";
        // The line break would end the header and turn the rest of the value into a header of its
        // own, here one that makes the object publicly readable.
        put.headers.set("x-amz-meta-note", "first\r\nx-amz-acl: public-read");
        const S3ClientError e = clientError([&] { client.send(put); });
        EXPECT_EQ(e.kind(), S3ClientError::Kind::invalidRequest);
        EXPECT_EQ(e.operation(), "GetObject");
    }
    {
        S3Client client(configurationFor(responder));
        S3Request put = getObject();
        put.method = "PUT";
        // A file that cannot be opened counts as an invalid request, not as a transport failure,
        // since no connection is involved.
        put.body = FileRangeBody{"/nonexistent/upload.bin", 0, 10};
        EXPECT_EQ(clientError([&] { client.send(put); }).kind(), S3ClientError::Kind::invalidRequest);
    }
    {
        S3ClientConfiguration c = configurationFor(responder);
        c.credentials.reset();
        S3Client client(c);
        EXPECT_EQ(clientError([&] { client.send(getObject()); }).kind(), S3ClientError::Kind::credentials);
    }
    {
        // An exception from the provider is turned into an S3ClientError of kind credentials that
        // keeps its text, so callers have one error type to handle.
        struct Failing : CredentialsProvider {
            AwsCredentials resolve(const CancellationToken&) override {
                throw std::runtime_error("no profile");
            }
        };
        S3ClientConfiguration c = configurationFor(responder);
        c.credentials = std::make_shared<Failing>();
        S3Client client(c);
        const S3ClientError e = clientError([&] { client.send(getObject()); });
        EXPECT_EQ(e.kind(), S3ClientError::Kind::credentials);
        EXPECT_EQ(e.message(), "no profile");
    }
    EXPECT_EQ(responder.requestCount(), 0u);
}

TEST(S3ClientLoopbackTest, ReportsProgressBothWays) {
    LoopbackResponder responder;
    responder.enqueue(okReply(""));
    responder.enqueue(okReply(std::string(300000, 'd')));
    S3Client client(configurationFor(responder));
    // Snapshots pile up in order, and the checks look at the last one, because how many reports a
    // transfer makes depends on how the data is split up.
    std::vector<TransferProgress> seen;
    SendOptions options;
    options.progress = [&](const TransferProgress& p) { seen.push_back(p); };

    S3Request put = getObject();
    put.method = "PUT";
    put.body = std::string(250000, 'u');
    client.send(put, options);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().bytesSent, 250000u);
    EXPECT_EQ(seen.back().totalToSend, 250000u);

    // The same callback serves both transfers; without clearing, a download that reported nothing
    // would be judged by the upload's last snapshot.
    seen.clear();
    EXPECT_EQ(client.send(getObject(), options).body.size(), 300000u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().bytesReceived, 300000u);
    EXPECT_EQ(seen.back().totalToReceive, 300000u);
}

// The three requests have to go through one client, which holds the connection; a client per
// request would open its own.
TEST(S3ClientLoopbackTest, ReusesTheConnectionBetweenRequests) {
    LoopbackResponder responder;
    responder.enqueue(okReply("one"));
    responder.enqueue(okReply("two"));
    responder.enqueue(okReply("three"));
    S3Client client(configurationFor(responder));
    for (const char* expected : {"one", "two", "three"})
        EXPECT_EQ(client.send(getObject()).body, expected);
    EXPECT_EQ(responder.connectionCount(), 1u);
}
