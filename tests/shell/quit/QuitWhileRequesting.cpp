// A small program that ends as the application does, for QuitWhileRequestingTest: its event loop runs
// while a request of the storage service is in flight on a process pool (the bucket-versioning read
// of an opened bucket), SIGTERM quits it through the application's termination signals, and `main`
// returns with the scope that ends the background work. It prints "request ended" when the request's
// worker is done, whatever its outcome, and "static destruction" once static destruction has begun,
// so the test can tell that no worker ran after `main` returned.
//
// Usage: ferrowyn_quit_while_requesting ENDPOINT BUCKET (credentials in FERROWYN_QUIT_KEY,
// FERROWYN_QUIT_SECRET, FERROWYN_QUIT_REGION)

#include "app/shell/BackgroundWork.h"
#include "app/shell/TerminationSignals.h"
#include "app/storage/ProcessPools.h"
#include "app/storage/S3Service.h"

#include <QCoreApplication>
#include <QObject>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// Made before main, so destroyed during static destruction.
struct StaticDestructionMark {
    ~StaticDestructionMark() { std::fprintf(stderr, "static destruction\n"); }
} mark;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ENDPOINT BUCKET\n", argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    ferrowyn::TerminationSignals termination;
    QObject::connect(&termination, &ferrowyn::TerminationSignals::terminationRequested, &application,
                     [] { QCoreApplication::quit(); });
    ferrowyn::core::S3Credentials credentials;
    credentials.accessKeyId = env("FERROWYN_QUIT_KEY");
    credentials.secretAccessKey = env("FERROWYN_QUIT_SECRET");
    credentials.region = env("FERROWYN_QUIT_REGION");
    credentials.endpoint = std::string(argv[1]);
    const auto service = std::make_shared<ferrowyn::S3Service>(credentials);
    const std::string bucket = argv[2];
    ferrowyn::makeProcessPool(1).start([service, bucket] {
        try {
            (void)service->getBucketVersioning(bucket);
            std::fprintf(stderr, "request answered\n");
        } catch (const std::exception& error) {
            std::fprintf(stderr, "request failed: %s\n", error.what());
        }
        std::fprintf(stderr, "request ended\n");
    });
    std::fprintf(stderr, "running\n");
    // As in the application's main: declared after what the workers use, so it ends them first.
    const ferrowyn::BackgroundWorkScope backgroundWork;
    return QCoreApplication::exec();
}
