/*
 * Tests the versioning side of S3Service: listing histories, deleting, restoring and recovering
 * versions, cleaning up old ones, and the lifecycle rule that expires them. The first group feeds
 * hand-made values to static functions and needs no server. The next groups prepare data through
 * Writer, whose returned ids tell the test what to expect, call the service, and then check the
 * bucket with the AWS CLI. The last group queues replies in a LoopbackResponder in the order the
 * service will ask for them, and checks which requests were sent. Telemetry recorders accumulate
 * over their scope, so counts asserted later in a test include the earlier steps.
 */
#include "app/storage/S3ObjectVersion.h"
#include "app/storage/S3Service.h"
#include "app/storage/S3ServiceError.h"
#include "core/Cancellation.h"
#include "core/S3Client.h"
#include "core/S3ClientError.h"
#include "core/S3Operations.h"
#include "core/S3XmlCodec.h"

#include "ObjectOperationsTestSupport.h"
#include "s3/S3TransferTestSupport.h"
#include "support/LoopbackResponder.h"
#include "support/Process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <compare>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using ferrowyn::BucketVersioningState;
using ferrowyn::OldVersionsCleanup;
using ferrowyn::OldVersionsRule;
using ferrowyn::OldVersionsRuleWrite;
using ferrowyn::S3ObjectVersion;
using ferrowyn::S3ObjectVersionGroup;
using ferrowyn::S3Service;
using ferrowyn::S3ServiceError;
using ferrowyn::test::LoopbackResponder;
using ferrowyn::test::Process;
using ferrowyn::test::S3TestServer;
using ferrowyn::test::objects::credentialsFor;
using ferrowyn::test::objects::TelemetryRecorder;
using ferrowyn::test::transfer::configurationFor;
using ferrowyn::test::transfer::TransferBucket;
namespace core = ferrowyn::core;
using namespace std::chrono_literals;

namespace {

// Compared word for word with the error of both the reading and the writing call when the provider
// answers 405.
constexpr const char* lifecycleUnsupported = "This provider doesn't support auto-deleting old versions from "
                                             "apps. Set it up in your provider's console.";
// Expected when the rule read back after a write differs from the rule that was asked for.
constexpr const char* ruleNotKept =
    "Your server didn't keep the auto-delete rule. It may not support lifecycle rules for old versions.";

// One entry of a key's history as both our listing and the AWS CLI see it.
struct Entry {
    std::string key;
    std::string versionId;
    bool deleteMarker = false;
    bool latest = false;

    // Compares key, version id, marker flag and latest flag in the order they are declared. It
    // also supplies equality, so two entries match only if all four agree.
    auto operator<=>(const Entry&) const = default;
    // GoogleTest finds this by argument lookup and uses it to print entries in failure messages.
    friend void PrintTo(const Entry& e, std::ostream* out) {
        *out << e.key << "#" << e.versionId << (e.deleteMarker ? " (marker)" : "")
             << (e.latest ? " (latest)" : "");
    }
};

Entry version(std::string key, std::string id, bool latest = false) {
    return {std::move(key), std::move(id), false, latest};
}
Entry marker(std::string key, std::string id, bool latest = false) {
    return {std::move(key), std::move(id), true, latest};
}

// A listed version as a caller passes it back; only key and version id are sent.
S3ObjectVersion listed(std::string key, std::string versionId) {
    S3ObjectVersion v;
    v.key = std::move(key);
    v.versionId = std::move(versionId);
    return v;
}

// Keeps the order of the listing, so a test can check that order directly; those that compare with
// the CLI pass the result through sorted first.
std::vector<Entry> entriesOf(const std::vector<S3ObjectVersion>& versions) {
    std::vector<Entry> entries;
    for (const S3ObjectVersion& v : versions)
        entries.push_back({v.key, v.versionId, v.isDeleteMarker, v.isLatest});
    return entries;
}

// Takes its argument by value, so the caller's list is left as it was. Duplicates stay, which
// means that an entry listed twice still breaks a comparison.
std::vector<Entry> sorted(std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Every version and delete marker of the bucket as the AWS CLI lists them, sorted.
std::vector<Entry> cliVersions(const S3TestServer& server, const std::string& bucket) {
    const auto [rc, out] =
        server.aws({"s3api", "list-object-versions", "--bucket", bucket, "--output", "json"});
    EXPECT_EQ(rc, 0) << out;
    std::vector<Entry> entries;
    // A bucket without versions can give blank output, which is not JSON. It counts as an empty
    // listing, as does a failed command, which the check above has already reported.
    if (rc != 0 || out.find_first_not_of(" \r\n") == std::string::npos)
        return entries;
    const nlohmann::json listing = nlohmann::json::parse(out, nullptr, false);
    // A listing may lack either array, for example when a bucket holds no delete markers; the
    // default turns that into no entries.
    for (const auto& v : listing.value("Versions", nlohmann::json::array()))
        entries.push_back(version(v.value("Key", ""), v.value("VersionId", ""), v.value("IsLatest", false)));
    for (const auto& m : listing.value("DeleteMarkers", nlohmann::json::array()))
        entries.push_back(marker(m.value("Key", ""), m.value("VersionId", ""), m.value("IsLatest", false)));
    return sorted(std::move(entries));
}

// Writes objects and delete markers with a client of the test's own, so the ids are known up front.
class Writer {
public:
    Writer(const S3TestServer& server, std::string bucket)
        : client_(configurationFor(server)), bucket_(std::move(bucket)) {}

    // Objects written before this call keep the version id "null", which several tests use on
    // purpose by calling put first.
    void enableVersioning() {
        core::PutBucketVersioningRequest request;
        request.bucket = bucket_;
        request.configuration.status = "Enabled";
        core::S3Operations(client_).putBucketVersioning(request);
    }
    // Returns the id the server assigned, or "null" when the answer carries none, as for a bucket
    // without versioning. That is the same spelling the listings use, so the result can go
    // straight into an expected Entry.
    std::string put(const std::string& key, const std::string& body) {
        core::PutObjectRequest request;
        request.bucket = bucket_;
        request.key = key;
        request.body = body;
        return core::S3Operations(client_).putObject(std::move(request)).versionId.value_or("null");
    }
    // Puts a delete marker in front of the key; returns the marker's id.
    std::string remove(const std::string& key) {
        return core::S3Operations(client_).deleteObject({bucket_, key}).versionId.value_or("null");
    }
    // Naming a version id removes that one version for good and adds no marker. Tests use it to
    // leave a key with a delete marker and no data behind it.
    void removeVersion(const std::string& key, const std::string& versionId) {
        core::S3Operations(client_).deleteObject({bucket_, key, versionId});
    }

private:
    core::S3Client client_;
    std::string bucket_;
};

// moto dates delete markers to the whole second but versions to the millisecond, so a marker written
// in the same second as the version it hides would be listed as older than that version. Real servers
// date both alike; the tests write such markers in a later second.
void waitForNextSecond() {
    // Rounds the clock up to the next whole second and adds a small margin: from 12.300 s it
    // sleeps until 13.020 s.
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()) +
                                  20ms);
}

// Builds credentials for a service that talks to the loopback responder. The endpoint also steers
// the delete mode: with "/bkt" appended it names the bucket and batch deletes are taken as
// supported, without it they are tried first.
core::S3Credentials offlineCredentials(const std::string& endpoint) {
    core::S3Credentials credentials;
    credentials.accessKeyId = "AKIDEXAMPLE";
    credentials.secretAccessKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    credentials.region = "us-east-1";
    credentials.endpoint = endpoint;
    return credentials;
}

// The message repeats the code, so a test that expects a provider-specific text shows that the
// service replaced the server's wording.
LoopbackResponder::Reply errorReply(int status, const std::string& code) {
    LoopbackResponder::Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/xml"}};
    reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" +
                 code + " answered</Message><RequestId>req-1</RequestId></Error>";
    return reply;
}

LoopbackResponder::Reply xmlReply(std::string body, int status = 200) {
    LoopbackResponder::Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/xml"}};
    reply.body = std::move(body);
    return reply;
}

// Has neither headers nor body, so with an error status the service has no error code to read and
// must judge by the status alone.
LoopbackResponder::Reply emptyReply(int status) {
    LoopbackResponder::Reply reply;
    reply.status = status;
    return reply;
}

// The message is deliberately neutral, so a classification can come only from the status or the
// code.
core::S3ClientError serviceError(long status, std::optional<std::string> code) {
    core::S3ClientError::Details details;
    details.kind = core::S3ClientError::Kind::service;
    details.operation = "GetBucketLifecycleConfiguration";
    details.httpStatus = status;
    details.code = std::move(code);
    details.message = "the server said no";
    return core::S3ClientError(details);
}

// Counts days of exactly 24 hours back from the caller's now. Sharing one now between the entries
// and the function under test keeps the ages exact.
std::chrono::system_clock::time_point daysAgo(int days, std::chrono::system_clock::time_point now) {
    return now - std::chrono::hours(24 * days);
}

} // namespace

// --- Pure rules --------------------------------------------------------------------------------

TEST(S3ServiceVersionRulesTest, AListingBecomesAPageOfVersionsThenDeleteMarkers) {
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    // The marker stands between the two versions, so the expected result shows that markers are
    // moved behind versions. The last entry has nearly every optional field unset, to exercise the
    // defaults.
    core::ListObjectVersionsPage response;
    response.entries = {
        {"a", false, "a-1", true, 5, when, "\"etag-a\"", "STANDARD"},
        {"c", true, std::nullopt, true, std::nullopt, when, std::nullopt, std::nullopt},
        {"b", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    response.commonPrefixes = {"dir/", "more/"};
    response.isTruncated = false;
    response.nextKeyMarker = "b"; // ignored: the answer says it is complete
    response.nextVersionIdMarker = "v";

    ferrowyn::S3ObjectVersionsPage page = S3Service::versionsPage(response);
    ASSERT_EQ(page.versions.size(), 3u);
    // The entries come in as a, c, b and go out as a, b, c. A missing version id becomes "null"
    // and a missing latest flag becomes false.
    EXPECT_EQ(entriesOf(page.versions), (std::vector<Entry>{version("a", "a-1", true), version("b", "null"),
                                                            marker("c", "null", true)}));
    EXPECT_EQ(page.versions[0].size, 5);
    EXPECT_EQ(page.versions[0].eTag, "\"etag-a\"");
    EXPECT_EQ(page.versions[0].storageClass, "STANDARD");
    // A missing size becomes 0, whereas a missing ETag or storage class stays unset.
    EXPECT_EQ(page.versions[1].size, 0);
    EXPECT_EQ(page.versions[2].eTag, std::nullopt);
    EXPECT_EQ(page.versions[2].storageClass, std::nullopt);
    EXPECT_EQ(page.folders, (std::vector<std::string>{"dir/", "more/"}));
    EXPECT_FALSE(page.isTruncated);
    EXPECT_EQ(page.nextKeyMarker, std::nullopt);
    EXPECT_EQ(page.nextVersionIdMarker, std::nullopt);

    // The same answer, now marked as truncated, must pass both markers on. This shows that the
    // flag, not the presence of markers, decides whether the listing continues.
    response.isTruncated = true;
    page = S3Service::versionsPage(response);
    EXPECT_TRUE(page.isTruncated);
    EXPECT_EQ(page.nextKeyMarker, "b");
    EXPECT_EQ(page.nextVersionIdMarker, "v");
}

// Follows the application's rule through merging, writing, parsing and removal. Rules that belong
// to others must come through unchanged, because writing a lifecycle configuration replaces the
// whole of it.
TEST(S3ServiceVersionRulesTest, TheApplicationsRuleReplacesItsOldSelfAfterTheOtherRules) {
    core::LifecycleRule first;
    first.id = "archive-logs";
    first.filter = core::LifecycleFilter{"logs/", {}};
    // Carried along as raw XML, so a rule keeps elements that LifecycleRule has no field for.
    first.otherElements = {"<Transition><Days>30</Days><StorageClass>GLACIER</StorageClass></Transition>"};
    core::LifecycleRule oldOwn;
    oldOwn.id = std::string(S3Service::oldVersionsRuleID);
    oldOwn.noncurrentVersionExpiration = core::NoncurrentVersionExpiration{90, std::nullopt};
    core::LifecycleRule unnamed;
    // A disabled rule without an ID that uses the older top-level prefix. It must be neither
    // mistaken for the application's rule nor rewritten into the filter form.
    unnamed.status = "Disabled";
    unnamed.prefix = "tmp/";
    unnamed.abortIncompleteMultipartUploadDays = 7;

    // The input order is first, own, unnamed. The old rule of 90 days is dropped and the new one
    // is appended, giving first, unnamed, own.
    const auto rules = S3Service::lifecycleRules({first, oldOwn, unnamed}, OldVersionsRule{30, 3});
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0], first);
    EXPECT_EQ(rules[1], unnamed);
    // Just the application's rule is built, so the search below cannot match text from another
    // rule.
    const std::string xml = core::S3XmlCodec::buildLifecycleConfiguration({rules[2]});
    EXPECT_NE(
        xml.find("<ID>ferrowyn-delete-old-versions</ID><Filter><Prefix></Prefix></Filter>"
                 "<Status>Enabled</Status><Expiration><ExpiredObjectDeleteMarker>true"
                 "</ExpiredObjectDeleteMarker></Expiration><NoncurrentVersionExpiration>"
                 "<NoncurrentDays>30</NoncurrentDays><NewerNoncurrentVersions>3</NewerNoncurrentVersions>"
                 "</NoncurrentVersionExpiration></Rule>"),
        std::string::npos)
        << xml;

    // Written and read back through the wire form.
    const auto readBack = [](const std::vector<core::LifecycleRule>& written) {
        return S3Service::oldVersionsRule(
            core::S3XmlCodec::parseLifecycle(core::S3XmlCodec::buildLifecycleConfiguration(written)));
    };
    EXPECT_EQ(readBack(rules), (OldVersionsRule{30, 3}));
    // A keep count of 0 means that nothing extra is kept. It is written by leaving the element
    // out, and a missing element is read back as 0.
    const auto withoutKeep = S3Service::lifecycleRules({}, OldVersionsRule{7, 0});
    EXPECT_EQ(core::S3XmlCodec::buildLifecycleConfiguration(withoutKeep).find("NewerNoncurrentVersions"),
              std::string::npos);
    EXPECT_EQ(readBack(withoutKeep), (OldVersionsRule{7, 0}));

    // Removing leaves the others; none left means nothing to write.
    EXPECT_EQ(S3Service::lifecycleRules({first, oldOwn, unnamed}, std::nullopt),
              (std::vector<core::LifecycleRule>{first, unnamed}));
    EXPECT_TRUE(S3Service::lifecycleRules({oldOwn}, std::nullopt).empty());

    // Only the first rule with the ID counts, and only when enabled with NoncurrentDays.
    core::LifecycleRule disabled = S3Service::lifecycleRules({}, OldVersionsRule{5, 1}).front();
    disabled.status = "Disabled";
    core::LifecycleRule withoutDays = oldOwn;
    // The expiration element remains but has no number of days, so there is no rule to report.
    withoutDays.noncurrentVersionExpiration->noncurrentDays.reset();
    // The disabled rule comes first and has the same ID, so it hides the enabled one behind it. In
    // the last check the enabled rule is first, and its 90 days are returned with a keep count of
    // 0.
    EXPECT_EQ(S3Service::oldVersionsRule({disabled, oldOwn}), std::nullopt);
    EXPECT_EQ(S3Service::oldVersionsRule({withoutDays}), std::nullopt);
    EXPECT_EQ(S3Service::oldVersionsRule({first, unnamed}), std::nullopt);
    EXPECT_EQ(S3Service::oldVersionsRule({first, oldOwn, disabled}), (OldVersionsRule{90, 0}));
}

TEST(S3ServiceVersionRulesTest, CountsVersionsByTheTimeTheyStoppedBeingCurrent) {
    const auto now = std::chrono::system_clock::now();
    // Makes one entry of the key "k". An unset age leaves the entry without a date, the case in
    // which the age of its older neighbour cannot be known.
    const auto entry = [&](const std::string& id, std::optional<int> age, bool latest,
                           bool isMarker = false) {
        S3ObjectVersion v;
        v.key = "k";
        v.versionId = id;
        v.isLatest = latest;
        v.isDeleteMarker = isMarker;
        if (age)
            v.lastModified = daysAgo(*age, now);
        return v;
    };
    // Current 5 days old; the older ones became noncurrent 5 and 40 days ago.
    const std::vector<S3ObjectVersionGroup> groups = {
        {"k", {entry("cur", 5, true), entry("old1", 40, false), entry("old2", 100, false)}}};
    // A marker written 31 days ago: the version behind it has been noncurrent for 31 days. Markers
    // count like versions; an entry whose newer neighbour has no date never counts.
    const std::vector<S3ObjectVersionGroup> recent = {
        {"k",
         {entry("m", 31, true, true), entry("v", 60, false), entry("n", 70, false, true),
          entry("w", std::nullopt, false), entry("x", 200, false)}},
        {"empty", {}}};
    // Points at one of the two histories, so the rows can share them without copying.
    struct Case {
        const std::vector<S3ObjectVersionGroup>* groups;
        int keepNewer;
        int expected;
    };
    // In the first history old2 has been noncurrent for 40 days and has one newer noncurrent
    // version, old1, so it counts with keepNewer 0 or 1 but not 2. In the second, n and w have
    // been noncurrent for 60 and 70 days and both count with 0; with 2 only w does, having v and n
    // in front of it.
    for (const Case& c : {Case{&groups, 0, 1}, Case{&groups, 1, 1}, Case{&groups, 2, 0}, Case{&recent, 0, 2},
                          Case{&recent, 2, 1}}) {
        EXPECT_EQ(S3Service::countMatchingVersions(*c.groups, 30, c.keepNewer, now, 2), c.expected)
            << "keepNewer " << c.keepNewer;
    }
    // At 28 days v counts as well, giving v, n and w. It has been noncurrent for 31 days, which
    // was not enough in the run at 30 with the same last argument.
    EXPECT_EQ(S3Service::countMatchingVersions(recent, 28, 0, now, 2), 3);
}

TEST(S3ServiceVersionRulesTest, TellsAMissingOperationFromOtherFailures) {
    struct Case {
        long status;
        std::optional<std::string> code;
        bool notOffered;
        bool noConfiguration;
    };
    // A known code decides even under an unexpected status, as in 400 with NotImplemented, and a
    // bare 501 or 405 is enough without a code. A 404 needs its code, because NoSuchBucket has the
    // same status and must not pass for a bucket without rules.
    const Case cases[] = {
        {501, "NotImplemented", true, false}, {405, "MethodNotAllowed", true, false},
        {400, "NotImplemented", true, false}, {501, std::nullopt, true, false},
        {405, std::nullopt, true, false},     {404, "NoSuchLifecycleConfiguration", false, true},
        {403, "AccessDenied", false, false},  {500, "InternalError", false, false},
        {404, "NoSuchBucket", false, false},
    };
    for (const Case& c : cases) {
        const core::S3ClientError error = serviceError(c.status, c.code);
        EXPECT_EQ(S3Service::isMethodNotAllowedError(error), c.notOffered) << c.status << c.code.value_or("");
        EXPECT_EQ(S3Service::isNoSuchLifecycleConfiguration(error), c.noConfiguration)
            << c.status << c.code.value_or("");
    }
    // A refused request's code decides, not the words of its message.
    core::S3ClientError::Details worded;
    worded.httpStatus = 403;
    worded.code = "AccessDenied";
    worded.message = "MethodNotAllowed (405) NoSuchLifecycleConfiguration";
    EXPECT_FALSE(S3Service::isMethodNotAllowedError(core::S3ClientError(worded)));
    EXPECT_FALSE(S3Service::isNoSuchLifecycleConfiguration(core::S3ClientError(worded)));
    // An error without an answer is not judged by its text; a classified one by the answer it carries.
    EXPECT_FALSE(S3Service::isMethodNotAllowedError(std::runtime_error("Server answered (501)")));
    // The classified error keeps the server's answer with it, so it is judged like the raw client
    // error would be.
    EXPECT_TRUE(S3Service::isMethodNotAllowedError(S3ServiceError::httpError(501, "Server answered")
                                                       .withResponse({501, "NotImplemented", std::nullopt})));
    EXPECT_FALSE(S3Service::isMethodNotAllowedError(core::CancellationError()));
}

// --- Against the local server (signatures checked) -------------------------------------------------

class S3ServiceVersionsTest : public ferrowyn::test::S3ServerTest {
protected:
    // The bucket comes first because the writer takes its name from bucket().
    void SetUp() override {
        bucket_ = std::make_unique<TransferBucket>(server(), "ver");
        writer_ = std::make_unique<Writer>(server(), bucket());
        service_ = std::make_unique<S3Service>(credentialsFor(server()));
    }
    // The service and the writer go before the bucket they work on.
    void TearDown() override {
        service_.reset();
        writer_.reset();
        bucket_.reset();
    }

    const std::string& bucket() const { return bucket_->name(); }
    std::vector<Entry> stored() const { return cliVersions(server(), bucket()); }
    // The current object's bytes as the AWS CLI downloads them.
    std::string cliBody(const std::string& key) const {
        // The CLI writes the object to a file, which is removed after reading so that a later call
        // cannot pick up the bytes of an earlier one.
        const std::string target = bucket_->path("cli-body");
        const auto [rc, out] =
            server().aws({"s3api", "get-object", "--bucket", bucket(), "--key", key, target});
        EXPECT_EQ(rc, 0) << out;
        std::ifstream in(target, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), {});
        std::remove(target.c_str());
        return body;
    }

    std::unique_ptr<TransferBucket> bucket_;
    std::unique_ptr<Writer> writer_;
    std::unique_ptr<S3Service> service_;
};

// A new bucket is unversioned. Once versioning has been enabled, S3 can suspend it but never
// return to that first state, so switching it off has to read as suspended.
TEST_F(S3ServiceVersionsTest, VersioningIsEnabledAndSuspended) {
    EXPECT_EQ(service_->getBucketVersioning(bucket()), BucketVersioningState::unversioned);
    const auto cliStatus = [&] {
        const auto [rc, out] =
            server().aws({"s3api", "get-bucket-versioning", "--bucket", bucket(), "--output", "json"});
        EXPECT_EQ(rc, 0) << out;
        return nlohmann::json::parse(out, nullptr, false).value("Status", "<none>");
    };

    service_->setBucketVersioning(bucket(), true);
    EXPECT_EQ(cliStatus(), "Enabled");
    EXPECT_EQ(service_->getBucketVersioning(bucket()), BucketVersioningState::enabled);

    service_->setBucketVersioning(bucket(), false);
    EXPECT_EQ(cliStatus(), "Suspended");
    EXPECT_EQ(service_->getBucketVersioning(bucket()), BucketVersioningState::suspended);
}

// S3 selects versions by prefix, so asking for report.txt also matches report.txt.bak. The service
// has to drop such neighbours and still return the whole history, marker included, newest first.
TEST_F(S3ServiceVersionsTest, ListsTheWholeHistoryOfExactlyOneKey) {
    writer_->enableVersioning();
    const std::string v1 = writer_->put("report.txt", "one");
    const std::string v2 = writer_->put("report.txt", "two");
    const std::string gone = writer_->remove("report.txt");
    writer_->put("report.txt.bak", "backup");
    writer_->put("report.tx", "shorter");

    EXPECT_EQ(entriesOf(service_->listObjectVersions(bucket(), "report.txt")),
              (std::vector<Entry>{marker("report.txt", gone, true), version("report.txt", v2),
                                  version("report.txt", v1)}));
    // A key without history gives an empty list, not an error.
    EXPECT_TRUE(service_->listObjectVersions(bucket(), "never-written").empty());
}

// Walks one file through its life: a version from before versioning, two more, a restore, the
// removal of one version, and recovery after being deleted twice. Each step builds on the history
// the previous one left.
TEST_F(S3ServiceVersionsTest, DeletesRestoresAndRecoversVersions) {
    // Written before versioning: the version "null".
    writer_->put("doc.txt", "zero");
    writer_->enableVersioning();
    const std::string v1 = writer_->put("doc.txt", "one");
    const std::string v2 = writer_->put("doc.txt", "two");
    EXPECT_EQ(entriesOf(service_->listObjectVersions(bucket(), "doc.txt")),
              (std::vector<Entry>{version("doc.txt", v2, true), version("doc.txt", v1),
                                  version("doc.txt", "null")}));

    // Restoring copies the old version on top; the history stays.
    service_->restoreVersion("doc.txt", v1, bucket());
    const std::vector<S3ObjectVersion> history = service_->listObjectVersions(bucket(), "doc.txt");
    ASSERT_EQ(history.size(), 4u);
    const std::string restored = history.front().versionId;
    // A set of four distinct ids proves that the restore created a new version instead of moving
    // v1 to the front.
    EXPECT_EQ(std::set<std::string>({restored, v1, v2, "null"}).size(), 4u);
    EXPECT_EQ(cliBody("doc.txt"), "one");

    // "null" is a real version id here and has to be sent as one. Without it the request would be
    // a plain delete and would put a marker on top.
    service_->deleteVersion("doc.txt", "null", bucket());
    EXPECT_EQ(stored(),
              sorted({version("doc.txt", restored, true), version("doc.txt", v2), version("doc.txt", v1)}));

    // A file deleted twice comes back as its newest stored version.
    waitForNextSecond();
    writer_->remove("doc.txt");
    // The second delete adds another marker, so taking away just the newest one would leave the
    // file hidden.
    writer_->remove("doc.txt");
    EXPECT_TRUE(service_->recoverDeletedObject("doc.txt", bucket()));
    EXPECT_EQ(stored(),
              sorted({version("doc.txt", restored, true), version("doc.txt", v2), version("doc.txt", v1)}));
    // The latest entry is a version again, so there is nothing to do: the call answers false
    // instead of throwing.
    EXPECT_FALSE(service_->recoverDeletedObject("doc.txt", bucket()));

    // Nothing stored behind the marker: nothing to bring back, and nothing is sent.
    const std::string ghost = writer_->put("ghost.txt", "g");
    // The marker is written first and the data is removed afterwards by id, which leaves a key
    // whose history is one marker.
    const std::string onlyMarker = writer_->remove("ghost.txt");
    writer_->removeVersion("ghost.txt", ghost);
    try {
        (void)service_->recoverDeletedObject("ghost.txt", bucket());
        FAIL() << "recovered a file that never had data";
    } catch (const S3ServiceError& error) {
        EXPECT_EQ(error.value(), S3ServiceError::Case(S3ServiceError::ValidationError{
                                     "This file has no earlier version to recover."}));
    }
    // The marker is still there. Removing it would have erased the last trace of the file without
    // bringing any data back.
    EXPECT_EQ(entriesOf(service_->listObjectVersions(bucket(), "ghost.txt")),
              std::vector<Entry>{marker("ghost.txt", onlyMarker, true)});
}

// Applies the bucket-wide cleanups and then the per-key ones to the same bucket, so each expected
// total depends on what the earlier calls left. Body lengths differ from file to file, which makes
// the byte totals show which versions were removed.
TEST_F(S3ServiceVersionsTest, CleansUpOldVersionsAndDeletedFiles) {
    writer_->enableVersioning();
    // keep.txt, newest first: v4 (current), v3, a delete marker, v2, v1.
    const std::string k1 = writer_->put("keep.txt", "1");
    const std::string k2 = writer_->put("keep.txt", "22");
    // deleted.txt: a file that was deleted.
    const std::string d1 = writer_->put("deleted.txt", "55555");
    // Separates the markers from the versions they hide, and the next wait separates keep.txt's
    // marker from the versions written after it.
    waitForNextSecond();
    const std::string km = writer_->remove("keep.txt");
    const std::string dm = writer_->remove("deleted.txt");
    waitForNextSecond();
    const std::string k3 = writer_->put("keep.txt", "333");
    const std::string k4 = writer_->put("keep.txt", "4444");

    const TelemetryRecorder telemetry;
    std::vector<OldVersionsCleanup> progress;
    const OldVersionsCleanup cleanup = service_->deleteOldVersions(
        bucket(), "", 1, false, [&](const OldVersionsCleanup& totals) { progress.push_back(totals); });
    // With one old version kept, keep.txt loses its marker, k2 and k1: three entries, and 2 + 1
    // bytes because a marker has no size. The single old version of deleted.txt falls within the
    // kept one.
    EXPECT_EQ(cleanup, (OldVersionsCleanup{3, 2 + 1}));
    ASSERT_FALSE(progress.empty());
    // Progress carries running totals, so the last report has to equal the returned result.
    EXPECT_EQ(progress.back(), cleanup);
    EXPECT_EQ(stored(), sorted({version("keep.txt", k4, true), version("keep.txt", k3),
                                marker("deleted.txt", dm, true), version("deleted.txt", d1)}));
    // A plain local endpoint gets DeleteObjects first; the local server takes them, so nothing fell back.
    EXPECT_TRUE(telemetry.fallbacks().empty());

    // deleted.txt goes entirely: its marker and its version of 5 bytes make two entries. keep.txt
    // is passed over because its latest entry is a version.
    EXPECT_EQ(service_->purgeDeletedFiles(bucket(), ""), (OldVersionsCleanup{2, 5}));

    // The per-key forms; an empty list sends nothing, not even to a bucket that does not exist.
    EXPECT_EQ(
        service_->deleteOldVersions(std::vector<std::string>{"keep.txt", "missing.txt"}, bucket(), 0, false),
        (OldVersionsCleanup{1, 3}));
    // gone.txt then has one version of 6 bytes and one marker. keep.txt is named in the same call
    // to show that a file that is not deleted is left alone even when asked for.
    const std::string g1 = writer_->put("gone.txt", "666666");
    writer_->remove("gone.txt");
    EXPECT_EQ(service_->purgeDeletedFiles(std::vector<std::string>{"gone.txt", "keep.txt"}, bucket()),
              (OldVersionsCleanup{2, 6}));
    // The type is spelled out to select the overload that takes keys, as a bare pair of braces
    // would not say which one is meant.
    EXPECT_EQ(service_->purgeDeletedFiles(std::vector<std::string>{}, "no-such-" + bucket()),
              OldVersionsCleanup{});
    EXPECT_EQ(service_->deleteOldVersions(std::vector<std::string>{}, "no-such-" + bucket(), 0, true),
              OldVersionsCleanup{});
    EXPECT_TRUE(telemetry.failures().empty());
    EXPECT_EQ(stored(), std::vector<Entry>{version("keep.txt", k4, true)});
    (void)k1, (void)k2, (void)km, (void)g1;
}

// Deleting a.txt twice, b.txt once and c.txt never gives two, one and no markers to remove.
// never.txt has a marker but no data and must not be counted.
TEST_F(S3ServiceVersionsTest, RecoversEveryDeletedFileWithBatchDeletes) {
    writer_->enableVersioning();
    const std::string a1 = writer_->put("a.txt", "a");
    const std::string b1 = writer_->put("b.txt", "b");
    const std::string c1 = writer_->put("c.txt", "c");
    const std::string n1 = writer_->put("never.txt", "n");
    waitForNextSecond();
    const std::string am1 = writer_->remove("a.txt");
    const std::string am2 = writer_->remove("a.txt");
    writer_->remove("b.txt");
    // A file with nothing stored behind its marker stays deleted.
    const std::string onlyMarker = writer_->remove("never.txt");
    writer_->removeVersion("never.txt", n1);

    // S3 adds a marker on every delete; Ceph RGW 16.2.15 adds none while the latest version is one. The
    // markers of a.txt and b.txt are what the server holds.
    const std::vector<Entry> before = stored();
    // Counts what the server really holds, leaving out never.txt, so the expected result also fits
    // a server that stores fewer markers.
    const int markers = static_cast<int>(std::count_if(before.begin(), before.end(), [](const Entry& e) {
        return e.deleteMarker && e.key != "never.txt";
    }));
    // On the local server the number must be 2 + 1 = 3. Elsewhere the value is compared with
    // itself, so this line checks nothing there.
    EXPECT_EQ(markers, server().isLocal() ? 3 : markers);

    // An endpoint that names the bucket takes DeleteObjects, so no fallback is reported.
    const TelemetryRecorder telemetry;
    S3Service batch(credentialsFor(server(), server().endpoint() + "/" + bucket()));
    std::vector<int> progress;
    EXPECT_EQ(batch.recoverDeletedObjects(bucket(), "", [&](int removed) { progress.push_back(removed); }),
              markers);
    // The callback receives the number removed so far, so the last value is the total.
    EXPECT_EQ(progress.back(), markers);
    EXPECT_TRUE(telemetry.fallbacks().empty());
    EXPECT_EQ(stored(), sorted({version("a.txt", a1, true), version("b.txt", b1, true),
                                version("c.txt", c1, true), marker("never.txt", onlyMarker, true)}));
    (void)am1, (void)am2;
}

TEST_F(S3ServiceVersionsTest, PurgingEveryVersionLetsTheBucketBeDeleted) {
    // Uses a bucket of its own, because the test ends by deleting it.
    const std::string name = S3TestServer::uniqueBucketName("purge");
    service_->createBucket(name);
    Writer writer(server(), name);
    writer.enableVersioning();
    writer.put("x.txt", "1");
    writer.put("x.txt", "2");
    writer.remove("x.txt");
    writer.put("y.txt", "3");
    writer.put("z.txt", "4");
    writer.remove("z.txt");
    // S3 refuses to delete a bucket that still holds versions or markers, which is why the purge
    // has to come first.
    try {
        service_->deleteBucket(name);
        FAIL() << "deleted a bucket that still holds versions";
    } catch (const S3ServiceError&) {
    }

    std::vector<int> progress;
    // x.txt has two versions and a marker, y.txt one version, and z.txt a version and a marker: 3
    // + 1 + 2 = 6.
    EXPECT_EQ(service_->purgeAllVersions(name, "", [&](int removed) { progress.push_back(removed); }), 6);
    EXPECT_EQ(progress, (std::vector<int>{6})); // one DeleteObjects for the one page
    EXPECT_TRUE(cliVersions(server(), name).empty());
    service_->deleteBucket(name);
    // The CLI exits with a nonzero code when the bucket cannot be found.
    EXPECT_NE(server().aws({"s3api", "head-bucket", "--bucket", name}).first, 0);
}

TEST_F(S3ServiceVersionsTest, TheLifecycleRuleKeepsTheOtherRules) {
    writer_->enableVersioning();
    EXPECT_EQ(service_->getOldVersionsRule(bucket()), std::nullopt);
    // By ID: S3 keeps a configuration's rules, not their order, and some servers sort them.
    const auto cliRules = [&] {
        // Returns a JSON null when the command fails, as it does without a configuration. The last
        // check of the test relies on that difference from an empty object.
        const auto [rc, out] = server().aws(
            {"s3api", "get-bucket-lifecycle-configuration", "--bucket", bucket(), "--output", "json"});
        if (rc != 0)
            return nlohmann::json();
        nlohmann::json byID = nlohmann::json::object();
        for (const nlohmann::json& rule :
             nlohmann::json::parse(out, nullptr, false).value("Rules", nlohmann::json::array()))
            byID[rule.value("ID", "")] = rule;
        return byID;
    };
    // One enabled and one disabled rule, each using elements the application's own rule does not
    // have, so damage done by rewriting them would show.
    const std::string others =
        R"({"Rules":[{"ID":"archive-logs","Filter":{"Prefix":"logs/"},"Status":"Enabled",)"
        R"("Transitions":[{"Days":30,"StorageClass":"GLACIER"}]},)"
        R"({"ID":"clean-tmp","Filter":{"Prefix":"tmp/"},"Status":"Disabled","Expiration":{"Days":1}}]})";
    ASSERT_EQ(server()
                  .aws({"s3api", "put-bucket-lifecycle-configuration", "--bucket", bucket(),
                        "--lifecycle-configuration", others})
                  .first,
              0);
    // Taken from the server and not from the text above, because a server may normalise what it
    // stores. Later comparisons are against this form.
    const nlohmann::json before = cliRules();
    ASSERT_EQ(before.size(), 2u) << before.dump();

    EXPECT_EQ(service_->setOldVersionsRule(OldVersionsRule{7, 0}, bucket()), OldVersionsRuleWrite::verified);
    const nlohmann::json written = cliRules();
    ASSERT_EQ(written.size(), 3u) << written.dump();
    EXPECT_EQ(written["archive-logs"], before["archive-logs"]);
    EXPECT_EQ(written["clean-tmp"], before["clean-tmp"]);
    const nlohmann::json& own = written["ferrowyn-delete-old-versions"];
    EXPECT_EQ(own.value("Status", ""), "Enabled");
    // The whole object is compared, so an added NewerNoncurrentVersions would fail the test: a
    // keep count of 0 must not be written.
    EXPECT_EQ(own["NoncurrentVersionExpiration"], nlohmann::json({{"NoncurrentDays", 7}}));
    EXPECT_EQ(own["Expiration"], nlohmann::json({{"ExpiredObjectDeleteMarker", true}}));
    EXPECT_EQ(service_->getOldVersionsRule(bucket()), (OldVersionsRule{7, 0}));

    // The local server keeps no NewerNoncurrentVersions in an expiration: after three reads the rule
    // is reported as not kept, and what the server stored stays. Elsewhere the outcome reported is the
    // one the server holds.
    std::optional<OldVersionsRuleWrite> outcome;
    // Either outcome can be right, depending on the server. The optional remembers whether the
    // call returned, and the checks that follow choose their expectation by it.
    try {
        outcome = service_->setOldVersionsRule(OldVersionsRule{30, 3}, bucket());
        EXPECT_FALSE(server().isLocal()) << "a rule the server changed was reported as set";
    } catch (const S3ServiceError& error) {
        EXPECT_EQ(error.value(), S3ServiceError::Case(S3ServiceError::ValidationError{ruleNotKept}));
    }
    if (outcome) {
        EXPECT_EQ(*outcome, OldVersionsRuleWrite::verified);
        EXPECT_EQ(service_->getOldVersionsRule(bucket()), (OldVersionsRule{30, 3}));
    } else {
        // The error does not undo the write. The local server is left with 30 days and no keep
        // count, which reads back as a rule of 30 and 0.
        EXPECT_NE(service_->getOldVersionsRule(bucket()), (OldVersionsRule{30, 3}));
        if (server().isLocal()) {
            EXPECT_EQ(service_->getOldVersionsRule(bucket()), (OldVersionsRule{30, 0}));
        }
    }

    // Removed: the other two stay as they were.
    EXPECT_EQ(service_->setOldVersionsRule(std::nullopt, bucket()), OldVersionsRuleWrite::verified);
    // The map is keyed by ID, so equality means the same two rules with the same content, whatever
    // their order.
    EXPECT_EQ(cliRules(), before);
    EXPECT_EQ(service_->getOldVersionsRule(bucket()), std::nullopt);

    // With no other rule, removing the application's deletes the configuration.
    ASSERT_EQ(server().aws({"s3api", "delete-bucket-lifecycle", "--bucket", bucket()}).first, 0);
    // Starts from no configuration at all, so the rule written here is the sole one and its
    // removal leaves nothing to write.
    EXPECT_EQ(service_->setOldVersionsRule(OldVersionsRule{1, 0}, bucket()), OldVersionsRuleWrite::verified);
    EXPECT_EQ(service_->setOldVersionsRule(std::nullopt, bucket()), OldVersionsRuleWrite::verified);
    EXPECT_TRUE(cliRules().is_null()) << "a lifecycle configuration is left";
}

// --- Against the server that does not check signatures ------------------------------------------

// A folder level is listed with the delimiter "/" in the query, and version links are presigned:
// moto in its signature-checking mode refuses correct signatures for both, so these run on the
// open server.
class S3ServiceVersionPagesTest : public ferrowyn::test::S3OpenServerTest {};

TEST_F(S3ServiceVersionPagesTest, ListsPagesWalksAcrossThemAndCleansUp) {
    // Builds a level with 1,005 entries: two versions of dir/a.txt, a version and a marker of
    // dir/b.txt, and 1,001 versions of dir/big.bin. dir/sub/ and top.txt lie outside the level and
    // must not appear among its versions.
    TransferBucket bucket(server(), "pages");
    Writer writer(server(), bucket.name());
    writer.put("dir/a.txt", "before versioning");
    writer.enableVersioning();
    const std::string a1 = writer.put("dir/a.txt", "a");
    const std::string b1 = writer.put("dir/b.txt", "b");
    const std::string bm = writer.remove("dir/b.txt");
    const std::string c1 = writer.put("dir/sub/c.txt", "c");
    const std::string top = writer.put("top.txt", "t");
    // More versions of one key than one page holds.
    std::vector<std::string> big; // oldest first
    for (int i = 0; i < 1001; ++i)
        big.push_back(writer.put("dir/big.bin", std::to_string(i)));

    S3Service service(credentialsFor(server()));
    // S3 gives at most 1,000 entries a page and may give fewer: the walk goes on until the listing ends.
    const auto walk = [&](const std::string& prefix) {
        // Hands both markers of each page to the next request. The key marker alone would not do,
        // since a page can end in the middle of one key's versions. The limit on pages stops the
        // loop if a listing never ends.
        std::vector<ferrowyn::S3ObjectVersionsPage> pages;
        std::optional<std::string> keyMarker;
        std::optional<std::string> versionMarker;
        do {
            pages.push_back(service.listObjectVersionsPage(bucket.name(), prefix, keyMarker, versionMarker));
            keyMarker = pages.back().nextKeyMarker;
            versionMarker = pages.back().nextVersionIdMarker;
        } while (pages.back().isTruncated && pages.size() <= 1010);
        return pages;
    };
    const std::vector<ferrowyn::S3ObjectVersionsPage> pages = walk("dir/");
    ASSERT_GE(pages.size(), 2u) << "1,005 entries on one page";
    const ferrowyn::S3ObjectVersionsPage& page = pages.front();
    ASSERT_TRUE(page.isTruncated);
    ASSERT_TRUE(page.nextKeyMarker && page.nextVersionIdMarker);
    // The four entries of a.txt and b.txt come first, so the page fills up somewhere within the
    // versions of big.bin.
    EXPECT_EQ(*page.nextKeyMarker, "dir/big.bin");
    // dir/sub/ lies beyond what the first page reached.
    EXPECT_TRUE(page.folders.empty());
    // The page's versions come first, its delete markers last.
    ASSERT_GE(page.versions.size(), 4u);
    // The marker of b.txt is newer than b1, yet the third place holds b1: markers are gathered
    // behind all versions of their page.
    EXPECT_EQ(entriesOf(std::vector<S3ObjectVersion>(page.versions.begin(), page.versions.begin() + 3)),
              (std::vector<Entry>{version("dir/a.txt", a1, true), version("dir/a.txt", "null"),
                                  version("dir/b.txt", b1)}));
    EXPECT_EQ(entriesOf({page.versions.back()}), std::vector<Entry>{marker("dir/b.txt", bm, true)});

    // Joins the pages so that an entry lost or repeated at a page boundary shows up in the
    // comparison.
    std::vector<Entry> listed;
    std::vector<std::string> folders;
    for (const ferrowyn::S3ObjectVersionsPage& each : pages) {
        for (const Entry& entry : entriesOf(each.versions))
            listed.push_back(entry);
        folders.insert(folders.end(), each.folders.begin(), each.folders.end());
    }
    EXPECT_FALSE(pages.back().isTruncated);
    EXPECT_EQ(pages.back().nextKeyMarker, std::nullopt);
    // The folder must be reported exactly once, even though several pages were read.
    EXPECT_EQ(folders, std::vector<std::string>{"dir/sub/"});
    // All pages together: every entry of the level once.
    std::vector<Entry> expected = {version("dir/a.txt", a1, true), version("dir/a.txt", "null"),
                                   version("dir/b.txt", b1), marker("dir/b.txt", bm, true)};
    // The ids were collected oldest first, so just the last index, 1000, is the latest version.
    for (std::size_t i = 0; i < big.size(); ++i)
        expected.push_back(version("dir/big.bin", big[i], i + 1 == big.size()));
    // Both sides are sorted because each page puts its own markers last, which makes the joined
    // order differ from key order.
    EXPECT_EQ(sorted(listed), sorted(expected));
    std::vector<Entry> everything = expected;
    everything.push_back(version("dir/sub/c.txt", c1, true));
    everything.push_back(version("top.txt", top, true));
    EXPECT_EQ(cliVersions(server(), bucket.name()), sorted(everything));

    // big.bin alone fills more than one page, and is judged only once all of them were read.
    const int bigPages = static_cast<int>(walk("dir/big").size());
    ASSERT_GE(bigPages, 2);
    // The last argument limits the pages read. With too few the answer is unknown and comes back
    // unset; false is given once the listing was read to its end.
    EXPECT_EQ(service.hasRecoverableDeletedFiles(bucket.name(), "dir/big", 0), std::nullopt);
    EXPECT_EQ(service.hasRecoverableDeletedFiles(bucket.name(), "dir/big", bigPages - 1), std::nullopt);
    EXPECT_EQ(service.hasRecoverableDeletedFiles(bucket.name(), "dir/big", bigPages), false);
    // One page is enough here: dir/b.txt, with its marker in front of b1, lies on the first page,
    // and a single recoverable file settles the answer.
    EXPECT_EQ(service.hasRecoverableDeletedFiles(bucket.name(), "dir/", 1), true);
    EXPECT_EQ(service.hasRecoverableDeletedFiles(bucket.name(), "dir/sub/", 3), false);

    // big.bin spans pages and is cleaned once, whole: 1000 old versions in batches of at most 1000.
    S3Service batch(credentialsFor(server(), server().endpoint() + "/" + bucket.name()));
    std::vector<OldVersionsCleanup> progress;
    const OldVersionsCleanup cleanup =
        batch.deleteOldVersions(bucket.name(), "dir/", 0, false,
                                [&](const OldVersionsCleanup& totals) { progress.push_back(totals); });
    std::int64_t bigBytes = 0;
    // Skips the last version, which is current and stays. The bodies are the numbers 0 to 999,
    // which take 10 + 180 + 2700 = 2890 bytes.
    for (std::size_t i = 0; i + 1 < big.size(); ++i)
        bigBytes += static_cast<std::int64_t>(std::to_string(i).size());
    // The extra entry is the version "null" of dir/a.txt, whose text "before versioning" is 17
    // bytes long. b1 survives although no old version is kept, since the latest entry of dir/b.txt
    // is a marker.
    EXPECT_EQ(cleanup, (OldVersionsCleanup{1001, bigBytes + 17}));
    EXPECT_EQ(progress.back(), cleanup);
    // One marker is removed, that of dir/b.txt, which makes b1 the latest version again in the
    // listing below.
    EXPECT_EQ(batch.recoverDeletedObjects(bucket.name(), "dir/"), 1);
    EXPECT_EQ(cliVersions(server(), bucket.name()),
              sorted({version("dir/a.txt", a1, true), version("dir/b.txt", b1, true),
                      version("dir/big.bin", big.back(), true), version("dir/sub/c.txt", c1, true),
                      version("top.txt", top, true)}));
}

TEST_F(S3ServiceVersionPagesTest, AVersionLinkFetchesThatVersion) {
    TransferBucket bucket(server(), "vlink");
    Writer writer(server(), bucket.name());
    writer.enableVersioning();
    // The second put makes this version an old one, so a link that lost its version id would fetch
    // the other text.
    const std::string first = writer.put("notes/v.txt", "the first text");
    writer.put("notes/v.txt", "the second text");

    S3Service service(credentialsFor(server()));
    // Asks for 30 days, which is 2,592,000 seconds. A presigned URL may last at most seven days,
    // so the link must carry 604800 instead.
    const std::string url =
        service.generateVersionPresignedURL("notes/v.txt", first, bucket.name(), 30.0 * 86400);
    EXPECT_NE(url.find("X-Amz-Expires=604800"), std::string::npos) << url;
    EXPECT_NE(url.find("versionId=" + first), std::string::npos) << url;
    const std::string target = bucket.path("fetched");
    // Fetches the link with no credentials besides those in the URL. With --fail an HTTP error
    // gives a nonzero exit code instead of saving the error page as the content.
    const auto [rc, output] =
        Process::run({"curl", "--silent", "--show-error", "--fail", "--output", target, url});
    ASSERT_EQ(rc, 0) << output;
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the first text");
}

// --- Against a loopback responder ----------------------------------------------------------------

// moto offers every versioning and lifecycle call, deletes every version it is asked to and never
// fails one read of a series on demand, so the answers of other providers are played here: a
// provider without the calls (501, 405), a refused single delete in the middle of a series, a batch
// with per-key errors, and a lifecycle read-back that fails after the write went through.

// Version markers that come back (the same pair, or two pairs taking turns) end the walk with an error.
TEST(S3ServiceVersionsLoopbackTest, AVersionListingWhoseMarkersComeBackEndsWithAnError) {
    // Every page claims to be truncated, so the walk cannot end in the normal way. The number
    // gives each page a different version, which makes the markers the part that repeats.
    const auto page = [](int n, const std::string& keyMarker, const std::string& versionMarker) {
        return xmlReply("<ListVersionsResult><IsTruncated>true</IsTruncated><NextKeyMarker>" + keyMarker +
                        "</NextKeyMarker><NextVersionIdMarker>" + versionMarker +
                        "</NextVersionIdMarker><Version><Key>k</Key><VersionId>v" + std::to_string(n) +
                        "</VersionId><Size>1</Size></Version></ListVersionsResult>");
    };
    // In the first case the second page repeats the pair before it. In the second the pair v1
    // returns after v2, so comparing with just the previous page would miss it and the walk would
    // go round forever.
    const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
        {{"k", "v1"}, {"k", "v1"}},
        {{"k", "v1"}, {"k", "v2"}, {"k", "v1"}},
    };
    for (const auto& markers : cases) {
        LoopbackResponder responder;
        for (std::size_t i = 0; i < markers.size(); ++i)
            responder.enqueue(page(static_cast<int>(i), markers[i].first, markers[i].second));
        S3Service service(offlineCredentials(responder.endpoint()));
        try {
            service.listObjectVersions("bkt", "k");
            ADD_FAILURE() << "the walk did not end after " << markers.size() << " pages";
        } catch (const S3ServiceError& error) {
            EXPECT_EQ(error.innermost().kind(), S3ServiceError::Kind::invalidResponse);
        }
        // The error has to come on the page that repeats a pair, without another request: two
        // requests in the first case and three in the second.
        EXPECT_EQ(responder.requestCount(), markers.size());
    }
}

TEST(S3ServiceVersionsLoopbackTest, AProviderWithoutVersioningCallsIsToldApart) {
    const TelemetryRecorder telemetry;
    for (const auto& [status, code] :
         std::vector<std::pair<int, std::string>>{{501, "NotImplemented"}, {405, "MethodNotAllowed"}}) {
        LoopbackResponder responder;
        // Two copies of the refusal, one for the read and one for the change.
        responder.enqueue(errorReply(status, code), 2);
        S3Service service(offlineCredentials(responder.endpoint()));
        // Reading turns the refusal into a state the caller can show, while changing throws a text
        // that points to the provider's console.
        EXPECT_EQ(service.getBucketVersioning("bkt"), BucketVersioningState::unsupported) << code;
        try {
            service.setBucketVersioning("bkt", false);
            ADD_FAILURE() << "versioning changed on a provider without the call";
        } catch (const S3ServiceError& error) {
            EXPECT_EQ(error.value(),
                      S3ServiceError::Case(S3ServiceError::ValidationError{
                          "This provider doesn't allow changing versioning from apps. Change it in your "
                          "provider's console."}));
        }
        EXPECT_EQ(responder.requestCount(), 2u);
    }
    EXPECT_TRUE(telemetry.failures().empty());

    // Any other refusal is a failure like every other.
    LoopbackResponder responder;
    // Uses the recorder from above, which was just checked to be empty, so the single failure
    // below belongs to this call.
    responder.enqueue(errorReply(403, "AccessDenied"));
    S3Service service(offlineCredentials(responder.endpoint()));
    try {
        service.setBucketVersioning("bkt", true);
        FAIL() << "a refused change succeeded";
    } catch (const S3ServiceError& error) {
        EXPECT_EQ(error.innermost().kind(), S3ServiceError::Kind::authenticationError);
    }
    ASSERT_EQ(telemetry.failures().size(), 1u);
    EXPECT_EQ(telemetry.failures()[0].properties.value("operation", ""), "setBucketVersioning");
}

TEST(S3ServiceVersionsLoopbackTest, LifecycleAnswersOfOtherProviders) {
    const TelemetryRecorder telemetry;
    {
        // No lifecycle calls at all: both operations give the provider text and record nothing.
        LoopbackResponder responder;
        // One refusal for each operation. Setting a rule begins with a read, so it fails there,
        // and a total of two requests shows that no write was tried.
        responder.enqueue(errorReply(405, "MethodNotAllowed"), 2);
        S3Service service(offlineCredentials(responder.endpoint()));
        for (const auto& operation : std::vector<std::function<void()>>{
                 [&] { (void)service.getOldVersionsRule("bkt"); },
                 [&] {
                     (void)service.setOldVersionsRule(OldVersionsRule{30, 0}, "bkt");
                 }}) {
            try {
                operation();
                ADD_FAILURE() << "a lifecycle call went through";
            } catch (const S3ServiceError& error) {
                EXPECT_EQ(error.value(),
                          S3ServiceError::Case(S3ServiceError::ValidationError{lifecycleUnsupported}));
            }
        }
        EXPECT_EQ(responder.requestCount(), 2u);
        EXPECT_TRUE(telemetry.failures().empty());
    }
    {
        // No configuration and nothing to remove: one read, nothing written.
        LoopbackResponder responder;
        responder.enqueue(errorReply(404, "NoSuchLifecycleConfiguration"));
        S3Service service(offlineCredentials(responder.endpoint()));
        EXPECT_EQ(service.setOldVersionsRule(std::nullopt, "bkt"), OldVersionsRuleWrite::verified);
        EXPECT_EQ(responder.requestCount(), 1u);
    }
    // A configuration holding nothing but the application's rule, so removing that rule leaves an
    // empty list.
    const std::string ownRuleOnly =
        "<LifecycleConfiguration><Rule><ID>ferrowyn-delete-old-versions</ID><Filter><Prefix></Prefix></"
        "Filter>"
        "<Status>Enabled</Status><NoncurrentVersionExpiration><NoncurrentDays>9</NoncurrentDays>"
        "</NoncurrentVersionExpiration></Rule></LifecycleConfiguration>";
    {
        // The application's rule was the only one: the configuration is deleted, with no read-back.
        LoopbackResponder responder;
        // The replies follow the order of the calls: the read, then the delete. A read-back would
        // be a third request and would break the count below.
        responder.enqueue(xmlReply(ownRuleOnly));
        responder.enqueue(emptyReply(204));
        S3Service service(offlineCredentials(responder.endpoint()));
        EXPECT_EQ(service.setOldVersionsRule(std::nullopt, "bkt"), OldVersionsRuleWrite::verified);
        const auto requests = responder.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].method, "DELETE");
        EXPECT_NE(requests[1].target.find("lifecycle"), std::string::npos);
    }
    {
        // The write went through but the read-back was refused: not reported as set.
        LoopbackResponder responder;
        // The application's rule stands in the middle and in an older form without a filter. The
        // write has to replace it and move it to the end while the two others keep their order.
        LoopbackResponder::Reply current = xmlReply(
            "<LifecycleConfiguration><Rule><ID>archive-logs</ID><Filter><Prefix>logs/</Prefix></Filter>"
            "<Status>Enabled</Status><Transition><Days>30</Days><StorageClass>GLACIER</StorageClass>"
            "</Transition></Rule><Rule><ID>ferrowyn-delete-old-versions</ID><Status>Enabled</Status>"
            "<NoncurrentVersionExpiration><NoncurrentDays>90</NoncurrentDays></NoncurrentVersionExpiration>"
            "</Rule><Rule><ID>clean-tmp</ID><Prefix>tmp/</Prefix><Status>Disabled</Status><Expiration>"
            "<Days>1</Days></Expiration></Rule></LifecycleConfiguration>");
        // This setting travels as a header and not in the XML, so the write must send back the
        // value it read.
        current.headers.emplace_back("x-amz-transition-default-minimum-object-size",
                                     "varies_by_storage_class");
        // Queued in the order they are needed: the current rules, the accepted write, the refused
        // read-back.
        responder.enqueue(current);
        responder.enqueue(emptyReply(200));
        responder.enqueue(errorReply(403, "AccessDenied"));
        S3Service service(offlineCredentials(responder.endpoint()));
        // The rule may well be in force, but it could not be confirmed, so the result says neither
        // verified nor failed.
        EXPECT_EQ(service.setOldVersionsRule(OldVersionsRule{14, 2}, "bkt"),
                  OldVersionsRuleWrite::unverified);
        const auto requests = responder.requests();
        ASSERT_EQ(requests.size(), 3u);
        const LoopbackResponder::Request& put = requests[1];
        EXPECT_EQ(put.method, "PUT");
        EXPECT_EQ(put.header("x-amz-transition-default-minimum-object-size"), "varies_by_storage_class");
        const std::size_t archive = put.body.find("<ID>archive-logs</ID>");
        const std::size_t tmp = put.body.find("<ID>clean-tmp</ID>");
        const std::size_t own = put.body.find("<ID>ferrowyn-delete-old-versions</ID>");
        // find gives npos, the largest value, for a missing ID. With own required to be found, the
        // chain of comparisons also proves that the other two are present.
        EXPECT_TRUE(archive < tmp && tmp < own && own != std::string::npos) << put.body;
        // A second occurrence would mean that the old rule was kept next to the new one.
        EXPECT_EQ(put.body.find("<ID>ferrowyn-delete-old-versions</ID>", own + 1), std::string::npos);
        EXPECT_NE(put.body.find("<StorageClass>GLACIER</StorageClass>"), std::string::npos) << put.body;
        EXPECT_NE(put.body.find("<NoncurrentDays>14</NoncurrentDays><NewerNoncurrentVersions>2"),
                  std::string::npos)
            << put.body;
    }
}

TEST(S3ServiceVersionsLoopbackTest, DeletesVersionsInTheModeTheEndpointTakes) {
    // 2500 versions split into batches of 1000, 1000 and 500, so there is a batch before and a
    // batch after the one that fails.
    std::vector<S3ObjectVersion> versions;
    for (int i = 0; i < 2500; ++i)
        versions.push_back(listed("k" + std::to_string(i), "v" + std::to_string(i)));
    const TelemetryRecorder telemetry;
    {
        // Batches of 1000; the second comes back with two keys not deleted, so the third is not sent.
        LoopbackResponder responder;
        responder.enqueue(xmlReply("<DeleteResult></DeleteResult>"));
        // The second error has neither a version id nor a message. The exception takes its text
        // from the first one, "Access Denied".
        responder.enqueue(
            xmlReply("<DeleteResult><Error><Key>k1000</Key><VersionId>v1000</VersionId>"
                     "<Code>AccessDenied</Code><Message>Access Denied</Message></Error>"
                     "<Error><Key>k1001</Key><Code>AccessDenied</Code></Error></DeleteResult>"));
        S3Service service(offlineCredentials(responder.endpoint() + "/bkt"));
        std::vector<int> progress;
        try {
            service.deleteVersions(versions, "bkt", [&](int removed) { progress.push_back(removed); });
            FAIL() << "a partly refused batch was reported as done";
        } catch (const S3ServiceError& error) {
            EXPECT_EQ(error.value(), S3ServiceError::Case(S3ServiceError::UnknownError{"Access Denied"}));
        }
        // The partly refused batch adds no progress report, although 998 of its versions were not
        // named as failed.
        EXPECT_EQ(progress, std::vector<int>{1000});
        const auto requests = responder.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].method, "POST");
        // In quiet mode the server lists just the versions it could not delete, so the empty
        // result of the first batch means that all 1000 are gone.
        EXPECT_NE(requests[0].body.find("<Quiet>true</Quiet>"), std::string::npos);
        // Checks the batch boundary: k999 is the thousandth and last key of the first request, and
        // k1000 belongs to the second.
        EXPECT_NE(requests[0].body.find("<Key>k999</Key><VersionId>v999</VersionId>"), std::string::npos);
        EXPECT_EQ(requests[0].body.find("<Key>k1000</Key>"), std::string::npos);
        EXPECT_TRUE(telemetry.fallbacks().empty());
        EXPECT_TRUE(telemetry.failures().empty());
    }
    {
        // A refused batch request is a failure of the batch delete.
        LoopbackResponder responder;
        responder.enqueue(errorReply(403, "AccessDenied"));
        S3Service service(offlineCredentials(responder.endpoint() + "/bkt"));
        EXPECT_THROW(service.deleteVersions(versions, "bkt"), S3ServiceError);
        // The recorder was still empty after the previous block: a batch answered with per-key
        // errors records no failure, whereas a refused request does.
        ASSERT_EQ(telemetry.failures().size(), 1u);
        EXPECT_EQ(telemetry.failures()[0].properties.value("operation", ""), "deleteVersions");
    }
    {
        // An endpoint naming no bucket tries DeleteObjects first; the server does not implement them, so
        // the versions go one at a time and the second refusal of a version stops the series.
        LoopbackResponder responder;
        // Three replies for a series of three versions: the refused batch request, a successful
        // delete of v0 and a denial for v1. The version v2 must never be asked for.
        responder.enqueue(errorReply(501, "NotImplemented"));
        responder.enqueue(emptyReply(204));
        responder.enqueue(errorReply(403, "AccessDenied"));
        S3Service service(offlineCredentials(responder.endpoint()));
        std::vector<int> progress;
        EXPECT_THROW(service.deleteVersions({versions.begin(), versions.begin() + 3}, "bkt",
                                            [&](int removed) { progress.push_back(removed); }),
                     S3ServiceError);
        // Progress counts versions really removed, so the refused batch request adds nothing and
        // the series stops at 1.
        EXPECT_EQ(progress, std::vector<int>{1});
        const auto requests = responder.requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[1].method, "DELETE");
        EXPECT_NE(requests[1].target.find("versionId=v0"), std::string::npos) << requests[1].target;
        ASSERT_EQ(telemetry.fallbacks().size(), 1u);
        EXPECT_EQ(telemetry.fallbacks()[0].properties.value("quirk", ""), "single_version_delete");
        // The default of true makes the check fail if the property is missing, and not just if it
        // has the wrong value.
        EXPECT_EQ(telemetry.fallbacks()[0].properties.value("quirk_batch_delete", true), false);
        // The refusal of DeleteObjects is the server's way of saying so, not a failure.
        ASSERT_EQ(telemetry.failures().size(), 2u);
        // Index 0 still holds the batch failure from the block before; the new entry names the
        // single delete that was denied.
        EXPECT_EQ(telemetry.failures()[1].properties.value("operation", ""), "deleteVersion");
    }
}

// Every way a server says it does not implement DeleteObjects turns the connection to one version at a
// time, for the versions of that call not yet removed and for every later call; a denial does not.
TEST(S3ServiceVersionsLoopbackTest, AServerWithoutDeleteObjectsIsRememberedForTheConnection) {
    const std::vector<S3ObjectVersion> versions = {listed("a", "va"), listed("b", "vb"), listed("c", "vc")};
    // refusal is true where the answer means that the operation is not implemented. The denial is
    // the counterexample: it must stop the call instead of starting single deletes.
    const struct {
        const char* name;
        LoopbackResponder::Reply answer;
        bool refusal;
    } cases[] = {
        {"NotImplemented", errorReply(501, "NotImplemented"), true},
        {"400 naming the operation",
         xmlReply("<Error><Code>InvalidRequest</Code><Message>DeleteObjects is not supported</Message></Error>",
                  400),
         true},
        {"501 without a code", emptyReply(501), true},
        {"AccessDenied", errorReply(403, "AccessDenied"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TelemetryRecorder telemetry;
        LoopbackResponder responder;
        responder.enqueue(c.answer);
        // Four successes: three for the versions of the first call and one for the later call.
        // After a denial they stay unused.
        responder.enqueue(emptyReply(204), 4);
        S3Service service(offlineCredentials(responder.endpoint()));
        std::vector<int> progress;
        // A denied batch would be denied one version at a time too, so the call ends after its
        // single request and records no fallback.
        if (!c.refusal) {
            EXPECT_THROW(service.deleteVersions(versions, "bkt"), S3ServiceError);
            EXPECT_EQ(responder.requests().size(), 1u);
            EXPECT_TRUE(telemetry.fallbacks().empty());
            continue;
        }
        service.deleteVersions(versions, "bkt", [&](int removed) { progress.push_back(removed); });
        // Made on the same service, so it shows that the refusal is remembered: no second POST
        // comes before the delete of d.
        service.deleteVersions({listed("d", "vd")}, "bkt");
        // Counts start at 1, since the refused POST removed nothing, and all three versions of
        // that call are then sent singly.
        EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
        std::vector<std::string> sent;
        for (const auto& request : responder.requests())
            sent.push_back(request.method + " " + request.target);
        // The complete list of requests in order: one POST for both calls, then one DELETE for
        // each version with its own id.
        EXPECT_EQ(sent, (std::vector<std::string>{"POST /bkt?delete=&x-id=DeleteObjects",
                                                  "DELETE /bkt/a?x-id=DeleteObject&versionId=va",
                                                  "DELETE /bkt/b?x-id=DeleteObject&versionId=vb",
                                                  "DELETE /bkt/c?x-id=DeleteObject&versionId=vc",
                                                  "DELETE /bkt/d?x-id=DeleteObject&versionId=vd"}));
        // One entry for each call that deleted singly, so the later call is reported as well
        // although it never tried a batch.
        ASSERT_EQ(telemetry.fallbacks().size(), 2u);
        EXPECT_TRUE(telemetry.failures().empty());
    }
}

TEST(S3ServiceVersionsLoopbackTest, ACancelledCallSendsNothing) {
    LoopbackResponder responder;
    S3Service service(offlineCredentials(responder.endpoint()));
    core::CancellationToken cancel;
    // Cancelled before the first operation and shared by them all.
    cancel.cancel();
    // The names label failures in the output. The two entries ending in (keys:) reach the
    // overloads that take a list of keys, and their lists are not empty, because an empty one
    // would send nothing even without cancellation.
    const std::vector<std::pair<std::string, std::function<void()>>> operations = {
        {"listObjectVersions", [&] { (void)service.listObjectVersions("bkt", "k", cancel); }},
        {"recoverDeletedObject", [&] { (void)service.recoverDeletedObject("k", "bkt", cancel); }},
        {"deleteVersions", [&] { service.deleteVersions({listed("k", "v")}, "bkt", {}, cancel); }},
        {"recoverDeletedObjects", [&] { (void)service.recoverDeletedObjects("bkt", "", {}, cancel); }},
        {"deleteOldVersions", [&] { (void)service.deleteOldVersions("bkt", "", 1, true, {}, cancel); }},
        {"purgeDeletedFiles", [&] { (void)service.purgeDeletedFiles("bkt", "", {}, cancel); }},
        {"purgeAllVersions", [&] { (void)service.purgeAllVersions("bkt", "", {}, cancel); }},
        {"deleteOldVersions(keys:)",
         [&] {
             (void)service.deleteOldVersions(std::vector<std::string>{"k"}, "bkt", 1, false, {}, cancel);
         }},
        {"purgeDeletedFiles(keys:)",
         [&] { (void)service.purgeDeletedFiles(std::vector<std::string>{"k"}, "bkt", {}, cancel); }},
        {"hasRecoverableDeletedFiles",
         [&] { (void)service.hasRecoverableDeletedFiles("bkt", "", 3, cancel); }},
    };
    const TelemetryRecorder telemetry;
    // The exception must arrive as a CancellationError, not wrapped in an S3ServiceError, so
    // callers can tell a cancelled call from a failed one.
    for (const auto& [name, operation] : operations)
        EXPECT_THROW(operation(), core::CancellationError) << name;
    // No reply was queued, and none is needed: the token has to be checked before the first
    // request of each operation.
    EXPECT_EQ(responder.requestCount(), 0u);
    EXPECT_TRUE(telemetry.failures().empty());
}
