// Moving a folder of 1,000 objects of 4 KiB inside one bucket: the journaled move engine (plan, backups,
// guarded copies that carry what each source has, verification, guarded deletes, journal) beside
// `aws s3 mv --recursive` between the same prefixes, and the folder rename as the rename sheet runs it
// (the view model's renameObject, which goes through the same engine) beside the same command, on the
// local server and through a proxy that holds every request 20 ms before the server and its answer
// 20 ms after it: 40 ms per request, a distant server. Half the names are ASCII, half are not (accented
// Latin, Japanese, Greek). After every run of either side, outside the timed part, the result is read
// back: every destination's bytes against its file, and no source left. Side by side: warm-up,
// alternating order, medians. Also the journal's saves and bytes per object (bench_move_journal times
// the journal alone, up to 100,000 objects), the requests per object and the time of each phase of one
// move.
//
// With --owner-enforced 1 the bucket enforces its owner's ownership (the default of new Amazon S3
// buckets): it keeps no access lists, so no copy reads one.
//
// Usage: bench_move_folder [--objects N] [--rounds R] [--distant-only 1] [--owner-enforced 1]

#include "NoSecrets.h"
#include "SideBySide.h"

#include "app/browser/S3ViewModel.h"
#include "app/move/S3MoveCoordinator.h"
#include "app/move/S3MoveJournalStore.h"
#include "app/services/UserDefaults.h"
#include "app/shell/BackgroundWork.h"
#include "app/storage/S3MovePlan.h"
#include "app/storage/S3Service.h"
#include "core/S3Copier.h"
#include "support/HoldingProxy.h"
#include "support/Process.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace ferrowyn;
using ferrowyn::test::HoldingProxy;
using ferrowyn::test::Process;
using ferrowyn::test::S3TestServer;

namespace {

core::S3Credentials credentialsAt(const S3TestServer& server, const std::string& endpoint) {
    core::S3Credentials credentials;
    credentials.accessKeyId = server.accessKeyId();
    credentials.secretAccessKey = server.secretAccessKey();
    credentials.region = server.region();
    credentials.endpoint = endpoint;
    return credentials;
}

std::pair<int, std::string> awsAt(const S3TestServer& server, const std::string& endpoint,
                                  std::vector<std::string> arguments) {
    std::vector<std::string> argv = {"/usr/bin/aws", "--endpoint-url", endpoint, "--region", server.region()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process::Options options;
    options.environment = {{"AWS_ACCESS_KEY_ID", server.accessKeyId()},
                           {"AWS_SECRET_ACCESS_KEY", server.secretAccessKey()},
                           {"AWS_DEFAULT_REGION", server.region()},
                           {"AWS_PAGER", ""}};
    options.unsetEnvironment = {"AWS_SESSION_TOKEN", "AWS_PROFILE"};
    return Process::run(std::move(argv), options);
}

void require(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    int objects = 1000;
    bool distantOnly = false;
    bool ownerEnforced = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--objects")
            objects = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--distant-only")
            distantOnly = std::atoi(argv[i + 1]) != 0;
        if (std::string(argv[i]) == "--owner-enforced")
            ownerEnforced = std::atoi(argv[i + 1]) != 0;
    }
    const int rounds = bench::roundsFromArguments(argc, argv, 3);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ferrowyn::test::TempHome home;
    const auto server = S3TestServer::start(S3TestServer::Mode::open);
    HoldingProxy distant(server->endpoint());
    // Held before the server and again after it: twice this per request.
    const int delayEachWay = 20;
    distant.setDelay(std::chrono::milliseconds(delayEachWay));
    const std::string distantLabel = std::to_string(2 * delayEachWay) + " ms per request (" +
                                     std::to_string(delayEachWay) + " ms before the server and " +
                                     std::to_string(delayEachWay) + " ms after)";

    // 1,000 files of 4 KiB, uploaded before every run (untimed).
    const std::string folder = ferrowyn::test::makeTemporaryDirectory("ferrowyn-move-bench");
    const std::string source = folder + "/src";
    std::filesystem::create_directories(source);
    // Half ASCII, half not; each name's bytes differ from its neighbours', so a wrong copy shows.
    const char* const stems[] = {"item-", "café-", "データ-", "Ελληνικά-"};
    std::vector<std::string> names;
    for (int i = 0; i < objects; ++i) {
        const std::string stem = i % 2 == 0 ? stems[0] : stems[1 + (i / 2) % 3];
        names.push_back(stem + std::to_string(10000 + i) + ".bin");
        std::ofstream file(source + "/" + names.back(), std::ios::binary);
        file << std::to_string(i) << std::string(4096, static_cast<char>('a' + i % 26));
    }
    const std::string bucket = S3TestServer::uniqueBucketName("bmove");
    require(server->aws({"s3api", "create-bucket", "--bucket", bucket}).first == 0, "create-bucket failed");
    if (ownerEnforced)
        require(server->aws({"s3api", "put-bucket-ownership-controls", "--bucket", bucket,
                             "--ownership-controls", "Rules=[{ObjectOwnership=BucketOwnerEnforced}]"})
                        .first == 0,
                "put-bucket-ownership-controls failed");
    std::printf("bucket: %s\n", ownerEnforced ? "its owner enforces ownership (no access lists)"
                                              : "objects owned by their writer (access lists kept)");
    const auto refill = [&] {
        require(server->aws({"s3", "rm", "s3://" + bucket + "/", "--recursive", "--quiet"}).first == 0, "rm failed");
        require(server->aws({"s3", "cp", source, "s3://" + bucket + "/src/", "--recursive", "--quiet"}).first == 0,
                "upload failed");
    };
    // Untimed, after each run: no source is left, and every destination holds its file's bytes, as the
    // command-line tool reads them back.
    const std::string readBack = folder + "/read-back";
    const auto readFile = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto check = [&] {
        const auto [listed, left] = server->aws({"s3api", "list-objects-v2", "--bucket", bucket, "--prefix",
                                                 "src/", "--query", "length(Contents || `[]`)"});
        require(listed == 0 && std::atoi(left.c_str()) == 0, "sources are left: " + left);
        ferrowyn::test::removeTree(readBack);
        const auto [copied, out] =
            server->aws({"s3", "cp", "s3://" + bucket + "/dst/", readBack, "--recursive", "--only-show-errors"});
        require(copied == 0, "reading the destination back failed (status " + std::to_string(copied) + "): " + out);
        // The engine moves the folder into dst/ (dst/src/...), the rename and the command-line tool
        // onto it (dst/...): each object is found by its name.
        std::map<std::string, std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(readBack))
            if (entry.is_regular_file())
                found[entry.path().filename().string()] = entry.path().string();
        require(found.size() == names.size(), "the destination holds " + std::to_string(found.size()) +
                                                  " objects, not " + std::to_string(names.size()));
        for (const std::string& name : names) {
            const auto it = found.find(name);
            require(it != found.end() && readFile(it->second) == readFile(source + "/" + name),
                    "the destination's bytes differ: " + name);
        }
    };

    const std::string journalFolder = folder + "/journal";
    std::atomic<int> saves{0};
    std::uint64_t journalBytes = 0;
    // Requests that reached the distant proxy, per side, and the runs they came from.
    const auto anyRequest = [](const HoldingProxy::Seen&) { return true; };
    std::size_t oursRequests = 0, oursRuns = 0, cliRequests = 0, cliRuns = 0;
    const auto counted = [&](const std::string& endpoint, std::size_t& requests, std::size_t& runs,
                             const std::function<void()>& body) {
        const bool far = endpoint == distant.endpoint();
        const std::size_t before = far ? distant.requestCount(anyRequest) : 0;
        body();
        if (far) {
            requests += distant.requestCount(anyRequest) - before;
            ++runs;
        }
    };
    // Seconds from the start of the move to the first report of each phase, of the last move run.
    std::map<std::string, double> phaseStarts;
    std::vector<std::string> phaseOrder;
    const auto oursAt = [&](const std::string& endpoint) {
        return [&, endpoint] { counted(endpoint, oursRequests, oursRuns, [&] {
            const auto started = std::chrono::steady_clock::now();
            phaseStarts.clear();
            phaseOrder.clear();
            const auto mark = [&](const std::string& phase) {
                if (phaseStarts.count(phase))
                    return;
                phaseOrder.push_back(phase);
                phaseStarts[phase] =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            };
            const auto service = std::make_shared<S3Service>(credentialsAt(*server, endpoint));
            const auto journal = std::make_shared<S3MoveJournalStore>(journalFolder);
            journal->setSaveObserver([&](S3MoveJournalStore::SaveStage stage) {
                if (stage == S3MoveJournalStore::SaveStage::durable)
                    ++saves;
            });
            const S3MovePlan plan = prepareMovePlan({{"src/", 0, std::nullopt, true}}, bucket, "dst/", "/", *service,
                                                    core::Uuid::random());
            mark("plan");
            S3MoveCoordinator(service, journal).start(plan, core::Uuid::random(), [&](S3MovePhase phase, int, int) {
                mark(std::string(toString(phase)));
            });
            mark("end");
            journalBytes = journal->bytesWritten();
        }); };
    };
    const auto cliAt = [&](const std::string& endpoint) {
        return [&, endpoint] { counted(endpoint, cliRequests, cliRuns, [&] {
            const auto [status, out] = awsAt(*server, endpoint,
                                             {"s3", "mv", "s3://" + bucket + "/src/", "s3://" + bucket + "/dst/",
                                              "--recursive", "--quiet"});
            require(status == 0, "aws s3 mv failed: " + out);
        }); };
    };

    // The rename sheet's path: the view model of a connection to the server (or the proxy), the bucket
    // open, renameObject on the folder.
    UserDefaults defaults(QString::fromStdString(home.configHome()) + "/bench.conf");
    S3ViewModel::Options viewOptions;
    viewOptions.trackEvent = [](std::string_view, const AnalyticsProperties&) {};
    viewOptions.trackError = [](std::string_view, const std::exception*, const AnalyticsProperties&) {};
    viewOptions.useSystemMemoryPressureSource = false;
    viewOptions.startLaunchTask = false;
    S3ViewModel viewModel(nullptr, {}, defaults, DataSourceSecretStore(std::make_shared<bench::NoSecrets>()),
                          viewOptions);
    viewModel.setMoveJournalFolderForTesting(journalFolder);
    // Every way out of main ends the background work before the view model and the services go.
    const BackgroundWorkScope backgroundWork;
    DataSource connection;
    connection.id = core::Uuid::random();
    connection.name = "bench";
    connection.credentials = credentialsAt(*server, server->endpoint());
    viewModel.setDataSourcesForTesting(std::vector<DataSource>{connection});
    viewModel.setCurrentDataSourceForTesting(connection);
    std::map<std::string, std::shared_ptr<S3Service>> renameServices;
    std::size_t renameRequests = 0, renameRuns = 0;
    const auto renameAt = [&](const std::string& endpoint) {
        return [&, endpoint] { counted(endpoint, renameRequests, renameRuns, [&] {
            auto& service = renameServices[endpoint];
            if (!service)
                service = std::make_shared<S3Service>(credentialsAt(*server, endpoint));
            viewModel.setS3ServiceForTesting(service);
            viewModel.setSelectedBucketForTesting(S3BucketSummary{bucket, std::nullopt});
            viewModel.setSelectedBucketDataSourceIdForTesting(connection.id);
            viewModel.setObjectsForTesting(std::vector<S3ObjectSummary>{});
            viewModel.setErrorMessageForTesting(std::nullopt);
            S3ObjectSummary folderObject;
            folderObject.key = "src/";
            QCoro::waitFor(viewModel.renameObject(folderObject, "dst"));
            require(!viewModel.errorMessage(), "the rename failed: " + viewModel.errorMessage().value_or(""));
        }); };
    };

    const std::string cli = bench::commandVersion("/usr/bin/aws");
    bench::SideBySideOptions options;
    options.rounds = rounds;
    options.amount = objects;
    options.unit = "objects";
    bench::printSideBySideHeader();
    const std::string measure =
        "move a folder of " + std::to_string(objects) + " objects of 4 KiB, half with non-ASCII names";
    const std::string renameMeasure =
        "rename a folder of " + std::to_string(objects) + " objects of 4 KiB, half with non-ASCII names";
    const auto printPhases = [&](const char* where) {
        std::printf("  phases of the last move %s:", where);
        for (std::size_t i = 0; i + 1 < phaseOrder.size(); ++i)
            std::printf(" %s %.2f s,", phaseOrder[i].c_str(),
                        phaseStarts[phaseOrder[i + 1]] - phaseStarts[phaseOrder[i]]);
        std::printf(" in all %.2f s\n", phaseStarts["end"]);
    };
    bench::SideBySideOptions localOptions = options;
    if (distantOnly) { // one run for the journal's figures
        localOptions.rounds = 1;
        localOptions.warmUp = false;
    }
    const bench::SideBySideResult local = bench::compareSideBySide(
        measure + ", local server", {"Ferrowyn move engine", oursAt(server->endpoint()), refill, check},
        {cli + " s3 mv --recursive", cliAt(server->endpoint()), refill, check}, localOptions);
    if (!distantOnly) {
        bench::printSideBySideRow(local);
        printPhases("on the local server");
        bench::printSideBySideRow(bench::compareSideBySide(
            renameMeasure + ", local server",
            {"Ferrowyn folder rename", renameAt(server->endpoint()), refill, check},
            {cli + " s3 mv --recursive", cliAt(server->endpoint()), refill, check}, options));
    }
    const int savesPerMove = saves.load() / (localOptions.rounds + (localOptions.warmUp ? 1 : 0));
    const std::uint64_t bytesPerMove = journalBytes;
    const bench::SideBySideResult far = bench::compareSideBySide(
        measure + ", " + distantLabel, {"Ferrowyn move engine", oursAt(distant.endpoint()), refill, check},
        {cli + " s3 mv --recursive", cliAt(distant.endpoint()), refill, check}, options);
    bench::printSideBySideRow(far);
    printPhases(("at " + distantLabel).c_str());
    const bench::SideBySideResult farRename = bench::compareSideBySide(
        renameMeasure + ", " + distantLabel,
        {"Ferrowyn folder rename", renameAt(distant.endpoint()), refill, check},
        {cli + " s3 mv --recursive", cliAt(distant.endpoint()), refill, check}, options);
    bench::printSideBySideRow(farRename);

    std::printf("\njournal: %d saves per move, %.0f bytes written per object\n", savesPerMove,
                static_cast<double>(bytesPerMove) / objects);
    if (oursRuns > 0 && cliRuns > 0)
        std::printf("requests per object at the distant server: ours %.2f, the command-line tool %.2f\n",
                    static_cast<double>(oursRequests) / static_cast<double>(oursRuns * objects),
                    static_cast<double>(cliRequests) / static_cast<double>(cliRuns * objects));
    if (renameRuns > 0)
        std::printf("requests per object of the folder rename at the distant server: %.2f\n",
                    static_cast<double>(renameRequests) / static_cast<double>(renameRuns * objects));
    std::printf("at %s: the move takes %.2fx and the rename %.2fx of the command-line tool's time (goal: at "
                "most 1x)\n",
                distantLabel.c_str(), far.ours.medianSeconds / far.peer.medianSeconds,
                farRename.ours.medianSeconds / farRename.peer.medianSeconds);
    ferrowyn::test::removeTree(folder);
    return 0;
}
