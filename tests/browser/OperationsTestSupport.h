#pragma once

// A browser view model connected to the local S3 server, for the operation tests: its toasts and
// analytics recorded, its buckets made and read back with the AWS CLI.

#include "app/browser/S3ViewModel.h"
#include "app/model/DataSourceSecretBackingStore.h"
#include "app/services/NotificationManager.h"
#include "app/services/UserDefaults.h"
#include "app/storage/S3Service.h"
#include "core/S3Client.h"
#include "core/S3ClientConfigurator.h"
#include "services/GuiTestApplication.h"
#include "support/KeyFiller.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace ferrowyn::test::ops {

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

struct Toast {
    NotificationType type;
    std::string title;
    std::string message;
    std::optional<double> progress;
};

inline S3ObjectSummary summary(std::string key, std::int64_t size = 1) {
    S3ObjectSummary object;
    object.key = std::move(key);
    object.size = size;
    return object;
}

inline core::S3Credentials credentialsOf(const S3TestServer& server) {
    core::S3Credentials credentials;
    credentials.accessKeyId = server.accessKeyId();
    credentials.secretAccessKey = server.secretAccessKey();
    credentials.region = server.region();
    credentials.endpoint = server.endpoint();
    return credentials;
}

// One view model per test, on its own defaults file, connected to the suite's server. The server does
// not check signatures: moto's signature mode refuses correct signatures of listings whose prefix
// holds "/", and every folder operation lists by prefix.
class OperationsTest : public S3OpenServerTest {
protected:
    void SetUp() override {
        ASSERT_NE(guiApplication(), nullptr);
        static std::atomic<int> counter{0};
        const QString path = QString::fromStdString(TempHome::current()->configHome()) + "/ops-" +
                             QString::number(counter++) + ".conf";
        defaults = std::make_unique<UserDefaults>(path);
        secrets = std::make_unique<DataSourceSecretStore>(std::make_shared<MemorySecrets>());
        S3ViewModel::Options options;
        options.trackEvent = [this](std::string_view name, const AnalyticsProperties&) {
            events.emplace_back(name);
        };
        options.trackError = [this](std::string_view name, const std::exception*,
                                    const AnalyticsProperties&) {
            events.push_back(std::string(name) + "_failed");
        };
        options.useSystemMemoryPressureSource = false;
        options.startLaunchTask = false;
        viewModel = std::make_unique<S3ViewModel>(nullptr, [](const core::S3Credentials& c) { return std::make_shared<S3Service>(c); }, *defaults,
                                                  *secrets, options);
        QObject::connect(viewModel->notificationManager, &NotificationManager::notificationsChanged, [this] {
            for (const NotificationItem& item : viewModel->notificationManager->notifications())
                if (item.id == NotificationManager::defaultId) {
                    Toast toast{item.type, item.title.toStdString(), item.message.value_or("").toStdString(),
                                item.progress};
                    if (toasts.empty() || toasts.back().title != toast.title ||
                        toasts.back().message != toast.message || toasts.back().progress != toast.progress)
                        toasts.push_back(toast);
                }
        });
        connection.id = core::Uuid::random();
        connection.name = "local";
        connection.providerName = "Other";
        connection.credentials = credentialsOf(server());
        viewModel->s3Service = std::make_shared<S3Service>(connection.credentials);
        // The listing after each operation goes through the storage actor, as in the application.
        viewModel->backgroundActor->configureService(connection.credentials).waitForFinished();
        viewModel->dataSources = std::vector<DataSource>{connection};
        viewModel->currentDataSource = connection;
        viewModel->credentials = connection.credentials;
    }

    void TearDown() override {
        viewModel.reset();
        flushDeferredDeletes();
    }

    std::string makeBucket(const std::string& prefix = "ops") {
        const std::string bucket = S3TestServer::uniqueBucketName(prefix);
        const auto [status, output] = server().aws({"s3api", "create-bucket", "--bucket", bucket});
        EXPECT_EQ(status, 0) << output;
        return bucket;
    }

    void fill(const std::string& bucket, const std::vector<std::string>& keys) {
        KeyFiller::put(*viewModel->s3Service->s3Client(), bucket, keys);
    }

    static std::vector<std::string> numberedKeys(const std::string& prefix, int count) {
        std::vector<std::string> keys;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%05d.txt", i);
            keys.push_back(prefix + name);
        }
        return keys;
    }

    // Every key of the bucket, read with the AWS CLI.
    std::vector<std::string> serverKeys(const std::string& bucket, const std::string& prefix = "") {
        std::vector<std::string> arguments{"s3api",   "list-objects-v2", "--bucket", bucket,
                                           "--query", "Contents[].Key",  "--output", "text"};
        if (!prefix.empty()) {
            arguments.push_back("--prefix");
            arguments.push_back(prefix);
        }
        const auto [status, output] = server().aws(arguments);
        EXPECT_EQ(status, 0) << output;
        std::vector<std::string> keys;
        std::istringstream words(output);
        for (std::string word; words >> word;)
            if (word != "None")
                keys.push_back(word);
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    // Opens the bucket in the browser with the listing given (what the view would hold).
    void open(const std::string& bucket, std::vector<S3ObjectSummary> listing) {
        viewModel->selectedBucket = S3BucketSummary{bucket, std::nullopt};
        viewModel->selectedBucketDataSourceId = connection.id;
        viewModel->objects = std::move(listing);
    }

    std::vector<S3ObjectSummary> listingOf(const std::string& bucket) {
        return viewModel->s3Service->listObjects(bucket);
    }

    template <typename T> T run(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }
    // The error the task ends with, if any. Awaited inside a coroutine: waiting directly for a task
    // that throws before its first suspension never returns.
    struct Outcome {
        std::exception_ptr error;
    };
    static std::exception_ptr failureOf(QCoro::Task<> task) {
        return QCoro::waitFor([](QCoro::Task<> inner) -> QCoro::Task<Outcome> {
                   try {
                       co_await std::move(inner);
                   } catch (...) {
                       co_return Outcome{std::current_exception()};
                   }
                   co_return Outcome{};
               }(std::move(task)))
            .error;
    }

    std::vector<std::string> toastTexts() const {
        std::vector<std::string> texts;
        for (const Toast& toast : toasts)
            texts.push_back(toast.message.empty() ? toast.title : toast.title + ": " + toast.message);
        return texts;
    }
    const Toast& lastToast() const { return toasts.back(); }

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<S3ViewModel> viewModel;
    DataSource connection;
    std::vector<Toast> toasts;
    std::vector<std::string> events;
};

} // namespace ferrowyn::test::ops
