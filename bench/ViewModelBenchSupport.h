#pragma once

// What the benches that drive the browser's view model and its views share: secrets kept in memory,
// an event loop run until a condition holds, and a stamp of a widget's first paint.

#include "app/browser/S3ViewModel.h"
#include "app/services/DataSourceSecretBackingStore.h"
#include "app/services/UserDefaults.h"
#include "app/storage/S3Service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn::bench {

class MemorySecrets : public DataSourceSecretBackingStore {
public:
    void save(const std::string& account, const std::string& value) override { items_[account] = value; }
    std::optional<std::string> read(const std::string& account) override {
        const auto it = items_.find(account);
        return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void remove(const std::string& account) override { items_.erase(account); }

private:
    std::map<std::string, std::string> items_;
};

// Runs the event loop until `condition` holds; false after the deadline.
template <typename Condition> bool runUntil(Condition condition, int deadlineMilliseconds = 30000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.hasExpired(deadlineMilliseconds))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A view model without analytics, launch task or memory-pressure source, connected to `service` as
// the one connection "bench", with `bucket` open at its root. `prepare` runs right after construction.
struct BenchViewModel {
    std::unique_ptr<S3ViewModel> model;
    DataSource connection;
};
inline BenchViewModel benchViewModel(UserDefaults& defaults, const core::S3Credentials& credentials,
                                     std::shared_ptr<S3Service> service, const std::string& bucket,
                                     const std::function<void(S3ViewModel&)>& prepare = {}) {
    S3ViewModel::Options options;
    options.trackEvent = [](std::string_view, const AnalyticsProperties&) {};
    options.trackError = [](std::string_view, const std::exception*, const AnalyticsProperties&) {};
    options.useSystemMemoryPressureSource = false;
    options.startLaunchTask = false;
    BenchViewModel made;
    made.model = std::make_unique<S3ViewModel>(
        nullptr, [](const core::S3Credentials& c) { return std::make_shared<S3Service>(c); }, defaults,
        DataSourceSecretStore(std::make_shared<MemorySecrets>()), options);
    S3ViewModel& vm = *made.model;
    if (prepare)
        prepare(vm);
    made.connection.id = core::Uuid::random();
    made.connection.name = "bench";
    made.connection.credentials = credentials;
    vm.setDataSourcesForTesting(std::vector<DataSource>{made.connection});
    vm.setCurrentDataSourceForTesting(made.connection);
    vm.setCredentialsForTesting(credentials);
    vm.setS3ServiceForTesting(std::move(service));
    vm.setSelectedBucketForTesting(S3BucketSummary{bucket, std::nullopt});
    vm.setSelectedBucketDataSourceIdForTesting(made.connection.id);
    return made;
}

// Stamps the time of the first paint of a widget after it was armed.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (armed && event->type() == QEvent::Paint && ready()) {
            paintedAt = clock.nsecsElapsed();
            armed = false;
        }
        return QObject::eventFilter(watched, event);
    }
    std::function<bool()> ready;
    QElapsedTimer clock;
    bool armed = false;
    qint64 paintedAt = -1;
};

} // namespace ferrowyn::bench
