/*
 * Builds the surroundings of a connection test: ConnectionFixture gives each test fresh settings
 * and log files and an emptied keyring service, and makeModel wires a view model to them with
 * callbacks that collect its events. ConnectionServerFixture adds one S3 server per suite. A test
 * stores its state, calls makeModel, drives the model through await, and then reads the results
 * back through the helpers for stored lists, secrets, events and log steps.
 */
#pragma once

// Shared helpers of the connection-management tests: a view model over a settings file of its own, the
// test keyring and a connection log of its own, with the analytics it sends recorded.

#include "app/browser/S3ViewModel.h"
#include "app/diagnostics/ConnectionLogManager.h"
#include "app/model/DataSourcePersistence.h"
#include "app/services/AnalyticsValue.h"
#include "app/services/UserDefaults.h"
#include "app/storage/S3Service.h"
#include "core/JsonCoding.h"

#include "secrets/ObservedKeychain.h"
#include "services/GuiTestApplication.h"
#include "support/KeyringSession.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include <QCoro/QCoroTask>
#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace ferrowyn::test::connections {

// One analytics call as the model made it; the channel tells which of the three callbacks set up
// in makeModel received it.
struct RecordedEvent {
    std::string name;
    AnalyticsProperties properties;
    std::string channel; // "track", "error" or "capture"
};

inline S3Credentials credentialsFor(const S3TestServer& server) {
    S3Credentials credentials;
    credentials.accessKeyId = server.accessKeyId();
    credentials.secretAccessKey = server.secretAccessKey();
    credentials.region = server.region();
    credentials.endpoint = server.endpoint();
    return credentials;
}

// Creates the bucket with the server's own command and not through the view model, so the set-up
// does not depend on the code under test. A failed command is reported with its output, and the
// name is returned all the same.
inline std::string makeBucket(const S3TestServer& server, const std::string& prefix) {
    const std::string bucket = S3TestServer::uniqueBucketName(prefix);
    const auto [status, output] = server.aws({"s3api", "create-bucket", "--bucket", bucket});
    EXPECT_EQ(status, 0) << output;
    return bucket;
}

// The id is random, so two connections with the same name stay distinct, while the connection time
// is fixed so that it does not vary between runs. pinnedAt is set only together with the pin flag.
inline DataSource dataSource(std::string name, S3Credentials credentials, bool pinned = false) {
    DataSource d;
    d.id = core::Uuid::random();
    d.name = std::move(name);
    d.credentials = std::move(credentials);
    d.providerName = "Custom S3-Compatible";
    d.lastConnected = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    d.isPinned = pinned;
    if (pinned)
        d.pinnedAt = d.lastConnected;
    return d;
}

// Runs an event loop until the task ends, so timers, signals and queued calls are served
// meanwhile. It takes the task over, so a stored one has to be moved in.
template <typename T> T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

// A view model built the way the application builds it, but on a settings file, a keyring service
// and a connection log of its own. Construct the model after arranging the stored state.
class ConnectionFixture : public GuiTest {
protected:
    static void SetUpTestSuite() { KeyringSession::ensureStarted(); }

    void SetUp() override {
        GuiTest::SetUp();
        // The counter lives as long as the process, so each test gets a file name of its own:
        // connections-0.conf, then connections-1.conf.
        static std::atomic<int> files{0};
        settingsPath = QString::fromStdString(TempHome::current()->configHome()) +
                       QStringLiteral("/connections-%1.conf").arg(files++);
        defaults = std::make_unique<UserDefaults>(settingsPath);
        logDefaults = std::make_unique<UserDefaults>(settingsPath + QStringLiteral(".log"));
        log = std::make_unique<ConnectionLogManager>(*logDefaults);
        keychain = std::make_shared<ObservedKeychain>(KeyringSession::testService);
        // All tests use the same keyring service, so secrets left by an earlier test are cleared
        // before the store is made.
        keychain->deleteAll();
        store = std::make_unique<DataSourceSecretStore>(keychain);
    }

    void TearDown() override {
        // The model goes first, while the settings, secret store and log it was given, and the
        // fixture its callbacks write to, still exist.
        model.reset();
        GuiTest::TearDown();
    }

    // Call it after the stored state is in place. A second call replaces the earlier model, so
    // references to that one end.
    S3ViewModel& makeModel() {
        S3ViewModel::Options options;
        options.trackEvent = [this](std::string_view name, const AnalyticsProperties& properties) {
            events.push_back({std::string(name), properties, "track"});
        };
        options.trackError = [this](std::string_view name, const std::exception*,
                                    const AnalyticsProperties& p) {
            // Errors get the suffix "_failed", so an error named "x" is looked up as "x_failed"
            // through event().
            events.push_back({std::string(name) + "_failed", p, "error"});
        };
        options.useSystemMemoryPressureSource = false;
        options.startLaunchTask = false;
        model = std::make_unique<S3ViewModel>(
            nullptr,
            // Set-ups run on the storage pool and can outlast the test, so the count is shared
            // rather than a member of the fixture.
            [count = serviceCount](const S3Credentials& credentials) {
                // Counted before the service is made, and atomic because set-ups run on pool
                // threads.
                ++*count;
                return std::make_shared<S3Service>(credentials);
            },
            *defaults, *store, options);
        model->connectionStatus().setConnectionLog(log.get());
        {
            auto limits = model->connectionStatus().timeLimits();
            // Ten seconds for a connect step; tests of the time limit lower it afterwards.
            limits.connectStep = std::chrono::milliseconds(10000);
            model->connectionStatus().setTimeLimitsForTesting(limits);
        }
        model->setCaptureEvent([this](std::string_view name, const AnalyticsProperties& properties) {
            events.push_back({std::string(name), properties, "capture"});
        });
        return *model;
    }

    // The stored list under `key` as written (no secrets expected).
    std::vector<DataSource> storedList(const QString& key) {
        std::vector<DataSource> list;
        const auto bytes = defaults->data(key);
        // A key that was never written gives an empty list, the same as a stored empty one. Tests
        // that must tell them apart ask defaults->contains.
        if (!bytes)
            return list;
        for (const auto& item : nlohmann::json::parse(bytes->toStdString()))
            list.push_back(DataSource::fromJson(item));
        return list;
    }
    // Writes the JSON of each connection directly, bypassing the secret store, which is how tests
    // produce a list with inline secrets.
    void storeList(const QString& key, const std::vector<DataSource>& list) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& d : list)
            array.push_back(toJson(d));
        defaults->setText(key, QString::fromStdString(array.dump()));
    }
    bool settingsFileHolds(const std::string& text) {
        // Writes out pending changes first, because the file is then read from disk and not
        // through the settings object.
        defaults->sync();
        QFile file(settingsPath);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(QByteArray::fromStdString(text));
    }
    bool keyringHoldsSecretOf(const core::Uuid& id, const std::string& secret) {
        const auto stored = store->loadSecrets(id);
        return stored && stored->secretAccessKey == secret;
    }

    std::vector<std::string> namesOf(const std::vector<DataSource>& list) {
        std::vector<std::string> names;
        for (const auto& d : list)
            names.push_back(d.name);
        return names;
    }
    // Returns the first event of that name, or null. The pointer leads into the vector, so it
    // holds only until the next event is recorded.
    const RecordedEvent* event(const std::string& name) const {
        for (const auto& e : events)
            if (e.name == name)
                return &e;
        return nullptr;
    }
    // Turns a property into text that can be compared. A missing event, a missing key and a value
    // that is neither text nor flag each give their own marker, so a failed check shows which it
    // was, and a null event may be passed in.
    std::string property(const RecordedEvent* e, const std::string& key) const {
        if (!e)
            return "<no event>";
        const auto found = e->properties.find(key);
        if (found == e->properties.end())
            return "<absent>";
        if (const auto* text = found->second.get<std::string>())
            return *text;
        if (const auto* flag = found->second.get<bool>())
            return *flag ? "true" : "false";
        return "<other>";
    }
    // The attempt the test opened, as the log holds it now.
    const ConnectionAttempt* openAttempt() const { return log->openAttempt(); }
    // Finds the first entry with that step name; null means either no such step or no open
    // attempt. The pointer belongs to the log.
    const ConnectionLogEntry* step(const std::string& name) const {
        const auto* attempt = log->openAttempt();
        if (!attempt)
            return nullptr;
        for (const auto& entry : attempt->logs)
            if (entry.step == name)
                return &entry;
        return nullptr;
    }
    // Joins step names and details of the open attempt only. Request records are not included, so
    // searches for a secret here cover just the narrated text.
    std::string allNarration() const {
        std::string text;
        if (const auto* attempt = log->openAttempt())
            for (const auto& entry : attempt->logs)
                text += entry.step + "\n" + entry.details.value_or("") + "\n";
        return text;
    }

    QString settingsPath;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<UserDefaults> logDefaults;
    std::unique_ptr<ConnectionLogManager> log;
    // Shared with the store, so a test can count writes or refuse reads after the store has been
    // built.
    std::shared_ptr<ObservedKeychain> keychain;
    std::unique_ptr<DataSourceSecretStore> store;
    std::unique_ptr<S3ViewModel> model;
    std::vector<RecordedEvent> events;
    std::shared_ptr<std::atomic<int>> serviceCount = std::make_shared<std::atomic<int>>(0);
};

// The same with the local S3 server shared by the suite.
class ConnectionServerFixture : public ConnectionFixture {
protected:
    static void SetUpTestSuite() {
        // This static function hides the one of the base class, so the keyring session has to be
        // started explicitly.
        ConnectionFixture::SetUpTestSuite();
        server_ = S3TestServer::start();
    }
    static void TearDownTestSuite() { server_.reset(); }
    // Valid only between the suite's set-up and tear-down, as the pointer is empty outside them.
    static S3TestServer& server() { return *server_; }
    static inline std::unique_ptr<S3TestServer> server_;
};

} // namespace ferrowyn::test::connections
