/*
 * Exercises S3Service from its public calls down to the requests it sends. Tests on
 * CoreServiceFixture run against a test server: each one acts through service_ and then checks the
 * outcome through bucket_, which reads the same bucket without going through the service. Cases a
 * real server will not produce on demand, such as a refused batch delete or repeating continuation
 * tokens, are scripted with LoopbackResponder, and the URL tests need no server. Failures are
 * captured with serviceError and telemetry with TelemetryRecorder. The telemetry sink is shared by
 * the process, so a recorder has to be alive before the calls it is meant to observe.
 */
#include "core/Cancellation.h"
#include "core/S3Service.h"
#include "core/S3ServiceError.h"
#include "core/S3Telemetry.h"

#include "S3TransferTestSupport.h"
#include "support/LoopbackResponder.h"
#include "support/Process.h"
#include "support/S3TestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace ferrowyn::core;
using ferrowyn::test::S3ServerTest;
using ferrowyn::test::S3TestServer;
using ferrowyn::test::transfer::sha256OfFile;
using ferrowyn::test::transfer::TransferBucket;
using ferrowyn::test::transfer::writePatternFile;
using nlohmann::json;

namespace {

// Everything the process-wide telemetry sink hands out while it lives.
class TelemetryRecorder {
public:
    // The handler keeps a raw pointer to this recorder, so the object must stay at one address
    // while it is installed. That is why copying is deleted.
    TelemetryRecorder() {
        S3TelemetrySink::shared().setHandler([this](S3TelemetryEvent event, const json& properties) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(event, properties);
        });
    }
    // Puts an empty handler in place so that the sink no longer points at a dead object. A handler
    // set before this recorder was created is not brought back.
    ~TelemetryRecorder() { S3TelemetrySink::shared().setHandler({}); }
    TelemetryRecorder(const TelemetryRecorder&) = delete;
    TelemetryRecorder& operator=(const TelemetryRecorder&) = delete;

    // "event operation [quirk]" per event, in order.
    std::vector<std::string> summary() const {
        // Held for the whole loop, because the handler appends to events_ under the same mutex and
        // could otherwise reallocate the vector during the walk.
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const auto& [event, properties] : events_) {
            // An event without an operation still yields its name followed by a space. The quirk
            // is appended only when present, so a plain failure reads "s3_request_failed
            // listBuckets" and a fallback carries a third word.
            std::string text = std::string(rawValue(event)) + " " + properties.value("operation", "");
            if (properties.contains("quirk"))
                text += " " + properties.value("quirk", "");
            texts.push_back(text);
        }
        return texts;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    // Mutable because summary() is const and still has to lock.
    mutable std::mutex mutex_;
    std::vector<std::pair<S3TelemetryEvent, json>> events_;
};

// Without an endpoint the server's own is used. Tests pass one to put the bucket name in the path
// or to send the same keys to a LoopbackResponder.
S3Credentials credentialsFor(const S3TestServer& server, std::optional<std::string> endpoint = std::nullopt) {
    S3Credentials c;
    c.accessKeyId = server.accessKeyId();
    c.secretAccessKey = server.secretAccessKey();
    c.region = server.region();
    c.endpoint = endpoint ? std::move(endpoint) : std::optional<std::string>(server.endpoint());
    return c;
}

// Unlike credentialsFor, a missing endpoint stays missing here, which the public URL test needs to
// reach the default host. The region matters for the same reason, since it becomes part of that
// host name.
S3Credentials offlineCredentials(std::optional<std::string> endpoint, std::string region = "eu-west-1") {
    S3Credentials c;
    c.accessKeyId = "AKIDEXAMPLE";
    c.secretAccessKey = "secret";
    c.region = std::move(region);
    c.endpoint = std::move(endpoint);
    return c;
}

// Runs the call and hands back the S3ServiceError it threw, by value, so that kind and text can be
// checked outside the catch. Another std::exception is recorded as a failure and rethrown, which
// ends the test.
template <typename Call> S3ServiceError serviceError(Call&& call) {
    try {
        call();
    } catch (const S3ServiceError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not the service's error: " << error.what();
        throw;
    }
    // Reached only when the call returned normally. The recorded failure is what fails the test;
    // the placeholder returned next has kind unknownError, which some tests expect, so comparing
    // the kind alone would not notice.
    ADD_FAILURE() << "the call did not fail";
    return S3ServiceError::unknownError("did not fail");
}

// Keeps the order of the listing, because the listing test compares order as well as content.
std::vector<std::string> keysOf(const std::vector<S3ObjectSummary>& objects) {
    std::vector<std::string> keys;
    for (const auto& object : objects)
        keys.push_back(object.key);
    return keys;
}

// A file that cannot be opened reads as an empty string, so compare the result with non-empty text
// when existence matters.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes bytes that reveal misplaced parts. The i * 131 term alone repeats every 256 bytes, so i /
// 7919 shifts the sequence a little every 7919 bytes. Byte 0 is 0, while the byte at 5242880 (5
// MiB) is 150: the product contributes 0 modulo 256 and 5242880 / 7919 = 662, which leaves 150.
// Swapped or repeated parts therefore change the hash.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7919) & 0xFF);
    return bytes;
}

// Counts matching names in the whole temporary directory, including any left there earlier. The
// number means something only when compared with one taken before the upload.
std::size_t stagedUploadsLeft() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (entry.path().filename().string().starts_with("ferrowyn-upload-"))
            ++count;
    return count;
}

} // namespace

// The base class decides which server the tests talk to, so one body serves both aliases below.
// Since that base depends on the template parameter, server must be brought in by a using
// declaration before it can be called unqualified.
template <typename ServerFixture> class CoreServiceFixture : public ServerFixture {
protected:
    using ServerFixture::server;

    // Runs before each test, so each gets its own TransferBucket and service. Several tests
    // compare the complete key list or expect zero totals, and so depend on the bucket starting
    // out empty.
    void SetUp() override {
        bucket_ = std::make_unique<TransferBucket>(server(), "core");
        service_ = std::make_unique<S3Service>(credentialsFor(server()));
    }
    // Releases in the reverse order of SetUp, so the service is gone before the bucket it worked
    // on.
    void TearDown() override {
        service_.reset();
        bucket_.reset();
    }

    const std::string& bucket() const { return bucket_->name(); }
    // The default content is a single byte, which the listing test relies on when it expects a
    // size of 1.
    void put(const std::string& key, const std::string& data = "x") {
        service_->uploadFile(data, key, bucket(), std::nullopt, {}, {});
    }

    std::unique_ptr<TransferBucket> bucket_;
    std::unique_ptr<S3Service> service_;
};

using S3CoreServiceTest = CoreServiceFixture<S3ServerTest>;
// Folder listings send "/" in the query (prefix and delimiter), whose correct signatures moto's
// signature-checking mode refuses; they run against the server that checks none.
using S3CoreServiceListingTest = CoreServiceFixture<ferrowyn::test::S3OpenServerTest>;

// The names are chosen so that byte order would give a different result: it would put B1 before
// a10 and a10 before a2. The expected order compares numbers by value and ignores case, giving a2,
// a10, B1.
TEST_F(S3CoreServiceListingTest, ListingShowsFoldersFirstThenNamesInNaturalOrderWithoutTheListedMarker) {
    // Stores the marker "docs/", which itself matches the prefix "docs/" and would show up in its
    // own listing if it were not filtered out.
    service_->createFolder("docs", bucket(), {});
    for (const std::string key : {"docs/a10", "docs/B1", "docs/b/inner.txt", "docs/a2", "top.txt"})
        put(key);

    EXPECT_EQ(keysOf(service_->listObjects(bucket(), "docs/", {})),
              (std::vector<std::string>{"docs/b/", "docs/a2", "docs/a10", "docs/B1"}));
    // At the root only one level is shown: everything below docs/ collapses into the single entry
    // "docs/".
    EXPECT_EQ(keysOf(service_->listObjects(bucket(), "", {})),
              (std::vector<std::string>{"docs/", "top.txt"}));

    const S3ListObjectsPage page = service_->listObjectsPage(bucket(), "docs/", std::nullopt, {});
    // Must be an ASSERT, since the lines below index into the vector.
    ASSERT_EQ(page.objects.size(), 4u);
    EXPECT_EQ(page.objects[0].key, "docs/b/"); // sub-folders come before files, as summaries of size 0
    EXPECT_EQ(page.objects[0].size, 0);
    EXPECT_FALSE(page.objects[0].lastModified);
    EXPECT_EQ(page.objects[1].size, 1);
    EXPECT_TRUE(page.objects[1].lastModified);
    // Five keys fit in one page, so there is no token to continue with.
    EXPECT_FALSE(page.isTruncated);
    EXPECT_FALSE(page.nextContinuationToken);
}

// Covers the empty bucket first, then three keys, then the limit from both sides.
TEST_F(S3CoreServiceTest, BucketTotalsCountEveryKeyAndSmallTotalsGiveUpAboveTheLimit) {
    const BucketMetrics empty = service_->bucketMetrics(bucket(), {});
    EXPECT_EQ(empty.totalObjects, 0);
    EXPECT_EQ(empty.totalSize, 0);
    EXPECT_FALSE(empty.lastModifiedAt);
    // The time of computation is set even when there is no object to take a modification date
    // from.
    EXPECT_GT(empty.computedAt.time_since_epoch().count(), 0);
    const auto emptySmall = service_->bucketMetricsIfSmall(bucket(), 100, {});
    ASSERT_TRUE(emptySmall);
    EXPECT_EQ(emptySmall->totalObjects, 0);

    service_->createFolder("f/", bucket(), {});
    put("f/a", "12345");
    put("b", "123");
    const BucketMetrics all = service_->bucketMetrics(bucket(), {});
    EXPECT_EQ(all.totalObjects, 3); // the folder marker counts
    // 5 bytes for "f/a", 3 for "b" and 0 for the marker.
    EXPECT_EQ(all.totalSize, 8);
    EXPECT_TRUE(all.lastModifiedAt);

    // The limit is inclusive: three objects pass a limit of 3, while a limit of 2 gives an empty
    // optional rather than partial totals.
    const auto atLimit = service_->bucketMetricsIfSmall(bucket(), 3, {});
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->totalObjects, 3);
    EXPECT_EQ(atLimit->totalSize, 8);
    EXPECT_FALSE(service_->bucketMetricsIfSmall(bucket(), 2, {}));
}

TEST_F(S3CoreServiceTest, UploadChoosesTheContentTypeAndReportsStartAndEnd) {
    std::vector<double> progress;
    service_->uploadFile("%PDF", "docs/report.pdf", bucket(), std::nullopt,
                         [&](double fraction) { progress.push_back(fraction); }, {});
    // A small upload reports exactly two values. The large upload test below expects at least one
    // more in between.
    EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0}));
    service_->uploadFile("plain", "notes", bucket(), std::nullopt, {}, {});
    // A type passed by the caller wins over the one the extension suggests, here text/html for a
    // .pdf key.
    service_->uploadFile("<p>", "page.pdf", bucket(), std::string("text/html"), {}, {});

    EXPECT_EQ(bucket_->head("docs/report.pdf").value("ContentType", ""), "application/pdf");
    EXPECT_EQ(bucket_->head("notes").value("ContentType", ""), "application/octet-stream");
    EXPECT_EQ(bucket_->head("page.pdf").value("ContentType", ""), "text/html");
}

TEST(S3CoreServiceContentTypeTest, FollowsTheKeysExtension) {
    // "photo.JPG" requires matching without regard to case, and "archive.tar.gz" requires the last
    // extension to decide. Names with no known extension, and the empty key, get the general
    // binary type.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a/b/photo.JPG", "image/jpeg"},          {"archive.tar.gz", "application/gzip"},
        {"report.pdf", "application/pdf"},        {"folder.d/README", "application/octet-stream"},
        {".profile", "application/octet-stream"}, {"data.unknownext", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases)
        EXPECT_EQ(S3Service::contentType(key), type) << key;
}

TEST_F(S3CoreServiceTest, DownloadAndMetadataReadWhatWasStored) {
    put("data.bin", "0123456789");
    EXPECT_EQ(service_->downloadFile("data.bin", bucket(), std::nullopt, {}, {}), "0123456789");
    // Both ends of an HTTP byte range are inclusive, so 2-5 returns four bytes.
    EXPECT_EQ(service_->downloadFile("data.bin", bucket(), std::string("bytes=2-5"), {}, {}), "2345");

    const S3ObjectMetadata metadata = service_->getObjectMetadata("data.bin", bucket(), {});
    const json head = bucket_->head("data.bin");
    EXPECT_EQ(metadata.size, 10);
    // The default "(none)" makes the comparison fail if the server reports no ETag, instead of
    // letting two empty strings match.
    EXPECT_EQ(metadata.eTag, head.value("ETag", "(none)"));
    EXPECT_TRUE(metadata.lastModified);
}

TEST_F(S3CoreServiceTest, LargeUploadsGoUpInPartsFromMemoryAndFromAFile) {
    // Taken before the first upload, so that files already in the temporary directory do not count
    // against this test.
    const std::size_t staged = stagedUploadsLeft();
    const std::string bytes = pattern(6 * 1048576 + 17); // above the 5 MiB part minimum: two parts
    std::vector<double> progress;
    service_->uploadFile(bytes, "memory.bin", bucket(), std::nullopt,
                         [&](double fraction) { progress.push_back(fraction); }, {});
    // The start, the end and at least one step between them. This is an ASSERT because front() and
    // back() need a non-empty vector.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(stagedUploadsLeft(), staged); // the staging file is gone

    const std::string file = bucket_->path("source.bin");
    writePatternFile(file, 6 * 1048576 + 5, 3);
    service_->uploadLocalFile(file, "file.bin", bucket(), std::nullopt, {}, {});

    const std::string memoryCopy = bucket_->path("memory.bin");
    {
        // sha256OfFile takes a path, so the bytes are written out first. The inner scope closes
        // the stream, and thereby flushes it, before the file is hashed.
        std::ofstream out(memoryCopy, std::ios::binary);
        out << bytes;
    }
    EXPECT_EQ(bucket_->get("memory.bin").sha256, sha256OfFile(memoryCopy));
    EXPECT_EQ(bucket_->get("file.bin").sha256, sha256OfFile(file));
    // S3 ends the ETag of a multipart upload with a dash and the number of parts. The closing
    // quote belongs to the value.
    EXPECT_TRUE(bucket_->head("file.bin").value("ETag", "").ends_with("-2\"")); // a two-part upload
    // Both multipart uploads were completed, so none remains open on the server.
    EXPECT_EQ(bucket_->openUploads(), 0u);

    const std::string destination = bucket_->path("downloaded.bin");
    service_->downloadToFile("file.bin", bucket(), destination, {}, {});
    EXPECT_EQ(sha256OfFile(destination), sha256OfFile(file));
}

TEST_F(S3CoreServiceTest, AFailedDownloadToAFileLeavesTheDestinationAsItWas) {
    const std::string destination = bucket_->path("kept.txt");
    {
        std::ofstream out(destination);
        out << "original";
    }
    const S3ServiceError error =
        serviceError([&] { service_->downloadToFile("missing", bucket(), destination, {}, {}); });
    // A missing object has no kind of its own; it arrives as unknownError with a descriptive text.
    EXPECT_EQ(error.kind(), S3ServiceError::Kind::unknownError);
    EXPECT_EQ(readFile(destination), "original");
    // The directory holds kept.txt and nothing else, so the failed download left no partial file
    // beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bucket_->path("")), {}), 1);
}

// Surrounding white space is trimmed and the slash added only if absent: "x" and "y/" each end in
// one slash, and "  a/z \n" becomes "a/z/". A name that is blank after trimming is rejected with a
// validation error.
TEST_F(S3CoreServiceTest, FolderMarkersAreStoredWithExactlyOneTrailingSlash) {
    service_->createFolder("x", bucket(), {});
    service_->createFolder("y/", bucket(), {});
    service_->createFolder("  a/z \n", bucket(), {});
    EXPECT_EQ(serviceError([&] { service_->createFolder("  ", bucket(), {}); }).kind(),
              S3ServiceError::Kind::validationError);

    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"a/z/", "x/", "y/"}));
    EXPECT_EQ(bucket_->head("x/").value("ContentType", ""), "application/x-directory");
    // The default of -1 keeps a missing length from passing as an empty object.
    EXPECT_EQ(bucket_->head("x/").value("ContentLength", -1), 0);

    service_->deleteFile("y/", bucket(), {}); // exactly the marker
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"a/z/", "x/"}));
}

TEST_F(S3CoreServiceTest, CopyMakesAServerSideCopyOfObjectsAndFolderMarkers) {
    // The space matters because S3 takes the source of a copy from a request header in which the
    // key must be URL-encoded.
    put("src/a b.txt", "copied bytes");
    service_->createFolder("photos/", bucket(), {});
    service_->copyFile("src/a b.txt", "dst/a b.txt", bucket(), {});
    service_->copyFile("photos/", "album/", bucket(), {});

    // The sources are still listed next to the copies, so this is a copy and not a move.
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"album/", "dst/a b.txt", "photos/", "src/a b.txt"}));
    EXPECT_EQ(service_->downloadFile("dst/a b.txt", bucket(), std::nullopt, {}, {}), "copied bytes");
    EXPECT_EQ(serviceError([&] { service_->copyFile("nothing", "other", bucket(), {}); }).errorDescription(),
              "Unknown error: Resource not found");
}

TEST_F(S3CoreServiceTest, DeletingManyKeysTriesDeleteObjectsOnAPlainEndpointAndUsesThemOnABucketEndpoint) {
    TelemetryRecorder telemetry;
    service_->deleteFiles({}, bucket(), {});
    EXPECT_TRUE(telemetry.summary().empty()); // nothing to do, nothing reported

    // The local server names no bucket in its endpoint and takes DeleteObjects.
    for (const std::string key : {"a", "b", "c/", "d"})
        put(key);
    service_->deleteFiles({"a", "c/"}, bucket(), {});
    // A fallback to single deletes would be reported as an event, so an empty summary shows that
    // the batch request was accepted.
    EXPECT_TRUE(telemetry.summary().empty());
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"b", "d"}));

    // An endpoint naming the bucket takes DeleteObjects.
    S3Service bucketService(credentialsFor(server(), server().endpoint() + "/" + bucket()));
    EXPECT_TRUE(bucketService.telemetry().batchDelete);
    // S3 treats deleting an absent key as success, so "never-existed" causes neither an error nor
    // an event.
    bucketService.deleteFiles({"b", "d", "never-existed"}, bucket(), {});
    EXPECT_TRUE(telemetry.summary().empty());
    EXPECT_TRUE(bucket_->keys().empty());
}

// A server that does not implement DeleteObjects (played by the stand-in): the first call falls back to
// one key at a time, later calls of the connection start there; every such call says so.
TEST_F(S3CoreServiceTest, AConnectionWhoseServerRefusesDeleteObjectsDeletesOneKeyAtATime) {
    ferrowyn::test::LoopbackResponder responder;
    ferrowyn::test::LoopbackResponder::Reply refusal;
    refusal.status = 501;
    refusal.headers = {{"Content-Type", "application/xml"}};
    refusal.body = "<Error><Code>NotImplemented</Code><Message>Not implemented</Message></Error>";
    ferrowyn::test::LoopbackResponder::Reply deleted;
    deleted.status = 204;
    responder.enqueue(refusal);
    // Replies are used up in order: the refusal answers the batch request, then one 204 is needed
    // for each of "a", "b" and "c".
    responder.enqueue(deleted, 3);
    S3Service service(credentialsFor(server(), responder.endpoint()));
    EXPECT_TRUE(service.telemetry().batchDelete); // tried first
    TelemetryRecorder telemetry;
    service.deleteFiles({"a", "b"}, "photos", {});
    // The flag is state of this S3Service object. It changes on the first refusal and steers later
    // calls.
    EXPECT_FALSE(service.telemetry().batchDelete); // the server refused them
    service.deleteFiles({"c"}, "photos", {});
    // One event for each deleteFiles call, not for each key: the first call removes two keys and
    // still reports once.
    EXPECT_EQ(telemetry.summary(), (std::vector<std::string>{"s3_quirk_fallback deleteFiles single_object_delete",
                                                             "s3_quirk_fallback deleteFiles single_object_delete"}));
    std::vector<std::string> methods;
    for (const auto& request : responder.requests())
        methods.push_back(request.method);
    // The single POST shows that the second call does not try the batch request again.
    EXPECT_EQ(methods, (std::vector<std::string>{"POST", "DELETE", "DELETE", "DELETE"}));
}

TEST_F(S3CoreServiceTest, BucketListingFollowsTheAllowListThenTheEndpointThenTheAccount) {
    const std::vector<S3BucketSummary> account = service_->listBuckets({});
    // The account may hold buckets of other tests, so the test searches for its own instead of
    // comparing the whole list.
    const auto ours =
        std::find_if(account.begin(), account.end(), [&](const auto& b) { return b.name == bucket(); });
    ASSERT_NE(ours, account.end());
    EXPECT_TRUE(ours->creationDate);

    TransferBucket second(server(), "core2");
    S3Credentials allowList = credentialsFor(server());
    allowList.bucketNames = std::vector<std::string>{second.name(), bucket()};
    // The result follows the order of the allow list, with second first, and carries no creation
    // dates, unlike the account listing above.
    EXPECT_EQ(S3Service(allowList).listBuckets({}),
              (std::vector<S3BucketSummary>{{second.name(), std::nullopt}, {bucket(), std::nullopt}}));

    TelemetryRecorder telemetry;
    // One missing name fails the whole call even though the names around it exist, and the failure
    // is reported once.
    allowList.bucketNames = std::vector<std::string>{bucket(), "core-missing-bucket", second.name()};
    EXPECT_EQ(serviceError([&] { S3Service(allowList).listBuckets({}); }).kind(),
              S3ServiceError::Kind::unknownError);
    EXPECT_EQ(telemetry.summary(), (std::vector<std::string>{"s3_request_failed listBuckets"}));

    // A bucket endpoint names its bucket without asking: even wrong keys list it.
    S3Credentials named = credentialsFor(server(), server().endpoint() + "/" + bucket());
    named.secretAccessKey = "wrong";
    EXPECT_EQ(S3Service(named).listBuckets({}), (std::vector<S3BucketSummary>{{bucket(), std::nullopt}}));
}

TEST_F(S3CoreServiceTest, CreatesAndDeletesBuckets) {
    const std::string name = S3TestServer::uniqueBucketName("corenew");
    service_->createBucket(name, {});
    // Asks the server through aws() rather than the service, so a wrong answer from the service
    // cannot hide itself. The result is 0 while the bucket exists and non-zero once it is gone.
    EXPECT_EQ(server().aws({"s3api", "head-bucket", "--bucket", name}).first, 0);

    // The object makes the fixture's bucket non-empty, so its deletion has to be refused.
    put("keep");
    EXPECT_EQ(serviceError([&] { service_->deleteBucket(bucket(), {}); }).errorDescription(),
              "Unknown error: Bucket is not empty");
    service_->deleteBucket(name, {});
    EXPECT_NE(server().aws({"s3api", "head-bucket", "--bucket", name}).first, 0);
}

TEST_F(S3CoreServiceTest, FailuresAreClassifiedByStatusAndCodeAndReportedOnce) {
    TelemetryRecorder telemetry;
    // One row per failure: the call, the expected kind and text, and the operation name that
    // telemetry should carry.
    struct Case {
        const char* name;
        std::function<void(S3Service&)> call;
        S3ServiceError::Kind kind;
        std::string text;
        std::string reported;
    };
    S3Credentials wrongSecret = credentialsFor(server());
    wrongSecret.secretAccessKey = "not-the-secret";
    // Needs its own service because the credentials differ. The table captures it by reference and
    // ignores the service passed in, so it must outlive the loop.
    S3Service refused(wrongSecret);
    const std::vector<Case> cases{
        {"missing object", [&](S3Service& s) { s.getObjectMetadata("nope", bucket(), {}); },
         S3ServiceError::Kind::unknownError, "Unknown error: Resource not found", "getObjectMetadata"},
        {"missing bucket",
         [](S3Service& s) { s.downloadFile("k", "core-no-such-bucket", std::nullopt, {}, {}); },
         S3ServiceError::Kind::unknownError, "Unknown error: Bucket does not exist", "downloadFile"},
        {"missing bucket totals", [](S3Service& s) { s.bucketMetrics("core-no-such-bucket", {}); },
         S3ServiceError::Kind::unknownError, "Unknown error: Bucket does not exist", "bucketMetrics"},
        {"wrong secret", [&](S3Service&) { refused.listBuckets({}); },
         S3ServiceError::Kind::authenticationError, "Authentication error: Access denied", "listBuckets"},
    };
    for (const auto& c : cases) {
        // Empties the recorder for each row, so that the exact comparison below proves one event
        // per failure. For the totals it also proves that the event is named after the outer call,
        // bucketMetrics.
        telemetry.clear();
        const S3ServiceError error = serviceError([&] { c.call(*service_); });
        EXPECT_EQ(error.kind(), c.kind) << c.name;
        EXPECT_EQ(error.errorDescription(), c.text) << c.name;
        EXPECT_EQ(telemetry.summary(), (std::vector<std::string>{"s3_request_failed " + c.reported}))
            << c.name;
    }
}

TEST_F(S3CoreServiceTest, CancellationIsPassedOnAndNeverReported) {
    TelemetryRecorder telemetry;
    // Uses a fresh token, so the object is stored before the cancelled one comes into play.
    put("present", "bytes");
    CancellationToken cancel;
    // Cancelled before any call starts, so the outcome does not depend on timing.
    cancel.cancel();
    const std::vector<std::pair<const char*, std::function<void()>>> calls{
        {"listObjects", [&] { service_->listObjects(bucket(), "", cancel); }},
        {"listBuckets", [&] { service_->listBuckets(cancel); }},
        {"uploadFile", [&] { service_->uploadFile("x", "new", bucket(), std::nullopt, {}, cancel); }},
        {"downloadFile", [&] { service_->downloadFile("present", bucket(), std::nullopt, {}, cancel); }},
        {"getObjectMetadata", [&] { service_->getObjectMetadata("present", bucket(), cancel); }},
        {"deleteFiles", [&] { service_->deleteFiles({"present"}, bucket(), cancel); }},
        {"copyFile", [&] { service_->copyFile("present", "copy", bucket(), cancel); }},
        {"bucketMetrics", [&] { service_->bucketMetrics(bucket(), cancel); }},
    };
    for (const auto& [name, call] : calls)
        EXPECT_THROW(call(), CancellationError) << name;
    EXPECT_EQ(telemetry.summary(), std::vector<std::string>{});
    // Neither "new" nor "copy" was created and "present" was not deleted, so the cancelled calls
    // changed nothing.
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"present"}));
}

TEST_F(S3CoreServiceTest, AProfileSignsInsteadOfTheStaticKeysAndNothingReachesTheEnvironment) {
    const std::string file = bucket_->path("credentials");
    {
        std::ofstream out(file);
        out << "[core-test]\naws_access_key_id = " << server().accessKeyId()
            << "\naws_secret_access_key = " << server().secretAccessKey() << "\n";
    }
    const std::vector<const char*> secrets{"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                                           "AWS_PROFILE"};
    // Copies the values into strings, because a pointer from getenv may become invalid when the
    // environment changes. An unset variable is kept as nullopt, distinct from an empty one.
    std::vector<std::optional<std::string>> before;
    for (const char* variable : secrets)
        before.push_back(std::getenv(variable) ? std::optional<std::string>(std::getenv(variable))
                                               : std::nullopt);
    const char* previous = std::getenv("AWS_SHARED_CREDENTIALS_FILE");
    // Copied for the same reason: the setenv call that follows may overwrite the text behind
    // previous.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("AWS_SHARED_CREDENTIALS_FILE", file.c_str(), 1);

    S3Credentials viaProfile = credentialsFor(server());
    // Both static keys are wrong on purpose, so the upload can succeed only if the profile's keys
    // sign it.
    viaProfile.accessKeyId = "AKIAUNKNOWN";
    viaProfile.secretAccessKey = "wrong";
    viaProfile.profileName = "core-test";
    S3Service service(viaProfile);
    service.uploadFile("signed by the profile", "profile.txt", bucket(), std::nullopt, {}, {});

    // Put back before the checks, and removed altogether if it was not set at the start, so later
    // tests see the environment they would have had.
    if (saved)
        ::setenv("AWS_SHARED_CREDENTIALS_FILE", saved->c_str(), 1);
    else
        ::unsetenv("AWS_SHARED_CREDENTIALS_FILE");
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"profile.txt"}));
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        const char* now = std::getenv(secrets[i]);
        EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, before[i]) << secrets[i];
    }
}

// A server whose continuation tokens come back (two taking turns) ends the listing and the totals with
// the invalid-answer error instead of paging for ever.
TEST(S3CoreServiceLoopbackTest, ListingsWhoseTokensComeBackEndWithAnError) {
    // Builds a page that always claims to be truncated. For token "t1" it holds the key "kt1" and
    // points on to "t1".
    const auto page = [](const std::string& token) {
        ferrowyn::test::LoopbackResponder::Reply reply;
        reply.body = "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>k" + token +
                     "</Key><Size>1</Size></Contents><NextContinuationToken>" + token +
                     "</NextContinuationToken></ListBucketResult>";
        return reply;
    };
    const std::vector<std::function<void(S3Service&)>> listings = {
        [](S3Service& s) { s.listObjects("bkt", "", {}); },
        [](S3Service& s) { s.bucketMetrics("bkt", {}); },
    };
    for (const auto& list : listings) {
        ferrowyn::test::LoopbackResponder responder;
        // The third page repeats the first token, not the second, so comparing a token only with
        // the one just before it would miss the cycle.
        for (const char* token : {"t1", "t2", "t1"})
            responder.enqueue(page(token));
        S3Service service(offlineCredentials(responder.endpoint()));
        EXPECT_EQ(serviceError([&] { list(service); }).kind(), S3ServiceError::Kind::invalidResponse);
        // The listing stops on receiving the repeated token and sends no fourth request.
        EXPECT_EQ(responder.requestCount(), 3u);
    }
}

TEST(S3CoreServiceURLTest, PublicURLsNameTheBucketOnce) {
    struct Case {
        std::optional<std::string> endpoint;
        std::string bucket;
        std::string key;
        std::string url;
    };
    // A missing or blank endpoint gives the AWS host with bucket and region in its name. An
    // endpoint without a scheme gets https, and a trailing slash is not doubled. The bucket goes
    // into the path unless host or path already names that same bucket: for the us-east-2 host,
    // "b" is not repeated but "c" is added. In keys a space becomes %20 and a percent sign %25,
    // while slash and plus stay as they are.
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
        EXPECT_EQ(S3Service(offlineCredentials(c.endpoint)).publicURL(c.key, c.bucket), c.url)
            << c.endpoint.value_or("(none)");
}

TEST(S3CoreServiceURLTest, PresignedLinksLiveBetweenOneSecondAndSevenDays) {
    S3Service service(offlineCredentials(std::string("https://s3.example.com")));
    // Lifetimes are brought into the range 1 to 604800 seconds, which is 7 * 86400, so ten days
    // become seven. NaN needs its own handling, as it compares false with both bounds; it ends at
    // 1. The "&" ending each expected text stops "X-Amz-Expires=1" from matching a longer number.
    const std::vector<std::pair<double, std::string>> cases{
        {3600, "X-Amz-Expires=3600&"},
        {10 * 86400, "X-Amz-Expires=604800&"},
        {0, "X-Amz-Expires=1&"},
        {-5, "X-Amz-Expires=1&"},
        {std::numeric_limits<double>::quiet_NaN(), "X-Amz-Expires=1&"},
        {std::numeric_limits<double>::infinity(), "X-Amz-Expires=604800&"},
    };
    for (const auto& [lifetime, expected] : cases) {
        const std::string url = service.getPresignedURL("a b.txt", "b", lifetime, {});
        EXPECT_TRUE(url.starts_with("https://s3.example.com/b/a%20b.txt?")) << url;
        EXPECT_NE(url.find(expected), std::string::npos) << lifetime << " " << url;
    }
}

TEST(S3CoreServiceURLTest, EndpointRules) {
    // The bucket can come from the first label of an AWS host or from the path of another host. A
    // bare host names none, and without an endpoint there is no region to read.
    EXPECT_EQ(S3Service::bucketNamedByEndpoint("https://photos.s3.eu-west-1.amazonaws.com"), "photos");
    EXPECT_EQ(S3Service::bucketNamedByEndpoint("https://example.com/photos"), "photos");
    EXPECT_EQ(S3Service::bucketNamedByEndpoint("https://example.com"), std::nullopt);
    EXPECT_EQ(S3Service::regionNamedByEndpoint("https://photos.s3.eu-west-1.amazonaws.com"), "eu-west-1");
    EXPECT_EQ(S3Service::regionNamedByEndpoint(std::nullopt), std::nullopt);
}
