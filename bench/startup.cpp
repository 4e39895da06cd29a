// Start-up: from process start to the first paint of the main window, as the application measures it
// itself (FERROWYN_STARTUP_TIMING=exit), in a fresh home holding 20 stored connections, each with a
// cached list of 25 buckets. Target: under 300 ms. Runs headless (offscreen) unless a display is given.
#include "app/cache/CacheDataManager.h"
#include "app/model/DataSourcePersistence.h"
#include "app/model/DataSourceSecretStore.h"
#include "app/services/KeychainHelper.h"
#include "app/services/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#ifndef FERROWYN_BINARY
#define FERROWYN_BINARY ""
#endif

namespace {

// Each connection's bucket list in the cache the application opens (its data folder under dataHome).
void seedBucketLists(const QString& dataHome, const std::vector<ferrowyn::DataSource>& connections) {
    using namespace ferrowyn;
    qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
    CacheDataManager cache(CacheDataManager::defaultStoreFolder());
    for (const auto& connection : connections) {
        std::vector<S3BucketSummary> buckets;
        for (int i = 0; i < 25; ++i)
            buckets.push_back({"bucket-" + std::to_string(i + 1), std::chrono::system_clock::now()});
        QFuture<void> saved =
            cache.saveBuckets(buckets, connection.id, CacheDataManager::bucketListExpiryInterval);
        saved.waitForFinished();
    }
}

std::vector<ferrowyn::DataSource> seedConnections(const QString& configHome) {
    using namespace ferrowyn;
    UserDefaults defaults(configHome + QStringLiteral("/Ferrowyn/Ferrowyn.conf"));
    // Only the list is written: the secrets stay out of this run's keyring.
    DataSourcePersistence persistence(
        defaults, DataSourceSecretStore(std::make_shared<KeychainHelper>("dev.ferrowyn.bench")));
    std::vector<DataSource> connections;
    for (int i = 0; i < 20; ++i) {
        DataSource connection;
        connection.id = core::Uuid::random();
        connection.name = "Connection " + std::to_string(i + 1);
        connection.providerName = "MinIO";
        connection.credentials.endpoint = "http://127.0.0.1:" + std::to_string(9000 + i);
        connection.credentials.region = "us-east-1";
        connections.push_back(connection);
    }
    defaults.setText(DataSourcePersistence::storageKey(std::nullopt),
                     QString::fromUtf8(persistence.encodeWithoutSecrets(connections)));
    defaults.sync();
    return connections;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ferrowyn"));
    QCoreApplication::setApplicationName(QStringLiteral("Ferrowyn"));
    const QString binary = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(FERROWYN_BINARY);
    if (binary.isEmpty() || !QFileInfo::exists(binary)) {
        std::fprintf(stderr, "bench_startup: build the ferrowyn target first, or pass its path\n");
        return 1;
    }
    QTemporaryDir home;
    const QString config = home.path() + QStringLiteral("/.config");
    QDir().mkpath(config);
    const QString data = home.path() + QStringLiteral("/.local/share");
    seedBucketLists(data, seedConnections(config));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("FERROWYN_STARTUP_TIMING"), QStringLiteral("exit"));
    if (!environment.contains(QStringLiteral("DISPLAY")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));

    constexpr int runs = 10;
    std::vector<double> figures;
    for (int run = 0; run < runs; ++run) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(binary, {});
        if (!process.waitForFinished(30000)) {
            process.kill();
            std::fprintf(stderr, "bench_startup: run %d did not finish\n", run + 1);
            return 1;
        }
        const QString output = QString::fromLocal8Bit(process.readAllStandardError());
        const qsizetype at = output.indexOf(QStringLiteral("first-paint-ms "));
        if (at < 0) {
            std::fprintf(stderr, "bench_startup: no first paint reported:\n%s\n", qPrintable(output));
            return 1;
        }
        figures.push_back(output.mid(at + 15).section(QLatin1Char('\n'), 0, 0).toDouble());
    }
    std::sort(figures.begin(), figures.end());
    std::printf("start-up to first paint, 20 connections with cached bucket lists, %d runs: min %.0f ms, "
                "median %.0f ms, max %.0f ms "
                "(target < 300 ms)\n",
                runs, figures.front(), figures[figures.size() / 2], figures.back());
    return 0;
}
