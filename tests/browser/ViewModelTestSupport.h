#pragma once

// What every test of a browser view model needs: secrets in memory, its analytics and toasts recorded,
// no system hooks, and connections to the local S3 server.

#include "app/browser/S3ViewModel.h"
#include "app/services/NotificationManager.h"
#include "app/services/UserDefaults.h"
#include "app/storage/S3Service.h"
#include "services/GuiTestApplication.h"
#include "support/MemorySecretStore.h"
#include "support/ObjectKeys.h"
#include "support/S3TestCredentials.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::test {

// A path in the temporary configuration folder no other test uses: `name`-N`suffix`.
inline QString uniqueConfigPath(const QString& name, const QString& suffix = ".conf") {
    static std::atomic<int> counter{0};
    return QString::fromStdString(TempHome::current()->configHome()) + "/" + name + "-" +
           QString::number(counter++) + suffix;
}

struct RecordedEvent {
    std::string name;
    AnalyticsProperties properties;
};

inline std::vector<std::string> eventNamesOf(const std::vector<RecordedEvent>& events) {
    std::vector<std::string> names;
    for (const auto& event : events)
        names.push_back(event.name);
    return names;
}

using EventSink = std::function<void(std::string name, const AnalyticsProperties& properties)>;

// Options for a view model under test: its events go to `record` (errors as "<name>_failed" unless
// `recordErrors` is off), with no memory-pressure hook and no launch task.
inline S3ViewModel::Options recordingOptions(EventSink record, bool recordErrors = true) {
    S3ViewModel::Options options;
    options.trackEvent = [record](std::string_view name, const AnalyticsProperties& properties) {
        record(std::string(name), properties);
    };
    options.trackError = [record, recordErrors](std::string_view name, const std::exception*,
                                                const AnalyticsProperties& properties) {
        if (recordErrors)
            record(std::string(name) + "_failed", properties);
    };
    options.useSystemMemoryPressureSource = false;
    options.startLaunchTask = false;
    return options;
}

// Services that talk to the server the credentials name.
inline S3BackgroundActor::ServiceFactory serverServiceFactory() {
    return [](const core::S3Credentials& credentials) { return std::make_shared<S3Service>(credentials); };
}

// Calls `onToast` with the default toast each time the notifications change.
inline void watchToasts(S3ViewModel& viewModel, std::function<void(const NotificationItem&)> onToast) {
    NotificationManager* manager = viewModel.notificationManager();
    QObject::connect(manager, &NotificationManager::notificationsChanged, [manager, onToast] {
        for (const NotificationItem& item : manager->notifications())
            if (item.id == NotificationManager::defaultId)
                onToast(item);
    });
}

inline S3ObjectSummary object(std::string key, std::int64_t size = 0) {
    S3ObjectSummary summary;
    summary.key = std::move(key);
    summary.size = size;
    return summary;
}

// `prefix`00000`suffix`, `prefix`00001`suffix`, ...
inline std::vector<std::string> numberedKeys(int count, const std::string& prefix = "k",
                                             const std::string& suffix = "") {
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%05d", i);
        keys.push_back(prefix + number + suffix);
    }
    return keys;
}

inline DataSource serverConnection(std::string name, const core::S3Credentials& credentials) {
    DataSource dataSource;
    dataSource.id = core::Uuid::random();
    dataSource.name = std::move(name);
    dataSource.providerName = "Other";
    dataSource.credentials = credentials;
    return dataSource;
}

// Makes `dataSource` the view model's only and current connection, with its service set up.
inline void makeCurrent(S3ViewModel& viewModel, const DataSource& dataSource, bool configureActor = true) {
    viewModel.setDataSourcesForTesting(std::vector<DataSource>{dataSource});
    viewModel.setCurrentDataSourceForTesting(dataSource);
    viewModel.setCredentialsForTesting(dataSource.credentials);
    viewModel.setS3ServiceForTesting(std::make_shared<S3Service>(dataSource.credentials));
    // Listings after an operation go through the storage actor, as in the application.
    if (configureActor)
        viewModel.backgroundActor()->configureService(dataSource.credentials).waitForFinished();
}

// Made through the application's own client: the AWS CLI starts a Python process per call, seconds
// apiece on a loaded machine, so it is kept for reading back what the server holds.
inline std::string createBucket(const S3TestServer& server, const std::string& name) {
    EXPECT_NO_THROW(S3Service(credentialsFor(server)).createBucket(name)) << name;
    return name;
}

// The bucket's keys in the server's order, read with the AWS CLI.
inline std::vector<std::string> serverKeys(const S3TestServer& server, const std::string& bucket,
                                           const std::string& prefix = "") {
    std::vector<std::string> arguments{"s3api",   "list-objects-v2", "--bucket", bucket,
                                       "--query", "Contents[].Key",  "--output", "text"};
    if (!prefix.empty()) {
        arguments.push_back("--prefix");
        arguments.push_back(prefix);
    }
    const auto [status, output] = server.aws(arguments);
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> keys;
    std::istringstream words(output);
    for (std::string word; words >> word;)
        if (word != "None")
            keys.push_back(word);
    return keys;
}

template <typename T> T run(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

} // namespace ferrowyn::test
