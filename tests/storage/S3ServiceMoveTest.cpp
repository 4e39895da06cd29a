/*
 * Checks what S3Service does when it copies, reads and deletes objects for a move. The first tests
 * pin the rules it works by with tables of input and expected result. The fixture tests give the
 * service a bucket on a local server and judge a call by what is stored afterwards. The wire tests
 * queue replies in a LoopbackResponder, make the call and then compare the recorded requests, so
 * the order of the enqueue calls states the order in which the service must ask. A reply queued in
 * the wrong place reaches the wrong request.
 */
#include "StorageTestSupport.h"
#include "StorageWireTestSupport.h"

#include "app/storage/S3MoveObjectStore.h"
#include "app/storage/S3Service.h"
#include "app/storage/S3ServiceError.h"
#include "core/S3Copier.h"
#include "core/UnicodeText.h"

#include "s3/S3TransferTestSupport.h"
#include "support/HoldingProxy.h"
#include "support/KeyFiller.h"
#include "support/LoopbackResponder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using ferrowyn::S3MoveObjectSnapshot;
using ferrowyn::S3Service;
using ferrowyn::S3ServiceError;
using ferrowyn::test::LoopbackResponder;
using ferrowyn::test::storage::RecordWatch;
using ferrowyn::test::storage::TelemetryRecorder;
using ferrowyn::test::transfer::TransferBucket;
using Condition = ferrowyn::core::S3MoveDestinationCondition;
namespace wire = ferrowyn::test::wire;

namespace {

// Compared word for word with S3ServiceError::errorDescription, so a change of wording in the
// service has to be made here too. The source text is expected both for a source with another ETag
// and for one that is gone.
constexpr const char* destinationChanged = "Move destination changed before it could be copied.";
constexpr const char* sourceChanged = "Move source changed before it could be removed.";
// 5 * 1024 * 1024 * 1024 bytes, the most that Amazon S3 copies with one CopyObject request. The
// value itself is still allowed; one byte more needs a multipart copy.
constexpr std::int64_t fiveGiB = 5368709120;

// Turns the outcome of a call into text, so one EXPECT_EQ covers both whether it failed and with
// what message. An exception of another type is not caught and fails the test by itself.
std::string textOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const S3ServiceError& error) {
        return error.errorDescription();
    }
    // Reached when the call returned normally. The text matches no expected message, so a call
    // that should have been refused shows up as a plain mismatch.
    return "<no error>";
}

// Uploads through the service itself; what a test checks is read back with the AWS CLI.
void put(S3Service& service, const std::string& bucket, const std::string& key, const std::string& body,
         const std::optional<std::string>& contentType = std::nullopt) {
    service.uploadFile(body, key, bucket, contentType);
}

} // namespace

TEST(S3ServiceMoveStoreTest, DestinationConditionsCompareETagsExactly) {
    // The fields are key, size, ETag and folder flag. The double quotes belong to the ETag's
    // value, as they do in S3's headers.
    const S3MoveObjectSnapshot tagged{"k", 3, "\"abc\"", false};
    // An object without an ETag exists, so it fails missing(), but it has nothing to compare and
    // so fails matchingETag as well.
    const S3MoveObjectSnapshot untagged{"k", 3, std::nullopt, false};
    // No condition holds for an object and for none. missing() holds just for an empty snapshot.
    // matchingETag needs an object whose ETag is the same string byte for byte, so a missing
    // object fails it instead of passing for want of a value to compare.
    const struct {
        std::optional<S3MoveObjectSnapshot> snapshot;
        std::optional<Condition> condition;
        bool holds;
    } cases[] = {
        {std::nullopt, std::nullopt, true},
        {tagged, std::nullopt, true},
        {std::nullopt, Condition::missing(), true},
        {tagged, Condition::missing(), false},
        {tagged, Condition::matchingETag("\"abc\""), true},
        {tagged, Condition::matchingETag("abc"), false},     // quotes count
        {tagged, Condition::matchingETag("\"ABC\""), false}, // so does letter case
        {untagged, Condition::matchingETag("\"abc\""), false},
        {std::nullopt, Condition::matchingETag("\"abc\""), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S3Service::destinationConditionHolds(c.snapshot, c.condition), c.holds)
            << (c.snapshot ? c.snapshot->eTag.value_or("no ETag") : "no object") << " / "
            << (c.condition ? c.condition->toJson().dump() : "no condition");
}

TEST(S3ServiceMoveStoreTest, EndpointFactsOfTheMovePlanner) {
    // No endpoint at all counts as one that offers storage classes, like the Amazon, Google and R2
    // hosts. Hosts outside these and a text that is no URL get no choice, so an unknown server is
    // not offered classes it may refuse.
    const struct {
        std::optional<std::string> endpoint;
        bool storageClassChoice;
    } cases[] = {
        {std::nullopt, true},
        {"https://s3.cn-north-1.amazonaws.com.cn", true},
        {"https://storage.googleapis.com", true},
        {"https://account.r2.cloudflarestorage.com", true},
        {"https://minio.example.org:9000", false},
        {"https://project.supabase.co/storage/v1/s3", false},
        {"not a URL at all", false},
    };
    for (const auto& c : cases) {
        // The view points into the string of the table row and copies nothing. It stays valid
        // because the table outlives the loop.
        const std::optional<std::string_view> endpoint = c.endpoint;
        // Keys go on the wire as given, so contents of a moved folder are joined with one "/".
        EXPECT_EQ(S3Service::endpointKeySeparator(endpoint), "/") << c.endpoint.value_or("none");
        EXPECT_EQ(S3Service::hasStorageClassChoice(endpoint), c.storageClassChoice)
            << c.endpoint.value_or("none");
    }
}

TEST(S3ServiceMoveStoreTest, MultipartCopyAboveTheProviderCutoff) {
    TelemetryRecorder telemetry;
    S3Service amazon(wire::credentialsFor(""));
    EXPECT_FALSE(amazon.requiresMultipartCopy(fiveGiB));
    // The cutoff is exclusive: 5368709120 bytes go in one request and 5368709121 do not. A
    // comparison with >= in the service would fail the line before this one.
    EXPECT_TRUE(amazon.requiresMultipartCopy(fiveGiB + 1));
    EXPECT_TRUE(telemetry.events().empty());

    // Google Cloud Storage copies any size in one request, which is worth knowing above 5 GiB.
    S3Service google(wire::credentialsFor("https://storage.googleapis.com"));
    EXPECT_FALSE(google.requiresMultipartCopy(fiveGiB));
    EXPECT_TRUE(telemetry.events().empty());
    // fiveGiB / 5 is exactly 1 GiB, so this asks about 6442450944 bytes. The answer stays false,
    // and this time an event is raised, which the call with exactly 5 GiB did not do.
    EXPECT_FALSE(google.requiresMultipartCopy(6 * (fiveGiB / 5)));
    const auto events = telemetry.events();
    // ASSERT stops the test here when there is no event, since the next lines read events[0].
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, ferrowyn::core::S3TelemetryEvent::quirkFallback);
    // The default of "" turns a property that is not there into a mismatch rather than an
    // exception.
    EXPECT_EQ(events[0].properties.value("quirk", ""), "single_request_copy");
    EXPECT_EQ(events[0].properties.value("operation", ""), "requiresMultipartCopy");
}

// The listing of a folder's few keys: its prefix and start-after end at a character boundary, since
// the server decodes them as UTF-8 (an undecodable prefix matches nothing, an undecodable start-after
// skips keys).
TEST(S3ServiceMoveStoreTest, TheListingOfAFewKeysCutsAtCharacterBoundaries) {
    using Range = S3Service::MoveKeysRange;
    // The prefix is what both keys share, cut back to whole characters. The start-after is the
    // first key without its last character, or none when that is no longer than the prefix.
    // "d/file-01.txt" and "d/file-09.txt" share "d/file-0" and give the start-after
    // "d/file-01.tx". In è (C3 A8) and é (C3 A9) the shared byte C3 is no character, so the prefix
    // falls back to "f/caf"; the first key without its è is "f/caf" too, so there is no
    // start-after.
    const struct {
        const char* what;
        std::string first;
        std::string last;
        Range range;
    } cases[] = {
        {"plain names", "d/file-01.txt", "d/file-09.txt", {"d/file-0", "d/file-01.tx"}},
        {"a, ä, ö: the bytes shared end inside ä",
         "c2/\xC3\xA4.txt",
         "c2/\xC3\xB6.txt",
         {"c2/", "c2/\xC3\xA4.tx"}},
        {"è and é", "f/caf\xC3\xA8", "f/caf\xC3\xA9", {"f/caf", std::nullopt}},
        {"a first key ending in é", "c4/caf\xC3\xA9", "c4/cag", {"c4/ca", "c4/caf"}},
        {"two neighbouring CJK characters",
         "k/\xE7\x94\xB2\xE7\x94\xB2",
         "k/\xE7\x94\xB3",
         {"k/", "k/\xE7\x94\xB2"}},
        {"two combining accents", "m/e\xCC\x80.txt", "m/e\xCC\x81.txt", {"m/e", "m/e\xCC\x80.tx"}},
        {"two emoji", "e/\xF0\x9F\x98\x80", "e/\xF0\x9F\x98\x81", {"e/", std::nullopt}},
        {"a first key ending in an emoji", "e/a\xF0\x9F\x98\x80", "e/b", {"e/", "e/a"}},
        {"Japanese names",
         "j/\xE8\xA6\x8B\xE7\xA9\x8D.pdf",
         "j/\xE8\xAB\x8B\xE6\xB1\x82\xE6\x9B\xB8.pdf",
         {"j/", "j/\xE8\xA6\x8B\xE7\xA9\x8D.pd"}},
        {"keys of the bucket's top level", "\xC3\xA8z", "\xC3\xA9", {std::nullopt, "\xC3\xA8"}},
        {"a first key that the last one extends",
         "d/a\xC3\xA9",
         "d/a\xC3\xA9z",
         {"d/a\xC3\xA9", std::nullopt}},
    };
    for (const auto& c : cases) {
        const Range range = S3Service::moveKeysRange(c.first, c.last);
        EXPECT_EQ(range.prefix, c.range.prefix) << c.what;
        EXPECT_EQ(range.startAfter, c.range.startAfter) << c.what;
        // Both parts have to be whole UTF-8 on their own, whatever the table expects, so a wrong
        // expectation with half a character in it cannot pass.
        for (const auto& part : {range.prefix, range.startAfter})
            EXPECT_TRUE(!part || ferrowyn::core::isValidUtf8(*part)) << c.what;
        // Start-after leaves out the key it names as well as those before it, so it must sort
        // strictly before the first key. std::string compares bytes as unsigned values, which is
        // also the order in which S3 lists keys.
        if (range.startAfter) {
            EXPECT_LT(*range.startAfter, c.first) << c.what; // the first key is still listed
        }
    }
}

// Adds a bucket and a service to whichever server fixture is passed in. The base is a template
// parameter, so its members are not found by plain name; that is why they are called as
// ServerTest::server().
template <typename ServerTest> class MoveStoreFixture : public ServerTest {
protected:
    // The base is set up first, because the bucket and the credentials are both taken from
    // server().
    void SetUp() override {
        ServerTest::SetUp();
        bucket_ = std::make_unique<TransferBucket>(ServerTest::server(), "move");
        service_ = std::make_unique<S3Service>(ferrowyn::test::storage::credentialsFor(ServerTest::server()));
    }
    // Released in the reverse order of SetUp, so no service is left that could still work on the
    // bucket when the bucket goes.
    void TearDown() override {
        service_.reset();
        bucket_.reset();
    }
    const std::string& bucket() const { return bucket_->name(); }
    // Returns the SHA-256 of the stored bytes, not the bytes themselves. It serves to compare two
    // contents, and cannot be compared with the text that was uploaded.
    std::string body(const std::string& key) const { return bucket_->get(key).sha256; }

    std::unique_ptr<TransferBucket> bucket_;
    std::unique_ptr<S3Service> service_;
};

// The local server is not an Amazon endpoint: conditions are checked with a one-key listing.
using S3ServiceMoveTest = MoveStoreFixture<ferrowyn::test::storage::StorageServerTest>;
// moto's signature check refuses correct signatures of listings whose prefix holds "/"; folder keys
// are read on the server that does not check them.
using S3ServiceMoveFolderTest = MoveStoreFixture<ferrowyn::test::storage::StorageOpenServerTest>;

TEST_F(S3ServiceMoveTest, AGuardedCopyIsRefusedOnceTheDestinationChanged) {
    put(*service_, bucket(), "src", "source bytes");
    put(*service_, bucket(), "dst", "first destination");
    const S3MoveObjectSnapshot source = service_->getMoveObject("src", bucket());
    // This snapshot goes stale with the next put: the new bytes give "dst" another ETag, while
    // seen keeps the old one, as a move would that looked too early.
    const S3MoveObjectSnapshot seen = service_->getMoveObject("dst", bucket());
    put(*service_, bucket(), "dst", "changed by someone else");
    // Remembers the content of the intervening write, to show later that the refused copies left
    // it in place.
    const std::string changed = body("dst");

    RecordWatch watch;
    // Keeps the source's key, size and ETag the same for each try, so that the destination
    // condition alone decides the outcome.
    const auto copyWith = [&](std::optional<Condition> condition) {
        return service_->copyMoveObject("src", "dst", bucket(), source.size, source.eTag, condition);
    };
    EXPECT_EQ(textOf([&] { copyWith(Condition::matchingETag(*seen.eTag)); }), destinationChanged);
    // Refused for another reason than the line before: no ETag is compared here, the mere
    // existence of "dst" breaks the condition.
    EXPECT_EQ(textOf([&] { copyWith(Condition::missing()); }), destinationChanged);
    EXPECT_EQ(body("dst"), changed);
    // A refused condition is the move engine's business, not a request failure.
    EXPECT_TRUE(watch.waitFor(0).empty());

    // Looks at the destination again, as a caller must after a refusal. With the ETag of the
    // intervening write the same copy goes through and overwrites it.
    const S3MoveObjectSnapshot current = service_->getMoveObject("dst", bucket());
    const S3MoveObjectSnapshot copied = copyWith(Condition::matchingETag(*current.eTag));
    // The snapshot describes the destination, but with the source's size and ETag: the same bytes,
    // uploaded and copied in one piece, have the same ETag.
    EXPECT_EQ(copied, (S3MoveObjectSnapshot{"dst", source.size, source.eTag, false}));
    EXPECT_EQ(body("dst"), body("src"));

    const S3MoveObjectSnapshot fresh =
        service_->copyMoveObject("src", "new", bucket(), source.size, source.eTag, Condition::missing());
    EXPECT_EQ(fresh.key, "new");
    // "src" is still there after two copies. Removing the source is a separate call,
    // deleteMoveObject, so a copy that fails can lose nothing.
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"dst", "new", "src"}));
}

TEST_F(S3ServiceMoveTest, AGuardedDeleteIsRefusedOnceTheSourceChangedOrWent) {
    put(*service_, bucket(), "a", "before");
    const S3MoveObjectSnapshot seen = service_->getMoveObject("a", bucket());
    put(*service_, bucket(), "a", "after the engine looked");

    // seen holds the ETag from before the second put, so it no longer describes the stored object
    // and the delete must be refused.
    EXPECT_EQ(textOf([&] { service_->deleteMoveObject("a", bucket(), seen.eTag); }), sourceChanged);
    // With an ETag expected, a missing object is a change like any other. Reporting success here
    // would hide that someone else removed the source.
    EXPECT_EQ(textOf([&] { service_->deleteMoveObject("gone", bucket(), seen.eTag); }), sourceChanged);
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"a"}));

    // The ETag is read in the argument itself, just before the delete, so it matches and the
    // object goes.
    service_->deleteMoveObject("a", bucket(), service_->getMoveObject("a", bucket()).eTag);
    EXPECT_TRUE(bucket_->keys().empty());
    // Without an expected ETag there is nothing to compare: deleting a missing key succeeds.
    EXPECT_NO_THROW(service_->deleteMoveObject("gone", bucket(), std::nullopt));
}

TEST_F(S3ServiceMoveTest, CopyFileOverwritesTheDestinationAndKeepsTheSource) {
    put(*service_, bucket(), "report.txt", "quarterly figures", "text/plain");
    // Uploaded without a content type, so the "text/plain" found on it further down can only have
    // come with the copy.
    put(*service_, bucket(), "copy.txt", "older copy");

    // copyFile takes no condition: it replaces an existing destination without comparing it with
    // anything, unlike copyMoveObject.
    service_->copyFile("report.txt", "copy.txt", bucket());
    EXPECT_EQ(body("copy.txt"), body("report.txt"));
    EXPECT_EQ(bucket_->head("copy.txt").value("ContentType", ""), "text/plain");
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"copy.txt", "report.txt"}));

    RecordWatch watch;
    EXPECT_EQ(textOf([&] { service_->copyFile("missing.txt", "other.txt", bucket()); }),
              "Unknown error: Resource not found (404)");
    // The failed copy must not leave an empty or partial "other.txt" behind.
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"copy.txt", "report.txt"}));
    EXPECT_TRUE(watch.waitFor(0).empty());
}

TEST_F(S3ServiceMoveFolderTest, FoldersAreListedWhole) {
    service_->createFolder("docs", bucket());
    // "docsx" shares the letters of the folder's name but not its slash, so it shows whether the
    // prefix is matched with the "/". "a/b" lies under "a" without an object "a" being there,
    // which the existence check further down needs.
    for (const std::string key : {"docs/a.txt", "docs/b/c.txt", "docsx", "a/b"})
        put(*service_, bucket(), key, "content of " + key);

    const std::vector<S3MoveObjectSnapshot> listed = service_->listMoveObjects(bucket(), "docs/");
    std::vector<std::string> keys;
    for (const S3MoveObjectSnapshot& snapshot : listed) {
        keys.push_back(snapshot.key);
        // The folder flag follows the key's trailing "/": the marker that createFolder stored
        // under "docs/" has it, the files inside do not.
        EXPECT_EQ(snapshot.isFolder, snapshot.key == "docs/") << snapshot.key;
        EXPECT_TRUE(snapshot.eTag.has_value()) << snapshot.key;
    }
    // The nested key "docs/b/c.txt" has to appear as itself. A listing grouped by "/" would give
    // "docs/b/" in its place, and the move would lose the file. The marker comes first, because a
    // key sorts before the longer keys that begin with it.
    EXPECT_EQ(keys, (std::vector<std::string>{"docs/", "docs/a.txt", "docs/b/c.txt"}));
    // listed[1] is "docs/a.txt". Its body is "content of " with 11 bytes and the key with 10, so
    // the size is 21.
    EXPECT_EQ(listed[1].size, static_cast<std::int64_t>(std::string("content of docs/a.txt").size()));

    // Only the exact key counts: "a/b" does not make "a" exist.
    EXPECT_FALSE(service_->getMoveObjectIfExists("a", bucket()).has_value());
    // getMoveObjectIfExists answers a missing key with an empty value; getMoveObject turns the
    // same finding into the 404 error.
    EXPECT_EQ(textOf([&] { service_->getMoveObject("a", bucket()); }),
              "Unknown error: Resource not found (404)");
    // A single read and a listing must describe an object alike, down to the quotes of the ETag.
    // Otherwise an ETag seen in a listing would not match in a later condition.
    EXPECT_EQ(service_->getMoveObject("docs/", bucket()),
              (S3MoveObjectSnapshot{"docs/", 0, listed[0].eTag, true}));

    // A folder marker is copied as it is stored, with one trailing "/".
    const S3MoveObjectSnapshot moved =
        service_->copyMoveObject("docs/", "archive/docs/", bucket(), 0, listed[0].eTag, Condition::missing());
    EXPECT_EQ(moved, (S3MoveObjectSnapshot{"archive/docs/", 0, listed[0].eTag, true}));
    EXPECT_EQ(bucket_->keys(), (std::vector<std::string>{"a/b", "archive/docs/", "docs/", "docs/a.txt",
                                                         "docs/b/c.txt", "docsx"}));
}

// A few keys of a large folder, as a move reads them before their copies or deletes, cost one small
// page that starts at the first of them, not every page of the folder before them.
TEST_F(S3ServiceMoveFolderTest, AFewKeysOfALargeFolderAreReadWithOneSmallListing) {
    std::vector<std::string> keys;
    // Adding 10000 and dropping the leading 1 pads the number to four digits: i = 7 gives 10007
    // and so "docs/0007". With equal lengths the byte order of the keys is the order of their
    // numbers.
    for (int i = 0; i < 200; ++i)
        keys.push_back("docs/" + std::to_string(10000 + i).substr(1));
    ferrowyn::core::S3Client client(ferrowyn::test::transfer::configurationFor(server()));
    // Filled straight on the server and before the proxy exists, so these uploads are not among
    // the requests counted at the end.
    ferrowyn::test::KeyFiller::put(client, bucket(), keys);

    ferrowyn::test::HoldingProxy proxy(server().endpoint());
    auto credentials = ferrowyn::test::storage::credentialsFor(server());
    credentials.endpoint = proxy.endpoint();
    S3Service service(credentials);
    // The 16 keys "docs/0180" to "docs/0195". They lie deep in the folder, so a listing from its
    // beginning would go through 180 other keys first.
    std::vector<std::string> wanted(keys.begin() + 180, keys.begin() + 196);
    // Lands at index 5, between "docs/0184" and "docs/0185", although it sorts after "docs/0185".
    // The wanted keys are therefore not in byte order, and the answers still have to come in the
    // order asked.
    wanted.insert(wanted.begin() + 5, "docs/0185x"); // no such object
    const auto found = service.getMoveObjects(wanted, bucket());
    // There is one answer for each wanted key, here 17, with an empty value for the missing one.
    // The loop relies on it when it uses the same index for both lists.
    ASSERT_EQ(found.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        SCOPED_TRACE(wanted[i]);
        if (wanted[i] == "docs/0185x") {
            EXPECT_FALSE(found[i].has_value());
            continue;
        }
        ASSERT_TRUE(found[i].has_value());
        EXPECT_EQ(found[i]->key, wanted[i]);
        EXPECT_EQ(found[i]->size, 1);
        EXPECT_TRUE(found[i]->eTag.has_value());
    }
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // start-after belongs to the second version of S3's listing call, and marker does the same in
    // the first. Either shows that the listing began near the wanted keys.
    EXPECT_TRUE(requests[0].hasQuery("start-after") || requests[0].hasQuery("marker")) << requests[0].target;
}

// Keys of one folder that differ inside one character are read right by one listing of the folder's
// keys, a missing one too: the listing's range shows that it is missing, and nothing else is asked.
TEST_F(S3ServiceMoveFolderTest, KeysThatDifferInsideOneCharacterAreReadByOneListing) {
    const struct {
        const char* what;
        std::vector<std::string>
            stored; // wanted, but the last: the missing one comes first, of those not stored
        // Wanted but not uploaded. It can lie beyond the stored keys: ü (C3 BC) sorts after ä (C3
        // A4) and ö (C3 B6), so the listing has to cover more than the keys that exist before it
        // proves anything about this one.
        std::string missing;
    } cases[] = {
        {"é and è", {"f1/caf\xC3\xA8.txt", "f1/caf\xC3\xA9.txt", "f1/caf\xC3\xAA.txt"}, "f1/caf\xC3\xA9.md"},
        {"ä and ö", {"f2/\xC3\xA4.txt", "f2/\xC3\xB6.txt"}, "f2/\xC3\xBC.txt"},
        {"two neighbouring CJK characters",
         {"f3/\xE7\x94\xB2.txt", "f3/\xE7\x94\xB3.txt"},
         "f3/\xE7\x94\xB4.txt"},
        {"a combining accent", {"f4/e\xCC\x80.txt", "f4/e\xCC\x81.txt"}, "f4/e\xCC\x82.txt"},
        {"a first key ending in é", {"f5/caf\xC3\xA9", "f5/cafe", "f5/cag"}, "f5/caf\xC3\xA9s"},
        {"emoji", {"f6/\xF0\x9F\x98\x80", "f6/\xF0\x9F\x98\x81"}, "f6/\xF0\x9F\x98\x82"},
        {"Japanese PDF names",
         {"f7/\xE8\xAB\x8B\xE6\xB1\x82\xE6\x9B\xB8_01.pdf", "f7/\xE8\xA6\x8B\xE7\xA9\x8D\xE6\x9B\xB8_01.pdf"},
         "f7/\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2_01.pdf"},
    };
    std::vector<std::string> all;
    for (const auto& c : cases)
        all.insert(all.end(), c.stored.begin(), c.stored.end());
    // Sorts after "f1/café.txt" and before "f1/cafê.txt", so it lies inside the listed range. The
    // service has to pass over it and not take it for one of the wanted keys.
    all.push_back("f1/caf\xC3\xA9.txx"); // a neighbour that is not asked for
    ferrowyn::core::S3Client client(ferrowyn::test::transfer::configurationFor(server()));
    ferrowyn::test::KeyFiller::put(client, bucket(), all);

    ferrowyn::test::HoldingProxy proxy(server().endpoint());
    auto credentials = ferrowyn::test::storage::credentialsFor(server());
    credentials.endpoint = proxy.endpoint();
    S3Service service(credentials);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The wanted keys are not sorted: the missing one goes first wherever it belongs, and
        // "f5/café" stands before "f5/cafe" although C3 sorts after the letter e. The service has
        // to find the range itself and match answers by key, not by position.
        std::vector<std::string> wanted = c.stored;
        wanted.insert(wanted.begin(), c.missing);
        // The proxy's list grows over all cases, so the number before the call is kept and the
        // difference is what counts.
        const std::size_t before = proxy.requests().size();
        const auto found = service.getMoveObjects(wanted, bucket());
        ASSERT_EQ(found.size(), wanted.size());
        EXPECT_FALSE(found[0].has_value());
        for (std::size_t i = 1; i < wanted.size(); ++i) {
            ASSERT_TRUE(found[i].has_value()) << wanted[i];
            EXPECT_EQ(found[i]->key, wanted[i]);
            EXPECT_EQ(found[i]->size, 1);
        }
        const auto requests = proxy.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().method, "GET");
        // list-type marks the newer listing call, and the older one is known by its prefix.
        // Together with the method GET this rules out that the keys were read one by one with
        // HEAD.
        EXPECT_TRUE(requests.back().hasQuery("list-type") || requests.back().hasQuery("prefix"))
            << requests.back().target;
    }
}

class S3ServiceMoveWireTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no wire test starts without
    // the application object.
    void SetUp() override { ASSERT_NE(ferrowyn::test::guiApplication(), nullptr); }
};

// The local server cannot show that a request was not sent; the responder counts them.
TEST_F(S3ServiceMoveWireTest, WithoutServerConditionsARefusedCheckIsTheOnlyRequest) {
    const struct {
        const char* what;
        // The single reply of a case. The copies get a listing of the destination, the deletes an
        // answer to the HEAD of the source.
        wire::Reply listing;
        std::function<void(S3Service&)> call;
        std::string text;
        std::string prefix;
    } cases[] = {
        {"copy onto a key that must be missing", wire::listingReply({{"dst", "\"d1\""}}),
         [](S3Service& s) { s.copyMoveObject("src", "dst", "bkt", 3, "\"s1\"", Condition::missing()); },
         destinationChanged, "dst"},
        {"copy onto a changed key", wire::listingReply({{"dst", "\"d2\""}}),
         [](S3Service& s) {
             s.copyMoveObject("src", "dst", "bkt", 3, "\"s1\"", Condition::matchingETag("\"d1\""));
         },
         destinationChanged, "dst"},
        {"copy onto a key whose ETag differs in case", wire::listingReply({{"dst", "\"D1\""}}),
         [](S3Service& s) {
             // The ETags differ in letter case alone, "D1" against "d1". A comparison that ignores
             // case would let this copy overwrite a changed object.
             s.copyMoveObject("src", "dst", "bkt", 3, "\"s1\"", Condition::matchingETag("\"d1\""));
         },
         destinationChanged, "dst"},
        // A source is read with a HEAD of its own key right before its delete.
        {"delete of a changed source", wire::headReply("\"s2\"", 3),
         [](S3Service& s) { s.deleteMoveObject("src", "bkt", "\"s1\""); }, sourceChanged, ""},
        {"delete of a source that went", wire::statusReply(404),
         [](S3Service& s) { s.deleteMoveObject("src", "bkt", "\"s1\""); }, sourceChanged, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new responder for each case, so its list of requests starts empty and the count below
        // needs no offset.
        LoopbackResponder responder;
        responder.enqueue(c.listing);
        S3Service service(wire::credentialsFor(responder.endpoint()));
        TelemetryRecorder telemetry;
        EXPECT_EQ(textOf([&] { c.call(service); }), c.text);
        const auto requests = responder.requests();
        // One request means that the check was made and that neither the PUT of a copy nor the
        // DELETE followed it.
        ASSERT_EQ(requests.size(), 1u) << ::testing::PrintToString(wire::summary(requests));
        if (c.prefix.empty()) {
            EXPECT_EQ(wire::summary(requests), std::vector<std::string>{"HEAD /bkt/src"});
        } else {
            EXPECT_EQ(requests[0].method, "GET");
            // One key is enough to answer for "dst". Longer keys such as "dst2" match the prefix
            // as well, but the key equal to the prefix sorts before them and is listed first if it
            // exists.
            EXPECT_NE(wire::queryOf(requests[0]).find("max-keys=1"), std::string::npos) << requests[0].target;
            EXPECT_NE(wire::queryOf(requests[0]).find("prefix=" + c.prefix), std::string::npos)
                << requests[0].target;
        }
        EXPECT_TRUE(telemetry.events().empty());
    }
}

// A listing that answers "missing" for a key it did not cover (its keys outside what was asked, or out
// of S3's byte order) proves nothing: the key is read on its own.
TEST_F(S3ServiceMoveWireTest, AKeyOutsideTheRangeAListingShowedIsReadWithAHead) {
    // The fourth case, traced: "d/ab" and "d/b" give the prefix "d/" and the start-after "d/a". A
    // server that keeps to them cannot list "d/a", so its answer is not believed about what is
    // missing, and both keys get a HEAD. In the third case "d/c" is accepted from the unordered
    // listing, because it was shown; just the absence of "d/a" has to be checked.
    const struct {
        const char* what;
        std::vector<std::string> wanted;
        std::vector<wire::Reply> replies; // the listing's pages, then the HEAD answers
        std::vector<std::string> requests;
        std::vector<bool> found;
    } cases[] = {
        {"a one-key listing that ignored its prefix",
         {"dst"},
         {wire::listingReply({{"other", "\"o1\""}}), wire::headReply("\"d1\"", 3)},
         {"GET /bkt", "HEAD /bkt/dst"},
         {true}},
        {"a group listing whose keys fall outside its prefix",
         {"d/a", "d/b"},
         {wire::listingReply({{"e/a", "\"e1\""}}), wire::headReply("\"a1\"", 3), wire::statusReply(404)},
         {"GET /bkt", "HEAD /bkt/d/a", "HEAD /bkt/d/b"},
         {true, false}},
        {"a group listing out of byte order",
         {"d/a", "d/c"},
         {wire::listingReply({{"d/c", "\"c1\""}, {"d/b", "\"b1\""}}), wire::headReply("\"a1\"", 3)},
         {"GET /bkt", "HEAD /bkt/d/a"},
         {true, true}},
        {"a group listing that did not start after its start-after",
         {"d/ab", "d/b"},
         {wire::listingReply({{"d/a", "\"a0\""}}), wire::statusReply(404), wire::statusReply(404)},
         {"GET /bkt", "HEAD /bkt/d/ab", "HEAD /bkt/d/b"},
         {false, false}},
        {"a listing that covers every key asks nothing more",
         {"d/a", "d/b"},
         {wire::listingReply({{"d/b", "\"b1\""}})},
         {"GET /bkt"},
         {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackResponder responder;
        for (const wire::Reply& reply : c.replies)
            responder.enqueue(reply);
        S3Service service(wire::credentialsFor(responder.endpoint()));
        std::vector<bool> found;
        try {
            for (const auto& object : service.getMoveObjects(c.wanted, "bkt"))
                found.push_back(object.has_value());
        } catch (const S3ServiceError& error) {
            EXPECT_EQ(error.kind(), S3ServiceError::Kind::invalidResponse) << error.errorDescription();
        }
        EXPECT_EQ(found, c.found);
        // Compares the whole list, so it catches a HEAD that was left out as well as one too many,
        // such as a HEAD after a listing that had already settled the matter.
        EXPECT_EQ(wire::summary(responder.requests()), c.requests);
    }
}

// Objects are read with HEAD; a server that refuses HEAD is read with one-key listings from then on.
TEST_F(S3ServiceMoveWireTest, ObjectsAreReadWithHeadUnlessTheServerRefusesIt) {
    {
        LoopbackResponder responder;
        // A 404 is an answer about the object and not a refusal of HEAD. The copy ends there, with
        // no listing to confirm it and no PUT.
        responder.enqueue(wire::statusReply(404));
        S3Service service(wire::credentialsFor(responder.endpoint()));
        EXPECT_EQ(textOf([&] { service.copyFile("src", "dst", "bkt"); }), "Unknown error: Resource not found (404)");
        EXPECT_EQ(wire::summary(responder.requests()), (std::vector<std::string>{"HEAD /bkt/src"}));
    }
    LoopbackResponder responder;
    // 405 says that the method is not allowed, so the same read is repeated as a listing. The
    // second listing is for the second call, which must not try HEAD again.
    responder.enqueue(wire::statusReply(405));
    responder.enqueue(wire::listingReply({{"src", "\"s1\""}}));
    responder.enqueue(wire::listingReply({{"src", "\"s1\""}}));
    S3Service service(wire::credentialsFor(responder.endpoint()));
    // Both calls go to the same service, since it is the one that remembers the refused HEAD. The
    // size 3 comes from listingReply, which is given just the key and the ETag here.
    EXPECT_EQ(service.getMoveObject("src", "bkt"), (S3MoveObjectSnapshot{"src", 3, "\"s1\"", false}));
    EXPECT_EQ(service.getMoveObject("src", "bkt"), (S3MoveObjectSnapshot{"src", 3, "\"s1\"", false}));
    EXPECT_EQ(wire::summary(responder.requests()), (std::vector<std::string>{"HEAD /bkt/src", "GET /bkt", "GET /bkt"}));
}

// moto ignores x-amz-copy-source-if-match, so only the responder can refuse a copy whose source
// changed.
TEST_F(S3ServiceMoveWireTest, ASourceThatChangedBeforeTheCopyIsAReportedFailure) {
    LoopbackResponder responder;
    // The replies are used up in order: the empty listing shows that "dst" is missing, the three
    // reads of the source succeed, and the PUT gets the 412.
    responder.enqueue(wire::listingReply({}));
    // The HEAD still reports the expected ETag "s1". The change thus falls between this read and
    // the PUT, where only the condition sent along with the copy can notice it.
    responder.enqueue(wire::headReply("\"s1\"", 3));
    responder.enqueue(wire::ownershipReply("ObjectWriter"));
    responder.enqueue(wire::aclReply());
    responder.enqueue(wire::errorReply(412, "PreconditionFailed",
                                       "At least one of the pre-conditions you specified did not hold"));
    S3Service service(wire::credentialsFor(responder.endpoint()));
    TelemetryRecorder telemetry;
    RecordWatch watch;

    // Written out instead of using textOf, because the kind of the error is checked and not its
    // text. FAIL leaves the test body when nothing was thrown.
    try {
        service.copyMoveObject("src", "dst", "bkt", 3, "\"s1\"", Condition::missing());
        FAIL() << "the refused copy passed";
    } catch (const S3ServiceError& error) {
        EXPECT_EQ(error.kind(), S3ServiceError::Kind::wrapped); // it came with the server's error document
    }
    const auto requests = responder.requests();
    // The listing checks the destination; the source is read (its headers, its bucket's ownership,
    // its access list) for the copy.
    ASSERT_EQ(wire::summary(requests), (std::vector<std::string>{"GET /bkt", "HEAD /bkt/src", "GET /bkt",
                                                                 "GET /bkt/src", "PUT /bkt/dst"}));
    EXPECT_EQ(wire::queryOf(requests[2]), "ownershipControls=");
    EXPECT_EQ(requests[4].header("x-amz-copy-source"), "bkt/src");
    EXPECT_EQ(requests[4].header("x-amz-copy-source-if-match"), "\"s1\"");
    // This server is not trusted with destination conditions: they were checked by the listing.
    EXPECT_FALSE(requests[4].header("If-None-Match").has_value());
    EXPECT_FALSE(requests[4].header("If-Match").has_value());

    // A source that changed under the copy is recorded, once and under the name of the call,
    // whereas a destination condition that the service itself finds broken leaves no record.
    const auto records = watch.waitFor(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].operation, "copyMoveObject");
    EXPECT_EQ(records[0].httpStatus, 412);
    EXPECT_EQ(records[0].errorCode, "PreconditionFailed");
    EXPECT_EQ(telemetry.events().size(), 1u);
}

// Only an Amazon endpoint evaluates conditions itself; the responder stands in for it behind the
// endpoint's real host name.
TEST_F(S3ServiceMoveWireTest, OnAmazonConditionsTravelWithTheRequestsAndNothingIsListed) {
    LoopbackResponder responder;
    const wire::ThroughResponder proxy(responder);
    S3Service service(wire::credentialsFor("http://s3.amazonaws.com"));

    // Five replies for one copy: the source's HEAD, the bucket's ownership, the source's access
    // list, the copy and a HEAD after it. No listing is queued, so one sent by the service would
    // take a reply meant for another request and change the methods compared below.
    responder.enqueue(wire::headReply("\"s1\"", 3, {{"x-amz-storage-class", "STANDARD_IA"}}));
    responder.enqueue(wire::ownershipReply("BucketOwnerPreferred"));
    responder.enqueue(wire::aclReply());
    responder.enqueue(wire::copyReply("\"s1\""));
    responder.enqueue(wire::headReply("\"s1\"", 3, {{"x-amz-storage-class", "STANDARD_IA"}}));
    EXPECT_EQ(service.copyMoveObject("src", "dst", "bkt", 3, "\"s1\"", Condition::missing()),
              (S3MoveObjectSnapshot{"dst", 3, "\"s1\"", false}));

    // One reply fewer than for the first copy: the ownership of "bkt" is already known to this
    // service, so the access list follows the HEAD directly.
    responder.enqueue(wire::headReply("\"s1\"", 3));
    responder.enqueue(wire::aclReply());
    responder.enqueue(wire::copyReply("\"s1\""));
    responder.enqueue(wire::headReply("\"s1\"", 3));
    service.copyMoveObject("src", "dst", "bkt", 3, "\"s1\"", Condition::matchingETag("\"d1\""));

    // One reply is enough: the delete sends its expected ETag along and does not read the source
    // first, as it does on other endpoints.
    responder.enqueue(wire::statusReply(204));
    service.deleteMoveObject("src", "bkt", "\"s1\"");

    // The indexes used below: 0 to 4 are the first copy with its PUT at 3, 5 to 8 the second with
    // its PUT at 7, and 9 is the delete.
    const auto requests = responder.requests();
    std::vector<std::string> methods;
    for (const auto& request : requests)
        methods.push_back(request.method);
    // Each copy reads its source and its source's access list first; the bucket's ownership is asked
    // once.
    ASSERT_EQ(methods, (std::vector<std::string>{"HEAD", "GET", "GET", "PUT", "HEAD", "HEAD", "GET", "PUT",
                                                 "HEAD", "DELETE"}))
        << ::testing::PrintToString(wire::summary(requests));
    EXPECT_EQ(wire::queryOf(requests[1]), "ownershipControls=");
    // The copy keeps the source's class and carries both conditions.
    EXPECT_EQ(requests[3].header("If-None-Match"), "*");
    EXPECT_EQ(requests[3].header("x-amz-copy-source-if-match"), "\"s1\"");
    EXPECT_EQ(requests[3].header("x-amz-storage-class"), "STANDARD_IA");
    EXPECT_EQ(requests[7].header("If-Match"), "\"d1\"");
    EXPECT_FALSE(requests[7].header("x-amz-storage-class").has_value()); // STANDARD is reported as none
    EXPECT_EQ(requests[9].header("If-Match"), "\"s1\"");

    // A condition the server refuses is a plain request failure under the operation's name.
    RecordWatch watch;
    responder.enqueue(wire::errorReply(412, "PreconditionFailed", "At least one of the pre-conditions"));
    // The queued 412 decides the outcome here, not the ETag passed in. Unlike the check made by
    // the service itself, this refusal must also leave a record.
    EXPECT_THROW(service.deleteMoveObject("src", "bkt", "\"s0\""), S3ServiceError);
    const auto records = watch.waitFor(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].operation, "deleteMoveObject");
    EXPECT_EQ(records[0].httpStatus, 412);
}

namespace {

// Every call of the storage service that copies an object, each with the replies a server gives it
// before its CopyObject and after it, until the access list is written back.
struct CopyCall {
    const char* name;
    std::vector<wire::Reply> before;                          // replies before the source's HEAD
    std::vector<wire::Reply> after;                           // replies after the access list is written back
    std::function<std::vector<std::string>(S3Service&)> call; // returns what the call says was not kept
    // True when a given version of "src" is copied. The copy then goes back onto "src" itself, and
    // the reads of the source must name the version.
    bool sourceVersion = false;
};

std::vector<CopyCall> copyCalls() {
    return {
        {"a guarded copy of a move",
         {wire::listingReply({})},
         {wire::headReply("\"e2\"", 4)},
         [](S3Service& s) {
             return s.copyMoveObject("src", "dst", "bkt", 4, "\"e1\"", Condition::missing()).notKept;
         }},
        {"a batch copy of a move",
         {},
         {},
         [](S3Service& s) {
             // Gets the same condition as copyMoveObject, but its row queues no listing and no
             // HEAD after the copy: at this endpoint it sends the copy without looking at the
             // destination, before or after.
             return s.sendMoveCopy("src", "dst", "bkt", 4, "\"e1\"", Condition::missing()).notKept;
         }},
        {"a copy of a file",
         {wire::headReply("\"e1\"", 4), wire::listingReply({})},
         {wire::headReply("\"e2\"", 4)},
         [](S3Service& s) {
             s.copyFile("src", "dst", "bkt");
             // The call hands back nothing about what was lost, so this marker tells the test to
             // skip that check.
             return std::vector<std::string>{"(not told)"};
         }},
        {"a version restore",
         {},
         {},
         [](S3Service& s) { return s.restoreVersion("src", "v1", "bkt"); },
         true},
    };
}

} // namespace

// The source's stored headers go with every copy (its metadata replaced by them, its tags copied), and
// its grants are written back onto the copy; a server that refuses them leaves the copy made and the
// call says what was lost. The local server takes every header, so the responder shows the wire.
TEST_F(S3ServiceMoveWireTest, EveryCopyCarriesTheSourcesHeadersAndWritesItsAccessListBack) {
    for (const bool refused : {false, true}) {
        for (const CopyCall& c : copyCalls()) {
            SCOPED_TRACE(std::string(c.name) + (refused ? ", access list refused" : ""));
            LoopbackResponder responder;
            for (const wire::Reply& reply : c.before)
                responder.enqueue(reply);
            // The replies from here on are common to all the calls. They stand between those of
            // before and after, which is where the services' own checks and closing reads come.
            responder.enqueue(wire::headReply("\"e1\"", 4, wire::everyStoredHeader()));
            responder.enqueue(wire::errorReply(404, "OwnershipControlsNotFoundError",
                                               "The bucket ownership controls were not found"));
            // Adds a grant to read for everyone. It has to turn up again in the request that
            // writes the access list.
            responder.enqueue(wire::aclReply("READ"));
            responder.enqueue(wire::copyReply("\"e1\""));
            // Sent in answer to the last PUT, when the object is already copied. The call must
            // therefore return normally and name the loss instead of throwing.
            responder.enqueue(refused ? wire::errorReply(400, "AccessControlListNotSupported",
                                                         "The bucket does not allow ACLs")
                                      : wire::statusReply(200));
            for (const wire::Reply& reply : c.after)
                responder.enqueue(reply);
            S3Service service(wire::credentialsFor(responder.endpoint()));

            const std::vector<std::string> notKept = c.call(service);

            if (notKept != std::vector<std::string>{"(not told)"}) {
                if (refused) {
                    ASSERT_EQ(notKept.size(), 1u);
                    EXPECT_TRUE(notKept[0].starts_with("its access list was not kept (")) << notKept[0];
                    EXPECT_NE(notKept[0].find("The bucket does not allow ACLs"), std::string::npos)
                        << notKept[0];
                } else {
                    EXPECT_TRUE(notKept.empty()) << ::testing::PrintToString(notKept);
                }
            }
            const auto requests = responder.requests();
            // The five shared requests are the HEAD, the ownership, the access list, the copy and
            // the write of the access list. The guarded copy makes 1 + 5 + 1 = 7 in all and the
            // file copy 2 + 5 + 1 = 8. ASSERT guards the indexes used next.
            ASSERT_EQ(requests.size(), c.before.size() + 5 + c.after.size())
                << ::testing::PrintToString(wire::summary(requests));
            const auto& head = requests[c.before.size()];
            const auto& readOwnership = requests[c.before.size() + 1];
            const auto& readAcl = requests[c.before.size() + 2];
            const auto& copy = requests[c.before.size() + 3];
            const auto& writeAcl = requests[c.before.size() + 4];
            EXPECT_EQ(wire::summary({head, readOwnership, readAcl, copy, writeAcl}),
                      (std::vector<std::string>{"HEAD /bkt/src", "GET /bkt", "GET /bkt/src",
                                                "PUT /bkt/" + std::string(c.sourceVersion ? "src" : "dst"),
                                                "PUT /bkt/" + std::string(c.sourceVersion ? "src" : "dst")}));
            EXPECT_EQ(wire::queryOf(readOwnership), "ownershipControls=");
            EXPECT_NE(wire::queryOf(readAcl).find("acl"), std::string::npos);
            if (c.sourceVersion) {
                EXPECT_NE(wire::queryOf(head).find("versionId=v1"), std::string::npos) << head.target;
                EXPECT_NE(wire::queryOf(readAcl).find("versionId=v1"), std::string::npos) << readAcl.target;
                EXPECT_EQ(copy.header("x-amz-copy-source"), "bkt/src?versionId=v1");
            } else {
                EXPECT_EQ(copy.header("x-amz-copy-source"), "bkt/src");
            }
            // REPLACE makes S3 take the metadata from the request and none from the source, so a
            // stored header that is not sent again is lost on the copy. Tags are left to the
            // server with COPY.
            std::vector<std::pair<std::string, std::string>> carried = {{"x-amz-metadata-directive", "REPLACE"},
                                                                         {"x-amz-tagging-directive", "COPY"}};
            // begin and end come from two separate calls, so everyStoredHeader has to return a
            // reference to one and the same container.
            carried.insert(carried.end(), wire::everyStoredHeader().begin(), wire::everyStoredHeader().end());
            for (const auto& [name, value] : carried)
                EXPECT_EQ(copy.header(name), value) << name;
            EXPECT_EQ(wire::queryOf(writeAcl), "acl=");
            EXPECT_EQ(writeAcl.header("x-amz-grant-read"),
                      "uri=\"http://acs.amazonaws.com/groups/global/AllUsers\"");
            // Writing an access list replaces the whole of it, so the full control that the list
            // already held has to be sent again next to the read grant.
            EXPECT_EQ(writeAcl.header("x-amz-grant-full-control"), "id=\"o\"");
        }
    }
}

// The bucket's ownership setting decides whether a copy reads its source's access list: a bucket whose
// owner enforces ownership has none to keep. The setting is asked once per bucket; a server without it
// is not asked again, and an answer that is no setting or an error leaves the access lists read.
TEST_F(S3ServiceMoveWireTest, TheBucketsOwnershipSettingDecidesWhetherAccessListsAreRead) {
    const struct {
        const char* name;
        wire::Reply answer;
        bool readsAccessLists;
        // False for the 501 alone. That answer speaks of the server, so no other bucket is asked;
        // a 403 or a 404 speaks of one bucket and says nothing about the next.
        bool askedAgainForAnotherBucket;
    } cases[] = {
        {"enforced", wire::ownershipReply("BucketOwnerEnforced"), false, true},
        {"object writer", wire::ownershipReply("ObjectWriter"), true, true},
        {"owner preferred", wire::ownershipReply("BucketOwnerPreferred"), true, true},
        {"no setting", wire::errorReply(404, "OwnershipControlsNotFoundError", "not found"), true, true},
        {"no right to read it", wire::errorReply(403, "AccessDenied", "Access Denied"), true, true},
        {"not implemented", wire::errorReply(501, "NotImplemented", "not implemented"), true, false},
        {"not an ownership document", wire::listingReply({}), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackResponder responder;
        // Queues the replies for one copy. The ownership answer is queued for the first copy
        // alone, and the access list where the case expects it to be read.
        const auto copyReplies = [&](bool first, bool accessLists) {
            responder.enqueue(wire::headReply("\"e1\"", 4));
            if (first)
                responder.enqueue(c.answer);
            if (accessLists)
                responder.enqueue(wire::aclReply());
            responder.enqueue(wire::copyReply("\"e1\""));
        };
        copyReplies(true, c.readsAccessLists);
        // The second copy in the same bucket has no ownership answer queued, not even after a 403
        // or an unusable document: the outcome of the first question is kept for the bucket.
        copyReplies(false, c.readsAccessLists);
        // Another bucket, answered as enforced where it is asked.
        responder.enqueue(wire::headReply("\"e1\"", 4));
        // For the other bucket either the ownership or the access list is read, never both:
        // "enforced" makes the access list needless, and after a 501 the service goes straight to
        // the list.
        if (c.askedAgainForAnotherBucket)
            responder.enqueue(wire::ownershipReply("BucketOwnerEnforced"));
        else
            responder.enqueue(wire::aclReply());
        responder.enqueue(wire::copyReply("\"e1\""));
        S3Service service(wire::credentialsFor(responder.endpoint()));

        for (const char* bucket : {"bkt", "bkt", "other"})
            EXPECT_TRUE(service.sendMoveCopy("src", "dst", bucket, 4, "\"e1\"", Condition::missing())
                            .notKept.empty());

        // The first copy's HEAD and ownership request stand before the loop, so the loop adds a
        // HEAD for the second copy alone. An enforced bucket comes to 8 requests over the three
        // copies, the other cases to 10. No PUT follows a copy's own, as these access lists hold
        // nothing to write back.
        std::vector<std::string> expected = {"HEAD /bkt/src", "GET /bkt"};
        for (int copy = 0; copy < 2; ++copy) {
            if (copy == 1)
                expected.push_back("HEAD /bkt/src");
            if (c.readsAccessLists)
                expected.push_back("GET /bkt/src");
            expected.push_back("PUT /bkt/dst");
        }
        expected.push_back("HEAD /other/src");
        expected.push_back(c.askedAgainForAnotherBucket ? "GET /other" : "GET /other/src");
        expected.push_back("PUT /other/dst");
        const auto requests = responder.requests();
        EXPECT_EQ(wire::summary(requests), expected);
        // The summary leaves out the query, so "GET /bkt" could as well be a listing. The query
        // shows that these requests asked for the ownership setting.
        for (const auto& request : requests) {
            if (wire::pathOf(request) == "/bkt" || wire::pathOf(request) == "/other") {
                EXPECT_EQ(wire::queryOf(request), "ownershipControls=");
            }
        }
    }
}
