// Listing a large bucket through the storage service, beside the AWS CLI on the same local moto server
// started here: time to the first page, time for the whole bucket and the memory it takes.
// Usage: bench_storage_listing [--keys N] [--threads T]   (defaults: 100,000 keys, 32 filling threads)
// moto bounds every figure (each page is built by Python), so the ratio matters more than the figures.
#include "ListingBenchSupport.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

using ferrowyn::S3Service;
using ferrowyn::test::S3TestServer;
using namespace ferrowyn::bench;

namespace {

void check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what);
}

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    try {
        const ListingOptions options = parseListingOptions(argc, argv);
        auto server = S3TestServer::start();
        if (!server->isLocal())
            std::printf("note: using the configured server %s\n", server->endpoint().c_str());

        S3Service service(credentialsFor(*server));

        const std::string bucket = S3TestServer::uniqueBucketName("bench-listing");
        const double fill = seconds([&] { fillBucket(service, *server, bucket, options); });
        std::printf("  created in %.1f s (%.0f PUT/s)\n", fill, options.keys / fill);

        const double baseline = statusMiB("VmRSS");
        const bool peakReset = resetPeakMemory();
        double firstPage = 0;
        std::size_t firstPageCount = 0;
        firstPage = seconds(
            [&] { firstPageCount = service.listObjectsPage(bucket, "", std::nullopt).objects.size(); });
        std::size_t listed = 0;
        const double whole = seconds([&] { listed = service.listObjects(bucket).size(); });
        const double peak = statusMiB("VmHWM");
        check(listed == static_cast<std::size_t>(options.keys),
              "the service listed " + std::to_string(listed));

        CliRun run;
        const double cli = seconds([&] {
            // The CLI pages by itself and prints each page's count.
            run = runCli(*server, {"s3api", "list-objects-v2", "--bucket", bucket, "--query",
                                   "length(Contents)", "--output", "text"});
        });
        const long viaCli = cliKeyCount(run.output);
        check(run.status == 0, "CLI listing: " + run.output);
        check(viaCli == options.keys, "the CLI listed " + std::to_string(viaCli));

        std::printf("list %d keys through the service: first page (%zu keys) %.3f s, whole bucket %.2f s "
                    "(%.0f keys/s)\n",
                    options.keys, firstPageCount, firstPage, whole, options.keys / whole);
        if (peakReset)
            std::printf(
                "  memory: %.1f MiB before, peak %.1f MiB while listing (+%.1f MiB, %.0f bytes/key)\n",
                baseline, peak, peak - baseline, (peak - baseline) * 1048576.0 / options.keys);
        else
            std::printf("  memory: %.1f MiB before; peak not measurable here (no /proc/self/clear_refs)\n",
                        baseline);
        std::printf("aws s3api list-objects-v2:       whole bucket %.2f s (%.0f keys/s), peak %.1f MiB\n",
                    cli, options.keys / cli, run.peakMiB);
        std::printf("service/cli %.2fx (above 1: the service is faster)\n", cli / whole);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_storage_listing: %s\n", e.what());
        return 1;
    }
}
