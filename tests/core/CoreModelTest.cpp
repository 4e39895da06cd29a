#include "RedactedPrinters.h"

#include "core/BucketMetrics.h"
#include "core/ByteCountFormat.h"
#include "core/DataSource.h"
#include "core/JsonCoding.h"
#include "core/S3BucketSummary.h"
#include "core/S3Credentials.h"
#include "core/S3Error.h"
#include "core/S3ObjectMetadata.h"
#include "core/S3ObjectSummary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace ferrowyn::core;
using json::Json;

namespace {

const std::string composedName = "caf\xC3\xA9";    // é as one code point
const std::string decomposedName = "cafe\xCC\x81"; // e followed by the combining acute accent
constexpr const char* testSecret = "wJalrXUtnFEMI-test-only-secret";

json::Date at(double referenceSeconds) {
    return json::dateFromReferenceSeconds(referenceSeconds);
}

S3Credentials fullCredentials() {
    return S3Credentials{"AKIDEXAMPLE",
                         testSecret,
                         "session-token-test-only",
                         "eu-west-1",
                         "https://s3.eu-west-1.amazonaws.com",
                         "work",
                         std::vector<std::string>{"b", "a"}};
}

DataSource fullDataSource() {
    return DataSource{*Uuid::parse("6F1C2A3E-9B7D-4C21-8A5E-0123456789AB"),
                      "Work",
                      fullCredentials(),
                      "Amazon S3",
                      at(700000000.5),
                      true,
                      at(700000100.25)};
}

S3ObjectSummary object(std::string key, std::int64_t size = 0) {
    return S3ObjectSummary{std::move(key), size, {}, {}};
}

} // namespace

// --- Object summary: derived values ---

struct ObjectKeyCase {
    const char* key;
    const char* displayName;
    const char* fileExtension;
    const char* iconName;
    bool isFolder;
    bool isImageOrVideo;
};

class ObjectSummaryKeyTest : public ::testing::TestWithParam<ObjectKeyCase> {};

TEST_P(ObjectSummaryKeyTest, DerivesNameExtensionAndSymbolFromTheKey) {
    const auto& c = GetParam();
    const auto row = object(c.key);
    EXPECT_EQ(row.displayName(), c.displayName);
    EXPECT_EQ(row.fileExtension(), c.fileExtension);
    EXPECT_EQ(row.iconName(), c.iconName);
    EXPECT_EQ(row.isFolder(), c.isFolder);
    EXPECT_EQ(row.isImageOrVideo(), c.isImageOrVideo);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ObjectSummaryKeyTest,
    ::testing::Values(
        ObjectKeyCase{"photos/2024/", "2024", "", "folder.fill", true, false},
        ObjectKeyCase{"a/b.txt", "b.txt", "txt", "doc.text.fill", false, false},
        ObjectKeyCase{"b.txt", "b.txt", "txt", "doc.text.fill", false, false},
        ObjectKeyCase{"a//", "a", "", "folder.fill", true, false},
        ObjectKeyCase{"/a/", "a", "", "folder.fill", true, false},
        ObjectKeyCase{"/", "/", "", "folder.fill", true, false},
        ObjectKeyCase{"///", "///", "", "folder.fill", true, false},
        ObjectKeyCase{"", "", "", "doc.fill", false, false},
        ObjectKeyCase{"Photo.JPG", "Photo.JPG", "jpg", "photo.fill", false, true},
        ObjectKeyCase{"archive.tar.gz", "archive.tar.gz", "gz", "archivebox.fill", false, false},
        ObjectKeyCase{"dir/", "dir", "", "folder.fill", true, false},
        ObjectKeyCase{"README", "README", "", "doc.fill", false, false},
        ObjectKeyCase{"x.h", "x.h", "h", "chevron.left.forwardslash.chevron.right", false, false},
        ObjectKeyCase{"pics.png/", "pics.png", "", "folder.fill", true, false},
        ObjectKeyCase{"home/.profile", ".profile", "", "doc.fill", false, false},
        ObjectKeyCase{"v1.2/notes", "notes", "", "doc.fill", false, false},
        ObjectKeyCase{"trailing.", "trailing.", "", "doc.fill", false, false},
        ObjectKeyCase{"..txt", "..txt", "txt", "doc.text.fill", false, false},
        ObjectKeyCase{"clips/Movie.MKV", "Movie.MKV", "mkv", "video.fill", false, true},
        ObjectKeyCase{"odd.\xC3\x84PNG", "odd.\xC3\x84PNG", "\xC3\xA4png", "doc.fill", false, false},
        ObjectKeyCase{"x.pngx", "x.pngx", "pngx", "doc.fill", false, false}));

TEST(ObjectSummaryTest, EveryExtensionOfTheSymbolTablePicksItsSymbol) {
    const std::vector<std::pair<std::vector<const char*>, const char*>> table{
        {{"jpg", "jpeg", "png", "gif", "bmp", "tiff", "webp", "heic"}, "photo.fill"},
        {{"mp4", "mov", "avi", "mkv", "wmv", "flv"}, "video.fill"},
        {{"mp3", "wav", "aac", "flac", "m4a"}, "music.note"},
        {{"pdf"}, "doc.richtext.fill"},
        {{"doc", "docx", "txt", "md", "rtf"}, "doc.text.fill"},
        {{"xls", "xlsx", "csv"}, "tablecells.fill"},
        {{"ppt", "pptx"}, "rectangle.stack.fill"},
        {{"zip", "rar", "7z", "tar", "gz"}, "archivebox.fill"},
        {{"json", "xml", "yaml", "yml"}, "curlybraces"},
        {{"html", "htm"}, "globe"},
        {{"css"}, "paintbrush.fill"},
        {{"js", "ts", "swift", "py", "java", "cpp", "c", "h"}, "chevron.left.forwardslash.chevron.right"},
        {{"heif", "jpgs", "tgz", "exe"}, "doc.fill"},
    };
    for (const auto& [extensions, symbol] : table)
        for (const char* extension : extensions) {
            const auto row = object(std::string("dir/file.") + extension);
            EXPECT_EQ(row.iconName(), symbol) << extension;
            const bool media = std::string(symbol) == "photo.fill" || std::string(symbol) == "video.fill";
            EXPECT_EQ(row.isImageOrVideo(), media) << extension;
        }
}

TEST(ObjectSummaryTest, FolderRanksBelowEveryObjectButShowsItsReportedSize) {
    const auto folder = object("photos/", 1500);
    EXPECT_EQ(folder.sortableSize(), -1);
    EXPECT_EQ(folder.formattedSize(), formatByteCount(1500));
    EXPECT_EQ(object("empty.txt", 0).sortableSize(), 0);
    EXPECT_EQ(object("big.bin", 123456789).sortableSize(), 123456789);
}

TEST(ObjectSummaryTest, MissingDateSortsBeforeEveryDate) {
    auto dated = object("a.txt");
    dated.lastModified = at(-1.0e9); // 1969
    EXPECT_EQ(dated.sortableDate(), *dated.lastModified);
    EXPECT_LT(object("b.txt").sortableDate(), dated.sortableDate());
}

// --- Byte counts and counts ---

struct ByteCountCase {
    std::int64_t bytes;
    const char* locale;
    const char* text;
};

class ByteCountFormatTest : public ::testing::TestWithParam<ByteCountCase> {};

TEST_P(ByteCountFormatTest, WritesDecimalMultiplesWithTheirUnit) {
    EXPECT_EQ(formatByteCount(GetParam().bytes, GetParam().locale), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ByteCountFormatTest,
    ::testing::Values(ByteCountCase{0, "en_US", "0 bytes"}, ByteCountCase{1, "en_US", "1 byte"},
                      ByteCountCase{532, "en_US", "532 bytes"}, ByteCountCase{999, "en_US", "999 bytes"},
                      ByteCountCase{1000, "en_US", "1 KB"}, ByteCountCase{1499, "en_US", "1 KB"},
                      ByteCountCase{1500, "en_US", "2 KB"}, ByteCountCase{999499, "en_US", "999 KB"},
                      ByteCountCase{999500, "en_US", "1 MB"}, ByteCountCase{1000000, "en_US", "1 MB"},
                      ByteCountCase{1234567, "en_US", "1.2 MB"}, ByteCountCase{12345678, "en_US", "12.3 MB"},
                      ByteCountCase{999950000, "en_US", "1 GB"},
                      ByteCountCase{1250000000, "en_US", "1.25 GB"},
                      ByteCountCase{1000000000000, "en_US", "1 TB"},
                      ByteCountCase{std::numeric_limits<std::int64_t>::max(), "en_US", "9.22 EB"},
                      ByteCountCase{-1, "en_US", "-1 byte"}, ByteCountCase{-2048, "en_US", "-2 KB"},
                      ByteCountCase{1234567, "de_DE", "1,2 MB"},
                      ByteCountCase{1250000000, "de_DE", "1,25 GB"}));

TEST(DecimalCountTest, GroupsDigitsTheLocaleWay) {
    EXPECT_EQ(formatDecimalCount(0, "en_US"), "0");
    EXPECT_EQ(formatDecimalCount(1234567, "en_US"), "1,234,567");
    EXPECT_EQ(formatDecimalCount(-1234, "en_US"), "-1,234");
    EXPECT_EQ(formatDecimalCount(1234567, "de_DE"), "1.234.567");
}

// --- Bucket metrics ---

TEST(BucketMetricsTest, FreshnessComparesTheAgeWithTheMaximum) {
    const BucketMetrics metrics{10, 2048, at(700000000.0), std::nullopt};
    const auto computed = metrics.computedAt;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    struct Case {
        json::Date now;
        double maxAge;
        bool fresh;
    };
    const std::vector<Case> cases{
        {computed + seconds(300), 300.0, true},  // exactly the maximum
        {computed + seconds(301), 300.0, false}, // one second above
        {computed + milliseconds(299500), 300.0, true},
        {computed, 0.0, true},
        {computed - seconds(3600), 0.0, true},        // computed in the future
        {computed + seconds(1), std::nan(""), false}, // a maximum that is not a number
        {computed - seconds(1), std::nan(""), false},
        {computed + seconds(10), std::numeric_limits<double>::infinity(), true},
        {computed + seconds(10), -1.0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(metrics.isFresh(c.maxAge, c.now), c.fresh) << "max age " << c.maxAge;

    const BucketMetrics ancient{0, 0, json::Date::min(), std::nullopt};
    EXPECT_FALSE(ancient.isFresh(1.0e9, json::Date::max()));
    EXPECT_TRUE(BucketMetrics({0, 0, json::Date::max(), std::nullopt}).isFresh(0.0, json::Date::min()));
}

TEST(BucketMetricsTest, SummaryJoinsCountAndSize) {
    const BucketMetrics metrics{3, 532, at(0), std::nullopt};
    EXPECT_EQ(metrics.summaryText(), "3 items \xC2\xB7 532 bytes");
    EXPECT_EQ(BucketMetrics({1, 5, at(0), std::nullopt}).summaryText(), "1 item \xC2\xB7 5 bytes");
    EXPECT_EQ(BucketMetrics({0, 0, at(0), std::nullopt}).summaryText(), "0 items \xC2\xB7 0 bytes");
    EXPECT_EQ(metrics.formattedTotalSize(), "532 bytes");
    EXPECT_EQ(metrics.formattedObjectCount(), "3");
}

TEST(BucketMetricsTest, EqualityCoversLastModified) {
    const BucketMetrics a{3, 532, at(10), at(5)};
    BucketMetrics b = a;
    EXPECT_EQ(a, b);
    b.lastModifiedAt = std::nullopt;
    EXPECT_NE(a, b);
    b.lastModifiedAt = at(6);
    EXPECT_NE(a, b);
}

// --- JSON forms: one table per record ---

struct RecordCase {
    const char* name;
    Json full;
    std::vector<const char*> required;
    std::vector<const char*> optional;
    std::function<Json(const Json&)> roundTrip; // decode, then encode again
};

namespace {

std::vector<RecordCase> recordCases() {
    const Json credentials = {{"accessKeyId", "AKIDEXAMPLE"},
                              {"secretAccessKey", testSecret},
                              {"sessionToken", "session-token-test-only"},
                              {"region", "eu-west-1"},
                              {"endpoint", "https://s3.eu-west-1.amazonaws.com"},
                              {"profileName", "work"},
                              {"bucketNames", {"b", "a"}}};
    return {
        {"S3Credentials",
         credentials,
         {"accessKeyId", "secretAccessKey", "region"},
         {"sessionToken", "endpoint", "profileName", "bucketNames"},
         [](const Json& j) { return toJson(S3Credentials::fromJson(j)); }},
        {"DataSource",
         {{"id", "6F1C2A3E-9B7D-4C21-8A5E-0123456789AB"},
          {"name", "Work"},
          {"credentials", credentials},
          {"providerName", "Amazon S3"},
          {"lastConnected", 700000000.5},
          {"isPinned", true},
          {"pinnedAt", 700000100.25}},
         {"id", "name", "credentials", "providerName", "lastConnected", "isPinned"},
         {"pinnedAt"},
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
          {"storageClass", "GLACIER"}},
         {"key", "size"},
         {"lastModified", "storageClass"},
         [](const Json& j) { return toJson(S3ObjectSummary::fromJson(j)); }},
        {"BucketMetrics",
         {{"totalObjects", 12},
          {"totalSize", 5000000000},
          {"computedAt", 700000000.75},
          {"lastModifiedAt", 699999999.0}},
         {"totalObjects", "totalSize", "computedAt"},
         {"lastModifiedAt"},
         [](const Json& j) { return toJson(BucketMetrics::fromJson(j)); }},
    };
}

// A value of another JSON type than the given one.
Json wrongTypeFor(const Json& value) {
    if (value.is_string())
        return 12;
    return "text";
}

} // namespace

TEST(CoreRecordJsonTest, FullObjectsRoundTripWithTheirFieldNamesAsKeys) {
    for (const auto& c : recordCases()) {
        const Json written = c.roundTrip(c.full);
        EXPECT_TRUE(written == c.full) << c.name;
        EXPECT_EQ(written.size(), c.required.size() + c.optional.size()) << c.name;
    }
}

TEST(CoreRecordJsonTest, MissingNullOrMistypedRequiredKeysFailTheRecord) {
    for (const auto& c : recordCases())
        for (const char* key : c.required) {
            Json missing = c.full;
            missing.erase(key);
            EXPECT_THROW(c.roundTrip(missing), json::DecodingError) << c.name << " without " << key;
            Json null = c.full;
            null[key] = nullptr;
            EXPECT_THROW(c.roundTrip(null), json::DecodingError) << c.name << " with null " << key;
            Json mistyped = c.full;
            mistyped[key] = wrongTypeFor(c.full[key]);
            EXPECT_THROW(c.roundTrip(mistyped), json::DecodingError) << c.name << " with mistyped " << key;
        }
}

TEST(CoreRecordJsonTest, OptionalKeysMayBeMissingOrNullAndAreThenLeftOut) {
    for (const auto& c : recordCases())
        for (const char* key : c.optional) {
            Json expected = c.full;
            expected.erase(key);
            Json null = c.full;
            null[key] = nullptr;
            EXPECT_TRUE(c.roundTrip(expected) == expected) << c.name << " without " << key;
            EXPECT_TRUE(c.roundTrip(null) == expected) << c.name << " with null " << key;
            Json mistyped = c.full;
            mistyped[key] = wrongTypeFor(c.full[key]);
            EXPECT_THROW(c.roundTrip(mistyped), json::DecodingError) << c.name << " with mistyped " << key;
        }
}

TEST(CoreRecordJsonTest, UnknownKeysAreIgnoredAndNonObjectsFail) {
    for (const auto& c : recordCases()) {
        Json extra = c.full;
        extra["customDomainURL"] = "https://cdn.example.com";
        extra["future"] = {{"nested", true}};
        EXPECT_TRUE(c.roundTrip(extra) == c.full) << c.name;
        EXPECT_THROW(c.roundTrip(Json::array()), json::DecodingError) << c.name;
        EXPECT_THROW(c.roundTrip(Json("text")), json::DecodingError) << c.name;
    }
}

TEST(CoreRecordJsonTest, DatesReadBackAsWrittenAndOutOfRangeDatesFail) {
    for (double seconds : {700000000.75, 700000000.123456, -978307200.5, 0.0, 1.0e-3, 8.0e9}) {
        const Json written{{"totalObjects", 1}, {"totalSize", 1}, {"computedAt", seconds}};
        EXPECT_EQ(toJson(BucketMetrics::fromJson(written))["computedAt"].get<double>(), seconds);
    }
    for (double seconds : {1.0e300, -1.0e300, 9.3e9, -1.1e10}) {
        const Json written{{"totalObjects", 1}, {"totalSize", 1}, {"computedAt", seconds}};
        EXPECT_THROW(BucketMetrics::fromJson(written), json::DecodingError) << seconds;
    }
    // Far from the reference date a date still survives a round trip to the microsecond.
    const auto date = json::Date(std::chrono::microseconds(4102444800123456)); // 2100
    const auto back = json::dateFromReferenceSeconds(json::secondsSinceReferenceDate(date));
    EXPECT_LE(std::chrono::abs(back - date), std::chrono::microseconds(1));
}

TEST(CoreRecordJsonTest, DataSourceDecodesEveryField) {
    const auto decoded = DataSource::fromJson(toJson(fullDataSource()));
    EXPECT_EQ(decoded, fullDataSource());
    Json lowerCaseId = toJson(fullDataSource());
    lowerCaseId["id"] = "6f1c2a3e-9b7d-4c21-8a5e-0123456789ab";
    EXPECT_EQ(DataSource::fromJson(lowerCaseId).id, fullDataSource().id);
    lowerCaseId["id"] = "not-a-uuid";
    EXPECT_THROW(DataSource::fromJson(lowerCaseId), json::DecodingError);
}

TEST(CoreRecordJsonTest, CredentialsCarryTheirSecretsInClearText) {
    const Json written = toJson(fullCredentials());
    EXPECT_TRUE(written["secretAccessKey"] == testSecret);
    EXPECT_TRUE(written["sessionToken"] == "session-token-test-only");
    const S3Credentials blank{"", "", std::nullopt, "us-east-1", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_TRUE(toJson(blank) ==
                Json({{"accessKeyId", ""}, {"secretAccessKey", ""}, {"region", "us-east-1"}}));
    EXPECT_EQ(S3Credentials::fromJson(toJson(blank)), blank);
}

TEST(CoreRecordJsonTest, DecodingErrorsNameTheKeyButNeverTheSecret) {
    Json credentials = toJson(fullCredentials());
    credentials["region"] = testSecret; // a value in the wrong place must not leak through the message
    credentials["secretAccessKey"] = 12;
    try {
        S3Credentials::fromJson(credentials);
        ADD_FAILURE() << "decoded";
    } catch (const json::DecodingError& e) {
        EXPECT_TRUE(ferrowyn::test::holdsNoSecret(e.what(), {testSecret}));
        EXPECT_NE(std::string(e.what()).find("secretAccessKey"), std::string::npos);
    }
}

// --- Equality and hashing ---

TEST(CoreRecordEqualityTest, TextsCompareByCanonicalEquivalenceAndHashAlike) {
    S3Credentials a = fullCredentials(), b = fullCredentials();
    a.profileName = composedName;
    b.profileName = decomposedName;
    a.bucketNames = std::vector<std::string>{composedName};
    b.bucketNames = std::vector<std::string>{decomposedName};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<S3Credentials>{}(a), std::hash<S3Credentials>{}(b));

    DataSource d1 = fullDataSource(), d2 = fullDataSource();
    d1.name = composedName;
    d2.name = decomposedName;
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(std::hash<DataSource>{}(d1), std::hash<DataSource>{}(d2));

    const S3BucketSummary b1{composedName, at(1)}, b2{decomposedName, at(1)};
    EXPECT_EQ(b1, b2);
    EXPECT_EQ(std::hash<S3BucketSummary>{}(b1), std::hash<S3BucketSummary>{}(b2));

    const S3ObjectSummary o1{composedName + ".txt", 3, at(2), composedName};
    const S3ObjectSummary o2{decomposedName + ".txt", 3, at(2), decomposedName};
    EXPECT_EQ(o1, o2);
    EXPECT_EQ(std::hash<S3ObjectSummary>{}(o1), std::hash<S3ObjectSummary>{}(o2));

    const S3ObjectMetadata m1{3, at(2), composedName, "STANDARD"}, m2{3, at(2), decomposedName, "STANDARD"};
    EXPECT_EQ(m1, m2);
}

TEST(CoreRecordEqualityTest, EveryCredentialFieldTakesPart) {
    const std::vector<std::pair<const char*, std::function<void(S3Credentials&)>>> changes{
        {"accessKeyId", [](S3Credentials& c) { c.accessKeyId += "X"; }},
        {"secretAccessKey", [](S3Credentials& c) { c.secretAccessKey += "X"; }},
        {"sessionToken absent", [](S3Credentials& c) { c.sessionToken.reset(); }},
        {"sessionToken empty", [](S3Credentials& c) { c.sessionToken = ""; }},
        {"region", [](S3Credentials& c) { c.region = "eu-west-2"; }},
        {"endpoint absent vs empty", [](S3Credentials& c) { c.endpoint = ""; }},
        {"profileName", [](S3Credentials& c) { c.profileName.reset(); }},
        {"bucket order",
         [](S3Credentials& c) {
             c.bucketNames = std::vector<std::string>{"a", "b"};
         }},
        {"bucket list empty", [](S3Credentials& c) { c.bucketNames = std::vector<std::string>{}; }},
        {"bucket list absent", [](S3Credentials& c) { c.bucketNames.reset(); }},
    };
    const auto base = fullCredentials();
    for (const auto& [what, change] : changes) {
        auto changed = base;
        change(changed);
        EXPECT_NE(changed, base) << what;
    }
}

TEST(CoreRecordEqualityTest, EveryDataSourceFieldTakesPart) {
    const std::vector<std::pair<const char*, std::function<void(DataSource&)>>> changes{
        {"id", [](DataSource& d) { d.id = Uuid::random(); }},
        {"name", [](DataSource& d) { d.name = "Home"; }},
        {"secret only", [](DataSource& d) { d.credentials.secretAccessKey += "X"; }},
        {"providerName", [](DataSource& d) { d.providerName = "Cloudflare R2"; }},
        {"lastConnected", [](DataSource& d) { d.lastConnected += std::chrono::microseconds(1); }},
        {"isPinned", [](DataSource& d) { d.isPinned = false; }},
        {"pinnedAt", [](DataSource& d) { d.pinnedAt.reset(); }},
    };
    const auto base = fullDataSource();
    for (const auto& [what, change] : changes) {
        auto changed = base;
        change(changed);
        EXPECT_NE(changed, base) << what;
    }
}

TEST(CoreRecordEqualityTest, ObjectRecordsCompareEveryField) {
    const S3ObjectSummary o{"k", 3, at(2), "STANDARD"};
    EXPECT_NE(o, (S3ObjectSummary{"k", 4, at(2), "STANDARD"}));
    EXPECT_NE(o, (S3ObjectSummary{"k", 3, std::nullopt, "STANDARD"}));
    EXPECT_NE(o, (S3ObjectSummary{"k", 3, at(2), std::nullopt}));
    EXPECT_NE(o, (S3ObjectSummary{"K", 3, at(2), "STANDARD"}));
    const S3ObjectMetadata m{3, at(2), "\"etag\"", "STANDARD"};
    EXPECT_NE(m, (S3ObjectMetadata{3, at(2), std::nullopt, "STANDARD"}));
    EXPECT_NE(m, (S3ObjectMetadata{3, at(2), "\"etag\"", "GLACIER"}));
    EXPECT_NE(m, (S3ObjectMetadata{3, at(3), "\"etag\"", "STANDARD"}));
    EXPECT_NE((S3BucketSummary{"a", std::nullopt}), (S3BucketSummary{"a", at(0)}));
}

// --- Errors ---

TEST(CoreS3ErrorTest, CarriesItsUserTextAndComparesByCaseAndCode) {
    EXPECT_EQ(S3Error::httpError(503).errorDescription(), "HTTP error: 503");
    EXPECT_EQ(S3Error::httpError(-1).errorDescription(), "HTTP error: -1");
    EXPECT_EQ(S3Error::invalidResponse().errorDescription(), "Invalid response from S3 service");
    EXPECT_EQ(S3Error::parsingError().errorDescription(), "Failed to parse S3 response");
    EXPECT_STREQ(S3Error::parsingError().what(), "Failed to parse S3 response");
    EXPECT_EQ(S3Error::httpError(503), S3Error::httpError(503));
    EXPECT_NE(S3Error::httpError(503), S3Error::httpError(500));
    EXPECT_NE(S3Error::invalidResponse(), S3Error::parsingError());
    EXPECT_EQ(S3Error::httpError(404).httpStatus(), 404);
    EXPECT_EQ(S3Error::invalidResponse().httpStatus(), std::nullopt);
}
