// The versions mode of a folder of 1,000 files with 10 versions each (10,000 versions) on a local moto
// server started here, through the real view model and versions list:
//  - time from switching the mode on to the first page, and to the whole folder read and grouped
//    (every page asked for as soon as the one before is in);
//  - the first page painted after its answer arrives: the answer is held at a proxy until the clock
//    starts, then let go (goal < 300 ms);
//  - memory per version row with the whole folder loaded and every file expanded.
// Usage: bench_versions_mode [--files N] [--versions V] [--rounds R]   (defaults: 1,000, 10, 5)
#include "ListingBenchSupport.h"
#include "ViewModelBenchSupport.h"

#include "support/HoldingProxy.h"

#include "app/browser/S3ViewModel.h"
#include "app/services/UserDefaults.h"
#include "app/shell/BackgroundWork.h"
#include "app/versions/VersionBrowserModel.h"
#include "app/versions/views/VersionsListView.h"
#include "app/versions/views/VersionsOutlineModel.h"
#include "app/versions/views/VersionsOutlineView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ferrowyn;
using namespace ferrowyn::bench;
using ferrowyn::test::HoldingProxy;
using ferrowyn::test::S3TestServer;

namespace {

struct Options {
    int files = 1000;
    int versions = 10;
    int rounds = 5;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0)
            throw std::invalid_argument("bad value for " + name);
        if (name == "--files")
            o.files = value;
        else if (name == "--versions")
            o.versions = value;
        else if (name == "--rounds")
            o.rounds = value;
        else
            throw std::invalid_argument("unknown option " + name);
    }
    return o;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double heapBytes() {
    malloc_trim(0);
    return double(mallinfo2().uordblks);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Every way out of main ends the background work first (declared after the application object).
    const BackgroundWorkScope backgroundWork;
    try {
        const Options options = parse(argc, argv);
        const int total = options.files * options.versions;
        // Signatures unchecked: the server's checked mode refuses the encoded "/" of a folder prefix.
        auto server = S3TestServer::start(S3TestServer::Mode::open);
        const core::S3Credentials direct = credentialsFor(*server);
        auto filler = std::make_shared<S3Service>(direct);
        const std::string bucket = S3TestServer::uniqueBucketName("bench-versions");
        core::S3Operations(*filler->s3Client()).createBucket({bucket, server->region(), false});
        filler->setBucketVersioning(bucket, true);
        std::printf("creating %d versions of %d files...\n", total, options.files);
        std::fflush(stdout);
        std::vector<std::string> keys;
        for (int round = 0; round < options.versions; ++round)
            for (int i = 0; i < options.files; ++i) {
                char key[40];
                std::snprintf(key, sizeof key, "docs/file-%05d.txt", i);
                keys.emplace_back(key);
            }
        const auto fillStart = std::chrono::steady_clock::now();
        test::KeyFiller::put(*filler->s3Client(), bucket, keys, 16);
        std::printf("filled in %.1f s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - fillStart).count());

        // The browser reaches the server through the proxy, which holds the page answer in the paint runs.
        HoldingProxy proxy(server->endpoint());
        core::S3Credentials credentials = direct;
        credentials.endpoint = proxy.endpoint();
        auto service = std::make_shared<S3Service>(credentials);
        QTemporaryDir folder;
        UserDefaults defaults(folder.path() + "/browser.conf");
        BenchViewModel bench = benchViewModel(defaults, credentials, service, bucket);
        S3ViewModel& vm = *bench.model;
        vm.setCurrentPrefixForTesting(std::string("docs/"));
        VersionBrowserModel& browser = vm.versions();

        VersionsListView list(vm);
        list.resize(1100, 700);
        list.show();
        VersionsOutlineView* outline = list.outline();
        PaintWatch watch;
        watch.ready = [&] { return outline->model()->rowCount() > 0; };
        outline->viewport()->installEventFilter(&watch);

        // Whole folder: the first page, then each next page asked for as soon as the last is in.
        std::vector<double> firstPages, wholes, heapPerRow, rssPerRow;
        const auto loadWhole = [&](double& first, double& whole) {
            QElapsedTimer clock;
            clock.start();
            first = -1;
            vm.toggleVersionsMode();
            if (!runUntil([&] {
                    if (browser.isLoading())
                        return false;
                    if (first < 0 && browser.loadedPageCount() >= 1)
                        first = clock.nsecsElapsed() / 1e6;
                    if (browser.errorMessage())
                        throw std::runtime_error("page failed: " + *browser.errorMessage());
                    if (!browser.hasMore())
                        return browser.loadedPageCount() >= 1;
                    vm.loadMoreVersions();
                    return false;
                }, 300000))
                throw std::runtime_error("the folder never finished loading");
            whole = clock.nsecsElapsed() / 1e6;
        };
        for (int round = 0; round < options.rounds; ++round) {
            const double heapBefore = heapBytes();
            const double rssBefore = statusMiB("VmRSS");
            double first = 0, whole = 0;
            loadWhole(first, whole);
            std::size_t versions = 0;
            for (const S3ObjectVersionGroup& group : browser.groups())
                versions += group.versions.size();
            if (versions != std::size_t(total) || browser.groups().size() != std::size_t(options.files))
                throw std::runtime_error("loaded " + std::to_string(versions) + " versions in " +
                                         std::to_string(browser.groups().size()) + " groups");
            outline->expandAll();
            runUntil([] { return false; }, 200);
            heapPerRow.push_back((heapBytes() - heapBefore) / total);
            rssPerRow.push_back((statusMiB("VmRSS") - rssBefore) * 1048576.0 / total);
            firstPages.push_back(first);
            wholes.push_back(whole);
            std::printf("round %d: first page %.1f ms, whole folder %.1f ms\n", round + 1, first, whole);
            vm.toggleVersionsMode(); // off: the data go
            runUntil([] { return false; }, 100);
        }

        // One page straight from the storage service, without the browser: what the first page waits for.
        std::vector<double> roundTrips;
        for (int round = 0; round < options.rounds; ++round) {
            QElapsedTimer clock;
            clock.start();
            filler->listObjectVersionsPage(bucket, "docs/", std::nullopt, std::nullopt);
            roundTrips.push_back(clock.nsecsElapsed() / 1e6);
        }

        // First page painted after its answer arrived.
        std::vector<double> painted;
        for (int round = 0; round < options.rounds; ++round) {
            const int held = proxy.hold(HoldingProxy::bucketRequest("GET", bucket, "versions"), 1,
                                        HoldingProxy::Phase::afterServer);
            vm.toggleVersionsMode();
            if (!runUntil([&] { return proxy.heldCount(held) == 1; }, 60000))
                throw std::runtime_error("the first page never reached the proxy");
            watch.paintedAt = -1;
            watch.armed = true;
            watch.clock.start();
            proxy.release(held);
            if (!runUntil([&] { return watch.paintedAt >= 0; }, 60000))
                throw std::runtime_error("the first page was never painted");
            painted.push_back(watch.paintedAt / 1e6);
            std::printf("round %d: first page painted %.1f ms after its answer\n", round + 1, painted.back());
            runUntil([&] { return !browser.isLoading(); }, 300000);
            vm.toggleVersionsMode();
            runUntil([] { return false; }, 100);
        }

        std::printf("\nversions mode, %d files x %d versions (%d versions), local moto server, %d rounds (medians):\n",
                    options.files, options.versions, total, options.rounds);
        std::printf("  first page:                    %8.1f ms (one page straight from the service: %.1f ms)\n",
                    median(firstPages), median(roundTrips));
        std::printf("  whole folder read and grouped: %8.1f ms (%d pages)\n", median(wholes),
                    (total + 999) / 1000);
        std::printf("  first page painted after its answer: %.1f ms (goal < 300 ms; spread %.1f-%.1f)\n",
                    median(painted), *std::min_element(painted.begin(), painted.end()),
                    *std::max_element(painted.begin(), painted.end()));
        std::printf("  memory per version row (all loaded, all expanded): heap %.0f bytes, resident %.0f bytes\n",
                    median(heapPerRow), median(rssPerRow));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_versions_mode: %s\n", error.what());
        return 1;
    }
}
