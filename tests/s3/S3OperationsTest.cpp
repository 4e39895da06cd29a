/*
 * Runs S3Operations against a real S3-compatible server and checks the results mostly through the
 * AWS CLI, so that a mistake made alike in writing and reading still shows. The fixture gives a
 * test its own bucket and local folder, and removes both afterwards. Tests usually write through
 * one side and read through the other: our calls store and the CLI fetches, or the reverse. Where
 * servers differ, a branch on the server in use relaxes or skips a check. One test needs replies
 * that no server gives on demand and talks to a loopback responder instead.
 */
#include "core/S3Operations.h"
#include "core/S3ClientError.h"

#include "support/BucketEmptying.h"
#include "support/LoopbackResponder.h"
#include "support/S3TestServer.h"
#include "support/S3TestServerName.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <tuple>

using namespace ferrowyn::core;
using ferrowyn::test::LoopbackResponder;
using ferrowyn::test::S3TestServer;
using ferrowyn::test::cephRgw16;
using ferrowyn::test::externalServerIs;
using nlohmann::json;

namespace {

// Builds the settings for a client with fixed credentials. Path style puts the bucket in the URL
// path rather than in the host name, so a bucket with a fresh name needs no DNS entry of its own.
// The last two credential fields stay empty.
S3ClientConfiguration configurationFor(const std::string& endpoint, const std::string& region,
                                       const std::string& accessKeyId, const std::string& secret) {
    S3ClientConfiguration c;
    c.region = region;
    c.endpoint = endpoint;
    c.forcePathStyle = true;
    c.credentials = std::make_shared<StaticCredentialsProvider>(AwsCredentials{accessKeyId, secret, {}, {}});
    return c;
}

// Reads in binary mode, so no line ending is translated and the bytes compare exactly. A file that
// cannot be opened gives an empty string, not an exception.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Makes repeatable test bytes whose value depends on their position, so that a range read from the
// wrong offset shows up. With seed 1, byte 10 is (310 + 7 + 0) & 0xFF = 61. The 31 * i term starts
// over every 256 bytes, so i / 4096 adds one for each further 4096-byte block to make neighbouring
// blocks differ. The seed sets the starting value and keeps two contents of one test apart.
std::string pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 31 + seed * 7 + i / 4096) & 0xFF);
    return s;
}

// Runs the call and hands back the details of the service error it must throw, for the caller to
// check further. If nothing is thrown, it records a failure and returns empty details, so the test
// goes on. An exception of another type is not caught here and fails the test by itself.
S3ClientError::Details expectServiceError(const std::function<void()>& f) {
    try {
        f();
    } catch (const S3ClientError& e) {
        // Tells a refusal by the server from errors of another kind, such as a request rejected
        // before sending.
        EXPECT_EQ(e.kind(), S3ClientError::Kind::service) << e.what();
        return e.details();
    }
    ADD_FAILURE() << "the request did not fail";
    return {};
}

} // namespace

// Gives a test a client, the operations built on it, a bucket with a unique name and a local
// folder named after that bucket. Buckets that a test creates besides bucket_ are its own to
// remove, as TearDown knows about this one alone.
class S3OperationsTest : public ferrowyn::test::S3ServerTest {
protected:
    void SetUp() override {
        client_ = std::make_unique<S3Client>(configurationFor(
            server().endpoint(), server().region(), server().accessKeyId(), server().secretAccessKey()));
        ops_ = std::make_unique<S3Operations>(*client_);
        bucket_ = S3TestServer::uniqueBucketName("ops");
        // The last field is false here and true in the test that expects a location constraint to
        // be stored.
        ops_->createBucket({bucket_, server().region(), false});
        folder_ = std::filesystem::temp_directory_path() / ("s3ops-" + bucket_);
        std::filesystem::create_directories(folder_);
    }

    void TearDown() override {
        // The bucket is emptied first because S3 refuses to delete one that still holds anything.
        emptyAndDelete(bucket_);
        std::error_code ignored;
        // The overload with an error code does not throw, so a leftover local file cannot fail the
        // test.
        std::filesystem::remove_all(folder_, ignored);
    }

    // Removes every version, delete marker and open upload, then the bucket; through our own calls.
    void emptyAndDelete(const std::string& bucket) {
        // Exceptions become a recorded failure that names the bucket, so TearDown can still go on
        // to remove the local folder.
        try {
            ferrowyn::test::emptyBucket(*ops_, bucket);
            ops_->deleteBucket({bucket});
        } catch (const std::exception& e) {
            ADD_FAILURE() << "clean-up of " << bucket << " failed: " << e.what();
        }
    }

    // Runs an AWS CLI command that must succeed and parses what it prints. Commands that print
    // nothing, such as a delete, give a null value instead of a parse error. Tests that expect a
    // command to fail call server().aws directly and look at the exit code.
    json aws(const std::vector<std::string>& arguments) const {
        auto [rc, out] = server().aws(arguments);
        // An EXPECT and not an ASSERT, because GoogleTest allows ASSERT only in functions that
        // return void; the next condition does the early exit instead.
        EXPECT_EQ(rc, 0) << out;
        if (rc != 0 || out.find_first_not_of(" \n") == std::string::npos)
            return json();
        return json::parse(out);
    }

    // Downloads an object with the CLI and returns its bytes, which checks what our client stored
    // without using our own read path. The extra arguments go in before the target, since
    // get-object takes the output file as its positional argument.
    std::string cliGet(const std::string& key, const std::vector<std::string>& extra = {}) const {
        const std::filesystem::path target = folder_ / "cli-download";
        std::vector<std::string> arguments = {"s3api", "get-object", "--bucket", bucket_, "--key", key};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(target.string());
        aws(arguments);
        return readFile(target);
    }

    // Stores a string under a key, in bucket_ unless another bucket is named. The result carries
    // the ETag and, in a versioned bucket, the version ID that later steps need.
    PutObjectResult put(const std::string& key, std::string content, const std::string& bucket = {}) {
        PutObjectRequest request;
        request.bucket = bucket.empty() ? bucket_ : bucket;
        request.key = key;
        request.body = std::move(content);
        return ops_->putObject(std::move(request));
    }

    // Declared before ops_, which is built on it: members are destroyed in reverse order, so the
    // client outlives the operations.
    std::unique_ptr<S3Client> client_;
    std::unique_ptr<S3Operations> ops_;
    std::string bucket_;
    std::filesystem::path folder_;
};

// Follows a bucket through its life and lets the CLI confirm both its creation and its removal.
// The CLI runs through server().aws here because a non-zero exit code is the expected answer after
// the delete.
TEST_F(S3OperationsTest, CreatesListsChecksAndDeletesBuckets) {
    EXPECT_NO_THROW(ops_->headBucket({bucket_}));
    const ListBucketsResult listed = ops_->listBuckets();
    const auto found = std::find_if(listed.buckets.begin(), listed.buckets.end(),
                                    [&](const ListedBucket& b) { return b.name == bucket_; });
    // Must stop the test on failure, as the next line dereferences the iterator.
    ASSERT_NE(found, listed.buckets.end());
    EXPECT_TRUE(found->creationDate);

    const std::string other = S3TestServer::uniqueBucketName("ops-other");
    ops_->createBucket({other, server().region(), false});
    EXPECT_EQ(server().aws({"s3api", "head-bucket", "--bucket", other}).first, 0);
    ops_->deleteBucket({other});
    EXPECT_NE(server().aws({"s3api", "head-bucket", "--bucket", other}).first, 0);
    EXPECT_EQ(expectServiceError([&] { ops_->headBucket({other}); }).httpStatus, 404);
}

// Creates a bucket for eu-west-1 with the last request field set to true and asks the CLI which
// location the server stored.
TEST_F(S3OperationsTest, CreatesABucketWithTheLocationConstraintAmazonS3Wants) {
    if (!server().isLocal())
        GTEST_SKIP() << "creates a bucket in another region; only the local server is sure to allow it";
    // A client of its own, since the fixture's client is configured with the server's region and
    // this request has to come from one set to eu-west-1.
    S3Client regional(configurationFor(server().endpoint(), "eu-west-1", server().accessKeyId(),
                                       server().secretAccessKey()));
    S3Operations ops(regional);
    const std::string bucket = S3TestServer::uniqueBucketName("ops-eu");
    ops.createBucket({bucket, "eu-west-1", true});
    const json location = aws({"s3api", "get-bucket-location", "--bucket", bucket});
    EXPECT_EQ(location.value("LocationConstraint", ""), "eu-west-1");
    ops.deleteBucket({bucket});
}

TEST_F(S3OperationsTest, StoresAndReadsObjectsWithHostileKeysExactly) {
    // The local server checks signatures against its own re-encoding of the path and refuses any key
    // with "&", "<", "+", "%", non-ASCII and similar characters whoever signs; those keys run only on
    // another server. Their XML handling is covered by the codec tests.
    std::vector<std::string> keys = {"space and #hash?query~tilde.txt",
                                     "a//b/c",
                                     "folder with space/",
                                     " ",
                                     "tab\tkey",
                                     "ctl\x01key",
                                     "trailing space "};
    if (!server().isLocal())
        keys.insert(keys.end(), {"amp&lt<gt>\"quote'.txt", "plus+percent%25semi;eq=.txt",
                                 "\xC3\x9Cn\xC3\xAF/\xE6\x97\xA5\xE6\x9C\xAC.txt", "e\xCC\x81-decomposed"});
    // Keeps the ETag each upload returned, to compare with what the listings and the head requests
    // report later.
    std::map<std::string, std::string> eTags;
    for (const auto& key : keys) {
        PutObjectRequest request;
        request.bucket = bucket_;
        request.key = key;
        // The content repeats the key, so an object stored or fetched under the wrong key is
        // noticed by its body.
        request.body = "content of " + key;
        request.headers.contentType = "text/plain";
        request.headers.metadata = {{"origin", "ferrowyn"}};
        const PutObjectResult result = ops_->putObject(std::move(request));
        ASSERT_TRUE(result.eTag) << key;
        eTags[key] = *result.eTag;
    }

    // The independent client sees exactly these keys.
    std::vector<std::string> cliKeys;
    const json cliListing = aws({"s3api", "list-objects-v2", "--bucket", bucket_});
    for (const auto& entry : cliListing["Contents"])
        cliKeys.push_back(entry["Key"].get<std::string>());
    std::vector<std::string> expected = keys;
    std::sort(expected.begin(), expected.end());
    // Sorts a copy, because cliKeys must keep the order in which the service listed the keys for
    // the comparison further down.
    std::vector<std::string> sortedCli = cliKeys;
    std::sort(sortedCli.begin(), sortedCli.end());
    EXPECT_EQ(sortedCli, expected);

    // Our listings, plain and url-encoded, read them back in the service's order.
    for (const std::optional<std::string>& encoding :
         {std::optional<std::string>(), std::optional<std::string>("url")}) {
        ListObjectsV2Request list{bucket_};
        list.encodingType = encoding;
        std::vector<std::string> listed;
        for (const auto& object : ops_->listObjectsV2(list).objects) {
            listed.push_back(object.key);
            EXPECT_EQ(object.eTag, eTags[object.key]) << object.key;
        }
        EXPECT_EQ(listed, cliKeys) << encoding.value_or("plain");
    }

    // Reads every key back on its own through head and get, which puts the key into the request
    // path instead of reading it from a listing.
    for (const auto& key : keys) {
        const ObjectHead head = ops_->headObject({bucket_, key});
        EXPECT_EQ(head.size, static_cast<std::int64_t>(("content of " + key).size())) << key;
        EXPECT_EQ(head.eTag, eTags[key]) << key;
        EXPECT_EQ(head.stored.contentType, "text/plain") << key;
        EXPECT_EQ(head.stored.metadata,
                  (std::vector<std::pair<std::string, std::string>>{{"origin", "ferrowyn"}}))
            << key;
        EXPECT_TRUE(head.lastModified) << key;
        EXPECT_EQ(ops_->getObject({bucket_, key}).body, "content of " + key) << key;
    }
    // A key that ends in a slash is an ordinary object with content, not a folder, and must come
    // back under exactly that name.
    EXPECT_EQ(cliGet("folder with space/"), "content of folder with space/");
}

// Covers the ways a body can travel: a byte range read into memory, a whole object streamed to a
// sink, and a slice of a local file sent as an upload. It ends with a conditional write and a
// delete.
TEST_F(S3OperationsTest, ReadsRangesIntoSinksAndWritesFileRangesAndConditions) {
    const std::string content = pattern(1000, 1);
    put("data.bin", content);

    GetObjectRequest ranged{bucket_, "data.bin"};
    // Both ends of an HTTP range are inclusive, so 10-19 is ten bytes and matches substr(10, 10).
    ranged.range = "bytes=10-19";
    const GetObjectResult part = ops_->getObject(ranged);
    EXPECT_EQ(part.httpStatus, 206);
    EXPECT_EQ(part.body, content.substr(10, 10));
    // The size is that of the returned part, 10; the full length of 1000 appears only in the
    // content range.
    EXPECT_EQ(part.head.size, 10);
    EXPECT_EQ(part.head.contentRange, "bytes 10-19/1000");

    std::string received;
    long sinkStatus = 0;
    // With a sink the body goes to the callbacks piece by piece, so the result's own body stays
    // empty while its head is still filled in.
    ResponseSink sink;
    sink.onHeaders = [&](const HttpResponse& r) { sinkStatus = r.status; };
    sink.onData = [&](const char* data, std::size_t size) {
        // Appends, because the data may arrive in more than one call.
        received.append(data, size);
        return true;
    };
    SendOptions options;
    options.sink = &sink;
    const GetObjectResult streamed = ops_->getObject({bucket_, "data.bin"}, options);
    EXPECT_EQ(sinkStatus, 200);
    EXPECT_TRUE(streamed.body.empty());
    EXPECT_EQ(received, content);
    EXPECT_EQ(streamed.head.size, 1000);

    const std::filesystem::path file = folder_ / "source.bin";
    writeFile(file, content);
    PutObjectRequest fromFile{bucket_, "slice.bin"};
    // The two numbers are offset and length, so the upload holds bytes 100 to 349 of the file, the
    // same as substr(100, 250).
    fromFile.body = FileRangeBody{file.string(), 100, 250};
    ops_->putObject(std::move(fromFile));
    EXPECT_EQ(cliGet("slice.bin"), content.substr(100, 250));

    PutObjectRequest guarded{bucket_, "data.bin"};
    guarded.body = std::string("replacement");
    // Asks the server to write only if no object has this key. The object exists, so a server that
    // honours the condition answers 412 and keeps the old content.
    guarded.ifNoneMatch = "*";
    // The local server honours the condition; another server may ignore it, and then only what it
    // does with a refusal is checked.
    bool refused = false;
    try {
        ops_->putObject(std::move(guarded));
    } catch (const S3ClientError& error) {
        refused = true;
        EXPECT_EQ(error.httpStatus(), 412);
        EXPECT_EQ(cliGet("data.bin"), content);
    }
    if (server().isLocal()) {
        EXPECT_TRUE(refused) << "the conditional PUT replaced the object";
    }

    const DeleteObjectResult deleted = ops_->deleteObject({bucket_, "data.bin"});
    // The bucket has no versioning, so the delete removes the object itself and leaves no delete
    // marker.
    EXPECT_FALSE(deleted.deleteMarker);
    EXPECT_EQ(expectServiceError([&] { ops_->headObject({bucket_, "data.bin"}); }).httpStatus, 404);
}

// Follows both listing calls to their last page and compares the collected keys and folders. Six
// keys are stored; with the delimiter they roll up to the five entries a, b/, c, d/ and e (or the
// same with "-").
TEST_F(S3OperationsTest, PagesThroughBothListingVersions) {
    // The local server refuses the signature of any request whose query holds a "/" (the AWS CLI's
    // too), so there the folders are made with another delimiter.
    const std::string d = server().isLocal() ? "-" : "/";
    for (const std::string& key :
         std::vector<std::string>{"a", "b" + d + "1", "b" + d + "2", "c", "d" + d + "x" + d + "y", "e"})
        put(key, "x");

    // What one complete run over the pages gathered; the page count shows that the paging really
    // took place.
    struct Collected {
        std::vector<std::string> keys;
        std::vector<std::string> prefixes;
        int pages = 0;
    };
    // Takes the request by value, so the continuation token is set on a copy and the caller's
    // request stays reusable. It sends the token of each truncated page with the next request and
    // returns at the first page that is not truncated.
    const auto collectV2 = [&](ListObjectsV2Request request) {
        Collected c;
        for (;;) {
            const ListObjectsPage page = ops_->listObjectsV2(request);
            ++c.pages;
            for (const auto& o : page.objects)
                c.keys.push_back(o.key);
            c.prefixes.insert(c.prefixes.end(), page.commonPrefixes.begin(), page.commonPrefixes.end());
            if (!page.isTruncated)
                return c;
            EXPECT_TRUE(page.nextContinuationToken);
            request.continuationToken = page.nextContinuationToken;
        }
    };
    // The same loop for version 1, which continues from a marker instead of a token. A truncated
    // page must offer a next marker even when no delimiter was sent, as in the first use below.
    const auto collectV1 = [&](ListObjectsRequest request) {
        Collected c;
        for (;;) {
            const ListObjectsPage page = ops_->listObjects(request);
            ++c.pages;
            for (const auto& o : page.objects)
                c.keys.push_back(o.key);
            c.prefixes.insert(c.prefixes.end(), page.commonPrefixes.begin(), page.commonPrefixes.end());
            if (!page.isTruncated)
                return c;
            EXPECT_TRUE(page.nextMarker);
            request.marker = page.nextMarker;
        }
    };

    ListObjectsV2Request v2{bucket_};
    v2.delimiter = d;
    v2.maxKeys = 2;
    const Collected byToken = collectV2(v2);
    // A prefix ends at the first delimiter, so the key under d with two delimiters yields just one
    // folder, and keys inside folders do not appear among the plain keys.
    EXPECT_EQ(byToken.keys, (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_EQ(byToken.prefixes, (std::vector<std::string>{"b" + d, "d" + d}));
    // Five entries at two a page need three pages. More are accepted, since a server may return
    // fewer entries than the maximum.
    EXPECT_GE(byToken.pages, 3);

    // Version 1 pages by marker. (The local server's version 1 ignores max-keys for common prefixes
    // and repeats them on every page, so folders are listed in one page here.)
    ListObjectsRequest v1{bucket_};
    v1.maxKeys = 2;
    v1.encodingType = "url";
    const Collected byMarker = collectV1(v1);
    EXPECT_EQ(byMarker.keys, (std::vector<std::string>{"a", "b" + d + "1", "b" + d + "2", "c",
                                                       "d" + d + "x" + d + "y", "e"}));
    // Without a delimiter all six keys are listed singly, which takes at least three pages of two.
    EXPECT_GE(byMarker.pages, 3);
    ListObjectsRequest folders{bucket_};
    folders.delimiter = d;
    const Collected byFolder = collectV1(folders);
    EXPECT_EQ(byFolder.keys, byToken.keys);
    EXPECT_EQ(byFolder.prefixes, byToken.prefixes);

    ListObjectsV2Request after{bucket_};
    // The listing starts behind this key and leaves the key itself out, so c comes first.
    after.startAfter = "b" + d + "2";
    EXPECT_EQ(collectV2(after).keys, (std::vector<std::string>{"c", "d" + d + "x" + d + "y", "e"}));
    ListObjectsRequest prefixed{bucket_};
    prefixed.prefix = "b" + d;
    EXPECT_EQ(collectV1(prefixed).keys, (std::vector<std::string>{"b" + d + "1", "b" + d + "2"}));
}

// Copies one object in three ways: guarded by the ETag of the source, with replaced headers, and
// onto an existing key that must not be overwritten. The source key holds spaces and a "#", so the
// copy also depends on its name being encoded properly.
TEST_F(S3OperationsTest, CopiesWithSourceAndDestinationConditions) {
    PutObjectRequest source{bucket_, "source dir/report #1.txt"};
    source.body = std::string("report body");
    source.headers.contentType = "text/plain";
    source.headers.metadata = {{"a", "1"}};
    const std::string eTag = *ops_->putObject(std::move(source)).eTag;

    CopyObjectRequest copy{bucket_, "copy.txt", bucket_, "source dir/report #1.txt"};
    // Ties the copy to the exact content just uploaded; a source with another ETag would make the
    // request fail.
    copy.copySourceIfMatch = eTag;
    const CopyObjectResult copied = ops_->copyObject(copy);
    EXPECT_EQ(copied.eTag, eTag);
    EXPECT_TRUE(copied.lastModified);
    const json kept = aws({"s3api", "head-object", "--bucket", bucket_, "--key", "copy.txt"});
    // No metadata directive was sent, so the content type and metadata come from the source.
    EXPECT_EQ(kept.value("ContentType", ""), "text/plain");
    EXPECT_EQ(kept["Metadata"], (json{{"a", "1"}}));
    EXPECT_EQ(cliGet("copy.txt"), "report body");

    CopyObjectRequest replaced{bucket_, "replaced.txt", bucket_, "source dir/report #1.txt"};
    // REPLACE makes the server take the headers from this request instead of the source. The
    // comparison below covers the whole metadata, so it also shows that the source's entry "a" is
    // gone.
    replaced.metadataDirective = "REPLACE";
    replaced.storageClass = "STANDARD_IA";
    replaced.headers.contentType = "application/json";
    replaced.headers.metadata = {{"b", "2"}};
    ops_->copyObject(replaced);
    const json changed = aws({"s3api", "head-object", "--bucket", bucket_, "--key", "replaced.txt"});
    EXPECT_EQ(changed.value("ContentType", ""), "application/json");
    EXPECT_EQ(changed["Metadata"], (json{{"b", "2"}}));
    EXPECT_EQ(changed.value("StorageClass", ""), "STANDARD_IA");

    // The destination exists: a copy that must not overwrite is refused and the destination keeps its
    // content. The local server ignores conditions on CopyObject.
    if (server().isLocal())
        return;
    if (externalServerIs(cephRgw16))
        GTEST_SKIP() << "Ceph RGW 16.2.15 ignores If-None-Match on CopyObject and overwrites the destination";
    put("taken.txt", "original");
    CopyObjectRequest guarded{bucket_, "taken.txt", bucket_, "source dir/report #1.txt"};
    guarded.ifNoneMatch = "*";
    expectServiceError([&] { ops_->copyObject(guarded); });
    EXPECT_EQ(cliGet("taken.txt"), "original");
}

TEST(S3OperationsLoopbackTest, TreatsAnErrorInsideA200CopyOrCompletionAsAFailure) {
    // Amazon S3 may answer CopyObject and CompleteMultipartUpload with status 200 and an error document
    // when it fails after sending the status; no server does that on demand, so a loopback plays it.
    LoopbackResponder responder;
    const std::string error =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<Error><Code>InternalError</Code>"
        "<Message>We encountered an internal error. Please try again.</Message>"
        "<RequestId>R1</RequestId><HostId>H1</HostId></Error>";
    LoopbackResponder::Reply reply;
    reply.headers = {{"Content-Type", "application/xml"}};
    reply.body = error;
    // Queues the same reply twice, one for the copy and one for the completion.
    responder.enqueue(reply, 2);
    S3Client client(configurationFor(responder.endpoint(), "us-east-1", "AKIDEXAMPLE", "secret"));
    S3Operations ops(client);

    const auto copyError = expectServiceError([&] { ops.copyObject({"bk", "dst key", "bk", "src key"}); });
    EXPECT_EQ(copyError.code, "InternalError");
    // The status stays 200 as received, although the call is reported as a service error; the
    // failure is known from the body alone.
    EXPECT_EQ(copyError.httpStatus, 200);
    EXPECT_EQ(copyError.requestId, "R1");

    const auto completeError = expectServiceError([&] {
        ops.completeMultipartUpload({"bk", "k", "upload-1", {{1, "\"e1\"", {}}}});
    });
    EXPECT_EQ(completeError.code, "InternalError");

    const auto requests = responder.requests();
    // Two calls made exactly two requests, so neither was sent again after the InternalError. It
    // is an ASSERT because the requests are indexed below.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].target.find("x-id=CopyObject"), std::string::npos) << requests[0].target;
    // The copy source is sent as bucket and key, with the space percent-encoded and the slash
    // between them left as it is.
    EXPECT_EQ(requests[0].header("x-amz-copy-source"), "bk/src%20key");
    EXPECT_NE(requests[1].target.find("x-id=CompleteMultipartUpload"), std::string::npos);
    // The ETag goes into the body with the quotes it was given, neither stripped nor escaped.
    EXPECT_NE(requests[1].body.find("<Part><PartNumber>1</PartNumber><ETag>\"e1\"</ETag></Part>"),
              std::string::npos);
}

// Deletes three keys in one request, one of them protected by object lock, and expects the reply
// to be split into one error and two deletions. The request as a whole succeeds, so a caller has
// to look at the errors list to learn what is left.
TEST_F(S3OperationsTest, DeletesInBatchesAndReportsTheKeysItCouldNotDelete) {
    const std::string locked = S3TestServer::uniqueBucketName("ops-lock");
    if (server()
            .aws({"s3api", "create-bucket", "--bucket", locked, "--object-lock-enabled-for-bucket"})
            .first != 0)
        GTEST_SKIP() << "this server offers no object lock, which is how a key is made undeletable";
    // Cleans up the extra bucket. The protected version must go first, because emptyAndDelete
    // sends no bypass and would be refused on it. "null" is the version ID S3 uses for an object
    // stored without versioning.
    const auto removeLocked = [&] {
        // The locked version goes with the governance bypass, which only the CLI sends.
        for (const auto& v : ops_->listObjectVersions({locked}).entries)
            if (v.key == "locked")
                aws({"s3api", "delete-object", "--bucket", locked, "--key", "locked", "--version-id",
                     v.versionId.value_or("null"), "--bypass-governance-retention"});
        emptyAndDelete(locked);
    };
    const std::filesystem::path file = folder_ / "locked.txt";
    writeFile(file, "keep me");
    aws({"s3api", "put-object", "--bucket", locked, "--key", "locked", "--body", file.string(),
         "--object-lock-mode", "GOVERNANCE", "--object-lock-retain-until-date", "2099-01-01T00:00:00Z"});
    put("free", "x", locked);
    put("tab\tkey", "x", locked);
    // The version ID is needed for the refusal below. Object lock brings versioning with it, and a
    // delete without a version ID would just put a delete marker on top and succeed.
    const ObjectHead head = ops_->headObject({locked, "locked"});
    ASSERT_TRUE(head.versionId);

    const DeleteObjectsResult result =
        ops_->deleteObjects({locked, {{"locked", head.versionId}, {"free", {}}, {"tab\tkey", {}}}, false});
    // Stops here if the count is off, since the next lines read the first error.
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].key, "locked");
    EXPECT_EQ(result.errors[0].code, "AccessDenied");
    // Collected in a set, so the order in which the server reports the deleted keys does not
    // matter.
    std::set<std::string> deleted;
    for (const auto& d : result.deleted)
        deleted.insert(d.key);
    EXPECT_EQ(deleted, (std::set<std::string>{"free", "tab\tkey"}));

    std::vector<std::string> left;
    const json remaining = aws({"s3api", "list-objects-v2", "--bucket", locked});
    for (const auto& entry : remaining["Contents"])
        left.push_back(entry["Key"].get<std::string>());
    // This listing shows current objects, so the two keys now covered by delete markers are
    // missing although their versions still exist.
    EXPECT_EQ(left, std::vector<std::string>{"locked"});

    // A key XML 1.0 cannot carry stops the batch before anything is sent; the key can still go alone.
    put("ctl\x01key", "x", locked);
    try {
        ops_->deleteObjects({locked, {{"ctl\x01key", {}}}, true});
        ADD_FAILURE() << "the batch was sent";
    } catch (const S3ClientError& e) {
        // The kind is invalidRequest rather than service, which shows that the client itself
        // turned the batch down.
        EXPECT_EQ(e.kind(), S3ClientError::Kind::invalidRequest);
    }
    // The locked object and the one with the control character are both still there, so the
    // rejected batch deleted nothing. The single delete that follows brings the count to one.
    EXPECT_EQ(aws({"s3api", "list-objects-v2", "--bucket", locked})["Contents"].size(), 2u);
    ops_->deleteObject({locked, "ctl\x01key"});
    EXPECT_EQ(aws({"s3api", "list-objects-v2", "--bucket", locked})["Contents"].size(), 1u);
    removeLocked();
}

// Builds an object from one uploaded part and one part copied on the server, compares it byte for
// byte, then starts a second upload and aborts it.
TEST_F(S3OperationsTest, UploadsInPartsWithAPartCopyAndAbortsAnUpload) {
    const std::string sourceContent = pattern(1024 * 1024, 2);
    put("source.bin", sourceContent);
    // S3 demands at least 5 MiB for a part that is not the last, so this one has exactly that
    // size. The copied part comes last and may be smaller, here 1 MiB.
    const std::string firstPart = pattern(5 * 1024 * 1024, 3);
    const std::filesystem::path file = folder_ / "parts.bin";
    // The three leading bytes do not belong to the part. They force the upload to begin at offset
    // 3, so a client that ignored the offset would send the wrong content.
    writeFile(file, "pad" + firstPart);

    CreateMultipartUploadRequest create{bucket_, "big file #1.bin"};
    create.headers.contentType = "application/octet-stream";
    create.headers.metadata = {{"m", "1"}};
    const std::optional<std::string> uploadId = ops_->createMultipartUpload(create).uploadId;
    ASSERT_TRUE(uploadId);

    UploadPartRequest one{bucket_, "big file #1.bin", *uploadId, 1};
    one.body = FileRangeBody{file.string(), 3, firstPart.size()};
    const UploadPartResult uploaded = ops_->uploadPart(std::move(one));
    ASSERT_TRUE(uploaded.eTag);

    UploadPartCopyRequest two{bucket_, "big file #1.bin", *uploadId, 2, bucket_, "source.bin"};
    // The end of the range is inclusive, hence the minus one: 1048576 bytes are requested as
    // bytes=0-1048575.
    two.copySourceRange = "bytes=0-" + std::to_string(sourceContent.size() - 1);
    const UploadPartCopyResult copiedPart = ops_->uploadPartCopy(two);
    ASSERT_TRUE(copiedPart.copyPartResult);
    ASSERT_TRUE(copiedPart.copyPartResult->eTag);

    const ListPartsResult parts = ops_->listParts({bucket_, "big file #1.bin", *uploadId});
    ASSERT_EQ(parts.parts.size(), 2u);
    EXPECT_EQ(parts.parts[0].size, static_cast<std::int64_t>(firstPart.size()));
    EXPECT_EQ(parts.parts[1].size, static_cast<std::int64_t>(sourceContent.size()));
    const auto open = ops_->listMultipartUploads({bucket_}).uploads;
    // Searches the list for this upload instead of expecting a single entry, and matches both the
    // key and the upload ID.
    EXPECT_TRUE(std::any_of(open.begin(), open.end(), [&](const MultipartUploadEntry& u) {
        return u.key == "big file #1.bin" && u.uploadId == *uploadId;
    }));

    // Completion names the parts in ascending order with the ETags the server returned for them,
    // one from the upload and one from the copy.
    const CompleteMultipartUploadResult done =
        ops_->completeMultipartUpload({bucket_,
                                       "big file #1.bin",
                                       *uploadId,
                                       {{1, *uploaded.eTag, {}}, {2, *copiedPart.copyPartResult->eTag, {}}}});
    EXPECT_TRUE(done.eTag);
    const json head = aws({"s3api", "head-object", "--bucket", bucket_, "--key", "big file #1.bin"});
    EXPECT_EQ(head.value("ContentLength", 0),
              static_cast<std::int64_t>(firstPart.size() + sourceContent.size()));
    EXPECT_EQ(head["Metadata"], (json{{"m", "1"}}));
    // Compares inside EXPECT_TRUE, so a mismatch does not print two strings of 6 MiB each.
    EXPECT_TRUE(cliGet("big file #1.bin") == firstPart + sourceContent);

    const std::string abandoned = *ops_->createMultipartUpload({bucket_, "abandoned"}).uploadId;
    UploadPartRequest small{bucket_, "abandoned", abandoned, 1};
    // Far below the minimum part size, which is no obstacle here: S3 checks that on completion,
    // and this upload is aborted.
    small.body = std::string("partial");
    ops_->uploadPart(std::move(small));
    ops_->abortMultipartUpload({bucket_, "abandoned", abandoned});
    for (const auto& u : ops_->listMultipartUploads({bucket_}).uploads)
        EXPECT_NE(u.uploadId, abandoned);
    const json cliUploads = aws({"s3api", "list-multipart-uploads", "--bucket", bucket_});
    // The CLI leaves out "Uploads" when none are open, so an empty array stands in for it.
    for (const auto& u : cliUploads.value("Uploads", json::array()))
        EXPECT_NE(u["UploadId"].get<std::string>(), abandoned);
    const auto gone = expectServiceError([&] { ops_->listParts({bucket_, "abandoned", abandoned}); });
    EXPECT_EQ(gone.httpStatus, 404);
    // Ceph RGW 16.2.15 names an aborted upload NoSuchKey.
    if (!externalServerIs(cephRgw16)) {
        EXPECT_EQ(gone.code, "NoSuchUpload");
    }
}

// Stores two versions of one key and a neighbour, deletes the key, and checks the version listing
// against the CLI, in one page and in many. Then it reads, copies and uncovers old versions.
// Versioning must be on before the first upload, because the version IDs are dereferenced right
// away.
TEST_F(S3OperationsTest, ListsVersionsAndDeleteMarkersOfAVersionedBucket) {
    // A bucket that never had versioning set reports no status at all, which differs from
    // "Suspended".
    EXPECT_FALSE(ops_->getBucketVersioning({bucket_}).status);
    ops_->putBucketVersioning({bucket_, {"Enabled", std::nullopt}});
    EXPECT_EQ(aws({"s3api", "get-bucket-versioning", "--bucket", bucket_}).value("Status", ""), "Enabled");
    EXPECT_EQ(ops_->getBucketVersioning({bucket_}).status, "Enabled");

    const std::string v1 = *put("doc.txt", "one").versionId;
    const std::string v2 = *put("doc.txt", "two").versionId;
    put("doc.txt.bak", "backup");
    // Without a version ID the delete keeps both versions and adds a delete marker, whose own
    // version ID is used further down to remove it.
    const DeleteObjectResult marker = ops_->deleteObject({bucket_, "doc.txt"});
    EXPECT_TRUE(marker.deleteMarker);
    ASSERT_TRUE(marker.versionId);

    ListObjectVersionsRequest request{bucket_};
    request.prefix = "doc.txt";
    const ListObjectVersionsPage all = ops_->listObjectVersions(request);
    std::vector<std::pair<std::string, std::string>> versions, markers;
    // Sorts the mixed entries into two lists by their marker flag.
    for (const auto& e : all.entries)
        (e.isDeleteMarker ? markers : versions).emplace_back(e.key, e.versionId.value_or("null"));
    EXPECT_EQ(markers, (std::vector<std::pair<std::string, std::string>>{{"doc.txt", *marker.versionId}}));
    // The prefix also matches doc.txt.bak, so there are three versions: two of doc.txt and one of
    // its neighbour.
    ASSERT_EQ(versions.size(), 3u);
    const auto latestMarker = std::find_if(all.entries.begin(), all.entries.end(),
                                           [](const ObjectVersionEntry& e) { return e.isDeleteMarker; });
    EXPECT_EQ(latestMarker->isLatest, true);

    const json cli = aws({"s3api", "list-object-versions", "--bucket", bucket_, "--prefix", "doc.txt"});
    std::set<std::string> cliIds, ourIds;
    for (const char* list : {"Versions", "DeleteMarkers"})
        for (const auto& v : cli.value(list, json::array()))
            cliIds.insert(v["VersionId"].get<std::string>());
    for (const auto& e : all.entries)
        ourIds.insert(e.versionId.value_or(""));
    // Markers have version IDs too, so both lists of the CLI are merged before they are compared
    // with our single list.
    EXPECT_EQ(ourIds, cliIds);
    EXPECT_TRUE(ourIds.count(v1) && ourIds.count(v2));

    // One entry a page, continued by key and version markers, gives the same entries.
    ListObjectVersionsRequest paged = request;
    paged.maxKeys = 1;
    std::vector<ObjectVersionEntry> collected;
    // Four entries at one a page should end well before twenty rounds; the bound keeps a server
    // that goes on reporting truncated pages from hanging the test.
    for (int guard = 0; guard < 20; ++guard) {
        const ListObjectVersionsPage page = ops_->listObjectVersions(paged);
        collected.insert(collected.end(), page.entries.begin(), page.entries.end());
        if (!page.isTruncated)
            break;
        // Both markers are passed on, because a page can end in the middle of a key's versions.
        // The key marker alone would continue behind doc.txt and skip the versions not yet listed.
        paged.keyMarker = page.nextKeyMarker;
        paged.versionIdMarker = page.nextVersionIdMarker;
    }
    // Servers group versions and delete markers differently within a page; compare as sets.
    const auto identities = [](const std::vector<ObjectVersionEntry>& entries) {
        std::set<std::tuple<std::string, std::string, bool>> out;
        for (const auto& e : entries)
            out.emplace(e.key, e.versionId.value_or(""), e.isDeleteMarker);
        return out;
    };
    // The sets below would hide an entry delivered twice, so the plain count is compared as well.
    EXPECT_EQ(collected.size(), all.entries.size());
    EXPECT_EQ(identities(collected), identities(all.entries));

    GetObjectRequest old{bucket_, "doc.txt"};
    // The delete marker hides doc.txt from ordinary reads, but a version named by its ID can still
    // be read, and copied as below.
    old.versionId = v1;
    EXPECT_EQ(ops_->getObject(old).body, "one");
    CopyObjectRequest restore{bucket_, "restored.txt", bucket_, "doc.txt"};
    restore.sourceVersionId = v1;
    ops_->copyObject(restore);
    EXPECT_EQ(cliGet("restored.txt"), "one");

    DeleteObjectRequest removeMarker{bucket_, "doc.txt"};
    // Naming the marker's version removes the marker itself instead of adding another, so the
    // newest version, "two", is current again.
    removeMarker.versionId = marker.versionId;
    ops_->deleteObject(removeMarker);
    EXPECT_EQ(cliGet("doc.txt"), "two");

    ops_->putBucketVersioning({bucket_, {"Suspended", std::nullopt}});
    EXPECT_EQ(ops_->getBucketVersioning({bucket_}).status, "Suspended");
}

// Writes two lifecycle rules, reads them, writes back what was read and checks the stored result
// both times through the CLI. The second rule contains a transition, which is carried as raw XML
// and has to survive the round trip.
TEST_F(S3OperationsTest, WritesReadsAndDeletesLifecycleRulesKeepingWhatItDoesNotModel) {
    EXPECT_EQ(expectServiceError([&] { ops_->getBucketLifecycleConfiguration({bucket_}); }).code,
              "NoSuchLifecycleConfiguration");

    LifecycleRule app;
    app.id = "ferrowyn-delete-old-versions";
    // An empty prefix matches all keys, so the rule applies to the whole bucket.
    app.filter = LifecycleFilter{"", {}};
    app.expiration = LifecycleExpiration{std::nullopt, std::nullopt, true};
    // The first number is the days after which a noncurrent version expires, the second how many
    // newer noncurrent versions are kept, as the checks on the stored rule show.
    app.noncurrentVersionExpiration = NoncurrentVersionExpiration{30, 3};
    LifecycleRule other;
    other.id = "archive logs";
    other.status = "Disabled";
    other.filter = LifecycleFilter{"logs/", {}};
    // Elements without a field of their own are kept here as XML text. Dropping them on a write
    // would delete somebody else's transition from the bucket.
    other.otherElements = {"<Transition><Days>30</Days><StorageClass>GLACIER</StorageClass></Transition>"};
    other.abortIncompleteMultipartUploadDays = 2;
    ops_->putBucketLifecycleConfiguration({bucket_, {{app, other}, std::nullopt}});

    // S3 keeps a configuration's rules, not their order: some servers give them back sorted by ID.
    const auto ruleWithID = [](const json& rules, const std::string& id) {
        for (const json& rule : rules)
            if (rule.value("ID", "") == id)
                return rule;
        return json();
    };
    // Checks the stored rules as the CLI sees them. An ASSERT inside leaves just this lambda, so
    // the test itself carries on after a failed check.
    const auto checkStored = [&] {
        const json stored = aws({"s3api", "get-bucket-lifecycle-configuration", "--bucket", bucket_});
        ASSERT_EQ(stored["Rules"].size(), 2u) << stored.dump();
        const json first = ruleWithID(stored["Rules"], "ferrowyn-delete-old-versions");
        ASSERT_FALSE(first.is_null()) << stored.dump();
        EXPECT_EQ(first["NoncurrentVersionExpiration"].value("NoncurrentDays", 0), 30);
        // The local server and Ceph RGW 16.2.15 drop NewerNoncurrentVersions of an expiration.
        if (!server().isLocal() && !externalServerIs(cephRgw16)) {
            EXPECT_EQ(first["NoncurrentVersionExpiration"].value("NewerNoncurrentVersions", 0), 3);
        }
        EXPECT_EQ(first["Expiration"].value("ExpiredObjectDeleteMarker", false), true);
        const json second = ruleWithID(stored["Rules"], "archive logs");
        ASSERT_FALSE(second.is_null()) << stored.dump();
        EXPECT_EQ(second.value("Status", ""), "Disabled");
        EXPECT_EQ(second["Filter"].value("Prefix", ""), "logs/");
        EXPECT_EQ(second["Transitions"][0].value("StorageClass", ""), "GLACIER");
        EXPECT_EQ(second["AbortIncompleteMultipartUpload"].value("DaysAfterInitiation", 0), 2);
    };
    checkStored();

    const LifecycleConfiguration read = ops_->getBucketLifecycleConfiguration({bucket_});
    ASSERT_EQ(read.rules.size(), 2u);
    // Returns a default rule when the ID is missing, so the checks that follow fail normally
    // instead of dereferencing the end iterator.
    const auto readRule = [&](const std::string& id) {
        const auto found = std::find_if(read.rules.begin(), read.rules.end(),
                                        [&](const LifecycleRule& rule) { return rule.id == id; });
        return found == read.rules.end() ? LifecycleRule{} : *found;
    };
    const LifecycleRule readApp = readRule("ferrowyn-delete-old-versions");
    ASSERT_TRUE(readApp.noncurrentVersionExpiration);
    EXPECT_EQ(readApp.noncurrentVersionExpiration->noncurrentDays, 30);
    const LifecycleRule readOther = readRule("archive logs");
    EXPECT_EQ(readOther.abortIncompleteMultipartUploadDays, 2);
    ASSERT_FALSE(readOther.otherElements.empty());
    EXPECT_NE(readOther.otherElements[0].find("GLACIER"), std::string::npos);

    // What was read goes back unchanged.
    ops_->putBucketLifecycleConfiguration({bucket_, read});
    checkStored();

    ops_->deleteBucketLifecycle({bucket_});
    // Calls the server helper directly, because here the command has to fail.
    const auto [rc, out] = server().aws({"s3api", "get-bucket-lifecycle-configuration", "--bucket", bucket_});
    EXPECT_NE(rc, 0) << out;
    // The CLI prints no code for an error with an empty Message, as Ceph RGW sends them; the code is read
    // here.
    EXPECT_EQ(expectServiceError([&] { ops_->getBucketLifecycleConfiguration({bucket_}); }).code,
              "NoSuchLifecycleConfiguration");
}

// Compares tags in both directions: set by our upload and read by the CLI, then set by the CLI and
// read by our client.
TEST_F(S3OperationsTest, ReadsObjectTags) {
    PutObjectRequest tagged{bucket_, "tagged"};
    tagged.body = std::string("x");
    // The tags travel as a URL query string, so the space in the second value is written as %20
    // and must be stored as a space.
    tagged.tagging = "project=ferrowyn&note=two%20words";
    ops_->putObject(std::move(tagged));
    std::map<std::string, std::string> cliTags;
    const json cliTagging = aws({"s3api", "get-object-tagging", "--bucket", bucket_, "--key", "tagged"});
    for (const auto& t : cliTagging["TagSet"])
        cliTags[t["Key"].get<std::string>()] = t["Value"].get<std::string>();
    EXPECT_EQ(cliTags, (std::map<std::string, std::string>{{"project", "ferrowyn"}, {"note", "two words"}}));

    put("later", "x");
    aws({"s3api", "put-object-tagging", "--bucket", bucket_, "--key", "later", "--tagging",
         R"({"TagSet":[{"Key":"b","Value":"2"},{"Key":"a","Value":"1"}]})"});
    std::vector<ObjectTag> tags = ops_->getObjectTagging({bucket_, "later"}).tags;
    // Sorted by key, so the test does not depend on the order in which the server returns the
    // tags.
    std::sort(tags.begin(), tags.end(), [](const ObjectTag& x, const ObjectTag& y) { return x.key < y.key; });
    EXPECT_EQ(tags, (std::vector<ObjectTag>{{"a", "1"}, {"b", "2"}}));

    put("untagged", "x");
    // An object without tags gives an empty list, not an error.
    EXPECT_TRUE(ops_->getObjectTagging({bucket_, "untagged"}).tags.empty());
}

// Uploads an object in an archive class, requests a restore and checks how its state is reported
// before and after.
TEST_F(S3OperationsTest, RestoresAnArchivedObject) {
    PutObjectRequest archived{bucket_, "cold.txt"};
    archived.body = std::string("frozen");
    archived.storageClass = "GLACIER";
    ops_->putObject(std::move(archived));

    const ObjectHead before = ops_->headObject({bucket_, "cold.txt"});
    EXPECT_EQ(before.storageClass, "GLACIER");
    // No restore has been requested yet, so the field is absent rather than empty.
    EXPECT_FALSE(before.restore);
    if (server().isLocal()) {
        EXPECT_EQ(expectServiceError([&] { ops_->getObject({bucket_, "cold.txt"}); }).code, "InvalidObjectState");
    } else {
        // Another server may keep its GLACIER class online; one that archives refuses the read as S3 does.
        try {
            // A successful read is accepted here without a check; only a refusal is examined, and
            // it must carry the code for an archived object.
            ops_->getObject({bucket_, "cold.txt"});
        } catch (const S3ClientError& error) {
            EXPECT_EQ(error.details().code, "InvalidObjectState") << error.what();
        }
    }

    RestoreObjectRequest restore{bucket_, "cold.txt"};
    restore.days = 1;
    restore.tier = "Standard";
    try {
        // 202 means the request was accepted, not that the object can be read already.
        EXPECT_EQ(ops_->restoreObject(restore).httpStatus, 202);
    } catch (const S3ClientError& error) {
        // Only a 501 from a server other than the local one counts as "not offered" and skips the
        // rest. Anything else is thrown again and fails the test.
        if (server().isLocal() || error.httpStatus() != 501)
            throw;
        GTEST_SKIP() << "this server answers RestoreObject with 501: it offers no restore";
    }

    const ObjectHead after = ops_->headObject({bucket_, "cold.txt"});
    ASSERT_TRUE(after.restore);
    // Checks that a value is present, not that it is true: a finished restore reports false here,
    // and the local server does just that below.
    ASSERT_TRUE(after.restoreInProgress);
    const json cli = aws({"s3api", "head-object", "--bucket", bucket_, "--key", "cold.txt"});
    // The restore text must match what the CLI shows for the same object, so it is passed through
    // unaltered alongside the fields read from it.
    EXPECT_EQ(cli.value("Restore", ""), *after.restore);
    if (server().isLocal()) {
        // The local server finishes restores at once.
        EXPECT_FALSE(*after.restoreInProgress);
        EXPECT_TRUE(after.restoreExpiryDate);
        // The restored copy is readable now, though the same read was refused with
        // InvalidObjectState before the restore.
        EXPECT_EQ(ops_->getObject({bucket_, "cold.txt"}).body, "frozen");
    }
}
