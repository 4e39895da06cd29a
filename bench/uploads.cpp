// Uploads through the browser view model (the queue the window uses) beside the AWS CLI, against the
// loopback receiver playing a distant server (20 ms per answer, bodies discarded):
//   - 1,000 files of 4 KiB from disk against `aws s3 cp --recursive` (both keep 10 in flight), with the
//     longest stall of the GUI thread's event loop during our runs;
//   - one 2 GiB file against `aws s3 cp`, with the memory growth of each side.
// Usage: bench_uploads [--rounds N] [--files N] [--big-mib N]

#include "SideBySide.h"

#include "app/browser/S3ViewModel.h"
#include "app/model/DataSourceSecretStore.h"
#include "app/services/DataSourceSecretBackingStore.h"
#include "app/services/UserDefaults.h"
#include "app/shell/BackgroundWork.h"
#include "app/storage/S3Service.h"
#include "core/S3Quirks.h"
#include "core/S3TransferPlanner.h"
#include "support/LoopbackResponder.h"
#include "support/Process.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace ferrowyn;
using ferrowyn::test::LoopbackResponder;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench_uploads: %s\n", what.c_str());
        std::exit(1);
    }
}

int intArgument(int argc, char** argv, const std::string& name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            return std::max(1, std::atoi(argv[i + 1]));
    return fallback;
}

// Secrets of the bench live in memory only.
class MemoryBackingStore : public DataSourceSecretBackingStore {
public:
    std::optional<std::string> read(const std::string& key) override {
        const auto it = values_.find(key);
        return it == values_.end() ? std::nullopt : std::optional(it->second);
    }
    void save(const std::string& key, const std::string& value) override { values_[key] = value; }
    void remove(const std::string& key) override { values_.erase(key); }

private:
    std::map<std::string, std::string> values_;
};

// The longest gap between two ticks of a 2 ms timer on the GUI thread, beyond the 2 ms: the longest
// the event loop was kept from running.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0)
                longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void start() {
        longest_ = 0;
        last_ = -1;
        clock_.start();
        timer_.start();
    }
    double stop() {
        timer_.stop();
        return std::max<double>(0, static_cast<double>(longest_) / 1e6 - 2.0);
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 longest_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    const int rounds = bench::roundsFromArguments(argc, argv, 5);
    const int fileCount = intArgument(argc, argv, "--files", 1000);
    const int bigMiB = intArgument(argc, argv, "--big-mib", 2048);

    const fs::path home = fs::temp_directory_path() / ("ferrowyn-bench-uploads-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Every way out of main ends the background work first (declared after the application object).
    const BackgroundWorkScope backgroundWork;

    // The distant server: 20 ms per answer; bodies are read and dropped.
    LoopbackResponder receiver;
    receiver.setDiscardRequestBodies(true);
    receiver.setDistance(std::chrono::milliseconds(20), 0);

    UserDefaults defaults(QString::fromStdString((home / "bench.conf").string()));
    DataSourceSecretStore secrets(std::make_shared<MemoryBackingStore>());
    S3ViewModel::Options options;
    options.trackEvent = [](std::string_view, const AnalyticsProperties&) {};
    options.trackError = [](std::string_view, const std::exception*, const AnalyticsProperties&) {};
    options.useSystemMemoryPressureSource = false;
    options.startLaunchTask = false;
    S3ViewModel viewModel(
        nullptr, [](const core::S3Credentials& c) { return std::make_shared<S3Service>(c); }, defaults, secrets,
        options);
    viewModel.setCaptureEvent([](std::string_view, const AnalyticsProperties&) {});
    DataSource connection;
    connection.id = core::Uuid::random();
    connection.name = "distant";
    connection.providerName = "Other";
    connection.credentials.accessKeyId = "AKIDEXAMPLE";
    connection.credentials.secretAccessKey = "secret";
    connection.credentials.region = "us-east-1";
    connection.credentials.endpoint = receiver.endpoint();
    viewModel.setDataSourcesForTesting(std::vector<DataSource>{connection});
    viewModel.setCurrentDataSourceForTesting(connection);
    viewModel.setS3ServiceForTesting(std::make_shared<S3Service>(connection.credentials));
    viewModel.setSelectedBucketForTesting(S3BucketSummary{"b", std::nullopt});
    viewModel.setSelectedBucketDataSourceIdForTesting(connection.id);

    // The AWS CLI's profile for the receiver.
    const std::string config = (home / "aws").string();
    std::ofstream(config + ".credentials") << "[default]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = secret\n";
    std::ofstream(config + ".config") << "[default]\nregion = us-east-1\n";
    const auto cli = [&](std::vector<std::string> arguments) {
        std::vector<std::string> command{"env", "AWS_CONFIG_FILE=" + config + ".config",
                                         "AWS_SHARED_CREDENTIALS_FILE=" + config + ".credentials", "/usr/bin/aws",
                                         "--endpoint-url", receiver.endpoint()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto [status, output] = ferrowyn::test::Process::run(command);
        check(status == 0, "aws: " + output);
    };
    StallMeter stall;
    std::vector<double> stalls; // one per run of ours, the warm-up first
    const auto ours = [&](std::vector<fs::path> urls, bool measureStall) {
        viewModel.transfers().clearUploadItems();
        viewModel.setObjectsForTesting(ObjectList());
        if (measureStall)
            stall.start();
        QCoro::waitFor(viewModel.performUploads(std::move(urls)));
        if (measureStall)
            stalls.push_back(stall.stop());
        check(!viewModel.transfers().isUploading(), "our uploads did not end");
        const auto& items = viewModel.transfers().uploadItems();
        check(viewModel.transfers().bulkUploadErrorCount() == 0 &&
                  std::none_of(items.begin(), items.end(), [](const UploadItem& item) { return item.error.has_value(); }),
              "an upload of ours failed");
    };
    // A server dates every answer; the upload queue takes a new object's date from the answer that
    // stored it.
    LoopbackResponder::Reply ok;
    ok.headers = {{"ETag", "\"e\""}, {"Date", "Sat, 19 Dec 2026 12:00:00 GMT"}};
    // What the side that ran last sent: every file once, whole (the receiver drops the bytes and keeps
    // their count). Checked before the next run is prepared and after the last, outside the timed part.
    std::size_t firstRequest = 0;
    const auto checkReceived = [&](const std::string& side, std::size_t files, std::uint64_t bytesEach) {
        const auto requests = receiver.requests();
        if (requests.size() == firstRequest)
            return; // nothing has run yet
        std::map<std::string, std::uint64_t> stored;
        std::uint64_t bytes = 0;
        for (std::size_t i = firstRequest; i < requests.size(); ++i) {
            const auto& r = requests[i];
            if (r.method != "PUT" || r.target.find(".bin") == std::string::npos)
                continue;
            stored[r.target.substr(0, r.target.find('?'))] += r.bodySize;
            bytes += r.bodySize;
        }
        check(stored.size() == files, side + " stored " + std::to_string(stored.size()) + " of " +
                                          std::to_string(files) + " files");
        check(bytes == files * bytesEach, side + " sent " + std::to_string(bytes) + " bytes, not " +
                                              std::to_string(files * bytesEach));
        for (const auto& [key, size] : stored)
            check(size == bytesEach, side + " sent " + std::to_string(size) + " bytes of " + key);
        firstRequest = requests.size();
    };

    bench::printSideBySideHeader();
    const std::string peerName = bench::commandVersion("/usr/bin/aws");

    // 1,000 files of 4 KiB from one folder.
    const fs::path small = home / "small";
    fs::create_directories(small);
    const std::string block(4096, 's');
    for (int i = 0; i < fileCount; ++i)
        std::ofstream(small / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << block;
    const auto blockSize = static_cast<std::uint64_t>(block.size());
    const auto files = static_cast<std::size_t>(fileCount);
    bench::Side oursSmall{"Ferrowyn upload queue", [&] { ours({small}, true); },
                          [&] {
                              checkReceived("the previous side", files, blockSize);
                              receiver.enqueue(ok, fileCount + 1); // the files and the folder marker
                          }};
    bench::Side peerSmall{peerName + " s3 cp --recursive",
                          [&] { cli({"s3", "cp", "--recursive", "--only-show-errors", small.string(), "s3://b/small/"}); },
                          [&] {
                              checkReceived("the previous side", files, blockSize);
                              receiver.enqueue(ok, fileCount);
                          }};
    bench::SideBySideOptions smallOptions;
    smallOptions.rounds = rounds;
    smallOptions.amount = fileCount;
    smallOptions.unit = "files";
    bench::printSideBySideRow(bench::compareSideBySide(std::to_string(fileCount) + " files of 4 KiB, distant server",
                                                       oursSmall, peerSmall, smallOptions));
    checkReceived("the last side", files, blockSize);

    // One big file, in parts.
    const fs::path big = home / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        const std::string mib(1 << 20, 'b');
        for (int i = 0; i < bigMiB; ++i)
            out.write(mib.data(), static_cast<std::streamsize>(mib.size()));
    }
    const auto size = static_cast<std::int64_t>(bigMiB) << 20;
    // `dated`: after the upload in parts, the upload queue reads the object's date with a HEAD (a server
    // dates such an object by the upload's start, not by its answer to the last request); the CLI does not.
    const auto enqueueMultipart = [&](std::int64_t parts, bool dated) {
        LoopbackResponder::Reply start;
        start.body = "<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key><UploadId>u</UploadId>"
                     "</InitiateMultipartUploadResult>";
        receiver.enqueue(start);
        receiver.enqueue(ok, static_cast<int>(parts));
        LoopbackResponder::Reply done;
        done.headers = {{"Date", "Sat, 19 Dec 2026 12:00:00 GMT"}};
        done.body = "<CompleteMultipartUploadResult><ETag>\"e-1\"</ETag></CompleteMultipartUploadResult>";
        receiver.enqueue(done);
        if (dated) {
            LoopbackResponder::Reply head;
            head.headers = {{"ETag", "\"e-1\""},
                            {"Last-Modified", "Sat, 19 Dec 2026 11:59:58 GMT"},
                            {"Content-Type", "application/octet-stream"}};
            head.contentLength = static_cast<std::uint64_t>(size);
            receiver.enqueue(head);
        }
    };
    const auto plan = core::S3TransferPlanner::planUpload(
        size, core::S3Quirks::forProvider(core::S3QuirkProvider::detect(receiver.endpoint())));
    const auto bigSize = static_cast<std::uint64_t>(size);
    bench::Side oursBig{"Ferrowyn upload queue", [&] { ours({big}, false); },
                        [&] {
                            checkReceived("the previous side", 1, bigSize);
                            enqueueMultipart(plan.multipart ? plan.partCount : 0, plan.multipart);
                        }};
    bench::Side peerBig{peerName + " s3 cp", [&] { cli({"s3", "cp", "--only-show-errors", big.string(), "s3://b/big.bin"}); },
                        [&] {
                            checkReceived("the previous side", 1, bigSize);
                            enqueueMultipart((size + (8 << 20) - 1) / (8 << 20), false);
                        }};
    bench::SideBySideOptions bigOptions;
    bigOptions.rounds = rounds;
    bigOptions.amount = static_cast<double>(size) / 1e6;
    bigOptions.unit = "MB";
    bench::printSideBySideRow(bench::compareSideBySide(std::to_string(bigMiB) + " MiB file, distant server", oursBig,
                                                       peerBig, bigOptions));
    checkReceived("the last side", 1, bigSize);
    std::printf("\nlongest stall of the GUI thread's event loop in each of our %d-file runs (warm-up first):",
                fileCount);
    for (double ms : stalls)
        std::printf(" %.1f ms", ms);
    const double timed = stalls.size() > 1 ? *std::max_element(stalls.begin() + 1, stalls.end()) : 0.0;
    std::printf("\nlongest in the timed runs: %.1f ms\n", timed);
    fs::remove_all(home);
    return 0;
}
