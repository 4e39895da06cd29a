/*
 * Checks how S3Service changes an object's storage class and requests the restore of archived
 * ones. Static rules are tested without a server, results on a test server that is filled and read
 * back apart from the service, and exact requests against a responder that plays queued replies. A
 * change reads the object, then the bucket's ownership setting and the access list, copies the
 * object onto itself (on Google Cloud Storage by way of a temporary key), writes the access list
 * back where needed and reads the object again. Queued replies must follow that order, as each
 * request takes the next one.
 */
#include "StorageTestSupport.h"
#include "StorageWireTestSupport.h"

#include "app/model/S3ObjectMetadata.h"
#include "app/storage/ArchiveRestore.h"
#include "app/storage/S3Service.h"
#include "app/storage/S3ServiceError.h"
#include "app/storage/StorageCapabilities.h"
#include "core/S3ClientError.h"
#include "core/S3Operations.h"

#include "s3/S3TransferTestSupport.h"
#include "support/LoopbackResponder.h"
#include "support/S3TestServerName.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using ferrowyn::ArchiveRestoreTier;
using ferrowyn::S3ObjectMetadata;
using ferrowyn::S3Service;
using ferrowyn::S3ServiceError;
using ferrowyn::test::cephRgw16;
using ferrowyn::test::externalServerIs;
using ferrowyn::test::LoopbackResponder;
using ferrowyn::test::storage::RecordWatch;
using ferrowyn::test::storage::TelemetryRecorder;
using ferrowyn::test::transfer::TransferBucket;
namespace wire = ferrowyn::test::wire;

namespace {

// Compared as a whole sentence, so a change of the service's wording has to be made here too.
constexpr const char* classUnchanged = "The storage class didn't change. This provider may not support it.";

// The title is looked up instead of spelled out, so the expectation follows a renamed class and
// fixes just the sentence around it.
std::string archivedText(const std::string& storageClass) {
    return "This file is in " + ferrowyn::StorageClassOption::forStorageClass(storageClass).value().title +
           ". Restore it before you open it.";
}

// Turns the outcome of a call into text, so that one comparison covers both the failure and its
// wording. A call that succeeds yields a text no expectation here contains. Errors of another type
// are not caught and fail the test.
std::string textOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const S3ServiceError& error) {
        return error.errorDescription();
    }
    return "<no error>";
}

// Operation and status stay the same for each error built here, so a different verdict can come
// only from the code or the message.
ferrowyn::core::S3ClientError clientError(std::optional<std::string> code, std::string message) {
    ferrowyn::core::S3ClientError::Details details;
    details.operation = "RestoreObject";
    details.httpStatus = 409;
    details.code = std::move(code);
    details.message = std::move(message);
    return ferrowyn::core::S3ClientError(details);
}

} // namespace

// Case and surrounding whitespace don't count, and a missing or empty class is STANDARD. The
// comparison covers the whole name: STANDARD is a prefix of STANDARD_IA but not the same class.
TEST(S3ServiceStorageClassRulesTest, ClassesAreComparedNormalised) {
    const struct {
        std::optional<std::string> current;
        std::string target;
        bool same;
    } cases[] = {
        {std::nullopt, "standard", true},   {"", "STANDARD", true},
        {" glacier\n", "GLACIER", true},    {"STANDARD_IA", "standard_ia", true},
        {"STANDARD", "STANDARD_IA", false}, {std::nullopt, "GLACIER", false},
    };
    for (const auto& c : cases) {
        // The view points into the text of c.current, which outlives the call because the table is
        // local to the test.
        const std::optional<std::string_view> current = c.current;
        EXPECT_EQ(S3Service::isSameStorageClass(current, c.target), c.same)
            << c.current.value_or("none") << " / " << c.target;
    }
}

TEST(S3ServiceStorageClassRulesTest, ProviderAndErrorFacts) {
    // The bare service host and a host with the bucket in front both count; no endpoint at all
    // means Amazon S3 and does not.
    EXPECT_TRUE(S3Service::isGoogleCloudStorageEndpoint("https://storage.googleapis.com"));
    EXPECT_TRUE(S3Service::isGoogleCloudStorageEndpoint("photos.storage.googleapis.com"));
    EXPECT_FALSE(S3Service::isGoogleCloudStorageEndpoint(std::nullopt));
    EXPECT_FALSE(S3Service::isGoogleCloudStorageEndpoint("https://minio.example.org"));

    const std::string temporary = S3Service::storageClassTemporaryKey("photos/cat.jpg");
    // The original key stays in front, so the temporary copy lies in the same folder. The suffix
    // has the shape of a UUID, 8, 4, 4, 4 and 12 hex digits, and differs between two calls for the
    // same key, so two changes at once don't share a temporary object.
    EXPECT_TRUE(std::regex_match(
        temporary, std::regex(R"(photos/cat\.jpg\.fw-tmp-[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12})")))
        << temporary;
    EXPECT_NE(S3Service::storageClassTemporaryKey("k"), S3Service::storageClassTemporaryKey("k"));

    // The S3 code of the server's answer decides; the words of a message never do.
    EXPECT_TRUE(S3Service::isRestoreAlreadyInProgressError(clientError("RestoreAlreadyInProgress", "busy")));
    EXPECT_FALSE(S3Service::isRestoreAlreadyInProgressError(
        clientError("OperationAborted", "RestoreAlreadyInProgress was mentioned")));
    // A service error counts too, through the code in the response attached to it. The plain
    // exception after it has the same words, even the code's name, but no code field, and is not
    // recognised.
    EXPECT_TRUE(S3Service::isRestoreAlreadyInProgressError(
        ferrowyn::S3ServiceError::unknownError("Object restore is already in progress")
            .withResponse({409, "RestoreAlreadyInProgress", std::nullopt})));
    EXPECT_FALSE(S3Service::isRestoreAlreadyInProgressError(
        std::runtime_error("Object restore is already in progress (RestoreAlreadyInProgress)")));
    EXPECT_FALSE(S3Service::isRestoreAlreadyInProgressError(std::runtime_error("Access denied")));
}

class S3ServiceStorageClassTest : public ferrowyn::test::storage::StorageServerTest {
protected:
    void SetUp() override {
        // An override replaces the base set-up, so it has to be called by hand.
        StorageServerTest::SetUp();
        bucket_ = std::make_unique<TransferBucket>(server(), "class");
        service_ = std::make_unique<S3Service>(ferrowyn::test::storage::credentialsFor(server()));
    }
    void TearDown() override {
        service_.reset();
        bucket_.reset();
    }
    const std::string& bucket() const { return bucket_->name(); }

    // Stored by the AWS CLI, the independent client, with the given extra arguments.
    void putWithCli(const std::string& key, const std::string& content, std::vector<std::string> extra) {
        const std::string file = bucket_->path("upload");
        // The stream is a temporary that closes at the end of the statement, so the content is on
        // disk before the CLI opens the file.
        std::ofstream(file, std::ios::binary) << content;
        std::vector<std::string> arguments{"s3api", "put-object", "--bucket", bucket(),
                                           "--key", key,          "--body",   file};
        // The extra options come last and are passed as separate arguments, so values with spaces
        // or quotes need no shell quoting.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto [status, output] = server().aws(arguments);
        // ASSERT needs a function returning void and leaves just this helper: the calling test
        // goes on after the recorded failure.
        ASSERT_EQ(status, 0) << output;
    }

    std::unique_ptr<TransferBucket> bucket_;
    std::unique_ptr<S3Service> service_;
};

TEST_F(S3ServiceStorageClassTest, TheClassChangesByACopyOntoItselfThatKeepsContentMetadataAndTags) {
    putWithCli(
        "report.csv", "a,b\n1,2\n",
        {"--content-type", "text/csv", "--metadata", "owner=finance", "--tagging", "team=blue&year=2024"});
    // Taken before the change; the same hash afterwards shows that the copy left the content
    // alone.
    const std::string content = bucket_->get("report.csv").sha256;

    const S3ObjectMetadata changed = service_->changeStorageClass("report.csv", bucket(), "STANDARD_IA");
    // The value returned by the service is checked first, then the server is asked separately, so
    // a service that merely echoed the requested class would be found out.
    EXPECT_EQ(changed.storageClass, "STANDARD_IA");

    const auto head = bucket_->head("report.csv");
    EXPECT_EQ(head.value("StorageClass", ""), "STANDARD_IA");
    EXPECT_EQ(head.value("ContentType", ""), "text/csv");
    EXPECT_EQ(head.value("Metadata", nlohmann::json::object()), (nlohmann::json{{"owner", "finance"}}));
    // Ceph RGW 16.2.15 drops the tags of a CopyObject that replaces metadata, whatever its tagging
    // directive says.
    if (!externalServerIs(cephRgw16)) {
        EXPECT_EQ(bucket_->tags("report.csv"), (std::vector<std::string>{"team=blue", "year=2024"}));
    }
    EXPECT_EQ(bucket_->get("report.csv").sha256, content);
    // One key in the bucket also means that no temporary copy was left beside the object.
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"report.csv"}));
}

// A copy carries only content headers, metadata and tags by itself: encryption under a chosen KMS key
// and the website redirect are sent again, or the object comes back under the bucket's defaults.
TEST_F(S3ServiceStorageClassTest, AChangeKeepsEncryptionItsKeyTheRedirectAndTheContentHeaders) {
    if (externalServerIs(cephRgw16))
        GTEST_SKIP() << "Ceph RGW 16.2.15 has no key management service here and refuses aws:kms encryption";
    const std::string key = "arn:aws:kms:us-east-1:123456789012:key/0f1e2d3c-aaaa-bbbb-cccc-0123456789ab";
    putWithCli("secret.pdf", "%PDF-1.4",
               {"--server-side-encryption", "aws:kms", "--ssekms-key-id", key, "--website-redirect-location",
                "/elsewhere.html", "--content-type", "application/pdf", "--cache-control", "max-age=60",
                "--content-disposition", "attachment; filename=\"s.pdf\"", "--content-language", "de",
                "--metadata", "owner=finance", "--tagging", "team=blue"});

    const S3ObjectMetadata changed = service_->changeStorageClass("secret.pdf", bucket(), "STANDARD_IA");
    EXPECT_EQ(changed.storageClass, "STANDARD_IA");

    const auto head = bucket_->head("secret.pdf");
    EXPECT_EQ(head.value("StorageClass", ""), "STANDARD_IA");
    EXPECT_EQ(head.value("ServerSideEncryption", ""), "aws:kms");
    // This is the check that proves the key was sent again. With the algorithm alone, the server
    // would encrypt under a default key and still report "aws:kms".
    EXPECT_EQ(head.value("SSEKMSKeyId", ""), key);
    EXPECT_EQ(head.value("WebsiteRedirectLocation", ""), "/elsewhere.html");
    // The copy replaces the metadata, and with that directive a header that isn't sent again is
    // dropped, so each content header is checked by itself.
    EXPECT_EQ(head.value("ContentType", ""), "application/pdf");
    EXPECT_EQ(head.value("CacheControl", ""), "max-age=60");
    EXPECT_EQ(head.value("ContentDisposition", ""), "attachment; filename=\"s.pdf\"");
    EXPECT_EQ(head.value("ContentLanguage", ""), "de");
    EXPECT_EQ(head.value("Metadata", nlohmann::json::object()), (nlohmann::json{{"owner", "finance"}}));
    EXPECT_EQ(bucket_->tags("secret.pdf"), (std::vector<std::string>{"team=blue"}));
}

// Amazon S3 and the local server send no class header for STANDARD: that is STANDARD, not "unknown".
// Others may name it.
TEST_F(S3ServiceStorageClassTest, NoClassHeaderReadsAsStandard) {
    // The local server must leave the header out, which keeps the case under test real. Elsewhere
    // the default value lets both an absent header and a named STANDARD pass.
    const auto expectStandardHeader = [&](const std::string& key) {
        const nlohmann::json head = bucket_->head(key);
        if (server().isLocal()) {
            EXPECT_FALSE(head.contains("StorageClass")) << key;
        } else {
            EXPECT_EQ(head.value("StorageClass", "STANDARD"), "STANDARD") << key;
        }
    };
    putWithCli("plain.txt", "p", {});
    expectStandardHeader("plain.txt");
    EXPECT_EQ(service_->getObjectMetadata("plain.txt", bucket()).storageClass, "STANDARD");

    // The opposite direction: the class header is there before the change and has to be gone, or
    // name STANDARD, afterwards.
    putWithCli("cool.txt", "c", {"--storage-class", "STANDARD_IA"});
    EXPECT_EQ(service_->changeStorageClass("cool.txt", bucket(), "STANDARD").storageClass, "STANDARD");
    expectStandardHeader("cool.txt");
}

TEST_F(S3ServiceStorageClassTest, AnArchivedObjectIsRefusedUntilItIsRestored) {
    if (!server().isLocal())
        GTEST_SKIP() << "needs a server that archives GLACIER objects and finishes a restore at once, as the "
                        "local one does; another may keep the class online or answer RestoreObject with 501";
    putWithCli("old.log", "archived lines", {"--storage-class", "GLACIER"});
    // Created after the upload and kept to the end, so the two checks for no events cover the
    // refusal, the restore and the change that follows.
    TelemetryRecorder telemetry;
    EXPECT_EQ(textOf([&] { service_->changeStorageClass("old.log", bucket(), "STANDARD"); }),
              archivedText("GLACIER"));
    EXPECT_TRUE(telemetry.events().empty());

    // The local server finishes a restore at once.
    service_->restoreArchivedObject("old.log", bucket(), 2, ArchiveRestoreTier::bulk);
    // The value "false" says the restore is finished and a readable copy exists; "true" would mean
    // it is still running, and the change would be refused again.
    EXPECT_NE(bucket_->head("old.log").value("Restore", "").find("ongoing-request=\"false\""),
              std::string::npos);

    // The same call that was refused above now succeeds. The class alone therefore can't decide;
    // the restore state from the object's headers has to be taken into account.
    const S3ObjectMetadata changed = service_->changeStorageClass("old.log", bucket(), "STANDARD");
    EXPECT_TRUE(S3Service::isSameStorageClass(changed.storageClass, "STANDARD"));
    EXPECT_EQ(bucket_->head("old.log").value("StorageClass", "STANDARD"), "STANDARD");
    EXPECT_TRUE(telemetry.events().empty());
}

class S3ServiceStorageClassWireTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no wire test starts without
    // the application object.
    void SetUp() override { ASSERT_NE(ferrowyn::test::guiApplication(), nullptr); }
};

// Whether a copy is needed is decided from one HeadObject; the responder shows that nothing follows it,
// and plays a restore in progress, which the local server never reports.
TEST_F(S3ServiceStorageClassWireTest, TheObjectAsReadDecidesBeforeAnyCopy) {
    // In the first two rows the target equals the current class once both are normalised, so the
    // metadata just read is returned and nothing is copied. In the last two the object can't be
    // read yet, and the refusal names its class.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string target;
        std::string text; // empty: the metadata just read comes back
    } cases[] = {
        {"no class reported is STANDARD", {}, "standard", ""},
        {"the class as reported", {{"x-amz-storage-class", "STANDARD_IA"}}, " standard_ia\n", ""},
        {"archived", {{"x-amz-storage-class", "GLACIER"}}, "STANDARD", archivedText("GLACIER")},
        {"being restored",
         {{"x-amz-storage-class", "DEEP_ARCHIVE"}, {"x-amz-restore", "ongoing-request=\"true\""}},
         "STANDARD",
         archivedText("DEEP_ARCHIVE")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackResponder responder;
        // A single reply is queued because a single request is expected; the summary below would
        // show a second one.
        responder.enqueue(wire::headReply("\"e1\"", 7, c.headers));
        S3Service service(wire::credentialsFor(responder.endpoint()));
        TelemetryRecorder telemetry;
        if (c.text.empty()) {
            const S3ObjectMetadata metadata = service.changeStorageClass("k", "bkt", c.target);
            // The size and ETag come from the queued reply, which shows that the result is what
            // was read and not an empty default.
            EXPECT_EQ(metadata.size, 7);
            EXPECT_EQ(metadata.eTag, "\"e1\"");
        } else {
            EXPECT_EQ(textOf([&] { service.changeStorageClass("k", "bkt", c.target); }), c.text);
        }
        EXPECT_EQ(wire::summary(responder.requests()), (std::vector<std::string>{"HEAD /bkt/k"}));
        EXPECT_TRUE(telemetry.events().empty());
    }
}

// A provider that accepts the copy but keeps the class, and an Amazon endpoint (which alone gets the
// source's ETag as a copy condition): neither can be played by the local server.
TEST_F(S3ServiceStorageClassWireTest, TheCopyRequestAndTheCheckAfterIt) {
    {
        SCOPED_TRACE("a provider that keeps the class");
        LoopbackResponder responder;
        // The key ends in a slash and the size is 0, as for a folder marker; the slash has to
        // survive in the request path and in the copy source. The closing HEAD repeats the old
        // class, so the change counts as failed although the copy was answered with success.
        responder.enqueue(wire::headReply("\"e1\"", 0, {{"x-amz-storage-class", "STANDARD"}}));
        responder.enqueue(wire::ownershipReply("ObjectWriter"));
        // Without an argument the list needs no writing back, so no second PUT appears among the
        // requests; the test with "READ" below shows the other case.
        responder.enqueue(wire::aclReply());
        responder.enqueue(wire::copyReply());
        responder.enqueue(wire::headReply("\"e1\"", 0, {{"x-amz-storage-class", "STANDARD"}}));
        S3Service service(wire::credentialsFor(responder.endpoint()));
        EXPECT_EQ(textOf([&] { service.changeStorageClass("photos/", "bkt", "STANDARD_IA"); }),
                  classUnchanged);

        const auto requests = responder.requests();
        ASSERT_EQ(wire::summary(requests),
                  (std::vector<std::string>{"HEAD /bkt/photos/", "GET /bkt", "GET /bkt/photos/",
                                            "PUT /bkt/photos/", "HEAD /bkt/photos/"}));
        // Both reads are GETs and differ in their target: the ownership setting belongs to the
        // bucket, the access list to the object.
        EXPECT_EQ(wire::queryOf(requests[1]), "ownershipControls=");
        EXPECT_EQ(wire::queryOf(requests[2]), "acl=");
        const auto& copy = requests[3];
        EXPECT_EQ(copy.header("x-amz-copy-source"), "bkt/photos/");
        EXPECT_EQ(copy.header("x-amz-metadata-directive"), "REPLACE");
        EXPECT_EQ(copy.header("x-amz-tagging-directive"), "COPY");
        EXPECT_EQ(copy.header("x-amz-storage-class"), "STANDARD_IA");
        // A condition is left out here because the endpoint isn't Amazon's.
        EXPECT_FALSE(copy.header("x-amz-copy-source-if-match").has_value());
    }
    {
        SCOPED_TRACE("Amazon S3");
        LoopbackResponder responder;
        // Lets the service keep the real host name, by which it recognises the provider, while its
        // requests arrive at the responder. It has to stay alive as long as the service sends.
        const wire::ThroughResponder proxy(responder);
        responder.enqueue(wire::headReply("\"e1\"", 4));
        // Being denied this read must not stop the change: the remaining replies are used up as
        // usual.
        responder.enqueue(wire::errorReply(403, "AccessDenied", "Access Denied"));
        responder.enqueue(wire::aclReply());
        responder.enqueue(wire::copyReply());
        responder.enqueue(wire::headReply("\"e1\"", 4, {{"x-amz-storage-class", "GLACIER_IR"}}));
        S3Service service(wire::credentialsFor("http://s3.amazonaws.com"));
        EXPECT_EQ(service.changeStorageClass("k", "bkt", "GLACIER_IR").storageClass, "GLACIER_IR");
        const auto requests = responder.requests();
        // The ownership setting could not be read, so the access list is.
        ASSERT_EQ(requests.size(), 5u);
        EXPECT_EQ(wire::queryOf(requests[2]), "acl=");
        EXPECT_EQ(requests[3].method, "PUT");
        // The value is the ETag from the first HEAD, quotes included. If the object is replaced
        // between that read and the copy, the condition fails and the new content is not copied
        // with the old object's headers.
        EXPECT_EQ(requests[3].header("x-amz-copy-source-if-match"), "\"e1\"");
        EXPECT_EQ(requests[3].header("x-amz-storage-class"), "GLACIER_IR");
    }
}

// What the object had goes with the copy, and its access list is written back as read; a server that
// refuses the access list leaves the class changed.
TEST_F(S3ServiceStorageClassWireTest, EveryHeaderTheObjectHadGoesWithTheCopyAndTheAccessListIsWrittenBack) {
    for (const bool aclRefused : {false, true}) {
        SCOPED_TRACE(aclRefused ? "access list refused" : "access list kept");
        LoopbackResponder responder;
        responder.enqueue(wire::headReply("\"e1\"", 4, wire::everyStoredHeader()));
        // A bucket without ownership controls answers 404. That is an ordinary state, not an
        // error, and the access list is read next.
        responder.enqueue(wire::errorReply(404, "OwnershipControlsNotFoundError",
                                           "The bucket ownership controls were not found"));
        responder.enqueue(wire::aclReply("READ"));
        responder.enqueue(wire::copyReply());
        // This reply answers the write of the access list. It comes after the copy's reply, as the
        // list can be set on the new object only once that exists.
        responder.enqueue(aclRefused ? wire::errorReply(400, "AccessControlListNotSupported",
                                                        "The bucket does not allow ACLs")
                                     : wire::statusReply(200));
        responder.enqueue(wire::headReply("\"e2\"", 4, {{"x-amz-storage-class", "STANDARD_IA"}}));
        S3Service service(wire::credentialsFor(responder.endpoint()));

        // Returns normally in both rounds: by the time the list is refused the class has changed,
        // so an exception would report a failure that didn't happen. The loss is listed in notKept
        // instead.
        const S3ObjectMetadata changed = service.changeStorageClass("k", "bkt", "STANDARD_IA");
        EXPECT_EQ(changed.storageClass, "STANDARD_IA");
        // What was refused comes back to be told, with the server's reason.
        if (aclRefused) {
            ASSERT_EQ(changed.notKept.size(), 1u);
            EXPECT_TRUE(changed.notKept[0].starts_with("its access list was not kept (")) << changed.notKept[0];
            EXPECT_NE(changed.notKept[0].find("The bucket does not allow ACLs"), std::string::npos)
                << changed.notKept[0];
        } else {
            EXPECT_TRUE(changed.notKept.empty());
        }

        const auto requests = responder.requests();
        ASSERT_EQ(wire::summary(requests),
                  (std::vector<std::string>{"HEAD /bkt/k", "GET /bkt", "GET /bkt/k", "PUT /bkt/k",
                                            "PUT /bkt/k", "HEAD /bkt/k"}));
        const auto& copy = requests[3];
        std::vector<std::pair<std::string, std::string>> carried = {{"x-amz-metadata-directive", "REPLACE"},
                                                                     {"x-amz-tagging-directive", "COPY"}};
        // The headers the first reply reported are expected on the copy under the same names and
        // with the same values, next to the two directives.
        carried.insert(carried.end(), wire::everyStoredHeader().begin(), wire::everyStoredHeader().end());
        for (const auto& [name, value] : carried)
            EXPECT_EQ(copy.header(name), value) << name;
        EXPECT_EQ(wire::queryOf(requests[4]), "acl=");
        // Grant headers replace the whole list, so the owner's full control has to be sent along
        // with the public read grant, or it would be lost.
        EXPECT_EQ(requests[4].header("x-amz-grant-full-control"), "id=\"o\"");
        EXPECT_EQ(requests[4].header("x-amz-grant-read"),
                  "uri=\"http://acs.amazonaws.com/groups/global/AllUsers\"");
    }
}

// Google Cloud Storage's route through a temporary copy, played behind its real host name.
TEST_F(S3ServiceStorageClassWireTest, OnGoogleCloudStorageAFailedCopyBackRemovesTheTemporaryCopy) {
    LoopbackResponder responder;
    const wire::ThroughResponder proxy(responder);
    // The replies stand for the HEAD, the ownership read, the access list, the copy to the
    // temporary key, the refused copy back and the removal of the temporary key.
    responder.enqueue(wire::headReply("\"e1\"", 4, {{"x-amz-storage-class", "STANDARD"}}));
    responder.enqueue(wire::errorReply(
        501, "NotImplemented", "A header you provided implies functionality that is not implemented"));
    responder.enqueue(wire::aclReply());
    responder.enqueue(wire::copyReply());
    responder.enqueue(wire::errorReply(403, "AccessDenied", "Access denied."));
    responder.enqueue(wire::statusReply(204));
    S3Service service(wire::credentialsFor("http://storage.googleapis.com"));
    RecordWatch watch;

    // The text belongs to the refused copy back. The clean-up after it succeeds and must not hide
    // the error that caused it.
    EXPECT_EQ(textOf([&] { service.changeStorageClass("k", "bkt", "NEARLINE"); }),
              "Authentication error: Access denied. Check your permissions.");

    const auto requests = responder.requests();
    ASSERT_EQ(requests.size(), 6u) << ::testing::PrintToString(wire::summary(requests));
    EXPECT_EQ(wire::queryOf(requests[1]), "ownershipControls=");
    const std::string temporary = wire::pathOf(requests[3]);
    // The pattern is tied to the end of the path, and 36 is the length of a UUID with its four
    // dashes.
    EXPECT_TRUE(std::regex_search(temporary, std::regex(R"(/k\.fw-tmp-[0-9a-f-]{36}$)"))) << temporary;
    EXPECT_EQ(requests[3].header("x-amz-storage-class"), "STANDARD");
    EXPECT_EQ(requests[4].method, "PUT");
    // Compares the last segment with its slash, so "/k" matches the object itself but not the
    // temporary key, which begins the same way.
    EXPECT_EQ(wire::pathOf(requests[4]).substr(wire::pathOf(requests[4]).rfind('/')), "/k");
    EXPECT_EQ(requests[4].header("x-amz-storage-class"), "NEARLINE");
    EXPECT_EQ(requests[5].method, "DELETE");
    // The path must equal that of the first copy: deleting the object itself would lose it, as the
    // copy back has failed.
    EXPECT_EQ(wire::pathOf(requests[5]), temporary);

    const auto records = watch.waitFor(1);
    // The failed change leaves one record, although several requests were made for it.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].operation, "changeStorageClass");
}

// The local server answers every restore the same way; the responder keeps the request bodies.
TEST_F(S3ServiceStorageClassWireTest, RestoreRequestsCarryDaysAndTier) {
    // Days are held between 1 and 365, so 0 is sent as 1 and 400 as 365. Without a value the
    // element is left out instead of being filled with a default.
    const struct {
        std::optional<int> days;
        ArchiveRestoreTier tier;
        std::string body;
    } cases[] = {
        {7, ArchiveRestoreTier::standard, "<Days>7</Days><GlacierJobParameters><Tier>Standard</Tier>"},
        {0, ArchiveRestoreTier::expedited, "<Days>1</Days><GlacierJobParameters><Tier>Expedited</Tier>"},
        {400, ArchiveRestoreTier::bulk, "<Days>365</Days><GlacierJobParameters><Tier>Bulk</Tier>"},
        {std::nullopt, ArchiveRestoreTier::bulk,
         "\"><GlacierJobParameters><Tier>Bulk</Tier>"}, // right after the root
    };
    LoopbackResponder responder;
    S3Service service(wire::credentialsFor(responder.endpoint()));
    for (const auto& c : cases) {
        // Service and responder are shared by the rows, so each pass queues its own reply and then
        // reads the newest request.
        responder.enqueue(wire::statusReply(202));
        service.restoreArchivedObject("old.log", "bkt", c.days, c.tier);
        const auto request = responder.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(wire::pathOf(request), "/bkt/old.log");
        // Just the first seven characters are compared, so it doesn't matter whether an equals
        // sign follows the name.
        EXPECT_EQ(wire::queryOf(request).substr(0, 7), "restore");
        EXPECT_NE(request.body.find(c.body), std::string::npos) << request.body;
        if (!c.days) {
            EXPECT_EQ(request.body.find("<Days>"), std::string::npos) << request.body;
        }
    }
}

// A restore in progress is what only the responder reports on demand.
TEST_F(S3ServiceStorageClassWireTest, ARestoreAlreadyInProgressCountsAsSuccess) {
    LoopbackResponder responder;
    // Both replies are HTTP errors to the same request. The first says that the wanted restore is
    // already running, so it is treated as done; the second shows that other errors still come
    // through.
    responder.enqueue(
        wire::errorReply(409, "RestoreAlreadyInProgress", "Object restore is already in progress"));
    responder.enqueue(wire::errorReply(403, "AccessDenied", "Access denied."));
    S3Service service(wire::credentialsFor(responder.endpoint()));
    TelemetryRecorder telemetry;
    RecordWatch watch;

    EXPECT_NO_THROW(service.restoreArchivedObject("old.log", "bkt", 3, ArchiveRestoreTier::standard));
    // No record and no event: to the user the restore is under way, so nothing has failed.
    EXPECT_TRUE(watch.waitFor(0).empty());
    EXPECT_TRUE(telemetry.events().empty());

    EXPECT_EQ(
        textOf([&] { service.restoreArchivedObject("old.log", "bkt", 3, ArchiveRestoreTier::standard); }),
        "Authentication error: Access denied. Check your permissions.");
    const auto records = watch.waitFor(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].operation, "restoreArchivedObject");
    // The record keeps the S3 code of the answer, not the sentence shown to the user.
    EXPECT_EQ(records[0].errorCode, "AccessDenied");
}
