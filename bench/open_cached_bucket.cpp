// Opening a cached bucket: from the click on the bucket in the sidebar to the first paint of the file
// table holding its 1,000 objects, in the real main window. The connection's server is down, so the
// listing comes from the cache as it does when a person comes back within the hour. Target: < 20 ms.
// Runs headless (offscreen) unless a display is given. BENCH_STEPS=1 also prints when the selection, the
// objects, the folder tree and the table's rows came, each stamped at the notice that announced it once
// the notice was handled (the file list takes the tree, and makes its rows, before the tree's stamp).
#include "ViewModelBenchSupport.h"

#include "app/browser/S3ViewModel.h"
#include "app/cache/CacheDataManager.h"
#include "app/filelist/FileTableView.h"
#include "app/model/DataSourcePersistence.h"
#include "app/model/DataSourceSecretStore.h"
#include "app/services/UserDefaults.h"
#include "app/shell/BackgroundWork.h"
#include "app/shell/BrowserSession.h"
#include "app/shell/FerrowynApp.h"
#include "app/shell/MainWindow.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "app/widgets/ShellIcons.h"
#include "support/KeyringSession.h"
#include "support/TempHome.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace ferrowyn;
using namespace ferrowyn::bench;

namespace {

constexpr int objectCount = 1000;
const QString connectionName = QStringLiteral("Cached server");

template <typename T> void wait(QFuture<T> future) {
    runUntil([&] { return future.isFinished(); });
}

std::vector<S3ObjectSummary> listing(const std::string& prefix) {
    std::vector<S3ObjectSummary> objects;
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < objectCount; ++i) {
        S3ObjectSummary object;
        object.key = prefix + "IMG_" + std::to_string(10000 + i) + (i % 3 ? ".jpg" : ".png");
        object.size = 1000 + i * 37;
        object.lastModified = now - std::chrono::hours(i);
        object.storageClass = "STANDARD";
        objects.push_back(object);
    }
    return objects;
}

QModelIndex findRow(const QAbstractItemModel& model, const QString& identifier,
                    const QModelIndex& parent = {}) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (model.data(index, SidebarModel::IdentifierRole).toString() == identifier)
            return index;
        if (const QModelIndex found = findRow(model, identifier, index); found.isValid())
            return found;
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    test::TempHome home;
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    test::KeyringSession::ensureStarted();
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ferrowyn"));
    QApplication::setApplicationName(QStringLiteral("Ferrowyn"));
    ShellIcons::installFallbackTheme();

    // One connection whose server is down, with two buckets of 1,000 objects each in the cache; the
    // bench opens them in turn, so every open is a real switch.
    DataSource connection;
    connection.id = core::Uuid::random();
    connection.name = connectionName.toStdString();
    connection.providerName = "MinIO";
    connection.credentials.endpoint = "http://127.0.0.1:9";
    connection.credentials.region = "us-east-1";
    connection.credentials.accessKeyId = "bench";
    connection.credentials.secretAccessKey = "bench-secret";
    DataSourcePersistence(UserDefaults::standard(), DataSourceSecretStore::shared())
        .save({connection}, DataSourcePersistence::storageKey(std::nullopt));
    UserDefaults::standard().sync();
    const std::vector<std::string> buckets{"cached-a", "cached-b"};
    {
        auto& cache = CacheDataManager::shared();
        std::vector<S3BucketSummary> summaries;
        for (const auto& name : buckets)
            summaries.push_back({name, std::chrono::system_clock::now()});
        wait(cache.saveBuckets(summaries, connection.id, CacheDataManager::bucketListExpiryInterval));
        for (const auto& name : buckets)
            wait(cache.saveObjects(listing(""), name, connection.id, 3600));
    }

    FerrowynApp app;
    app.setQuitFunction([] {});
    BrowserSession session(app);
    MainWindow& window = app.showMainWindow();
    session.attach(window);
    // Every way out of main ends the background work before the session and the window go: the failed
    // refresh of the unreachable server may still be in its failure path.
    const BackgroundWorkScope backgroundWork;
    window.resize(1100, 700);
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "bench_open_cached_bucket: the window was never shown\n");
        return 1;
    }
    auto* sidebar = window.findChild<SidebarView*>(QStringLiteral("sidebar"));
    QTreeView* tree = sidebar ? sidebar->treeView() : nullptr;
    if (!tree || !runUntil([&] {
            for (const auto& name : buckets)
                if (!findRow(*tree->model(), QStringLiteral("bucketRow_") + QString::fromStdString(name))
                         .isValid())
                    return false;
            return true;
        })) {
        std::fprintf(stderr, "bench_open_cached_bucket: the cached buckets never showed in the sidebar\n");
        return 1;
    }

    // Let the start-up flows (restoring the caches, the failed refresh) settle before the first click.
    runUntil([] { return false; }, 1000);

    constexpr int runs = 20;
    std::vector<double> figures;
    for (int run = 0; run < runs; ++run) {
        const QString bucket = QString::fromStdString(buckets[run % buckets.size()]);
        const QModelIndex row = findRow(*tree->model(), QStringLiteral("bucketRow_") + bucket);
        FileTableView* table = window.findChild<FileTableView*>();
        PaintWatch watch;
        watch.ready = [&] {
            FileTableView* shown = window.findChild<FileTableView*>();
            return shown && shown->isVisible() && shown->model() &&
                   shown->model()->rowCount() == objectCount && session.browser().selectedBucket() &&
                   session.browser().selectedBucket()->name == bucket.toStdString();
        };
        if (table)
            table->viewport()->installEventFilter(&watch);
        // The steps are stamped at the view model's and the table's notices, once those are handled.
        qint64 selectedAt = -1, objectsAt = -1, treeAt = -1, rowsAt = -1;
        S3ViewModel& browser = session.browser();
        const auto isOpen = [&] {
            return browser.selectedBucket() && browser.selectedBucket()->name == bucket.toStdString();
        };
        QList<QMetaObject::Connection> stamps;
        stamps << QObject::connect(&browser, &S3ViewModel::bucketsChanged, [&] {
            if (selectedAt < 0 && isOpen())
                selectedAt = watch.clock.nsecsElapsed();
        });
        stamps << QObject::connect(&browser, &S3ViewModel::objectsChanged, [&] {
            if (objectsAt < 0 && isOpen() && browser.objects().size() == objectCount)
                objectsAt = watch.clock.nsecsElapsed();
        });
        stamps << QObject::connect(&browser, &S3ViewModel::fileTreeChanged, [&] {
            if (treeAt < 0 && isOpen() && !browser.fileTree().empty())
                treeAt = watch.clock.nsecsElapsed();
        });
        const auto rowsCame = [&] {
            if (rowsAt < 0 && isOpen() && table && table->model() &&
                table->model()->rowCount() == objectCount)
                rowsAt = watch.clock.nsecsElapsed();
        };
        const auto watchRows = [&] {
            stamps << QObject::connect(table->model(), &QAbstractItemModel::rowsInserted, rowsCame);
            stamps << QObject::connect(table->model(), &QAbstractItemModel::modelReset, rowsCame);
            stamps << QObject::connect(table->model(), &QAbstractItemModel::dataChanged, rowsCame);
        };
        if (table)
            watchRows();
        tree->scrollTo(row);
        const QPoint point = tree->visualRect(row).center();
        watch.clock.start();
        watch.armed = true;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, point);
        if (!table) {
            // The first open makes the file list; watch the table it made.
            if (!runUntil([&] { return (table = window.findChild<FileTableView*>()) != nullptr; })) {
                std::fprintf(stderr, "bench_open_cached_bucket: no file table\n");
                return 1;
            }
            table->viewport()->installEventFilter(&watch);
            watchRows();
        }
        if (!runUntil([&] { return watch.paintedAt >= 0; })) {
            const auto& selected = session.browser().selectedBucket();
            std::fprintf(
                stderr,
                "bench_open_cached_bucket: run %d never painted %d rows (table rows %d, objects %zu, "
                "tables %lld, selected %s, page %s)\n",
                run + 1, objectCount, table->model() ? table->model()->rowCount() : -1,
                session.browser().objects().size(), (long long)window.findChildren<FileTableView*>().size(),
                selected ? selected->name.c_str() : "none", qPrintable(window.detailPageName()));
            return 1;
        }
        table->viewport()->removeEventFilter(&watch);
        for (const auto& stamp : stamps)
            QObject::disconnect(stamp);
        if (qEnvironmentVariableIsSet("BENCH_STEPS"))
            std::fprintf(stderr, "selected %.1f objects %.1f tree %.1f rows %.1f painted %.1f\n",
                         selectedAt / 1e6, objectsAt / 1e6, treeAt / 1e6, rowsAt / 1e6,
                         watch.paintedAt / 1e6);
        // The first open also builds the file list's widgets; it is reported apart.
        figures.push_back(double(watch.paintedAt) / 1e6);
    }
    const double first = figures.front();
    std::vector<double> later(figures.begin() + 1, figures.end());
    std::sort(later.begin(), later.end());
    std::printf(
        "open a cached bucket of %d objects to its painted table: first open %.1f ms; then %zu opens: "
        "min %.1f ms, median %.1f ms, max %.1f ms (target < 20 ms)\n",
        objectCount, first, later.size(), later.front(), later[later.size() / 2], later.back());
    session.browser().flushPersistence();
    return 0;
}
