// The browser's folder tree, search and metrics for 10,000 / 100,000 / 1,000,000 keys: time to build
// the tree (off the GUI thread), the search index, a name search over the listing, the bucket
// metrics, and the memory the browser holds per object. Each size runs in a process of its own so
// its memory figures are its own. Usage: bench_browser_tree [keys...]

#include "app/browser/FileTreeBuilder.h"
#include "app/browser/S3ViewModel.h"
#include "app/services/DataSourceSecretBackingStore.h"
#include "app/services/UserDefaults.h"
#include "app/shell/BackgroundWork.h"
#include "bench/NoSecrets.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace ferrowyn;

namespace {

using bench::NoSecrets;

long residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// Keys shaped like a photo library: a few levels of folders, a few thousand files per folder.
std::vector<S3ObjectSummary> listing(std::size_t count) {
    std::vector<S3ObjectSummary> objects;
    objects.reserve(count);
    char key[128];
    char tag[80];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(key, sizeof key, "photos/%04zu/%02zu/IMG_%07zu holiday.jpg", 2000 + (i / 120000) % 25,
                      (i / 10000) % 12 + 1, i);
        // An ETag as S3 gives it for a plain upload: an MD5 in 32 hex digits, quoted.
        std::snprintf(tag, sizeof tag, "\"%08x%08x%08x%08x\"", std::uint32_t(i * 2654435761u),
                      std::uint32_t(i * 40503u), std::uint32_t(i ^ 0x5bd1e995), std::uint32_t(i));
        S3ObjectSummary object;
        object.key = key;
        object.size = static_cast<std::int64_t>(1000 + i % 5000000);
        object.lastModified = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000 + i));
        object.storageClass = "STANDARD";
        object.eTag = tag;
        objects.push_back(std::move(object));
    }
    return objects;
}

template <typename F> double millisecondsOf(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int run(std::size_t count) {
    int argc = 1;
    char name[] = "bench_browser_tree";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const BackgroundWorkScope backgroundWork; // ends the background work before the application object goes
    QTemporaryDir home;
    UserDefaults defaults(home.filePath("bench.conf"));
    S3ViewModel::Options options;
    options.trackEvent = [](std::string_view, const AnalyticsProperties&) {};
    options.trackError = [](std::string_view, const std::exception*, const AnalyticsProperties&) {};
    options.useSystemMemoryPressureSource = false;
    options.startLaunchTask = false;
    S3ViewModel viewModel(nullptr, {}, defaults, DataSourceSecretStore(std::make_shared<NoSecrets>()),
                          options);
    QCoro::waitFor(viewModel.waitForTree());

    malloc_trim(0);
    const long before = residentKiB("VmRSS:");
    const std::size_t heapBefore = mallinfo2().uordblks + mallinfo2().hblkhd;
    ObjectList objects = listing(count);

    (void)buildFileTreeNodes(listing(100)); // the collators are made on first use
    FileTreeBuildResult built;
    const double treeMs = millisecondsOf([&] { built = buildFileTreeNodes(objects); });
    built = {};
    // What the GUI thread itself does for a rebuild: hand the listing to the builder.
    ObjectList handed;
    const double copyMs = millisecondsOf([&] { handed = objects; });
    handed = {};
    const double indexMs = millisecondsOf([&] { (void)buildSearchIndex(objects); });

    // The browser's own path: the listing published and kept in the in-memory listing cache, the tree
    // built off the GUI thread and applied.
    viewModel.setObjectsForTesting(std::move(objects));
    viewModel.objectCacheForTesting()["bench"] = viewModel.objects();
    QCoro::waitFor(viewModel.buildFileTree(viewModel.objects()));
    QCoro::waitFor(viewModel.waitForTree());
    const double metricsMs = millisecondsOf([&] {
        viewModel.updateBucketMetricsFromObjects(viewModel.objects(), "bench", core::Uuid::random());
    });
    malloc_trim(0);
    const long after = residentKiB("VmRSS:");
    const std::size_t heapAfter = mallinfo2().uordblks + mallinfo2().hblkhd;
    const long peakKiB = residentKiB("VmHWM:");
    // The lookup of objects by key that selection code fills holds copies of the summaries.
    viewModel.rebuildObjectIndex();
    malloc_trim(0);
    const std::size_t heapWithObjectIndex = mallinfo2().uordblks + mallinfo2().hblkhd;

    // A search at the root over every name (the scan for listings without a word index).
    viewModel.navigateToPrefix("photos/2001/03/");
    const double searchMs = millisecondsOf([&] { (void)viewModel.filteredObjects("img_0001"); });
    viewModel.navigateToPrefix("");
    const double rootSearchMs = millisecondsOf([&] { (void)viewModel.filteredObjects("holiday 77"); });

    std::printf("%9zu keys: tree %8.1f ms (GUI thread: listing hand-over %6.3f ms), search index %7.1f ms, "
                "metrics %7.1f ms, folder search %6.2f ms, "
                "whole-listing search %8.1f ms, browser memory %5.0f bytes/object (listing, tree, indexes, "
                "metrics; heap %3.0f), object lookup by key %3.0f bytes/object more, peak RSS %ld MiB\n",
                count, treeMs, copyMs, indexMs, metricsMs, searchMs, rootSearchMs,
                double(after - before) * 1024.0 / double(count),
                double(heapAfter - heapBefore) / double(count),
                double(heapWithObjectIndex - heapAfter) / double(count), peakKiB / 1024);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.size() == 1)
        return run(sizes.front());
    if (sizes.empty())
        sizes = {10000, 100000, 1000000};
    for (const std::size_t count : sizes) {
        const pid_t child = fork();
        if (child == 0) {
            const int code = run(count);
            std::fflush(stdout);
            _exit(code);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
    return 0;
}
