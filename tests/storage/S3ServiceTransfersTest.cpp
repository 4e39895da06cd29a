/*
 * Exercises uploads, downloads, content-type choice and cancellation of S3Service against a test
 * S3 server. The fixture pairs the service with a TransferBucket that reads objects back
 * independently, so an upload is judged by a second client and not by the service's own answers.
 * Source files are written first, sent, then compared by hash or by bytes. Failure tests also
 * create a TelemetryRecorder before the calls under test and count what was recorded. The last
 * test needs no server, because its upload is refused while it is still being planned.
 */
#include "app/model/S3ObjectMetadata.h"
#include "app/storage/S3Service.h"
#include "app/storage/S3ServiceError.h"
#include "core/Cancellation.h"
#include "core/S3TransferPlanner.h"

#include "ObjectOperationsTestSupport.h"
#include "s3/S3TransferTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using ferrowyn::S3Service;
using ferrowyn::S3ServiceError;
using ferrowyn::core::CancellationError;
using ferrowyn::core::CancellationToken;
using ferrowyn::test::objects::credentialsFor;
using ferrowyn::test::objects::TelemetryRecorder;
using ferrowyn::test::transfer::sha256OfFile;
using ferrowyn::test::transfer::TransferBucket;
using ferrowyn::test::transfer::writePatternFile;
namespace fs = std::filesystem;

namespace {

// Tests use 5 * mebibyte + 1 = 5242881 bytes, one byte past 5 MiB, which the upload test expects
// to travel as two parts.
constexpr std::int64_t mebibyte = 1048576;

// Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string, so a missing file shows up as a content mismatch.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream is closed when the function returns, so the content
// can be read by the next call.
void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A directory iterator gives entries in no fixed order, so the names are sorted before a test
// compares them with a literal list.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(S3ServiceContentTypeTest, ChoosesByLastExtensionThenByText) {
    struct Case {
        std::string key;
        std::string data;
        std::string expected;
    };
    // Data containing a zero byte is built with an explicit length, since a plain literal would
    // end at that byte: the three bytes ff fe 00 would shrink to two. Rows with a known extension
    // pass empty data, which proves that the type came from the key alone.
    const std::vector<Case> cases = {
        {"photos/IMG_0001.JPG", "", "image/jpeg"},
        {"backup.tar.gz", "", "application/gzip"},
        {"conf/app.YML", "", "application/x-yaml"},
        {"src/main.cpp", "", "text/x-c"},
        {"deck.pptx", "", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"notes", "a short line of letters", "text/plain"},
        {"notes", "", "application/octet-stream"},
        {"notes", std::string("\xff\xfe\x00", 3), "application/octet-stream"},
        {"notes", std::string("\x01\x02\n", 3), "application/octet-stream"}, // only control characters
        {"notes", "\xc3\xa9t\xc3\xa9", "text/plain"},
        {".bashrc", "export A=1", "text/plain"},  // a leading dot starts no extension
        {"report.", "plain words", "text/plain"}, // nor does a trailing one
        {"dir.d/Makefile", "all:", "text/plain"}, // only the last component counts
        {"archive.unknownext", std::string("\x00\x01", 2), "application/octet-stream"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S3Service::contentType(c.key, c.data), c.expected) << c.key;
}

class S3ServiceTransfersTest : public ferrowyn::test::S3ServerTest {
protected:
    void SetUp() override {
        bucket_ = std::make_unique<TransferBucket>(server(), "svc");
        service_ = std::make_unique<S3Service>(credentialsFor(server()));
    }
    // Releases the members in the reverse order of SetUp, so the bucket outlives the service that
    // works on it.
    void TearDown() override {
        service_.reset();
        bucket_.reset();
    }

    const std::string& bucket() const { return bucket_->name(); }

    std::unique_ptr<TransferBucket> bucket_;
    std::unique_ptr<S3Service> service_;
};

// Takes each size through a full round trip: upload, check by the independent client, then check
// by the service in memory and through a file.
TEST_F(S3ServiceTransfersTest, UploadsFilesOfEverySizeAndReadsThemBack) {
    struct Case {
        std::string key;
        std::int64_t size;
        std::string contentType; // chosen by the service: no type is given
        bool multipart;
    };
    const std::vector<Case> cases = {
        {"empty", 0, "application/octet-stream", false},
        {"docs/small.bin", 1000, "application/octet-stream", false},
        {"media/clip.mp4", 5 * mebibyte + 1, "video/mp4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The local file is named "source" and has no extension, so video/mp4 for media/clip.mp4
        // can come only from the object key.
        const std::string source = bucket_->path("source");
        writePatternFile(source, static_cast<std::uint64_t>(c.size), 7);
        std::vector<double> progress;
        service_->uploadLocalFile(source, c.key, bucket(), std::nullopt,
                                  [&](double fraction) { progress.push_back(fraction); });
        // Holds for the empty file too: a transfer of zero bytes must still report progress and
        // finish at exactly 1.0.
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 1.0);

        // What the independent client reads back.
        const auto stored = bucket_->get(c.key);
        ASSERT_TRUE(stored.exists);
        EXPECT_EQ(stored.sha256, sha256OfFile(source));
        EXPECT_EQ(stored.metadata.value("ContentType", ""), c.contentType);
        // The ETag of a multipart object ends in a dash and its number of parts, inside the
        // closing quote. 5242881 bytes make two parts, hence -2; the two smaller files must have
        // no such suffix.
        EXPECT_EQ(stored.metadata.value("ETag", "").ends_with("-2\""), c.multipart);

        // What the service reads back: metadata, bytes in memory, and a file.
        const ferrowyn::S3ObjectMetadata metadata = service_->getObjectMetadata(c.key, bucket());
        EXPECT_EQ(metadata.size, c.size);
        // The service hands the ETag on with its quotes, exactly as the other client sees it.
        EXPECT_EQ(metadata.eTag, stored.metadata.value("ETag", ""));
        EXPECT_TRUE(metadata.lastModified.has_value());
        EXPECT_EQ(service_->downloadObject(c.key, bucket(), std::nullopt, std::nullopt), readFile(source));
        const std::string target = bucket_->path("downloaded");
        service_->downloadObjectToFile(c.key, bucket(), std::nullopt, target);
        EXPECT_EQ(sha256OfFile(target), sha256OfFile(source));
    }
}

TEST_F(S3ServiceTransfersTest, AFileWithoutExtensionIsSentAsTextWhenItReadsAsText) {
    // The text test reads the start of the file; a character cut at the end of that start still
    // counts as text.
    const std::string source = bucket_->path("LICENSE");
    // The two-byte character takes offsets 65535 and 65536, so a prefix of 65536 bytes ends
    // between its two bytes. A strict UTF-8 check of that prefix would call the file binary.
    writeFile(source, std::string(65535, 'a') + "\xc3\xa9 and more text\n");
    service_->uploadLocalFile(source, "LICENSE", bucket(), std::nullopt);
    EXPECT_EQ(bucket_->head("LICENSE").value("ContentType", ""), "text/plain");
}

TEST_F(S3ServiceTransfersTest, UploadsBytesFromMemoryWithTheirContentType) {
    struct Case {
        std::string key;
        std::string data;
        std::optional<std::string> given;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"readme", "plain words\n", std::nullopt, "text/plain"},
        {"IMG_0001.JPG", std::string("\xff\xd8\xff\xe0", 4), std::nullopt, "image/jpeg"},
        {"page.html", "<p>x</p>", "text/x-given", "text/x-given"}, // the caller's type always wins
        {"zero", "", std::nullopt, "application/octet-stream"},
    };
    // Staging folders other runs left behind (a run that was killed) are not this upload's.
    const auto stagingEntries = [] {
        // Collects full paths of staging entries in the shared temporary folder. A set makes the
        // later lookup against the earlier snapshot simple.
        std::set<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
            if (entry.path().filename().string().starts_with("ferrowyn-upload-"))
                entries.insert(entry.path());
        return entries;
    };
    // Must be taken before the first upload; an entry missing from this snapshot but present
    // afterwards counts as left behind by these uploads.
    const std::set<fs::path> before = stagingEntries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        service_->uploadFile(c.data, c.key, bucket(), c.given);
        const auto head = bucket_->head(c.key);
        EXPECT_EQ(head.value("ContentType", ""), c.stored);
        // The default of -1 makes the JSON lookup return an int, so the size is cast to match, and
        // a missing ContentLength cannot pass as the zero length of the last case.
        EXPECT_EQ(head.value("ContentLength", -1), static_cast<int>(c.data.size()));
        EXPECT_EQ(service_->downloadObject(c.key, bucket(), std::nullopt, std::nullopt), c.data);
    }
    // The in-memory form leaves no staging copy behind.
    for (const auto& entry : stagingEntries())
        EXPECT_TRUE(before.contains(entry)) << entry;
}

TEST_F(S3ServiceTransfersTest, DownloadsARangeIntoMemory) {
    service_->uploadFile("0123456789", "digits.txt", bucket(), std::nullopt);
    // Both ends of an HTTP byte range are inclusive: 2-5 covers offsets 2, 3, 4 and 5, which is
    // four characters.
    EXPECT_EQ(service_->downloadObject("digits.txt", bucket(), "bytes=2-5", std::nullopt), "2345");
}

// Checks that a failed download leaves the earlier file in place and that each failed call adds
// exactly one telemetry entry.
TEST_F(S3ServiceTransfersTest, FailedDownloadKeepsTheDestinationAndIsReportedOnce) {
    const TelemetryRecorder telemetry;
    const fs::path folder = bucket_->path("target");
    fs::create_directories(folder);
    const fs::path destination = folder / "kept.txt";
    writeFile(destination, "earlier content");

    try {
        service_->downloadObjectToFile("missing.txt", bucket(), std::nullopt, destination);
        FAIL() << "the download of a missing object succeeded";
    } catch (const S3ServiceError& error) {
        // The service may wrap an error in context, so the comparison is made on the innermost
        // one.
        EXPECT_EQ(error.innermost().value(),
                  S3ServiceError::Case(S3ServiceError::UnknownError{"Resource not found (404)"}));
    }
    EXPECT_EQ(readFile(destination), "earlier content");
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"kept.txt"}); // no staging file left

    const auto failures = telemetry.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].properties.value("operation", ""), "downloadObject");
    EXPECT_EQ(failures[0].properties.value("http_status", 0), 404);

    EXPECT_THROW(service_->downloadObject("missing.txt", bucket(), std::nullopt, std::nullopt),
                 S3ServiceError);
    // The recorder accumulates: one failure from the download to a file plus one from the download
    // into memory.
    EXPECT_EQ(telemetry.failures().size(), 2u);
}

// Covers three moments of cancellation: before the start, between parts of an upload, and during
// the body of a download. The one recorder spans them all, so the final check applies to each.
TEST_F(S3ServiceTransfersTest, CancelledTransfersAreNeitherFailuresNorLeftovers) {
    const TelemetryRecorder telemetry;
    const std::string source = bucket_->path("source");
    writePatternFile(source, 5 * mebibyte + 1, 3);

    // Cancelled before it starts: nothing is sent.
    CancellationToken before;
    // A token cancelled in advance must stop both upload forms, the one from a file and the one
    // from memory.
    before.cancel();
    EXPECT_THROW(service_->uploadLocalFile(source, "before", bucket(), std::nullopt, {}, before),
                 CancellationError);
    EXPECT_THROW(service_->uploadFile("bytes", "before", bucket(), std::nullopt, {}, before),
                 CancellationError);

    // Cancelled after the first part: the multipart upload is aborted.
    CancellationToken during;
    EXPECT_THROW(service_->uploadLocalFile(
                     source, "during", bucket(), std::nullopt,
                     [&](double fraction) {
                         // A report of 0.0 would come before any data has moved, so it is ignored.
                         // With two parts, cancelling at the first positive fraction leaves work
                         // outstanding to interrupt.
                         if (fraction > 0.0)
                             during.cancel();
                     },
                     during),
                 CancellationError);
    // An empty key list covers both "before" and "during". Open uploads are counted separately,
    // because parts of an unfinished multipart upload do not appear among the keys.
    EXPECT_EQ(bucket_->keys(), std::vector<std::string>{});
    EXPECT_EQ(bucket_->openUploads(), 0u);

    // A download cancelled while the body arrives leaves no file.
    service_->uploadLocalFile(source, "object", bucket(), std::nullopt);
    CancellationToken reading;
    const fs::path destination = bucket_->path("partial");
    EXPECT_THROW(service_->downloadObjectToFile(
                     "object", bucket(), std::nullopt, destination,
                     [&](double fraction) {
                         if (fraction > 0.0)
                             reading.cancel();
                     },
                     reading),
                 CancellationError);
    EXPECT_FALSE(fs::exists(destination));

    EXPECT_TRUE(telemetry.failures().empty());
}

TEST(S3ServiceUploadPlanTest, AnObjectTheProviderCannotTakeIsRefusedWithoutARequest) {
    // This provider takes no multipart uploads, so 5 GiB is its largest object. The file is sparse,
    // and the refusal comes before anything is sent to the (unreachable) endpoint.
    const TelemetryRecorder telemetry;
    ferrowyn::core::S3Credentials credentials;
    credentials.accessKeyId = "AKIDEXAMPLE";
    credentials.secretAccessKey = "secret";
    credentials.region = "us-east-1";
    credentials.endpoint = "https://eu.fastlystorage.app";
    S3Service service(credentials);

    const fs::path file = fs::temp_directory_path() / "ferrowyn-sparse-upload";
    { std::ofstream create(file, std::ios::binary | std::ios::trunc); }
    // 5368709120 is 5 * 1024 * 1024 * 1024, so the file is one byte over the limit. Resizing sets
    // the length without writing that much data.
    fs::resize_file(file, 5368709120ULL + 1);
    try {
        service.uploadLocalFile(file, "huge.bin", "bucket", std::nullopt);
        // Records the failure without returning, unlike FAIL, so the large file is still removed
        // below.
        ADD_FAILURE() << "the upload was accepted";
    } catch (const S3ServiceError& error) {
        EXPECT_EQ(error.kind(), S3ServiceError::Kind::validationError);
        EXPECT_EQ(
            error.errorDescription(),
            ferrowyn::core::S3TransferPlanner::PlanError::singlePutTooLarge(5368709120).errorDescription());
    }
    fs::remove(file);
    // A refusal made during validation is reported to the caller but not recorded as a failure.
    EXPECT_TRUE(telemetry.failures().empty());
}
