/*
 * Checks the copying of S3 objects at three levels. The rule tests call the copier's helpers
 * directly and compare their requests, decisions and errors with tables, without sending anything.
 * One test replays scripted answers, and the rest copy real objects on a test server and read the
 * results back. The cutoff put into the quirks picks the path: a single CopyObject, or a multipart
 * run that reads the head and tags of the source, creates an upload, copies parts and then
 * completes or aborts. In the main server fixture, shared hooks record the client's requests and
 * can alter an answer before the copier sees it, so tests clear them between cases.
 */
#include "S3TransferTestSupport.h"

#include "core/Cancellation.h"
#include "core/JsonCoding.h"
#include "core/S3ClientError.h"
#include "core/S3Copier.h"
#include "core/S3Quirks.h"
#include "core/S3TransferError.h"
#include "core/S3TransferPlanner.h"
#include "core/S3Uploader.h"

#include "s3/LoopbackClient.h"
#include "support/LoopbackResponder.h"
#include "support/S3TestServerName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ferrowyn::core;
using namespace ferrowyn::test::transfer;
using ferrowyn::test::LoopbackResponder;
using Condition = S3MoveDestinationCondition;

namespace {

constexpr std::int64_t mebibyte = 1 << 20;
// The operand is widened before the shift so that products such as 5 * gibibyte, which is
// 5368709120, are computed in 64 bits and do not overflow an int.
constexpr std::int64_t gibibyte = std::int64_t(1) << 30;

// Takes the row of the generic provider and replaces only its copy cutoff. No value leaves the
// copier on its built-in limit, 0 sends any non-empty object through the multipart path, and a
// huge value keeps everything a single copy.
S3Quirks quirksWithCutoff(std::optional<std::int64_t> cutoff) {
    S3Quirks quirks = S3Quirks::forProvider(S3QuirkProvider::other);
    quirks.copyCutoff = cutoff;
    return quirks;
}

} // namespace

// --- Request builders and rules --------------------------------------------------------------------

TEST(S3CopierRulesTest, CopiesInPartsOnlyAboveTheProviderCutoff) {
    // A default configuration is enough here, since the client only serves to construct the
    // copiers and the decision depends on the size and the quirks.
    S3Client client(S3ClientConfiguration{});
    struct Case {
        std::optional<std::int64_t> cutoff;
        std::int64_t size;
        bool multipart;
    };
    // The comparison is strict. Without a cutoff the limit is 5 GiB, so exactly 5 GiB is still one
    // copy and one byte more goes in parts. An explicit cutoff replaces that limit in both
    // directions: with the largest integer even 6 GiB stays a single copy, and with 1 MiB the
    // switch comes at 1048577 bytes.
    const std::vector<Case> cases = {
        {std::nullopt, 5 * gibibyte, false},
        {std::nullopt, 5 * gibibyte + 1, true},
        {std::numeric_limits<std::int64_t>::max(), 6 * gibibyte, false},
        {mebibyte, mebibyte, false},
        {mebibyte, mebibyte + 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S3Copier(client, quirksWithCutoff(c.cutoff), false).requiresMultipartCopy(c.size),
                  c.multipart)
            << "size " << c.size;
}

TEST(S3CopierRulesTest, CopyObjectCarriesDestinationConditionsOnlyWithConditionalWrites) {
    struct Case {
        bool conditionalWrites;
        std::optional<Condition> condition;
        std::optional<std::string> ifMatch, ifNoneMatch;
    };
    // With conditional writes, a missing destination becomes If-None-Match "*" and an expected
    // ETag becomes If-Match, never both. With them off, the condition is left out of the request
    // without an error, so the caller has to guard the destination in another way.
    const std::vector<Case> cases = {
        {true, Condition::missing(), std::nullopt, "*"},
        {true, Condition::matchingETag("\"abc\""), "\"abc\"", std::nullopt},
        {true, std::nullopt, std::nullopt, std::nullopt},
        {false, Condition::missing(), std::nullopt, std::nullopt},
        {false, Condition::matchingETag("\"abc\""), std::nullopt, std::nullopt},
        {false, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The source check does not depend on the conditional writes flag, so each row runs with
        // and without a source ETag. Without one the header must be absent, not empty.
        for (const std::optional<std::string>& sourceETag :
             {std::optional<std::string>("\"src\""), std::optional<std::string>()}) {
            SCOPED_TRACE(std::string("conditional writes ") + (c.conditionalWrites ? "on" : "off"));
            const S3Request r = S3Operations::build(S3Copier::makeCopyObjectInput(
                "photos/a b.jpg", "photos/", "bkt", sourceETag, c.condition, c.conditionalWrites));
            EXPECT_EQ(r.key, "photos/"); // a folder key is sent as it is, never with a second "/"
            // The copy source is the bucket and key in one header value, percent-encoded except
            // for the slashes, so the space becomes %20 while the separators stay readable.
            EXPECT_EQ(r.headers.get("x-amz-copy-source"), "bkt/photos/a%20b.jpg");
            EXPECT_EQ(r.headers.get("x-amz-copy-source-if-match"), sourceETag);
            EXPECT_EQ(r.headers.get("If-Match"), c.ifMatch);
            EXPECT_EQ(r.headers.get("If-None-Match"), c.ifNoneMatch);
            // S3 carries the metadata and tags of the source over by itself when no directive is
            // given. Sending one of these headers could replace what the copy is meant to keep.
            for (const char* unset : {"x-amz-metadata-directive", "x-amz-tagging-directive",
                                      "x-amz-storage-class", "x-amz-acl", "x-amz-server-side-encryption"})
                EXPECT_FALSE(r.headers.contains(unset)) << unset;
        }
    }
}

// The delete that follows a move may only remove the object that was copied. The expected ETag
// therefore travels as If-Match, but only where conditional writes are on; otherwise it is dropped
// and the delete is unconditional.
TEST(S3CopierRulesTest, GuardedDeleteSendsIfMatchOnlyWithConditionalWrites) {
    struct Case {
        std::string key;
        std::optional<std::string> expectedETag;
        bool conditionalWrites;
        std::optional<std::string> ifMatch;
    };
    // The keys double as a check that trailing slashes survive: "photos/" and even "a//" must
    // reach the request unchanged, since S3 treats each spelling as a different object.
    const std::vector<Case> cases = {
        {"photos/", "\"e\"", true, "\"e\""},
        {"photos/", "\"e\"", false, std::nullopt},
        {"photo.jpg", std::nullopt, true, std::nullopt},
        {"a//", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const DeleteObjectRequest input =
            S3Copier::makeConditionalDeleteInput(c.key, "bkt", c.expectedETag, c.conditionalWrites);
        const S3Request r = S3Operations::build(input);
        EXPECT_EQ(r.key, c.key);
        EXPECT_EQ(r.headers.get("If-Match"), c.ifMatch) << c.key;
        // No version is named, so in a versioned bucket the delete adds a delete marker and does
        // not erase one particular version for good.
        EXPECT_FALSE(input.versionId);
    }
}

// Two nested optionals keep apart three observations: the outer one tells whether an object was
// found, the inner one whether its ETag is known.
TEST(S3CopierRulesTest, DestinationConditionHoldsOnlyForWhatWasObserved) {
    using Observed = std::optional<std::optional<std::string>>;
    const Observed absent;
    // The inner optional has to be spelled out. A plain nullopt would leave the outer one empty
    // and turn "exists without an ETag" into "does not exist".
    const Observed withoutETag{std::optional<std::string>()};
    const Observed withETag{std::optional<std::string>("\"e1\"")};
    struct Case {
        Observed existing;
        std::optional<Condition> condition;
        bool holds;
    };
    // Without a condition any observation passes. A "missing" condition passes only when nothing
    // was found, so an object without an ETag still blocks it. An ETag condition needs a known
    // ETag that is equal character by character, so an unknown one counts as a mismatch and not as
    // a pass.
    const std::vector<Case> cases = {
        {absent, std::nullopt, true},
        {withoutETag, std::nullopt, true},
        {withETag, std::nullopt, true},
        {absent, Condition::missing(), true},
        {withoutETag, Condition::missing(), false},
        {withETag, Condition::missing(), false},
        {absent, Condition::matchingETag("\"e1\""), false},
        {withoutETag, Condition::matchingETag("\"e1\""), false},
        {withETag, Condition::matchingETag("\"e1\""), true},
        {withETag, Condition::matchingETag("e1"), false}, // quotes count
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(S3Copier::destinationMatches(cases[i].existing, cases[i].condition), cases[i].holds)
            << "case " << i;
}

// A multipart upload starts as a new object and inherits nothing from the source, so whatever the
// copy should keep has to be put into the create request from the head and the tags. A field
// forgotten here would be lost only in large copies.
TEST(S3CopierRulesTest, MultipartCreateCarriesTheSourceHeadersTagsChecksumAndStorageClass) {
    ObjectHead source;
    source.stored.contentType = "image/png";
    source.stored.cacheControl = "max-age=60";
    source.stored.contentDisposition = "attachment";
    source.stored.metadata = {{"origin", "camera"}};
    source.stored.serverSideEncryption = "AES256";
    source.stored.objectLockLegalHoldStatus = "ON";
    source.storageClass = "STANDARD_IA";
    source.checksumType = "COMPOSITE";
    // Two checksums are set to make the choice visible: the create request names one algorithm,
    // and CRC32C wins over SHA256 although both are present.
    source.checksums.sha256 = "s";
    source.checksums.crc32c = "c";

    // The tags are given out of order, with a repeated key and reserved characters. They come out
    // sorted by key and then by value, with duplicates kept, and percent-encoded: "a=1" precedes
    // "a=x%20y", "k/+" becomes "k%2F%2B", and the two UTF-8 bytes of the last value become
    // "%C3%A9".
    const std::vector<ObjectTag> tags = {{"b", "2"}, {"a", "x y"}, {"a", "1"}, {"k/+", "\xC3\xA9"}};
    const CreateMultipartUploadRequest r =
        S3Copier::multipartCreateInput("bkt", "to/", source, tags, std::nullopt);
    EXPECT_EQ(r.bucket, "bkt");
    EXPECT_EQ(r.key, "to/");
    EXPECT_EQ(r.headers, source.stored);
    EXPECT_EQ(r.storageClass, "STANDARD_IA");
    EXPECT_EQ(r.checksumType, "COMPOSITE");
    EXPECT_EQ(r.checksumAlgorithm, "CRC32C");
    EXPECT_EQ(r.tagging, "a=1&a=x%20y&b=2&k%2F%2B=%C3%A9");

    // A requested storage class replaces that of the source, here GLACIER instead of STANDARD_IA.
    EXPECT_EQ(S3Copier::multipartCreateInput("bkt", "to", source, {}, "GLACIER").storageClass, "GLACIER");
    // Without tags the field stays unset, so no empty tagging header is sent.
    EXPECT_FALSE(S3Copier::multipartCreateInput("bkt", "to", source, {}, std::nullopt).tagging);

    struct Algorithm {
        ObjectChecksums checksums;
        std::optional<std::string> expected;
    };
    // Each row removes the winner of an earlier one to expose the order of preference: CRC64NVME
    // first, then the CRC32 variants, then SHA256 before SHA1. A source without checksums names no
    // algorithm at all.
    const std::vector<Algorithm> algorithms = {
        {{"crc32", "crc32c", "crc64", "sha1", "sha256"}, "CRC64NVME"},
        {{"crc32", std::nullopt, std::nullopt, "sha1", "sha256"}, "CRC32"},
        {{std::nullopt, std::nullopt, std::nullopt, "sha1", "sha256"}, "SHA256"},
        {{std::nullopt, std::nullopt, std::nullopt, "sha1", std::nullopt}, "SHA1"},
        {{}, std::nullopt},
    };
    for (const Algorithm& a : algorithms) {
        ObjectHead head;
        head.checksums = a.checksums;
        EXPECT_EQ(S3Copier::multipartCreateInput("bkt", "to", head, {}, std::nullopt).checksumAlgorithm,
                  a.expected);
    }

    // A tag lacking its key or its value stops the copy with an error, even beside a valid tag.
    // Skipping it would produce a copy that silently has fewer tags than the source.
    for (const ObjectTag& broken : {ObjectTag{"k", std::nullopt}, ObjectTag{std::nullopt, "v"}}) {
        try {
            S3Copier::multipartCreateInput("bkt", "to", source, {{"a", "1"}, broken}, std::nullopt);
            ADD_FAILURE() << "a broken tag was accepted";
        } catch (const S3TransferError& e) {
            EXPECT_EQ(e, S3TransferError::invalidObjectTag());
            EXPECT_STREQ(e.what(), "The source object has an invalid tag.");
        }
    }
}

// The copy result does not hold its own part number, so the caller passes it in. The ETag and all
// checksums are taken over as they are, because the completion request has to list them for the
// part.
TEST(S3CopierRulesTest, ACompletedPartNeedsTheETagOfItsCopyResult) {
    CopyPartResult result;
    result.eTag = "\"p\"";
    result.checksums.crc32 = "c32";
    result.checksums.sha1 = "s1";
    EXPECT_EQ(S3Copier::completedMultipartCopyPart(result, 3), (CompletedPart{3, "\"p\"", result.checksums}));
    // Without an ETag the part cannot be listed in the completion, so this is an error that
    // carries the part number, here 4, instead of a part with an empty ETag.
    result.eTag.reset();
    try {
        S3Copier::completedMultipartCopyPart(result, 4);
        ADD_FAILURE() << "a part without ETag was accepted";
    } catch (const S3TransferError& e) {
        EXPECT_EQ(e, S3TransferError::missingPartETag(4));
    }
}

TEST(S3CopierRulesTest, DestinationConditionHasItsJsonForm) {
    using Json = nlohmann::json;
    // Each form is an object with one key naming the case. The case without a value holds an empty
    // object, and the ETag sits under "_0" with its quotes as part of the string.
    EXPECT_EQ(Condition::missing().toJson(), Json::parse(R"({"missing":{}})"));
    EXPECT_EQ(Condition::matchingETag("\"e\"").toJson(), Json::parse(R"({"matchingETag":{"_0":"\"e\""}})"));
    // The round trip goes through text, so escaping is covered as well. An empty ETag must come
    // back as an ETag condition and not as "missing".
    for (const Condition& c :
         {Condition::missing(), Condition::matchingETag("\"e\""), Condition::matchingETag("")})
        EXPECT_EQ(Condition::fromJson(Json::parse(c.toJson().dump())), c);
    // Only the known keys are counted, and the content of "missing" is not looked at. The extra
    // "other" key therefore does no harm here, while on its own it leaves zero known keys and
    // fails.
    EXPECT_EQ(Condition::fromJson(Json::parse(R"({"missing":{"x":1},"other":3})")), Condition::missing());

    struct Bad {
        const char* text;
        const char* message; // empty: any decoding error
    };
    // The first three inputs have two, zero and zero known keys and share one message. The others
    // hold the right key with a wrong or missing value, or are no object at all, and there only
    // the type of the error is fixed.
    const std::vector<Bad> bad = {
        {R"({"missing":{},"matchingETag":{"_0":"e"}})", "Invalid number of keys found, expected one."},
        {R"({"other":{}})", "Invalid number of keys found, expected one."},
        {R"({})", "Invalid number of keys found, expected one."},
        {R"({"missing":true})", ""},
        {R"({"matchingETag":{}})", ""},
        {R"({"matchingETag":{"_0":5}})", ""},
        {R"([])", ""},
    };
    for (const Bad& b : bad) {
        try {
            Condition::fromJson(Json::parse(b.text));
            ADD_FAILURE() << b.text << " decoded";
        } catch (const json::DecodingError& e) {
            // This tests the first character of the text, which is the terminating zero for an
            // empty message, so those rows accept any wording.
            if (*b.message) {
                EXPECT_STREQ(e.what(), b.message) << b.text;
            }
        }
    }
    // Equal conditions must have equal hashes for use in unordered containers. Nothing is asserted
    // about different conditions, since collisions are allowed.
    EXPECT_EQ(std::hash<Condition>{}(Condition::matchingETag("a")),
              std::hash<Condition>{}(Condition::matchingETag("a")));
}

// --- A precondition the local server ignores ------------------------------------------------------

// moto does not evaluate x-amz-copy-source-if-match, so the service's refusal of a stale source ETag
// (412 PreconditionFailed) is played by the loopback responder. What is tested is that the copier sends
// the check, reports the refusal unchanged and leaves nothing written: no copy, and a started multipart
// upload aborted instead of completed.
TEST(S3CopierLoopbackTest, AStaleSourceETagRefusesTheCopyAndWritesNothing) {
    using Reply = LoopbackResponder::Reply;
    const auto preconditionFailed = [] {
        Reply r;
        r.status = 412;
        r.headers = {{"Content-Type", "application/xml"}};
        r.body =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>PreconditionFailed</Code><Message>At "
            "least "
            "one of the pre-conditions you specified did not hold</Message><RequestId>R</RequestId></Error>";
        return r;
    };
    const auto noContent = [] {
        Reply r;
        r.status = 204;
        return r;
    };
    const auto ok = [](std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        Reply r;
        r.body = std::move(body);
        r.headers = std::move(headers);
        return r;
    };
    // Each case scripts the answers in the order in which the copier is expected to ask. One
    // answer belongs to one request, so the two lists have the same length.
    struct Case {
        const char* name;
        std::optional<std::int64_t> cutoff;
        bool conditionalWrites;
        std::vector<Reply> replies;
        std::vector<std::string> requests; // method and the start of the target
        std::size_t refused;               // the request that carried the stale ETag...
        std::string header;                // ...in this header
    };
    // The source is 10 bytes long, so no cutoff gives a single copy and a cutoff of 0 gives the
    // multipart path. In the second case the part is refused after the upload was created, so a
    // fifth answer, the 204, is needed for the abort. In the third, conditional writes put the
    // ETag on the HEAD request already; the refusal comes before any upload exists and nothing has
    // to be aborted.
    const std::vector<Case> cases = {
        {"single copy",
         std::nullopt,
         false,
         {preconditionFailed()},
         {"PUT /bucket/to"},
         0,
         "x-amz-copy-source-if-match"},
        {"multipart copy, refused on its part",
         0,
         false,
         {ok("", {{"ETag", "\"new\""}, {"Last-Modified", "Wed, 12 Oct 2009 17:50:30 GMT"}}),
          ok("<Tagging><TagSet/></Tagging>"),
          ok("<InitiateMultipartUploadResult><UploadId>U1</UploadId></InitiateMultipartUploadResult>"),
          preconditionFailed(), noContent()},
         {"HEAD /bucket/from", "GET /bucket/from?tagging", "POST /bucket/to?uploads", "PUT /bucket/to?",
          "DELETE /bucket/to?"},
         3,
         "x-amz-copy-source-if-match"},
        {"multipart copy with conditional writes, refused when the source is read",
         0,
         true,
         {preconditionFailed()},
         {"HEAD /bucket/from"},
         0,
         "If-Match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackResponder responder;
        // The answers are queued before the copy starts, because the call blocks until the copier
        // has finished or failed.
        for (const Reply& reply : c.replies)
            responder.enqueue(reply);
        S3ClientConfiguration configuration = loopbackClientConfiguration(responder);
        S3Client client(configuration);
        S3CopyRequest request{"bucket", "from", "to", 10, "\"stale\""};

        try {
            S3Copier(client, quirksWithCutoff(c.cutoff), c.conditionalWrites).copy(request);
            ADD_FAILURE() << "the copy succeeded";
        } catch (const S3ClientError& e) {
            EXPECT_EQ(e.httpStatus(), 412);
            if (c.header != "If-Match") { // an answer to HEAD has no body to name the code
                EXPECT_EQ(e.code(), "PreconditionFailed");
            }
        }
        const auto requests = responder.requests();
        // This must stop the test on a mismatch, as the loop and the index of the refused request
        // below rely on both lists having the same length. An extra request, such as a completion
        // after the refusal, also fails here.
        ASSERT_EQ(requests.size(), c.requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const std::string line = requests[i].method + " " + requests[i].target;
            // Searching backwards from position 0 succeeds only at the start of the line, so this
            // is a prefix test. The rest of the target may hold query values such as the part
            // number and upload ID.
            EXPECT_EQ(line.rfind(c.requests[i], 0), 0u) << line;
        }
        EXPECT_EQ(requests[c.refused].header(c.header), "\"stale\"");
    }
}

// --- Copies on the server -------------------------------------------------------------------------

class S3CopierTest : public ferrowyn::test::S3ServerTest {
protected:
    // The hooks must exist before the client, whose configuration takes them. Both sides share the
    // same object, so a test can install or remove a handler after the client was built.
    void SetUp() override {
        hooks_ = std::make_shared<WireHooks>();
        client_ = std::make_unique<S3Client>(configurationFor(server(), hooks_));
        bucket_ = std::make_unique<TransferBucket>(server(), "cp");
    }

    // The bucket helper is released here explicitly, while the client, the hooks and the rest of
    // the fixture still exist.
    void TearDown() override { bucket_.reset(); }

    S3Copier copier(std::optional<std::int64_t> cutoff, bool conditionalWrites = false) const {
        return S3Copier(*client_, quirksWithCutoff(cutoff), conditionalWrites);
    }

    // Stores the source with the AWS CLI, with headers, metadata and tags to be carried over; returns
    // its ETag. The file stays at path("source.bin").
    std::string putSource(const std::string& key, std::uint64_t size,
                          const std::string& storageClass = "STANDARD") {
        // Every call writes to the same local file, so a test that stores two sources has to take
        // the digest of the first before it calls this again.
        const std::string file = bucket_->path("source.bin");
        writePatternFile(file, size, 11);
        // The CLI does not go through the client under test, so these requests never appear in the
        // recorded hooks, and the source does not depend on the code being tested. The tagging
        // argument is a URL-encoded query, hence "blue%20sky" for a value with a space.
        const nlohmann::json put =
            bucket_->cli({"s3api", "put-object", "--bucket", bucket_->name(), "--key", key, "--body", file,
                          "--content-type", "text/csv", "--cache-control", "max-age=60", "--metadata",
                          "origin=ferrowyn,note=two", "--tagging", "project=blue%20sky&a=1",
                          "--storage-class", storageClass});
        EXPECT_TRUE(put.is_object()) << "the CLI could not store " << key;
        return put.value("ETag", "");
    }

    // The copy holds the source's bytes, headers, metadata, tags and the expected storage class.
    void expectCopyOfSource(const std::string& key, const std::string& sourceDigest,
                            const std::string& storageClass) {
        const StoredObject stored = bucket_->get(key);
        // A fatal assertion leaves only this helper. The calling test goes on, but the checks
        // below are not run against an object that does not exist.
        ASSERT_TRUE(stored.exists) << key << " was not stored";
        EXPECT_EQ(stored.sha256, sourceDigest);
        EXPECT_EQ(stored.metadata.value("ContentType", ""), "text/csv");
        EXPECT_EQ(stored.metadata.value("CacheControl", ""), "max-age=60");
        EXPECT_EQ(stored.metadata.value("Metadata", nlohmann::json()),
                  nlohmann::json::parse(R"({"origin":"ferrowyn","note":"two"})"));
        // S3 leaves the storage class out of its answer for STANDARD objects, so an absent field
        // is read as STANDARD.
        EXPECT_EQ(stored.metadata.value("StorageClass", "STANDARD"), storageClass);
        // Ceph RGW 16.2.15 stores none of the tags CreateMultipartUpload carries (the request's tags are
        // checked on the wire).
        if (!ferrowyn::test::externalServerIs(ferrowyn::test::cephRgw16)) {
            EXPECT_EQ(bucket_->tags(key), (std::vector<std::string>{"a=1", "project=blue sky"}));
        }
    }

    std::shared_ptr<WireHooks> hooks_;
    std::unique_ptr<S3Client> client_;
    std::unique_ptr<TransferBucket> bucket_;
};

TEST_F(S3CopierTest, AFolderMarkerIsCreatedCopiedAndDeletedUnderItsOwnKey) {
    const std::string empty = bucket_->path("empty");
    writePatternFile(empty, 0, 0);
    S3Uploader(*client_).upload(empty, "photos/", bucket_->name(), "application/x-directory",
                                S3TransferPlanner::planUpload(0, quirksWithCutoff(std::nullopt)));
    // The unguarded copy runs first, which makes the second recorded request the guarded one. Both
    // ask for a missing destination, but only the second may turn that into a header.
    for (bool conditionalWrites : {false, true}) {
        const std::string to = conditionalWrites ? "archive/guarded/" : "archive/photos/";
        copier(std::nullopt, conditionalWrites)
            .copy({bucket_->name(), "photos/", to, 0, std::nullopt, Condition::missing()});
    }
    // The source is deleted after both copies have read it. With no expected ETag and conditional
    // writes off, this delete carries no condition.
    S3Operations(*client_).deleteObject(
        S3Copier::makeConditionalDeleteInput("photos/", bucket_->name(), std::nullopt, false));

    // The exact key list shows that each marker kept its single trailing slash and that the source
    // is gone.
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"archive/guarded/", "archive/photos/"}));
    EXPECT_EQ(bucket_->head("archive/photos/").value("ContentType", ""), "application/x-directory");
    const auto sent = hooks_->requests("CopyObject");
    ASSERT_EQ(sent.size(), 2u);
    for (const HttpRequest& r : sent)
        EXPECT_EQ(r.headers.get("x-amz-copy-source"), bucket_->name() + "/photos/");
    EXPECT_EQ(sent[1].headers.get("If-None-Match"), "*");
}

// A cutoff of 0 forces 64 KiB through the multipart path, where the copier has to carry over by
// itself what a single copy would inherit.
TEST_F(S3CopierTest, MultipartCopyKeepsContentTypeMetadataTagsAndStorageClass) {
    const std::string eTag = putSource("src/data.csv", 64 * 1024, "STANDARD_IA");
    const std::string sourceDigest = sha256OfFile(bucket_->path("source.bin"));
    struct Case {
        const char* to;
        bool conditionalWrites;
        std::optional<std::string> storageClassOverride;
        std::optional<Condition> condition;
        std::string storageClass;
        // The expected number of calls to the caller's check. Without conditional writes the
        // copier asks once before completing, even if no destination condition is set; with them
        // the completion request guards the destination itself and the check is not called.
        int checks;
    };
    const std::vector<Case> cases = {
        {"copies/plain.csv", false, std::nullopt, std::nullopt, "STANDARD_IA", 1},
        {"copies/override.csv", false, "ONEZONE_IA", std::nullopt, "ONEZONE_IA", 1},
        {"copies/guarded.csv", true, std::nullopt, Condition::missing(), "STANDARD_IA", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        hooks_->clear();
        int checks = 0;
        std::vector<std::string> beforeCheck;
        copier(0, c.conditionalWrites)
            .copy({bucket_->name(), "src/data.csv", c.to, 64 * 1024, eTag, c.condition, std::nullopt,
                   c.storageClassOverride},
                  [&] {
                      ++checks;
                      // The operations are captured at the moment of the call, as the full list
                      // seen afterwards could not show when the check took place.
                      beforeCheck = hooks_->operations();
                  });
        EXPECT_EQ(checks, c.checks);
        // The check may not have run, and calling back() on the empty list would be undefined
        // behaviour.
        if (checks == 1) {
            EXPECT_EQ(beforeCheck.back(), "UploadPartCopy"); // after the last part, before completing
        }
        EXPECT_EQ(hooks_->operations(),
                  (std::vector<std::string>{"HeadObject", "GetObjectTagging", "CreateMultipartUpload",
                                            "UploadPartCopy", "CompleteMultipartUpload"}));
        const HttpRequest create = hooks_->requests("CreateMultipartUpload").at(0);
        EXPECT_EQ(create.headers.get("x-amz-tagging"), "a=1&project=blue%20sky");
        const HttpRequest head = hooks_->requests("HeadObject").at(0);
        // With conditional writes the head request also asks for the checksums and is tied to the
        // source ETag. Without them it is a plain HEAD, and the ETag is first enforced when a part
        // is copied.
        EXPECT_EQ(head.headers.contains("x-amz-checksum-mode"), c.conditionalWrites);
        EXPECT_EQ(head.headers.get("If-Match"), c.conditionalWrites ? std::optional(eTag) : std::nullopt);
        const HttpRequest complete = hooks_->requests("CompleteMultipartUpload").at(0);
        EXPECT_EQ(complete.headers.get("If-None-Match"),
                  c.condition ? std::optional<std::string>("*") : std::nullopt);
        // Stating the total size lets the service refuse to assemble an object of a different
        // length.
        EXPECT_EQ(complete.headers.get("x-amz-mp-object-size"), std::to_string(64 * 1024));
        EXPECT_EQ(hooks_->requests("UploadPartCopy").at(0).headers.get("x-amz-copy-source-if-match"), eTag);

        expectCopyOfSource(c.to, sourceDigest, c.storageClass);
    }
    EXPECT_EQ(bucket_->openUploads(), 0u);
}

// Both versions have the same length, so only the digest can tell whether the old version or the
// current one was copied.
TEST_F(S3CopierTest, CopiesTheRequestedVersionOfTheSource) {
    const auto [rc, out] = server().aws({"s3api", "put-bucket-versioning", "--bucket", bucket_->name(),
                                         "--versioning-configuration", "Status=Enabled"});
    ASSERT_EQ(rc, 0) << out;
    const std::string first = bucket_->path("first"), second = bucket_->path("second");
    writePatternFile(first, 4096, 1);
    writePatternFile(second, 4096, 2);
    const nlohmann::json v1 =
        bucket_->cli({"s3api", "put-object", "--bucket", bucket_->name(), "--key", "doc", "--body", first});
    bucket_->cli({"s3api", "put-object", "--bucket", bucket_->name(), "--key", "doc", "--body", second});
    const std::string versionId = v1.value("VersionId", "");
    // An empty version ID would make the copies read the current object and the test meaningless,
    // so it stops here.
    ASSERT_FALSE(versionId.empty());

    for (std::optional<std::int64_t> cutoff :
         {std::optional<std::int64_t>(), std::optional<std::int64_t>(0)}) {
        const std::string to = cutoff ? "old-multipart" : "old-single";
        copier(cutoff).copy({bucket_->name(), "doc", to, 4096, std::nullopt, std::nullopt, versionId});
        EXPECT_EQ(bucket_->get(to).sha256, sha256OfFile(first)) << to;
    }
    // Only the multipart path reads tags with a request of its own. It has to name the version
    // too, or the copy would combine the old bytes with the tags of the current version.
    EXPECT_EQ(hooks_->requests("GetObjectTagging").at(0).query,
              (std::vector<std::pair<std::string, std::string>>{{"tagging", ""}, {"versionId", versionId}}));
}

TEST_F(S3CopierTest, AMultipartCopyThatCannotCompleteIsAborted) {
    putSource("existing.csv", 100);
    // Taken before the next source overwrites the local file; it later proves that the refused
    // copy left the destination alone.
    const std::string existingDigest = sha256OfFile(bucket_->path("source.bin"));
    const std::string eTag = putSource("src/data.csv", 8 * 1024);
    writePatternFile(bucket_->path("empty"), 0, 0);
    S3Uploader(*client_).upload(bucket_->path("empty"), "empty", bucket_->name(), "text/plain",
                                S3UploadPlan{false, 0, 1});

    struct Case {
        const char* name;
        // Runs after the hooks and the flag have been reset, and sets up what makes this one case
        // fail.
        std::function<void()> arrange;
        S3CopyRequest request;
        bool conditionalWrites;
        // Receives the failure as a pointer so that each case can rethrow it and catch the type it
        // expects.
        std::function<void(std::exception_ptr)> expectFailure;
    };
    const auto transferError = [](S3TransferError expected) {
        // The returned function runs long after this call has ended, so the expected error is
        // captured by value.
        return [expected](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const S3TransferError& e) {
                EXPECT_EQ(e, expected) << e.what();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "unexpected failure: " << e.what();
            }
        };
    };
    const auto serviceError = [](long status) {
        return [status](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const S3ClientError& e) {
                EXPECT_EQ(e.httpStatus(), status) << e.what();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "unexpected failure: " << e.what();
            }
        };
    };
    const std::string bucket = bucket_->name();
    // Captured by reference: one case sets it while arranging, and the check passed to the copier
    // reads it during the copy.
    bool checkFails = false;
    const std::vector<Case> cases = {
        {"the destination check fails",
         [&] { checkFails = true; },
         {bucket, "src/data.csv", "dest", 8 * 1024, eTag},
         false,
         [](std::exception_ptr failure) {
             try {
                 std::rethrow_exception(failure);
             } catch (const std::runtime_error& e) {
                 EXPECT_STREQ(e.what(), "destination changed");
             }
         }},
        {"a part is answered without copy result",
         [&] {
             // The request succeeds on the server and only the answer is emptied before the copier
             // reads it. An empty body means no copy result at all, which is a different error
             // from a result without an ETag.
             hooks_->received = [](HttpResponse& response, RequestContext& context) {
                 if (context.operation == "UploadPartCopy")
                     response.body.clear();
             };
         },
         {bucket, "src/data.csv", "dest", 8 * 1024, eTag},
         false,
         transferError(S3TransferError::missingCopyResult(1))},
        {"a part result has no ETag",
         [&] {
             hooks_->received = [](HttpResponse& response, RequestContext& context) {
                 if (context.operation == "UploadPartCopy")
                     response.body = "<CopyPartResult><LastModified>2024-01-01T00:00:00.000Z</LastModified>"
                                     "</CopyPartResult>";
             };
         },
         {bucket, "src/data.csv", "dest", 8 * 1024, eTag},
         false,
         transferError(S3TransferError::missingPartETag(1))},
        {"the destination appeared (refused at completion)",
         [] {},
         {bucket, "src/data.csv", "existing.csv", 8 * 1024, eTag, Condition::missing()},
         true,
         serviceError(412)},
        {"an empty source has no part to complete with",
         [] {},
         {bucket, "empty", "dest", 0},
         false,
         serviceError(400)},
    };
    // Ceph RGW 16.2.15 ignores If-None-Match on CompleteMultipartUpload and overwrites the destination.
    const bool completionUnconditional = ferrowyn::test::externalServerIs(ferrowyn::test::cephRgw16);
    for (const Case& c : cases) {
        if (completionUnconditional && c.request.destinationCondition)
            continue;
        SCOPED_TRACE(c.name);
        hooks_->clear();
        // The hooks and the flag are shared by all cases, so they are reset before the next case
        // is arranged. Otherwise a handler that damages part answers would also break the cases
        // after it.
        hooks_->received = nullptr;
        checkFails = false;
        c.arrange();
        // An empty source reaches the multipart path only below a cutoff no provider has.
        const std::int64_t cutoff = c.request.size == 0 ? -1 : 0;
        std::exception_ptr failure;
        try {
            // The empty source runs with a cutoff of -1 because the comparison is strict: 0 is
            // above -1 but not above 0, so a cutoff of 0 would make it a single copy.
            copier(cutoff, c.conditionalWrites).copy(c.request, [&] {
                if (checkFails)
                    throw std::runtime_error("destination changed");
            });
        } catch (...) {
            failure = std::current_exception();
        }
        // Fatal, because rethrowing an empty exception pointer in the function below is not
        // allowed.
        ASSERT_TRUE(failure) << "the copy succeeded";
        c.expectFailure(failure);
        EXPECT_EQ(hooks_->operations().back(), "AbortMultipartUpload");
        // The completion is sent only where the service itself refuses it: for the empty source,
        // which has no parts, and for the guarded destination. The other cases fail earlier, and a
        // completion there would have written the object.
        EXPECT_EQ(hooks_->requests("CompleteMultipartUpload").size(),
                  c.request.size == 0 || c.conditionalWrites ? 1u : 0u);
    }
    EXPECT_EQ(bucket_->openUploads(), 0u) << "an incomplete upload stayed behind";
    // Nothing new, and the destination that was in the way is unchanged.
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"empty", "existing.csv", "src/data.csv"}));
    EXPECT_EQ(bucket_->get("existing.csv").sha256, existingDigest);
    // Skipping comes last, so that the other cases and the cleanup checks have run before the test
    // is reported as skipped.
    if (completionUnconditional)
        GTEST_SKIP() << "Ceph RGW 16.2.15 ignores If-None-Match on CompleteMultipartUpload: the refusal at "
                        "completion was not tried";
}

TEST_F(S3CopierTest, A150MiBMultipartCopyCopiesThePlannedRangesAndStopsWhenCancelled) {
    // 157286400 bytes, which is more than one planned part of 104857600 bytes, so the copy needs
    // exactly two.
    constexpr std::int64_t size = 150 * mebibyte;
    const std::string eTag = putSource("big/source.bin", size);
    const std::string sourceDigest = sha256OfFile(bucket_->path("source.bin"));
    // The digest is already taken and the object is on the server, so the large local file is not
    // kept for the rest of the test.
    std::remove(bucket_->path("source.bin").c_str());

    // A provider row with a small cutoff sends this object through the multipart path.
    const S3Copier partCopier = copier(mebibyte);
    partCopier.copy({bucket_->name(), "big/source.bin", "big/copy.bin", size, eTag});
    std::vector<std::string> ranges;
    for (const HttpRequest& r : hooks_->requests("UploadPartCopy")) {
        ranges.push_back(r.headers.get("x-amz-copy-source-range").value_or(""));
        EXPECT_EQ(r.headers.get("x-amz-copy-source"), bucket_->name() + "/big/source.bin");
    }
    // The parts are copied two at a time, so in any order.
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, S3TransferPlanner::copyRanges(size, partCopier.quirks()));
    // The ranges are written out as well, so a change in the planner cannot pass by agreeing with
    // itself. Both ends are inclusive: the first part covers 100 MiB and ends at 104857599, and
    // the second covers the remaining 52428800 bytes up to the size minus one.
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-104857599", "bytes=104857600-157286399"}));
    EXPECT_TRUE(hooks_->requests("CopyObject").empty());
    expectCopyOfSource("big/copy.bin", sourceDigest, "STANDARD");

    // Cancelled while a part is being answered: no part starts after it (both ranges may already be in
    // flight together), and the upload is aborted.
    hooks_->clear();
    CancellationToken cancel;
    // Cancelling from within the answer to a part makes the moment certain: the upload exists and
    // at least one part was sent, but the completion has not been.
    hooks_->received = [&](HttpResponse&, RequestContext& context) {
        if (context.operation == "UploadPartCopy")
            cancel.cancel();
    };
    EXPECT_THROW(
        partCopier.copy({bucket_->name(), "big/source.bin", "big/cancelled.bin", size, eTag}, cancel),
        CancellationError);
    // An upper bound and not an exact count, because the second part may or may not have started
    // when the first answer cancels the copy.
    EXPECT_LE(hooks_->requests("UploadPartCopy").size(), ranges.size());
    EXPECT_EQ(hooks_->operations().back(), "AbortMultipartUpload");
    EXPECT_EQ(bucket_->openUploads(), 0u);
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"big/copy.bin", "big/source.bin"}));
}

// moto's signature check refuses keys with "+", "%" or non-ASCII characters however they are signed,
// so these keys run against the server that does not check signatures.
class S3CopierOpenServerTest : public ferrowyn::test::S3OpenServerTest {};

TEST_F(S3CopierOpenServerTest, KeysWithReservedAndNonAsciiCharactersAreUploadedAndCopiedExactly) {
    TransferBucket bucket(server(), "cpo");
    S3Client client(configurationFor(server()));
    // The key combines a plus, spaces, a percent sign that starts no escape, a slash, and UTF-8
    // characters of two and three bytes. Encoding it too little or twice would address a different
    // key.
    const std::string source = "in+put 100%/\xC3\xBCn\xC3\xAF \xE6\x97\xA5.bin";
    const std::string file = bucket.path("source.bin");
    writePatternFile(file, 5 * mebibyte + 1, 5);
    S3Uploader(client).upload(
        file, source, bucket.name(), "application/octet-stream",
        S3TransferPlanner::planUpload(5 * mebibyte + 1, quirksWithCutoff(std::nullopt)));

    const std::string single = "out+single %/\xC3\xA9.bin", multipart = "out+multi %/\xC3\xA9.bin";
    // No cutoff keeps this a single copy, so the key is tested in the CopyObject header first. The
    // later copy with a cutoff of 0 sends the same key in the header of a part.
    S3Copier(client, quirksWithCutoff(std::nullopt), false)
        .copy({bucket.name(), source, single, 5 * mebibyte + 1});
    if (ferrowyn::test::externalServerIs(ferrowyn::test::cephRgw16)) {
        // The single copy is still verified before the skip, so that half of the test counts on
        // this server too.
        EXPECT_EQ(bucket.get(single).sha256, sha256OfFile(file));
        GTEST_SKIP() << "Ceph RGW 16.2.15 decodes UploadPartCopy's x-amz-copy-source twice: it aborts on a "
                        "source key holding a '%' that starts no escape, and copies another object for one that "
                        "does";
    }
    S3Copier(client, quirksWithCutoff(0), false).copy({bucket.name(), source, multipart, 5 * mebibyte + 1});

    std::vector<std::string> expected = {source, single, multipart};
    // Strings compare by unsigned bytes, which matches the UTF-8 byte order in which S3 lists
    // keys.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(bucket.keys(), expected);
    for (const std::string& key : {single, multipart})
        EXPECT_EQ(bucket.get(key).sha256, sha256OfFile(file)) << key;
}
