#pragma once

#include "app/browser/S3ViewModel.h"
#include "app/model/DataSourcePersistence.h"
#include "app/model/DataSourceSecretBackingStore.h"
#include "app/services/UserDefaults.h"
#include "services/GuiTestApplication.h"
#include "support/TempHome.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::test {

// Secrets kept in memory: the browser's tests need a store, not the keyring.
class MemorySecretBackingStore : public DataSourceSecretBackingStore {
public:
    void save(const std::string& account, const std::string& value) override {
        std::lock_guard lock(mutex_);
        items_[account] = value;
    }
    std::optional<std::string> read(const std::string& account) override {
        std::lock_guard lock(mutex_);
        const auto it = items_.find(account);
        return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void remove(const std::string& account) override {
        std::lock_guard lock(mutex_);
        items_.erase(account);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

struct RecordedEvent {
    std::string name;
    AnalyticsProperties properties;
};

inline S3ObjectSummary object(std::string key, std::int64_t size = 0) {
    S3ObjectSummary summary;
    summary.key = std::move(key);
    summary.size = size;
    return summary;
}

inline DataSource connection(std::string name, bool pinned = false) {
    DataSource dataSource;
    dataSource.id = core::Uuid::random();
    dataSource.name = std::move(name);
    dataSource.providerName = "MinIO";
    dataSource.credentials.region = "us-east-1";
    dataSource.credentials.profileName = "test"; // keeps no secret
    dataSource.isPinned = pinned;
    return dataSource;
}

// A view model on a defaults file of its own, with its analytics recorded and no system hooks.
class ViewModelTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        static std::atomic<int> counter{0};
        path_ = QString::fromStdString(TempHome::current()->configHome()) + "/browser-" +
                QString::number(counter++) + ".conf";
        defaults = std::make_unique<UserDefaults>(path_);
        secretStore = std::make_unique<DataSourceSecretStore>(std::make_shared<MemorySecretBackingStore>());
    }

    void TearDown() override {
        viewModel.reset();
        GuiTest::TearDown();
    }

    S3ViewModel& makeViewModel() {
        S3ViewModel::Options options;
        options.trackEvent = [this](std::string_view name, const AnalyticsProperties& properties) {
            events.push_back({std::string(name), properties});
        };
        options.trackError = [](std::string_view, const std::exception*, const AnalyticsProperties&) {};
        options.useSystemMemoryPressureSource = false;
        options.memoryPressureSource = memoryPressureSource;
        options.startLaunchTask = false;
        viewModel = std::make_unique<S3ViewModel>(nullptr, S3BackgroundActor::ServiceFactory{}, *defaults,
                                                  *secretStore, options);
        return *viewModel;
    }

    // Stores connections for the workspace the view model would start in.
    void storeDataSources(const std::vector<DataSource>& dataSources, const QString& key) {
        DataSourcePersistence(*defaults, *secretStore).save(dataSources, key);
    }

    // Every save handed over so far, in the file.
    void flush() { viewModel->flushPersistence(); }

    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& event : events)
            names.push_back(event.name);
        return names;
    }

    void waitForTree() { QCoro::waitFor(viewModel->waitForTree()); }

    QString path_;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secretStore;
    std::shared_ptr<MemoryPressureSource> memoryPressureSource;
    std::unique_ptr<S3ViewModel> viewModel;
    std::vector<RecordedEvent> events;
};

} // namespace ferrowyn::test
