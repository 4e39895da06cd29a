// Start-up: from process start to the first paint of the main window, as the application measures it
// itself (FERROWYN_STARTUP_TIMING=exit), in a fresh home holding 20 stored connections, each with a
// cached list of 25 buckets and its secrets in the keyring. Measured as a person starts the application:
// under an X server (an Xvfb of its own unless a display is given) with a keyring running (gnome-keyring
// on a private D-Bus session). Without Xvfb it runs headless (offscreen) and says so. Target: under
// 300 ms. It prints two figures: to the first paint, with what it showed, and to the first paint that
// shows every connection's cached bucket list.
#include "app/cache/CacheDataManager.h"
#include "app/model/DataSourcePersistence.h"
#include "app/model/DataSourceSecretStore.h"
#include "app/services/UserDefaults.h"
#include "support/KeyringSession.h"
#include "support/Process.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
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

// The list in the defaults, the secrets in the keyring the application reads (its own service name, on
// the bench's private bus).
std::vector<ferrowyn::DataSource> seedConnections(const QString& configHome) {
    using namespace ferrowyn;
    UserDefaults defaults(configHome + QStringLiteral("/Ferrowyn/Ferrowyn.conf"));
    DataSourcePersistence persistence(defaults, DataSourceSecretStore::shared());
    std::vector<DataSource> connections;
    for (int i = 0; i < 20; ++i) {
        DataSource connection;
        connection.id = core::Uuid::random();
        connection.name = "Connection " + std::to_string(i + 1);
        connection.providerName = "MinIO";
        connection.credentials.endpoint = "http://127.0.0.1:" + std::to_string(9000 + i);
        connection.credentials.region = "us-east-1";
        connection.credentials.accessKeyId = "BENCHKEY" + std::to_string(1000 + i);
        connection.credentials.secretAccessKey = "bench-secret-" + std::to_string(i);
        connections.push_back(connection);
    }
    persistence.save(connections, DataSourcePersistence::storageKey(std::nullopt));
    return connections;
}

// An X server of the bench's own on the first free display from :90; none when Xvfb is missing.
std::unique_ptr<ferrowyn::test::Process> startXServer(std::string& display) {
    using ferrowyn::test::Process;
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        return nullptr;
    for (int number = 90; number < 140; ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            continue;
        display = ":" + std::to_string(number);
        auto server = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            Process::Options{});
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (std::filesystem::exists(socket))
            return server;
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    ferrowyn::test::TempHome home; // HOME and the XDG folders, for this process and the application
    ferrowyn::test::KeyringSession::ensureStarted();
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ferrowyn"));
    QCoreApplication::setApplicationName(QStringLiteral("Ferrowyn"));
    const QString binary = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(FERROWYN_BINARY);
    if (binary.isEmpty() || !QFileInfo::exists(binary)) {
        std::fprintf(stderr, "bench_startup: build the ferrowyn target first, or pass its path\n");
        return 1;
    }
    seedBucketLists(QString::fromStdString(home.dataHome()),
                    seedConnections(QString::fromStdString(home.configHome())));

    // The bench's home, keyring bus and display reach the application through its environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FERROWYN_STARTUP_TIMING"), QStringLiteral("exit"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    std::unique_ptr<ferrowyn::test::Process> xServer;
    QString where = QStringLiteral("the given display");
    if (!environment.contains(QStringLiteral("DISPLAY"))) {
        std::string display;
        xServer = startXServer(display);
        if (xServer) {
            environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            where = QStringLiteral("Xvfb");
        } else {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            where = QStringLiteral("offscreen (no Xvfb)");
        }
    }

    // Two figures a run: the first paint of the window, whatever it shows, and the first paint that shows
    // the cached bucket lists of all 20 connections (500 buckets), which is what a person waits for.
    constexpr int runs = 10;
    constexpr int expectedConnections = 20;
    constexpr int expectedBuckets = expectedConnections * 25;
    std::vector<double> firstPaints;
    std::vector<double> listedPaints;
    QString firstShows;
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
        if (qEnvironmentVariableIsSet("BENCH_STEPS"))
            std::fprintf(stderr, "%s", qPrintable(output));
        const qsizetype at = output.indexOf(QStringLiteral("first-paint-ms "));
        if (at < 0) {
            std::fprintf(stderr, "bench_startup: no first paint reported:\n%s\n", qPrintable(output));
            return 1;
        }
        firstPaints.push_back(output.mid(at + 15).section(QLatin1Char('\n'), 0, 0).toDouble());
        std::optional<double> listed;
        for (const QString& line : output.split(QLatin1Char('\n'))) {
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.size() != 6 || words[0] != u"paint-ms")
                continue;
            if (run == 0 && firstShows.isEmpty())
                firstShows = words[3] + QStringLiteral(" connections and ") + words[5] + QStringLiteral(" buckets");
            if (!listed && words[3].toInt() == expectedConnections && words[5].toInt() == expectedBuckets)
                listed = words[1].toDouble();
        }
        if (!listed) {
            std::fprintf(stderr, "bench_startup: no paint showed the %d cached bucket lists:\n%s\n",
                         expectedConnections, qPrintable(output));
            return 1;
        }
        listedPaints.push_back(*listed);
    }
    const auto summary = [](std::vector<double> figures) {
        std::sort(figures.begin(), figures.end());
        return QString::asprintf("min %.0f ms, median %.0f ms, max %.0f ms", figures.front(),
                                 figures[figures.size() / 2], figures.back());
    };
    std::printf("start-up, 20 connections with cached bucket lists and keyring secrets, %s, %d runs:\n"
                "  to the first paint (the first run's showed %s): %s\n"
                "  to the first paint showing all %d connections' %d cached buckets: %s (target < 300 ms)\n",
                qPrintable(where), runs, qPrintable(firstShows), qPrintable(summary(firstPaints)),
                expectedConnections, expectedBuckets, qPrintable(summary(listedPaints)));
    xServer.reset();
    ferrowyn::test::KeyringSession::shutdown();
    return 0;
}
