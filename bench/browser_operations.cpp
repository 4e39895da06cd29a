// Deleting a folder of many keys through the browser beside `aws s3 rm --recursive` on the same local
// moto server started here, and renaming a folder of 1,000 objects. Target: the browser's deletion in
// at most half the CLI's time.
// The browser deletes with DeleteObjects only where the connection's endpoint names its bucket; on a
// plain endpoint (as the local server's) it sends one DeleteObject per key, a few at once, as the CLI
// does. Both are measured, and the one-per-key path again against a loopback receiver 20 ms away.
// Usage: bench_browser_operations [--keys N] [--rename-keys M] [--one-by-one-only 1]
//        (defaults: 10,000 and 1,000)
#include "bench/NoSecrets.h"
#include "support/KeyFiller.h"
#include "support/LoopbackResponder.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include "app/browser/S3ViewModel.h"
#include "app/model/DataSourceSecretBackingStore.h"
#include "app/services/UserDefaults.h"
#include "app/storage/S3Service.h"
#include "core/S3Client.h"
#include "core/S3Deleter.h"
#include "s3/LoopbackClient.h"

#include <QApplication>
#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace ferrowyn;
using ferrowyn::test::S3TestServer;

namespace {

using bench::NoSecrets;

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
    bool oneByOneOnly = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--keys")
            keyCount = std::atoi(argv[i + 1]);
        else if (name == "--rename-keys")
            renameCount = std::atoi(argv[i + 1]);
        else if (name == "--one-by-one-only")
            oneByOneOnly = true;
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

    auto start = std::chrono::steady_clock::now();
    if (!oneByOneOnly) {
        std::printf("filling three buckets with %d keys each...\n", keyCount);
        std::fflush(stdout);
        const std::string browserBucket = makeBucket("bdel");
        const std::string batchBucket = makeBucket("bbat");
        const std::string cliBucket = makeBucket("cdel");
        for (const std::string& bucket : {browserBucket, batchBucket, cliBucket})
            test::KeyFiller::put(client, bucket, keysUnder("d/", keyCount), 32);

        // The listing of the folder alone, the part of a deletion spent finding its keys.
        start = std::chrono::steady_clock::now();
        std::size_t listed = 0;
        for (std::optional<std::string> token;;) {
            S3ObjectsPage page = viewModel.s3Service->listObjectsPage(cliBucket, "d/", token);
            listed += page.objects.size();
            if (!page.isTruncated)
                break;
            token = page.continuationToken;
        }
        const double listSeconds = secondsSince(start);

        // The browser's deletion of the folder in `bucket`: its time, and the keys left in the bucket.
        auto timedDelete = [&](const std::string& bucket) {
            open(bucket);
            const auto began = std::chrono::steady_clock::now();
            QCoro::waitFor(viewModel.deleteObjects({folder}));
            const double seconds = secondsSince(began);
            return std::pair(seconds,
                             viewModel.s3Service->listObjectsPage(bucket, "", std::nullopt).objects.size());
        };
        const auto [browserSeconds, left] = timedDelete(browserBucket);

        // The same through a connection whose endpoint names the bucket: DeleteObjects, 1,000 keys a request.
        const std::shared_ptr<S3Service> plainService = viewModel.s3Service;
        S3Credentials bucketCredentials = connection.credentials;
        bucketCredentials.endpoint = server->endpoint() + "/" + batchBucket;
        viewModel.s3Service = std::make_shared<S3Service>(bucketCredentials);
        const auto [batchSeconds, batchLeft] = timedDelete(batchBucket);
        viewModel.s3Service = plainService;

        start = std::chrono::steady_clock::now();
        const auto [status, output] =
            server->aws({"s3", "rm", "s3://" + cliBucket + "/d/", "--recursive", "--quiet"});
        const double cliSeconds = secondsSince(start);
        if (status != 0)
            std::fprintf(stderr, "aws s3 rm failed: %s\n", output.c_str());

        std::printf(
            "delete %d keys: aws s3 rm --recursive %.2f s; listing the folder alone %.2f s (%zu keys)\n",
            keyCount, cliSeconds, listSeconds, listed);
        std::printf(
            "  browser, plain endpoint (one DeleteObject per key): %.2f s (%zu left), ratio %.2f (target "
            "<= 0.5)\n",
            browserSeconds, left, browserSeconds / cliSeconds);
        std::printf("  browser, endpoint naming the bucket (DeleteObjects): %.2f s (%zu left), ratio %.2f\n",
                    batchSeconds, batchLeft, batchSeconds / cliSeconds);
        std::fflush(stdout);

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
    }

    // One DeleteObject per key on the local server, one at a time and eight at a time, back to back.
    constexpr int localKeys = 2000;
    for (const std::size_t inFlight : {std::size_t(1), std::size_t(8)}) {
        const std::string bucket = makeBucket("sdel");
        const std::vector<std::string> keys = keysUnder("d/", localKeys);
        test::KeyFiller::put(client, bucket, keys, 32);
        start = std::chrono::steady_clock::now();
        core::S3Deleter(client, inFlight).deleteObjects(keys, bucket, false);
        std::printf("delete %d keys one by one on the local server, %zu in flight: %.2f s\n", localKeys,
                    inFlight, secondsSince(start));
        std::fflush(stdout);
    }

    // One DeleteObject per key where every answer takes 20 ms: the requests in flight decide the time.
    constexpr int distantKeys = 200;
    for (const std::size_t inFlight : {std::size_t(1), std::size_t(8)}) {
        test::LoopbackResponder receiver;
        receiver.setDistance(std::chrono::milliseconds(20), 0);
        test::LoopbackResponder::Reply deleted;
        deleted.status = 204;
        receiver.enqueue(deleted, distantKeys);
        core::S3ClientConfiguration configuration = test::loopbackClientConfiguration(receiver);
        configuration.region = "us-east-1";
        core::S3Client distant(configuration);
        start = std::chrono::steady_clock::now();
        core::S3Deleter(distant, inFlight).deleteObjects(keysUnder("d/", distantKeys), "b", false);
        std::printf("delete %d keys one by one, 20 ms away, %zu in flight: %.2f s\n", distantKeys, inFlight,
                    secondsSince(start));
    }
    return 0;
}
