#include "app/model/BucketMetrics.h"
#include "app/model/DataSource.h"
#include "app/model/S3BucketSummary.h"
#include "app/model/S3ObjectMetadata.h"
#include "app/model/S3ObjectSummary.h"
#include "core/JsonCoding.h"

#include "support/RecordJsonChecks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace ferrowyn;
namespace json = ferrowyn::core::json;
using json::Json;

namespace {

json::Date at(double referenceSeconds) {
    return json::dateFromReferenceSeconds(referenceSeconds);
}

// --- JSON forms: one table per record ---

std::vector<test::RecordCase> recordCases() {
    const Json credentials = {{"accessKeyId", "AKIDEXAMPLE"},
                              {"secretAccessKey", "wJalrXUtnFEMI-test-only-secret"},
                              {"region", "eu-west-1"}};
    return {
        {"DataSource",
         {{"id", "6F1C2A3E-9B7D-4C21-8A5E-0123456789AB"},
          {"name", "Work"},
          {"credentials", credentials},
          {"providerName", "Amazon S3"},
          {"customDomainURL", "https://cdn.example.com"},
          {"lastConnected", 700000000.5},
          {"isPinned", true},
          {"pinnedAt", 700000100.25}},
         {"id", "name", "credentials", "providerName", "lastConnected", "isPinned"},
         {"customDomainURL", "pinnedAt"},
         [](const Json& j) { return toJson(DataSource::fromJson(j)); }},
        {"S3BucketSummary",
         {{"name", "photos"}, {"creationDate", 600000000.0}},
         {"name"},
         {"creationDate"},
         [](const Json& j) { return toJson(S3BucketSummary::fromJson(j)); }},
        {"S3ObjectSummary",
         {{"key", "a/b.txt"},
          {"size", 5000000000},
          {"lastModified", 700000000.125},
          {"storageClass", "GLACIER"},
          {"eTag", "\"abc\""},
          {"restoreInProgress", true},
          {"restoreExpiryDate", 700000500.5}},
         {"key", "size"},
         {"lastModified", "storageClass", "eTag", "restoreInProgress", "restoreExpiryDate"},
         [](const Json& j) { return toJson(S3ObjectSummary::fromJson(j)); }},
        {"BucketMetrics",
         {{"totalObjects", 12}, {"totalSize", 5000000000}, {"computedAt", 700000000.75}},
         {"totalObjects", "totalSize", "computedAt"},
         {},
         [](const Json& j) { return toJson(BucketMetrics::fromJson(j)); }},
    };
}

} // namespace

TEST(RecordJsonTest, FullObjectsRoundTripWithTheirFieldNamesAsKeys) {
    test::expectFullRoundTrip(recordCases());
}

TEST(RecordJsonTest, MissingNullOrMistypedRequiredKeysFailTheRecord) {
    test::expectRequiredKeysFail(recordCases());
}

TEST(RecordJsonTest, OptionalKeysMayBeMissingOrNullAndAreThenLeftOut) {
    test::expectOptionalKeysMayBeMissing(recordCases());
}

TEST(RecordJsonTest, UnknownKeysAreIgnoredAndNonObjectsFail) {
    test::expectUnknownKeysIgnored(recordCases(), Json{{"lastModifiedAt", 699999999.0}});
}

TEST(RecordJsonTest, DatesReadBackAsWrittenAndOutOfRangeDatesFail) {
    for (double seconds : {700000000.75, 700000000.123456, -978307200.5, 0.0, 1.0e-3, 8.0e9}) {
        const Json written{{"totalObjects", 1}, {"totalSize", 1}, {"computedAt", seconds}};
        EXPECT_EQ(toJson(BucketMetrics::fromJson(written))["computedAt"].get<double>(), seconds);
    }
    for (double seconds : {1.0e300, -1.0e300, 9.3e9, -1.1e10}) {
        const Json written{{"totalObjects", 1}, {"totalSize", 1}, {"computedAt", seconds}};
        EXPECT_THROW(BucketMetrics::fromJson(written), json::DecodingError) << seconds;
    }
}

// --- Object summary: what the key decides ---

TEST(RecordKeyTest, NameExtensionAndSymbolComeFromTheLastComponent) {
    struct Case {
        const char* key;
        const char* fileName;
        const char* fileExtension;
        const char* iconName;
    };
    const Case cases[] = {
        {"a//", "a", "", "folder.fill"},
        {"/a/", "a", "", "folder.fill"},
        {"dir/", "dir", "", "folder.fill"},
        {"pics.png/", "pics.png", "", "folder.fill"},
        {"Photo.JPG", "Photo.JPG", "jpg", "photo.fill"},
        {"clips/Movie.MKV", "Movie.MKV", "mkv", "video.fill"},
        {"archive.tar.gz", "archive.tar.gz", "gz", "archivebox.fill"},
        {"x.h", "x.h", "h", "chevron.left.forwardslash.chevron.right"},
        {"README", "README", "", "doc.fill"},
        {"home/.profile", ".profile", "", "doc.fill"},
        {"v1.2/notes", "notes", "", "doc.fill"},
        {"trailing.", "trailing.", "", "doc.fill"},
        {"x.pngx", "x.pngx", "pngx", "doc.fill"},
    };
    for (const Case& c : cases) {
        const S3ObjectSummary row{.key = c.key};
        EXPECT_EQ(row.fileName(), c.fileName) << c.key;
        EXPECT_EQ(row.fileExtension(), c.fileExtension) << c.key;
        EXPECT_EQ(row.iconName(), c.iconName) << c.key;
    }
    for (const char* extension : {"heif", "jpgs", "tgz", "exe"})
        EXPECT_EQ(S3ObjectSummary{.key = std::string("dir/file.") + extension}.iconName(), "doc.fill")
            << extension;
}

TEST(RecordEqualityTest, ObjectMetadataComparesEveryField) {
    const S3ObjectMetadata m{
        .size = 3, .lastModified = at(2), .eTag = "\"etag\"", .storageClass = "STANDARD"};
    EXPECT_EQ(m, m);
    EXPECT_NE(m, (S3ObjectMetadata{.size = 3, .lastModified = at(2), .storageClass = "STANDARD"}));
    EXPECT_NE(m, (S3ObjectMetadata{
                     .size = 3, .lastModified = at(2), .eTag = "\"etag\"", .storageClass = "GLACIER"}));
    EXPECT_NE(m, (S3ObjectMetadata{
                     .size = 3, .lastModified = at(3), .eTag = "\"etag\"", .storageClass = "STANDARD"}));
    EXPECT_NE((S3BucketSummary{.name = "a"}), (S3BucketSummary{.name = "a", .creationDate = at(0)}));
}
