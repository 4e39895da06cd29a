/*
 * Checks how S3ObjectLister chooses between ListObjectsV2 and ListObjects, when it changes over,
 * and how it carries a listing from page to page. The first part scripts a LoopbackResponder:
 * replies are queued in order, the lister reads pages through a real S3Client, and the recorded
 * requests and a FallbackLog show what it did. A lister for the provider `other` starts with
 * version 2 and may switch on a first page, while the named providers tested here keep the version
 * of their quirks row. The last part pages through 2,500 real keys on a test server and compares
 * names in listing order, so a duplicate or a gap shows.
 */
#include "core/S3ObjectLister.h"
#include "core/S3Client.h"
#include "core/S3ClientError.h"
#include "core/S3Operations.h"

#include "s3/LoopbackClient.h"
#include "support/KeyFiller.h"
#include "support/LoopbackResponder.h"
#include "support/S3TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace ferrowyn::core;
using ferrowyn::test::KeyFiller;
using ferrowyn::test::LoopbackResponder;
using ferrowyn::test::S3TestServer;
using Reply = LoopbackResponder::Reply;
using namespace std::chrono_literals;

namespace {

S3ClientConfiguration loopbackConfiguration(const LoopbackResponder& responder) {
    S3ClientConfiguration c = loopbackClientConfiguration(responder);
    // With a single attempt the client never repeats a request by itself, so queued replies match
    // page requests one to one and the request counts below are exact.
    c.retry.maxAttempts = 1;
    return c;
}

// Given a token, this is the request for a later page, in spite of the name. The empty prefix is
// deliberate: a test below checks that it is not sent.
S3ListRequest firstPage(std::optional<std::string> token = std::nullopt) {
    return S3ListRequest("photos", "", std::nullopt, std::move(token), 1000, false);
}

// Keys are put into the XML unescaped, so they must not contain "&" or "<".
std::string contents(const std::vector<std::string>& keys) {
    std::string xml;
    for (const auto& key : keys)
        xml += "<Contents><Key>" + key + "</Key><Size>1</Size><ETag>\"e\"</ETag></Contents>";
    return xml;
}

// One body serves both list versions, since they share the root element. Markers, tokens and
// common prefixes come in through inner, and leaving them out gives the truncated pages that
// cannot be continued.
Reply listing(bool truncated, const std::string& inner) {
    Reply r;
    r.headers = {{"Content-Type", "application/xml"}};
    // The std::string around the flag is needed: a literal and a char pointer cannot be joined
    // with +.
    r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
             "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>photos</Name>"
             "<IsTruncated>" +
             std::string(truncated ? "true" : "false") + "</IsTruncated>" + inner + "</ListBucketResult>";
    return r;
}

// Without a code the reply has no body at all, so the status is the one thing the client can judge
// it by.
Reply errorReply(int status, const std::optional<std::string>& code) {
    Reply r;
    r.status = status;
    if (code) {
        r.headers = {{"Content-Type", "application/xml"}};
        r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + *code +
                 "</Code><Message>refused</Message><RequestId>REQ1</RequestId></Error>";
    }
    return r;
}

// The query parameter list-type=2 is what sets a ListObjectsV2 request apart; ListObjects has no
// such parameter.
bool isVersion2(const LoopbackResponder::Request& request) {
    return request.target.find("list-type=2") != std::string::npos;
}

bool hasParameter(const LoopbackResponder::Request& request, const std::string& name) {
    const auto query = request.target.find('?');
    if (query == std::string::npos)
        return false;
    // The added "&" makes the first parameter look like the rest. For "?max-keys=1000&marker=b"
    // the text searched is "&max-keys=1000&marker=b", and looking for "&marker=" cannot hit the
    // tail of a longer name.
    const std::string q = "&" + request.target.substr(query + 1);
    return q.find("&" + name + "=") != std::string::npos;
}

// A provider whose quirks row lists with ListObjects (version 1).
std::optional<S3QuirkProvider> providerListingWithVersion1() {
    // `other` is skipped because it does not stay with its row's version. Callers must check the
    // result before using it, as it is empty when no row lists with version 1.
    for (S3QuirkProvider provider : S3QuirkProvider::allCases())
        if (provider != S3QuirkProvider::other && S3Quirks::table(provider).listVersion == 1)
            return provider;
    return std::nullopt;
}

// The callback keeps a pointer to this object, so the log must be alive while pages are read. The
// mutex covers calls from several threads; the tests read the vector without it, after the pages
// are done.
struct FallbackLog {
    std::mutex mutex;
    // An entry without a value records a switch that no error caused.
    std::vector<std::optional<S3ErrorDiagnostics>> calls;

    S3ObjectLister::FallbackCallback callback() {
        return [this](const std::optional<S3ErrorDiagnostics>& diagnostics) {
            std::lock_guard guard(mutex);
            calls.push_back(diagnostics);
        };
    }
};

} // namespace

TEST(S3ListRequestTest, AnEmptyPrefixIsStoredAsAbsent) {
    EXPECT_EQ(S3ListRequest("b", "", "/", std::nullopt, 10, false).prefix, std::nullopt);
    EXPECT_EQ(S3ListRequest("b", std::nullopt, "/", std::nullopt, 10, false).prefix, std::nullopt);
    // A prefix with text in it is kept as given.
    EXPECT_EQ(S3ListRequest("b", "a/", "", std::nullopt, 10, false).prefix, "a/");
    EXPECT_EQ(S3ListRequest("b", "a/", "", std::nullopt, 10, false).delimiter, ""); // only the prefix
}

TEST(S3ObjectListerTest, StartsFromTheQuirksRowExceptForAnUnknownService) {
    // No page is read here, so the version reported is the one a lister starts with.
    S3Client client(S3ClientConfiguration{});
    // `other` and aws both start at 2; they differ in what a refusal does, which the tests below
    // show.
    EXPECT_EQ(S3ObjectLister(client, S3QuirkProvider::other).currentListVersion(), 2);
    EXPECT_EQ(S3ObjectLister(client, S3QuirkProvider::aws).currentListVersion(), 2);
    const auto v1 = providerListingWithVersion1();
    ASSERT_TRUE(v1);
    EXPECT_EQ(S3ObjectLister(client, *v1).currentListVersion(), 1);
}

// moto implements ListObjectsV2, so the old services that refuse it are played by the loopback responder.

TEST(S3ObjectListerTest, FallsBackOnceWhenAFirstPageIsRefused) {
    // The replies follow the expected requests: a refusal for version 2, a truncated version 1
    // page that names its marker, and the last page.
    LoopbackResponder responder;
    responder.enqueue(errorReply(501, "NotImplemented"));
    responder.enqueue(listing(true, contents({"a", "b"}) + "<NextMarker>b</NextMarker>"));
    responder.enqueue(listing(false, contents({"c"})));
    S3Client client(loopbackConfiguration(responder));
    S3ObjectLister lister(client, S3QuirkProvider::other);
    FallbackLog log;
    lister.setOnFallback(log.callback());

    // One call, two requests: the refused ListObjectsV2 and the same page asked for again with
    // ListObjects. The caller sees just the second answer.
    const S3ListedPage first = lister.page(firstPage());
    EXPECT_EQ(first.listVersion, 1);
    ASSERT_EQ(first.objects.size(), 2u);
    EXPECT_EQ(first.objects[0].eTag, "\"e\"");
    // In version 1 the token is the marker, here taken from NextMarker.
    EXPECT_EQ(first.nextToken, "b");
    EXPECT_EQ(lister.currentListVersion(), 1);
    ASSERT_EQ(log.calls.size(), 1u);
    ASSERT_TRUE(log.calls[0]);
    EXPECT_EQ(log.calls[0]->errorCode, "NotImplemented");
    EXPECT_EQ(log.calls[0]->httpStatus, 501);

    // The switch lasts, so this page goes straight to ListObjects and the callback is not called
    // again.
    const S3ListedPage second = lister.page(firstPage(first.nextToken));
    EXPECT_EQ(second.listVersion, 1);
    EXPECT_FALSE(second.isTruncated);
    EXPECT_EQ(second.nextToken, std::nullopt);
    EXPECT_EQ(log.calls.size(), 1u);

    const auto requests = responder.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(isVersion2(requests[0]));
    EXPECT_FALSE(isVersion2(requests[1]));
    // The repeated request is still a first page, so it must not carry a marker.
    EXPECT_FALSE(hasParameter(requests[1], "marker")) << requests[1].target;
    EXPECT_FALSE(hasParameter(requests[1], "prefix"))
        << "an empty prefix is not sent: " << requests[1].target;
    EXPECT_TRUE(hasParameter(requests[1], "max-keys")) << requests[1].target;
    EXPECT_FALSE(isVersion2(requests[2]));
    EXPECT_NE(requests[2].target.find("marker=b"), std::string::npos) << requests[2].target;
}

// Falling back takes two things: no token in the request, and either status 501 or one of four
// codes. "AccessDenied" with 501 passes by its status and "InvalidArgument" with 400 by its code,
// while "notimplemented" with 400 fails because codes are compared with their case. A refusal with
// a token is passed on, as a continuation token of version 2 is no marker for version 1.
TEST(S3ObjectListerTest, WhichFirstPageFailuresFallBack) {
    const struct {
        const char* name;
        int status;
        std::optional<std::string> code;
        bool hasToken;
        bool fallsBack;
    } cases[] = {
        {"NotImplemented", 501, "NotImplemented", false, true},
        {"InvalidArgument", 400, "InvalidArgument", false, true},
        {"InvalidRequest", 400, "InvalidRequest", false, true},
        {"UnsupportedOperation", 400, "UnsupportedOperation", false, true},
        {"501 without a code", 501, std::nullopt, false, true},
        {"AccessDenied with 501", 501, "AccessDenied", false, true},
        {"code in lower case", 400, "notimplemented", false, false},
        {"AccessDenied", 403, "AccessDenied", false, false},
        {"NotImplemented on a later page", 501, "NotImplemented", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackResponder responder;
        responder.enqueue(errorReply(c.status, c.code));
        // Queued even for the rows that must not fall back: a lister that switched wrongly would
        // then succeed and be caught by the failure line below.
        responder.enqueue(listing(false, contents({"a"})));
        S3Client client(loopbackConfiguration(responder));
        S3ObjectLister lister(client, S3QuirkProvider::other);
        FallbackLog log;
        lister.setOnFallback(log.callback());
        const auto request = firstPage(c.hasToken ? std::optional<std::string>("token") : std::nullopt);
        if (c.fallsBack) {
            const S3ListedPage page = lister.page(request);
            EXPECT_EQ(page.listVersion, 1);
            EXPECT_EQ(lister.currentListVersion(), 1);
            ASSERT_EQ(log.calls.size(), 1u);
            ASSERT_TRUE(log.calls[0]);
            EXPECT_EQ(log.calls[0]->httpStatus, c.status);
            // With no code in the reply, the diagnostics put the error's type name in its place.
            EXPECT_EQ(log.calls[0]->errorCode, c.code.value_or("S3ClientError"));
            EXPECT_EQ(responder.requestCount(), 2u);
        } else {
            // Caught by hand rather than with EXPECT_THROW, to check that the caller gets the
            // provider's own status and code.
            try {
                lister.page(request);
                ADD_FAILURE() << "the page did not fail";
            } catch (const S3ClientError& error) {
                EXPECT_EQ(error.httpStatus(), c.status);
                EXPECT_EQ(error.code(), c.code);
            }
            // A failed page leaves the lister as it was, ready to try version 2 again.
            EXPECT_EQ(lister.currentListVersion(), 2);
            EXPECT_TRUE(log.calls.empty());
            EXPECT_EQ(responder.requestCount(), 1u);
        }
    }
}

// The version 2 answer is a success, but it says more follows without saying how to get there. A
// first page can still be read anew, so the lister asks again with ListObjects and drops the first
// answer: the page has the two objects of the second reply, not the single one of the first.
TEST(S3ObjectListerTest, ATruncatedFirstPageWithoutTokenSwitchesWithoutDiagnostics) {
    LoopbackResponder responder;
    responder.enqueue(listing(true, contents({"a"})));
    responder.enqueue(listing(false, contents({"a", "b"})));
    S3Client client(loopbackConfiguration(responder));
    S3ObjectLister lister(client, S3QuirkProvider::other);
    FallbackLog log;
    lister.setOnFallback(log.callback());

    const S3ListedPage page = lister.page(firstPage());
    EXPECT_EQ(page.listVersion, 1);
    EXPECT_EQ(page.objects.size(), 2u);
    ASSERT_EQ(log.calls.size(), 1u);
    // There was no error to describe, so the callback gets an empty value.
    EXPECT_EQ(log.calls[0], std::nullopt);
}

// Taking such a page for the end of the listing would silently drop the objects after it.
TEST(S3ObjectListerTest, ATruncatedPageWithNoWayToContinueIsAnError) {
    const auto v1 = providerListingWithVersion1();
    ASSERT_TRUE(v1);
    // Each row closes the way out that another test uses. aws does not probe, an empty token
    // counts as none, a later page may not change version, and a version 1 page without names has
    // nothing to derive a marker from.
    const struct {
        const char* name;
        S3QuirkProvider provider;
        std::optional<std::string> token;
        Reply reply;
        const char* operation;
    } cases[] = {
        {"version 2 settled by the quirks row", S3QuirkProvider::aws, std::nullopt,
         listing(true, contents({"a"})), "ListObjectsV2"},
        {"version 2, empty token", S3QuirkProvider::aws, std::nullopt,
         listing(true, contents({"a"}) + "<NextContinuationToken></NextContinuationToken>"), "ListObjectsV2"},
        {"version 2, a later page of a probing lister", S3QuirkProvider::other, "token",
         listing(true, contents({"a"})), "ListObjectsV2"},
        {"version 1, neither marker nor names", *v1, std::nullopt, listing(true, ""), "ListObjects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackResponder responder;
        responder.enqueue(c.reply);
        S3Client client(loopbackConfiguration(responder));
        S3ObjectLister lister(client, c.provider);
        FallbackLog log;
        lister.setOnFallback(log.callback());
        try {
            lister.page(firstPage(c.token));
            ADD_FAILURE() << "the page did not fail";
        } catch (const S3ClientError& error) {
            EXPECT_EQ(error.kind(), S3ClientError::Kind::invalidResponse);
            // The operation in the error shows which version produced the page that could not be
            // continued.
            EXPECT_EQ(error.operation(), c.operation);
        }
        // No switch and no second request: the error comes from the one reply that was queued.
        EXPECT_TRUE(log.calls.empty());
        EXPECT_EQ(responder.requestCount(), 1u);
    }
}

TEST(S3ObjectListerTest, AVersion1PageWithoutNextMarkerContinuesAfterItsGreatestName) {
    const auto v1 = providerListingWithVersion1();
    ASSERT_TRUE(v1);
    LoopbackResponder responder;
    // Objects and common prefixes are compared together. Of "a", "c" and "b/" the greatest is "c",
    // and continuing after anything smaller would list "c" twice.
    responder.enqueue(
        listing(true, contents({"a", "c"}) + "<CommonPrefixes><Prefix>b/</Prefix></CommonPrefixes>"));
    S3Client client(loopbackConfiguration(responder));
    S3ObjectLister lister(client, *v1);
    const S3ListedPage page = lister.page(firstPage());
    EXPECT_EQ(page.nextToken, "c");
    EXPECT_TRUE(page.isTruncated);
    EXPECT_EQ(page.commonPrefixes, std::vector<std::string>{"b/"});
}

// The same refusal that makes a probing lister switch reaches the caller here, after a single
// ListObjects request.
TEST(S3ObjectListerTest, AKnownProviderNeverSwitches) {
    const auto v1 = providerListingWithVersion1();
    ASSERT_TRUE(v1);
    LoopbackResponder responder;
    responder.enqueue(errorReply(501, "NotImplemented"));
    S3Client client(loopbackConfiguration(responder));
    S3ObjectLister lister(client, *v1);
    FallbackLog log;
    lister.setOnFallback(log.callback());
    EXPECT_THROW(lister.page(firstPage()), S3ClientError);
    ASSERT_EQ(responder.requestCount(), 1u);
    EXPECT_FALSE(isVersion2(responder.requests()[0]));
    EXPECT_TRUE(log.calls.empty());
}

namespace {

// Holds every ListObjectsV2 request until `count` of them are ready, so that all first pages read
// version 2 before any answer comes back; ListObjects requests then wait until the responder has seen
// every ListObjectsV2 request, so the responder's replies in order match the requests.
class FirstPageGate : public RequestInterceptor {
public:
    // The responder is held by reference and has to outlive the client that owns this interceptor.
    FirstPageGate(std::size_t count, const LoopbackResponder& responder)
        : count_(count), responder_(responder) {}

    void beforeSending(HttpRequest&, RequestContext& context) override {
        if (context.operation == "ListObjectsV2") {
            std::unique_lock lock(mutex_);
            ++waiting_;
            // Wakes the threads already waiting, so that the last arrival opens the gate. The
            // count never goes down, so a later ListObjectsV2 request would pass straight through.
            released_.notify_all();
            // The time limit turns a missing request into failed counts in the test instead of a
            // hang.
            released_.wait_for(lock, 10s, [&] { return waiting_ >= count_; });
        } else {
            // The refusals are first in the queue. A ListObjects request that overtook a
            // ListObjectsV2 one would take a 501 meant for it.
            responder_.waitForRequests(count_, 10s);
        }
    }

private:
    const std::size_t count_;
    const LoopbackResponder& responder_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::size_t waiting_ = 0;
};

} // namespace

TEST(S3ObjectListerTest, ConcurrentFirstPagesSwitchExactlyOnce) {
    constexpr std::size_t pages = 8;
    LoopbackResponder responder;
    // Eight refusals for the eight first pages, then nine listings: enough for each thread to be
    // answered once more, plus the page read at the end. A lister that switched too often would
    // thus show up in the counts, not in a lack of replies.
    responder.enqueue(errorReply(501, "NotImplemented"), static_cast<int>(pages));
    responder.enqueue(listing(false, contents({"a"})), static_cast<int>(pages) + 1);
    S3ClientConfiguration configuration = loopbackConfiguration(responder);
    // Added before the client is built, since the client takes its interceptors from the
    // configuration.
    configuration.interceptors.push_back(std::make_shared<FirstPageGate>(pages, responder));
    S3Client client(configuration);
    S3ObjectLister lister(client, S3QuirkProvider::other);
    FallbackLog log;
    lister.setOnFallback(log.callback());

    // Results are counted in atomics and checked after the join, which keeps the assertions about
    // them on the main thread.
    std::atomic<int> listed{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pages; ++i) {
        threads.emplace_back([&] {
            // The error has to be caught inside the thread, as an exception that leaves a thread's
            // function ends the program.
            try {
                if (lister.page(firstPage()).listVersion == 1)
                    ++listed;
            } catch (const S3ClientError& error) {
                if (error.code() == "NotImplemented")
                    ++refused;
            }
        });
    }
    // Joining first is what allows the log and the counters to be read below without a lock.
    for (auto& thread : threads)
        thread.join();

    // The first refusal switches; the others were sent before the switch and are rethrown.
    EXPECT_EQ(listed.load(), 1);
    EXPECT_EQ(refused.load(), static_cast<int>(pages) - 1);
    EXPECT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(lister.currentListVersion(), 1);

    // From now on ListObjects only.
    EXPECT_EQ(lister.page(firstPage()).listVersion, 1);
    const auto requests = responder.requests();
    // Ten requests: eight refused with version 2, one repeated by the thread that switched, and
    // the page just read.
    ASSERT_EQ(requests.size(), pages + 2);
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), isVersion2), static_cast<long>(pages));
    EXPECT_FALSE(isVersion2(requests.back()));
    EXPECT_EQ(log.calls.size(), 1u);
}

// --- Against the local S3 server ----------------------------------------------------------------------

namespace {

constexpr std::size_t keyCount = 2500;

// 1000 keys under docs/, 1000 under photos/, 500 under videos/.
std::vector<std::string> bucketKeys() {
    // Built in listing order: the prefixes ascend, and "%04zu" pads the numbers so that byte order
    // equals number order ("0999" after "0100"). The expected results are taken from this list
    // without sorting, so a new prefix must go in at its sorted place.
    std::vector<std::string> keys;
    auto add = [&](const std::string& prefix, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%04zu", i);
            keys.push_back(prefix + name + ".txt");
        }
    };
    add("docs/", 1000);
    add("photos/", 1000);
    add("videos/", 500);
    return keys;
}

S3ClientConfiguration serverConfiguration(const S3TestServer& server) {
    S3ClientConfiguration c;
    c.region = server.region();
    c.endpoint = server.endpoint();
    // Puts the bucket into the path rather than the host name, so the endpoint's host can be used
    // as it is.
    c.forcePathStyle = true;
    c.credentials = std::make_shared<StaticCredentialsProvider>(
        AwsCredentials{server.accessKeyId(), server.secretAccessKey(), {}, {}});
    return c;
}

} // namespace

// The server that does not check signatures: in its signature-checking mode moto refuses correct
// signatures of requests whose query holds a "/" (a prefix "photos/", the delimiter "/", a ListObjects
// marker that is a key), which paging sends all the time.
class S3ObjectListerServerTest : public ferrowyn::test::S3OpenServerTest {
public:
    // One bucket of 2,500 keys for every listing test: they only read it.
    static void SetUpTestSuite() {
        // The base class comes first because the lines below need its server. The bucket has to
        // exist before it is filled.
        S3OpenServerTest::SetUpTestSuite();
        client_ = std::make_unique<S3Client>(serverConfiguration(server()));
        bucket_ = S3TestServer::uniqueBucketName("list");
        S3Operations(*client_).createBucket({bucket_, server().region(), false});
        KeyFiller::put(*client_, bucket_, bucketKeys());
    }

    static void TearDownTestSuite() {
        // --force empties the bucket first, as one that still holds keys cannot be removed. The
        // base class goes last, since this command still needs the server.
        server().aws({"s3", "rb", "s3://" + bucket_, "--force"});
        client_.reset();
        S3OpenServerTest::TearDownTestSuite();
    }

protected:
    // Static, because the suite's set-up runs once and without a test object, while each test gets
    // an object of its own.
    static std::unique_ptr<S3Client> client_;
    static std::string bucket_;
};

// Static members that are not inline need this definition outside the class.
std::unique_ptr<S3Client> S3ObjectListerServerTest::client_;
std::string S3ObjectListerServerTest::bucket_;

TEST_F(S3ObjectListerServerTest, PagesThroughBothListVersionsWithoutDuplicateOrMiss) {
    const auto v1 = providerListingWithVersion1();
    ASSERT_TRUE(v1);
    const std::vector<std::string> keys = bucketKeys();

    std::vector<std::string> dotGroups; // what the delimiter "." makes of every key: "docs/0000."
    for (const auto& key : keys)
        dotGroups.push_back(key.substr(0, key.size() - 3));
    std::vector<std::string> photos;
    std::copy_if(keys.begin(), keys.end(), std::back_inserter(photos),
                 [](const std::string& k) { return k.starts_with("photos/"); });

    // Page sizes count objects and prefixes together. For example, 1,000 photos at 400 a page give
    // 400, 400 and 200, and three top-level folders at 2 a page give 2 and 1. With the delimiter
    // "/" the photos stay objects, because nothing after their prefix contains another slash.
    const struct {
        const char* name;
        std::optional<std::string> prefix;
        std::optional<std::string> delimiter;
        std::int64_t maxKeys;
        std::vector<std::size_t> pageSizes;
        std::vector<std::string> expectedObjects;
        std::vector<std::string> expectedPrefixes;
        bool pagesPrefixesOnly;
    } cases[] = {
        {"whole bucket", std::nullopt, std::nullopt, 1000, {1000, 1000, 500}, keys, {}, false},
        {"every key grouped by \".\"", std::nullopt, ".", 1000, {1000, 1000, 500}, {}, dotGroups, true},
        {"one folder, \"/\"", "photos/", "/", 400, {400, 400, 200}, photos, {}, false},
        {"top-level folders", std::nullopt, "/", 2, {2, 1}, {}, {"docs/", "photos/", "videos/"}, true},
    };
    // Both pairs must have the same type for the braced list to be deduced, which is why `other`
    // is wrapped in S3QuirkProvider.
    for (const auto& [provider, version] :
         {std::pair{S3QuirkProvider(S3QuirkProvider::other), 2}, std::pair{*v1, 1}}) {
        // One lister serves all cases of a version, so whatever it remembers from one listing is
        // carried into the next.
        S3ObjectLister lister(*client_, provider);
        for (const auto& c : cases) {
            // moto's ListObjects counts only objects against max-keys and returns every common prefix
            // on every page; S3 counts both. Pages of prefixes are checked with ListObjectsV2 only.
            if (version == 1 && c.pagesPrefixesOnly && server().isLocal())
                continue;
            SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
            std::vector<std::size_t> pageSizes;
            std::vector<std::string> objects;
            std::vector<std::string> prefixes;
            std::optional<std::string> token;
            // The longest case needs three pages. The limit of ten ends the loop if a token keeps
            // leading back to the same page.
            do {
                S3ListedPage page;
                try {
                    page =
                        lister.page(S3ListRequest(bucket_, c.prefix, c.delimiter, token, c.maxKeys, false));
                } catch (const std::exception& error) {
                    // Records the failure and leaves this listing; the remaining cases still run.
                    ADD_FAILURE() << error.what();
                    break;
                }
                EXPECT_EQ(page.listVersion, version);
                pageSizes.push_back(page.objects.size() + page.commonPrefixes.size());
                for (const auto& object : page.objects) {
                    objects.push_back(object.key);
                    EXPECT_EQ(object.size, 1);
                }
                prefixes.insert(prefixes.end(), page.commonPrefixes.begin(), page.commonPrefixes.end());
                // The loop depends on this rule: a token comes with a truncated page and with no
                // other, so running out of tokens means the listing is complete.
                EXPECT_EQ(page.nextToken.has_value(), page.isTruncated);
                token = page.nextToken;
            } while (token && pageSizes.size() < 10);
            // S3 promises at most max-keys entries a page; the local server gives exactly that many.
            if (server().isLocal()) {
                EXPECT_EQ(pageSizes, c.pageSizes);
            } else {
                for (std::size_t size : pageSizes)
                    EXPECT_LE(size, static_cast<std::size_t>(c.maxKeys));
            }
            // In listing order, so a duplicate or a gap shows as a difference.
            EXPECT_EQ(objects, c.expectedObjects);
            EXPECT_EQ(prefixes, c.expectedPrefixes);
        }
        // Checked after the cases have run, to show that real pages gave the probing lister no
        // reason to switch.
        EXPECT_EQ(lister.currentListVersion(), version);
    }
}

// A listing that starts after a key reads from there in either list version, and its later pages
// follow their token, not the key again.
TEST_F(S3ObjectListerServerTest, AListingStartsAfterTheGivenKeyInBothVersions) {
    const auto v1 = providerListingWithVersion1();
    ASSERT_TRUE(v1);
    for (const auto& [provider, version] :
         {std::pair{S3QuirkProvider(S3QuirkProvider::other), 2}, std::pair{*v1, 1}}) {
        SCOPED_TRACE("version " + std::to_string(version));
        S3ObjectLister lister(*client_, provider);
        std::vector<std::string> objects;
        std::optional<std::string> token;
        do {
            // A page of three makes the five matching keys take two pages, so the second request
            // carries both the token and the start key.
            S3ListRequest request(bucket_, "photos/", std::nullopt, token, 3, false);
            // Set on each request, as a caller reusing its settings would do. If the key won over
            // the token, the second page would begin at photos/0995.txt again and the list below
            // would contain repeats.
            request.startAfter = "photos/0995"; // sorts before photos/0995.txt, which is listed
            const S3ListedPage page = lister.page(request);
            EXPECT_EQ(page.listVersion, version);
            for (const auto& object : page.objects)
                objects.push_back(object.key);
            token = page.nextToken;
        } while (token && objects.size() < 20);
        // Exactly the five names after the start key: an earlier one would mean the key was
        // ignored, and a repeat that the token was.
        EXPECT_EQ(objects, (std::vector<std::string>{"photos/0995.txt", "photos/0996.txt", "photos/0997.txt",
                                                     "photos/0998.txt", "photos/0999.txt"}));
    }
}
