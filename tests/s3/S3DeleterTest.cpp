/*
 * Checks how a list of keys is deleted from a bucket, either in DeleteObjects requests of up to
 * 1,000 keys or with one DeleteObject for each key. The first tests call static functions that cut
 * batches, pick a mode from the endpoint and judge errors, with no server involved. The next group
 * queues scripted answers on a loopback responder, then runs a deletion and counts the requests
 * that arrived. The fixture tests use a real test server: they store keys, which also clears the
 * request recorder, run the deleter, then compare the recorded requests and the bucket's remaining
 * keys. A shared atomic flag carries a server's refusal of DeleteObjects from one call to the
 * next.
 */
#include "core/S3Deleter.h"
#include "core/S3Client.h"
#include "core/S3ClientError.h"
#include "core/S3ObjectTransferError.h"
#include "core/S3Operations.h"

#include "RequestRecorder.h"
#include "s3/LoopbackClient.h"
#include "support/BucketEmptying.h"
#include "support/KeyFiller.h"
#include "support/LoopbackResponder.h"
#include "support/S3TestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace ferrowyn::core;
using ferrowyn::test::KeyFiller;
using ferrowyn::test::loopbackClientConfiguration;
using ferrowyn::test::LoopbackResponder;
using ferrowyn::test::RequestRecorder;
using ferrowyn::test::S3TestServer;
using nlohmann::json;

namespace {

// Starting at 10000 keeps the numbers at five digits for up to 90,000 keys, so alphabetical and
// numeric order agree. With the prefix "k" and a count of 3 the result is k10000, k10001, k10002,
// which means the key at index i ends in 10000 + i.
std::vector<std::string> numberedKeys(const std::string& prefix, std::size_t count) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i)
        keys.push_back(prefix + std::to_string(10000 + i));
    return keys;
}

// The <Key> values of a DeleteObjects body, in order.
std::vector<std::string> keysInBody(const std::string& body) {
    // The text between the tags is returned as it stands in the XML, without turning entities back
    // into characters. A key holding an ampersand would therefore not compare equal to the
    // original; the keys used with this helper have none.
    std::vector<std::string> keys;
    static const std::regex key("<Key>([^<]*)</Key>");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    return keys;
}

// In quiet mode S3 answers a DeleteObjects with the failed keys alone and leaves out those it
// deleted, which keeps the answer to a batch of 1,000 short.
bool isQuiet(const std::string& body) {
    return body.find("<Quiet>true</Quiet>") != std::string::npos;
}

} // namespace

// Sizes and contents are checked apart: the sizes show where the cuts fall, and the pieces joined
// again must equal the input, so a key that was lost, doubled or moved would show even if the
// sizes were right.
TEST(S3DeleterTest, BatchesCutTheKeysInOrder) {
    // The rows sit around the limit: 1000 keys still fit one batch, 1001 spill a single key into a
    // second, and 2500 give 1000, 1000 and 500. No keys must give no batch at all, not one empty
    // batch.
    const struct {
        std::size_t keys;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {0, {}}, {1, {1}}, {999, {999}}, {1000, {1000}}, {1001, {1000, 1}}, {2500, {1000, 1000, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const auto keys = numberedKeys("k", c.keys);
        const auto pieces = S3Deleter::batches(keys);
        std::vector<std::size_t> sizes;
        std::vector<std::string> joined;
        for (const auto& piece : pieces) {
            sizes.push_back(piece.size());
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(joined, keys);
    }
    // The sizes in the table are written for this limit, so a change of the constant has to be
    // matched there and in the request counts of the tests below.
    EXPECT_EQ(S3Deleter::maxBatchSize, 1000u);
}

// The yes-or-no form of the choice. In these rows it is true just where the three-way form in the
// next test says "always"; an endpoint where DeleteObjects would merely be tried counts as false
// here.
TEST(S3DeleterTest, BatchDeleteIsDecidedByTheEndpoint) {
    EXPECT_TRUE(S3Deleter::supportsBatchDelete(std::nullopt));
    EXPECT_TRUE(S3Deleter::supportsBatchDelete("https://s3.example/photos"));
    EXPECT_FALSE(S3Deleter::supportsBatchDelete("https://s3.example"));
    EXPECT_FALSE(S3Deleter::supportsBatchDelete("https://photos.storage.googleapis.com"));
}

// An endpoint that names the bucket, in its path or its host name, gets DeleteObjects without a
// trial, and so does no endpoint at all. One that names no bucket gets a trial, even a regional
// amazonaws.com host. The storage.googleapis.com rows are "never" with or without a bucket, so the
// host outweighs the path there: /photos gives "always" on s3.example but "never" on that host.
TEST(S3DeleterTest, TheEndpointDecidesWhetherDeleteObjectsIsSentOrTried) {
    const struct {
        std::optional<std::string> endpoint;
        BatchDelete mode;
    } cases[] = {
        {std::nullopt, BatchDelete::always},
        {"https://s3.example/photos", BatchDelete::always},
        {"https://photos.s3.us-east-2.amazonaws.com", BatchDelete::always},
        {"https://s3.example", BatchDelete::untilRefused},
        {"http://127.0.0.1:9000", BatchDelete::untilRefused},
        {"https://s3.eu-central-1.amazonaws.com", BatchDelete::untilRefused},
        {"https://storage.googleapis.com", BatchDelete::never},
        {"https://photos.storage.googleapis.com", BatchDelete::never},
        {"https://storage.googleapis.com/photos", BatchDelete::never},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint.value_or("(none)"));
        EXPECT_EQ(S3Deleter::batchDeleteFor(c.endpoint), c.mode);
    }
}

// A wrong "true" would switch a working server to single deletes for good, and a wrong "false"
// would make deletion fail on servers without DeleteObjects. Status 501 is enough without a code,
// and the code NotImplemented is enough with status 405. A 400 counts in the rows whose message or
// body names the operation, but a 400 for malformed XML does not.
TEST(S3DeleterTest, OnlyAnAnswerThatDeleteObjectsIsNotImplementedIsARefusal) {
    const struct {
        S3ClientError::Kind kind;
        long status;
        std::optional<std::string> code;
        std::string message;
        std::string body;
        bool refusal;
    } cases[] = {
        {S3ClientError::Kind::service, 501, "NotImplemented", "A header you provided implies functionality that "
                                                              "is not implemented", "", true},
        {S3ClientError::Kind::service, 501, std::nullopt, "", "", true},
        {S3ClientError::Kind::service, 405, "NotImplemented", "", "", true},
        {S3ClientError::Kind::service, 400, "InvalidRequest", "DeleteObjects is not supported", "", true},
        {S3ClientError::Kind::service, 400, "UnsupportedOperation", "", "<Operation>deleteObjects</Operation>",
         true},
        {S3ClientError::Kind::service, 400, "MalformedXML", "The XML you provided was not well-formed", "", false},
        {S3ClientError::Kind::service, 403, "AccessDenied", "DeleteObjects denied", "", false},
        {S3ClientError::Kind::service, 404, "NoSuchBucket", "", "", false},
        {S3ClientError::Kind::transport, 0, std::nullopt, "Could not connect", "", false},
        {S3ClientError::Kind::invalidResponse, 200, std::nullopt, "DeleteObjects answer unreadable", "", false},
    };
    // Each row becomes a complete error object, so the decision is tested on the same type that a
    // failed request throws.
    for (const auto& c : cases) {
        S3ClientError::Details details;
        details.kind = c.kind;
        // The operation is DeleteObjects in the rows that are no refusal too, so this field alone
        // must not decide. Nor may the name in the message: the 403 row and the unreadable answer
        // both mention it and still expect false.
        details.operation = "DeleteObjects";
        details.httpStatus = c.status;
        details.code = c.code;
        details.message = c.message;
        details.bodyExcerpt = c.body;
        SCOPED_TRACE(std::to_string(c.status) + " " + c.code.value_or("") + " " + c.message);
        EXPECT_EQ(S3Deleter::refusesBatchDelete(S3ClientError(details)), c.refusal);
    }
}

// No local server refuses DeleteObjects, so the stand-in plays one that does.
TEST(S3DeleterTest, AServerThatRefusesDeleteObjectsIsServedOneObjectAtATimeFromThenOn) {
    // Three forms of refusal follow: a 501 with an error code, a 501 with no body at all, and a
    // 400 that is recognisable by its message.
    LoopbackResponder::Reply notImplemented;
    notImplemented.status = 501;
    notImplemented.headers = {{"Content-Type", "application/xml"}};
    notImplemented.body = "<Error><Code>NotImplemented</Code><Message>A header you provided implies "
                          "functionality that is not implemented</Message></Error>";
    LoopbackResponder::Reply bareNotImplemented;
    bareNotImplemented.status = 501;
    LoopbackResponder::Reply namesTheOperation;
    namesTheOperation.status = 400;
    namesTheOperation.headers = {{"Content-Type", "application/xml"}};
    namesTheOperation.body =
        "<Error><Code>InvalidRequest</Code><Message>DeleteObjects is not supported</Message></Error>";

    // A new responder, client and flag for each form keep the request counts and the remembered
    // refusal of one round out of the next.
    for (const auto& refusal : {notImplemented, bareNotImplemented, namesTheOperation}) {
        SCOPED_TRACE(refusal.body);
        LoopbackResponder responder;
        LoopbackResponder::Reply deleted;
        deleted.status = 204;
        // Answers are handed out in the order they were queued, so the refusal meets the first
        // request, the DeleteObjects. The five 204 answers then serve the keys a, b/ and c of the
        // first call and d and e of the second.
        responder.enqueue(refusal);
        responder.enqueue(deleted, 5);
        S3ClientConfiguration configuration = loopbackClientConfiguration(responder);
        // One attempt for each request: a retry of the refused POST would take a 204 meant for a
        // single delete and upset the count of six.
        configuration.retry.maxAttempts = 1;
        S3Client client(configuration);

        // The caller owns the flag and passes the same one to both deleters. The deleter objects
        // themselves are temporaries, so nothing else the test holds carries the refusal over to
        // the second call.
        std::atomic<bool> refused{false};
        S3Deleter(client).deleteObjects({"a", "b/", "c"}, "photos", BatchDelete::untilRefused, refused);
        EXPECT_TRUE(refused.load());
        // The connection remembers: the next call sends no DeleteObjects at all.
        S3Deleter(client).deleteObjects({"d", "e"}, "photos", BatchDelete::untilRefused, refused);

        // One refused POST, three deletes for the first call and two for the second make six. A
        // second trial of DeleteObjects would show up here as a seventh request.
        const auto requests = responder.requests();
        ASSERT_EQ(requests.size(), 6u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_NE(requests[0].target.find("delete"), std::string::npos) << requests[0].target;
        // Path-style targets, the bucket first and then the key. The slash at the end of "b/" has
        // to survive, as "b" would be another object.
        const std::vector<std::string> single{"/photos/a", "/photos/b/", "/photos/c", "/photos/d", "/photos/e"};
        for (std::size_t i = 0; i < single.size(); ++i) {
            EXPECT_EQ(requests[i + 1].method, "DELETE");
            // Only the part before the query string is compared. Without a question mark find
            // gives npos, and substr then returns the whole target.
            EXPECT_EQ(requests[i + 1].target.substr(0, requests[i + 1].target.find('?')), single[i]);
        }
    }
}

// Any other failure of DeleteObjects is the deletion's failure, as it always was, and changes nothing.
TEST(S3DeleterTest, OtherFailuresOfDeleteObjectsAreNotTakenForARefusal) {
    // A single answer is queued and a single request expected: falling back to single deletes
    // after a 403 would raise the count.
    LoopbackResponder responder;
    LoopbackResponder::Reply denied;
    denied.status = 403;
    denied.headers = {{"Content-Type", "application/xml"}};
    denied.body = "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
    responder.enqueue(denied);
    S3ClientConfiguration configuration = loopbackClientConfiguration(responder);
    configuration.retry.maxAttempts = 1;
    S3Client client(configuration);

    std::atomic<bool> refused{false};
    try {
        S3Deleter(client).deleteObjects({"a", "b"}, "photos", BatchDelete::untilRefused, refused);
        ADD_FAILURE() << "the deletion did not fail";
    } catch (const S3ClientError& error) {
        EXPECT_EQ(error.httpStatus(), 403);
    }
    // The flag has to stay false, or one denied deletion would turn off batch deletes for the
    // later calls that share it.
    EXPECT_FALSE(refused.load());
    EXPECT_EQ(responder.requestCount(), 1u);
}

// A connection dropped in the middle of a batch delete is what the loopback responder is for.
TEST(S3DeleterTest, AFailedBatchEndsTheDeletionAtOnce) {
    // 2,500 keys need three requests. The first is answered with a refused key, the second is cut
    // off, and the third must never be sent.
    LoopbackResponder responder;
    LoopbackResponder::Reply deleted;
    deleted.headers = {{"Content-Type", "application/xml"}};
    // A DeleteObjects answer can succeed as a whole and still list keys that failed. This one
    // names k10001, the second key of the first batch, so the deleter already holds a key failure
    // when the connection drops.
    deleted.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                   "<DeleteResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                   "<Error><Key>k10001</Key><Code>AccessDenied</Code></Error></DeleteResult>";
    responder.enqueue(deleted);
    LoopbackResponder::Reply dropped = deleted;
    // Ten bytes end inside the XML declaration, so the client has the start of an answer but no
    // usable document.
    dropped.dropAfterBodyBytes = 10;
    responder.enqueue(dropped);
    // Queued although it should stay unused: a deleter that went on to the third batch would get
    // an answer and be caught by the request count.
    responder.enqueue(deleted);

    S3ClientConfiguration configuration = loopbackClientConfiguration(responder);
    configuration.retry.maxAttempts = 1;
    S3Client client(configuration);

    // The failure of the second request, not the refusal the first one reported, reaches the caller.
    try {
        S3Deleter(client).deleteObjects(numberedKeys("k", 2500), "photos", true);
        ADD_FAILURE() << "the deletion did not fail";
    } catch (const S3ClientError& error) {
        EXPECT_EQ(error.kind(), S3ClientError::Kind::transport);
    }
    EXPECT_EQ(responder.requestCount(), 2u);
}

// A refusal in the middle of many single deletes at once: the loopback responder answers in the order
// the requests arrive, so exactly one of them is refused.
TEST(S3DeleterTest, OneByOneInFlightStopsStartingAfterAFailure) {
    // The sixth request to arrive is refused. With the 200 answers after it there are more answers
    // than keys, so a deleter that did not stop would run to the end and fail the count rather
    // than wait for a reply.
    LoopbackResponder responder;
    LoopbackResponder::Reply deleted;
    deleted.status = 204;
    LoopbackResponder::Reply refused;
    refused.status = 403;
    refused.headers = {{"Content-Type", "application/xml"}};
    refused.body = "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
    responder.enqueue(deleted, 5);
    responder.enqueue(refused);
    responder.enqueue(deleted, 200);

    S3ClientConfiguration configuration = loopbackClientConfiguration(responder);
    configuration.retry.maxAttempts = 1;
    S3Client client(configuration);

    // The second constructor argument sets how many single deletes may run at once. Which key
    // meets the 403 depends on the order of arrival, so the test checks the error and not the key.
    constexpr std::size_t inFlight = 4;
    try {
        S3Deleter(client, inFlight).deleteObjects(numberedKeys("k", 200), "photos", false);
        ADD_FAILURE() << "the deletion did not fail";
    } catch (const S3ClientError& error) {
        EXPECT_EQ(error.kind(), S3ClientError::Kind::service);
        EXPECT_EQ(error.httpStatus(), 403);
    }
    // Requests that started while the refusal was on its way may still go out; the rest never do.
    EXPECT_LT(responder.requestCount(), 200u);
}

// Gives each test its own bucket and a client whose requests are recorded. Tests judge a deletion
// from both sides: what was sent, from the recorder, and what is left, from the AWS CLI.
class S3DeleterServerTest : public ferrowyn::test::S3ServerTest {
protected:
    // The recorder has to exist before the client is built, because it goes into the configuration
    // the client is made from. Creating the bucket runs through that client too and is recorded,
    // which is harmless as the tests ask for deletes by operation name.
    void SetUp() override {
        recorder_ = std::make_shared<RequestRecorder>();
        S3ClientConfiguration c;
        c.region = server().region();
        c.endpoint = server().endpoint();
        // Puts the bucket into the path, as /bucket/key. The tests that compare recorded paths or
        // cut the key out of them depend on this form.
        c.forcePathStyle = true;
        c.credentials = std::make_shared<StaticCredentialsProvider>(
            AwsCredentials{server().accessKeyId(), server().secretAccessKey(), {}, {}});
        c.interceptors.push_back(recorder_);
        client_ = std::make_unique<S3Client>(c);
        bucket_ = S3TestServer::uniqueBucketName("del");
        S3Operations(*client_).createBucket({bucket_, server().region(), false});
    }

    // The order matters: the deny policy has to go first or the locked keys could not be deleted,
    // and S3 refuses to delete a bucket that still holds objects.
    void TearDown() override {
        if (locked_)
            server().aws({"s3api", "delete-bucket-policy", "--bucket", bucket_});
        S3Operations ops(*client_);
        ferrowyn::test::emptyBucket(ops, bucket_);
        ops.deleteBucket({bucket_});
    }

    // Clearing the recorder afterwards drops the uploads, so what a test reads later comes from
    // the deletion alone. A second call in one test also drops whatever was recorded before it.
    void store(const std::vector<std::string>& keys) {
        KeyFiller::put(*client_, bucket_, keys);
        recorder_->clear();
    }

    // The bucket's keys as the AWS CLI lists them.
    std::set<std::string> storedKeys() const {
        // The CLI is a separate program, so the check does not rest on the client under test and
        // adds nothing to the recorder.
        const auto [status, output] = server().aws({"s3api", "list-objects-v2", "--bucket", bucket_});
        EXPECT_EQ(status, 0) << output;
        std::set<std::string> keys;
        if (output.find_first_not_of(" \n") == std::string::npos)
            return keys; // nothing listed: the CLI prints nothing
        const json listing = json::parse(output);
        // A listing without "Contents" counts as an empty bucket instead of throwing.
        for (const auto& entry : listing.value("Contents", json::array()))
            keys.insert(entry["Key"].get<std::string>());
        return keys;
    }

    // Keys under "locked/" may not be deleted: the service refuses them one by one.
    void lockKeysUnderLocked() {
        // The doubled braces make Statement an array with one object in it. Just deletion below
        // locked/ is denied, so uploading and listing those keys still work.
        const json policy = {
            {"Version", "2012-10-17"},
            {"Statement",
             {{{"Effect", "Deny"},
               {"Principal", "*"},
               {"Action", "s3:DeleteObject"},
               {"Resource", "arn:aws:s3:::" + bucket_ + "/locked/*"}}}},
        };
        const auto [status, output] =
            server().aws({"s3api", "put-bucket-policy", "--bucket", bucket_, "--policy", policy.dump()});
        // A failed assertion leaves this helper but not the test that called it; locked_ then
        // stays false, and TearDown does not try to remove a policy that was never set.
        ASSERT_EQ(status, 0) << output;
        locked_ = true;
    }

    // Owned jointly with the client's list of interceptors, so the test can read what the client
    // has recorded.
    std::shared_ptr<RequestRecorder> recorder_;
    std::unique_ptr<S3Client> client_;
    std::string bucket_;
    bool locked_ = false;
};

TEST_F(S3DeleterServerTest, DeletesTwoThousandFiveHundredKeysInThreeQuietRequests) {
    const auto keys = numberedKeys("bulk/", 2500);
    // The local server takes ~10 ms for each PUT however many run at once, so it stores a sample of the
    // 2,500 keys, the first and last of every batch among them; deleting a key that does not exist
    // succeeds in S3 like any other.
    std::vector<std::string> stored;
    // For 2,500 keys this picks the 25 multiples of 100, which include the batch starts 0, 1000
    // and 2000, then the batch ends 999 and 1999, and the last key 2499: 28 in all.
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (i % 100 == 0 || i % 1000 == 999 || i == keys.size() - 1)
            stored.push_back(keys[i]);
    // An object outside the list, to show that the deletion touches nothing it was not given.
    stored.push_back("other/kept");
    store(stored);

    S3Deleter(*client_).deleteObjects(keys, bucket_, true);

    const auto sent = recorder_->sent("DeleteObjects");
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::string> sentKeys;
    std::vector<std::size_t> sizes;
    // The keys of the three bodies are joined in the order sent and must equal the input, which
    // covers the keys that were never stored as well.
    for (const auto& request : sent) {
        EXPECT_TRUE(isQuiet(request.body));
        const auto piece = keysInBody(request.body);
        sizes.push_back(piece.size());
        sentKeys.insert(sentKeys.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
    EXPECT_EQ(sentKeys, keys);
    EXPECT_TRUE(recorder_->sent("DeleteObject").empty());
    EXPECT_EQ(storedKeys(), std::set<std::string>{"other/kept"});
}

// The local server names no bucket in its endpoint and takes DeleteObjects: tried, it is used.
TEST_F(S3DeleterServerTest, AServerThatTakesDeleteObjectsKeepsGettingThem) {
    // 1,200 keys make two batches, so two calls make four requests. The second call deletes keys
    // that are already gone and must succeed all the same.
    const auto keys = numberedKeys("bulk/", 1200);
    // One stored key lies in each batch, the first of 1,000 and the last of 200, so both have
    // something to remove.
    store({keys[0], keys[1199], "other/kept"});
    std::atomic<bool> refused{false};
    for (int call = 0; call < 2; ++call)
        S3Deleter(*client_).deleteObjects(keys, bucket_, BatchDelete::untilRefused, refused);
    EXPECT_FALSE(refused.load());
    EXPECT_EQ(recorder_->sent("DeleteObjects").size(), 4u);
    EXPECT_TRUE(recorder_->sent("DeleteObject").empty());
    EXPECT_EQ(storedKeys(), std::set<std::string>{"other/kept"});
}

// Refused keys of a DeleteObjects are reported as they were, whichever way the deletion was decided.
TEST_F(S3DeleterServerTest, RefusedKeysAreReportedWhenDeleteObjectsIsTried) {
    // The policy refuses one key inside an answer that succeeds as a whole. That surfaces as a
    // partial delete naming the key, not as a failed request, and the keys on both sides of it are
    // gone.
    store({"a", "locked/b", "c"});
    lockKeysUnderLocked();
    std::atomic<bool> refused{false};
    try {
        S3Deleter(*client_).deleteObjects({"a", "locked/b", "c"}, bucket_, BatchDelete::untilRefused, refused);
        ADD_FAILURE() << "the deletion did not fail";
    } catch (const S3ObjectTransferError& error) {
        EXPECT_EQ(error.kind(), S3ObjectTransferError::Kind::partialDelete);
        ASSERT_EQ(error.failures().size(), 1u);
        EXPECT_EQ(error.failures()[0].key, "locked/b");
    }
    // A refused key says nothing about whether the server takes DeleteObjects, so the flag must
    // not be set by it.
    EXPECT_FALSE(refused.load());
    EXPECT_EQ(storedKeys(), std::set<std::string>{"locked/b"});
}

TEST_F(S3DeleterServerTest, RefusedKeysOfEveryBatchSurfaceTogetherAfterTheLast) {
    // Indexes 5 and 900 fall into the first batch and 2100 into the third, while the second has no
    // refusal. The later batches must run despite the early refusals, unlike after a request that
    // fails as a whole.
    auto keys = numberedKeys("bulk/", 2500);
    keys[5] = "locked/a";
    keys[900] = "locked/b";
    keys[2100] = "locked/c";
    store({"locked/a", "locked/b", "locked/c", keys[0], keys[1500], keys[2499]});
    lockKeysUnderLocked();

    try {
        S3Deleter(*client_).deleteObjects(keys, bucket_, true);
        ADD_FAILURE() << "the deletion did not fail";
    } catch (const S3ObjectTransferError& error) {
        EXPECT_EQ(error.kind(), S3ObjectTransferError::Kind::partialDelete);
        const std::vector<std::string> refused{"locked/a", "locked/b", "locked/c"};
        ASSERT_EQ(error.failures().size(), refused.size());
        // Failures are expected in key order across batches, each with the service's own code.
        for (std::size_t i = 0; i < refused.size(); ++i) {
            EXPECT_EQ(error.failures()[i].key, refused[i]);
            EXPECT_EQ(error.failures()[i].code, "AccessDenied");
        }
        EXPECT_STREQ(error.what(), "3 items couldn't be deleted (AccessDenied).");
    }
    EXPECT_EQ(recorder_->sent("DeleteObjects").size(), 3u);
    EXPECT_EQ(storedKeys(), (std::set<std::string>{"locked/a", "locked/b", "locked/c"}));
}

// Without a second constructor argument the keys go one after another: a is deleted, locked/b is
// refused and c is never tried, hence two requests. The caller gets the service error itself, not
// a partial delete.
TEST_F(S3DeleterServerTest, OneByOneStopsAtTheFirstFailure) {
    store({"a", "locked/b", "c"});
    lockKeysUnderLocked();
    try {
        S3Deleter(*client_).deleteObjects({"a", "locked/b", "c"}, bucket_, false);
        ADD_FAILURE() << "the deletion did not fail";
    } catch (const S3ClientError& error) {
        EXPECT_EQ(error.kind(), S3ClientError::Kind::service);
        EXPECT_EQ(error.httpStatus(), 403) << error.what();
    }
    EXPECT_EQ(recorder_->sent("DeleteObject").size(), 2u);
    EXPECT_EQ(storedKeys(), (std::set<std::string>{"locked/b", "c"}));
}

TEST_F(S3DeleterServerTest, OneByOneWithSeveralInFlightDeletesEveryKeyOnce) {
    std::vector<std::string> keys = numberedKeys("many/", 40);
    // A folder marker joins the 40 numbered keys, so a key ending in a slash takes the parallel
    // path too.
    keys.push_back("many/");
    store(keys);
    store({"kept"});
    S3Deleter(*client_, 8).deleteObjects(keys, bucket_, false);
    // With eight requests at once the order is open, so the comparison ignores it; a multiset
    // still counts a key sent twice. Skipping the length of the bucket name plus two removes both
    // slashes around it from /bucket/key.
    std::multiset<std::string> sent;
    for (const auto& request : recorder_->sent("DeleteObject"))
        sent.insert(request.path.substr(bucket_.size() + 2));
    EXPECT_EQ(sent, std::multiset<std::string>(keys.begin(), keys.end()));
    EXPECT_EQ(storedKeys(), std::set<std::string>{"kept"});
}

// Keys go on the wire as given: deleting the folder marker removes that marker and nothing else.
TEST_F(S3DeleterServerTest, DeletingAFolderMarkerRemovesExactlyThatMarker) {
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batch" : "one by one");
        // All three objects are stored again for each round because the first round deletes the
        // marker. The neighbours differ from it by one added character or by the missing slash, so
        // trimming or treating the key as a prefix would remove the wrong ones.
        store({"photos/", "photos/x", "photos"});
        S3Deleter(*client_).deleteObjects({"photos/"}, bucket_, batch);
        EXPECT_EQ(storedKeys(), (std::set<std::string>{"photos/x", "photos"}));
        if (batch) {
            const auto sent = recorder_->sent("DeleteObjects");
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(keysInBody(sent[0].body), std::vector<std::string>{"photos/"});
        } else {
            const auto sent = recorder_->sent("DeleteObject");
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_TRUE(sent[0].path.ends_with("/" + bucket_ + "/photos/")) << sent[0].path;
        }
    }
}

TEST_F(S3DeleterServerTest, OneByOneSendsEveryKeyUnchangedInOrder) {
    // The double slash is a key of its own in S3. A client that tidied up paths would turn it into
    // "photos/" and leave the real object behind.
    const std::vector<std::string> keys{"photos/", "photos//", "a/b"};
    store({"photos/", "photos//", "a/b", "photos/x"});
    S3Deleter(*client_).deleteObjects(keys, bucket_, false);
    const auto sent = recorder_->sent("DeleteObject");
    ASSERT_EQ(sent.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(sent[i].path, "/" + bucket_ + "/" + keys[i]);
    EXPECT_EQ(storedKeys(), std::set<std::string>{"photos/x"});
}

// An empty list must end without an error in both modes; S3 rejects a DeleteObjects that names no
// key.
TEST_F(S3DeleterServerTest, AnEmptyListSendsNothing) {
    for (const bool batch : {false, true}) {
        S3Deleter(*client_).deleteObjects({}, bucket_, batch);
        EXPECT_TRUE(recorder_->sent("DeleteObjects").empty());
        EXPECT_TRUE(recorder_->sent("DeleteObject").empty());
    }
}

namespace {

// Cancels the token once the first DeleteObjects answer is in.
class CancelAfterFirstBatch : public RequestInterceptor {
public:
    // The token is held by value, so the test relies on copies sharing one state: cancelling this
    // copy has to reach the one given to the deleter.
    explicit CancelAfterFirstBatch(CancellationToken token) : token_(std::move(token)) {}
    // Runs when an answer has arrived but is not yet parsed. The server has carried out the batch
    // by then, so the cancellation falls between two batches.
    void beforeDeserialization(HttpResponse&, RequestContext& context) override {
        if (context.operation == "DeleteObjects")
            token_.cancel();
    }

private:
    CancellationToken token_;
};

} // namespace

TEST_F(S3DeleterServerTest, CancellationStopsBeforeTheNextBatchOrKey) {
    const auto keys = numberedKeys("bulk/", 2500);
    // The first key belongs to the first batch and the last key to the third, so the listing at
    // the end shows which batches ran.
    store({keys[0], keys[2499]});

    // A token cancelled beforehand must stop both modes before their first request.
    CancellationToken cancelled;
    cancelled.cancel();
    for (const bool batch : {false, true})
        EXPECT_THROW(S3Deleter(*client_).deleteObjects(keys, bucket_, batch, cancelled), CancellationError);
    EXPECT_TRUE(recorder_->sent("DeleteObjects").empty());
    EXPECT_TRUE(recorder_->sent("DeleteObject").empty());

    CancellationToken token;
    // The copied configuration still holds the fixture's recorder, so requests of this second
    // client are counted in the same place.
    S3ClientConfiguration configuration = client_->configuration();
    configuration.interceptors.push_back(std::make_shared<CancelAfterFirstBatch>(token));
    S3Client client(configuration);
    EXPECT_THROW(S3Deleter(client).deleteObjects(keys, bucket_, true, token), CancellationError);
    EXPECT_EQ(recorder_->sent("DeleteObjects").size(), 1u);
    EXPECT_EQ(storedKeys(), std::set<std::string>{keys[2499]}); // what was deleted stays deleted
}
