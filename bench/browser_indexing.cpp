// Indexing a large bucket through the browser, beside the AWS CLI on the same local moto server
// started here: time until the first page is on screen, keys per second for the whole index, and the
// memory it takes (a page at a time should bound it).
// Usage: bench_browser_indexing [--keys N] [--threads T]   (defaults: 100,000 keys, 32 filling threads)
#include "ListingBenchSupport.h"
#include "ViewModelBenchSupport.h"

#include "app/browser/S3ViewModel.h"
#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"
#include "app/services/UserDefaults.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

using namespace ferrowyn;
using namespace ferrowyn::bench;
using ferrowyn::test::S3TestServer;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The AWS CLI's whole listing of the bucket: its time and the keys it counted.
std::pair<double, long> cliListing(const S3TestServer& server, const std::string& bucket) {
    const auto start = std::chrono::steady_clock::now();
    const CliRun run = runCli(server, {"s3api", "list-objects-v2", "--bucket", bucket, "--query",
                                       "length(Contents)", "--output", "text"});
    if (run.status != 0)
        throw std::runtime_error("CLI listing: " + run.output);
    return {secondsSince(start), cliKeyCount(run.output)};
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    try {
        const ListingOptions options = parseListingOptions(argc, argv);
        auto server = S3TestServer::start();
        const core::S3Credentials credentials = credentialsFor(*server);
        auto service = std::make_shared<S3Service>(credentials);

        const std::string bucket = S3TestServer::uniqueBucketName("bench-index");
        fillBucket(*service, *server, bucket, options);

        // One page straight from the service: the round trip the first page on screen is measured against.
        auto start = std::chrono::steady_clock::now();
        service->listObjectsPage(bucket, "", std::nullopt);
        const double roundTrip = secondsSince(start);

        QTemporaryDir folder;
        UserDefaults defaults(folder.path() + "/browser.conf");
        CacheDataManager cache(folder.path() + "/cache");
        BenchViewModel bench =
            benchViewModel(defaults, credentials, service, bucket, [&](S3ViewModel& vm) { vm.cacheManager = &cache; });
        S3ViewModel& vm = *bench.model;
        const DataSource& dataSource = bench.connection;
        vm.backgroundActor->configureService(credentials).waitForFinished();

        const double baseline = statusMiB("VmRSS");
        const bool peakReset = resetPeakMemory();
        double firstPage = -1;
        start = std::chrono::steady_clock::now();
        QEventLoop loop;
        QObject::connect(&vm, &S3ViewModel::objectsChanged, &vm, [&] {
            if (firstPage < 0 && !vm.databasePagedObjects->empty())
                firstPage = secondsSince(start);
        });
        QObject::connect(&vm, &S3ViewModel::largeBucketChanged, &loop, [&] {
            if (!vm.isLargeBucketIndexing.get())
                loop.quit();
        });
        vm.startLargeBucketIndexing(S3BucketSummary{bucket, std::nullopt});
        if (vm.isLargeBucketIndexing.get())
            loop.exec();
        const double whole = secondsSince(start);
        const double peak = statusMiB("VmHWM");
        const auto rows = cache.objectRepository().hasValidObjects(bucket, dataSource.id).result();
        if (!vm.isLargeBucketIndexed(bucket, dataSource.id) || rows < options.keys)
            throw std::runtime_error("the index holds " + std::to_string(rows) + " rows");

        const auto [cli, viaCli] = cliListing(*server, bucket);
        if (viaCli != options.keys)
            throw std::runtime_error("the CLI listed " + std::to_string(viaCli));

        std::printf("index %d keys through the browser: first page on screen %.3f s (one list round trip "
                    "%.3f s), whole index %.2f s (%.0f keys/s)\n",
                    options.keys, firstPage, roundTrip, whole, options.keys / whole);
        if (peakReset)
            std::printf("  memory: %.1f MiB before, peak %.1f MiB while indexing (+%.1f MiB)\n", baseline,
                        peak, peak - baseline);
        std::printf("aws s3api list-objects-v2: whole bucket %.2f s (%.0f keys/s)\n", cli,
                    options.keys / cli);
        std::printf("browser index/cli listing %.2fx (above 1: the index is faster)\n", cli / whole);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_browser_indexing: %s\n", e.what());
        return 1;
    }
}
