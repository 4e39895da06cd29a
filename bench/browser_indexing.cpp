// Indexing a large bucket through the browser, beside the AWS CLI's whole listing on the same local moto
// server started here (through the side-by-side harness): the whole index, keys per second and the memory
// it takes (a page at a time should bound it), and the time until the first page is on screen.
// Usage: bench_browser_indexing [--keys N] [--threads T] [--rounds R]
// (defaults: 100,000 keys, 32 filling threads, 5 rounds)
#include "ListingBenchSupport.h"
#include "SideBySide.h"
#include "ViewModelBenchSupport.h"

#include "app/browser/S3ViewModel.h"
#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"
#include "app/services/UserDefaults.h"
#include "app/shell/BackgroundWork.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ferrowyn;
using namespace ferrowyn::bench;
using ferrowyn::test::S3TestServer;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Every way out of main ends the background work first (declared after the application object).
    const BackgroundWorkScope backgroundWork;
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
        BenchViewModel bench = benchViewModel(defaults, credentials, service, bucket,
                                              [&](S3ViewModel& vm) { vm.setCacheManagerForTesting(&cache); });
        S3ViewModel& vm = *bench.model;
        const DataSource& dataSource = bench.connection;
        vm.backgroundActor()->configureService(credentials).waitForFinished();

        // Each run of ours indexes the bucket afresh: the previous index and its state are dropped first.
        std::vector<double> firstPages;
        const Side ours{"browser index (view model, cache)",
                        [&] {
                            double firstPage = -1;
                            const auto start = std::chrono::steady_clock::now();
                            QEventLoop loop;
                            const auto shown =
                                QObject::connect(&vm.largeBuckets(), &LargeBucketIndexing::pageChanged, &vm,
                                                 [&](const std::vector<S3ObjectSummary>& page, std::int64_t) {
                                                     if (firstPage < 0 && !page.empty())
                                                         firstPage = secondsSince(start);
                                                 });
                            const auto ended =
                                QObject::connect(&vm.largeBuckets(), &LargeBucketIndexing::progressChanged,
                                                 &loop, [&](const LargeBucketProgress& progress) {
                                                     if (!progress.isIndexing)
                                                         loop.quit();
                                                 });
                            vm.startLargeBucketIndexing(S3BucketSummary{bucket, std::nullopt});
                            if (vm.largeBuckets().isIndexing())
                                loop.exec();
                            QObject::disconnect(shown);
                            QObject::disconnect(ended);
                            const auto rows = cache.objectRepository().hasValidObjects(bucket, dataSource.id).result();
                            if (!vm.isLargeBucketIndexed(bucket, dataSource.id) || rows < options.keys)
                                throw std::runtime_error("the index holds " + std::to_string(rows) + " rows");
                            firstPages.push_back(firstPage);
                        },
                        [&] {
                            cache.objectRepository().deleteAllObjects(bucket, dataSource.id).waitForFinished();
                            vm.setLargeBucketState(bucket, dataSource.id, LargeBucketState{});
                            vm.largeBuckets().stopPaging();
                            vm.largeBuckets().showPage({}, vm.largeBuckets().totalCount());
                        }};
        const std::string cli = "/usr/bin/aws";
        const Side peer{"aws s3api list-objects-v2 (" + commandVersion(cli) + ")", [&] {
                            const CliRun run = runCli(*server, {"s3api", "list-objects-v2", "--bucket", bucket,
                                                                "--query", "length(Contents)", "--output", "text"});
                            if (run.status != 0)
                                throw std::runtime_error("CLI listing: " + run.output);
                            if (cliKeyCount(run.output) != options.keys)
                                throw std::runtime_error("the CLI listed " + std::to_string(cliKeyCount(run.output)));
                        }};
        SideBySideOptions sides;
        sides.rounds = roundsFromArguments(argc, argv);
        sides.amount = options.keys;
        sides.unit = "keys";
        printSideBySideHeader();
        printSideBySideRow(compareSideBySide("index " + std::to_string(options.keys) + " keys, local server",
                                             ours, peer, sides));
        // Only the first run meets a bucket never indexed before: the later runs' first pages come from
        // the view model's state of the run before, so they are not a measure of a first open.
        if (!firstPages.empty())
            std::printf("\nfirst page on screen, first run: %.3f s (one list round trip %.3f s)\n", firstPages.front(),
                        roundTrip);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_browser_indexing: %s\n", e.what());
        return 1;
    }
}
