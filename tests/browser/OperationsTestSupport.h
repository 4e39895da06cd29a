#pragma once

// A browser view model connected to the local S3 server, for the operation tests: its toasts and
// analytics recorded, its buckets made and read back with the AWS CLI.

#include "ViewModelTestSupport.h"
#include "core/S3Client.h"
#include "core/S3ClientConfigurator.h"
#include "support/KeyFiller.h"
#include "support/PresentationRecorder.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn::test::ops {

struct Toast {
    NotificationType type;
    std::string title;
    std::string message;
    std::optional<double> progress;
};

inline S3ObjectSummary summary(std::string key, std::int64_t size = 1) {
    return object(std::move(key), size);
}

// One view model per test, on its own defaults file, connected to the suite's server. The server does
// not check signatures: moto's signature mode refuses correct signatures of listings whose prefix
// holds "/", and every folder operation lists by prefix.
class OperationsTest : public S3OpenServerTest {
protected:
    void SetUp() override {
        ASSERT_NE(guiApplication(), nullptr);
        defaults = std::make_unique<UserDefaults>(uniqueConfigPath("ops"));
        secrets = memorySecretStore();
        viewModel = std::make_unique<S3ViewModel>(
            nullptr, serverServiceFactory(), *defaults, *secrets,
            recordingOptions(
                [this](std::string name, const AnalyticsProperties&) { events.push_back(name); }));
        presented = std::make_unique<test::PresentationRecorder>(*viewModel);
        watchToasts(*viewModel, [this](const NotificationItem& item) {
            Toast toast{item.type, item.title.toStdString(), item.message.value_or("").toStdString(),
                        item.progress};
            if (toasts.empty() || toasts.back().title != toast.title ||
                toasts.back().message != toast.message || toasts.back().progress != toast.progress)
                toasts.push_back(toast);
        });
        connection = serverConnection("local", credentialsFor(server()));
        makeCurrent(*viewModel, connection);
    }

    void TearDown() override {
        viewModel.reset();
        flushDeferredDeletes();
    }

    std::string makeBucket(const std::string& prefix = "ops") {
        return createBucket(server(), S3TestServer::uniqueBucketName(prefix));
    }

    void fill(const std::string& bucket, const std::vector<std::string>& keys) {
        KeyFiller::put(*viewModel->s3Service()->s3Client(), bucket, keys);
    }

    static std::vector<std::string> numberedKeys(const std::string& prefix, int count) {
        return test::numberedKeys(count, prefix + "f", ".txt");
    }

    // Every key of the bucket in order, read with the AWS CLI.
    std::vector<std::string> serverKeys(const std::string& bucket, const std::string& prefix = "") {
        std::vector<std::string> keys = test::serverKeys(server(), bucket, prefix);
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    // Opens the bucket in the browser with the listing given (what the view would hold).
    void open(const std::string& bucket, std::vector<S3ObjectSummary> listing) {
        viewModel->setSelectedBucketForTesting(S3BucketSummary{bucket, std::nullopt});
        viewModel->setSelectedBucketDataSourceIdForTesting(connection.id);
        viewModel->setObjectsForTesting(std::move(listing));
    }

    std::vector<S3ObjectSummary> listingOf(const std::string& bucket) {
        return viewModel->s3Service()->listObjects(bucket);
    }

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
    // An empty toast when none was shown, so that a missing toast fails its assertion, not the process.
    const Toast& lastToast() const {
        static const Toast none{};
        if (toasts.empty()) {
            ADD_FAILURE() << "no toast was shown";
            return none;
        }
        return toasts.back();
    }

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<S3ViewModel> viewModel;
    // The sheets and alerts the view model raised.
    std::unique_ptr<test::PresentationRecorder> presented;
    DataSource connection;
    std::vector<Toast> toasts;
    std::vector<std::string> events;
};

} // namespace ferrowyn::test::ops
