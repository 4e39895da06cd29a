#pragma once

// Shared pieces of the listing tests: a view model on its own defaults file and cache database,
// connected to the local S3 server, with its analytics recorded.

#include "app/browser/S3ViewModel.h"
#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"
#include "app/model/DataSourceSecretBackingStore.h"
#include "app/services/NotificationManager.h"
#include "app/services/UserDefaults.h"
#include "app/storage/S3Service.h"
#include "core/S3Client.h"
#include "core/S3Operations.h"
#include "services/GuiTestApplication.h"
#include "support/KeyFiller.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::test::listing {

class MemorySecrets : public DataSourceSecretBackingStore {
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

inline core::S3Credentials credentialsFor(const S3TestServer& server) {
    core::S3Credentials credentials;
    credentials.accessKeyId = server.accessKeyId();
    credentials.secretAccessKey = server.secretAccessKey();
    credentials.region = server.region();
    credentials.endpoint = server.endpoint();
    return credentials;
}

inline std::vector<std::string> numberedKeys(int count, const std::string& prefix = "k") {
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "%s%05d", prefix.c_str(), i);
        keys.emplace_back(name);
    }
    return keys;
}

// A view model with a cache database of its own; connect() makes a connection current.
class ListingFixture {
public:
    ListingFixture() {
        static std::atomic<int> counter{0};
        const int n = counter++;
        folder_ =
            QString::fromStdString(TempHome::current()->configHome()) + "/listing-" + QString::number(n);
        defaults = std::make_unique<UserDefaults>(folder_ + "/browser.conf");
        secrets = std::make_unique<DataSourceSecretStore>(std::make_shared<MemorySecrets>());
        cache = std::make_unique<CacheDataManager>(folder_ + "/cache", [this] { return now(); });
    }
    virtual ~ListingFixture() {
        viewModel.reset();
        flushDeferredDeletes();
    }

    S3ViewModel& makeViewModel(S3BackgroundActor::ServiceFactory factory = {}) {
        if (!factory)
            factory = [](const core::S3Credentials& credentials) {
                return std::make_shared<S3Service>(credentials);
            };
        S3ViewModel::Options options;
        options.trackEvent = [this](std::string_view name, const AnalyticsProperties& properties) {
            events.push_back({std::string(name), properties});
        };
        options.trackError = [this](std::string_view name, const std::exception*,
                                    const AnalyticsProperties& p) {
            events.push_back({std::string(name) + "_failed", p});
        };
        options.useSystemMemoryPressureSource = false;
        options.startLaunchTask = false;
        viewModel = std::make_unique<S3ViewModel>(nullptr, std::move(factory), *defaults, *secrets, options);
        viewModel->cacheManager = cache.get();
        viewModel->listingClock = [this] { return now(); };
        return *viewModel;
    }

    // Makes `credentials` the current connection with its service set up.
    DataSource connect(const core::S3Credentials& credentials, std::string name = "local",
                       bool configureActor = true) {
        DataSource dataSource;
        dataSource.id = core::Uuid::random();
        dataSource.name = std::move(name);
        dataSource.credentials = credentials;
        dataSource.providerName = "Other";
        viewModel->dataSources = std::vector<DataSource>{dataSource};
        viewModel->currentDataSource = dataSource;
        viewModel->credentials = credentials;
        viewModel->s3Service = std::make_shared<S3Service>(credentials);
        if (configureActor)
            viewModel->backgroundActor->configureService(credentials).waitForFinished();
        return dataSource;
    }

    void select(const std::string& bucket, const DataSource& dataSource) {
        viewModel->selectedBucket = S3BucketSummary{bucket, std::nullopt};
        viewModel->selectedBucketDataSourceId = dataSource.id;
    }

    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& event : events)
            names.push_back(event.name);
        return names;
    }

    std::vector<std::string> keysOf(const std::vector<S3ObjectSummary>& objects) const {
        std::vector<std::string> keys;
        for (const auto& object : objects)
            keys.push_back(object.key);
        return keys;
    }

    std::vector<QString> toastTitles() const {
        std::vector<QString> titles;
        for (const auto& item : viewModel->notificationManager->notifications())
            titles.push_back(item.title);
        return titles;
    }

    // A clock that moves only when a test moves it.
    S3ViewModel::TimePoint now() const { return base_ + clockOffset; }

    S3ViewModel::TimePoint base_ = std::chrono::system_clock::now();
    std::chrono::system_clock::duration clockOffset{};
    QString folder_;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<CacheDataManager> cache;
    std::unique_ptr<S3ViewModel> viewModel;
    std::vector<RecordedEvent> events;
};

// One local S3 server per suite, a GUI application and a fresh view model per test.
class ListingServerTest : public S3ServerTest, public ListingFixture {
protected:
    void SetUp() override { ASSERT_NE(guiApplication(), nullptr); }

    std::string makeBucket(const std::vector<std::string>& keys = {}) {
        const std::string bucket = S3TestServer::uniqueBucketName("lst");
        const auto [status, output] = server().aws({"s3api", "create-bucket", "--bucket", bucket});
        EXPECT_EQ(status, 0) << output;
        if (!keys.empty()) {
            S3Service service(credentialsFor(server()));
            KeyFiller::put(*service.s3Client(), bucket, keys);
        }
        return bucket;
    }
};

} // namespace ferrowyn::test::listing
