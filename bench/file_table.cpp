// File table speed: one table update of a 1,000-row page (reload, expansion and selection kept), and
// sorting 100,000 nodes by each column. Prints the figures; the target for an update is one frame.
#include "app/browser/FileTreeBuilder.h"
#include "app/browser/S3ViewModel.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/services/DataSourceSecretBackingStore.h"
#include "app/services/UserDefaults.h"
#include "app/shell/BackgroundWork.h"
#include "bench/NoSecrets.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

using namespace ferrowyn;

namespace {

using bench::NoSecrets;

// `files` files at the top level and, when asked, `folders` folders of 40 files each.
std::vector<S3ObjectSummary> listing(int files, int folders) {
    // Callers get the objects in the order made, files first and then each folder's items; no
    // sorting is done here.
    std::vector<S3ObjectSummary> objects;
    const auto add = [&](std::string key, int i) {
        S3ObjectSummary object;
        object.key = std::move(key);
        // Multiplying and wrapping scatters the sizes, so a sort by size does not start from
        // ordered input: sizes climb in steps of 7919 up to i = 126 (997794), and i = 127 wraps to
        // 5710.
        object.size = (static_cast<std::int64_t>(i) * 7919) % 1000003;
        // The offsets repeat after 9999 objects, so a list of 100,000 holds each time about ten
        // times and the sort by date meets ties.
        object.lastModified =
            std::chrono::system_clock::time_point(std::chrono::seconds(1600000000 + (i * 31) % 9999));
        // Every fifth object, starting with i = 0, differs from the rest, so a sort by this column
        // has just two values to order.
        object.storageClass = i % 5 ? "STANDARD" : "GLACIER";
        objects.push_back(std::move(object));
    };
    // Starting at 100000 keeps six digits in each number, so these names are already in text
    // order; every third file, from the first, ends in .txt.
    for (int i = 0; i < files; ++i)
        add("file-" + std::to_string(100000 + i) + (i % 3 ? ".jpg" : ".txt"), i);
    // The index passed to add runs on across folders (folder 2, item 3 gives 83), so sizes and
    // dates do not restart with each folder.
    for (int f = 0; f < folders; ++f)
        for (int i = 0; i < 40; ++i)
            add("dir-" + std::to_string(f) + "/item-" + std::to_string(i) + ".dat", f * 40 + i);
    return objects;
}

// Returns the median time of the runs, which a single slow run cannot shift the way it would a
// mean. repeat must be at least 1, as an empty list has no middle. Whatever work changes carries
// over into its next run.
template <typename F> double millis(F&& work, int repeat = 1) {
    std::vector<double> runs;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        runs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // With 21 runs the result is the eleventh fastest, with 3 the second; an even count would give
    // the slower of the two middle runs.
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // This has to come before QApplication is constructed, because Qt picks its platform plugin
    // there. A platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Every way out of main ends the background work first (declared after the application object).
    const BackgroundWorkScope backgroundWork;
    // The directory is deleted when this object is destroyed, so it is declared before the
    // defaults whose file lies in it.
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("bench.conf"));
    DataSourceSecretStore secrets(std::make_shared<NoSecrets>());
    S3ViewModel::Options options;
    // Both tracking callbacks do nothing, so no reporting work is added to the timed updates.
    options.trackEvent = [](std::string_view, const AnalyticsProperties&) {};
    options.trackError = [](std::string_view, const std::exception*, const AnalyticsProperties&) {};
    options.useSystemMemoryPressureSource = false;
    options.startLaunchTask = false;
    S3ViewModel viewModel(nullptr, S3BackgroundActor::ServiceFactory{}, defaults, secrets, options);

    // A page of 1,000 rows: 950 files and 50 folders, two of them expanded, ten rows selected.
    const auto page = buildFileTreeNodes(listing(950, 50)).roots;
    // The bound keeps the end iterator inside page if the tree has fewer than 1000 roots. The rows
    // are a copy because the timed part below swaps them.
    std::vector<FileTreeNode> rows(page.begin(), page.begin() + std::min<std::size_t>(1000, page.size()));
    FileTableView table(&viewModel, defaults);
    table.resize(1000, 700);
    table.show();
    std::set<std::string> selection;
    for (std::size_t i = 60; i < 70 && i < rows.size(); ++i)
        selection.insert(rows[i].key());
    // This first, untimed update fills the table, so that the two expand calls below have rows to
    // point at and the timed updates have a state to keep.
    table.updateTable(rows, selection);
    table.expand(table.fileModel()->index(0, 0));
    table.expand(table.fileModel()->index(1, 0));
    const double update = millis([&] { table.updateTable(rows, selection); }, 21);
    // The same nodes in reverse order: the row count and the keys stay the same, but the sequence
    // differs from what the table shows.
    auto changed = rows;
    std::reverse(changed.begin(), changed.end());
    const double changedUpdate = millis(
        [&] {
            table.updateTable(changed, selection);
            // Swapping makes the next run pass the opposite order, so each of the 21 updates
            // changes the table; without it only the first would. It exchanges the vectors'
            // buffers without copying nodes, so it hardly adds to the time.
            std::swap(changed, rows);
        },
        21);
    std::printf("table update, %zu rows, same nodes:      %.2f ms (target < 16 ms)\n", rows.size(), update);
    std::printf("table update, %zu rows, changed nodes:   %.2f ms (target < 16 ms)\n", rows.size(),
                changedUpdate);

    // Sorting 100,000 nodes of one level.
    const auto flat = buildFileTreeNodes(listing(100000, 0)).roots;
    FileTableModel model;
    model.setFolderSizeLookup([](const std::string&) { return std::optional<std::int64_t>(); });
    // The map orders its entries by the address of each name, not by its text, so the printed
    // lines may come in another order than the one written here.
    const std::map<const char*, FileTableModel::SortKey> keys{
        {"name", FileTableModel::SortKey::name},
        {"size", FileTableModel::SortKey::sizeSortValue},
        {"extension", FileTableModel::SortKey::fileExtension},
        {"modified", FileTableModel::SortKey::modifiedSortValue},
        {"class", FileTableModel::SortKey::storageClassSortValue}};
    for (const auto& [name, key] : keys) {
        model.setCurrentSortDescriptor(FileTableModel::SortDescriptor{key, true});
        // flat is constant, so all three runs sort from the same starting order; the sorted result
        // is dropped.
        const double ms = millis([&] { (void)model.sortNodes(flat); }, 3);
        std::printf("sort %zu nodes by %-9s  %.1f ms\n", flat.size(), name, ms);
    }
    return 0;
}
