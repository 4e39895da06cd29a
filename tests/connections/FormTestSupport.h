#pragma once

// Shared pieces of the connection-form tests: the connection operations over the real storage
// service, the secret store and the defaults file, and a connection log that keeps what it was told.

#include "app/connections/ConnectionAttemptLog.h"
#include "app/connections/ConnectionFormActions.h"
#include "app/model/DataSourcePersistence.h"
#include "app/model/DataSourceSecretStore.h"
#include "app/services/KeychainHelper.h"
#include "app/services/UserDefaults.h"
#include "app/storage/S3BackgroundActor.h"
#include "app/storage/S3Service.h"
#include "support/KeyringSession.h"
#include "support/TempHome.h"

#include <QCoro/QCoroFuture>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ferrowyn::test::connections {

// Every attempt, its lines and its outcome, in order.
class RecordingAttemptLog : public ConnectionAttemptLog {
public:
    struct Line {
        std::string step;
        Status status;
        std::optional<std::string> details;
    };
    struct Attempt {
        QUuid id;
        std::string connectionName;
        std::string provider;
        std::optional<std::string> endpoint;
        std::string region;
        std::vector<Line> lines;
        std::optional<bool> success;
        int finishCount = 0;
    };

    QUuid startAttempt(const std::string& connectionName, const std::string& provider,
                       const std::optional<std::string>& endpoint, const std::string& region) override {
        attempts.push_back({QUuid::createUuid(), connectionName, provider, endpoint, region, {}, {}, 0});
        return attempts.back().id;
    }
    void addLog(const QUuid& attempt, const std::string& step, Status status,
                const std::optional<std::string>& details) override {
        find(attempt).lines.push_back({step, status, details});
    }
    void finishAttempt(const QUuid& attempt, bool success) override {
        auto& found = find(attempt);
        found.success = success;
        ++found.finishCount;
    }
    std::vector<std::string> steps(std::size_t index) const {
        std::vector<std::string> result;
        for (const auto& line : attempts.at(index).lines)
            result.push_back(line.step);
        return result;
    }

    std::vector<Attempt> attempts;

private:
    Attempt& find(const QUuid& id) {
        auto it =
            std::find_if(attempts.begin(), attempts.end(), [&](const Attempt& a) { return a.id == id; });
        EXPECT_NE(it, attempts.end()) << "a write to an attempt that was never opened";
        if (it == attempts.end()) {
            attempts.push_back({id, {}, {}, {}, {}, {}, {}, 0});
            return attempts.back();
        }
        return *it;
    }
};

// The form's operations done for real: a test lists the buckets through the background actor; add and
// update list them too, then write the connection list with its secrets in the keyring.
class StorageConnectionActions : public ConnectionFormActions {
public:
    StorageConnectionActions(UserDefaults& defaults, std::shared_ptr<KeychainHelper> keychain)
        : defaults_(&defaults), persistence_(defaults, DataSourceSecretStore(std::move(keychain))),
          actor_([](const core::S3Credentials& c) { return std::make_shared<S3Service>(c); }) {}

    QCoro::Task<TestResult> testConnection(core::S3Credentials credentials, std::string, QUuid,
                                           core::CancellationToken cancel) override {
        ++tests;
        try {
            co_await actor_.configureService(credentials);
            const auto buckets = co_await actor_.listBuckets(cancel);
            co_return TestResult{true, "Connection successful. Found " + std::to_string(buckets.size()) +
                                           " buckets."};
        } catch (const std::exception& error) {
            co_return TestResult{false, S3Service::localizedDescription(error)};
        }
    }

    QCoro::Task<bool> addDataSource(std::string name, core::S3Credentials credentials,
                                    std::optional<std::string> customDomainURL, std::string providerName,
                                    QUuid, core::CancellationToken cancel) override {
        if (!co_await connects(credentials, cancel))
            co_return false;
        DataSource added;
        added.id = core::Uuid::random();
        added.name = std::move(name);
        added.credentials = std::move(credentials);
        added.providerName = std::move(providerName);
        added.customDomainURL = std::move(customDomainURL);
        added.lastConnected = std::chrono::system_clock::now();
        auto list = dataSources;
        list.push_back(added);
        co_return store(std::move(list));
    }

    QCoro::Task<bool> updateDataSource(DataSource dataSource, std::string name,
                                       core::S3Credentials credentials,
                                       std::optional<std::string> customDomainURL, std::string providerName,
                                       QUuid, core::CancellationToken cancel) override {
        if (!co_await connects(credentials, cancel))
            co_return false;
        auto list = dataSources;
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const DataSource& d) { return d.id == dataSource.id; });
        if (it == list.end()) {
            errorMessage_ = "Connection not found";
            co_return false;
        }
        it->name = std::move(name);
        it->credentials = std::move(credentials);
        it->providerName = std::move(providerName);
        it->customDomainURL = std::move(customDomainURL);
        co_return store(std::move(list));
    }

    std::optional<std::string> errorMessage() const override { return errorMessage_; }
    void setErrorMessage(std::optional<std::string> message) override { errorMessage_ = std::move(message); }
    void setProviderName(std::string providerName) override { this->providerName = std::move(providerName); }

    // What a fresh start would read back.
    std::vector<DataSource> load() const { return persistence_.load(key()).dataSources; }
    static QString key() { return DataSourcePersistence::storageKey(std::nullopt); }

    std::vector<DataSource> dataSources;
    std::string providerName;
    int tests = 0;

private:
    QCoro::Task<bool> connects(const core::S3Credentials& credentials, core::CancellationToken cancel) {
        try {
            co_await actor_.configureService(credentials);
            co_await actor_.listBuckets(cancel);
        } catch (const core::CancellationError&) {
            co_return false;
        } catch (const std::exception& error) {
            errorMessage_ = S3Service::localizedDescription(error);
            co_return false;
        }
        // A cancelled save changes nothing, even when the listing got through.
        co_return !cancel.isCancelled();
    }

    bool store(std::vector<DataSource> list) {
        try {
            persistence_.save(list, key());
        } catch (const std::exception& error) {
            errorMessage_ = error.what();
            return false;
        }
        dataSources = std::move(list);
        return true;
    }

    UserDefaults* defaults_;
    DataSourcePersistence persistence_;
    S3BackgroundActor actor_;
    std::optional<std::string> errorMessage_;
};

} // namespace ferrowyn::test::connections
