// Deleting a folder of many keys through the browser beside `aws s3 rm --recursive`, and renaming a
// folder beside `aws s3 mv --recursive`, with Debian's AWS CLI v2 (/usr/bin/aws), on the local moto
// server started here and through a proxy in front of it that holds every request 20 ms before the
// server and its answer 20 ms after (40 ms per request: a distant server). Every row goes through the
// side-by-side harness: warm-up, alternating order, medians. The browser tries DeleteObjects (1,000 keys a
// request) on an endpoint that names no bucket, as the local server's; the row "one DeleteObject per key" is
// the way it deleted there before, 8 at a time. Usage: bench_browser_operations [--keys N] [--rename-keys M]
// [--rounds R] [--distant-only 1]
//        (defaults: 10,000 keys, 1,000 to rename, 5 rounds)
#include "bench/ListingBenchSupport.h"
#include "bench/NoSecrets.h"
#include "bench/SideBySide.h"
#include "support/HoldingProxy.h"
#include "support/KeyFiller.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include "app/browser/S3ViewModel.h"
#include "app/services/DataSourceSecretBackingStore.h"
#include "app/services/UserDefaults.h"
#include "app/shell/BackgroundWork.h"
#include "app/storage/S3Service.h"
#include "core/S3Client.h"
#include "core/S3Deleter.h"
#include "core/S3Operations.h"

#include <QApplication>
#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace ferrowyn;
using namespace ferrowyn::bench;
using ferrowyn::test::S3TestServer;

namespace {

constexpr const char* cliCommand = "/usr/bin/aws";

std::vector<std::string> keysUnder(const std::string& prefix, int count) {
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(count) + 1);
    keys.push_back(prefix);
    for (int i = 1; i < count; ++i)
        keys.push_back(prefix + "file-" + std::to_string(i) + ".bin");
    return keys;
}

void check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what);
}

// The AWS CLI against `endpoint` (the server or the proxy in front of it).
void cli(const S3TestServer& server, const std::string& endpoint, std::vector<std::string> arguments) {
    const CliRun run = runCli(server, std::move(arguments), endpoint);
    check(run.status == 0, "aws failed: " + run.output);
}

// Every key of the bucket, listed and deleted directly on the server: untimed clean-up between runs.
void emptyBucket(core::S3Client& client, const std::string& bucket) {
    core::S3Operations operations(client);
    for (;;) {
        const auto page = operations.listObjectsV2({.bucket = bucket});
        if (page.objects.empty())
            return;
        std::vector<std::string> keys;
        for (const auto& object : page.objects)
            keys.push_back(object.key);
        core::S3Deleter(client).deleteObjects(keys, bucket, true);
    }
}

std::size_t keysIn(core::S3Client& client, const std::string& bucket) {
    std::size_t count = 0;
    core::S3Operations operations(client);
    std::optional<std::string> token;
    do {
        core::ListObjectsV2Request request{.bucket = bucket};
        request.continuationToken = token;
        const auto page = operations.listObjectsV2(request);
        count += page.objects.size();
        token = page.nextContinuationToken;
    } while (token);
    return count;
}

} // namespace

int main(int argc, char** argv) {
    int keyCount = 10000;
    int renameCount = 1000;
    bool distantOnly = false;
    const int rounds = roundsFromArguments(argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--keys")
            keyCount = std::atoi(argv[i + 1]);
        else if (name == "--rename-keys")
            renameCount = std::atoi(argv[i + 1]);
        else if (name == "--distant-only")
            distantOnly = true;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Every way out of main ends the background work first (declared after the application object).
    const BackgroundWorkScope backgroundWork;
    test::TempHome home;
    try {
        const auto server = S3TestServer::start(S3TestServer::Mode::open);
        test::HoldingProxy proxy(server->endpoint());
        proxy.setDelay(std::chrono::milliseconds(20));

        DataSource connection;
        connection.id = core::Uuid::random();
        connection.name = "bench";
        connection.credentials.accessKeyId = server->accessKeyId();
        connection.credentials.secretAccessKey = server->secretAccessKey();
        connection.credentials.region = server->region();
        connection.credentials.endpoint = server->endpoint();
        S3Credentials distantCredentials = connection.credentials;
        distantCredentials.endpoint = proxy.endpoint();

        UserDefaults defaults(QString::fromStdString(home.configHome()) + "/bench.conf");
        S3ViewModel::Options options;
        options.trackEvent = [](std::string_view, const AnalyticsProperties&) {};
        options.trackError = [](std::string_view, const std::exception*, const AnalyticsProperties&) {};
        options.useSystemMemoryPressureSource = false;
        options.startLaunchTask = false;
        S3ViewModel viewModel(nullptr, {}, defaults, DataSourceSecretStore(std::make_shared<bench::NoSecrets>()),
                              options);
        const auto localService = std::make_shared<S3Service>(connection.credentials);
        const auto distantService = std::make_shared<S3Service>(distantCredentials);
        viewModel.setDataSourcesForTesting(std::vector<DataSource>{connection});
        viewModel.setCurrentDataSourceForTesting(connection);
        core::S3Client& direct = *localService->s3Client();

        const std::string bucket = S3TestServer::uniqueBucketName("bdel");
        server->aws(cliCommand, {"s3api", "create-bucket", "--bucket", bucket});
        const auto open = [&](const std::shared_ptr<S3Service>& service) {
            viewModel.setS3ServiceForTesting(service);
            viewModel.setSelectedBucketForTesting(S3BucketSummary{bucket, std::nullopt});
            viewModel.setSelectedBucketDataSourceIdForTesting(connection.id);
            viewModel.setObjectsForTesting(std::vector<S3ObjectSummary>{});
        };
        const auto refill = [&](const std::string& prefix, int count) {
            emptyBucket(direct, bucket);
            test::KeyFiller::put(direct, bucket, keysUnder(prefix, count), 32);
        };
        const auto browserDeletes = [&](const std::shared_ptr<S3Service>& service) {
            open(service);
            S3ObjectSummary folder;
            folder.key = "d/";
            QCoro::waitFor(viewModel.deleteObjects({folder}));
            check(!viewModel.errorMessage(),
                  "the browser's deletion failed: " + viewModel.errorMessage().value_or(""));
        };

        std::printf("%s; %d keys to delete, %d to rename, %d rounds\n\n", commandVersion(cliCommand).c_str(),
                    keyCount, renameCount, rounds);
        printSideBySideHeader();
        SideBySideOptions sizes;
        sizes.rounds = rounds;
        sizes.amount = keyCount;
        sizes.unit = "keys";
        const std::string peer = "aws s3 rm --recursive (" + commandVersion(cliCommand) + ")";

        for (const bool distant : {false, true}) {
            if (distant == false && distantOnly)
                continue;
            const std::string where = distant ? "40 ms per request (20 ms each way)" : "local server";
            const std::string endpoint = distant ? proxy.endpoint() : server->endpoint();
            const auto service = distant ? distantService : localService;
            const Side browser{"browser", [&] { browserDeletes(service); }, [&] { refill("d/", keyCount); }};
            const Side aws{peer,
                           [&] { cli(*server, endpoint, {"s3", "rm", "s3://" + bucket + "/d/", "--recursive", "--quiet"}); },
                           [&] { refill("d/", keyCount); }};
            printSideBySideRow(compareSideBySide("delete " + std::to_string(keyCount) + " keys, " + where,
                                                 browser, aws, sizes));
            check(keysIn(direct, bucket) == 0, "keys were left behind");
            if (distant) {
                // What each side sends, as the proxy sees it.
                const auto count = [&](const char* method) {
                    return proxy.requestCount(test::HoldingProxy::method(method));
                };
                for (const Side* side : {&browser, &aws}) {
                    side->prepare();
                    const std::size_t deletes = count("DELETE"), posts = count("POST");
                    side->run();
                    std::printf("  (%s sent %zu DeleteObject and %zu DeleteObjects requests)\n", side->name.c_str(),
                                count("DELETE") - deletes, count("POST") - posts);
                }
            }

            // The way the browser deleted on such an endpoint before: one DeleteObject per key, 8 at once.
            const Side oneByOne{"one DeleteObject per key, 8 at once",
                                [&] {
                                    core::S3Deleter(*service->s3Client(), 8)
                                        .deleteObjects(keysUnder("d/", keyCount), bucket, false);
                                },
                                [&] { refill("d/", keyCount); }};
            SideBySideOptions once = sizes;
            // At 20 ms every key is a round trip (about 25 s for 10,000, 8 at once): one run, no warm-up.
            once.rounds = distant ? 1 : rounds;
            once.warmUp = !distant;
            printSideBySideRow(compareSideBySide("delete " + std::to_string(keyCount) + " keys, " + where +
                                                     ", before",
                                                 oneByOne, aws, once));
        }

        if (!distantOnly) {
            SideBySideOptions renames;
            renames.rounds = rounds;
            renames.amount = renameCount;
            renames.unit = "keys";
            const Side browser{"browser",
                               [&] {
                                   open(localService);
                                   S3ObjectSummary folder;
                                   folder.key = "r/";
                                   QCoro::waitFor(viewModel.renameObject(folder, "s"));
                                   check(!viewModel.errorMessage(), "the browser's rename failed");
                               },
                               [&] { refill("r/", renameCount); }};
            const Side aws{"aws s3 mv --recursive (" + commandVersion(cliCommand) + ")",
                           [&] {
                               cli(*server, server->endpoint(),
                                   {"s3", "mv", "s3://" + bucket + "/r/", "s3://" + bucket + "/s/", "--recursive",
                                    "--quiet"});
                           },
                           [&] { refill("r/", renameCount); }};
            printSideBySideRow(compareSideBySide("rename a folder of " + std::to_string(renameCount) +
                                                     " objects, local server",
                                                 browser, aws, renames));
        }
        emptyBucket(direct, bucket);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_browser_operations: %s\n", e.what());
        return 1;
    }
}
