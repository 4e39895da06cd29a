#include "app/model/S3BucketSummary.h"
#include "app/model/S3ObjectMetadata.h"
#include "app/model/S3ObjectSummary.h"
#include "app/storage/ArchiveRestore.h"
#include "app/storageclass/StorageClassTarget.h"
#include "core/ByteSizes.h"
#include "core/HttpMessage.h"
#include "core/JsonCoding.h"
#include "core/S3XmlCodec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

using ferrowyn::ArchiveRestoreState;
using ferrowyn::S3BucketSummary;
using ferrowyn::S3ObjectMetadata;
using ferrowyn::S3ObjectSummary;
using nlohmann::json;
using Date = std::chrono::system_clock::time_point;

namespace {

// 2024-03-01 12:00:00.5 UTC.
const Date sampleDate = Date(std::chrono::milliseconds(1709294400500));
const double sampleReferenceSeconds = 1709294400.5 - 978307200.0;

struct NameCase {
    std::string key;
    std::string fileName;
    std::string fileExtension;
    std::string iconName;
};

} // namespace

TEST(S3ObjectSummaryTest, DerivesNameExtensionAndIconFromTheKey) {
    const std::vector<NameCase> cases{
        {"docs/", "docs", "", "folder.fill"},
        {"photos/2024/", "2024", "", "folder.fill"},
        {"a//b.TXT", "b.TXT", "txt", "doc.plaintext.fill"},
        {"backup.tar.gz", "backup.tar.gz", "gz", "archivebox.fill"},
        {"notes/README", "README", "", "doc.fill"},
        {"v1.2/Makefile", "Makefile", "", "doc.fill"}, // a dot in an earlier component is no extension
        {"home/.bashrc", ".bashrc", "", "doc.fill"},   // nor is the leading dot of a hidden name
        {"name.", "name.", "", "doc.fill"},
        {"IMG_0001.JPG", "IMG_0001.JPG", "jpg", "photo.fill"},
        {"report.pdf", "report.pdf", "pdf", "doc.fill"},
        {"data.unknown", "data.unknown", "unknown", "doc.fill"},
        {"", "", "", "doc.fill"},
        {"///", "", "", "folder.fill"},
    };
    for (const NameCase& c : cases) {
        const S3ObjectSummary summary{.key = c.key};
        EXPECT_EQ(summary.fileName(), c.fileName) << c.key;
        EXPECT_EQ(summary.fileExtension(), c.fileExtension) << c.key;
        EXPECT_EQ(summary.iconName(), c.iconName) << c.key;
    }
}

TEST(S3ObjectSummaryTest, EveryExtensionGroupHasItsSymbol) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> groups{
        {{"jpg", "jpeg", "png", "gif", "bmp", "tiff", "webp"}, "photo.fill"},
        {{"mp4", "mov", "avi", "mkv", "wmv", "flv"}, "video.fill"},
        {{"mp3", "wav", "aac", "flac", "m4a"}, "music.note"},
        {{"doc", "docx"}, "doc.text.fill"},
        {{"xls", "xlsx"}, "tablecells.fill"},
        {{"ppt", "pptx"}, "rectangle.stack.fill"},
        {{"zip", "rar", "7z", "tar", "gz"}, "archivebox.fill"},
        {{"txt", "md", "rtf"}, "doc.plaintext.fill"},
        {{"json", "xml", "yaml", "yml"}, "curlybraces"},
        {{"html", "htm"}, "globe"},
        {{"css"}, "paintbrush.fill"},
        {{"js", "ts", "swift", "py", "java", "cpp", "c", "h"}, "chevron.left.forwardslash.chevron.right"},
    };
    for (const auto& [extensions, symbol] : groups) {
        for (const std::string& extension : extensions) {
            EXPECT_EQ(S3ObjectSummary{.key = "dir/file." + extension}.iconName(), symbol) << extension;
            EXPECT_EQ(S3ObjectSummary{.key = "FILE.x" + extension}.iconName(), "doc.fill") << extension;
        }
    }
}

TEST(S3ObjectSummaryTest, EqualityAndHashCoverEveryFieldWhileIdentityIsTheKey) {
    const S3ObjectSummary base{.key = "a/b.txt",
                               .size = 5,
                               .lastModified = sampleDate,
                               .storageClass = "GLACIER",
                               .eTag = "\"e1\"",
                               .restoreInProgress = false,
                               .restoreExpiryDate = sampleDate};
    std::vector<S3ObjectSummary> variants(7, base);
    variants[0].size = 6;
    variants[1].lastModified.reset();
    variants[2].storageClass = "STANDARD";
    variants[3].eTag = "\"e2\"";
    variants[4].restoreInProgress = true;
    variants[5].restoreExpiryDate.reset();
    variants[6].restoreInProgress.reset();
    std::unordered_set<S3ObjectSummary> set{base};
    for (const S3ObjectSummary& variant : variants) {
        EXPECT_NE(variant, base);
        EXPECT_EQ(variant.id(), base.id());
        set.insert(variant);
    }
    set.insert(base);
    EXPECT_EQ(set.size(), 8u);

    const S3BucketSummary bucket{.name = "photos", .creationDate = sampleDate};
    EXPECT_EQ(bucket.id(), "photos");
    EXPECT_NE(bucket, (S3BucketSummary{.name = "photos"}));
    EXPECT_EQ((std::unordered_set<S3BucketSummary>{bucket, bucket, S3BucketSummary{.name = "photos"}}.size()),
              2u);
}

TEST(S3ObjectSummaryTest, JsonWritesPresentFieldsAndReadsThemBack) {
    const S3ObjectSummary full{.key = "a/b.txt",
                               .size = 9'000'000'000,
                               .lastModified = sampleDate,
                               .storageClass = "DEEP_ARCHIVE",
                               .eTag = "\"abc\"",
                               .restoreInProgress = false,
                               .restoreExpiryDate = sampleDate};
    const json encoded = toJson(full);
    EXPECT_EQ(encoded.size(), 7u);
    EXPECT_DOUBLE_EQ(encoded.at("lastModified").get<double>(), sampleReferenceSeconds);
    EXPECT_EQ(S3ObjectSummary::fromJson(json::parse(encoded.dump())), full);

    const S3ObjectSummary minimal{.key = "k", .size = 0};
    EXPECT_EQ(toJson(minimal), json::parse(R"({"key":"k","size":0})"));
    EXPECT_EQ(S3ObjectSummary::fromJson(json::parse(R"({"key":"k","size":0,"eTag":null,"extra":1})")),
              minimal);

    for (const char* bad : {R"({"key":"k"})", R"({"size":1})", R"({"key":"k","size":"1"})",
                            R"({"key":"k","size":1,"restoreInProgress":"yes"})", R"(["k",1])"}) {
        EXPECT_THROW(S3ObjectSummary::fromJson(json::parse(bad)), ferrowyn::core::json::DecodingError) << bad;
    }
}

TEST(S3BucketSummaryTest, JsonRoundTripsAndRequiresTheName) {
    const S3BucketSummary dated{.name = "b", .creationDate = sampleDate};
    EXPECT_EQ(S3BucketSummary::fromJson(json::parse(toJson(dated).dump())), dated);
    EXPECT_EQ(toJson(S3BucketSummary{.name = "b"}), json::parse(R"({"name":"b"})"));
    EXPECT_THROW(S3BucketSummary::fromJson(json::parse(R"({"creationDate":1.0})")),
                 ferrowyn::core::json::DecodingError);
}

namespace {

struct HeadCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> storageClass; // what the metadata operation passes in
    ArchiveRestoreState restore;
    std::optional<std::string> archiveStatus;
};

S3ObjectMetadata metadataFor(const HeadCase& c) {
    ferrowyn::core::HttpHeaders headers;
    for (const auto& [name, value] : c.headers)
        headers.add(name, value);
    return ferrowyn::objectMetadataFromHead(
        ferrowyn::core::S3XmlCodec::parseObjectHead(headers, "HeadObject"), c.storageClass);
}

const Date expiry = Date(std::chrono::seconds(1356652800)); // Fri, 28 Dec 2012 00:00:00 GMT

} // namespace

TEST(S3ObjectMetadataTest, BuildsFromAHeadObjectResponse) {
    const S3ObjectMetadata plain = metadataFor(
        {"plain",
         {{"Content-Length", "1234"}, {"ETag", "\"e\""}, {"Last-Modified", "Fri, 01 Mar 2024 12:00:00 GMT"}},
         std::nullopt,
         {},
         {}});
    EXPECT_EQ(plain.size, 1234);
    EXPECT_EQ(plain.eTag, "\"e\"");
    EXPECT_EQ(plain.lastModified, Date(std::chrono::seconds(1709294400)));
    EXPECT_EQ(plain.storageClass, std::nullopt);

    const std::vector<HeadCase> cases{
        {"no content length", {}, "STANDARD", ArchiveRestoreState::none(), {}},
        {"glacier, no restore header", {}, "GLACIER", ArchiveRestoreState::archived(), {}},
        {"restore running",
         {{"x-amz-restore", "ongoing-request=\"true\""}},
         "GLACIER",
         ArchiveRestoreState::restoring(),
         {}},
        {"restored",
         {{"x-amz-restore", "ongoing-request=\"false\", expiry-date=\"Fri, 28 Dec 2012 00:00:00 GMT\""}},
         "DEEP_ARCHIVE",
         ArchiveRestoreState::restored(expiry),
         {}},
        {"unknown archive tier kept",
         {{"x-amz-archive-status", "SOME_NEW_TIER"}},
         "INTELLIGENT_TIERING",
         ArchiveRestoreState::archived(),
         "SOME_NEW_TIER"},
        {"deep archive access",
         {{"x-amz-archive-status", "DEEP_ARCHIVE_ACCESS"}},
         std::nullopt,
         ArchiveRestoreState::archived(),
         "DEEP_ARCHIVE_ACCESS"},
        {"unreadable restore header counts as none",
         {{"x-amz-restore", "ongoing-request=true"}},
         "GLACIER",
         ArchiveRestoreState::archived(),
         {}},
    };
    for (const HeadCase& c : cases) {
        const S3ObjectMetadata metadata = metadataFor(c);
        EXPECT_EQ(metadata.size, 0) << c.name;
        EXPECT_EQ(metadata.storageClass, c.storageClass) << c.name;
        EXPECT_EQ(metadata.restore, c.restore) << c.name;
        EXPECT_EQ(metadata.archiveStatus, c.archiveStatus) << c.name;
    }
}

TEST(StorageClassTargetTest, TheTotalSizeHoldsAtTheTopOfTheRangeInsteadOfOverflowing) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t largest = ferrowyn::core::largestObjectSize;
    struct Case {
        std::vector<std::int64_t> sizes;
        std::int64_t total;
    };
    const Case cases[] = {
        {{}, 0},
        {{0, 1, 2}, 3},
        {{largest, largest}, 2 * largest},
        {{most - largest, largest}, most},
        {{most - 1, largest, 1}, most},
        {{most, most, most}, most},
    };
    for (const Case& c : cases) {
        ferrowyn::StorageClassTarget target;
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            target.objects.push_back(S3ObjectSummary{.key = "k" + std::to_string(i), .size = c.sizes[i]});
        EXPECT_EQ(target.totalSize(), c.total) << c.sizes.size() << " sizes";
    }
}
