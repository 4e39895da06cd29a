// Downloads through the browser's own path (S3ViewModel: the selection download and the bucket download
// with its zip archive) beside the AWS CLI, with bench/SideBySide.h: warm-up, alternating order,
// medians, spread and memory growth.
//
// 1. A folder of 1,000 files of 4 KiB from the loopback receiver playing a distant server (20 ms per
//    answer), ours beside `aws s3 cp --recursive`.
// 2. One large file (default 1 GiB) from the local S3 server, ours beside `aws s3 cp`. The receiver
//    cannot play this one: the CLI fetches a large file in ranges, which the receiver does not answer;
//    and the local server reads the whole object for every range, so the CLI is set to one GET.
// 3. A bucket of 1,000 files of 4 KiB as one zip archive from the distant receiver, with the
//    archiver's share: the archiver alone on the same 1,000 staged files.
//
// After every run of either side, outside the timed part, the result is read back: every file once under
// its name with the bytes the server sent, the large file block by block, each archive entry by entry.
//
// Usage: bench_downloads [--rounds N] [--files N] [--big-mib M]
#include "app/browser/S3ViewModel.h"
#include "app/services/DataSourceSecretBackingStore.h"
#include "app/services/UserDefaults.h"
#include "app/shell/BackgroundWork.h"
#include "app/storage/S3Service.h"
#include "app/transfers/ZipArchiver.h"
#include "bench/SideBySide.h"
#include "browser/ViewModelTestSupport.h"
#include "core/S3Client.h"
#include "core/S3Operations.h"
#include "support/LoopbackResponder.h"
#include "support/Process.h"
#include "support/S3TestCredentials.h"
#include "support/S3TestServer.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <zip.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>

using namespace ferrowyn;
using ferrowyn::test::LoopbackResponder;
using ferrowyn::test::Process;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds latency{20};
constexpr std::uint64_t linkBytesPerSecond = 50'000'000;
constexpr std::size_t smallSize = 4096;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::cerr << "bench_downloads: " << what << std::endl;
        std::exit(1);
    }
}

std::string keyOf(std::size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "f/%05zu.txt", i);
    return name;
}

std::string listingXml(std::size_t files) {
    std::string xml = "<ListBucketResult><Name>b</Name><Prefix></Prefix><KeyCount>" + std::to_string(files) +
                      "</KeyCount><MaxKeys>1000</MaxKeys><IsTruncated>false</IsTruncated>";
    for (std::size_t i = 0; i < files; ++i)
        xml += "<Contents><Key>" + keyOf(i) +
               "</Key><LastModified>2024-01-01T00:00:00.000Z</LastModified><ETag>\"e\"</ETag><Size>" +
               std::to_string(smallSize) + "</Size><StorageClass>STANDARD</StorageClass></Contents>";
    return xml + "</ListBucketResult>";
}

LoopbackResponder::Reply objectReply() {
    LoopbackResponder::Reply object;
    object.headers = {{"Content-Type", "text/plain"},
                      {"ETag", "\"e\""},
                      {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}};
    object.generatedBodySize = smallSize;
    return object;
}

LoopbackResponder::Reply listingReply(std::size_t files) {
    LoopbackResponder::Reply reply;
    reply.headers = {{"Content-Type", "application/xml"}};
    reply.body = listingXml(files);
    return reply;
}

struct Options {
    int rounds = 5;
    std::size_t files = 1000;
    std::uint64_t bigMiB = 1024;
};

Options parse(int argc, char** argv) {
    Options o;
    o.rounds = bench::roundsFromArguments(argc, argv, 5);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--files")
            o.files = static_cast<std::size_t>(std::atol(argv[i + 1]));
        else if (name == "--big-mib")
            o.bigMiB = static_cast<std::uint64_t>(std::atoll(argv[i + 1]));
    }
    return o;
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Read back after a run, outside the timed part: every file of the folder once, under its own name,
// with the bytes the receiver sent for it.
void checkFolder(const fs::path& folder, std::size_t files, const std::string& who) {
    const std::string expected = LoopbackResponder::pattern().substr(0, smallSize);
    std::map<std::string, std::size_t> seen;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = entry.path().filename().string();
        ++seen[name];
        check(readFile(entry.path()) == expected,
              who + ": the bytes of " + entry.path().string() + " differ");
    }
    check(seen.size() == files, who + ": " + std::to_string(seen.size()) + " of " + std::to_string(files) +
                                    " files were downloaded");
    for (std::size_t i = 0; i < files; ++i) {
        const std::string name = fs::path(keyOf(i)).filename().string();
        check(seen[name] == 1,
              who + ": " + name + " was downloaded " + std::to_string(seen[name]) + " times");
    }
}

// The archive holds every file of the bucket once, each with the bytes the receiver sent for it.
void checkArchive(const fs::path& path, std::size_t files, const std::string& who) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    check(archive != nullptr,
          who + ": the archive does not open (libzip error " + std::to_string(error) + ")");
    const std::string expected = LoopbackResponder::pattern().substr(0, smallSize);
    std::map<std::string, int> seen;
    std::string read(smallSize + 1, '\0');
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (name.ends_with('/'))
            continue;
        ++seen[fs::path(name).filename().string()];
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        check(file != nullptr, who + ": " + name + " does not open in the archive");
        zip_int64_t got = 0;
        for (zip_int64_t n; (n = zip_fread(file, read.data() + got, read.size() - got)) > 0;)
            got += n;
        zip_fclose(file);
        check(std::string_view(read.data(), static_cast<std::size_t>(got)) == expected,
              who + ": the bytes of " + name + " differ");
    }
    zip_close(archive);
    check(seen.size() == files, who + ": the archive holds " + std::to_string(seen.size()) + " of " +
                                    std::to_string(files) + " files");
    for (const auto& [name, times] : seen)
        check(times == 1, who + ": " + name + " is in the archive " + std::to_string(times) + " times");
}

// The large file's bytes: every MiB is the same block.
std::string largeFileBlock() {
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131 + 7);
    return block;
}

void checkLargeFile(const fs::path& path, std::uint64_t mib, const std::string& who) {
    check(fs::exists(path) && fs::file_size(path) == mib << 20, who + ": the download is incomplete");
    const std::string block = largeFileBlock();
    std::ifstream in(path, std::ios::binary);
    std::string read(block.size(), '\0');
    for (std::uint64_t i = 0; i < mib; ++i) {
        in.read(read.data(), static_cast<std::streamsize>(read.size()));
        check(in.gcount() == static_cast<std::streamsize>(read.size()) && read == block,
              who + ": MiB " + std::to_string(i) + " of the download differs");
    }
}

S3ViewModel::Options quietOptions() {
    S3ViewModel::Options options;
    options.trackEvent = [](std::string_view, const AnalyticsProperties&) {};
    options.trackError = [](std::string_view, const std::exception*, const AnalyticsProperties&) {};
    options.startLaunchTask = false; // no bucket list: the receiver answers only what the bench asks
    return options;
}

// A view model connected to `endpoint`, downloading into `folder` without asking.
struct Browser {
    Browser(const std::string& endpoint, const std::string& accessKey, const std::string& secret,
            const fs::path& configFile)
        : defaults(QString::fromStdString(configFile.string())),
          model(
              nullptr, [](const core::S3Credentials& c) { return std::make_shared<S3Service>(c); }, defaults,
              DataSourceSecretStore(std::make_shared<test::MemorySecretBackingStore>()), quietOptions()) {
        core::S3Credentials credentials;
        credentials.accessKeyId = accessKey;
        credentials.secretAccessKey = secret;
        credentials.region = "us-east-1";
        credentials.endpoint = endpoint;
        DataSource source;
        source.id = core::Uuid::random();
        source.name = "bench";
        source.providerName = "Other";
        source.credentials = credentials;
        model.setDataSourcesForTesting(std::vector<DataSource>{source});
        model.setCurrentDataSourceForTesting(source);
        model.setCredentialsForTesting(credentials);
        model.setS3ServiceForTesting(std::make_shared<S3Service>(credentials));
        model.setCaptureEvent([](std::string_view, const AnalyticsProperties&) {});
    }
    UserDefaults defaults;
    S3ViewModel model;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir temp;
    check(temp.isValid(), "no temporary folder");
    const fs::path root = temp.path().toStdString();
    // Our default download folder is $HOME/Downloads.
    qputenv("HOME", QByteArray::fromStdString(root.string()));
    fs::create_directories(root / "Downloads");
    QApplication app(argc, argv);
    // Every way out of main ends the background work first (declared after the application object).
    const BackgroundWorkScope backgroundWork;
    const Options options = parse(argc, argv);
    const std::string cli = "/usr/bin/aws";
    const std::string cliName = "aws " + bench::commandVersion(cli);

    const fs::path awsConfig = root / "aws";
    std::ofstream(awsConfig.string() + ".credentials")
        << "[default]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = secret\n";
    std::ofstream(awsConfig.string() + ".config") << "[default]\nregion = us-east-1\n";
    // For the large file the CLI fetches it in one GET as ours does: the local server reads the whole
    // object again for every range, which would measure the server instead of the clients.
    std::ofstream(awsConfig.string() + ".whole")
        << "[default]\nregion = us-east-1\ns3 =\n    multipart_threshold = 8GB\n";
    const auto runCli = [&](const std::string& endpoint, std::vector<std::string> arguments,
                            const std::string& config = ".config") {
        std::vector<std::string> command{"env",
                                         "AWS_CONFIG_FILE=" + awsConfig.string() + config,
                                         "AWS_SHARED_CREDENTIALS_FILE=" + awsConfig.string() + ".credentials",
                                         cli,
                                         "--endpoint-url",
                                         endpoint};
        command.insert(command.end(), arguments.begin(), arguments.end());
        command.push_back("--only-show-errors");
        auto [status, output] = Process::run(command);
        check(status == 0, "aws: " + output);
    };

    bench::printSideBySideHeader();
    std::vector<bench::SideBySideResult> rows;

    // 1. A folder of small files from the distant receiver.
    {
        LoopbackResponder receiver;
        receiver.setDistance(latency, linkBytesPerSecond);
        Browser browser(receiver.endpoint(), "AKIDEXAMPLE", "secret", root / "folder.conf");
        std::vector<S3ObjectSummary> listing{S3ObjectSummary{"f/", 0}};
        for (std::size_t i = 0; i < options.files; ++i)
            listing.push_back(S3ObjectSummary{keyOf(i), static_cast<std::int64_t>(smallSize)});
        browser.model.setSelectedBucketForTesting(S3BucketSummary{"b", std::nullopt});
        browser.model.setObjectsForTesting(listing);
        const fs::path oursOut = root / "Downloads";
        const fs::path cliOut = root / "cli-folder";
        bench::Side ours{"ours (10 in flight)",
                         [&] {
                             QCoro::waitFor(browser.model.downloadObjects({S3ObjectSummary{"f/", 0}},
                                                                          std::nullopt, std::nullopt));
                         },
                         [&] {
                             fs::remove_all(oursOut);
                             fs::create_directories(oursOut);
                             receiver.enqueue(objectReply(), static_cast<int>(options.files));
                         },
                         [&] { checkFolder(oursOut, options.files, "our folder download"); }};
        bench::Side peer{
            cliName + " cp --recursive",
            [&] {
                runCli(receiver.endpoint(), {"s3", "cp", "--recursive", "s3://b/f/", cliOut.string()});
            },
            [&] {
                fs::remove_all(cliOut);
                receiver.enqueue(listingReply(options.files));
                receiver.enqueue(objectReply(), static_cast<int>(options.files));
            },
            [&] { checkFolder(cliOut, options.files, "the CLI's folder download"); }};
        rows.push_back(bench::compareSideBySide(
            "folder of " + std::to_string(options.files) + " x 4 KiB, distant server (20 ms per answer)",
            ours, peer, {options.rounds, true, static_cast<double>(options.files), "files"}));
        bench::printSideBySideRow(rows.back());
    }

    // 2. One large file from the local S3 server.
    if (options.bigMiB > 0) {
        auto server = test::S3TestServer::start(test::S3TestServer::Mode::open);
        const core::S3Credentials credentials = test::credentialsFor(*server);
        const std::string bucket = test::S3TestServer::uniqueBucketName("bench-dl");
        check(server->aws({"s3api", "create-bucket", "--bucket", bucket}).first == 0, "create bucket");
        const fs::path source = root / "big.bin";
        {
            std::ofstream out(source, std::ios::binary);
            const std::string block = largeFileBlock();
            for (std::uint64_t i = 0; i < options.bigMiB; ++i)
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        check(server->aws({"s3", "cp", "--only-show-errors", source.string(), "s3://" + bucket + "/big.bin"})
                      .first == 0,
              "upload the large file");
        fs::remove(source);
        Browser browser(server->endpoint(), server->accessKeyId(), server->secretAccessKey(),
                        root / "big.conf");
        browser.model.setSelectedBucketForTesting(S3BucketSummary{bucket, std::nullopt});
        const S3ObjectSummary big{"big.bin", static_cast<std::int64_t>(options.bigMiB << 20)};
        browser.model.setObjectsForTesting(std::vector<S3ObjectSummary>{big});
        const fs::path oursFile = root / "Downloads" / "big.bin";
        const fs::path cliFile = root / "cli-big.bin";
        bench::Side ours{
            "ours", [&] { QCoro::waitFor(browser.model.downloadObjects({big}, std::nullopt, std::nullopt)); },
            [&] { fs::remove(oursFile); }, [&] { checkLargeFile(oursFile, options.bigMiB, "our download"); }};
        bench::Side peer{cliName + " cp (one GET)",
                         [&] {
                             runCli(server->endpoint(),
                                    {"s3", "cp", "s3://" + bucket + "/big.bin", cliFile.string()}, ".whole");
                         },
                         [&] { fs::remove(cliFile); },
                         [&] { checkLargeFile(cliFile, options.bigMiB, "the CLI's download"); }};
        // The tree's memory includes the local server, which is this process's child: our own peak is
        // printed apart.
        const long peakBefore = peakResidentKiB();
        rows.push_back(bench::compareSideBySide(
            "one file of " + std::to_string(options.bigMiB) + " MiB, local S3 server", ours, peer,
            {options.rounds, true, static_cast<double>(options.bigMiB << 20) / 1e6, "MB"}));
        bench::printSideBySideRow(rows.back());
        std::printf("\n(the large file's memory column counts the local server; this process's own peak grew "
                    "by %.1f MiB)\n\n",
                    (peakResidentKiB() - peakBefore) / 1024.0);
        fs::remove(oursFile);
        fs::remove(cliFile);
    }

    // 3. A bucket as one zip archive from the distant receiver, and the archiver alone.
    {
        LoopbackResponder receiver;
        receiver.setDistance(latency, linkBytesPerSecond);
        Browser browser(receiver.endpoint(), "AKIDEXAMPLE", "secret", root / "zip.conf");
        const fs::path zip = root / "Downloads" / "b.zip";
        double bucketSeconds = 0;
        bench::Side ours{
            "ours: bucket as zip",
            [&] {
                const auto start = std::chrono::steady_clock::now();
                QCoro::waitFor(browser.model.performBucketDownload(S3BucketSummary{"b", std::nullopt}, true));
                bucketSeconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            },
            [&] {
                fs::remove(zip);
                receiver.enqueue(listingReply(options.files));
                receiver.enqueue(objectReply(), static_cast<int>(options.files));
            },
            [&] { checkArchive(zip, options.files, "our bucket archive"); }};
        // The archiver alone on the same files, staged as the bucket download stages them.
        const fs::path staged = root / "staged" / "b";
        for (std::size_t i = 0; i < options.files; ++i) {
            fs::create_directories((staged / keyOf(i)).parent_path());
            std::ofstream(staged / keyOf(i), std::ios::binary) << LoopbackResponder::pattern().substr(
                0, std::min(smallSize, LoopbackResponder::pattern().size()));
        }
        bench::Side archiver{
            "the archiver alone on the staged files",
            [&] {
                ZipProcessHolder holder;
                createZipArchive(staged, root / "staged" / "archive.zip", holder, root / "alone.zip");
            },
            [&] { fs::remove(root / "alone.zip"); },
            [&] { checkArchive(root / "alone.zip", options.files, "the archiver's archive"); }};
        rows.push_back(
            bench::compareSideBySide("bucket of " + std::to_string(options.files) +
                                         " x 4 KiB as zip, distant server; peer: its archiver share",
                                     ours, archiver, {options.rounds, true}));
        bench::printSideBySideRow(rows.back());
        const auto& r = rows.back();
        std::printf("\narchiver share of the bucket zip: %.1f%% (%.3f s of %.3f s, medians)\n",
                    100.0 * r.peer.medianSeconds / r.ours.medianSeconds, r.peer.medianSeconds,
                    r.ours.medianSeconds);
    }
    return 0;
}
