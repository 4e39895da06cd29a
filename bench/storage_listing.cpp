// Listing a large bucket through the storage service, beside the AWS CLI on the same local moto server
// started here: time to the first page, time for the whole bucket and the memory it takes.
// Usage: bench_storage_listing [--keys N] [--threads T] [--rounds R]
//        (defaults: 100,000 keys, 32 filling threads, 5 rounds)
// moto bounds every figure (each page is built by Python), so the ratio matters more than the figures.
#include "ListingBenchSupport.h"
#include "SideBySide.h"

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

        double firstPage = 0;
        std::size_t firstPageCount = 0;
        firstPage = seconds(
            [&] { firstPageCount = service.listObjectsPage(bucket, "", std::nullopt).objects.size(); });
        std::printf("first page (%zu keys) through the service: %.3f s\n\n", firstPageCount, firstPage);

        const std::string cli = "/usr/bin/aws";
        const Side ours{"storage service (lister, XML codec)", [&] {
                            const std::size_t listed = service.listObjects(bucket).size();
                            check(listed == static_cast<std::size_t>(options.keys),
                                  "the service listed " + std::to_string(listed));
                        }};
        const Side peer{"aws s3api list-objects-v2 (" + commandVersion(cli) + ")", [&] {
                            // The CLI pages by itself and prints each page's count.
                            const CliRun run = runCli(*server, {"s3api", "list-objects-v2", "--bucket", bucket,
                                                                "--query", "length(Contents)", "--output", "text"});
                            check(run.status == 0, "CLI listing: " + run.output);
                            const long viaCli = cliKeyCount(run.output);
                            check(viaCli == options.keys, "the CLI listed " + std::to_string(viaCli));
                        }};
        SideBySideOptions sides;
        sides.rounds = roundsFromArguments(argc, argv);
        sides.amount = options.keys;
        sides.unit = "keys";
        printSideBySideHeader();
        printSideBySideRow(
            compareSideBySide("list " + std::to_string(options.keys) + " keys, local server", ours, peer, sides));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_storage_listing: %s\n", e.what());
        return 1;
    }
}
