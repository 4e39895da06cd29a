// Deleting a folder of many keys through the browser beside `aws s3 rm --recursive` on the same local
// moto server started here, and renaming a folder of 1,000 objects. Target: the browser's deletion in
// at most half the CLI's time.
// Usage: bench_browser_operations [--keys N] [--rename-keys M]   (defaults: 10,000 and 1,000)
#include "support/KeyFiller.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include "app/browser/S3ViewModel.h"
#include "app/model/DataSourceSecretBackingStore.h"
#include "app/services/UserDefaults.h"
#include "app/storage/S3Service.h"
#include "core/S3Client.h"

#include <QApplication>
#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace ferrowyn;
using ferrowyn::test::S3TestServer;

namespace {

class NoSecrets : public DataSourceSecretBackingStore {
public:
    void save(const std::string&, const std::string&) override {}
    std::optional<std::string> read(const std::string&) override { return std::nullopt; }
    void remove(const std::string&) override {}
};

std::vector<std::string> keysUnder(const std::string& prefix, int count) {
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(count) + 1);
    keys.push_back(prefix);
    for (int i = 1; i < count; ++i)
        keys.push_back(prefix + "file-" + std::to_string(i) + ".bin");
    return keys;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    int keyCount = 10000;
    int renameCount = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--keys")
            keyCount = std::atoi(argv[i + 1]);
        else if (name == "--rename-keys")
            renameCount = std::atoi(argv[i + 1]);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ferrowyn::test::TempHome home;
    const auto server = S3TestServer::start(S3TestServer::Mode::open);

    DataSource connection;
    connection.id = core::Uuid::random();
    connection.name = "bench";
    connection.credentials.accessKeyId = server->accessKeyId();
    connection.credentials.secretAccessKey = server->secretAccessKey();
    connection.credentials.region = server->region();
    connection.credentials.endpoint = server->endpoint();

    UserDefaults defaults(QString::fromStdString(home.configHome()) + "/bench.conf");
    S3ViewModel::Options options;
    options.trackEvent = [](std::string_view, const AnalyticsProperties&) {};
    options.trackError = [](std::string_view, const std::exception*, const AnalyticsProperties&) {};
    options.useSystemMemoryPressureSource = false;
    options.startLaunchTask = false;
    S3ViewModel viewModel(nullptr, {}, defaults, DataSourceSecretStore(std::make_shared<NoSecrets>()),
                          options);
    viewModel.s3Service = std::make_shared<S3Service>(connection.credentials);
    viewModel.dataSources = std::vector<DataSource>{connection};
    viewModel.currentDataSource = connection;
    core::S3Client& client = *viewModel.s3Service->s3Client();

    const auto makeBucket = [&](const std::string& prefix) {
        const std::string bucket = S3TestServer::uniqueBucketName(prefix);
        server->aws({"s3api", "create-bucket", "--bucket", bucket});
        return bucket;
    };
    const auto open = [&](const std::string& bucket) {
        viewModel.selectedBucket = S3BucketSummary{bucket, std::nullopt};
        viewModel.selectedBucketDataSourceId = connection.id;
        viewModel.objects = std::vector<S3ObjectSummary>{};
    };
    S3ObjectSummary folder;
    folder.key = "d/";

    std::printf("filling two buckets with %d keys each...\n", keyCount);
    const std::string browserBucket = makeBucket("bdel");
    const std::string cliBucket = makeBucket("cdel");
    test::KeyFiller::put(client, browserBucket, keysUnder("d/", keyCount), 32);
    test::KeyFiller::put(client, cliBucket, keysUnder("d/", keyCount), 32);

    open(browserBucket);
    auto start = std::chrono::steady_clock::now();
    QCoro::waitFor(viewModel.deleteObjects({folder}));
    const double browserSeconds = secondsSince(start);
    const auto left = viewModel.s3Service->listObjectsPage(browserBucket, "", std::nullopt).objects.size();

    start = std::chrono::steady_clock::now();
    const auto [status, output] =
        server->aws({"s3", "rm", "s3://" + cliBucket + "/d/", "--recursive", "--quiet"});
    const double cliSeconds = secondsSince(start);
    if (status != 0)
        std::fprintf(stderr, "aws s3 rm failed: %s\n", output.c_str());

    std::printf("delete %d keys: browser %.2f s (%zu left), aws s3 rm --recursive %.2f s, ratio %.2f (target "
                "<= 0.5)\n",
                keyCount, browserSeconds, left, cliSeconds, browserSeconds / cliSeconds);

    const std::string renameBucket = makeBucket("bren");
    test::KeyFiller::put(client, renameBucket, keysUnder("r/", renameCount), 32);
    open(renameBucket);
    S3ObjectSummary renamed;
    renamed.key = "r/";
    start = std::chrono::steady_clock::now();
    QCoro::waitFor(viewModel.renameObject(renamed, "s"));
    const double renameSeconds = secondsSince(start);
    const auto moved = viewModel.s3Service->listObjects(renameBucket).size();
    std::printf("rename a folder of %d objects: %.2f s (%zu objects after, error: %s)\n", renameCount,
                renameSeconds, moved, viewModel.errorMessage.get().value_or("none").c_str());
    return 0;
}
