/*
 * Exercises the storage service's error classification, credential handling, bucket listing and
 * object listing. Failures built by the small helpers go through the classification and response
 * body functions, whose results are compared with tables of expected kinds and texts. The
 * fixture-based tests derive credentials from the fixture's server, run a service against it and
 * check the returned values or the thrown error. Where an exact failure is needed, replies are
 * queued on a loopback responder before the request is made. Log watchers and telemetry recorders
 * are created before the call they observe, so the counts cover that call.
 */
#include "StorageTestSupport.h"

#include "app/storage/S3Service.h"
#include "app/storage/S3ServiceError.h"
#include "app/storage/StorageCapabilities.h"
#include "core/Cancellation.h"
#include "core/ProfileCredentialsProvider.h"
#include "core/S3Client.h"
#include "core/S3ClientConfiguration.h"
#include "core/S3ClientError.h"
#include "core/S3Operations.h"
#include "core/S3TransferError.h"
#include "core/Uuid.h"

#include "support/LoopbackResponder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using ferrowyn::S3Service;
using ferrowyn::S3ServiceError;
using ferrowyn::core::CancellationError;
using ferrowyn::core::CancellationToken;
using ferrowyn::core::S3ClientError;
using ferrowyn::test::LoopbackResponder;
using namespace ferrowyn::test::storage;
using Kind = S3ServiceError::Kind;

namespace {

// Fills the details directly, so a refused request can be imitated without a server. The operation
// is fixed, which leaves status, code, message and body as the only things that differ between
// cases. The code is optional because a reply may carry none.
S3ClientError serviceError(long status, std::optional<std::string> code, std::string message = "message",
                           std::string body = {}) {
    S3ClientError::Details details;
    details.kind = S3ClientError::Kind::service;
    details.operation = "ListBuckets";
    details.httpStatus = status;
    details.code = std::move(code);
    details.message = std::move(message);
    details.bodyExcerpt = std::move(body);
    return S3ClientError(details);
}

// Leaves the HTTP status unset, because a transport failure means no response was received. The
// cases pass negative codes such as -1001, and classification has to work from that code and the
// message alone.
S3ClientError transportError(int code, std::string message) {
    S3ClientError::Details details;
    details.kind = S3ClientError::Kind::transport;
    details.transportCode = code;
    details.message = std::move(message);
    return S3ClientError(details);
}

// Repeats a whole string, which the std::string fill constructor cannot do because it repeats a
// single char. With a two-byte character as the piece, 2500 repetitions give 2500 characters but
// 5000 bytes, the difference the body-cutting test relies on.
std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

} // namespace

TEST(S3ServiceErrorTest, EveryCaseHasItsUserText) {
    // Taking the titles from StorageClassOption keeps the expected sentences in step when a title
    // is reworded.
    const std::string glacier = ferrowyn::StorageClassOption::forStorageClass("GLACIER").value().title;
    const std::string standard = ferrowyn::StorageClassOption::forStorageClass("STANDARD").value().title;
    // The archived cases show how the storage class is read: " glacier\n" must find the GLACIER
    // title despite its case and surrounding whitespace, while an unknown class such as MYSTERY is
    // printed as given. The doubly wrapped error must print only the text of the error at its
    // centre, without the attached body.
    const struct {
        S3ServiceError error;
        std::string text;
    } cases[] = {
        {S3ServiceError::invalidResponse("no body"), "Invalid response: no body"},
        {S3ServiceError::httpError(503, "busy"), "HTTP error 503: busy"},
        {S3ServiceError::parsingError("bad XML"), "Parsing error: bad XML"},
        {S3ServiceError::networkError("The request timed out."), "Network error: The request timed out."},
        {S3ServiceError::authenticationError("Access denied (403)"),
         "Authentication error: Access denied (403)"},
        {S3ServiceError::unknownError("Bucket does not exist"), "Unknown error: Bucket does not exist"},
        {S3ServiceError::validationError("bucket b is not found, please check again"),
         "bucket b is not found, please check again"},
        {S3ServiceError::objectArchived(), "This file is archived. Restore it before you open it."},
        {S3ServiceError::objectArchived(" glacier\n"),
         "This file is in " + glacier + ". Restore it before you open it."},
        {S3ServiceError::objectArchived(""),
         "This file is in " + standard + ". Restore it before you open it."},
        {S3ServiceError::objectArchived("MYSTERY"),
         "This file is in MYSTERY. Restore it before you open it."},
        {S3ServiceError::wrapped(S3ServiceError::wrapped(S3ServiceError::httpError(500, "x"), "<Error/>"),
                                 "<Error/>"),
         "HTTP error 500: x"},
    };
    // Both accessors are checked because code that catches a std::exception sees only what(), and
    // must get the same sentence.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.text);
        EXPECT_STREQ(c.error.what(), c.text.c_str());
    }
    // Unwrapping goes through every layer, but equality does not: an error wrapped twice differs
    // from the same error wrapped once, even though both have the same innermost error.
    const S3ServiceError twice =
        S3ServiceError::wrapped(S3ServiceError::wrapped(S3ServiceError::parsingError("p"), "b"), "b");
    EXPECT_EQ(twice.innermost(), S3ServiceError::parsingError("p"));
    EXPECT_NE(twice, S3ServiceError::wrapped(S3ServiceError::parsingError("p"), "b"));
}

TEST(S3ServiceClassificationTest, FailuresAreClassifiedByWhatTheyCarry) {
    // For a TLS failure this fixed sentence replaces the transport's own message, so "certificate
    // rejected" must not appear in the result. The timeout case, by contrast, keeps the message it
    // came with.
    const std::string ssl = "An SSL error has occurred and a secure connection to the server cannot be made.";
    // Each case holds a callable because the inputs have different exception types, which one
    // table column could not store by value. The expectations fix the order of the decision:
    // specific codes first, then the status, then a generic text. SignatureDoesNotMatch with 403
    // therefore gets the general 403 text, while InvalidObjectState with the same 403 becomes an
    // archived object.
    const struct {
        std::string name;
        std::function<S3ServiceError()> classify;
        Kind kind;
        std::string text;
    } cases[] = {
        {"archived object",
         [] { return S3Service::friendlyErrorMessage(serviceError(403, "InvalidObjectState")); },
         Kind::objectArchived, "This file is archived. Restore it before you open it."},
        {"access points",
         [] { return S3Service::friendlyErrorMessage(serviceError(409, "BucketHasAccessPointsAttached")); },
         Kind::unknownError,
         "Unknown error: Bucket has access points attached. Remove all access points in AWS Console before "
         "deleting."},
        {"bucket not empty",
         [] { return S3Service::friendlyErrorMessage(serviceError(409, "BucketNotEmpty")); },
         Kind::unknownError, "Unknown error: Bucket is not empty. All objects must be deleted first."},
        {"missing bucket", [] { return S3Service::friendlyErrorMessage(serviceError(404, "NoSuchBucket")); },
         Kind::unknownError, "Unknown error: Bucket does not exist"},
        {"code before status",
         [] {
             // Status and message both say 404 here, yet the AccessDenied code has to win. Were
             // the status checked first, a permission problem would be reported as a missing
             // resource.
             return S3ServiceError(S3Service::friendlyErrorMessage(serviceError(404, "AccessDenied", "404")));
         },
         Kind::authenticationError, "Authentication error: Access denied. Check your permissions."},
        {"invalid name",
         [] { return S3Service::friendlyErrorMessage(serviceError(400, "InvalidBucketName")); },
         Kind::unknownError, "Unknown error: Invalid bucket name"},
        {"wrong secret",
         [] { return S3Service::friendlyErrorMessage(serviceError(403, "SignatureDoesNotMatch")); },
         Kind::authenticationError, "Authentication error: Access denied (403)"},
        {"missing key", [] { return S3Service::friendlyErrorMessage(serviceError(404, "NoSuchKey")); },
         Kind::unknownError, "Unknown error: Resource not found (404)"},
        {"conflict",
         [] { return S3Service::friendlyErrorMessage(serviceError(409, "BucketAlreadyOwnedByYou")); },
         Kind::unknownError, "Unknown error: Conflict - bucket may not be empty or already exists (409)"},
        {"digits in a message are not a status",
         [] {
             // The message mentions 404 and 409 while the real status is 500. A classifier that
             // searched the text for digits would report a missing resource or a conflict instead
             // of the internal error.
             return S3Service::friendlyErrorMessage(
                 serviceError(500, "InternalError", "part 404 of 409 lost"));
         },
         Kind::unknownError, "Unknown error: InternalError: part 404 of 409 lost (HTTP 500)"},
        {"timeout",
         [] { return S3Service::friendlyErrorMessage(transportError(-1001, "The request timed out.")); },
         Kind::networkError, "Network error: The request timed out."},
        {"TLS failure",
         [&] { return S3Service::friendlyErrorMessage(transportError(-1200, "certificate rejected")); },
         Kind::networkError, "Network error: " + ssl},
        {"transfer error",
         [] { return S3Service::friendlyErrorMessage(ferrowyn::core::S3TransferError::missingUploadID()); },
         Kind::validationError, ferrowyn::core::S3TransferError::missingUploadID().what()},
        {"already classified",
         [] {
             // An error that is already classified passes through with its wrapper intact, so the
             // kind stays wrapped and the attached body is not lost. Only the description looks
             // inside, to the parsing error.
             return S3Service::friendlyErrorMessage(
                 S3ServiceError::wrapped(S3ServiceError::parsingError("p"), "b"));
         },
         Kind::wrapped, "Parsing error: p"},
        {"plain error", [] { return S3Service::friendlyErrorMessage(std::runtime_error("disk on fire")); },
         Kind::unknownError, "Unknown error: disk on fire"},
    };
    for (const auto& c : cases) {
        const S3ServiceError error = c.classify();
        EXPECT_EQ(error.kind(), c.kind) << c.name;
        EXPECT_EQ(error.errorDescription(), c.text) << c.name;
    }
    // Cancellation must leave the classifier as the exception it was. Turned into a service error,
    // it would look like a failure to callers that handle the two differently.
    EXPECT_THROW(S3Service::friendlyErrorMessage(CancellationError()), CancellationError);
}

TEST(S3ServiceClassificationTest, ResponseBodyIsTrimmedAndCutAtTwoThousandCharacters) {
    const std::string accented = "\xC3\xA9"; // é: two bytes, one character
    // The leading "a" shifts the two-byte characters to odd offsets: 1 + 2 * 2047 is 4095, so byte
    // 4096 is the first half of a character. The cut result is "a" plus 1999 accented letters,
    // 2000 characters in all, then the dots. The combining-accent case has 1300 characters made of
    // 2600 code points and 3900 bytes; it stays whole only if what the reader sees as one
    // character counts as one. Bytes that are not UTF-8 are replaced by their count.
    const struct {
        std::string name;
        std::optional<std::string> body;
        std::optional<std::string> expected;
    } cases[] = {
        {"trimmed", " \n<Error><Code>X</Code></Error>\t\n", "<Error><Code>X</Code></Error>"},
        {"blank", " \n\t", std::nullopt},
        {"empty", "", std::nullopt},
        {"exactly 2000 characters", std::string(2000, 'a'), std::string(2000, 'a')},
        {"counted in characters, not bytes", repeated(accented, 2500), repeated(accented, 2000) + "..."},
        // The client keeps 4096 bytes; the copy may end inside a character, which is dropped.
        {"cut inside a character", "a" + repeated(accented, 2100), "a" + repeated(accented, 1999) + "..."},
        {"a character of several code points counts once", repeated("e\xCC\x81", 1300),
         repeated("e\xCC\x81", 1300)},
        {"not UTF-8", std::string("\xFF\xFE\xFD"), "3 bytes"},
    };
    for (const auto& c : cases) {
        // Dereferencing the body relies on every case setting one; a new row with nullopt there
        // would be undefined behaviour.
        EXPECT_EQ(S3Service::errorResponseBody(serviceError(500, "InternalError", "m", *c.body)), c.expected)
            << c.name;
    }
    // The context of a wrapped error is returned exactly as stored. Its outer spaces survive,
    // because trimming applies to the body of a client error and not to text that was attached
    // earlier.
    EXPECT_EQ(
        S3Service::errorResponseBody(S3ServiceError::wrapped(S3ServiceError::parsingError("p"), " kept ")),
        " kept ");
    // An unwrapped service error, a transport failure and a plain exception carry no response
    // body, so the answer is nullopt and not an empty string.
    EXPECT_EQ(S3Service::errorResponseBody(S3ServiceError::parsingError("p")), std::nullopt);
    EXPECT_EQ(S3Service::errorResponseBody(transportError(-1004, "Could not connect")), std::nullopt);
    EXPECT_EQ(S3Service::errorResponseBody(std::runtime_error("x")), std::nullopt);
}

TEST(S3ServiceTest, KeysGoOutUnchangedAndBucketEndpointsNameTheirBucket) {
    // S3 keys are opaque strings in which "photos/" and "photos//" name different objects.
    // Collapsing or trimming slashes would address the wrong one, so the key must come back
    // identical for both values of the flag.
    for (const std::string key : {"photos/", "photos//", "a/b.txt", ""}) {
        EXPECT_EQ(S3Service::requestKey(key, false), key);
        EXPECT_EQ(S3Service::requestKey(key, true), key);
    }
    // A bucket is taken from the leading host label on the Amazon and Google storage domains, or
    // from a path of exactly one segment on another host. Two segments are ambiguous and yield
    // nothing, a port is not mistaken for a path, and the case of "Archive" is kept.
    const struct {
        std::optional<std::string> endpoint;
        std::optional<std::string> bucket;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"https://s3.eu-west-1.amazonaws.com", std::nullopt},
        {"https://photos.s3.eu-west-1.amazonaws.com", "photos"},
        {"https://media.storage.googleapis.com", "media"},
        {"https://minio.example.com:9000", std::nullopt},
        {"https://minio.example.com:9000/Archive", "Archive"},
        {"minio.example.com/one/two", std::nullopt},
    };
    for (const auto& c : cases) {
        // This view points into the table entry, which outlives the call, so no dangling string is
        // passed.
        const std::optional<std::string_view> endpoint = c.endpoint;
        EXPECT_EQ(S3Service::parseBucketSpecificEndpoint(endpoint), c.bucket)
            << c.endpoint.value_or("(none)");
    }
}

TEST(S3ServiceTest, ConstructionLeavesTheProcessEnvironmentAlone) {
    const char* names[] = {"AWS_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                           "AWS_DEFAULT_REGION"};
    // Storing nullopt for an unset variable keeps it distinct from one set to an empty value, so
    // the later comparison notices either change.
    std::vector<std::optional<std::string>> before;
    for (const char* name : names)
        before.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);

    ferrowyn::core::S3Credentials keys;
    keys.accessKeyId = "AKIDSTATIC";
    keys.secretAccessKey = "static-secret";
    keys.sessionToken = "";
    keys.region = "eu-central-1";
    S3Service withKeys(keys);
    // No endpoint was given in the credentials, and the configuration must leave it unset instead
    // of filling in a default.
    EXPECT_EQ(withKeys.clientConfig().endpoint, std::nullopt);
    EXPECT_EQ(withKeys.clientConfig().region, "eu-central-1");
    const auto identity = withKeys.clientConfig().credentials->resolve({});
    EXPECT_EQ(identity.accessKeyId, "AKIDSTATIC");
    EXPECT_EQ(identity.sessionToken, std::nullopt); // an empty token is no token

    // The copy still holds the static keys, so this checks precedence: once a profile is named,
    // the provider has to be the profile one. The dynamic_cast gives null for a provider of
    // another type, which makes the check fail.
    ferrowyn::core::S3Credentials profile = keys;
    profile.profileName = "work";
    S3Service withProfile(profile);
    EXPECT_NE(dynamic_cast<ferrowyn::core::ProfileCredentialsProvider*>(
                  withProfile.clientConfig().credentials.get()),
              nullptr);

    // The two lists are matched by index, so the names must be walked in the same order as when
    // the snapshot was taken.
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const char* now = std::getenv(names[i]);
        EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, before[i]) << names[i];
    }
}

// Adds nothing to its base; the separate name gives these tests a suite of their own.
class S3ServiceServerTest : public StorageServerTest {};

TEST_F(S3ServiceServerTest, ListsBucketsOrOnlyTheNamedOnes) {
    const std::string first = makeBucket(server());
    const std::string second = makeBucket(server());

    S3Service service(credentialsFor(server()));
    const auto buckets = service.listBuckets();
    // Each bucket is searched for by name instead of checking the list's size, because the server
    // may hold other buckets as well.
    for (const std::string& name : {first, second}) {
        const auto found =
            std::find_if(buckets.begin(), buckets.end(), [&](const auto& b) { return b.name == name; });
        // This has to be an ASSERT, since the next line dereferences the iterator and must not run
        // with the end iterator.
        ASSERT_NE(found, buckets.end()) << name;
        EXPECT_TRUE(found->creationDate.has_value());
    }

    auto limited = credentialsFor(server());
    // The repeated name shows that the configured list is returned as written, neither sorted nor
    // stripped of duplicates: three names in, three entries out. The entries have no creation
    // date, unlike those from the full listing above.
    limited.bucketNames = std::vector<std::string>{second, first, second};
    const auto named = S3Service(limited).listBuckets();
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].name, second);
    EXPECT_EQ(named[1].name, first);
    EXPECT_EQ(named[2].name, second);
    for (const auto& bucket : named)
        EXPECT_EQ(bucket.creationDate, std::nullopt);

    // Started just before the failing call. A configured name that does not exist is a validation
    // error for the user, and it must leave no entry in the connection log.
    RecordWatch watch;
    limited.bucketNames = std::vector<std::string>{first, "no-such-bucket-here"};
    try {
        S3Service(limited).listBuckets();
        FAIL() << "a missing named bucket was accepted";
    } catch (const S3ServiceError& error) {
        EXPECT_EQ(error.kind(), Kind::validationError);
        EXPECT_STREQ(error.what(), "bucket no-such-bucket-here is not found, please check again");
    }
    // An entry here is a failure, and printing its operation, code and message shows which request
    // was logged by mistake.
    for (const auto& record : watch.added())
        ADD_FAILURE() << "recorded " << record.operation << " " << record.errorCode.value_or("-") << " "
                      << record.message.value_or("-");

    // An endpoint that names its bucket answers without a request (nothing listens on port 1).
    auto bucketEndpoint = credentialsFor(server());
    bucketEndpoint.endpoint = "http://127.0.0.1:1/only-this-one";
    const auto single = S3Service(bucketEndpoint).listBuckets();
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].name, "only-this-one");
}

TEST_F(S3ServiceServerTest, AProfileSignsInsteadOfTheStaticKeysAndNothingReachesTheEnvironment) {
    const std::string bucket = makeBucket(server());
    // The random part of the name keeps concurrent test runs from overwriting each other's
    // credentials file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("profile-credentials-" + ferrowyn::core::Uuid::random().toString());
    {
        // The surrounding block closes the stream, which flushes the file to disk before the
        // service reads it.
        std::ofstream out(file);
        out << "[storage-test]\naws_access_key_id = " << server().accessKeyId()
            << "\naws_secret_access_key = " << server().secretAccessKey() << "\n";
    }
    const std::vector<const char*> secrets{"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                                           "AWS_PROFILE"};
    // The snapshot covers the variables through which keys or a profile name could leak. The
    // variable naming the credentials file is left out, because this test changes it on purpose.
    std::vector<std::optional<std::string>> before;
    for (const char* variable : secrets)
        before.push_back(std::getenv(variable) ? std::optional<std::string>(std::getenv(variable))
                                               : std::nullopt);
    const char* previous = std::getenv("AWS_SHARED_CREDENTIALS_FILE");
    // The value is copied into a string because the pointer from getenv may become invalid once
    // setenv changes that variable.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("AWS_SHARED_CREDENTIALS_FILE", file.c_str(), 1);

    // The static keys are made deliberately wrong. If the service signed with them the upload
    // would be refused, so a successful upload and listing show that the profile's keys were used.
    ferrowyn::core::S3Credentials viaProfile = credentialsFor(server());
    viaProfile.accessKeyId = "AKIAUNKNOWN";
    viaProfile.secretAccessKey = "wrong";
    viaProfile.profileName = "storage-test";
    S3Service service(viaProfile);
    service.uploadFile("signed by the profile", "profile.txt", bucket, std::nullopt);
    const auto listed = service.listObjects(bucket);

    // The variable and the file are put back before the assertions, because a failing ASSERT
    // returns from the test at once and would skip any cleanup placed after it.
    if (saved)
        ::setenv("AWS_SHARED_CREDENTIALS_FILE", saved->c_str(), 1);
    else
        ::unsetenv("AWS_SHARED_CREDENTIALS_FILE");
    std::filesystem::remove(file);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].key, "profile.txt");
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        const char* now = std::getenv(secrets[i]);
        EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, before[i]) << secrets[i];
    }
}

// In its signature-checking mode the local server refuses correct signatures of requests whose query
// holds a "/", such as the prefix "dir/" listed here.
class S3ServiceListingTest : public StorageOpenServerTest {};

TEST_F(S3ServiceListingTest, ListsABucketWholeAndByPages) {
    const std::string bucket = makeBucket(server());
    S3Service service(credentialsFor(server()));

    // Builds 300 keys under "dir/" and 1200 starting with "obj-", 1500 in total, so one page of
    // 1000 cannot hold them. Zero padding and the order of the two loops make this vector already
    // sorted bytewise, which is the order S3 lists in, so entry i of the listing can be compared
    // with keys[i].
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "dir/item-%03d", i);
        keys.push_back(name);
    }
    for (int i = 0; i < 1200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "obj-%04d", i);
        keys.push_back(name);
    }
    // Seeded in parallel: the local server stores small objects slowly one at a time.
    std::vector<std::future<void>> writers;
    // Worker w writes keys w, w + 8, w + 16 and so on, so the eight workers cover all keys without
    // overlapping. The index is captured by value because the loop changes it while workers run.
    for (int w = 0; w < 8; ++w) {
        writers.push_back(std::async(std::launch::async, [&, w] {
            ferrowyn::core::S3Operations operations(*service.s3Client());
            for (std::size_t i = w; i < keys.size(); i += 8) {
                ferrowyn::core::PutObjectRequest request;
                request.bucket = bucket;
                request.key = keys[i];
                // The body is the key itself, which gives each object a known size to check later:
                // 12 bytes for "dir/item-000" and 8 for "obj-0000".
                request.body = keys[i];
                operations.putObject(std::move(request));
            }
        }));
    }
    // Waits for the writers, which use local variables by reference, and rethrows an exception
    // from any upload, so a failed seed stops the test here.
    for (auto& writer : writers)
        writer.get();
    // Counts the objects with the AWS command line tool, one output line per object. This confirms
    // the seeding independently, so a mismatch further down points to the service's listing.
    const auto [status, listing] = server().aws({"s3", "ls", "--recursive", "s3://" + bucket});
    ASSERT_EQ(status, 0) << listing;
    ASSERT_EQ(static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')), keys.size());

    const auto all = service.listObjects(bucket);
    ASSERT_EQ(all.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(all[i].key, keys[i]);
        EXPECT_EQ(all[i].size, static_cast<std::int64_t>(keys[i].size()));
        EXPECT_TRUE(all[i].lastModified && all[i].eTag);
    }

    // S3 promises at most 1,000 entries a page, not exactly 1,000: exact sizes only on the local server.
    const auto first = service.listObjectsPage(bucket, "", std::nullopt);
    ASSERT_LE(first.objects.size(), 1000u);
    ASSERT_FALSE(first.objects.empty());
    EXPECT_TRUE(first.isTruncated);
    // The token must exist before it is used to ask for the second page.
    ASSERT_TRUE(first.continuationToken);
    const auto second = service.listObjectsPage(bucket, "", first.continuationToken);
    ASSERT_FALSE(second.objects.empty());
    // The second page has to begin at the key right after the first page's last one. Using the
    // actual size of the first page detects a gap or an overlap whatever page size the server
    // chose.
    EXPECT_EQ(second.objects.front().key, keys[first.objects.size()]);
    const auto folder = service.listObjectsPage(bucket, "dir/", std::nullopt);
    // With 1500 keys the local server gives 1000 and then 500, and the last page carries no token.
    // The prefix "dir/" matches 300 keys, and ending at "dir/item-299" shows that no "obj-" key
    // slipped in.
    if (server().isLocal()) {
        EXPECT_EQ(first.objects.size(), 1000u);
        EXPECT_EQ(second.objects.size(), 500u);
        EXPECT_FALSE(second.isTruncated);
        EXPECT_EQ(second.continuationToken, std::nullopt);
        EXPECT_EQ(folder.objects.size(), 300u);
        EXPECT_EQ(folder.continuationToken, std::nullopt);
        EXPECT_EQ(folder.objects.back().key, "dir/item-299");
    }

    // A bucket without objects is a normal result, an empty list and not an error.
    const auto empty = service.listObjects(makeBucket(server()));
    EXPECT_TRUE(empty.empty());
}

// What a failing credential_process prints reaches the user, and never the log, the connection log or
// telemetry.
TEST_F(S3ServiceServerTest, ACredentialProcessFailureShowsItsOutputOnlyToTheUser) {
    const std::string home = std::getenv("HOME");
    const std::string script = home + "/failing-credentials.sh";
    std::ofstream(script)
        << "#!/bin/sh\necho 'role arn:aws:iam::123456789012:role/x refused tk-hidden' >&2\nexit 3\n";
    ::chmod(script.c_str(), 0700);
    std::filesystem::create_directories(home + "/.aws");
    // Append mode keeps profiles already in the file, and the leading newline makes sure the
    // section header starts on a line of its own.
    std::ofstream(home + "/.aws/config", std::ios::app)
        << "\n[profile failing-helper]\ncredential_process = " << script << "\n";

    auto credentials = credentialsFor(server());
    // With the static keys cleared, the failing helper is the only source of credentials, so the
    // call cannot succeed by another route.
    credentials.accessKeyId.clear();
    credentials.secretAccessKey.clear();
    credentials.profileName = "failing-helper";
    TelemetryRecorder telemetry;
    RecordWatch watch;
    // Holds a copy of the exception so that it can be examined after the catch block has ended.
    std::optional<S3ServiceError> failure;
    try {
        S3Service(credentials).listBuckets();
    } catch (const S3ServiceError& error) {
        failure = error;
    }
    ASSERT_TRUE(failure);
    // The two general-purpose texts must omit the helper's output, since they are what ordinary
    // error handling prints. Only userText, meant for display, carries the full line.
    EXPECT_EQ(failure->errorDescription().find("tk-hidden"), std::string::npos);
    EXPECT_EQ(std::string(failure->what()).find("tk-hidden"), std::string::npos);
    EXPECT_NE(failure->userText().find("role arn:aws:iam::123456789012:role/x refused tk-hidden"),
              std::string::npos);
    const auto records = watch.waitFor(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message.value_or("").find("tk-hidden"), std::string::npos);
    // Dumping all the properties of an event searches every field at once, including ones added
    // later.
    for (const auto& event : telemetry.events())
        EXPECT_EQ(event.properties.dump().find("tk-hidden"), std::string::npos);
}

TEST_F(S3ServiceServerTest, AWrongSecretIsAnAuthenticationErrorRecordedOnce) {
    auto credentials = credentialsFor(server());
    // The key id stays valid and only the secret is wrong, so the server recognises the user and
    // refuses the signature, which yields SignatureDoesNotMatch.
    credentials.secretAccessKey = "not-the-secret";
    S3Service service(credentials);
    TelemetryRecorder telemetry;
    RecordWatch watch;

    std::optional<S3ServiceError> failure;
    try {
        service.listBuckets();
    } catch (const S3ServiceError& error) {
        failure = error;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->errorDescription(), "Authentication error: Access denied (403)");
    EXPECT_EQ(failure->innermost().kind(), Kind::authenticationError);
    ASSERT_EQ(failure->kind(), Kind::wrapped); // the server's error document came with it
    EXPECT_NE(S3Service::errorResponseBody(*failure).value_or("").find("SignatureDoesNotMatch"),
              std::string::npos);

    const auto records = watch.waitFor(1);
    // Exactly one entry is expected: the failure must not be logged again as it passes through the
    // layers of the service.
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records.front();
    EXPECT_EQ(record.operation, "listBuckets");
    EXPECT_EQ(record.errorCode, "SignatureDoesNotMatch");
    EXPECT_EQ(record.httpStatus, 403);
    EXPECT_FALSE(record.requestID.value_or("").empty());
    EXPECT_EQ(record.message, "Authentication error: Access denied (403)");
    // The expected key is computed by the log manager's own function from endpoint and region, so
    // the test does not depend on how that key is formatted.
    EXPECT_EQ(record.endpointKey,
              ferrowyn::ConnectionLogManager::endpointKey(server().endpoint(), server().region()));
    ASSERT_EQ(telemetry.events().size(), 1u);
    EXPECT_EQ(telemetry.events()[0].kind, ferrowyn::core::S3TelemetryEvent::requestFailed);

    // The whole-bucket listing fails through its page request, which alone records the failure.
    RecordWatch listing;
    EXPECT_THROW(service.listObjects("any-bucket"), S3ServiceError);
    const auto listed = listing.waitFor(1);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].operation, "listObjectsPage");
}

// The local server never answers with a 5,000-character error body; the loopback responder does.
TEST_F(S3ServiceServerTest, ALongErrorBodyIsKeptAsItsFirstTwoThousandCharacters) {
    LoopbackResponder responder;
    // The body is 5003 bytes long: two spaces, 500 copies of ten digits and a newline. Trimming
    // leaves 5000 characters, and the first 2000 of them are 200 copies, followed by the dots.
    const std::string body = "  " + repeated("0123456789", 500) + "\n";
    LoopbackResponder::Reply refusal;
    refusal.status = 403;
    refusal.headers = {{"x-amz-request-id", "REQ-LONG-BODY"}};
    refusal.body = body;
    responder.enqueue(refusal);
    auto credentials = credentialsFor(server());
    credentials.endpoint = responder.endpoint();
    RecordWatch watch;
    try {
        S3Service(credentials).listBuckets();
        FAIL() << "the refused request passed";
    } catch (const S3ServiceError& error) {
        // The kind is asserted first because std::get throws if the error holds a different
        // alternative.
        ASSERT_EQ(error.kind(), Kind::wrapped);
        EXPECT_EQ(std::get<S3ServiceError::Wrapped>(error.value()).context,
                  repeated("0123456789", 200) + "...");
        // This body is no XML error document and offers no code, so the classification has to rest
        // on status 403 alone.
        EXPECT_EQ(error.errorDescription(), "Authentication error: Access denied (403)");
    }
    const auto records = watch.waitFor(1);
    ASSERT_EQ(records.size(), 1u);
    // The request id comes from the response header, so it reaches the log even when the body
    // cannot be parsed.
    EXPECT_EQ(records[0].requestID, "REQ-LONG-BODY");
    EXPECT_EQ(records[0].httpStatus, 403);
}

// A request the server never answers is what only the loopback responder can hold open on demand.
TEST_F(S3ServiceServerTest, CancellationIsThrownAsItselfAndNeverRecorded) {
    TelemetryRecorder telemetry;
    RecordWatch watch;

    // First case: the token is cancelled before the call begins, and the listing must still report
    // it as a cancellation.
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(S3Service(credentialsFor(server())).listObjects("any-bucket", cancelled), CancellationError);

    LoopbackResponder responder;
    LoopbackResponder::Reply silence;
    silence.stallBeforeHeaders = true;
    responder.enqueue(silence);
    auto credentials = credentialsFor(server());
    credentials.endpoint = responder.endpoint();
    S3Service stalled(credentials);
    CancellationToken cancel;
    // The listing runs on another thread because it blocks on the stalled reply while this thread
    // cancels it.
    auto listing = std::async(std::launch::async, [&] { return stalled.listObjects("bucket", cancel); });
    // Waiting until the request has arrived ensures that the cancellation hits a request in
    // flight; cancelling earlier would only repeat the first case.
    ASSERT_TRUE(responder.waitForRequests(1, std::chrono::seconds(10)));
    cancel.cancel();
    // The time limit turns a cancellation that fails to interrupt the transfer into a test failure
    // before get() is called, which would otherwise wait without limit.
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_THROW(listing.get(), CancellationError);

    // One watch and one recorder span both cases, so neither the early nor the mid-request
    // cancellation may leave a trace.
    EXPECT_TRUE(watch.waitFor(0).empty());
    EXPECT_TRUE(telemetry.events().empty());
}

// A broken server that hands back a token it gave before (the one it was sent, or two taking turns):
// the listing must end with an error instead of going on for ever.
TEST_F(S3ServiceServerTest, AListingWhoseTokensComeBackEndsWithAnError) {
    // Every page claims to be truncated and supplies a next token, so the replies themselves give
    // the listing no reason to stop.
    const auto page = [](const std::string& key, const std::string& token) {
        LoopbackResponder::Reply reply;
        reply.body =
            "<ListBucketResult><Name>bucket</Name><IsTruncated>true</IsTruncated><KeyCount>1</KeyCount>"
            "<Contents><Key>" +
            key + "</Key><Size>1</Size></Contents><NextContinuationToken>" + token +
            "</NextContinuationToken></ListBucketResult>";
        return reply;
    };
    // The last token in each row is one already handed out. In the second row the third reply
    // brings back "t1" after "t2", which a comparison with only the previous token would miss. The
    // third row returns to "t2" after two others, so all earlier tokens have to be remembered.
    const struct {
        const char* name;
        std::vector<std::string> tokens;
    } cases[] = {
        {"the same token", {"same", "same"}},
        {"two tokens taking turns", {"t1", "t2", "t1"}},
        {"back to the first after several", {"t1", "t2", "t3", "t4", "t2"}},
    };
    // The ordinary listing and the listing for moves are both run through every row, since each
    // must guard against repeated tokens.
    for (const bool forMove : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (forMove ? " (move listing)" : " (listing)"));
            LoopbackResponder responder;
            for (std::size_t i = 0; i < c.tokens.size(); ++i)
                responder.enqueue(page("k" + std::to_string(i), c.tokens[i]));
            auto credentials = credentialsFor(server());
            credentials.endpoint = responder.endpoint();
            try {
                S3Service service(credentials);
                if (forMove)
                    service.listMoveObjects("bucket", "", {});
                else
                    service.listObjects("bucket");
                ADD_FAILURE() << "the listing did not end";
            } catch (const S3ServiceError& error) {
                EXPECT_EQ(error.innermost().kind(), Kind::invalidResponse);
            }
            // One request per token means that the repeat was noticed on the reply that contained
            // it. A larger count would show that the repeated token had been sent again.
            EXPECT_EQ(responder.requestCount(), c.tokens.size());
        }
    }
}

TEST_F(S3ServiceServerTest, TwoConnectionsSignWithTheirOwnKeysAtTheSameTime) {
    if (!server().isLocal())
        GTEST_SKIP() << "needs a second user of the local server";
    const std::string mine = makeBucket(server());
    const std::string theirs = makeBucket(server());
    const auto [keyId, secret] = makeUserLimitedTo(server(), theirs);
    // An empty secret would mean there is no usable second user, and the refusals counted below
    // would prove nothing.
    ASSERT_FALSE(secret.empty());

    auto limitedCredentials = credentialsFor(server());
    limitedCredentials.accessKeyId = keyId;
    limitedCredentials.secretAccessKey = secret;
    auto full = std::make_shared<S3Service>(credentialsFor(server()));
    auto limited = std::make_shared<S3Service>(limitedCredentials);

    // Interleaved calls of both services: the full user may read `mine`, the limited one never may.
    std::atomic<int> fullSucceeded{0}, limitedRefused{0}, limitedSucceededOnTheirs{0}, mixed{0};
    std::vector<std::future<void>> workers;
    // Each of the four rounds starts one worker per service, and each worker loops ten times,
    // which gives the expected 40 for each counter.
    for (int w = 0; w < 4; ++w) {
        workers.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < 10; ++i) {
                // An exception here is not caught; it travels through the future and surfaces when
                // the worker is collected.
                full->listObjectsPage(mine, "", std::nullopt);
                ++fullSucceeded;
            }
        }));
        workers.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < 10; ++i) {
                try {
                    limited->listObjectsPage(mine, "", std::nullopt);
                    // Reached only if the limited user could read the other bucket, as would
                    // happen if its request were signed with the full user's keys.
                    ++mixed;
                } catch (const S3ServiceError& error) {
                    // Only authentication errors are counted. A refusal of another kind leaves the
                    // counter below 40 and so fails the test.
                    if (error.innermost().kind() == Kind::authenticationError)
                        ++limitedRefused;
                }
                // Reading its own bucket right after each refusal shows that the limited user's
                // keys do work, so the refusals come from missing permission and not from broken
                // credentials.
                limited->listObjectsPage(theirs, "", std::nullopt);
                ++limitedSucceededOnTheirs;
            }
        }));
    }
    // All workers must finish before the counters are compared, and get() passes on any exception
    // that a worker did not handle.
    for (auto& worker : workers)
        worker.get();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(fullSucceeded, 40);
    EXPECT_EQ(limitedRefused, 40);
    EXPECT_EQ(limitedSucceededOnTheirs, 40);
}
