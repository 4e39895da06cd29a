// Downloads into memory and into files, against the local S3 server. The loopback responder is used
// once, for a connection dropped in the middle of a body, which no server does on demand.
#include "core/S3Downloader.h"

#include "core/S3Client.h"
#include "core/S3ClientError.h"
#include "core/S3ObjectTransferError.h"
#include "core/S3Operations.h"

#include "s3/LoopbackClient.h"
#include "support/BucketEmptying.h"
#include "support/LoopbackResponder.h"
#include "support/Process.h"
#include "support/S3TestServer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ferrowyn::core;
using ferrowyn::test::LoopbackResponder;
using ferrowyn::test::S3TestServer;
namespace fs = std::filesystem;

namespace {

// The size of the pieces in which a body is reported. The expected progress values and the call
// counts below are worked out from it.
constexpr std::size_t mebibyte = 1048576;

// Shared by the fixture and by the test that needs its own client with an extra interceptor; both
// address the bucket in the path.
S3ClientConfiguration configurationFor(const std::string& endpoint, const std::string& region,
                                       const std::string& accessKeyId, const std::string& secret) {
    S3ClientConfiguration c;
    c.region = region;
    c.endpoint = endpoint;
    c.forcePathStyle = true;
    c.credentials = std::make_shared<StaticCredentialsProvider>(AwsCredentials{accessKeyId, secret, {}, {}});
    return c;
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here. Binary mode keeps the bytes as they are.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Each byte depends on its position, the seed and its 4 KiB page. With seed 1, byte 0 is 7, byte 1
// is 38 and byte 4096 is 8, because 4096 * 31 is a multiple of 256 and just the page number adds
// one. The pattern repeats after 256 pages, which is 1 MiB; the gibibyte test therefore writes a
// number into each page.
std::string pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 31 + seed * 7 + i / 4096) & 0xFF);
    return s;
}

// Finds the temporary files of a download by their extension. It looks into the folder itself and
// not into subfolders, and throws if the folder does not exist.
std::vector<fs::path> stagingFilesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".download")
            found.push_back(entry.path());
    return found;
}

// The word struct is needed because a function has the same name. If the call fails the test is
// marked as failed and the caller goes on with a zeroed structure.
struct stat statOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// The mask cannot be read with this call without setting it, so it is set to 0 and put back at
// once. It belongs to the whole process: call this while no other thread is creating files.
mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Takes data in pieces, so a file far larger than the buffer can be hashed. Call update as often
// as needed and then hex once, since hex finishes the digest.
class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
    }
    void update(const char* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
    std::string hex() {
        // The buffer fits the longest digest the library knows; length then says how much was
        // written. For SHA-256 that is 32 bytes, giving 64 characters.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        static const char* digits = "0123456789abcdef";
        std::string text;
        for (unsigned i = 0; i < length; ++i) {
            // High half first, then the low half: the byte 0xA3 becomes "a3".
            text += digits[digest[i] >> 4];
            text += digits[digest[i] & 15];
        }
        return text;
    }

private:
    // The library's own free function is the deleter, so the context is released however the
    // object goes out of scope.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

std::string sha256OfFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(4 * mebibyte);
    Sha256 sha;
    // The last read usually comes up short and ends the loop, but its bytes still count: gcount
    // tells how many arrived. If the size is an exact multiple of the buffer, one more read adds
    // zero bytes and changes nothing.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        sha.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    return sha.hex();
}

// On Linux the value is in KiB. It is a peak that never falls while the process runs, so the
// difference of two calls tells how far the peak rose between them.
long peakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs the call and hands back a copy of the error for closer checks. If nothing is thrown, the
// test is marked as failed and the result is empty, so callers that read the error assert on it
// first. An exception of another type passes through to the test framework.
template <class Error, class F> std::optional<Error> thrown(F&& call) {
    try {
        call();
    } catch (const Error& e) {
        return e;
    }
    ADD_FAILURE() << "the call did not throw the expected error";
    return std::nullopt;
}

// Sets an environment variable for as long as it lives.
class ScopedEnvironment {
public:
    // The name is kept as a pointer and used again in the destructor, so it has to outlive the
    // object; a string literal does.
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before the variable is changed, because the pointer from getenv
        // may not survive setenv.
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was not set before is removed again rather than left empty, as programs can
    // tell the two apart.
    ~ScopedEnvironment() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

// Gives each test its own bucket and its own local folder. The tests upload with put, download
// through a fresh downloader, and then look at the file and at any staging file left beside it.
class S3DownloaderTest : public ferrowyn::test::S3ServerTest {
protected:
    void SetUp() override {
        client_ = std::make_shared<S3Client>(configurationFor(
            server().endpoint(), server().region(), server().accessKeyId(), server().secretAccessKey()));
        ops_ = std::make_unique<S3Operations>(*client_);
        bucket_ = S3TestServer::uniqueBucketName("dl");
        ops_->createBucket({bucket_, server().region(), false});
        // The unique bucket name goes into the folder name as well, so tests running side by side
        // do not share files.
        folder_ = fs::temp_directory_path() / ("s3dl-" + bucket_);
        fs::create_directories(folder_);
    }

    // A failed bucket clean-up is reported but not thrown on, so that the local folder is removed
    // in either case.
    void TearDown() override {
        try {
            ferrowyn::test::emptyBucket(*ops_, bucket_);
            ops_->deleteBucket({bucket_});
        } catch (const std::exception& e) {
            ADD_FAILURE() << "clean-up of " << bucket_ << " failed: " << e.what();
        }
        std::error_code ignored;
        // One test takes the write permission from this folder, and its contents could not be
        // removed without it. In the other tests the folder does not exist and the error is
        // ignored.
        fs::permissions(folder_ / "readonly", fs::perms::owner_all, ignored);
        fs::remove_all(folder_, ignored);
    }

    S3Downloader downloader() const { return S3Downloader(client_); }

    // Takes the content by value and moves it on, so a caller that hands over a temporary avoids a
    // copy of several megabytes.
    PutObjectResult put(const std::string& key, std::string content) {
        PutObjectRequest request;
        request.bucket = bucket_;
        request.key = key;
        request.body = std::move(content);
        return ops_->putObject(std::move(request));
    }

    // Declared before ops_, which is built from it. Members are destroyed in reverse order, so
    // ops_ goes first.
    std::shared_ptr<S3Client> client_;
    std::unique_ptr<S3Operations> ops_;
    std::string bucket_;
    fs::path folder_;
};

TEST_F(S3DownloaderTest, DownloadsObjectsAndRangesIntoMemoryWithProgressPerChunk) {
    // Three full chunks and a half one, so the last piece is shorter than the others.
    const std::string content = pattern(3 * mebibyte + mebibyte / 2, 1);
    put("photos/2024/scan.bin", content);
    put("photos/", "folder marker");
    put("empty", "");
    const double total = static_cast<double>(content.size());
    // One row for each kind of request, with the exact series of progress values it must report.
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> range;
        std::string expected;
        std::vector<double> progress;
    };
    // Progress is the share of the bytes asked for, not of the whole object. For 3.5 MiB the
    // chunks give about 0.286, 0.571 and 0.857; the last piece reports 0.99, and 1.0 follows at
    // the end. The range 1048576-3145727 includes both ends, which makes exactly two chunks: 0.5,
    // then 0.99 where the plain share would be 1. An object without bytes has no chunk and goes
    // from 0.0 straight to 1.0.
    const Case cases[] = {
        {"whole object in 1 MiB chunks",
         "photos/2024/scan.bin",
         std::nullopt,
         content,
         {0.0, mebibyte / total, 2 * mebibyte / total, 3 * mebibyte / total, 0.99, 1.0}},
        {"a range of exactly two chunks",
         "photos/2024/scan.bin",
         "bytes=1048576-3145727",
         content.substr(mebibyte, 2 * mebibyte),
         {0.0, 0.5, 0.99, 1.0}},
        {"the last ten bytes",
         "photos/2024/scan.bin",
         "bytes=-10",
         content.substr(content.size() - 10),
         {0.0, 0.99, 1.0}},
        {"a folder key, sent as given", "photos/", std::nullopt, "folder marker", {0.0, 0.99, 1.0}},
        {"a zero-byte object", "empty", std::nullopt, "", {0.0, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> progress;
        const std::string data = downloader().downloadData(c.key, bucket_, c.range, std::nullopt,
                                                           [&](double f) { progress.push_back(f); });
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data;
        // the sizes are reported instead.
        EXPECT_TRUE(data == c.expected) << "got " << data.size() << " bytes, expected " << c.expected.size();
        // Stops the test if the number of calls differs, since the loop below reads both lists by
        // index.
        ASSERT_EQ(progress.size(), c.progress.size());
        for (std::size_t i = 0; i < progress.size(); ++i)
            EXPECT_DOUBLE_EQ(progress[i], c.progress[i]) << "call " << i;
    }
}

TEST_F(S3DownloaderTest, DownloadsTheVersionAsked) {
    // Has to come before the first upload: S3 gives out version ids once versioning is enabled.
    ops_->putBucketVersioning({bucket_, {"Enabled", std::nullopt}});
    const std::optional<std::string> first = put("doc.txt", "first text").versionId;
    put("doc.txt", "second, longer text");
    // Without an id the downloads below would ask for the current version and fail in a misleading
    // way.
    ASSERT_TRUE(first);

    EXPECT_EQ(downloader().downloadData("doc.txt", bucket_, std::nullopt, first), "first text");
    // Version and range work together: bytes 0 to 4, both included, are the five letters of
    // "first" from the old text.
    EXPECT_EQ(downloader().downloadData("doc.txt", bucket_, "bytes=0-4", first), "first");
    downloader().downloadToFile("doc.txt", bucket_, first, folder_ / "old.txt");
    EXPECT_EQ(readFile(folder_ / "old.txt"), "first text");
    downloader().downloadToFile("doc.txt", bucket_, std::nullopt, folder_ / "new.txt");
    EXPECT_EQ(readFile(folder_ / "new.txt"), "second, longer text");
}

TEST_F(S3DownloaderTest, DownloadToFileCreatesOrReplacesTheDestination) {
    struct Case {
        const char* name;
        std::optional<std::string> existing;
        std::string content;
    };
    // The longer old file shows that nothing of it remains behind the new end, and the zero-byte
    // rows show that a file appears or is emptied although no chunk arrives.
    const Case cases[] = {
        {"new file, several chunks", std::nullopt, pattern(2 * mebibyte + 17, 2)},
        {"a longer file replaced by a shorter object", std::string(3 * mebibyte, 'x'), "short new content"},
        {"a file replaced by a zero-byte object", "old content", ""},
        {"a zero-byte object as a new file", std::nullopt, ""},
    };
    // The finished file must have the permissions of any newly made file, for example 0644 with a
    // mask of 022, and not the private ones of the staging file. Files written beforehand by the
    // test have the same mode, so one value serves all rows.
    const mode_t expectedMode = 0666 & ~currentUmask();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = "object-" + std::to_string(n);
        // The counter goes up here, after the key was built from it, so object-0 belongs to
        // file-0.
        const fs::path destination = folder_ / ("file-" + std::to_string(n++) + ".bin");
        put(key, c.content);
        if (c.existing)
            writeFile(destination, *c.existing);
        std::vector<double> progress;
        downloader().downloadToFile(key, bucket_, std::nullopt, destination,
                                    [&](double f) { progress.push_back(f); });
        EXPECT_TRUE(readFile(destination) == c.content);
        EXPECT_EQ(statOf(destination).st_mode & 0777, expectedMode);
        // Guards the two lines below, which read the first and last value.
        ASSERT_GE(progress.size(), 2u);
        EXPECT_EQ(progress.front(), 0.0);
        EXPECT_EQ(progress.back(), 1.0);
        EXPECT_TRUE(stagingFilesIn(folder_).empty());
    }
}

TEST_F(S3DownloaderTest, OneGibibyteObjectArrivesIntactThroughBoundedMemory) {
    // Written by the AWS CLI from a generated file in which every 4 KiB page carries its own number,
    // so a lost, doubled or reordered piece changes the digest.
    constexpr std::size_t chunks = 1024;
    const fs::path source = folder_ / "source.bin";
    std::string expectedSha;
    {
        // The block ends before the upload, which closes the stream, so the CLI finds the whole
        // file on disk.
        std::ofstream out(source, std::ios::binary);
        std::string block = pattern(mebibyte, 6);
        Sha256 sha;
        for (std::uint64_t b = 0; b < chunks; ++b) {
            // A block has 256 pages, so page 3 of block 2 gets the number 515. The first eight
            // bytes of the page are overwritten, which makes no two pages of the file alike.
            for (std::uint64_t page = 0; page < mebibyte / 4096; ++page) {
                const std::uint64_t number = b * (mebibyte / 4096) + page;
                std::memcpy(block.data() + page * 4096, &number, sizeof number);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            // Hashing the same bytes as they are written spares a second pass over the file.
            sha.update(block.data(), block.size());
        }
        expectedSha = sha.hex();
    }
    const auto [rc, output] = server().aws(
        {"s3api", "put-object", "--bucket", bucket_, "--key", "big.bin", "--body", source.string()});
    ASSERT_EQ(rc, 0) << output;
    // Removed before the download, so that source and destination do not take up 2 GiB of disk
    // together.
    fs::remove(source);

    const fs::path destination = folder_ / "big.bin";
    const long peakBefore = peakResidentKiB();
    std::size_t calls = 0;
    // Starts below zero so that the first report, 0.0, counts as rising.
    double last = -1;
    bool monotonic = true;
    downloader().downloadToFile("big.bin", bucket_, std::nullopt, destination, [&](double f) {
        // Equal values are allowed: a share held at 0.99, as in the smaller downloads, can repeat
        // over the last chunks.
        monotonic = monotonic && f >= last;
        last = f;
        ++calls;
    });
    // Taken before the file is read back, so the buffer used for hashing does not count. The limit
    // below is 128 MiB, an eighth of the object.
    const long growthKiB = peakResidentKiB() - peakBefore;

    EXPECT_EQ(fs::file_size(destination), chunks * mebibyte);
    EXPECT_EQ(sha256OfFile(destination), expectedSha);
    EXPECT_EQ(calls, chunks + 2) << "0.0, one call per 1 MiB chunk, 1.0";
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(last, 1.0);
    // The body never sits in memory: the process grew by far less than the object.
    EXPECT_LT(growthKiB, 128 * 1024) << "peak resident size grew by " << growthKiB << " KiB";
    EXPECT_TRUE(stagingFilesIn(folder_).empty());
    fs::remove(destination);
    // Listing a bucket that holds a 1 GiB object takes the local server half a minute.
    ops_->deleteObject({bucket_, "big.bin"});
}

// A rename cannot cross file systems, so a staging file in TMPDIR could not simply be moved into
// place. The test points TMPDIR at another file system and looks at the folder while the download
// is still running.
TEST_F(S3DownloaderTest, StagingFileIsPrivateAndBesideTheDestinationWhenTmpdirIsElsewhere) {
    const fs::path otherTemp = fs::path("/dev/shm") / ("ferrowyn-tmpdir-" + bucket_);
    std::error_code error;
    fs::create_directories(otherTemp, error);
    // Without a second file system the test could not tell the two places apart, so it is skipped
    // after removing what it created.
    if (error || statOf(otherTemp).st_dev == statOf(folder_).st_dev) {
        fs::remove_all(otherTemp, error);
        GTEST_SKIP() << "needs a temporary folder on another file system than " << folder_
                     << " (/dev/shm as tmpfs)";
    }
    const std::string content = pattern(3 * mebibyte, 3);
    put("report.pdf", content);
    writeFile(folder_ / "report.pdf", "previous version");
    const dev_t folderDevice = statOf(folder_).st_dev;
    bool inspected = false;
    {
        // The variable is changed in this block alone and restored at its end, also when an
        // assertion leaves the test early. folder_ was fixed in SetUp and does not move with it.
        ScopedEnvironment tmpdir("TMPDIR", otherTemp.string());
        ASSERT_EQ(fs::temp_directory_path(), otherTemp);
        downloader().downloadToFile(
            "report.pdf", bucket_, std::nullopt, folder_ / "report.pdf", [&](double f) {
                // Looks once, at the first chunk of three, when the body is incomplete and the
                // staging file must exist.
                if (inspected || f <= 0.0 || f >= 1.0)
                    return;
                inspected = true;
                const std::vector<fs::path> staging = stagingFilesIn(folder_);
                // Leaves just the callback on failure, which is enough to keep front() from being
                // called on an empty list.
                ASSERT_EQ(staging.size(), 1u);
                const struct stat st = statOf(staging.front());
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_dev, folderDevice);
                // Readable and writable by the owner alone for as long as the content is
                // incomplete.
                EXPECT_EQ(st.st_mode & 0777, 0600u);
                EXPECT_EQ(readFile(folder_ / "report.pdf"), "previous version") << "replaced before the end";
                EXPECT_TRUE(fs::is_empty(otherTemp));
            });
    }
    // Needed because the checks sit in a callback: if no report between 0 and 1 had come, they
    // would have been passed over silently.
    EXPECT_TRUE(inspected);
    EXPECT_TRUE(fs::is_empty(otherTemp)) << "something was left in TMPDIR";
    EXPECT_TRUE(stagingFilesIn(folder_).empty());
    EXPECT_TRUE(readFile(folder_ / "report.pdf") == content);
    fs::remove_all(otherTemp, error);
}

TEST_F(S3DownloaderTest, CancelledOrFailedDownloadLeavesTheDestinationAsItWas) {
    // The last half chunk is taken after the transfer has ended, where only the downloader sees a
    // cancellation.
    put("big.bin", pattern(3 * mebibyte + mebibyte / 2, 4));
    const std::string original = pattern(100000, 9);
    const fs::path destination = folder_ / "kept.bin";
    enum class Expect { cancellation, noSuchKey };
    struct Case {
        const char* name;
        std::string key;
        // An empty function means the row never cancels; the callback tests for that before
        // calling it.
        std::function<bool(double)> cancelAt;
        Expect expect;
    };
    // At 3.5 MiB the first chunk reports about 0.286 and triggers the midway row, while 0.99 comes
    // with the last half chunk. The missing key fails with the service's error, before there is
    // any body to write.
    const Case cases[] = {
        {"cancelled midway", "big.bin", [](double f) { return f > 0.0 && f < 0.99; }, Expect::cancellation},
        {"cancelled after the last chunk", "big.bin", [](double f) { return f == 0.99; },
         Expect::cancellation},
        {"missing key", "no/such/key.bin", nullptr, Expect::noSuchKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each row, so one row's damage could not be hidden or passed on.
        writeFile(destination, original);
        CancellationToken cancel;
        int callsAfterCancel = 0;
        // Cancels at the chosen point and counts the reports that come after it; there must be
        // none.
        const auto progress = [&](double f) {
            if (cancel.isCancelled())
                ++callsAfterCancel;
            else if (c.cancelAt && c.cancelAt(f))
                cancel.cancel();
        };
        const auto download = [&] {
            downloader().downloadToFile(c.key, bucket_, std::nullopt, destination, progress, cancel);
        };
        if (c.expect == Expect::cancellation) {
            thrown<CancellationError>(download);
            EXPECT_TRUE(cancel.isCancelled());
            EXPECT_EQ(callsAfterCancel, 0);
        } else {
            const auto e = thrown<S3ClientError>(download);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->kind(), S3ClientError::Kind::service);
            EXPECT_EQ(e->httpStatus(), 404);
            EXPECT_EQ(e->code(), "NoSuchKey");
        }
        EXPECT_TRUE(readFile(destination) == original);
        EXPECT_TRUE(stagingFilesIn(folder_).empty());
    }

    // The download into memory has to obey the token as well; here it is cancelled at the first
    // chunk.
    CancellationToken cancel;
    thrown<CancellationError>([&] {
        downloader().downloadData(
            "big.bin", bucket_, std::nullopt, std::nullopt,
            [&](double f) {
                if (f > 0.0)
                    cancel.cancel();
            },
            cancel);
    });
}

TEST_F(S3DownloaderTest, DestinationThatCannotBeCreatedIsCouldNotCreateFile) {
    put("a.txt", "content");
    writeFile(folder_ / "plain.txt", "a file, not a folder");
    fs::create_directories(folder_ / "adir");
    writeFile(folder_ / "adir" / "inside.txt", "kept");
    // Each row fails for another reason: a folder that is not there, a file where a folder is
    // needed, and a folder where the file should go. The caller sees the same error for all three.
    const std::pair<const char*, fs::path> cases[] = {
        {"folder does not exist", folder_ / "missing" / "a.txt"},
        {"parent is a regular file", folder_ / "plain.txt" / "a.txt"},
        {"destination is an existing folder", folder_ / "adir"},
    };
    for (const auto& [name, destination] : cases) {
        SCOPED_TRACE(name);
        const auto e = thrown<S3ObjectTransferError>(
            [&] { downloader().downloadToFile("a.txt", bucket_, std::nullopt, destination); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), S3ObjectTransferError::Kind::couldNotCreateFile);
        EXPECT_STREQ(e->what(), "Couldn't create the file.");
        // Both places are searched, since a staging file could have been left beside the folder
        // adir or inside it.
        EXPECT_TRUE(stagingFilesIn(folder_).empty());
        EXPECT_TRUE(stagingFilesIn(folder_ / "adir").empty());
    }
    // A missing parent folder must not be created as a side effect of the failed download.
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
    EXPECT_EQ(readFile(folder_ / "plain.txt"), "a file, not a folder");
    EXPECT_EQ(readFile(folder_ / "adir" / "inside.txt"), "kept");
}

TEST_F(S3DownloaderTest, FolderThatIsNotWritableIsCouldNotCreateFile) {
    put("a.txt", "content");
    const fs::path readonly = folder_ / "readonly";
    fs::create_directories(readonly);
    writeFile(readonly / "a.txt", "previous");
    // Mode 0555, set after the old file was written. That file itself stays writable for its
    // owner, so the failure comes from the folder, in which no staging file can be made.
    fs::permissions(readonly,
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    const auto download = [&] {
        downloader().downloadToFile("a.txt", bucket_, std::nullopt, readonly / "a.txt");
    };
    // Permission bits do not hold root back, so the direct check would prove nothing when the
    // tests run as root.
    if (::geteuid() != 0) {
        const auto e = thrown<S3ObjectTransferError>(download);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), S3ObjectTransferError::Kind::couldNotCreateFile);
    } else {
        // Root writes anywhere: the attempt runs in a child that gives up root first. The staging file
        // is the first thing a download creates, so the child fails before any request is sent.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group has to change first: once the process has given up root it may no longer
            // switch its group.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            // The child leaves through _exit on each path, so it neither returns into the test
            // framework nor runs the fixture's clean-up, which would delete the parent's bucket.
            // The exit code is all it passes back.
            try {
                download();
                ::_exit(1);
            } catch (const S3ObjectTransferError& e) {
                ::_exit(e.kind() == S3ObjectTransferError::Kind::couldNotCreateFile ? 0 : 2);
            } catch (...) {
                ::_exit(3);
            }
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit code to read, so this comes before the codes are
        // looked at.
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 10)
            GTEST_SKIP() << "cannot give up root privileges here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no failure, 2: another transfer error, 3: another error";
    }
    EXPECT_EQ(readFile(readonly / "a.txt"), "previous");
    EXPECT_TRUE(stagingFilesIn(readonly).empty());
}

// Sets "no body" apart from "a body of zero bytes": the same object with a plain 200 downloads
// well and reports 0.0 and 1.0, while a 204 has to be an error for memory and file alike.
TEST_F(S3DownloaderTest, ResponseWithoutBodyIsEmptyBody) {
    // No server answers GetObject without a body on demand; an interceptor turns the server's real
    // answer for a zero-byte object into "204 No Content", the one success answer that has none.
    struct NoContent : RequestInterceptor {
        void beforeDeserialization(HttpResponse& response, RequestContext& context) override {
            // Other operations keep their status, and so does a GetObject that did not answer 200.
            if (context.operation == "GetObject" && response.status == 200)
                response.status = 204;
        }
    };
    put("empty", "");
    S3ClientConfiguration configuration = configurationFor(
        server().endpoint(), server().region(), server().accessKeyId(), server().secretAccessKey());
    configuration.interceptors.push_back(std::make_shared<NoContent>());
    const S3Downloader downloader(std::make_shared<S3Client>(configuration));
    const fs::path destination = folder_ / "kept.txt";
    writeFile(destination, "kept");

    std::vector<double> progress;
    const auto record = [&](double f) { progress.push_back(f); };
    const auto toMemory = [&] {
        downloader.downloadData("empty", bucket_, std::nullopt, std::nullopt, record);
    };
    const auto toFile = [&] {
        downloader.downloadToFile("empty", bucket_, std::nullopt, destination, record);
    };
    // Both lambdas are wrapped in the same function type because the elements of the list must
    // have one type.
    for (const auto& [name, call] : {std::pair{"memory", std::function<void()>(toMemory)},
                                     std::pair{"file", std::function<void()>(toFile)}}) {
        SCOPED_TRACE(name);
        progress.clear();
        const auto e = thrown<S3ObjectTransferError>(call);
        ASSERT_TRUE(e);
        EXPECT_EQ(*e, S3ObjectTransferError::emptyBody());
        // The start is reported and nothing after it: the download must not claim to be complete.
        EXPECT_EQ(progress, std::vector<double>{0.0});
    }
    EXPECT_EQ(readFile(destination), "kept");
    EXPECT_TRUE(stagingFilesIn(folder_).empty());
}

// The receiver that plays a distant server for the benchmarks: a body it makes up as it sends, at the
// link's pace, arrives whole and in order.
TEST(S3DownloaderLoopbackTest, AGeneratedBodyOnASlowLinkArrivesWhole) {
    LoopbackResponder responder;
    responder.setDistance(std::chrono::milliseconds(0), 20'000'000);
    LoopbackResponder::Reply reply;
    // The hundred extra bytes go beyond three whole patterns, so the end of the body is checked as
    // well as the repeats.
    const std::size_t size = 3 * LoopbackResponder::pattern().size() + 100;
    reply.generatedBodySize = size;
    responder.enqueue(reply);
    S3ClientConfiguration configuration = loopbackClientConfiguration(responder);
    const S3Downloader downloader(std::make_shared<S3Client>(configuration));

    std::string expected;
    // Adds whole patterns until there are enough bytes and then cuts to the exact size, which
    // gives what the responder should have sent.
    while (expected.size() < size)
        expected += LoopbackResponder::pattern();
    expected.resize(size);
    EXPECT_EQ(downloader.downloadData("k", "photos", std::nullopt, std::nullopt, {}), expected);
}

TEST(S3DownloaderLoopbackTest, ConnectionDroppedMidBodyLeavesTheDestinationAsItWas) {
    // A server that drops the connection in the middle of a body on demand does not exist; the
    // loopback responder plays it.
    LoopbackResponder responder;
    LoopbackResponder::Reply reply;
    reply.body = pattern(3 * mebibyte, 5);
    // The connection ends after 1.5 of 3 MiB, in the middle of the second chunk.
    reply.dropAfterBodyBytes = 3 * mebibyte / 2;
    // More answers than the two downloads need. A repeated request would be served and then show
    // in the request count instead of failing for lack of an answer.
    responder.enqueue(reply, 6);
    // The number of attempts is left as configured here, unlike in a test that sets it to one, so
    // a single request for each download comes from the downloader's handling of a body already
    // begun.
    S3ClientConfiguration configuration = loopbackClientConfiguration(responder);
    const S3Downloader downloader(std::make_shared<S3Client>(configuration));
    // This test has no fixture, so it makes its own folder and removes it at the end.
    const fs::path folder = ferrowyn::test::makeTemporaryDirectory("s3dl-dropped");
    const fs::path destination = folder / "kept.bin";
    writeFile(destination, "the user's own file");

    std::vector<double> progress;
    const auto record = [&](double f) { progress.push_back(f); };
    // The same answer is downloaded into memory and into a file, and both must fail alike: with
    // the transport error, after the reports 0.0 and one third. The half chunk that also arrived
    // is not reported.
    const auto toMemory = [&] { downloader.downloadData("k", "photos", std::nullopt, std::nullopt, record); };
    const auto toFile = [&] { downloader.downloadToFile("k", "photos", std::nullopt, destination, record); };
    for (const auto& [name, call] : {std::pair{"memory", std::function<void()>(toMemory)},
                                     std::pair{"file", std::function<void()>(toFile)}}) {
        SCOPED_TRACE(name);
        progress.clear();
        const auto e = thrown<S3ClientError>(call);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), S3ClientError::Kind::transport);
        EXPECT_EQ(e->transportCode(), TransportCode::networkConnectionLost);
        // Half the body arrived: one chunk was taken, then the connection went.
        EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0 / 3.0}));
    }
    // Bytes already handed on cannot be taken back, so neither download was tried again.
    EXPECT_EQ(responder.requestCount(), 2u);
    // The old text must still be there in full, which shows that the partial body never reached
    // the destination.
    EXPECT_EQ(readFile(destination), "the user's own file");
    EXPECT_TRUE(stagingFilesIn(folder).empty());
    ferrowyn::test::removeTree(folder.string());
}
